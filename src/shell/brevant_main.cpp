// Entry point of Brevant: the registration switches, then the program main once.
#include "shell/brevant_command_line.h"
#include "shell/brevant_texts.h"
#include "shell/operations_driver.h"
#include "shell/registration.h"
#include "shell/terminal_front_end.h"

#if defined(ZEV_SHELL_QT)
#include "shell/qt_front_end.h"

#include <QApplication>
#endif

#include "foundation/utf16_string.h"
#include "platform/terminal/interrupt.h"

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>

namespace {

// The program main: computes the help file's path, reads the command line and runs what it
// asks for. Errors of the run never change the exit code: they are shown to the user.
int programMain(int argc, char **argv, zev::shell::ArgumentVector args)
{
    using namespace zev::shell;
    const std::string helpFile = HelpFilePath(ModuleFilePath());
    const LaunchDecision decision = DecideLaunch(args);

    std::unique_ptr<ShellUi> ui;
    const UiChoice choice = ChooseUi();
    // One line on standard error: no window may be at hand to show it in.
    auto note = [&choice](std::uint32_t id) {
        const zev::ZevString display = zev::ZevString::FromUtf8(choice.display);
        const std::u16string text = FormatText(ShellText(id), display.View());
        std::fprintf(stderr, "brevant: %s\n", zev::ZevString(text).Utf8().c_str());
    };
    if (choice.noDisplay) {
        note(text_id::kNoDisplay);
        return 2;
    }
    if (choice.fellBack)
        note(text_id::kDisplayFallback);
#if defined(ZEV_SHELL_QT)
    std::unique_ptr<QApplication> application;
    if (choice.kind == UiKind::Qt) {
        application = std::make_unique<QApplication>(argc, argv);
        ui = std::make_unique<QtShellUi>(helpFile);
    }
#else
    (void)argc;
    (void)argv;
#endif
    // On a terminal, Ctrl-C outside the progress display ends the run with echo restored.
    std::optional<zev::terminal::TerminalRestorer> restorer;
    if (!ui) {
        restorer.emplace();
        ui = ConsoleShellUi::ForProcess();
    }

    switch (decision.kind) {
    case LaunchKind::CommandLineError:
        ui->ShowMessage(ShellText(text_id::kCommandLineError), ShellText(text_id::kProductName),
                        ShellUi::Icon::Warning);
        break;
    case LaunchKind::View:
        ui->ShowViewer(decision.archivePath, helpFile);
        break;
    case LaunchKind::Operations:
        RunOperations(decision.mode, decision.options, args, *ui, helpFile);
        break;
    }
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    std::setlocale(LC_ALL, "");
    // With TZ unset the C library re-reads the zone file at every local-time conversion (one
    // per archive entry); naming the same zone explicitly lets it read the file once.
    ::setenv("TZ", ":/etc/localtime", 0);
    const zev::shell::ArgumentVector args(argv, argc > 0 ? static_cast<std::size_t>(argc) : 0);
    if (auto status = zev::shell::HandleRegistrationSwitches(args))
        return *status;
    try {
        return programMain(argc, argv, args);
    } catch (...) {
        // Nothing is left to show it in; the exit code stays 0 as for every failure of a run.
        return 0;
    }
}
