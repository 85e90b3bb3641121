// Tests of Brevant's command line: one table from arguments to options, run mode and switch,
// name resolution, the help file path, and the program itself run as a process.
#include "shell/brevant_command_line.h"

#include "foundation/exception.h"
#include "shell/registration.h"

#include "support/test_support.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <sys/wait.h>
#include <vector>

namespace zev::shell {
namespace {

namespace fs = std::filesystem;
using registry::Hive;

using ScopedEnv = zev::test::ScopedEnv;

// One row of the table; the defaults are the outcome of no arguments at all: no registration
// switch, the Operations kind with ChooseAndExtract mode, and nothing given. That is why the
// wizard row lists only its name and empty arguments.
struct Case {
    const char *what;
    std::vector<const char *> args; // after the program path
    // When set, the loop leaves out the program path, so the vector handed to ArgumentVector has
    // no entries.
    bool noProgramPath = false;     // an empty argument vector, as execve allows
    RegistrationSwitch registration = RegistrationSwitch::None;
    LaunchKind kind = LaunchKind::Operations;
    RunMode mode = RunMode::ChooseAndExtract;
    bool view = false;
    bool password = false;
    // Index 0 is the program path, so the first argument after it is 1: in {"-view", "a.zip"} the
    // archive sits at 2.
    int archive = 0; // positions in the full vector; 0 = not given
    int destination = 0;
    int listFile = 0;
    // A null here means the accessor is expected to return an empty string.
    const char *archiveText = nullptr;
    const char *destinationText = nullptr;
    // This is the name as ListFileArgument returns it, without the first character of the
    // argument: "@files.lst" gives "files.lst", but "files.lst" gives "iles.lst", and "a.zip"
    // followed by "-view" gives "view".
    const char *listFileName = nullptr;
};

using K = LaunchKind;
using M = RunMode;
using S = RegistrationSwitch;

// clang-format off
const Case kCases[] = {
    {.what = "empty vector", .args = {}, .noProgramPath = true},
    {.what = "no arguments: the wizard", .args = {}},
    {.what = "only -password", .args = {"-password"}, .password = true},
    {.what = "password in any case", .args = {"a.zip", "-PassWord"}, .mode = M::Extract,
     .password = true, .archive = 1, .archiveText = "a.zip"},
    {.what = "-passwordX is no switch", .args = {"-passwordX"}, .mode = M::Extract, .archive = 1,
     .archiveText = "-passwordX"},
    {.what = "archive only", .args = {"a.zip"}, .mode = M::Extract, .archive = 1,
     .archiveText = "a.zip"},
    {.what = "-view and archive", .args = {"-view", "a.zip"}, .kind = K::View, .view = true,
     .archive = 2, .archiveText = "a.zip"},
    {.what = "-VIEW in capitals", .args = {"-VIEW", "-password", "a.zip"}, .kind = K::View,
     .view = true, .password = true, .archive = 3, .archiveText = "a.zip"},
    {.what = "-view alone", .args = {"-view"}, .kind = K::CommandLineError, .view = true},
    {.what = "-view with short arguments only", .args = {"-view", "-password", "x"},
     .kind = K::CommandLineError, .view = true, .password = true},
    {.what = "a look-alike of -view is an archive", .args = {"-v\u0130ew", "a.zip"},
     .mode = M::AddFromList, .archive = 1, .listFile = 2, .archiveText = "-v\u0130ew",
     .listFileName = ".zip"},
    {.what = "archive then -view: list file view", .args = {"a.zip", "-view"},
     .mode = M::AddFromList, .archive = 1, .listFile = 2, .archiveText = "a.zip",
     .listFileName = "view"},
    {.what = "-view not first is an archive", .args = {"-password", "-view"},
     .mode = M::Extract, .password = true, .archive = 2, .archiveText = "-view"},
    {.what = "archive and destination", .args = {"a.zip", "-dir=out"}, .mode = M::Extract,
     .archive = 1, .destination = 2, .archiveText = "a.zip", .destinationText = "out"},
    {.what = "-dir= first is the archive", .args = {"-dir=out", "a.zip"},
     .mode = M::AddFromList, .archive = 1, .listFile = 2, .archiveText = "-dir=out",
     .listFileName = ".zip"},
    {.what = "bare -dir= is the list file", .args = {"a.zip", "-dir="}, .mode = M::AddFromList,
     .archive = 1, .listFile = 2, .archiveText = "a.zip", .listFileName = "dir="},
    {.what = "the second -dir= wins", .args = {"a.zip", "-dir=one", "-DIR=two"},
     .mode = M::Extract, .archive = 1, .destination = 3, .archiveText = "a.zip",
     .destinationText = "two"},
    {.what = "list file ends the scan", .args = {"a.zip", "@files.lst", "-dir=out", "-password"},
     .mode = M::AddFromList, .archive = 1, .listFile = 2, .archiveText = "a.zip",
     .listFileName = "files.lst"},
    {.what = "list file without archive", .args = {"@files.lst"}, .mode = M::CreateFromList,
     .listFile = 1, .listFileName = "files.lst"},
    {.what = "an archive after the list file is never seen", .args = {"@files.lst", "a.zip"},
     .mode = M::CreateFromList, .listFile = 1, .listFileName = "files.lst"},
    {.what = "after the archive any long argument is the list file",
     .args = {"a.zip", "files.lst"}, .mode = M::AddFromList, .archive = 1, .listFile = 2,
     .archiveText = "a.zip", .listFileName = "iles.lst"},
    {.what = "a short @ argument is ignored", .args = {"@ab", "a.zip"}, .mode = M::Extract,
     .archive = 2, .archiveText = "a.zip"},
    {.what = "a one-character first argument is ignored", .args = {"x", "a.zip"},
     .mode = M::Extract, .archive = 2, .archiveText = "a.zip"},
    {.what = "two characters make an archive", .args = {"ab"}, .mode = M::Extract, .archive = 1,
     .archiveText = "ab"},
    {.what = "a quote as second character: short, ignored", .args = {"a\"b"}},
    {.what = "a quote as second character: long, list file", .args = {"a\"bcd"},
     .mode = M::CreateFromList, .listFile = 1, .listFileName = "\"bcd"},
    {.what = "short arguments after the archive are ignored", .args = {"a.zip", "abc", "-dir=d"},
     .mode = M::Extract, .archive = 1, .destination = 3, .archiveText = "a.zip",
     .destinationText = "d"},
    // Lengths count characters: "\u00e9" is one character in two bytes.
    {.what = "one accented character is ignored", .args = {"\u00e9", "a.zip"},
     .mode = M::Extract, .archive = 2, .archiveText = "a.zip"},
    {.what = "three accented characters are ignored", .args = {"a.zip", "\u00e9\u00e9\u00e9"},
     .mode = M::Extract, .archive = 1, .archiveText = "a.zip"},
    {.what = "the list file loses one whole character", .args = {"a.zip", "\u00e9\u00e8\u00ea\u00eb"},
     .mode = M::AddFromList, .archive = 1, .listFile = 2, .archiveText = "a.zip",
     .listFileName = "\u00e8\u00ea\u00eb"},
    {.what = "a supplementary character is one character", .args = {"\U0001F600", "a.zip"},
     .mode = M::Extract, .archive = 2, .archiveText = "a.zip"},
    {.what = "a missing argument is a command-line error", .args = {"a.zip", nullptr},
     .kind = K::CommandLineError},
    // The registration switches come before everything else.
    {.what = "-RegServer", .args = {"-RegServer"}, .registration = S::Register},
    {.what = "/regserver after other arguments", .args = {"a.zip", "/regserver"},
     .registration = S::Register},
    {.what = "/UNREGSERVER", .args = {"/UNREGSERVER"}, .registration = S::Unregister},
    {.what = "-unregserver among others", .args = {"-view", "a.zip", "-unregserver"},
     .registration = S::Unregister},
    {.what = "the first switch word wins", .args = {"-RegServer", "-UnregServer"},
     .registration = S::Register},
    {.what = "a path ending in regserver is an archive", .args = {"/srv/archives/RegServer"},
     .mode = M::Extract, .archive = 1, .archiveText = "/srv/archives/RegServer"},
    {.what = "-RegServerX is an archive", .args = {"-RegServerX"}, .mode = M::Extract,
     .archive = 1, .archiveText = "-RegServerX"},
};
// clang-format on

TEST(CommandLine, EveryCaseOfTheTable)
{
    test::ScratchDir scratch;
    // Both variables point into the scratch folder before the registry object is built, so
    // registering in the loop writes its desktop entry under scratch/data.
    ScopedEnv config("BREVANT_CONFIG_DIR", (scratch / "config").c_str());
    ScopedEnv data("XDG_DATA_HOME", (scratch / "data").c_str());
    const registry::Registry reg;
    const fs::path desktopEntry = scratch / "data/applications/brevant.desktop";

    // Rows run in table order against one registry and one scratch folder, so registration state
    // left by one row is still there for the next.
    for (const Case &c : kCases) {
        SCOPED_TRACE(c.what);
        std::vector<const char *> argv;
        if (!c.noProgramPath)
            argv.push_back("/usr/bin/brevant");
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        // The ArgumentVector is built once per row and shared by every check below, from the
        // switch search to the launch decision.
        const ArgumentVector args(argv);

        // The switch is looked for in the raw command line, so it counts in any position, but only
        // as a whole word: "-RegServerX" and "/srv/archives/RegServer" are not switches.
        EXPECT_EQ(c.registration, FindRegistrationSwitch(RawCommandLine(args)));
        if (c.registration == S::Unregister) {
            // Unregister rows register first, so the checks below see keys and a desktop entry
            // actually removed rather than never made.
            ASSERT_EQ(0, RegisterServer(DefaultRegistrationTargets()));
        }
        // A status comes back only when a registration switch was acted on; otherwise the launch
        // decision below is made.
        std::optional<std::int32_t> status = HandleRegistrationSwitches(args);
        if (c.registration != S::None) {
            ASSERT_TRUE(status.has_value());
            EXPECT_EQ(0, *status);
            const bool registered = c.registration == S::Register;
            EXPECT_EQ(registered, reg.KeyExists(Hive::ClassesRoot, kAppExeKey));
            EXPECT_EQ(registered, reg.KeyExists(Hive::ClassesRoot, kAppIdKey));
            // The AppID key is expected whether the row registered or unregistered.
            EXPECT_TRUE(reg.KeyExists(Hive::ClassesRoot, u"AppID"));
            EXPECT_EQ(registered, fs::exists(desktopEntry));
            continue;
        }
        EXPECT_FALSE(status.has_value());

        const LaunchDecision d = DecideLaunch(args);
        EXPECT_EQ(c.kind, d.kind);
        // View and error rows keep the table's default mode, so the mode is compared only for
        // Operations.
        if (c.kind == K::Operations) {
            EXPECT_EQ(c.mode, d.mode);
        }
        const CommandLineOptions &o = d.options;
        EXPECT_EQ(c.view, o.view);
        EXPECT_EQ(c.password, o.password);
        EXPECT_EQ(c.archive != 0, o.archiveGiven);
        // A position is compared only when its flag is set, so whatever the options hold in an
        // unset position does not matter.
        EXPECT_EQ(c.archive, o.archiveGiven ? o.archivePosition : 0);
        EXPECT_EQ(c.destination != 0, o.destinationGiven);
        EXPECT_EQ(c.destination, o.destinationGiven ? o.destinationPosition : 0);
        EXPECT_EQ(c.listFile != 0, o.listFileGiven);
        EXPECT_EQ(c.listFile, o.listFileGiven ? o.listFilePosition : 0);
        // Error rows stop here, before the argument accessors, so a row with a null argument never
        // has its text read.
        if (c.kind == K::CommandLineError)
            continue;
        EXPECT_EQ(c.archiveText ? c.archiveText : "", ArchiveArgument(o, args).Utf8());
        EXPECT_EQ(c.destinationText ? c.destinationText : "", DestinationArgument(o, args).Utf8());
        EXPECT_EQ(c.listFileName ? c.listFileName : "", ListFileArgument(o, args).Utf8());
        // Only a View decision resolves the archive against the current directory; the others
        // leave archivePath empty.
        if (c.kind == K::View) {
            EXPECT_EQ((fs::current_path() / c.archiveText).string(), d.archivePath.Utf8());
        } else {
            EXPECT_TRUE(d.archivePath.Empty());
        }
    }
}

// The same null argument that DecideLaunch turns into a CommandLineError makes the lower-level
// scan throw kBadArgument.
TEST(CommandLine, ScanThrowsForArgumentsItCannotRead)
{
    // The trailing nullptr is read as an argument of its own, not as the end of the vector.
    const char *argv[] = {"brevant", "a.zip", nullptr};
    try {
        ScanCommandLine(ArgumentVector(argv));
        FAIL() << "a null argument was accepted";
    } catch (const ZevException &e) {
        EXPECT_EQ(err::kBadArgument, e.code);
    }
}

// Relative names are joined to the current directory, dot segments are folded away, a backslash is
// taken as a separator and a trailing slash is kept; an empty name stays empty.
TEST(CommandLine, ResolvesTypedNamesIntoFullPaths)
{
    const std::string cwd = fs::current_path().string();
    const struct {
        const char *typed;
        std::string resolved;
    } cases[] = {
        {"a.zip", cwd + "/a.zip"},
        {"sub/../b.zip", cwd + "/b.zip"},
        {"./sub/./c.zip", cwd + "/sub/c.zip"},
        {"sub\\d.zip", cwd + "/sub/d.zip"},
        {"/abs/olute/../e.zip", "/abs/e.zip"},
        {"out/", cwd + "/out/"},
        {"", ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.typed);
        EXPECT_EQ(c.resolved, ResolveShellPath(ZevString::FromUtf8(c.typed)).Utf8());
    }
}

// The help file takes the module's path with the last extension of its file name replaced by .chm;
// a file name with no dot gives the bare "brevant.chm" without any folder.
TEST(CommandLine, HelpFileSitsBesideTheProgram)
{
    const struct {
        const char *module;
        const char *help;
    } cases[] = {
        {"/usr/bin/brevant", "brevant.chm"},
        {"/opt/app.d/brevant", "brevant.chm"}, // a dot in a folder name does not count
        {"/opt/brevant.bin", "/opt/brevant.chm"},
        {"/opt/a.b/brevant.exe", "/opt/a.b/brevant.chm"},
        {"/opt/brevant.tar.gz", "/opt/brevant.tar.chm"},
        {"brevant.", "brevant.chm"},
        {"/x/.brevant", "/x/.chm"},
        {"", "brevant.chm"},
    };
    // For example, "/opt/brevant.tar.gz" loses only ".gz" and becomes "/opt/brevant.tar.chm", and
    // "/x/.brevant" treats everything after the leading dot as the extension, giving "/x/.chm".
    for (const auto &c : cases) {
        SCOPED_TRACE(c.module);
        EXPECT_EQ(c.help, HelpFilePath(c.module));
    }
    // ModuleFilePath names the running binary, which here is the shell_tests program, and that
    // file must exist on disk.
    const std::string self = ModuleFilePath();
    EXPECT_EQ("shell_tests", fs::path(self).filename().string());
    EXPECT_TRUE(fs::exists(self));
}

// The line starts with the program name, then the mode, then the archive and destination resolved
// against the current directory, and the word password when it is set; the list file appears as
// given after the @.
TEST(CommandLine, DescribesTheDecisionInOneLine)
{
    const std::string cwd = fs::current_path().string();
    // Unlike the array in the scan test, these arrays end with no nullptr, so every element is a
    // real argument.
    const char *extract[] = {"brevant", "a.zip", "-dir=out", "-password"};
    EXPECT_EQ("brevant: mode Extract, archive " + cwd + "/a.zip, destination " + cwd +
                  "/out, password",
              DescribeLaunch(DecideLaunch(extract), extract));
    // With a list file and no archive the decision is CreateFromList, and the line names no
    // archive or destination.
    const char *create[] = {"brevant", "@list.txt"};
    EXPECT_EQ("brevant: mode CreateFromList, list file list.txt",
              DescribeLaunch(DecideLaunch(create), create));
}

} // namespace
} // namespace zev::shell
