// Entry point of Brevant: the registration switches, then the program main once.
#include "shell/command_line.h"
#include "shell/registration.h"

#include <clocale>
#include <cstdio>
#include <string>

namespace {

// The program main: computes the help file's path, reads the command line and runs what it
// asks for. Errors of the run never change the exit code.
int programMain(zev::shell::ArgumentVector args)
{
    using namespace zev::shell;
    const std::string helpFile = HelpFilePath(ModuleFilePath());
    (void)helpFile; // handed to the windows and dialogs once they exist
    const LaunchDecision decision = DecideLaunch(args);
    if (decision.kind == LaunchKind::CommandLineError) {
        std::fprintf(stderr, "%.*s: %.*s\n", static_cast<int>(kCommandLineErrorCaption.size()),
                     kCommandLineErrorCaption.data(),
                     static_cast<int>(kCommandLineErrorText.size()), kCommandLineErrorText.data());
        return 0;
    }
    // Until the viewer window and the operations driver exist, say what they would be given.
    std::string line;
    try {
        line = DescribeLaunch(decision, args);
    } catch (...) {
        line = "brevant: mode chosen, arguments unreadable";
    }
    std::printf("%s\n", line.c_str());
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    std::setlocale(LC_ALL, "");
    const zev::shell::ArgumentVector args(argv, argc > 0 ? static_cast<std::size_t>(argc) : 0);
    if (auto status = zev::shell::HandleRegistrationSwitches(args))
        return *status;
    return programMain(args);
}
