// Tests of the registration switches: finding them, the AppID entries, the desktop entry and
// the status codes of failures.
#include "shell/registration.h"

#include "support/test_support.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include <filesystem>
#include <map>
#include <sstream>
#include <string>

namespace zev::shell {
namespace {

namespace fs = std::filesystem;
using namespace std::string_view_literals;
using registry::Hive;

TEST(Registration, FindsSwitchWordsOnly)
{
    const struct {
        const char *line;
        RegistrationSwitch expected;
    } cases[] = {
        {"-RegServer", RegistrationSwitch::Register},
        {"/regserver", RegistrationSwitch::Register},
        {"a.zip\t-REGSERVER  b", RegistrationSwitch::Register},
        {"-UnregServer", RegistrationSwitch::Unregister},
        {"x /unREGserver", RegistrationSwitch::Unregister},
        {"-UnregServer -RegServer", RegistrationSwitch::Unregister},
        {"-RegServer /UnregServer", RegistrationSwitch::Register},
        {"", RegistrationSwitch::None},
        {"RegServer", RegistrationSwitch::None},
        {"--RegServer", RegistrationSwitch::None},
        {"-RegServer2", RegistrationSwitch::None},
        {"-Reg Server", RegistrationSwitch::None},
        {"/srv/regserver", RegistrationSwitch::None},
        {"a-RegServer", RegistrationSwitch::None},
        {"- /", RegistrationSwitch::None},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(c.expected, FindRegistrationSwitch(c.line));
    }
    const char *argv[] = {"brevant", "a b", "-c"};
    EXPECT_EQ("a b -c", RawCommandLine(argv));
}

class RegistrationTest : public ::testing::Test {
protected:
    RegistrationTargets targets() const
    {
        return {registry::Registry({m_dir / "config/registry.ini", m_dir / "machine.ini"}),
                m_dir / "data/applications/brevant.desktop", "/usr/bin/brevant"};
    }

