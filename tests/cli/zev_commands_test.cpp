// The zev tool end to end: archives made by peers, listed, tested and extracted by build/bin/zev,
// and its questions answered through the command's interactive mode.
#include "cli/zev_commands.h"
#include "codecs/crc32.h"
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
    // The program path is single-quoted so a build directory with spaces stays one shell word.
    const std::string program = std::string(ZEV_BINARY_DIR) + "/bin/zev";
    std::string command = "'" + program + "' " + args;
    // Empty input gives the tool a stdin of /dev/null, so any question it asks reads end of file.
    // Otherwise a here-document feeds `input` plus a final newline, and the quoted 'EOF' keeps the
    // shell from expanding $ or backquotes inside it. An input line reading exactly EOF would end
    // the document early.
    command += input.empty() ? " </dev/null" : " <<'EOF'\n" + input + "\nEOF\n";
    ToolRun run;
    // 2>&1 makes stderr part of `out`, so the expectations can look for error messages there.
    FILE *pipe = popen((command + " 2>&1").c_str(), "r");
    // When popen fails, status stays -1 and out stays empty, which fails any status expectation.
    if (!pipe)
        return run;
    char buffer[4096];
    // fgets reads up to a line or 4095 bytes at a time, and appending every chunk rebuilds the
    // whole output.
    while (std::fgets(buffer, sizeof(buffer), pipe))
        run.out += buffer;
    const int status = pclose(pipe);
    // pclose returns the wait status, and a run ended by a signal reports -1 rather than an exit
    // code.
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

class ZevTool : public ::testing::Test {
protected:
    // Each test gets a fresh scratch folder holding three files, one of them in a subfolder and
    // one with a non-ASCII name. Two archives of them are made by zip: plain.zip and the
    // password-protected locked.zip. The tests are skipped, not failed, when zev or zip is
    // missing.
    void SetUp() override
    {
        if (!fs::exists(std::string(ZEV_BINARY_DIR) + "/bin/zev"))
            GTEST_SKIP() << "zev is not built";
        if (!test::haveProgram("zip"))
            GTEST_SKIP() << "zip is not installed";
        // create_directories makes in/ and in/sub/ in one call.
        fs::create_directories(dir / "in/sub");
        test::writeFile(dir / "in/a.txt", test::makeText(20000));
        test::writeFile(dir / "in/sub/b.bin", test::makeRandom(5000));
        test::writeFile(dir / "in/sub/été.txt", std::string("accents"));
        // zip runs from inside in/, so entry names are relative (a.txt, sub/b.bin), which are the
        // names the tests look for.
        ASSERT_EQ(
            test::runCommand("cd '" + dir.path().string() + "/in' && zip -q -r ../plain.zip ."), 0);
        // The lambda returns true only when zip exits 0. The password secret is the one the
        // Passwords test later gives as right.
        ASSERT_TRUE(test::makeZipRefusing(dir / "locked.zip", "nope", [&] {
            return test::runCommand("cd '" + dir.path().string() +
                                    "/in' && zip -q -r -P secret ../locked.zip .") == 0;
        }));
    }
    // Wraps the scratch path in single quotes so it stays one word in the shell command that zev()
    // builds.
    std::string path(const std::string &name) const { return "'" + (dir / name).string() + "'"; }

    test::ScratchDir dir;
};

