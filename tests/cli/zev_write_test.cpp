// zev add, delete, rename and comment: the command line, end-to-end runs of build/bin/zev read
// back by unzip and by zev itself, exit codes, and an add killed mid-way leaving the archive as
// it was.
#include "cli/zev_write_commands.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace zev {
namespace {

namespace fs = std::filesystem;

struct RunResult {
    int status = -1;
    std::string out;
};

// Runs a shell command with stderr merged into out. status is -1 if popen fails or the command
// does not exit normally.
RunResult run(const std::string &command)
{
    RunResult r;
    FILE *pipe = popen((command + " 2>&1").c_str(), "r");
    if (!pipe)
        return r;
    char buffer[4096];
    while (std::fgets(buffer, sizeof(buffer), pipe))
        r.out += buffer;
    const int status = pclose(pipe);
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return r;
}

std::string zevPath()
{
    return std::string(ZEV_BINARY_DIR) + "/bin/zev";
}

TEST(ZevWriteCommandLine, ParsesEachCommandAndRefusesWhatItCannotDo)
{
    struct Case {
        std::vector<std::string> args;
        bool ok;
    };
    // Each case is a full argument list and whether parsing must succeed. -s takes a size of at
    // least 64k, attached or separate, and add-only options such as -r, --recompress, --hard-links
    // and -s are refused for d.
    const Case cases[] = {
        {{"a", "x.zip", "dir", "-r", "-l", "9", "-m", "bzip2", "-p", "pw", "-x", "*.o"}, true},
        {{"add", "x.zip", "-j", "-u", "f", "--threads", "2", "-T"}, true},
        {{"d", "x.zip", "*.txt", "-q"}, true},
        {{"rename", "x.zip", "old", "new"}, true},
        {{"comment", "x.zip"}, true},
        {{"comment", "x.zip", "text"}, true},
        {{"a", "x.zip"}, false},                    // nothing to add
        {{"a", "x.zip", "f", "-l", "10"}, false},   // level out of range
        {{"a", "x.zip", "f", "-m", "lzma"}, false}, // no such method
        {{"a", "x.zip", "f", "-u", "-f"}, false},
        {{"a", "x.zip", "f", "--threads", "0"}, false},
        {{"d", "x.zip"}, false},
        {{"d", "x.zip", "p", "-r"}, false}, // adding options belong to add
        {{"rename", "x.zip", "old"}, false},
        {{"comment", "x.zip", "a", "b"}, false},
        {{"a", "x.zip", "f", "-s", "64k"}, true},
        {{"a", "x.zip", "f", "--hard-links"}, true},
        {{"a", "x.zip", "--recompress", "-l", "9"}, true},
        {{"d", "x.zip", "p", "--recompress"}, false},
        {{"d", "x.zip", "p", "--hard-links"}, false},
        {{"a", "x.zip", "f", "-s10m"}, true},
        {{"a", "x.zip", "f", "-s", "1000"}, false}, // below 64k
        {{"a", "x.zip", "f", "-s", "5x"}, false},
        {{"d", "x.zip", "p", "-s", "1m"}, false},
    };
    for (const auto &c : cases) {
        std::string joined;
        for (const auto &a : c.args)
            joined += a + " ";
        SCOPED_TRACE(joined);
        const auto parsed = cli::ParseWriteCommandLine(c.args);
        EXPECT_EQ(parsed.options.has_value(), c.ok) << parsed.error;
    }
    // Attached values (-l9, -ppw) parse as the separate ones do. Method 12 is the ZIP method
    // number of bzip2.
    const auto add = *cli::ParseWriteCommandLine(
                          {"a", "x.zip", "dir", "-r", "-l9", "-m", "bzip2", "-ppw", "-x", "*.o"})
                          .options;
    EXPECT_EQ(add.archive, "x.zip");
    EXPECT_EQ(add.operands, std::vector<std::string>{"dir"});
    EXPECT_TRUE(add.recurse);
    EXPECT_EQ(add.level, 9);
    EXPECT_EQ(add.method, 12);
    EXPECT_EQ(add.password, "pw");
    EXPECT_EQ(add.excludes, std::vector<std::string>{"*.o"});
    // Sizes take k, m or g suffixes (m seen in both cases) as powers of 1024, so 10M is 10 ×
    // 1048576 = 10485760. A plain 65535 is below the 64k minimum, and a size that overflows is
    // refused.
    EXPECT_EQ(cli::ParsePartSize("64k"), 65536u);
    EXPECT_EQ(cli::ParsePartSize("10M"), 10u << 20);
    EXPECT_EQ(cli::ParsePartSize("1g"), 1u << 30);
    EXPECT_EQ(cli::ParsePartSize("65535"), std::nullopt);
    EXPECT_EQ(cli::ParsePartSize("99999999999999999999g"), std::nullopt);
}

class ZevWrite : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The tree holds a.txt, skip.o, sub/b.bin and a symbolic link to a.txt: four items that
        // are not folders, matching the "4 passed" count below.
        fs::create_directories(dir / "tree" / "sub");
        test::writeFile(dir / "tree" / "a.txt", test::makeText(40000));
        test::writeFile(dir / "tree" / "skip.o", std::string("object"));
        test::writeFile(dir / "tree" / "sub" / "b.bin", test::makeBinary(9000));
        fs::create_symlink("a.txt", dir / "tree" / "link");
    }
    RunResult zev(const std::string &args)
    {
        // Runs from the scratch folder so archive and tree names are relative, with stdin from
        // /dev/null so no question can be answered.
        return run("cd '" + dir.path().string() + "' && '" + zevPath() + "' " + args +
                   " </dev/null");
    }
    // "zev t" from an empty folder (it looks at the current folder as an extraction would).
    RunResult zevTest(const std::string &archive)
    {
        fs::create_directories(dir / "empty");
        return run("cd '" + (dir / "empty").string() + "' && '" + zevPath() + "' t '" +
                   (dir / archive).string() + "' </dev/null");
    }
    bool unzipTest(const std::string &archive, const std::string &password = "")
    {
        // Returns true when unzip is not installed, so the checks pass without it. A check that
        // expects failure has to test for unzip itself.
        if (!test::haveProgram("unzip"))
            return true;
        return run("unzip -tq " + (password.empty() ? "" : "-P " + password + " ") + "'" +
                   (dir / archive).string() + "'")
                   .status == 0;
    }
    test::ScratchDir dir;
};

