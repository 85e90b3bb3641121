// Brevant as a person runs it from a terminal: the program itself, driven through standard input,
// with every per-user folder inside a scratch folder and the terminal front end.
#include "shell/brevant_texts.h"
#include "shell/registration.h"
#include "shell_test_env.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <sys/wait.h>
#include <vector>

namespace zev::shell {
namespace {

namespace fs = std::filesystem;
using registry::Hive;

struct ProcessResult {
    int exitCode = -1;
    std::string out;
    std::string err;
};

// Wraps the text in single quotes so the shell takes it as one word, and turns each embedded quote
// into '\'' (close, escaped quote, reopen); for example it's becomes 'it'\''s'.
std::string shellQuote(const std::string &text)
{
    std::string out = "'";
    for (char c : text) {
        if (c == '\'')
            out += "'\\''";
        else
            out += c;
    }
    return out + "'";
}

const fs::path kSample = fs::path(ZEV_SOURCE_DIR) / "samples" / "exemple.zip";

class BrevantProcess : public ::testing::Test {
protected:
    // GTEST_SKIP inside SetUp skips the test body too, so no test runs against a program that was
    // not built.
    void SetUp() override
    {
        if (!fs::exists(m_program))
            GTEST_SKIP() << m_program << " is not built";
        fs::create_directories(m_scratch / "work");
        fs::create_directories(m_scratch / "home");
    }

    // Runs brevant in the scratch work folder, on the terminal front end, with `input` as its
    // standard input and every user folder inside the scratch folder.
    ProcessResult run(const std::vector<std::string> &args, const std::string &input = {},
                      const std::string &dataHome = {},
                      const std::string &ui = "BREVANT_UI=console QT_QPA_PLATFORM=offscreen")
    {
        // Standard error goes to a file and standard input comes from a file, both in the scratch
        // folder, so only standard output travels through the pipe.
        const fs::path errFile = m_scratch / "stderr.txt";
        const fs::path inFile = m_scratch / "stdin.txt";
        // The input file is always written, even when empty, so a run given no input sees its
        // standard input closed at once.
        zev::test::writeFile(inFile, input);
        // The env -u options clear every display and front-end variable inherited from the caller,
        // so only the `ui` text decides them. That text comes before HOME, so a caller can pass
        // DISPLAY or BREVANT_UI=qt instead of the console default. An empty `dataHome` keeps
        // XDG_DATA_HOME in the scratch data folder.
        std::string command =
            "cd " + shellQuote(work().string()) +
            " && env -u DISPLAY -u WAYLAND_DISPLAY -u BREVANT_UI -u QT_QPA_PLATFORM " + ui +
            " HOME=" + shellQuote(home().string()) +
            " XDG_CONFIG_HOME=" + shellQuote((m_scratch / "xdgconfig").string()) +
            " XDG_CACHE_HOME=" + shellQuote((m_scratch / "cache").string()) +
            " BREVANT_CONFIG_DIR=" + shellQuote(config().string()) +
            " XDG_DATA_HOME=" + shellQuote(dataHome.empty() ? dataDir().string() : dataHome) + " " +
            shellQuote(m_program.string());
        for (const auto &a : args)
            command += " " + shellQuote(a);
        command += " <" + shellQuote(inFile.string()) + " 2>" + shellQuote(errFile.string());
        ProcessResult result;
        // popen runs the command through the shell, so the cd and the redirections apply to
        // brevant alone.
        FILE *pipe = ::popen(command.c_str(), "r");
        if (!pipe)
            return result;
        char buffer[4096];
        // Reads standard output in 4096-byte chunks until fread returns 0 at end of file.
        for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;)
            result.out.append(buffer, n);
        // pclose waits for the shell to end, so the stderr file is complete before it is read
        // below.
        const int status = ::pclose(pipe);
        // A run ended by a signal, or one whose status cannot be read, leaves exitCode at -1. That
        // never matches the 0 or 2 the tests expect.
        result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        auto err = zev::test::readFile(errFile);
        result.err.assign(err.begin(), err.end());
        return result;
    }