TEST_F(ZevTool, ListsTestsAndExtracts)
{
    // list prints each name, its method and a count, and the three files written in SetUp must
    // give 3 file(s).
    ToolRun listed = zev("list " + path("plain.zip"));
    EXPECT_EQ(listed.status, 0) << listed.out;
    EXPECT_NE(listed.out.find("sub/été.txt"), std::string::npos) << listed.out;
    EXPECT_NE(listed.out.find("Deflate"), std::string::npos) << listed.out;
    EXPECT_NE(listed.out.find("3 file(s)"), std::string::npos) << listed.out;

    // t checks every entry, and all three files must pass.
    ToolRun tested = zev("t " + path("plain.zip"));
    EXPECT_EQ(tested.status, 0) << tested.out;
    EXPECT_NE(tested.out.find("3 passed, 0 failed"), std::string::npos) << tested.out;

    // -d names a destination folder that does not exist yet. The contents are compared byte for
    // byte with the sources.
    ToolRun extracted = zev("x " + path("plain.zip") + " -d " + path("out"));
    EXPECT_EQ(extracted.status, 0) << extracted.out;
    EXPECT_EQ(test::readFile(dir / "out/a.txt"), test::readFile(dir / "in/a.txt"));
    EXPECT_EQ(test::readFile(dir / "out/sub/b.bin"), test::readFile(dir / "in/sub/b.bin"));
    EXPECT_TRUE(fs::exists(dir / "out/sub/été.txt"));

    // Not interactive, no -o: existing files are kept and the run says so.
    test::writeFile(dir / "out/a.txt", std::string("mine"));
    ToolRun again = zev("x " + path("plain.zip") + " -d " + path("out"));
    // stdin is /dev/null here, so no question can be answered. The existing file is kept and the
    // run exits 1 instead of 0.
    EXPECT_EQ(again.status, 1) << again.out;
    EXPECT_EQ(test::readFile(dir / "out/a.txt"), std::vector<std::uint8_t>({'m', 'i', 'n', 'e'}));
    // With -o and the pattern a.txt, only that entry is selected and overwritten. The other files
    // are not touched, so nothing is reported as kept and the status is 0.
    ToolRun forced = zev("x -o " + path("plain.zip") + " a.txt -d " + path("out"));
    EXPECT_EQ(forced.status, 0) << forced.out;
    EXPECT_EQ(test::readFile(dir / "out/a.txt"), test::readFile(dir / "in/a.txt"));
}

TEST_F(ZevTool, Passwords)
{
    // No password at all is told apart from wrong ones.
    ToolRun none = zev("t " + path("locked.zip"));
    // Without -p the run fails with error 11, and it must not report error 6, the code a wrong
    // password gives below.
    EXPECT_EQ(none.status, 1) << none.out;
    EXPECT_NE(none.out.find("(error 11)"), std::string::npos) << none.out;
    EXPECT_EQ(none.out.find("(error 6)"), std::string::npos) << none.out;
    ToolRun wrong = zev("t " + path("locked.zip") + " -p nope");
    EXPECT_EQ(wrong.status, 1) << wrong.out;
    EXPECT_NE(wrong.out.find("(error 6)"), std::string::npos) << wrong.out;
    EXPECT_EQ(wrong.out.find("(error 11)"), std::string::npos) << wrong.out;
    // Several -p options may be given, and one right password among them is enough for all three
    // entries to pass.
    ToolRun right = zev("t " + path("locked.zip") + " -p nope -p secret");
    EXPECT_EQ(right.status, 0) << right.out;
    EXPECT_NE(right.out.find("3 passed, 0 failed"), std::string::npos) << right.out;
    // Extraction takes the same -p and must yield the original bytes.
    ToolRun env = zev("x " + path("locked.zip") + " -d " + path("pw") + " -p secret");
    EXPECT_EQ(env.status, 0) << env.out;
    EXPECT_EQ(test::readFile(dir / "pw/a.txt"), test::readFile(dir / "in/a.txt"));
}

TEST_F(ZevTool, Errors)
{
    // Exit code 2 marks a run that cannot start its work: no archive operand, an unknown command,
    // a missing archive, or a file that is no archive at all.
    EXPECT_EQ(zev("list").status, 2);
    EXPECT_EQ(zev("frobnicate x").status, 2);
    EXPECT_EQ(zev("list " + path("missing.zip")).status, 2);
    test::writeFile(dir / "text.zip", std::string("not an archive at all"));
    // Bytes that form no archive give status 2 and a message that carries 1001.
    ToolRun notZip = zev("list " + path("text.zip"));
    EXPECT_EQ(notZip.status, 2);
    EXPECT_NE(notZip.out.find("1001"), std::string::npos) << notZip.out;
    // A damaged entry: flip bytes inside the deflated data of a.txt.
    auto bytes = test::readFile(dir / "plain.zip");
    // XOR with 0x55 changes each of the two bytes whatever its value, so the entry's data no
    // longer match and its test fails.
    bytes[200] ^= 0x55;
    bytes[201] ^= 0x55;
    test::writeFile(dir / "broken.zip", bytes);
    // A damaged entry, unlike an unreadable archive, gives status 1, with exactly one entry
    // counted as failed.
    ToolRun broken = zev("t " + path("broken.zip"));
    EXPECT_EQ(broken.status, 1) << broken.out;
    EXPECT_NE(broken.out.find("1 failed"), std::string::npos) << broken.out;
}