TEST_F(ZevWrite, AddCreatesTheArchiveAndEveryMethodReadsBack)
{
    for (const char *method : {"store", "deflate", "deflate64", "bzip2", "implode10"}) {
        SCOPED_TRACE(method);
        const std::string archive = std::string(method) + ".zip";
        auto r = zev("a -q " + archive + " tree -r -m " + method);
        ASSERT_EQ(r.status, 0) << r.out;
        auto t = zevTest(archive);
        EXPECT_EQ(t.status, 0) << t.out;
        EXPECT_NE(t.out.find("4 passed, 0 failed"), std::string::npos) << t.out;
        // The unzip check is left out for implode10.
        if (std::string(method) != "implode10") {
            EXPECT_TRUE(unzipTest(archive));
        }
    }
}

// A new archive whose name says a type this build only reads is refused (nothing is written);
// names of no known type, and the ZIP family (.jar), get ZIP.
TEST_F(ZevWrite, ANameOfATypeThatCannotBeWrittenIsRefused)
{
    const struct {
        const char *name;
        int status;
    } cases[] = {{"n.rar", 2}, {"n.cab", 2}, {"n.lzh", 2}, {"n.jar", 0}, {"n.bak", 0}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        auto r = zev(std::string("a -q ") + c.name + " tree/a.txt");
        EXPECT_EQ(r.status, c.status) << r.out;
        // A refused name must leave no file behind, and for an accepted one the archive must
        // exist.
        EXPECT_EQ(fs::exists(dir / c.name), c.status == 0);
        if (c.status != 0) {
            EXPECT_NE(r.out.find("cannot write archives of that type"), std::string::npos) << r.out;
        }
    }
    // --format says what the name does not.
    EXPECT_EQ(zev("a -q --format zip n.rar tree/a.txt").status, 0);
}

