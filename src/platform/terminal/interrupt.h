// Ctrl-C on a terminal program: the first one asks the running work to cancel, a second one ends
// the process at once; whatever ends the process, the terminal's settings (echo) come back first.
//
// Signal handlers are process-wide, so the state behind these objects is too: one object of each
// kind at a time (they nest: an InterruptCatcher made while a TerminalRestorer lives puts the
// restorer's handler back when it goes).
#pragma once

#include <csignal>

namespace zev::terminal {

// While it lives, SIGINT restores standard input's terminal settings as they were when the object
// was made, then ends the process as SIGINT does by default (exit status 128 + 2 to a shell).
class TerminalRestorer {
public:
    TerminalRestorer();
    ~TerminalRestorer();
    TerminalRestorer(const TerminalRestorer &) = delete;
    TerminalRestorer &operator=(const TerminalRestorer &) = delete;

private:
    struct sigaction m_previous {};
    bool m_installed = false;
};

// While it lives, the first SIGINT only raises a flag (and makes WakeFd() readable, for poll);
// a second one restores the terminal and ends the process. SIGWINCH raises the resize flag.
class InterruptCatcher {
public:
    InterruptCatcher();
    ~InterruptCatcher();
    InterruptCatcher(const InterruptCatcher &) = delete;
    InterruptCatcher &operator=(const InterruptCatcher &) = delete;

    static bool Interrupted();
    // Readable once interrupted; -1 when no pipe could be made.
    static int WakeFd();

private:
    struct sigaction m_previousInt {};
    struct sigaction m_previousWinch {};
    bool m_installed = false;
};

// True once after each SIGWINCH seen while an InterruptCatcher lived (and once at first): the
// terminal's size should be read again.
bool TakeResized();

} // namespace zev::terminal