TEST_F(ZevTool, PatternsSelectEachItemOnce)
{
    // a.txt matches both patterns: extracted once, never reported as already there.
    ToolRun twice = zev("x " + path("plain.zip") + " a.txt '*.txt' -d " + path("twice"));
    EXPECT_EQ(twice.status, 0) << twice.out;
    // No message may contain "error", and that includes a report that a.txt already exists.
    EXPECT_EQ(twice.out.find("error"), std::string::npos) << twice.out;
    EXPECT_EQ(test::readFile(dir / "twice/a.txt"), test::readFile(dir / "in/a.txt"));

    // A pattern that matches nothing makes the run exit 1 and name that pattern, yet the entries
    // that do match are still extracted.
    ToolRun unmatched = zev("x " + path("plain.zip") + " a.txt nothing.here -d " + path("some"));
    EXPECT_EQ(unmatched.status, 1) << unmatched.out;
    EXPECT_NE(unmatched.out.find("no item matches nothing.here"), std::string::npos)
        << unmatched.out;
    EXPECT_TRUE(fs::exists(dir / "some/a.txt"));
}

// Stored entries named as given (no descriptors), with `flags` and `extra` in both headers.
void writeStoredZip(const fs::path &file,
                    const std::vector<std::pair<std::string, std::string>> &entries,
                    std::uint16_t flags = 0, const std::string &extra = "")
{
    // Local headers with their data come first, and the central directory is built alongside them.
    // The end record is appended last, so every offset is a position in `local`.
    std::string local, central;
    // put appends the low `bytes` bytes of v, least significant first, as ZIP stores integers. For
    // example, put(s, 0x1234, 2) appends 0x34 and then 0x12.
    auto put = [](std::string &s, std::uint64_t v, int bytes) {
        for (int i = 0; i < bytes; ++i)
            s.push_back(static_cast<char>(v >> (8 * i)));
    };
    for (const auto &[name, data] : entries) {
        // Crc32 starts from 0 and covers the stored bytes, which equal the original data since
        // nothing is compressed.
        const std::uint32_t crc =
            Crc32(0, reinterpret_cast<const std::uint8_t *>(data.data()), data.size());
        // The offset of this entry's local header is taken before the header is written, and it
        // goes into the entry's central record.
        const std::size_t offset = local.size();
        // The local header follows ZIP field order: signature, version needed, flags, method 0
        // (stored), a fixed time and date, CRC, compressed and uncompressed size (equal for stored
        // data), name length and extra length.
        put(local, 0x04034B50, 4);
        put(local, 20, 2);
        put(local, flags, 2);
        put(local, 0, 2);
        put(local, 0x5A210000, 4);
        put(local, crc, 4);
        put(local, data.size(), 4);
        put(local, data.size(), 4);
        put(local, name.size(), 2);
        put(local, extra.size(), 2);
        local += name + extra + data;
        // The central record holds its signature, version made by and version needed, then the
        // same fields as the local header.
        put(central, 0x02014B50, 4);
        put(central, 0x0314, 2);
        put(central, 20, 2);
        put(central, flags, 2);
        put(central, 0, 2);
        put(central, 0x5A210000, 4);
        put(central, crc, 4);
        put(central, data.size(), 4);
        put(central, data.size(), 4);
        put(central, name.size(), 2);
        put(central, extra.size(), 2);
        // Six zero bytes fill three 2-byte fields: comment length, disk number and internal
        // attributes. External attributes and the local header offset follow.
        put(central, 0, 6);
        put(central, 0x81A40000, 4);
        put(central, offset, 4);
        central += name + extra;
    }
    std::string end;
    // The end record holds its signature, two 2-byte disk numbers written as four zero bytes, the
    // entry counts for this disk and in total, the central directory size and offset, and a zero
    // comment length.
    put(end, 0x06054B50, 4);
    put(end, 0, 4);
    put(end, entries.size(), 2);
    put(end, entries.size(), 2);
    put(end, central.size(), 4);
    // The central directory starts right after the last local entry, so its offset is
    // local.size().
    put(end, local.size(), 4);
    put(end, 0, 2);
    test::writeFile(file, local + central + end);
}