TEST_F(ZevWrite, ExcludeJunkPathsPasswordAndLevelZero)
{
    // -j stores names without folders, -x '*.o' leaves out skip.o, and -l 0 stores the data
    // uncompressed, which the listing shows as Store.
    auto r = zev("a -q j.zip tree -r -j -x '*.o' -p secret -l 0");
    ASSERT_EQ(r.status, 0) << r.out;
    auto l = zev("l j.zip");
    EXPECT_NE(l.out.find(" a.txt"), std::string::npos) << l.out;
    EXPECT_NE(l.out.find(" b.bin"), std::string::npos) << l.out;
    EXPECT_EQ(l.out.find("skip.o"), std::string::npos) << l.out;
    EXPECT_EQ(l.out.find("tree/"), std::string::npos) << l.out;
    EXPECT_NE(l.out.find("Store"), std::string::npos) << l.out;
    EXPECT_TRUE(unzipTest("j.zip", "secret"));
    // The haveProgram guard is needed because unzipTest reports true when unzip is missing.
    EXPECT_FALSE(test::haveProgram("unzip") && unzipTest("j.zip", "wrong"));
}

TEST_F(ZevWrite, HardLinkedFilesGoInWithTheirDataUnlessLinksAreAskedFor)
{
    // sub/hard is a second name for a.txt's data.
    fs::create_hard_link(dir / "tree" / "a.txt", dir / "tree" / "sub" / "hard");
    ASSERT_EQ(zev("a -q copies.zip tree -r").status, 0);
    auto x = zev("x -q copies.zip -d out");
    ASSERT_EQ(x.status, 0) << x.out;
    EXPECT_EQ(test::readFile(dir / "out" / "tree" / "sub" / "hard"), test::makeText(40000));
    EXPECT_TRUE(unzipTest("copies.zip"));
    // As links, the data go in once.
    ASSERT_EQ(zev("a -q links.zip tree -r --hard-links").status, 0);
    // links.zip must be more than 5000 bytes smaller, since the second name no longer carries its
    // own copy of the data.
    EXPECT_LT(fs::file_size(dir / "links.zip") + 5000, fs::file_size(dir / "copies.zip"));
    EXPECT_TRUE(unzipTest("links.zip"));
}

TEST_F(ZevWrite, RecompressCodesTheKeptEntriesAgain)
{
    // Level 0 stores everything. --recompress with -l 9 and no files to add codes the kept entries
    // again, and the archive must shrink to under half its size.
    ASSERT_EQ(zev("a -q s.zip tree -r -l 0").status, 0);
    const auto stored = fs::file_size(dir / "s.zip");
    auto r = zev("a -q s.zip --recompress -l 9");
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_LT(fs::file_size(dir / "s.zip") * 2, stored);
    auto l = zev("l s.zip");
    EXPECT_NE(l.out.find("Deflate"), std::string::npos) << l.out;
    auto t = zevTest("s.zip");
    EXPECT_NE(t.out.find("4 passed, 0 failed"), std::string::npos) << t.out;
    EXPECT_TRUE(unzipTest("s.zip"));
}

TEST_F(ZevWrite, DeleteRenameCommentAndTheirExitCodes)
{
    ASSERT_EQ(zev("a -q t.zip tree -r").status, 0);
    EXPECT_EQ(zev("d -q t.zip 'tree/*.o'").status, 0);
    // Exit 1 marks a run that found nothing to do or was refused: no matching entry, no entry to
    // rename, or a rename onto a name that already exists.
    EXPECT_EQ(zev("d -q t.zip nothing-like-this").status, 1);
    EXPECT_EQ(zev("rename -q t.zip tree/sub tree/moved").status, 0);
    EXPECT_EQ(zev("rename -q t.zip tree/none tree/x").status, 1);
    EXPECT_EQ(zev("rename -q t.zip tree/a.txt tree/link").status, 1);
    // run is used directly here because zev() would take stdin from /dev/null; the comment text
    // comes from the pipe instead.
    auto c = run("cd '" + dir.path().string() + "' && echo 'from stdin' | '" + zevPath() +
                 "' comment -q t.zip");
    EXPECT_EQ(c.status, 0) << c.out;
    auto l = zev("l t.zip");
    EXPECT_EQ(l.out.find("skip.o"), std::string::npos);
    EXPECT_NE(l.out.find("tree/moved/b.bin"), std::string::npos) << l.out;
    if (test::haveProgram("unzip")) {
        auto z = run("unzip -z '" + (dir / "t.zip").string() + "'");
        EXPECT_NE(z.out.find("from stdin"), std::string::npos) << z.out;
    }
    EXPECT_TRUE(unzipTest("t.zip"));
    // A missing archive gives 2, while a missing input file for add gives 1.
    EXPECT_EQ(zev("d missing.zip x").status, 2);
    EXPECT_EQ(zev("a -q t.zip no-such-file").status, 1);
}

