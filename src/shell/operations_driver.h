// The operations driver: what Brevant does when it is not started as a viewer. It collects what
// the command line did not say (archive, destination) through the wizard pages, runs one archive
// job under the progress dialog and ends with the summary.
#pragma once

#include "shell/brevant_command_line.h"
#include "shell/front_end.h"

#include <string>

namespace zev::shell {

// Runs the driver for `mode` with the choices `options` recorded from `args`. Every outcome is
// shown through `ui` (a message box, or the summary); nothing is thrown. `helpFile` is handed to
// the dialogs (empty: Help disabled). Call on the thread that shows the windows.
void RunOperations(RunMode mode, const CommandLineOptions &options, ArgumentVector args,
                   ShellUi &ui, const std::string &helpFile);

} // namespace zev::shell
