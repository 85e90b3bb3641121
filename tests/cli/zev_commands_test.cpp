// The zev tool end to end: archives made by peers, listed, tested and extracted by build/bin/zev.
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>

namespace zev {
namespace {

namespace fs = std::filesystem;

struct ToolRun {
    int status = -1;
    std::string out;
};

// Runs zev with `args` (a shell fragment); stdin from /dev/null unless `input` is given.
ToolRun zev(const std::string &args, const std::string &input = "")
{
    const std::string program = std::string(ZEV_BINARY_DIR) + "/bin/zev";
    std::string command = "'" + program + "' " + args;
    command += input.empty() ? " </dev/null" : " <<'EOF'\n" + input + "\nEOF\n";
    ToolRun run;
    FILE *pipe = popen((command + " 2>&1").c_str(), "r");
    if (!pipe)
        return run;
    char buffer[4096];
    while (std::fgets(buffer, sizeof(buffer), pipe))
        run.out += buffer;
    const int status = pclose(pipe);
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

class ZevTool : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!fs::exists(std::string(ZEV_BINARY_DIR) + "/bin/zev"))
            GTEST_SKIP() << "zev is not built";
        if (!test::haveProgram("zip"))
            GTEST_SKIP() << "zip is not installed";
        fs::create_directories(dir / "in/sub");
        test::writeFile(dir / "in/a.txt", test::makeText(20000));
        test::writeFile(dir / "in/sub/b.bin", test::makeRandom(5000));
        test::writeFile(dir / "in/sub/été.txt", std::string("accents"));
        ASSERT_EQ(
            test::runCommand("cd '" + dir.path().string() + "/in' && zip -q -r ../plain.zip ."), 0);
        ASSERT_EQ(test::runCommand("cd '" + dir.path().string() +
                                   "/in' && zip -q -r -P secret ../locked.zip ."),
                  0);
    }
    std::string path(const std::string &name) const { return "'" + (dir / name).string() + "'"; }

    test::ScratchDir dir;
};

TEST_F(ZevTool, ListsTestsAndExtracts)
{
    ToolRun listed = zev("list " + path("plain.zip"));
    EXPECT_EQ(listed.status, 0) << listed.out;
    EXPECT_NE(listed.out.find("sub/été.txt"), std::string::npos) << listed.out;
    EXPECT_NE(listed.out.find("Deflate"), std::string::npos) << listed.out;
    EXPECT_NE(listed.out.find("3 file(s)"), std::string::npos) << listed.out;

    ToolRun tested = zev("t " + path("plain.zip"));
    EXPECT_EQ(tested.status, 0) << tested.out;
    EXPECT_NE(tested.out.find("3 passed, 0 failed"), std::string::npos) << tested.out;

    ToolRun extracted = zev("x " + path("plain.zip") + " -d " + path("out"));
    EXPECT_EQ(extracted.status, 0) << extracted.out;
    EXPECT_EQ(test::readFile(dir / "out/a.txt"), test::readFile(dir / "in/a.txt"));
    EXPECT_EQ(test::readFile(dir / "out/sub/b.bin"), test::readFile(dir / "in/sub/b.bin"));
    EXPECT_TRUE(fs::exists(dir / "out/sub/été.txt"));

    // Not interactive, no -o: existing files are kept and the run says so.
    test::writeFile(dir / "out/a.txt", std::string("mine"));
    ToolRun again = zev("x " + path("plain.zip") + " -d " + path("out"));
    EXPECT_EQ(again.status, 1) << again.out;
    EXPECT_EQ(test::readFile(dir / "out/a.txt"), std::vector<std::uint8_t>({'m', 'i', 'n', 'e'}));
    ToolRun forced = zev("x -o " + path("plain.zip") + " a.txt -d " + path("out"));
    EXPECT_EQ(forced.status, 0) << forced.out;
    EXPECT_EQ(test::readFile(dir / "out/a.txt"), test::readFile(dir / "in/a.txt"));
}

TEST_F(ZevTool, Passwords)
{
    ToolRun none = zev("t " + path("locked.zip"));
    EXPECT_EQ(none.status, 1) << none.out;
    ToolRun wrong = zev("t " + path("locked.zip") + " -p nope");
    EXPECT_EQ(wrong.status, 1) << wrong.out;
    ToolRun right = zev("t " + path("locked.zip") + " -p nope -p secret");
    EXPECT_EQ(right.status, 0) << right.out;
    EXPECT_NE(right.out.find("3 passed, 0 failed"), std::string::npos) << right.out;
    ToolRun env = zev("x " + path("locked.zip") + " -d " + path("pw") + " -p secret");
    EXPECT_EQ(env.status, 0) << env.out;
    EXPECT_EQ(test::readFile(dir / "pw/a.txt"), test::readFile(dir / "in/a.txt"));
}

TEST_F(ZevTool, Errors)
{
    EXPECT_EQ(zev("list").status, 2);
    EXPECT_EQ(zev("frobnicate x").status, 2);
    EXPECT_EQ(zev("list " + path("missing.zip")).status, 2);
    test::writeFile(dir / "text.zip", std::string("not an archive at all"));
    ToolRun notZip = zev("list " + path("text.zip"));
    EXPECT_EQ(notZip.status, 2);
    EXPECT_NE(notZip.out.find("1001"), std::string::npos) << notZip.out;
    // A damaged entry: flip bytes inside the deflated data of a.txt.
    auto bytes = test::readFile(dir / "plain.zip");
    bytes[200] ^= 0x55;
    bytes[201] ^= 0x55;
    test::writeFile(dir / "broken.zip", bytes);
    ToolRun broken = zev("t " + path("broken.zip"));
    EXPECT_EQ(broken.status, 1) << broken.out;
    EXPECT_NE(broken.out.find("1 failed"), std::string::npos) << broken.out;
}

} // namespace
} // namespace zev
