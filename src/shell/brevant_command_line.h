// Brevant's command line: the scan into CommandLineOptions, the choice of what the run does,
// the help file's path and the resolution of names typed on the command line.
//
// Arguments are the C run time's vector (argument 0 is the program path) in the process's
// narrow encoding, UTF-8; they are read as UTF-16 through the ANSI code page's lenient rule, so
// lengths count characters, not bytes. Switch words compare without regard to ASCII letter case.
#pragma once

#include "foundation/utf16_string.h"

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace zev::shell {

using ArgumentVector = std::span<const char *const>;

// What the operations driver is asked to do; the numbers are what it receives.
enum class RunMode : int {
    ChooseAndExtract = 0, // neither archive nor list file: ask for both in wizard pages
    AddFromList = 1,      // archive and list file
    CreateFromList = 2,   // list file only
    Extract = 3,          // archive only
};

// The result of the scan. Positions are indexes into the argument vector.
struct CommandLineOptions {
    bool view = false;
    bool password = false;
    bool archiveGiven = false;
    int archivePosition = 0;
    bool destinationGiven = false;
    int destinationPosition = 0;
    bool listFileGiven = false;
    int listFilePosition = 0;
};

// Scans arguments from index 1 (2 after a leading "-view"), first matching rule winning:
// "-password" sets password; the first argument that does not start with '@', has at least two
// characters and whose second character is not '"' is the archive; "-dir=" followed by at least
// one character is the destination (the last one counts); any other argument longer than three
// characters is the list file and ends the scan; shorter ones are ignored. So the archive must
// come before "-dir=", and after it any long argument is the list file, '@' or not.
// Throws ZevException: 104 for a null argument, 100 or 107 for one that cannot be read as text.
CommandLineOptions ScanCommandLine(ArgumentVector args);

// The run mode chosen by the archive and list-file arguments.
RunMode ChooseRunMode(const CommandLineOptions &options);

// The argument texts the options point at, as UTF-16: the archive argument; the text after
// "-dir="; the list file's name (its argument without the first character, the '@'). Empty when
// the option was not given. Throw as ScanCommandLine does.
ZevString ArchiveArgument(const CommandLineOptions &options, ArgumentVector args);
ZevString DestinationArgument(const CommandLineOptions &options, ArgumentVector args);
ZevString ListFileArgument(const CommandLineOptions &options, ArgumentVector args);

// Resolves a name typed by the user into a full path (relative names against the current
// folder, "." and ".." removed, "\\" read as a separator). A name that cannot be resolved (an
// empty one, or one whose current folder is gone) comes back unchanged. Never throws.
ZevString ResolveShellPath(const ZevString &name) noexcept;

// What the program main does with the command line.
enum class LaunchKind {
    Operations,       // run the operations driver with `mode`
    View,             // show the viewer window for `archivePath`
    CommandLineError, // tell the user the command line is wrong (also "-view" without archive)
};

struct LaunchDecision {
    LaunchKind kind = LaunchKind::Operations;
    RunMode mode = RunMode::ChooseAndExtract;
    CommandLineOptions options;
    ZevString archivePath; // View: the resolved archive argument
};

// The decision of the program main: no arguments at all (or only the program path) run the
// driver in ChooseAndExtract without scanning; a scan that throws, or "-view" without an
// archive, is a command-line error; "-view" with an archive is the viewer; anything else runs
// the driver in the mode the arguments choose. Never throws.
LaunchDecision DecideLaunch(ArgumentVector args) noexcept;

// One line describing the decision for diagnostics and for the stand-in front end, e.g.
// "brevant: mode Extract, archive /home/me/a.zip, destination /home/me/out". Archive and
// destination are resolved as the driver resolves them; the list file is its name as given.
std::string DescribeLaunch(const LaunchDecision &decision, ArgumentVector args);

// The help file for a program at `modulePath`: the path with everything after the last '.' of
// its last component replaced by "chm", or the bare name "brevant.chm" when the file name has no
// '.'. A '.' in a folder name never counts (program files here usually have no extension).
std::string HelpFilePath(std::string_view modulePath);

// The running program's own path (from /proc/self/exe); empty when it cannot be read.
std::string ModuleFilePath();

} // namespace zev::shell
