// The zev tool's command line.
#include "cli/zev_command_line.h"

#include <gtest/gtest.h>

namespace zev::cli {
namespace {

TEST(CliOptions, Table)
{
    // One row per command line, with the result expected from ParseCommandLine. Rows with ok false
    // check only that parsing fails with a message, so their other fields are placeholders.
    struct Case {
        // After "--" nothing is read as an option: "-odd.zip" becomes the archive and "-p" a
        // pattern.
        std::vector<std::string> args;
        // Passed as the second argument, null for none. In the rows shown, when it is given it
        // becomes the only entry in passwords.
        const char *env;
        bool ok;
        Command command;
        // The destination comes from -d, either with a separate value or attached as in "-dout". A
        // -d at the end with no value fails.
        std::string archive, destination;
        std::vector<std::string> patterns, passwords;
        // -o gives Always and -n gives Never, otherwise Ask. -o is refused for list.
        OverwritePolicy overwrite;
    } cases[] = {
        {{"l", "a.zip"}, nullptr, true, Command::List, "a.zip", "", {}, {}, OverwritePolicy::Ask},
        {{"list", "a.zip"},
         "pw",
         true,
         Command::List,
         "a.zip",
         "",
         {},
         {"pw"},
         OverwritePolicy::Ask},
        {{"x", "a.zip", "-d", "out", "-p", "pw"},
         nullptr,
         true,
         Command::Extract,
         "a.zip",
         "out",
         {},
         {"pw"},
         OverwritePolicy::Ask},
        {{"x", "-o", "-dout", "a.zip", "*.txt", "b/*"},
         "env",
         true,
         Command::Extract,
         "a.zip",
         "out",
         {"*.txt", "b/*"},
         {"env"},
         OverwritePolicy::Always},
        {{"extract", "a.zip", "-p", "one", "-p", "two", "-n"},
         nullptr,
         true,
         Command::Extract,
         "a.zip",
         "",
         {},
         {"one", "two"},
         OverwritePolicy::Never},
        {{"x", "--", "-odd.zip", "-p"},
         nullptr,
         true,
         Command::Extract,
         "-odd.zip",
         "",
         {"-p"},
         {},
         OverwritePolicy::Ask},
        {{"t", "a.zip"}, nullptr, true, Command::Test, "a.zip", "", {}, {}, OverwritePolicy::Ask},
        {{"help"}, nullptr, true, Command::Help, "", "", {}, {}, OverwritePolicy::Ask},
        // Errors.
        {{}, nullptr, false, Command::Help, "", "", {}, {}, OverwritePolicy::Ask},
        {{"frobnicate", "a.zip"},
         nullptr,
         false,
         Command::Help,
         "",
         "",
         {},
         {},
         OverwritePolicy::Ask},
        {{"x"}, nullptr, false, Command::Help, "", "", {}, {}, OverwritePolicy::Ask},
        {{"x", "a.zip", "-d"}, nullptr, false, Command::Help, "", "", {}, {}, OverwritePolicy::Ask},
        {{"x", "a.zip", "-z"}, nullptr, false, Command::Help, "", "", {}, {}, OverwritePolicy::Ask},
        {{"l", "a.zip", "-o"}, nullptr, false, Command::Help, "", "", {}, {}, OverwritePolicy::Ask},
    };
    for (const auto &c : cases) {
        std::string joined;
        for (const auto &a : c.args)
            joined += a + " ";
        // The joined arguments name the failing row in the test output.
        SCOPED_TRACE(joined);
        auto result = ParseCommandLine(c.args, c.env);
        // ASSERT ends the whole test at the first row whose success is wrong, so later rows go
        // unchecked.
        ASSERT_EQ(result.options.has_value(), c.ok) << result.error;
        if (!c.ok) {
            EXPECT_FALSE(result.error.empty());
            continue;
        }
        EXPECT_EQ(result.options->command, c.command);
        EXPECT_EQ(result.options->archive, c.archive);
        EXPECT_EQ(result.options->destination, c.destination);
        EXPECT_EQ(result.options->patterns, c.patterns);
        EXPECT_EQ(result.options->passwords, c.passwords);
        EXPECT_EQ(result.options->overwrite, c.overwrite);
    }
}

} // namespace
} // namespace zev::cli