    fs::path config() const { return m_scratch / "config"; }
    fs::path dataDir() const { return m_scratch / "data"; }
    fs::path work() const { return m_scratch / "work"; }
    fs::path home() const { return m_scratch / "home"; }

    // Every path the run uses lives under this folder: work, home, config, data, cache and the
    // stdin and stderr files.
    zev::test::ScratchDir m_scratch;
    fs::path m_program = fs::path(ZEV_BINARY_DIR) / "bin/brevant";
};

bool contains(const std::string &text, const std::string &part)
{
    return text.find(part) != std::string::npos;
}

// The success line an extraction prints on standard output. Tests look for it anywhere in the
// output.
const std::string kDone = "La d\u00e9compression s'est termin\u00e9e correctement";

TEST_F(BrevantProcess, ExtractsAnEncryptedArchiveAskingForThePassword)
{
    const fs::path archive = work() / "secret.zip";
    if (!zev::test::makeZipRefusing(archive, "faux", [&] {
            return test::MakeZip(
                archive, {{"a.txt", "premier\n"}, {"b.txt", "second\n"}, {"sub/c.txt", "trois\n"}},
                "s3same");
        }))
        GTEST_SKIP() << "zip is not installed";
    // A wrong password first: the engine asks again.
    const ProcessResult r =
        run({archive.string(), "-dir=" + (work() / "dest").string()}, "faux\ns3same\n");
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_TRUE(contains(r.out, kDone)) << r.out << r.err;
    EXPECT_TRUE(contains(r.out, "3 fichier(s) ou dossier(s) d\u00e9compress\u00e9s")) << r.out;
    EXPECT_TRUE(contains(r.out, "Vos fichiers se trouvent dans : " + (work() / "dest").string()));
    EXPECT_EQ(test::ReadText(work() / "dest/sub/c.txt"), "trois\n");
    EXPECT_EQ(test::ReadText(work() / "dest/a.txt"), "premier\n");
}

TEST_F(BrevantProcess, AsksBeforeReplacingExistingFiles)
{
    const std::string dest = "-dir=" + (work() / "dest").string();
    // The first run has nothing to replace, so it needs no input. It must succeed so that the file
    // below exists.
    ASSERT_EQ(run({kSample.string(), dest}).exitCode, 0);
    const fs::path notes = work() / "dest/exemple/documents/notes.txt";
    const std::string original = test::ReadText(notes);
    ASSERT_EQ(original.size(), 42u);

    // Changing the extracted file makes the next runs meet an existing file that differs, so the
    // replace question is asked.
    zev::test::writeFile(notes, std::string("chang\u00e9"));
    // "Jamais": nothing is replaced.
    ProcessResult r = run({kSample.string(), dest}, "j\n");
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(test::ReadText(notes), "chang\u00e9");
    // Even when nothing is replaced, the run still ends on the summary page.
    EXPECT_TRUE(contains(r.out, ShellTextUtf8(text_id::kSummaryTitle))) << r.out;
    // "Toujours": everything is replaced.
    r = run({kSample.string(), dest}, "t\n");
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(test::ReadText(notes), original);
    EXPECT_TRUE(contains(r.out, kDone)) << r.out << r.err;
}

TEST_F(BrevantProcess, ProposesTheDocumentsFolderForAnArchiveInTheTemporaryFolder)
{
    // The scratch folder lies in the temporary folder: the destination page proposes a folder
    // in the documents folder, and an empty answer takes it.
    fs::copy_file(kSample, work() / "paquet.zip");
    // The only input line is empty, which takes the proposed folder.
    const ProcessResult r = run({(work() / "paquet.zip").string()}, "\n");
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_TRUE(contains(r.err, ShellTextUtf8(text_id::kChooseFolderTitle))) << r.err;
    const fs::path proposal = home() / "Documents" / "paquet";
    EXPECT_TRUE(fs::exists(proposal / "exemple/lisez-moi.txt"));
    EXPECT_TRUE(contains(r.out, "Vos fichiers se trouvent dans : " + proposal.string())) << r.out;

    // A closed input cancels the page: nothing happens, no summary.
    const ProcessResult cancelled = run({(work() / "paquet.zip").string()});
    EXPECT_EQ(cancelled.exitCode, 0);
    EXPECT_EQ(cancelled.out, "");
    // Checks that the cancelled run did not make a second proposal folder next to the first.
    EXPECT_FALSE(fs::exists(home() / "Documents" / "paquet1"));
}

TEST_F(BrevantProcess, WizardWithoutArguments)
{
    // Three answers in order: a missing archive, which is refused with a message and asked again,
    // then the sample, then "cible". "cible" is relative, so it lands in the work folder that the
    // run changes into.
    const ProcessResult r =
        run({}, (work() / "absent.zip").string() + "\n" + kSample.string() + "\ncible\n");
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_TRUE(contains(r.err, ShellTextUtf8(text_id::kArchiveMissing))) << r.err;
    EXPECT_TRUE(fs::exists(work() / "cible/exemple/lisez-moi.txt"));
    EXPECT_TRUE(contains(r.out, kDone)) << r.out;
}

TEST_F(BrevantProcess, EveryFailureIsShownAndTheExitCodeStaysZero)
{
    zev::test::writeFile(work() / "faux.zip", std::string("rien"));
    zev::test::writeFile(work() / "liste", std::string(4, '\0'));
    const std::string caption = ShellTextUtf8(text_id::kProductName) + ": ";
    // Each case gives the arguments, the exact standard output, and the exact standard error. An
    // empty err is not checked.
    const struct {
        std::vector<std::string> args;
        std::string out;
        std::string err;
    } cases[] = {
        {{"-view"}, "", caption + ShellTextUtf8(text_id::kCommandLineError) + "\n"},
        {{"-view", "faux.zip"}, "", caption + ShellTextUtf8(text_id::kViewerLoadError) + "\n"},
        {{"faux.zip", "-dir=out"},
         ShellTextUtf8(text_id::kSummaryTitle) + "\n" + ShellTextUtf8(text_id::kOperationFailed) +
             "\n" + ShellTextUtf8(text_id::kTryAgain) + "\n",
         ""},
    };
    for (const auto &c : cases) {
        // Labels a failure with the first one or two arguments, for example "-view faux.zip".
        SCOPED_TRACE(c.args[0] + (c.args.size() > 1 ? " " + c.args[1] : ""));
        const ProcessResult r = run(c.args);
        EXPECT_EQ(r.exitCode, 0);
        EXPECT_EQ(r.out, c.out);
        if (!c.err.empty()) {
            EXPECT_EQ(r.err, c.err);
        }
    }
}

TEST_F(BrevantProcess, ViewerOnTheTerminalBrowsesAndExtracts)
{
    const ProcessResult r =
        run({"-view", kSample.string()}, "1\no\n1\nx " + (work() / "cible").string() + "\nu\nq\n");
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_TRUE(contains(r.out, "Dossier : /exemple\n")) << r.out;
    EXPECT_TRUE(contains(r.out, ShellTextUtf8(text_id::kExtractionDone))) << r.out;
    EXPECT_TRUE(fs::exists(work() / "cible/exemple/documents/notes.txt"));
    EXPECT_FALSE(fs::exists(work() / "cible/exemple/lisez-moi.txt")) << "only the selection";
}

// The success line printed after an archive is written. The add-to-existing case prints it too.
const std::string kCreated = "Le fichier .ZIP a \u00e9t\u00e9 cr\u00e9\u00e9";

// `unzip -t` tests every entry and -qq silences it. -P gives the password, and the function is
// true only when unzip exits with 0. With a wrong password the test fails, which is how an
// encrypted archive is told apart from a plain one.
bool unzipTests(const fs::path &archive, const std::string &password = {})
{
    std::string command = "unzip -tqq";
    if (!password.empty())
        command += " -P " + shellQuote(password);
    return zev::test::runCommand(command + " " + shellQuote(archive.string()) + " >/dev/null") == 0;
}

TEST_F(BrevantProcess, CreatesAnEncryptedArchiveFromAListFile)
{
    if (!zev::test::haveProgram("unzip"))
        GTEST_SKIP() << "unzip is not installed";
    // The folder name holds a non-ASCII letter, so the paths pass through the list file and the
    // messages in UTF-8.
    const fs::path data = work() / "donn\u00e9es";
    fs::create_directories(data / "annexes");
    zev::test::writeFile(data / "rapport.doc", std::string("le rapport\n"));
    zev::test::writeFile(data / "annexes/b.txt", std::string("annexe b\n"));
    // A second link to a file goes in with its data, so that every archiver restores it.
    fs::create_hard_link(data / "annexes/b.txt", data / "annexes/c.txt");
    test::WriteListFile(work() / "liste", {data / "rapport.doc", data / "annexes"});
    // Too short first (four characters at least), then typed the same twice.
    const ProcessResult r = run({"-password", "@liste"}, "abc\nabc\ns3same\ns3same\n");
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_TRUE(contains(r.err, "minimum")) << r.err;
    EXPECT_TRUE(contains(r.out, kCreated)) << r.out << r.err;
    // Four counts rapport.doc, the annexes folder and its two files b.txt and c.txt.
    EXPECT_TRUE(contains(r.out, "4 fichier(s) ou dossier(s) compress\u00e9s")) << r.out;
    // The new archive is named after the first listed item and placed in that item's folder.
    EXPECT_TRUE(
        contains(r.out, "Votre fichier se trouve dans : " + (data / "rapport.zip").string()))
        << r.out;
    // The list file is deleted once the run has used it.
    EXPECT_FALSE(fs::exists(work() / "liste"));
    EXPECT_TRUE(unzipTests(data / "rapport.zip", "s3same"));
    EXPECT_FALSE(unzipTests(data / "rapport.zip", "faux"));
    const fs::path out = work() / "out";
    ASSERT_EQ(zev::test::runCommand("unzip -qq -P s3same " +
                                    shellQuote((data / "rapport.zip").string()) + " -d " +
                                    shellQuote(out.string())),
              0);
    EXPECT_EQ(test::ReadText(out / "rapport.doc"), "le rapport\n");
    EXPECT_EQ(test::ReadText(out / "annexes/b.txt"), "annexe b\n");
    // The hard-linked name comes back with the same bytes as the file it links to.
    EXPECT_EQ(test::ReadText(out / "annexes/c.txt"), "annexe b\n");
}

TEST_F(BrevantProcess, AddsFromAListFileToAnExistingArchive)
{
    const fs::path archive = work() / "paquet.zip";
    if (!test::MakeZip(archive, {{"ancien.txt", "d\u00e9j\u00e0 l\u00e0\n"}}) ||
        !zev::test::haveProgram("unzip"))
        GTEST_SKIP() << "zip or unzip is not installed";
    zev::test::writeFile(work() / "nouveau.txt", std::string("ajout\u00e9\n"));
    test::WriteListFile(work() / "liste", {work() / "nouveau.txt"});
    // Both arguments are relative, so they resolve in the work folder.
    const ProcessResult r = run({"paquet.zip", "@liste"});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_TRUE(contains(r.out, kCreated)) << r.out << r.err;
    EXPECT_TRUE(contains(r.out, "Votre fichier se trouve dans : " + archive.string())) << r.out;
    EXPECT_FALSE(fs::exists(work() / "liste"));
    // No password is given, so the archive must test clean without one.
    EXPECT_TRUE(unzipTests(archive));
    ASSERT_EQ(zev::test::runCommand("unzip -qq " + shellQuote(archive.string()) + " -d " +
                                    shellQuote((work() / "out").string())),
              0);
    EXPECT_EQ(test::ReadText(work() / "out/ancien.txt"), "d\u00e9j\u00e0 l\u00e0\n");
    EXPECT_EQ(test::ReadText(work() / "out/nouveau.txt"), "ajout\u00e9\n");
}

// An archive named on the command line that exists but is empty: the new archive goes on the
// desktop, named after the first item, and the empty file stays as it was.
TEST_F(BrevantProcess, AnEmptyArchiveMakesANewOneOnTheDesktop)
{
    if (!zev::test::haveProgram("unzip"))
        GTEST_SKIP() << "unzip is not installed";
    zev::test::writeFile(work() / "vide.zip", std::string());
    zev::test::writeFile(work() / "notes.txt", std::string("des notes\n"));
    test::WriteListFile(work() / "liste", {work() / "notes.txt"});
    const ProcessResult r = run({"vide.zip", "@liste"});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_TRUE(contains(r.out, kCreated)) << r.out << r.err;
    const std::size_t at = r.out.find("Votre fichier se trouve dans : ");
    ASSERT_NE(at, std::string::npos) << r.out;
    // The string "Votre fichier se trouve dans : " is 31 bytes long. The path runs from there to
    // the end of that line.
    const std::string made = r.out.substr(at + 31, r.out.find('\n', at) - at - 31);
    EXPECT_EQ(fs::path(made).filename(), "notes.zip");
    // rfind with position 0 is 0 only when `made` starts with the scratch home folder.
    EXPECT_EQ(made.rfind(home().string(), 0), 0u) << made;
    EXPECT_TRUE(unzipTests(made));
    EXPECT_TRUE(fs::exists(work() / "vide.zip"));
    // The empty archive is left at zero bytes and no archive is made beside it.
    EXPECT_EQ(fs::file_size(work() / "vide.zip"), 0u);
    EXPECT_FALSE(fs::exists(work() / "notes.zip"));
}

TEST_F(BrevantProcess, ABadListFileIsReportedAndAddsNothing)
{
    fs::copy_file(kSample, work() / "paquet.zip");
    zev::test::writeFile(work() / "a.txt", std::string("a"));
    // A record whose length runs past the end of the file.
    zev::test::writeFile(
        work() / "liste",
        test::ListRecord(ZevString::FromUtf8((work() / "a.txt").string()).View()).substr(0, 9));
    const ProcessResult r = run({"paquet.zip", "@liste"});
    EXPECT_EQ(r.exitCode, 0);
    // The list is named as the command line names it.
    const std::string message =
        ZevString(FormatNumber(FormatText(ShellText(text_id::kListCut), u"liste"), 0)).Utf8();
    EXPECT_TRUE(contains(r.err, message)) << r.err;
    EXPECT_TRUE(contains(r.out, ShellTextUtf8(text_id::kOperationFailed))) << r.out;
    EXPECT_FALSE(fs::exists(work() / "liste"));
    // A byte-for-byte comparison with the sample shows that nothing was added to the archive.
    EXPECT_EQ(zev::test::readFile(work() / "paquet.zip"), zev::test::readFile(kSample));
}

// A display that is named but does not answer: the automatic choice falls back to the terminal
// with a note and the run goes on; forcing Qt fails with a clear message and exit code 2.
TEST_F(BrevantProcess, DisplayThatDoesNotAnswer)
{
    // Picks the first display number from 90 up to 199 that has no X socket, so nothing can answer
    // on it. For example, if sockets X90 and X91 exist, the test uses :92.
    int number = 90;
    while (number < 200 && fs::exists("/tmp/.X11-unix/X" + std::to_string(number)))
        ++number;
    const std::string display = "DISPLAY=:" + std::to_string(number);
    const std::string dest = "-dir=" + (work() / "dest").string();
    ProcessResult r = run({kSample.string(), dest}, {}, {}, display);
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_TRUE(contains(r.out, kDone)) << r.out << r.err;
    EXPECT_TRUE(contains(
        r.err, "brevant: Aucun affichage ne r\u00e9pond (:" + std::to_string(number) + ")"))
        << r.err;
    EXPECT_TRUE(fs::exists(work() / "dest/exemple/lisez-moi.txt"));

    // With Qt forced, both a display that does not answer and no display at all must end with exit
    // code 2. In both cases nothing goes to standard output and no destination folder is made.
    for (const std::string &env : {"BREVANT_UI=qt " + display, std::string("BREVANT_UI=qt")}) {
        SCOPED_TRACE(env);
        r = run({kSample.string(), "-dir=" + (work() / "qt").string()}, {}, {}, env);
        EXPECT_EQ(r.exitCode, 2);
        EXPECT_EQ(r.out, "");
        EXPECT_TRUE(contains(r.err, "(BREVANT_UI=qt)")) << r.err;
        EXPECT_FALSE(fs::exists(work() / "qt"));
    }
}

// An archive whose name is not UTF-8 (a Latin-1 name from an old disk) opens from the command
// line: the argument names that very file.
TEST_F(BrevantProcess, OpensAnArchiveWhoseNameIsNotUtf8)
{
    // The single byte 0xE9 is not valid UTF-8, so the file name reaches the program as raw bytes.
    const std::string latin = "caf\xE9.zip";
    fs::copy_file(kSample, work() / latin);
    const ProcessResult r = run({latin, "-dir=" + (work() / "dest").string()});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_TRUE(contains(r.out, kDone)) << r.out << r.err;
    EXPECT_TRUE(fs::exists(work() / "dest/exemple/lisez-moi.txt"));
}

// A failed item is listed in the summary with the reason of its failure.
TEST_F(BrevantProcess, SummaryListsFailedItemsWithTheirReason)
{
    const fs::path archive = work() / "abime.zip";
    if (!test::MakeZip(archive, {{"bon.txt", "correct\n"}, {"mauvais.txt", "qwzxjkvbnm"}}))
        GTEST_SKIP() << "zip is not installed";
    // The archive is read as raw bytes so that a single stored byte can be changed.
    auto bytes = zev::test::readFile(archive);
    const std::string data(bytes.begin(), bytes.end());
    const std::size_t at = data.find("qwzxjkvbnm");
    ASSERT_NE(at, std::string::npos) << "the entry is expected stored";
    // Flips one bit of mauvais.txt's stored data so that it no longer matches the archive's record
    // of it, while bon.txt stays intact.
    bytes[at] ^= 0x20;
    zev::test::writeFile(archive, std::string(bytes.begin(), bytes.end()));
    const ProcessResult r = run({archive.string(), "-dir=" + (work() / "dest").string()});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_TRUE(contains(r.out, ShellTextUtf8(text_id::kFailedItems) + "\n")) << r.out;
    // The expected reason is built from the same ErrorReason text the program prints.
    EXPECT_TRUE(contains(r.out, "mauvais.txt : " + ZevString(ErrorReason(1002)).Utf8() + "\n"))
        << r.out;
    EXPECT_FALSE(contains(r.out, "bon.txt :")) << r.out;
}

TEST_F(BrevantProcess, RegistrationSwitchesEndTheRunWithTheirStatus)
{
    // The run writes its registry under BREVANT_CONFIG_DIR, which is config(), so this reader
    // opens the same file.
    const registry::Registry reg({config() / "registry.ini", m_scratch / "machine.ini"});
    const fs::path entry = dataDir() / "applications/brevant.desktop";

    // The switch ends the run even after an archive name: standard output stays empty and the exit
    // code is the registration status.
    ProcessResult r = run({"a.zip", "/REGSERVER"});
    EXPECT_EQ(0, r.exitCode);
    EXPECT_EQ("", r.out) << "the program main must not run";
    ZevString value;
    ASSERT_EQ(0, reg.GetString(Hive::ClassesRoot, kAppExeKey, u"AppID", value));
    EXPECT_EQ(kAppId, value.View());
    ASSERT_TRUE(fs::exists(entry));
    const auto text = zev::test::readFile(entry);
    EXPECT_NE(std::string::npos, std::string(text.begin(), text.end()).find(m_program.string()));

    // Switch names are matched without regard to letter case, as shown by the three spellings used
    // here.
    r = run({"-unregserver"});
    EXPECT_EQ(0, r.exitCode);
    EXPECT_EQ("", r.out);
    EXPECT_FALSE(reg.KeyExists(Hive::ClassesRoot, kAppExeKey));
    EXPECT_FALSE(fs::exists(entry));

    // A data folder that cannot exist: the desktop entry fails and its status is the exit code.
    zev::test::writeFile(m_scratch / "plainfile", std::string("x"));
    // XDG_DATA_HOME points to a plain file, so no applications folder can be made under it. The
    // failure's status becomes the exit code.
    r = run({"-RegServer"}, {}, (m_scratch / "plainfile").string());
    EXPECT_EQ(registry::status::kWriteFault, r.exitCode);
    EXPECT_EQ("", r.out);
}

} // namespace
} // namespace zev::shell