TEST_F(ZevTool, NamesFromTheArchiveCannotDriveTheTerminal)
{
    // The names carry ESC sequences that clear the screen and set the window title, plus BEL and
    // CR. Two entries share the name dup.txt, and the last name holds a C1 control encoded in
    // UTF-8 as 0xC2 0x9B.
    writeStoredZip(dir / "evil.zip", {{"evil\x1b[2J\x1b]0;owned\x07\r.txt", "x"},
                                      {"dup.txt", "1"},
                                      {"dup.txt", "2"},
                                      {"c1\xc2\x9b"
                                       "31m.txt",
                                       "y"}});
    ToolRun listed = zev("l " + path("evil.zip"));
    EXPECT_EQ(listed.status, 0) << listed.out;
    // No byte that a terminal acts on may reach the output, neither the raw C0 controls nor the
    // two-byte C1 sequence.
    EXPECT_EQ(listed.out.find('\x1b'), std::string::npos) << "raw ESC reached the terminal";
    EXPECT_EQ(listed.out.find('\r'), std::string::npos);
    EXPECT_EQ(listed.out.find('\x07'), std::string::npos);
    EXPECT_EQ(listed.out.find("\xc2\x9b"), std::string::npos);
    // C0 controls are shown in caret notation: ESC as ^[, BEL as ^G and CR as ^M.
    EXPECT_NE(listed.out.find("evil^[[2J^[]0;owned^G^M.txt"), std::string::npos) << listed.out;
    // A C1 control is shown as \x followed by the hex of its code point.
    EXPECT_NE(listed.out.find("c1\\x9b31m.txt"), std::string::npos) << listed.out;
    // The second dup.txt is listed under another name, and the tool says which.
    EXPECT_NE(listed.out.find("warning: dup.txt is shown as dup.txt(1)"), std::string::npos)
        << listed.out;

    ToolRun extracted = zev("x " + path("evil.zip") + " -d " + path("evil"));
    // Extraction prints the names too, and it must escape them the same way.
    EXPECT_EQ(extracted.out.find('\x1b'), std::string::npos) << extracted.out;
}

TEST_F(ZevTool, EngineFailuresEndInMessagesNotAborts)
{
    // Strong encryption announced, with a 0x0017 field shorter than its 8 fixed bytes.
    writeStoredZip(dir / "strong.zip", {{"strong.bin", "0123456789abcdef"}}, 0x41,
                   std::string("\x17\x00\x04\x00\x02\x00\x01\x66", 8));
    // The extra field is built with an explicit length of 8 because it holds NUL bytes that would
    // end a plain C string, and its header declares 4 bytes of data. Even listing fails on it, and
    // the failure must be a message naming the archive and the entry, with error 1102 and exit
    // status 1.
    ToolRun listed = zev("l " + path("strong.zip"));
    EXPECT_EQ(listed.status, 1) << listed.out;
    EXPECT_NE(listed.out.find("strong.zip: strong.bin: "), std::string::npos) << listed.out;
    EXPECT_NE(listed.out.find("(error 1102)"), std::string::npos) << listed.out;
    // The test command counts the entry as failed instead of stopping.
    ToolRun tested = zev("t " + path("strong.zip"));
    EXPECT_EQ(tested.status, 1) << tested.out;
    EXPECT_NE(tested.out.find("0 passed, 1 failed"), std::string::npos) << tested.out;

    // A current folder deleted under the shell.
    const std::string gone = (dir / "gone").string();
    const std::string zevPath = std::string(ZEV_BINARY_DIR) + "/bin/zev";
    // For each command the shell makes a folder, enters it and removes it, so zev starts in a
    // current folder that no longer exists.
    for (const char *command : {"x", "t"}) {
        SCOPED_TRACE(command);
        const int status = test::runCommand("mkdir '" + gone + "' && cd '" + gone + "' && rmdir '" +
                                            gone + "' && '" + zevPath + "' " + command + " " +
                                            path("plain.zip") + " >/dev/null 2>&1");
        // Extraction has nowhere to go (a message, 2); a test needs no destination.
        EXPECT_EQ(status, std::string(command) == "x" ? 2 : 0);
    }
}