// A file name on disk that is not UTF-8 is added with its bytes (no UTF-8 flag, as Unix tools
// store such names), so strict readers still open the archive; names are shown escaped.
TEST_F(ZevWrite, NamesThatAreNoUtf8KeepTheirBytesAndControlCharactersAreEscaped)
{
    fs::create_directories(dir / "odd");
    test::writeFile(dir / "odd" / "ok.txt", std::string("ok"));
    // 0xFF never occurs in UTF-8, so this name cannot be read as UTF-8.
    test::writeFile(dir / "odd" / "bad\xFFname", std::string("bytes"));
    test::writeFile(dir / "odd" / "esc\x1B[2Jname", std::string("escape"));
    auto r = zev("a o.zip odd -r");
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out.find('\x1B'), std::string::npos) << r.out;
    auto l = zev("l o.zip");
    EXPECT_NE(l.out.find("odd/ok.txt"), std::string::npos) << l.out;
    EXPECT_NE(l.out.find("odd/esc"), std::string::npos) << l.out;
    EXPECT_EQ(l.out.find('\x1B'), std::string::npos) << l.out;
    // Python's zipfile must open the archive and find no bad entry; testzip returns None when
    // every entry passes.
    if (test::haveProgram("python3")) {
        EXPECT_EQ(test::runCommand("cd '" + dir.path().string() +
                                   "' && python3 -c \"import zipfile,sys; "
                                   "sys.exit(zipfile.ZipFile('o.zip').testzip() is not None)\""),
                  0);
    }
    // The name's own bytes are in the archive (local and central header).
    const std::vector<std::uint8_t> archive = test::readFile(dir / "o.zip");
    const std::string bytes(archive.begin(), archive.end());
    // Finding the raw bytes twice shows that the name is stored unchanged in both the local and
    // the central header.
    const std::size_t first = bytes.find("odd/bad\xFFname");
    ASSERT_NE(first, std::string::npos);
    EXPECT_NE(bytes.find("odd/bad\xFFname", first + 1), std::string::npos);
}

TEST_F(ZevWrite, UpdateAndFreshen)
{
    ASSERT_EQ(zev("a -q u.zip tree/a.txt").status, 0);
    test::writeFile(dir / "tree" / "new.txt", std::string("new"));
    // Freshen adds nothing new; update does.
    EXPECT_EQ(zev("a -q -f u.zip tree/new.txt").status, 0);
    EXPECT_EQ(zev("l u.zip").out.find("new.txt"), std::string::npos);
    EXPECT_EQ(zev("a -q -u u.zip tree/new.txt").status, 0);
    EXPECT_NE(zev("l u.zip").out.find("new.txt"), std::string::npos);
}