    test::ScratchDir m_dir;
};

TEST_F(RegistrationTest, RegisterWritesTheEntriesAndUnregisterRemovesThemAgain)
{
    const RegistrationTargets t = targets();
    const registry::Registry &reg = t.registry;
    // Another program's AppID beside ours must survive both steps.
    ASSERT_EQ(0, reg.SetString(Hive::ClassesRoot, u"AppID\\{34E0CC30-D5B5-4A5A-9022-0A56EA8733E2}",
                               u"", u"ZevCmnDlg"));

    ASSERT_EQ(0, RegisterServer(t));
    ZevString value;
    ASSERT_EQ(0, reg.GetString(Hive::ClassesRoot, kAppIdKey, u"", value));
    EXPECT_EQ(u"QarvexExpress"sv, value.View());
    ASSERT_EQ(0, reg.GetString(Hive::ClassesRoot, kAppExeKey, u"AppID", value));
    EXPECT_EQ(u"{7969398D-9E52-4DD7-8E20-F167042AAC24}"sv, value.View());
    ASSERT_TRUE(fs::exists(t.desktopEntry));
    EXPECT_EQ(0, RegisterServer(t)) << "registering twice is harmless";

    ASSERT_EQ(0, UnregisterServer(t));
    EXPECT_FALSE(reg.KeyExists(Hive::ClassesRoot, kAppExeKey));
    EXPECT_FALSE(reg.KeyExists(Hive::ClassesRoot, kAppIdKey));
    EXPECT_TRUE(reg.KeyExists(Hive::ClassesRoot, u"AppID"));
    EXPECT_TRUE(reg.KeyExists(Hive::ClassesRoot, u"AppID\\{34E0CC30-D5B5-4A5A-9022-0A56EA8733E2}"));
    EXPECT_FALSE(fs::exists(t.desktopEntry));
    EXPECT_EQ(0, UnregisterServer(t)) << "nothing left to remove is no error";
    // No temporary files are left beside the desktop entry.
    EXPECT_TRUE(fs::is_empty(t.desktopEntry.parent_path()));
}

TEST_F(RegistrationTest, FailuresReturnTheSystemStatusForm)
{
    test::writeFile(m_dir / "plainfile", std::string("x"));
    const std::int32_t writeFault = StatusFromError(registry::status::kWriteFault);
    EXPECT_EQ(static_cast<std::int32_t>(0x8007001Du), writeFault);
    EXPECT_EQ(registry::status::kWriteFault, writeFault & 0xFF) << "what a process exit keeps";

    // The registry cannot be written: nothing else is attempted.
    RegistrationTargets t = targets();
    t.registry = registry::Registry({m_dir / "plainfile/registry.ini", m_dir / "machine.ini"});
    EXPECT_EQ(writeFault, RegisterServer(t));
    EXPECT_FALSE(fs::exists(t.desktopEntry));

    // The desktop entry cannot be installed.
    t = targets();
    t.desktopEntry = m_dir / "plainfile/applications/brevant.desktop";
    EXPECT_EQ(writeFault, RegisterServer(t));
    // Unregistering still removes the keys; a desktop entry that cannot exist is already gone.
    EXPECT_EQ(0, UnregisterServer(t));
    EXPECT_FALSE(t.registry.KeyExists(Hive::ClassesRoot, kAppExeKey));
}

// The desktop entry as groups of key/value pairs, checking the file's syntax on the way.
std::map<std::string, std::map<std::string, std::string>> parseDesktopEntry(const std::string &text)
{
    std::map<std::string, std::map<std::string, std::string>> groups;
    std::string group;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        if (line.empty())
            continue;
        if (line.front() == '[') {
            EXPECT_EQ(']', line.back()) << line;
            group = line.substr(1, line.size() - 2);
            continue;
        }
        auto eq = line.find('=');
        EXPECT_NE(std::string::npos, eq) << line;
        EXPECT_FALSE(group.empty()) << line;
        EXPECT_TRUE(groups[group].emplace(line.substr(0, eq), line.substr(eq + 1)).second)
            << "duplicate key: " << line;
    }
    return groups;
}

TEST(DesktopEntry, DeclaresTheArchiveTypesAndStartsTheProgram)
{
    auto groups = parseDesktopEntry(DesktopEntryText("/usr/bin/brevant"));
    auto &main = groups["Desktop Entry"];
    EXPECT_EQ("Application", main["Type"]);
    EXPECT_EQ("Brevant", main["Name"]);
    EXPECT_EQ("/usr/bin/brevant %f", main["Exec"]);
    // Only what this version does: extracting ZIP archives, no viewer action.
    EXPECT_EQ(0u, main.count("Actions"));
    EXPECT_EQ(1u, groups.size());
    EXPECT_EQ("application/zip;application/x-zip-compressed;", main["MimeType"]);
}

// The desktop entry installed with the program is the one registration writes, for a program
// found on the PATH.
TEST(DesktopEntry, InstalledFileMatchesRegistration)
{
    std::ifstream in(std::filesystem::path(ZEV_SOURCE_DIR) / "share/applications/brevant.desktop",
                     std::ios::binary);
    ASSERT_TRUE(in);
    const std::string installed((std::istreambuf_iterator<char>(in)),
                                std::istreambuf_iterator<char>());
    EXPECT_EQ(installed, DesktopEntryText("brevant"));
}

TEST(DesktopEntry, QuotesProgramPathsThatNeedIt)
{
    const struct {
        const char *path;
        const char *exec;
    } cases[] = {
        {"/opt/brevant-1.0/brevant", "/opt/brevant-1.0/brevant %f"},
        {"/opt/My Apps/brevant", "\"/opt/My Apps/brevant\" %f"},
        // '%' doubled; '$' and '\\' escaped inside the quotes, then '\\' escaped once more as
        // a string value.
        {"/opt/50%/b$x\\y", "\"/opt/50%%/b\\\\$x\\\\\\\\y\" %f"},
        {"/opt/50%/brevant", "/opt/50%%/brevant %f"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.path);
        auto groups = parseDesktopEntry(DesktopEntryText(c.path));
        EXPECT_EQ(c.exec, groups["Desktop Entry"]["Exec"]);
    }
}

} // namespace
} // namespace zev::shell
