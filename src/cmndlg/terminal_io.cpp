// The terminal of the terminal front end.
#include "cmndlg/terminal_io.h"

#include "cmndlg/dialog_texts.h"

#include "platform/terminal/echo_off.h"
#include "platform/terminal/interrupt.h"
#include "platform/terminal/screen.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <iostream>
#include <poll.h>
#include <unistd.h>

namespace zev::cmndlg {

using terminal::EchoOff;

ConsoleIo::ConsoleIo(std::istream &in, std::ostream &out, int inputFd, bool terminal, int outputFd)
    : m_in(in), m_out(out), m_inputFd(inputFd), m_terminal(terminal), m_outputFd(outputFd)
{
    if (pipe2(m_wake, O_CLOEXEC | O_NONBLOCK) != 0)
        m_wake[0] = m_wake[1] = -1;
}

ConsoleIo::~ConsoleIo()
{
    for (int fd : m_wake)
        if (fd >= 0)
            close(fd);
}

ConsoleIo &ConsoleIo::Process()
{
    // The process has one terminal; every dialog of every thread shares it (and its lock).
    static ConsoleIo io(std::cin, std::cerr, isatty(STDIN_FILENO) ? STDIN_FILENO : -1,
                        isatty(STDERR_FILENO) != 0, STDERR_FILENO);
    return io;
}

void ConsoleIo::Cancel()
{
    m_cancelled.store(true);
    if (m_wake[1] >= 0)
        (void)!write(m_wake[1], "c", 1);
}

void ConsoleIo::Resume()
{
    m_cancelled.store(false);
    char buffer[16];
    if (m_wake[0] >= 0)
        while (read(m_wake[0], buffer, sizeof buffer) > 0) {
        }
}

int ConsoleIo::Columns()
{
    if (m_outputFd >= 0 && terminal::TakeResized()) {
        if (const int columns = terminal::TerminalColumns(m_outputFd); columns > 0)
            m_columns = columns;
    }
    return m_columns;
}

void ConsoleIo::Write(std::u16string_view text)
{
    ClearBar();
    // The dialogs' texts use "\r\n" inside; a terminal line needs only "\n". Any other control
    // character (from a name, a path or a server) is shown, never sent to the terminal.
    std::u16string lines;
    lines.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i)
        if (!(text[i] == u'\r' && i + 1 < text.size() && text[i + 1] == u'\n'))
            lines.push_back(text[i]);
    m_out << ToUtf8(terminal::ForTerminal(lines, true));
    m_out.flush();
}

void ConsoleIo::WriteLine(std::u16string_view text)
{
    Write(text);
    m_out << '\n';
    m_out.flush();
}

bool ConsoleIo::ReadLine(std::string &line, bool secret, std::u16string_view prompt)
{
    ClearBar();
    line.clear();
    if (Cancelled() || !m_in.good())
        return false;
    EchoOff quiet(secret ? m_inputFd : -1);
    if (!prompt.empty())
        Write(prompt);
    // On a terminal the answer is awaited with poll, so that a cancel (Ctrl-C) ends the wait; a
    // terminal hands over one whole line per read, so nothing waits in the stream's buffer.
    while (m_inputFd >= 0) {
        pollfd fds[3] = {{m_inputFd, POLLIN, 0},
                         {m_wake[0], POLLIN, 0},
                         {terminal::InterruptCatcher::WakeFd(), POLLIN, 0}};
        const int ready = poll(fds, 3, -1);
        if (Cancelled() || terminal::InterruptCatcher::Interrupted())
            return false;
        if (ready < 0 && errno != EINTR)
            break;
        if (ready > 0 && fds[0].revents != 0)
            break;
    }
    if (!std::getline(m_in, line))
        return false;
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    return true;
}

void ConsoleIo::ShowBar(std::u16string_view line)
{
    if (!m_terminal)
        return;
    // One column stays free: a line filling the last column would wrap on some terminals.
    const std::size_t width = static_cast<std::size_t>(std::max(Columns() - 1, 0));
    m_out << "\r\x1b[K" << ToUtf8(terminal::FitWidth(terminal::ForTerminal(line), width));
    m_barShown = true;
    m_out.flush();
}

void ConsoleIo::ClearBar()
{
    if (!m_barShown)
        return;
    m_out << "\r\x1b[K";
    m_out.flush();
    m_barShown = false;
}

} // namespace zev::cmndlg