TEST_F(ZevWrite, AnAddKilledMidwayLeavesTheArchiveAsItWas)
{
    ASSERT_EQ(zev("a -q k.zip tree -r").status, 0);
    const fs::path archive = dir / "k.zip";
    const auto original = test::readFile(archive);
    // 48u << 20 gives 50331648 bytes of text at level 9, long enough for the add to be caught
    // mid-way.
    test::writeFile(dir / "big.txt", test::makeText(48u << 20));
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    // The child changes to the scratch folder and execs zev. Exit codes 99 and 98 tell a failed
    // chdir from a failed exec.
    if (child == 0) {
        if (chdir(dir.path().c_str()) != 0)
            _exit(99);
        execl(zevPath().c_str(), "zev", "a", "-q", "-l", "9", "k.zip", "big.txt",
              static_cast<char *>(nullptr));
        _exit(98);
    }
    // Kill it once the new archive is being written beside the old one.
    bool writing = false;
    // Polls up to 2000 times, 5 ms apart, for a non-empty file whose name starts with Zev;
    // rfind(..., 0) == 0 tests for that prefix.
    for (int i = 0; i < 2000 && !writing; ++i) {
        for (const auto &e : fs::directory_iterator(dir.path()))
            if (e.path().filename().string().rfind("Zev", 0) == 0 && fs::file_size(e.path()) > 0)
                writing = true;
        if (!writing)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // SIGKILL gives zev no chance to clean up. The original archive must still be byte for byte as
    // before and pass the test command.
    kill(child, SIGKILL);
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_TRUE(writing) << "the add ended before it could be killed";
    EXPECT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(test::readFile(archive), original);
    EXPECT_EQ(zevTest("k.zip").status, 0);
}

TEST_F(ZevWrite, CtrlCCancelsAndRemovesTheTemporaryFile)
{
    ASSERT_EQ(zev("a -q c.zip tree -r").status, 0);
    const auto original = test::readFile(dir / "c.zip");
    test::writeFile(dir / "big.txt", test::makeText(48u << 20));
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (chdir(dir.path().c_str()) != 0)
            _exit(99);
        execl(zevPath().c_str(), "zev", "a", "-q", "-l", "9", "c.zip", "big.txt",
              static_cast<char *>(nullptr));
        _exit(98);
    }
    bool writing = false;
    for (int i = 0; i < 2000 && !writing; ++i) {
        for (const auto &e : fs::directory_iterator(dir.path()))
            if (e.path().filename().string().rfind("Zev", 0) == 0 && fs::file_size(e.path()) > 0)
                writing = true;
        if (!writing)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // SIGINT, unlike SIGKILL, lets zev stop on its own. It must exit 130, leave c.zip unchanged
    // and remove every file whose name starts with Zev.
    kill(child, SIGINT);
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_TRUE(writing);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 130); // cancelled, as a cancelled extraction
    EXPECT_EQ(test::readFile(dir / "c.zip"), original);
    for (const auto &e : fs::directory_iterator(dir.path()))
        EXPECT_NE(e.path().filename().string().rfind("Zev", 0), 0u) << e.path();
}

TEST_F(ZevWrite, AddWithPartSizeWritesASplitSetThatListsItsParts)
{
    test::writeFile(dir / "tree" / "big.bin", test::makeRandom(150000, 21));
    // With -s 64k the set is written as .z01, .z02 and so on with the .zip last, and the numbered
    // parts are full 65536-byte parts.
    auto r = zev("a -q -s 64k split.zip tree -r");
    ASSERT_EQ(r.status, 0) << r.out;
    for (const char *part : {"split.z01", "split.z02", "split.zip"})
        EXPECT_TRUE(fs::exists(dir / part)) << part;
    EXPECT_EQ(fs::file_size(dir / "split.z01"), 65536u);
    EXPECT_EQ(fs::file_size(dir / "split.z02"), 65536u);
    EXPECT_FALSE(fs::exists(dir / "split.z04"));
    // Listing from the middle part still names all three parts. Testing from the first finds five
    // entries: the four of the tree plus big.bin.
    auto list = zev("l split.z02");
    EXPECT_EQ(list.status, 0) << list.out;
    EXPECT_NE(list.out.find("in 3 parts: split.z01, split.z02, split.zip"), std::string::npos)
        << list.out;
    auto t = zevTest("split.z01");
    EXPECT_EQ(t.status, 0) << t.out;
    EXPECT_NE(t.out.find("5 passed, 0 failed"), std::string::npos) << t.out;
    if (test::haveProgram("7z")) {
        EXPECT_EQ(run("7z t '" + (dir / "split.zip").string() + "'").status, 0);
    }
    // Without a terminal a missing part is not available: the entries on it fail.
    fs::rename(dir / "split.z02", dir / "moved.z02");
    // With split.z02 renamed and no terminal to ask for it, the entries on that part fail and the
    // run exits 1.
    auto missing = zevTest("split.zip");
    EXPECT_EQ(missing.status, 1) << missing.out;
}

} // namespace
} // namespace zev
