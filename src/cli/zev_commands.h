// The zev tool's commands: list, test and extract, over the engine's public interfaces only
// (a context with listeners, OpenArchive, the handle's Extract).
#pragma once

#include "cli/zev_command_line.h"

#include <csignal>
#include <cstdio>
#include <string>
#include <string_view>

namespace zev::cli {

// Exit codes.
constexpr int kExitOk = 0;
constexpr int kExitItemsFailed = 1;   // some item failed or was skipped
constexpr int kExitFatal = 2;         // the archive could not be opened, or a bad command line
constexpr int kExitInterrupted = 130; // Ctrl-C cancelled the extraction or test (128 + SIGINT)

// Runs the command; listings and results go to `out`, progress and errors to `err`, questions
// read `in` (only when it is a terminal, or when `interactive` says so for tests).
int RunCommand(const Options &options, std::FILE *out, std::FILE *err, std::FILE *in,
               bool interactive);

// A short English description of an engine code.
const char *DescribeCode(int code);

// `text` with its control characters made visible, so that a name or text taken from an archive
// or the command line cannot move the cursor, clear the screen or fake a prompt: C0 controls and
// DEL in caret notation (ESC is "^["), the C1 controls as "\x9b"; in text that is no UTF-8 every
// byte from 0x80 as "\xNN".
std::string EscapeControls(std::string_view text);

// While a command runs, the first Ctrl-C (and, when asked, SIGTERM) only raises a flag that the
// command's listeners turn into the engine's cancel answer, so the partial file or the temporary
// archive goes and the summary is printed; the handler resets itself, so a second Ctrl-C ends
// the process at once. Without SA_RESTART a prompt waiting for input wakes up too.
class InterruptCatcher {
public:
    explicit InterruptCatcher(bool alsoTerminate = false);
    ~InterruptCatcher();
    InterruptCatcher(const InterruptCatcher &) = delete;
    InterruptCatcher &operator=(const InterruptCatcher &) = delete;

    // True once a caught signal arrived.
    static bool Interrupted() noexcept;

private:
    struct sigaction m_previousInterrupt {};
    struct sigaction m_previousTerminate {};
    bool m_installed = false;
    bool m_terminate = false;
};

} // namespace zev::cli
