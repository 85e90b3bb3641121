// Turning a terminal's echo off while a secret is typed.
#pragma once

#include <termios.h>

namespace zev::terminal {

// Echo stays off on `fd` for as long as the object lives (nothing happens when `fd` is no
// terminal). The line end is still echoed, and input typed ahead is kept: scripted answers
// waiting on standard input must not be lost.
class EchoOff {
public:
    explicit EchoOff(int fd) : m_fd(fd)
    {
        if (m_fd < 0 || tcgetattr(m_fd, &m_saved) != 0) {
            m_fd = -1;
            return;
        }
        termios quiet = m_saved;
        quiet.c_lflag &= static_cast<tcflag_t>(~ECHO);
        quiet.c_lflag |= ECHONL;
        if (tcsetattr(m_fd, TCSANOW, &quiet) != 0)
            m_fd = -1;
    }
    ~EchoOff()
    {
        if (m_fd >= 0)
            tcsetattr(m_fd, TCSANOW, &m_saved);
    }
    EchoOff(const EchoOff &) = delete;
    EchoOff &operator=(const EchoOff &) = delete;

private:
    int m_fd;
    termios m_saved{};
};

} // namespace zev::terminal
