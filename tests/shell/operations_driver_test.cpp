// The operations driver with a scripted front end: the wizard's order of pages, the proposal of
// a destination, the messages and the summary.
#include "shell/operations_driver.h"

#include "shell/brevant_texts.h"
#include "shell_test_env.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <vector>

namespace zev::shell {
namespace {

namespace fs = std::filesystem;
using test::ScriptedUi;

// The extraction tests expect this archive to hold exemple/lisez-moi.txt.
const fs::path kSample = fs::path(ZEV_SOURCE_DIR) / "samples" / "exemple.zip";

// Converts a path to the UTF-16 form that ScriptedUi records, so page texts and summary locations
// compare as equal strings.
std::u16string u(const fs::path &path)
{
    return std::u16string(ZevString::FromUtf8(path.string()).View());
}

// Runs the driver on a command line.
void run(ScriptedUi &ui, std::vector<std::string> words)
{
    // A program name goes first because the words are handed over as an argv, whose first element
    // is not an argument.
    words.insert(words.begin(), "brevant");
    // These pointers point into words, which stays alive until RunOperations returns.
    std::vector<const char *> argv;
    for (const auto &w : words)
        argv.push_back(w.c_str());
    const ArgumentVector args(argv.data(), argv.size());
    const LaunchDecision decision = DecideLaunch(args);
    // A fatal assertion here only leaves run, so the calling test goes on and fails on its own
    // later checks.
    ASSERT_EQ(decision.kind, LaunchKind::Operations);
    RunOperations(decision.mode, decision.options, args, ui, std::string());
}

// A folder outside every special place (the temporary folder is one).
class OrdinaryFolder {
public:
    // The process id in the name keeps two runs of the test binary apart, and remove_all clears a
    // folder left by a run that ended before its destructor.
    OrdinaryFolder()
        : m_path(fs::path(ZEV_BINARY_DIR) / ("shell-driver-" + std::to_string(::getpid())))
    {
        fs::remove_all(m_path);
        fs::create_directories(m_path);
    }
    ~OrdinaryFolder() { fs::remove_all(m_path); }
    const fs::path &path() const { return m_path; }

private:
    fs::path m_path;
};

// With -dir no page is shown and the summary names the -dir folder itself; the archive's own
// exemple folder is created inside it.
TEST(OperationsDriver, ExtractsToTheDirArgumentWithoutAPage)
{
    zev::test::ScratchDir dir;
    ScriptedUi ui;
    run(ui, {kSample.string(), "-dir=" + (dir / "out").string()});
    EXPECT_TRUE(ui.pages.empty());
    EXPECT_TRUE(ui.messages.empty());
    ASSERT_EQ(ui.summaries.size(), 1u);
    EXPECT_EQ(ZevString(ui.summaries[0].status).Utf8(), ShellTextUtf8(text_id::kExtractionDone));
    EXPECT_EQ(ui.summaries[0].location, u(dir / "out"));
    EXPECT_TRUE(fs::exists(dir / "out/exemple/lisez-moi.txt"));
}

// Without -dir and outside the special places, the destination is proposed next to the archive,
// named after it without .zip, and taken without asking.
TEST(OperationsDriver, ProposesAFolderNextToAnArchiveInAnOrdinaryPlace)
{
    OrdinaryFolder folder;
    fs::copy_file(kSample, folder.path() / "paquet.zip");
    fs::create_directories(folder.path() / "paquet"); // taken: the next free name is used
    ScriptedUi ui;
    run(ui, {(folder.path() / "paquet.zip").string()});
    EXPECT_TRUE(ui.pages.empty());
    ASSERT_EQ(ui.summaries.size(), 1u);
    // The existing paquet folder pushes the choice to paquet1.
    EXPECT_EQ(ui.summaries[0].location, u(folder.path() / "paquet1"));
    EXPECT_TRUE(fs::exists(folder.path() / "paquet1/exemple/lisez-moi.txt"));
}

// An archive below the temporary folder gets a destination page whose proposal is the archive's
// name in the scratch home's Documents folder. Back is disabled because this is the first page.
TEST(OperationsDriver, AnArchiveInTheTemporaryFolderAsksForTheDestination)
{
    zev::test::ScratchDir dir; // below the temporary folder
    fs::copy_file(kSample, dir / "temp.zip");
    const fs::path proposal = test::ScratchHome() / "Documents" / "temp";
    {
        // Cancelled: nothing is extracted and there is no summary.
        ScriptedUi ui;
        ui.answers.push_back(ScriptedUi::Cancel());
        run(ui, {(dir / "temp.zip").string()});
        ASSERT_EQ(ui.pages.size(), 1u);
        EXPECT_EQ(ui.pages[0].variant, ChooseVariant::Destination);
        EXPECT_FALSE(ui.pages[0].backEnabled);
        EXPECT_EQ(ui.pages[0].text, u(proposal));
        EXPECT_TRUE(ui.summaries.empty());
        // The proposed folder is not created before the page is accepted.
        EXPECT_FALSE(fs::exists(proposal));
    }
    {
        ScriptedUi ui;
        // The typed answer wins over the proposal.
        ui.answers.push_back(ScriptedUi::Accept(u(dir / "chosen")));
        run(ui, {(dir / "temp.zip").string()});
        ASSERT_EQ(ui.summaries.size(), 1u);
        EXPECT_TRUE(fs::exists(dir / "chosen/exemple/lisez-moi.txt"));
    }
}

// With no arguments the wizard shows the archive page, then the destination page; going back and
// forth must keep what each page last showed.
TEST(OperationsDriver, WizardGoesBackAndKeepsTheTypedDestination)
{
    zev::test::ScratchDir dir;
    ScriptedUi ui;
    ui.answers = {
        ScriptedUi::Accept(u(kSample)),                       // archive page
        ScriptedUi::PageAnswer{206, u(dir / "typed"), false}, // destination typed, then back
        ScriptedUi::AcceptShown(),                            // archive page, as it was
        ScriptedUi::AcceptShown(),                            // destination page keeps "typed"
    };
    run(ui, {});
    ASSERT_EQ(ui.pages.size(), 4u);
    EXPECT_EQ(ui.pages[0].variant, ChooseVariant::Archive);
    EXPECT_FALSE(ui.pages[0].backEnabled);
    EXPECT_TRUE(ui.pages[0].text.empty());
    EXPECT_EQ(ui.pages[1].variant, ChooseVariant::Destination);
    EXPECT_TRUE(ui.pages[1].backEnabled);
    // The first proposal is the archive's folder plus its name without extension.
    EXPECT_EQ(ui.pages[1].text, u(kSample.parent_path() / "exemple"));
    EXPECT_EQ(ui.pages[2].text, u(kSample)) << "the archive page shows the previous text";
    EXPECT_EQ(ui.pages[3].text, u(dir / "typed")) << "a typed destination is not proposed again";
    ASSERT_EQ(ui.summaries.size(), 1u);
    EXPECT_TRUE(fs::exists(dir / "typed/exemple/lisez-moi.txt"));
}

// Ending the first wizard page with either of these codes stops the run quietly, with no summary
// and no message.
TEST(OperationsDriver, LeavingAWizardPageEndsWithoutSummary)
{
    for (const int end : {2, 206}) {
        SCOPED_TRACE(end);
        ScriptedUi ui;
        ui.answers.push_back(ScriptedUi::PageAnswer{end, {}, true});
        run(ui, {});
        EXPECT_EQ(ui.pages.size(), 1u);
        EXPECT_TRUE(ui.summaries.empty());
        EXPECT_TRUE(ui.messages.empty());
    }
}

// A file that is not a zip ends with the failure kind and the generic failure text, not with a
// message.
TEST(OperationsDriver, UnreadableArchiveEndsInAFailureSummary)
{
    zev::test::ScratchDir dir;
    zev::test::writeFile(dir / "faux.zip", std::string("pas une archive"));
    ScriptedUi ui;
    run(ui, {(dir / "faux.zip").string(), "-dir=" + (dir / "out").string()});
    ASSERT_EQ(ui.summaries.size(), 1u);
    EXPECT_EQ(ui.summaries[0].kind, SummaryModel::Kind::Failure);
    EXPECT_EQ(ui.summaries[0].status, ShellText(text_id::kOperationFailed));
}

// "-password" with "@list" creates an archive from the list. It is named after the first item, so
// rapport.doc gives rapport.zip beside it, and the list file is deleted afterwards.
TEST(OperationsDriver, CreatesFromAListWithThePasswordOfItsPage)
{
    zev::test::ScratchDir dir;
    zev::test::writeFile(dir / "rapport.doc", std::string("contenu du rapport\n"));
    fs::create_directories(dir / "annexes");
    zev::test::writeFile(dir / "annexes/a.txt", std::string("annexe\n"));
    test::WriteListFile(dir / "liste", {dir / "rapport.doc", dir / "annexes"});
    ScriptedUi ui;
    ui.passwordAnswers.push_back({1, "s3same"});
    run(ui, {"-password", "@" + (dir / "liste").string()});
    ASSERT_EQ(ui.passwordPages.size(), 1u);
    // The page enforces four characters and has no Back, since it is the only page.
    EXPECT_TRUE(ui.passwordPages[0].enforceMinimum);
    EXPECT_EQ(ui.passwordPages[0].minimumLength, 4);
    EXPECT_FALSE(ui.passwordPages[0].backEnabled);
    EXPECT_TRUE(ui.messages.empty());
    ASSERT_EQ(ui.summaries.size(), 1u);
    EXPECT_EQ(ui.summaries[0].kind, SummaryModel::Kind::Creation);
    EXPECT_EQ(ui.summaries[0].status, ShellText(text_id::kZipCreated));
    EXPECT_EQ(ui.summaries[0].location, u(dir / "rapport.zip"));
    EXPECT_TRUE(fs::exists(dir / "rapport.zip"));
    EXPECT_FALSE(fs::exists(dir / "liste"));
    // unzip -t tests the archive with the given password: the right one must pass and a wrong one
    // fail. The check is skipped where unzip is missing.
    if (zev::test::haveProgram("unzip")) {
        const std::string archive = (dir / "rapport.zip").string();
        EXPECT_EQ(zev::test::runCommand("unzip -tqq -P s3same '" + archive + "' >/dev/null"), 0);
        EXPECT_NE(zev::test::runCommand("unzip -tqq -P faux '" + archive + "' >/dev/null 2>&1"), 0);
    }
}

// Unlike success or a damaged list, a cancelled page leaves the list file in place.
TEST(OperationsDriver, CancellingThePasswordPageChangesNothing)
{
    zev::test::ScratchDir dir;
    zev::test::writeFile(dir / "a.txt", std::string("a"));
    test::WriteListFile(dir / "liste", {dir / "a.txt"});
    ScriptedUi ui; // the page is cancelled
    run(ui, {"-password", "@" + (dir / "liste").string()});
    EXPECT_EQ(ui.passwordPages.size(), 1u);
    EXPECT_TRUE(ui.summaries.empty());
    EXPECT_TRUE(ui.messages.empty());
    EXPECT_TRUE(fs::exists(dir / "liste"));
    EXPECT_FALSE(fs::exists(dir / "a.zip"));
}

// A damaged list must produce one message and a failure summary both when adding to paquet.zip and
// when creating. It must neither change paquet.zip nor create a.zip.
TEST(OperationsDriver, ADamagedListAddsNothingAndSaysWhy)
{
    zev::test::ScratchDir dir;
    zev::test::writeFile(dir / "a.txt", std::string("a"));
    fs::copy_file(kSample, dir / "paquet.zip");
    const std::string record = test::ListRecord(u(dir / "a.txt"));
    // Seven bytes of a record keep its four length bytes and three bytes of the name, so the list
    // is cut. Four zero bytes are a zero length, so the list is damaged. Both report
    // record.size(), the start of the second record.
    const struct {
        std::string bytes;
        std::uint32_t message;
        std::uint64_t offset;
    } cases[] = {
        {record + record.substr(0, 7), text_id::kListCut, record.size()},
        {record + std::string(4, '\0'), text_id::kListDamaged, record.size()},
        {"", text_id::kListEmpty, 0},
    };
    const auto before = zev::test::readFile(dir / "paquet.zip");
    for (const auto &c : cases) {
        SCOPED_TRACE(c.message);
        zev::test::writeFile(dir / "liste", c.bytes);
        for (const bool add : {true, false}) {
            ScriptedUi ui;
            if (add)
                run(ui, {(dir / "paquet.zip").string(), "@" + (dir / "liste").string()});
            else
                run(ui, {"@" + (dir / "liste").string()});
            ASSERT_EQ(ui.messages.size(), 1u);
            // The message text gets the list path first and then the offset.
            EXPECT_EQ(ui.messages[0],
                      FormatNumber(FormatText(ShellText(c.message), u(dir / "liste")), c.offset));
            ASSERT_EQ(ui.summaries.size(), 1u);
            EXPECT_EQ(ui.summaries[0].kind, SummaryModel::Kind::Failure);
            EXPECT_FALSE(fs::exists(dir / "liste")) << "the list goes whatever the outcome";
            // The run deleted the list, so it is written again for the next round.
            zev::test::writeFile(dir / "liste", c.bytes);
        }
    }
    EXPECT_EQ(zev::test::readFile(dir / "paquet.zip"), before);
    EXPECT_FALSE(fs::exists(dir / "a.zip"));
    // A list that cannot be read at all.
    ScriptedUi ui;
    run(ui, {"@" + (dir / "absente").string()});
    ASSERT_EQ(ui.messages.size(), 1u);
    // An unreadable list gets its own text with the path only and no offset.
    EXPECT_EQ(ui.messages[0], FormatText(ShellText(text_id::kListUnreadable), u(dir / "absente")));
}

// Neither a non-zip given to add to nor an existing non-zip named a.zip may be overwritten. Both
// end in a failure summary and keep their bytes.
TEST(OperationsDriver, AnArchiveThatIsNoZipIsNeverReplaced)
{
    zev::test::ScratchDir dir;
    zev::test::writeFile(dir / "a.txt", std::string("a"));
    zev::test::writeFile(dir / "faux.zip", std::string("pas une archive"));
    zev::test::writeFile(dir / "a.zip", std::string("pas une archive non plus"));
    test::WriteListFile(dir / "liste", {dir / "a.txt"});
    for (const bool add : {true, false}) {
        ScriptedUi ui;
        if (add)
            run(ui, {(dir / "faux.zip").string(), "@" + (dir / "liste").string()});
        else
            run(ui, {"@" + (dir / "liste").string()}); // names a.zip, which exists
        ASSERT_EQ(ui.summaries.size(), 1u);
        EXPECT_EQ(ui.summaries[0].kind, SummaryModel::Kind::Failure);
        // The run deleted the list, so it is written again for the next round.
        test::WriteListFile(dir / "liste", {dir / "a.txt"});
    }
    EXPECT_EQ(test::ReadText(dir / "faux.zip"), "pas une archive");
    EXPECT_EQ(test::ReadText(dir / "a.zip"), "pas une archive non plus");
}

} // namespace
} // namespace zev::shell
