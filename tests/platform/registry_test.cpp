// Tests of the registry stand-in: round trips, escaping, case, enumeration, deletion, damaged
// and missing files, failed and concurrent writes, and where the files live.
#include "platform/registry/registry.h"

#include "support/test_support.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace zev::registry {
namespace {

namespace fs = std::filesystem;
using namespace std::string_view_literals;

// Reads the whole file as raw bytes, so the tests can check the exact text that was written.
std::string readText(const fs::path &path)
{
    auto bytes = test::readFile(path);
    return std::string(bytes.begin(), bytes.end());
}

using test::ScopedEnv;

// Each test gets its own scratch directory, with the user and machine hive files in separate
// subfolders.
class RegistryTest : public ::testing::Test {
protected:
    RegistryFiles files() const
    {
        // Registry objects built elsewhere in a test call this again to open the same two files
        // with no shared memory.
        return {m_dir / "user/registry.ini", m_dir / "machine/registry.ini"};
    }

    test::ScratchDir m_dir;
    // This is declared after m_dir so the directory exists when files() is called during
    // construction.
    Registry m_reg{files()};
};

// Texts that would break a naive line format: separators, quotes, escapes, line breaks,
// non-ASCII, a surrogate pair and unpaired surrogates, and text that looks like file syntax.
const std::u16string kTrickyTexts[] = {
    u"",
    u"plain",
    u"a=b=c",
    u"[HKEY_CURRENT_USER\\Fake]",
    u"line1\nline2\r\nline3\r",
    u"say \"hi\" \\ back\\slash\\",
    u"tab\there",
    u"\u00e9t\u00e9 \u20ac \u4e2d",
    u"emoji \U0001F600 end",
    std::u16string(u"lone \xD800 high") + u"\xDC00 low first",
    u"%u0041 \\u0041 not escapes",
    u"; looks like a comment",
    u"@",
    u"dword:00000001",
    u"  spaces at both ends  ",
};

// A key of its own for text i (key components cannot hold '\\' or be empty).
std::u16string keyFor(int i, const std::u16string &text)
{
    // The index prefix keeps every text's key distinct and never empty, even for the empty text.
    // Backslashes become '/' because a backslash would split the key. For example, text 2 gives
    // "Software\Test\k2a=b=c".
    std::u16string key = u"Software\\Test\\k";
    for (char c : std::to_string(i))
        key += static_cast<char16_t>(c);
    for (char16_t c : text)
        key += c == u'\\' ? u'/' : c;
    return key;
}

TEST_F(RegistryTest, StringsRoundTripWhateverTheyHold)
{
    int i = 0;
    for (const auto &text : kTrickyTexts) {
        SCOPED_TRACE(i);
        // The same text in a key name, a value name and a value.
        std::u16string key = keyFor(i, text);
        std::u16string name = u"n" + text;
        ASSERT_EQ(status::kSuccess, m_reg.SetString(Hive::CurrentUser, key, name, text));
        ASSERT_EQ(status::kSuccess, m_reg.SetString(Hive::CurrentUser, key, u"", text));
        ++i;
    }
    // Read back through a new handle, so nothing can come from memory.
    Registry again(files());
    i = 0;
    for (const auto &text : kTrickyTexts) {
        SCOPED_TRACE(i);
        std::u16string key = keyFor(i, text);
        ZevString named, deflt;
        ASSERT_EQ(status::kSuccess, again.GetString(Hive::CurrentUser, key, u"n" + text, named));
        ASSERT_EQ(status::kSuccess, again.GetString(Hive::CurrentUser, key, u"", deflt));
        EXPECT_EQ(text, named.View());
        EXPECT_EQ(text, deflt.View());
        ++i;
    }
    // Every line of the file is a comment, a header or one value: nothing spilled over.
    std::istringstream lines(readText(files().user));
    // A raw line break, quote or escape that leaked from a value would start a line with some
    // other character, or leave a header without its closing ']'.
    for (std::string line; std::getline(lines, line);) {
        if (line.empty())
            continue;
        EXPECT_TRUE(line[0] == ';' || line[0] == '[' || line[0] == '"' || line[0] == '@') << line;
        if (line[0] == '[') {
            EXPECT_EQ(']', line.back()) << line;
        }
    }
}

TEST_F(RegistryTest, NumbersRoundTripAndTypesAreKeptApart)
{
    // These values cover zero, the largest signed value, the sign bit alone and all bits set. Each
    // one is read back through a fresh Registry, so a sign or width error in the stored text would
    // show.
    for (std::uint32_t value : {0u, 1u, 0x7FFFFFFFu, 0x80000000u, 0xFFFFFFFFu}) {
        ASSERT_EQ(status::kSuccess, m_reg.SetDword(Hive::CurrentUser, u"Numbers", u"v", value));
        std::uint32_t out = 12345;
        ASSERT_EQ(status::kSuccess,
                  Registry(files()).GetDword(Hive::CurrentUser, u"Numbers", u"v", out));
        EXPECT_EQ(value, out);
    }
    ZevString text(u"unchanged");
    // Reading a number as a string fails with kUnsupportedType and leaves the output exactly as it
    // was.
    EXPECT_EQ(status::kUnsupportedType, m_reg.GetString(Hive::CurrentUser, u"Numbers", u"v", text));
    EXPECT_EQ(u"unchanged"sv, text.View());
    // Setting a string over the number replaces the value and its type.
    ASSERT_EQ(status::kSuccess, m_reg.SetString(Hive::CurrentUser, u"Numbers", u"v", u"now text"));
    std::uint32_t out = 7;
    // After the string replaces the number, reading it as a number fails the same way and leaves
    // out untouched.
    EXPECT_EQ(status::kUnsupportedType, m_reg.GetDword(Hive::CurrentUser, u"Numbers", u"v", out));
    EXPECT_EQ(7u, out);
    std::vector<RegistryValue> values;
    ASSERT_EQ(status::kSuccess, m_reg.EnumValues(Hive::CurrentUser, u"Numbers", values));
    // The replacement is one value with a new type, not a second entry under the same name.
    ASSERT_EQ(1u, values.size());
    EXPECT_EQ(ValueType::String, values[0].type);
}

TEST_F(RegistryTest, KeyAndValueNamesIgnoreCaseAndKeepTheirFirstSpelling)
{
    const auto key = u"SOFTWARE\\Hollax\\Qarvex Express\\ExtractLocations\\0"sv;
    ASSERT_EQ(status::kSuccess, m_reg.SetString(Hive::CurrentUser, key, u"", u"/home/me/out"));
    // This key and the next differ from the first path only in letter case, so all three writes
    // must land in the same key.
    ASSERT_EQ(status::kSuccess,
              m_reg.SetString(Hive::CurrentUser, u"software\\HOLLAX\\qarvex express", u"MixedCase",
                              u"1"));
    ASSERT_EQ(status::kSuccess,
              m_reg.SetString(Hive::CurrentUser, u"Software\\Hollax\\Qarvex Express", u"MIXEDCASE",
                              u"2"));

    ZevString out;
    ASSERT_EQ(status::kSuccess,
              m_reg.GetString(Hive::CurrentUser,
                              u"software\\hollax\\QARVEX EXPRESS\\extractlocations\\0", u"", out));
    EXPECT_EQ(u"/home/me/out"sv, out.View());

    std::vector<RegistryValue> values;
    ASSERT_EQ(status::kSuccess,
              m_reg.EnumValues(Hive::CurrentUser, u"SOFTWARE\\HOLLAX\\QARVEX EXPRESS", values));
    // Names match without regard to case. The stored name keeps the spelling from the first write,
    // "MixedCase", while the text comes from the latest write, "2".
    ASSERT_EQ(1u, values.size()) << "a second spelling must not make a second value";
    EXPECT_EQ(u"MixedCase"sv, values[0].name.View());
    EXPECT_EQ(u"2"sv, values[0].text.View());

    std::vector<ZevString> keys;
    ASSERT_EQ(status::kSuccess, m_reg.EnumKeys(Hive::CurrentUser, u"software", keys));
    ASSERT_EQ(1u, keys.size());
    // The key name keeps the spelling it was first created with, although later writes used other
    // cases.
    EXPECT_EQ(u"Hollax"sv, keys[0].View());
    // Leading, trailing and doubled separators name the same key.
    EXPECT_TRUE(m_reg.KeyExists(Hive::CurrentUser, u"\\SOFTWARE\\\\Hollax\\"));
}

TEST_F(RegistryTest, EnumeratesAndDeletesWholeSubtrees)
{
    const Hive h = Hive::CurrentUser;
    // "a b", "a!" and "ab" share the prefix "a" but are separate keys, so deleting "a" must
    // compare whole path components.
    for (auto key : {u"a\\b\\d"sv, u"a\\c"sv, u"a b"sv, u"a!"sv, u"ab"sv})
        ASSERT_EQ(status::kSuccess, m_reg.CreateKey(h, key));
    ASSERT_EQ(status::kSuccess, m_reg.SetString(h, u"a\\c", u"second", u"2"));
    ASSERT_EQ(status::kSuccess, m_reg.SetString(h, u"a\\c", u"first", u"1"));
    ASSERT_EQ(status::kSuccess, m_reg.SetDword(h, u"a\\c", u"third", 3));

    std::vector<ZevString> keys;
    ASSERT_EQ(status::kSuccess, m_reg.EnumKeys(h, u"a", keys));
    ASSERT_EQ(2u, keys.size());
    EXPECT_EQ(u"b"sv, keys[0].View());
    EXPECT_EQ(u"c"sv, keys[1].View());
    ASSERT_EQ(status::kSuccess, m_reg.EnumKeys(h, u"", keys));
    // Only top-level keys are listed here; "a" counts once although it has children.
    EXPECT_EQ(4u, keys.size()); // a, "a b", "a!", ab

    std::vector<RegistryValue> values;
    ASSERT_EQ(status::kSuccess, m_reg.EnumValues(h, u"a\\c", values));
    ASSERT_EQ(3u, values.size());
    // The order follows when each value was first set, not the alphabet: "second" was set before
    // "first".
    EXPECT_EQ(u"second"sv, values[0].name.View()) << "values keep the order they were set in";
    EXPECT_EQ(u"third"sv, values[2].name.View());
    EXPECT_EQ(3u, values[2].number);

    // The delete matches key and value names without regard to case, so the second attempt finds
    // nothing left.
    EXPECT_EQ(status::kSuccess, m_reg.DeleteValue(h, u"A\\C", u"FIRST"));
    EXPECT_EQ(status::kNotFound, m_reg.DeleteValue(h, u"a\\c", u"first"));
    EXPECT_EQ(status::kNotFound, m_reg.DeleteValue(h, u"nokey", u"first"));

    // Deleting "a" takes its subtree but not the keys that only share its prefix.
    ASSERT_EQ(status::kSuccess, m_reg.DeleteKey(h, u"A"));
    for (auto key : {u"a"sv, u"a\\b"sv, u"a\\b\\d"sv, u"a\\c"sv})
        EXPECT_FALSE(m_reg.KeyExists(h, key));
    for (auto key : {u"a b"sv, u"a!"sv, u"ab"sv})
        EXPECT_TRUE(m_reg.KeyExists(h, key));
    EXPECT_EQ(status::kNotFound, m_reg.DeleteKey(h, u"a"));
    // An empty path names the hive's root, which cannot be deleted.
    EXPECT_EQ(status::kInvalidParameter, m_reg.DeleteKey(h, u""));
    // Once a key has been deleted, enumerating it or anything below it returns kNotFound rather
    // than an empty list.
    EXPECT_EQ(status::kNotFound, m_reg.EnumKeys(h, u"a", keys));
    EXPECT_EQ(status::kNotFound, m_reg.EnumValues(h, u"a\\c", values));
}

TEST_F(RegistryTest, HivesAreSeparateAndTheMachineHiveHasItsOwnFile)
{
    ASSERT_EQ(status::kSuccess, m_reg.SetString(Hive::CurrentUser, u"K", u"", u"user"));
    // ClassesRoot shares the user file, as the last test shows, yet its "K" must stay apart from
    // CurrentUser's "K".
    ASSERT_EQ(status::kSuccess, m_reg.SetString(Hive::ClassesRoot, u"K", u"", u"classes"));
    ASSERT_EQ(status::kSuccess, m_reg.SetString(Hive::LocalMachine, u"K", u"", u"machine"));
    ZevString out;
    for (auto [hive, text] :
         {std::pair{Hive::CurrentUser, u"user"sv}, std::pair{Hive::ClassesRoot, u"classes"sv},
          std::pair{Hive::LocalMachine, u"machine"sv}}) {
        ASSERT_EQ(status::kSuccess, m_reg.GetString(hive, u"K", u"", out));
        EXPECT_EQ(text, out.View());
    }
    // Each hive's text stays in its own file; "classes" may share the user file, so it is not
    // checked here.
    EXPECT_EQ(std::string::npos, readText(files().user).find("machine"));
    EXPECT_EQ(std::string::npos, readText(files().machine).find("user"));
    // Deleting in one hive leaves the others alone.
    ASSERT_EQ(status::kSuccess, m_reg.DeleteKey(Hive::ClassesRoot, u"K"));
    EXPECT_TRUE(m_reg.KeyExists(Hive::CurrentUser, u"K"));
    EXPECT_TRUE(m_reg.KeyExists(Hive::LocalMachine, u"K"));
}

TEST_F(RegistryTest, MissingFilesReadAsEmptyHivesAndReadsCreateNothing)
{
    ZevString out;
    std::uint32_t number = 0;
    std::vector<ZevString> keys;
    std::vector<RegistryValue> values;
    EXPECT_EQ(status::kNotFound, m_reg.GetString(Hive::CurrentUser, u"Software\\X", u"", out));
    EXPECT_EQ(status::kNotFound, m_reg.GetDword(Hive::LocalMachine, u"Software\\X", u"v", number));
    EXPECT_FALSE(m_reg.KeyExists(Hive::ClassesRoot, u"AppID"));
    // The root of a hive reports as existing even when no file has been written yet.
    EXPECT_TRUE(m_reg.KeyExists(Hive::ClassesRoot, u"")) << "a hive's root always exists";
    EXPECT_EQ(status::kSuccess, m_reg.EnumKeys(Hive::CurrentUser, u"", keys));
    EXPECT_TRUE(keys.empty());
    EXPECT_EQ(status::kSuccess, m_reg.EnumValues(Hive::CurrentUser, u"", values));
    EXPECT_EQ(status::kNotFound, m_reg.DeleteValue(Hive::CurrentUser, u"X", u"v"));
    // None of the reads or failed deletes above may create either file on disk.
    EXPECT_FALSE(fs::exists(files().user));
    EXPECT_FALSE(fs::exists(files().machine));
}

TEST_F(RegistryTest, ReadsHandWrittenFilesAndNeverRewritesDamagedOnes)
{
    fs::create_directories(files().user.parent_path());
    // The file mixes CRLF endings, '#' comments, blank lines, spaces around headers and around
    // '=', a lowercase hive name and an uppercase DWORD with hex digits FF, which the code below
    // expects to read as 255.
    const std::string handWritten = "; comment\r\n"
                                    "# another comment\r\n"
                                    "  [hkey_current_user\\Software\\Hand]  \r\n"
                                    "\r\n"
                                    "  \"Name\" = \"Value with \\\"quotes\\\"\"  \r\n"
                                    "@=\"default\"\r\n"
                                    "\"Number\"=DWORD:FF\r\n";
    test::writeFile(files().user, handWritten);
    ZevString out;
    // The value is written as "Name" but looked up as "name", which matches because case is
    // ignored.
    ASSERT_EQ(status::kSuccess,
              m_reg.GetString(Hive::CurrentUser, u"Software\\Hand", u"name", out));
    EXPECT_EQ(u"Value with \"quotes\""sv, out.View());
    ASSERT_EQ(status::kSuccess, m_reg.GetString(Hive::CurrentUser, u"Software\\Hand", u"", out));
    EXPECT_EQ(u"default"sv, out.View());
    std::uint32_t number = 0;
    ASSERT_EQ(status::kSuccess,
              m_reg.GetDword(Hive::CurrentUser, u"Software\\Hand", u"Number", number));
    EXPECT_EQ(0xFFu, number);
    // A well-formed file may be rewritten.
    EXPECT_EQ(status::kSuccess, m_reg.SetString(Hive::CurrentUser, u"Software\\Hand", u"x", u"y"));

    // Lines we cannot read: reads go on with what is readable, writes refuse and change nothing.
    const char *const damaged[] = {
        "[HKEY_CURRENT_USER\\Good]\n\"v\"=\"ok\"\n\"broken=\"no closing quote\n",
        "[HKEY_CURRENT_USER\\Good]\n\"v\"=\"ok\"\n[HKEY_NOWHERE\\X]\n\"w\"=\"lost?\"\n",
        "[HKEY_CURRENT_USER\\Good]\n\"v\"=\"ok\"\n\"bad escape\"=\"\\q\"\n",
        "[HKEY_CURRENT_USER\\Good]\n\"v\"=\"ok\"\n\"n\"=dword:123456789\n",
        "\"orphan\"=\"before any key\"\n[HKEY_CURRENT_USER\\Good]\n\"v\"=\"ok\"\n",
        "[HKEY_CURRENT_USER\\Good]\n\"v\"=\"ok\"\n[HKEY_CURRENT_USER\\Bad%zz]\n",
    };
    for (const char *content : damaged) {
        SCOPED_TRACE(content);
        test::writeFile(files().user, std::string(content));
        ASSERT_EQ(status::kSuccess, m_reg.GetString(Hive::CurrentUser, u"Good", u"v", out));
        EXPECT_EQ(u"ok"sv, out.View());
        EXPECT_EQ(status::kCorrupt, m_reg.SetString(Hive::CurrentUser, u"Good", u"w", u"x"));
        EXPECT_EQ(status::kCorrupt, m_reg.DeleteKey(Hive::CurrentUser, u"Good"));
        EXPECT_EQ(content, readText(files().user));
    }
}

TEST_F(RegistryTest, OversizedFilesAreNeitherReadNorOverwritten)
{
    fs::create_directories(files().user.parent_path());
    test::writeFile(files().user, std::string("[HKEY_CURRENT_USER\\Big]\n\"v\"=\"x\"\n"));
    // The file grows to one byte past the limit, which is enough to trip the size check.
    fs::resize_file(files().user, kMaxFileSize + 1); // sparse: no real 16 MiB written
    ZevString out;
    // Reads treat an oversized file as empty, and writes refuse it; its size stays exactly the
    // same.
    EXPECT_EQ(status::kNotFound, m_reg.GetString(Hive::CurrentUser, u"Big", u"v", out));
    EXPECT_EQ(status::kCorrupt, m_reg.SetString(Hive::CurrentUser, u"Big", u"v", u"y"));
    EXPECT_EQ(kMaxFileSize + 1, fs::file_size(files().user));
}

TEST_F(RegistryTest, FailedWritesLeaveTheFileAsItWas)
{
    ASSERT_EQ(status::kSuccess,
              m_reg.SetString(Hive::LocalMachine, u"Software\\Hollax\\Qarvex70\\DLLs", u"RAR",
                              u"/opt/rar/libunrar.so"));
    const std::string before = readText(files().machine);

    // A folder where the lock file should be: no write can start, whoever we are.
    fs::remove(files().machine.string() + ".lock");
    // The lock file's path is the hive file's path plus ".lock". With a directory in its place the
    // lock cannot be taken, so setting a value and deleting a key both return kWriteFault.
    fs::create_directory(files().machine.string() + ".lock");
    EXPECT_EQ(status::kWriteFault,
              m_reg.SetString(Hive::LocalMachine, u"Software\\Hollax\\Qarvex70\\DLLs", u"RAR",
                              u"/elsewhere"));
    EXPECT_EQ(status::kWriteFault, m_reg.DeleteKey(Hive::LocalMachine, u"Software"));
    EXPECT_EQ(before, readText(files().machine));
    ZevString out;
    // The old value is still readable, looked up here as "rar" in a different case, so the failed
    // writes did not disturb the data.
    ASSERT_EQ(status::kSuccess, m_reg.GetString(Hive::LocalMachine,
                                                u"Software\\Hollax\\Qarvex70\\DLLs", u"rar", out));
    EXPECT_EQ(u"/opt/rar/libunrar.so"sv, out.View());

    // A hive whose folder cannot exist (its parent is a file).
    test::writeFile(m_dir / "plainfile", std::string("x"));
    // Neither hive folder can be created, because "plainfile" is a regular file. Writes fail with
    // some error, and reads see an empty hive.
    Registry blocked({m_dir / "plainfile/registry.ini", m_dir / "plainfile/m/registry.ini"});
    EXPECT_NE(status::kSuccess, blocked.SetString(Hive::CurrentUser, u"K", u"", u"v"));
    EXPECT_EQ(status::kNotFound, blocked.GetString(Hive::CurrentUser, u"K", u"", out));

    // Successful writes leave no temporary files behind.
    for (const auto &entry :
         fs::directory_iterator(files().user.parent_path().parent_path() / "machine"))
        EXPECT_TRUE(entry.path().filename() == "registry.ini" ||
                    entry.path().filename() == "registry.ini.lock")
            << entry.path();
}

TEST_F(RegistryTest, AnUnwritableMachineFolderDeniesWritesToNormalUsers)
{
    // A superuser would ignore the permission bits below, and the write would succeed.
    if (::geteuid() == 0)
        GTEST_SKIP() << "permissions do not bind the superuser";
    ASSERT_EQ(status::kSuccess, m_reg.SetString(Hive::LocalMachine, u"K", u"", u"v"));
    const std::string before = readText(files().machine);
    // With the lock gone, a write would have to create a new lock in the folder, which the
    // read-and-execute permissions forbid. The file is made read-only as well.
    fs::remove(files().machine.string() + ".lock"); // as on a system folder nobody locked yet
    fs::permissions(files().machine.parent_path(), fs::perms::owner_read | fs::perms::owner_exec);
    fs::permissions(files().machine, fs::perms::owner_read);
    EXPECT_EQ(status::kAccessDenied, m_reg.SetString(Hive::LocalMachine, u"K", u"", u"w"));
    EXPECT_EQ(before, readText(files().machine));
    ZevString out;
    EXPECT_EQ(status::kSuccess, m_reg.GetString(Hive::LocalMachine, u"K", u"", out));
    EXPECT_EQ(u"v"sv, out.View());
    // The real machine file, in a system folder.
    EXPECT_EQ(status::kAccessDenied,
              Registry().SetString(Hive::LocalMachine, u"Software\\Test", u"", u"never written"));
}

TEST_F(RegistryTest, ConcurrentWritersLoseNothingAndReadersNeverSeeHalfAFile)
{
    constexpr int kWriters = 4, kWritesEach = 10;
    ASSERT_EQ(status::kSuccess, m_reg.SetString(Hive::CurrentUser, u"Fixed", u"", u"always here"));
    std::atomic<bool> done{false};
    std::atomic<int> badReads{0};
    // The reader uses its own Registry. It counts any failed read, and any read whose text is not
    // the fixed value, as if it had seen a half-written file.
    std::thread reader([&] {
        Registry r(files());
        ZevString out;
        while (!done) {
            if (r.GetString(Hive::CurrentUser, u"Fixed", u"", out) != status::kSuccess ||
                out.View() != u"always here"sv)
                ++badReads;
        }
    });
    std::vector<std::thread> writers;
    for (int w = 0; w < kWriters; ++w) {
        // Each writer uses its own Registry and its own value names, so every write should
        // survive. An update lost to a concurrent read-modify-write would show as a shortfall in
        // the final count. Writer failures are counted in badReads too.
        writers.emplace_back([&, w] {
            Registry r(files());
            for (int i = 0; i < kWritesEach; ++i) {
                auto name = ZevString::FromUtf8("w" + std::to_string(w) + "-" + std::to_string(i));
                if (r.SetDword(Hive::CurrentUser, u"Counts", name.View(),
                               static_cast<std::uint32_t>(i)) != status::kSuccess)
                    ++badReads;
            }
        });
    }
    for (auto &t : writers)
        t.join();
    // done is set only after all writers have joined, so the reader runs for the whole period of
    // writing.
    done = true;
    reader.join();
    EXPECT_EQ(0, badReads.load());
    std::vector<RegistryValue> values;
    ASSERT_EQ(status::kSuccess, m_reg.EnumValues(Hive::CurrentUser, u"Counts", values));
    EXPECT_EQ(static_cast<std::size_t>(kWriters * kWritesEach), values.size());
}

TEST(RegistryFilesTest, EnvironmentChoosesTheUserFile)
{
    ScopedEnv home("HOME", "/home/someone");
    {
        // The program's own config-directory variable takes the file straight from its value and
        // wins over XDG_CONFIG_HOME.
        ScopedEnv config("BREVANT_CONFIG_DIR", "/tmp/brevant-tests");
        ScopedEnv xdg("XDG_CONFIG_HOME", "/xdg");
        EXPECT_EQ(fs::path("/tmp/brevant-tests/registry.ini"), DefaultRegistryFiles().user);
    }
    ScopedEnv config("BREVANT_CONFIG_DIR", nullptr);
    {
        ScopedEnv xdg("XDG_CONFIG_HOME", "/xdg");
        EXPECT_EQ(fs::path("/xdg/brevant/registry.ini"), DefaultRegistryFiles().user);
    }
    {
        // A relative XDG_CONFIG_HOME is ignored, and the path falls back to .config under HOME.
        ScopedEnv xdg("XDG_CONFIG_HOME", "relative/ignored");
        EXPECT_EQ(fs::path("/home/someone/.config/brevant/registry.ini"),
                  DefaultRegistryFiles().user);
    }
    ScopedEnv xdg("XDG_CONFIG_HOME", nullptr);
    RegistryFiles files = DefaultRegistryFiles();
    EXPECT_EQ(fs::path("/home/someone/.config/brevant/registry.ini"), files.user);
    EXPECT_EQ(fs::path("/etc/brevant/registry.ini"), files.machine);
    // LocalMachine maps to the machine file, while ClassesRoot and CurrentUser both map to the
    // user file.
    EXPECT_EQ(files.machine, HiveFile(files, Hive::LocalMachine));
    EXPECT_EQ(files.user, HiveFile(files, Hive::ClassesRoot));
    EXPECT_EQ(files.user, HiveFile(files, Hive::CurrentUser));
}

} // namespace
} // namespace zev::registry