// Runs the command in this process with `input` as the answers, as on a terminal.
struct Asked {
    // status stays -1 when the command line is refused, and err then holds the parser's message.
    int status = -1;
    std::string out, err;
};

// The stream is rewound first because writing left it at its end. The FILE is closed here, so the
// caller must not use it afterwards.
std::string readAll(std::FILE *file)
{
    std::string text;
    std::rewind(file);
    char buffer[4096];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof(buffer), file)) > 0)
        text.append(buffer, n);
    std::fclose(file);
    return text;
}

Asked ask(const std::vector<std::string> &args, const std::string &input)
{
    Asked asked;
    auto parsed = cli::ParseCommandLine(args, nullptr);
    // A refused command line returns before any temporary file is made.
    if (!parsed.options) {
        asked.err = parsed.error;
        return asked;
    }
    // Temporary files serve as the three streams, and tmpfile files are removed when closed.
    std::FILE *in = std::tmpfile();
    std::FILE *out = std::tmpfile();
    std::FILE *err = std::tmpfile();
    std::fputs(input.c_str(), in);
    // Rewinding puts the read position back at the first answer written.
    std::rewind(in);
    // out and err are still open here; readAll reads and closes them after the command returns.
    asked.status = cli::RunCommand(*parsed.options, out, err, in, true);
    std::fclose(in);
    asked.out = readAll(out);
    asked.err = readAll(err);
    return asked;
}

