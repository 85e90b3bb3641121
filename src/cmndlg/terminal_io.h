// The terminal the terminal front end talks through: questions and messages go to one output
// stream (standard error), answers come line by line from one input stream (standard input).
//
// Dialogs asked from the worker thread and the progress display on the caller's thread share the
// terminal: each takes the lock for the whole of its output (and a question also while it
// waits for its answer), and a progress bar drawn on a terminal line is wiped before anything
// else is written.
#pragma once

#include <iosfwd>
#include <mutex>
#include <string>
#include <string_view>

namespace zev::cmndlg {

class ConsoleIo {
public:
    // `inputFd` is the descriptor behind `in` when it is a terminal (for reading a password
    // without echo), else -1. `terminal` tells whether `out` is a terminal (a redrawn bar line)
    // or not (plain lines).
    ConsoleIo(std::istream &in, std::ostream &out, int inputFd = -1, bool terminal = false)
        : m_in(in), m_out(out), m_inputFd(inputFd), m_terminal(terminal)
    {
    }
    ConsoleIo(const ConsoleIo &) = delete;
    ConsoleIo &operator=(const ConsoleIo &) = delete;

    // Standard input and standard error of the process.
    static ConsoleIo &Process();

    std::unique_lock<std::mutex> Lock() { return std::unique_lock(m_lock); }

    // The rest take the lock to be held by the caller.
    void Write(std::u16string_view text);
    void WriteLine(std::u16string_view text);
    // False when the input is closed (or failed). The line ends at "\n" (a "\r" before it is
    // dropped). With `secret` a terminal input does not echo.
    bool ReadLine(std::string &line, bool secret);
    // Draws `line` as the progress line: redrawn in place on a terminal.
    void ShowBar(std::u16string_view line);
    void ClearBar();
    bool Terminal() const { return m_terminal; }

private:
    std::mutex m_lock;
    std::istream &m_in;
    std::ostream &m_out;
    int m_inputFd;
    bool m_terminal;
    bool m_barShown = false;
};

} // namespace zev::cmndlg
