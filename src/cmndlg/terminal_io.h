// The terminal the terminal front end talks through: questions and messages go to one output
// stream (standard error), answers come line by line from one input stream (standard input).
//
// Dialogs asked from the worker thread and the progress display on the caller's thread share the
// terminal: each takes the lock for the whole of its output (and a question also while it
// waits for its answer), and a progress bar drawn on a terminal line is wiped before anything
// else is written.
#pragma once

#include <atomic>
#include <iosfwd>
#include <mutex>
#include <string>
#include <string_view>

namespace zev::cmndlg {

class ConsoleIo {
public:
    // `inputFd` is the descriptor behind `in` when it is a terminal (for reading a password
    // without echo, and for a cancel to interrupt a question), else -1. `terminal` tells whether
    // `out` is a terminal (a redrawn bar line) or not (plain lines, no bar); `outputFd` is its
    // descriptor, whose width the bar fits (80 columns when it tells none).
    ConsoleIo(std::istream &in, std::ostream &out, int inputFd = -1, bool terminal = false,
              int outputFd = -1);
    ~ConsoleIo();
    ConsoleIo(const ConsoleIo &) = delete;
    ConsoleIo &operator=(const ConsoleIo &) = delete;

    // Standard input and standard error of the process.
    static ConsoleIo &Process();

    std::unique_lock<std::mutex> Lock() { return std::unique_lock(m_lock); }

    // The rest take the lock to be held by the caller.
    void Write(std::u16string_view text);
    void WriteLine(std::u16string_view text);
    // False when the input is closed (or failed). The line ends at "\n" (a "\r" before it is
    // dropped). With `secret` a terminal input does not echo; `prompt` is written once echo is
    // off, so that nothing typed after it shows.
    bool ReadLine(std::string &line, bool secret, std::u16string_view prompt = {});
    // Draws `line` as the progress line, redrawn in place and cut to the terminal's width so
    // that it never wraps. Nothing without a terminal.
    void ShowBar(std::u16string_view line);
    void ClearBar();
    bool Terminal() const { return m_terminal; }
    // Columns the bar may use: the terminal's width (read again after a resize), else 80.
    int Columns();
    void SetColumns(int columns) { m_columns = columns; }

    // The user cancelled the work under way: a question waiting for its answer ends, and the
    // questions asked until Resume answer "cancel" at once. Any thread; no lock needed.
    void Cancel();
    bool Cancelled() const { return m_cancelled.load(); }
    void Resume();

private:
    std::mutex m_lock;
    std::istream &m_in;
    std::ostream &m_out;
    int m_inputFd;
    bool m_terminal;
    int m_outputFd;
    int m_columns = 80;
    bool m_barShown = false;
    std::atomic<bool> m_cancelled{false};
    int m_wake[2] = {-1, -1}; // written by Cancel, polled while a terminal answer is awaited
};

} // namespace zev::cmndlg