TEST_F(ZevTool, ReplaceQuestionAnswers)
{
    if (!test::haveProgram("zip"))
        GTEST_SKIP();
    // The archive holds f1..f5 with the texts new 1..new 5. Before every case the destination gets
    // old 1..old 5 under the same names, so each entry meets an existing file.
    fs::create_directories(dir / "five");
    std::string names;
    for (int i = 1; i <= 5; ++i) {
        const std::string name = "f" + std::to_string(i) + ".txt";
        test::writeFile(dir / "five" / name, "new " + std::to_string(i));
        names += " " + name;
    }
    ASSERT_EQ(
        test::runCommand("cd '" + (dir / "five").string() + "' && zip -q ../five.zip" + names), 0);
    // status and questions are the exit code the run must give and how many replace questions it
    // must print to err.
    struct Case {
        const char *label;
        std::vector<std::string> extra; // options besides the archive and -d
        std::string input;
        std::vector<const char *> contents; // f1..f5 afterwards
        int status;
        int questions;
    };
    // In the first case f1 is replaced (y), f2 is kept (n) and f3 is renamed (r, then the name
    // renamed.txt). A then replaces f4 and f5 without more questions, so there are four questions,
    // and the status is 1 because f2 and f3 keep their old text. N keeps everything after one
    // question. An unknown answer repeats the question for f1, so y and then A make three
    // questions.
    const Case cases[] = {
        {"y n r A",
         {},
         "y\nn\nr\nrenamed.txt\nA\n",
         {"new 1", "old 2", "old 3", "new 4", "new 5"},
         1,
         4},
        {"N", {}, "N\n", {"old 1", "old 2", "old 3", "old 4", "old 5"}, 1, 1},
        {"unknown answer asks again",
         {},
         "what\ny\nA\n",
         {"new 1", "new 2", "new 3", "new 4", "new 5"},
         0,
         3},
        {"-n asks nothing", {"-n"}, "", {"old 1", "old 2", "old 3", "old 4", "old 5"}, 1, 0},
        {"-o asks nothing", {"-o"}, "", {"new 1", "new 2", "new 3", "new 4", "new 5"}, 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        // The folder is emptied and refilled for each case so that one case's replacements cannot
        // affect the next.
        const fs::path out = dir / "answers";
        fs::remove_all(out);
        fs::create_directories(out);
        for (int i = 1; i <= 5; ++i)
            test::writeFile(out / ("f" + std::to_string(i) + ".txt"), "old " + std::to_string(i));
        std::vector<std::string> args = {"x", (dir / "five.zip").string(), "-d", out.string()};
        args.insert(args.end(), c.extra.begin(), c.extra.end());
        const Asked asked = ask(args, c.input);
        EXPECT_EQ(asked.status, c.status) << asked.err;
        for (int i = 1; i <= 5; ++i) {
            const auto bytes = test::readFile(out / ("f" + std::to_string(i) + ".txt"));
            EXPECT_EQ(std::string(bytes.begin(), bytes.end()), c.contents[i - 1]) << "f" << i;
        }
        std::size_t questions = 0;
        // Each occurrence of "replace " counts as one question, and ++at moves past the match so
        // it is not found again.
        for (std::size_t at = 0; (at = asked.err.find("replace ", at)) != std::string::npos; ++at)
            ++questions;
        EXPECT_EQ(questions, static_cast<std::size_t>(c.questions)) << asked.err;
        // Only a case that answered r has a renamed.txt, which must hold the archive's f3.
        if (c.input.find("renamed.txt") != std::string::npos) {
            const auto renamed = test::readFile(out / "renamed.txt");
            EXPECT_EQ(std::string(renamed.begin(), renamed.end()), "new 3");
        }
    }
}

TEST(ZevText, ControlCharactersAreEscaped)
{
    // EscapeControls keeps valid UTF-8 text as it is and turns C0 controls and DEL into caret
    // notation. C1 controls encoded in UTF-8 become \x plus the code point, and a byte outside
    // valid UTF-8, such as the lone 0xE9, becomes \x plus its hex.
    EXPECT_EQ(cli::EscapeControls("plain été"), "plain été");
    EXPECT_EQ(cli::EscapeControls("a\x1b[2Jb"), "a^[[2Jb");
    EXPECT_EQ(cli::EscapeControls(std::string("\x00\x01\t\n\x7f", 5)), "^@^A^I^J^?");
    EXPECT_EQ(cli::EscapeControls("\xc2\x9b\xc2\x85"), "\\x9b\\x85");
    EXPECT_EQ(cli::EscapeControls("\xc2\xa0"), "\xc2\xa0") << "U+00A0 is no control character";
    EXPECT_EQ(cli::EscapeControls("caf\xe9\x1b"), "caf\\xe9^[") << "no UTF-8";
}

// An archive that opens but cannot be read to its end (a cut tar) still shows what it holds,
// and every command says so and exits 1 instead of passing the damage off as a success.
TEST_F(ZevTool, AnArchiveReadOnlyInPartFailsEveryCommand)
{
    if (!test::haveProgram("tar"))
        GTEST_SKIP() << "tar is not installed";
    // The in folder is tarred from the scratch folder, so its entries are named in/….
    ASSERT_EQ(test::runCommand("cd '" + dir.path().string() + "' && tar cf whole.tar in"), 0);
    const std::vector<std::uint8_t> whole = test::readFile(dir / "whole.tar");
    // Cut inside the data of the last file, so that the entries before it are intact.
    test::writeFile(dir / "cut.tar",
                    std::vector<std::uint8_t>(whole.begin(), whole.end() - 2048 - 600));
    // Compressed, the tar is read once by a whole test or extraction, the damage being found
    // (and reported) only as the extraction reaches it.
    ASSERT_EQ(test::runCommand("gzip -c '" + (dir / "cut.tar").string() + "' > '" +
                               (dir / "cut.tar.gz").string() + "'"),
              0);
    // The plain and the gzip-compressed cut tar are both listed and tested, and the compressed one
    // is also extracted. Every command must exit 1, say "only partly read" and give error 1205.
    for (const std::string &command :
         {"l " + path("cut.tar"), "t " + path("cut.tar"), "l " + path("cut.tar.gz"),
          "t " + path("cut.tar.gz"), "x " + path("cut.tar.gz") + " -d " + path("out")}) {
        SCOPED_TRACE(command);
        const ToolRun run = zev(command);
        EXPECT_EQ(run.status, 1) << run.out;
        EXPECT_NE(run.out.find("only partly read"), std::string::npos) << run.out;
        EXPECT_NE(run.out.find("error 1205"), std::string::npos) << run.out;
    }
    // The uncut tar lists with status 0, which shows the failures above come from the cut.
    const ToolRun listed = zev("l " + path("whole.tar"));
    EXPECT_EQ(listed.status, 0) << listed.out;
}

} // namespace
} // namespace zev
