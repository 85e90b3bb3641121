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

const fs::path kSample = fs::path(ZEV_SOURCE_DIR) / "samples" / "exemple.zip";

std::u16string u(const fs::path &path)
{
    return std::u16string(ZevString::FromUtf8(path.string()).View());
}

// Runs the driver on a command line.
void run(ScriptedUi &ui, std::vector<std::string> words)
{
    words.insert(words.begin(), "brevant");
    std::vector<const char *> argv;
    for (const auto &w : words)
        argv.push_back(w.c_str());
    const ArgumentVector args(argv.data(), argv.size());
    const LaunchDecision decision = DecideLaunch(args);
    ASSERT_EQ(decision.kind, LaunchKind::Operations);
    RunOperations(decision.mode, decision.options, args, ui, std::string());
}

// A folder outside every special place (the temporary folder is one).
class OrdinaryFolder {
public:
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

TEST(OperationsDriver, ProposesAFolderNextToAnArchiveInAnOrdinaryPlace)
{
    OrdinaryFolder folder;
    fs::copy_file(kSample, folder.path() / "paquet.zip");
    fs::create_directories(folder.path() / "paquet"); // taken: the next free name is used
    ScriptedUi ui;
    run(ui, {(folder.path() / "paquet.zip").string()});
    EXPECT_TRUE(ui.pages.empty());
    ASSERT_EQ(ui.summaries.size(), 1u);
    EXPECT_EQ(ui.summaries[0].location, u(folder.path() / "paquet1"));
    EXPECT_TRUE(fs::exists(folder.path() / "paquet1/exemple/lisez-moi.txt"));
}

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
        EXPECT_FALSE(fs::exists(proposal));
    }
    {
        ScriptedUi ui;
        ui.answers.push_back(ScriptedUi::Accept(u(dir / "chosen")));
        run(ui, {(dir / "temp.zip").string()});
        ASSERT_EQ(ui.summaries.size(), 1u);
        EXPECT_TRUE(fs::exists(dir / "chosen/exemple/lisez-moi.txt"));
    }
}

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
    EXPECT_EQ(ui.pages[1].text, u(kSample.parent_path() / "exemple"));
    EXPECT_EQ(ui.pages[2].text, u(kSample)) << "the archive page shows the previous text";
    EXPECT_EQ(ui.pages[3].text, u(dir / "typed")) << "a typed destination is not proposed again";
    ASSERT_EQ(ui.summaries.size(), 1u);
    EXPECT_TRUE(fs::exists(dir / "typed/exemple/lisez-moi.txt"));
}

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

TEST(OperationsDriver, ListFileModesAreNotOfferedAndDeleteNothing)
{
    zev::test::ScratchDir dir;
    zev::test::writeFile(dir / "liste", std::string(8, '\0'));
    const std::vector<std::vector<std::string>> lines = {
        {kSample.string(), "@" + (dir / "liste").string()}, // add
        {"@" + (dir / "liste").string()},                   // create
    };
    for (const auto &line : lines) {
        ScriptedUi ui;
        run(ui, line);
        ASSERT_EQ(ui.messages.size(), 1u);
        EXPECT_EQ(ui.messages[0], ShellText(text_id::kModeNotAvailable));
        EXPECT_TRUE(ui.summaries.empty());
        EXPECT_TRUE(fs::exists(dir / "liste"));
    }
}

} // namespace
} // namespace zev::shell
