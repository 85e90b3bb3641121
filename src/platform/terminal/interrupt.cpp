// Ctrl-C and window-size signals.
#include "platform/terminal/interrupt.h"

#include <cerrno>
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

namespace zev::terminal {

namespace {

// Only what a signal handler may touch: flags, a pipe and a saved terminal state.
volatile std::sig_atomic_t g_catching = 0;
// Set by the first SIGINT while an InterruptCatcher lives; a second SIGINT that finds it set ends
// the process.
volatile std::sig_atomic_t g_interrupted = 0;
// Starts at 1 so the first TakeResized call answers true before any SIGWINCH has come.
volatile std::sig_atomic_t g_resized = 1;
volatile std::sig_atomic_t g_haveSaved = 0;
termios g_saved{};
int g_wake[2] = {-1, -1};

// Both constructors call this, so SIGINT puts back the terminal state from when the newest object
// was made; clearing g_haveSaved first means a failed tcgetattr leaves no stale state to restore.
void saveTerminal()
{
    g_haveSaved = 0;
    if (isatty(STDIN_FILENO) && tcgetattr(STDIN_FILENO, &g_saved) == 0)
        g_haveSaved = 1;
}

// Runs inside the SIGINT handler. With SIGINT back at its default, raise lets the shell see a
// death by SIGINT; _exit(130) (128 plus SIGINT's number 2) ends the process if it still runs after
// raise.
[[noreturn]] void restoreAndDie()
{
    if (g_haveSaved)
        tcsetattr(STDIN_FILENO, TCSANOW, &g_saved);
    // Leave the cursor on a fresh line for the shell's prompt.
    (void)!write(STDERR_FILENO, "\n", 1);
    signal(SIGINT, SIG_DFL);
    raise(SIGINT);
    _exit(130);
}

// errno is saved and put back because write may change it under the interrupted code. The first
// Ctrl-C while a catcher lives only sets the flag and writes a byte, so a poll on WakeFd returns.
void onInterrupt(int)
{
    const int saved = errno;
    if (!g_catching || g_interrupted)
        restoreAndDie();
    g_interrupted = 1;
    if (g_wake[1] >= 0)
        (void)!write(g_wake[1], "i", 1);
    errno = saved;
}

void onResize(int)
{
    g_resized = 1;
}

bool install(int signo, void (*handler)(int), struct sigaction &previous)
{
    struct sigaction action {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    // No SA_RESTART: a read blocked on the terminal returns with EINTR and sees the flag.
    action.sa_flags = 0;
    return sigaction(signo, &action, &previous) == 0;
}

// Made once and kept for the process. Non-blocking, so neither the handler's write nor the drain
// loop can block.
void makeWakePipe()
{
    if (g_wake[0] >= 0)
        return;
    if (pipe2(g_wake, O_CLOEXEC | O_NONBLOCK) != 0)
        g_wake[0] = g_wake[1] = -1;
}

void drainWakePipe()
{
    char buffer[16];
    if (g_wake[0] >= 0)
        while (read(g_wake[0], buffer, sizeof buffer) > 0) {
        }
}

} // namespace

TerminalRestorer::TerminalRestorer()
{
    saveTerminal();
    m_installed = install(SIGINT, onInterrupt, m_previous);
}

TerminalRestorer::~TerminalRestorer()
{
    if (m_installed)
        sigaction(SIGINT, &m_previous, nullptr);
}

// The pipe is drained and the flag cleared before the handler is installed, so only a SIGINT
// during this catcher's life counts.
InterruptCatcher::InterruptCatcher()
{
    makeWakePipe();
    drainWakePipe();
    saveTerminal();
    g_interrupted = 0;
    g_catching = 1;
    m_installed = install(SIGINT, onInterrupt, m_previousInt);
    install(SIGWINCH, onResize, m_previousWinch);
}

InterruptCatcher::~InterruptCatcher()
{
    g_catching = 0;
    if (m_installed) {
        sigaction(SIGINT, &m_previousInt, nullptr);
        sigaction(SIGWINCH, &m_previousWinch, nullptr);
    }
    g_interrupted = 0;
    drainWakePipe();
}

bool InterruptCatcher::Interrupted()
{
    return g_interrupted != 0;
}

int InterruptCatcher::WakeFd()
{
    return g_wake[0];
}

bool TakeResized()
{
    if (!g_resized)
        return false;
    g_resized = 0;
    return true;
}

} // namespace zev::terminal
