// The viewer: its folder history and command rules, the destination history, the archive it
// browses, the jobs it runs, the terminal form, and the window itself (offscreen).
#include "shell/viewer_model.h"

#include "cmndlg/cmndlg.h"

#include "shell/brevant_texts.h"
#include "shell/choose_page.h"
#include "shell/terminal_front_end.h"
#include "shell/terminal_viewer.h"
#include "shell_test_env.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

#if defined(ZEV_SHELL_QT)
#include "qt_responder.h"
#include "shell/qt_archive_list.h"
#include "shell/qt_viewer.h"

#include <QAction>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QMimeData>
#include <QPushButton>
#include <QTest>
#endif

namespace zev::shell {
namespace {

namespace fs = std::filesystem;

// The text is wrapped in single quotes for the shell, and each quote inside becomes '\'' (close,
// escaped quote, reopen): it's becomes 'it'\''s'.
std::string quote(const std::string &text)
{
    std::string out = "'";
    for (char c : text)
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

// Makes `archive` with zip from a folder that `fill` populates (links stored as links).
bool makeZipOf(const fs::path &archive, const std::function<void(const fs::path &)> &fill)
{
    if (!zev::test::haveProgram("zip"))
        return false;
    // The tree is named after the full file name, so t.zip is built from t.zip.tree, beside the
    // archive; the tree is left in place.
    const fs::path tree = archive.parent_path() / (archive.filename().string() + ".tree");
    fs::create_directories(tree);
    fill(tree);
    // -r recurses, and -y stores symbolic links as links rather than as the files they point to.
    // Adding "." from inside the tree keeps the stored names relative.
    return zev::test::runCommand("cd " + quote(tree.string()) + " && zip -qry " +
                                 quote(archive.string()) + " .") == 0;
}

// The tree most tests browse: two files at the root, a folder with a file and a subfolder.
void sampleTree(const fs::path &tree)
{
    // create_directories makes sub and sub/deep in one call. The file sizes matter later: a.txt is
    // 6 bytes and b.txt is 10 bytes.
    fs::create_directories(tree / "sub" / "deep");
    zev::test::writeFile(tree / "a.txt", std::string("alpha\n"));
    zev::test::writeFile(tree / "b.txt", std::string("beta beta\n"));
    zev::test::writeFile(tree / "sub" / "c.txt", std::string("gamma\n"));
    zev::test::writeFile(tree / "sub" / "deep" / "d.txt", std::string("delta\n"));
}

std::vector<std::u16string> names(const std::vector<ZevItem *> &items)
{
    std::vector<std::u16string> out;
    // The names are collected in the order the viewer lists them, so comparisons also check the
    // ordering.
    for (ZevItem *item : items)
        out.emplace_back(item->GetOwnName().View());
    return out;
}

// ---- Rules -------------------------------------------------------------------------------

TEST(ViewerRules, FolderHistoryGoesBackThroughUpAndSubfolders)
{
    FolderHistory history;
    ViewerCommands commands;
    commands.FolderChanged(history, u""); // opening shows the root
    EXPECT_FALSE(commands.up);
    EXPECT_FALSE(commands.back);
    // Entering a subfolder appends a node, which enables both up and back.
    commands.FolderChanged(history, u"sub");
    EXPECT_TRUE(commands.up);
    EXPECT_TRUE(commands.back);
    commands.FolderChanged(history, u"/"); // "Vers le haut": the root in another spelling
    EXPECT_FALSE(commands.up);
    EXPECT_TRUE(commands.back);

    // "Précédent" goes back into the subfolder; the navigation's own event appends nothing.
    std::optional<std::u16string> target = commands.Back(history);
    ASSERT_TRUE(target);
    EXPECT_EQ(*target, u"sub");
    commands.FolderChanged(history, u"sub/");
    // Back dropped the last node, so the three folder events leave two nodes, the root and "sub".
    // The trailing slash of "sub/" still names the target Back returned.
    EXPECT_EQ(history.Size(), 2u);
    EXPECT_TRUE(commands.back);
    // Again: the root, and the button goes off.
    target = commands.Back(history);
    ASSERT_TRUE(target);
    EXPECT_EQ(*target, u"");
    commands.FolderChanged(history, u"");
    EXPECT_FALSE(commands.back);
    // Going back again leaves only the root node, so back turns off.
    EXPECT_EQ(history.Size(), 1u);
    // Past the first node there is nowhere to go.
    EXPECT_FALSE(commands.Back(history));
    // A second call at the first node still yields no target and changes nothing.
    EXPECT_FALSE(commands.Back(history));
}

TEST(ViewerRules, SelectionEnablesOpenAndDelete)
{
    const struct {
        bool canDelete;
        std::uint32_t count;
        bool open;
        bool remove;
    } cases[] = {
        {true, 0, false, false}, {true, 1, true, true},    {true, 2, false, true},
        {false, 1, true, false}, {false, 2, false, false},
    };
    // Open needs exactly one selected entry. Delete needs at least one entry and the list's
    // permission.
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << "canDelete " << c.canDelete << " count " << c.count);
        ViewerCommands commands;
        int asked = 0;
        auto ask = [&] {
            ++asked;
            return c.canDelete;
        };
        // The ask callback is queried lazily and its answer kept: even with count 0 it runs once
        // on the first change and never on the second.
        commands.SelectionChanged(c.count, ask);
        EXPECT_EQ(commands.open, c.open);
        EXPECT_EQ(commands.remove, c.remove);
        commands.SelectionChanged(c.count, ask);
        EXPECT_EQ(asked, 1) << "the list is asked once whether it may delete";
    }
}

TEST(ViewerRules, DestinationHistoryMovesToTopAndKeepsFive)
{
    zev::test::ScratchDir dir;
    const registry::Registry registry(
        registry::RegistryFiles{(dir / "user.ini").string(), (dir / "machine.ini").string()});
    std::vector<std::u16string> list;
    for (const char16_t *folder : {u"/e", u"/d", u"/c", u"/b", u"/a"})
        list = RememberDestination(registry, ReadDestinationHistory(registry), folder);
    EXPECT_EQ(ReadDestinationHistory(registry),
              (std::vector<std::u16string>{u"/a", u"/b", u"/c", u"/d", u"/e"}));
    // The third entry, typed in other letters, moves to the top in its new spelling.
    RememberDestination(registry, ReadDestinationHistory(registry), u"/C");
    // The list stays at five entries and /c is gone, since the new spelling took its place rather
    // than adding a sixth.
    EXPECT_EQ(ReadDestinationHistory(registry),
              (std::vector<std::u16string>{u"/C", u"/a", u"/b", u"/d", u"/e"}));
    // A sixth folder pushes the oldest out.
    RememberDestination(registry, ReadDestinationHistory(registry), u"/f");
    // /e, the oldest entry, drops off the bottom so that only five are kept.
    EXPECT_EQ(ReadDestinationHistory(registry),
              (std::vector<std::u16string>{u"/f", u"/C", u"/a", u"/b", u"/d"}));
}

TEST(ViewerRules, TitleAndFileTest)
{
    // The title uses only the archive's file name, followed by the product name and the suffix,
    // each joined by " - ".
    EXPECT_EQ(ViewerTitle(u"/x/y/paquet.zip"),
              u"paquet.zip - " + std::u16string(ShellText(text_id::kProductName)) + u" - " +
                  std::u16string(ShellText(text_id::kViewerTitleSuffix)));
    zev::test::ScratchDir dir;
    zev::test::writeFile(dir / "f", std::string("x"));
    // Only an existing file counts. A folder and an absent path both give false.
    EXPECT_TRUE(NamesAFile(ZevString::FromUtf8((dir / "f").string()).View()));
    EXPECT_FALSE(NamesAFile(ZevString::FromUtf8(dir.path().string()).View()));
    EXPECT_FALSE(NamesAFile(ZevString::FromUtf8((dir / "absent").string()).View()));
}

TEST(ViewerRules, LoadRecordsTellTheCompletionApart)
{
    // For a lone load record, LoadFailed gives a value: false for result 0 and true for 1001.
    EXPECT_EQ(LoadFailed(LoadRecord(u"a.zip", 0).get()), std::optional<bool>(false));
    EXPECT_EQ(LoadFailed(LoadRecord(u"a.zip", 1001).get()), std::optional<bool>(true));
    // A job's listener: its load is followed by the phase the summary reports on.
    const ZevPtr<ZevCmnProgressListener> job = LoadRecord(u"a.zip", 0);
    auto *details = ZevQuery<ZevActionDetails>(job.get());
    details->AddRecord(12, 0, 0, u"/out", 0);
    details->CloseCurrentRecord(12, 0);
    // Once a type-12 record follows the load, the optional is empty. A fresh listener with no
    // records also yields no value.
    EXPECT_FALSE(LoadFailed(job.get()));
    EXPECT_FALSE(LoadFailed(zevCreateProgressListener().get()));
}

TEST(ViewerRules, PrivateTempFolderIsPrivateAndGoesAway)
{
    std::string path;
    {
        PrivateTempFolder temp;
        path = temp.Path();
        ASSERT_FALSE(path.empty());
        struct stat info {};
        ASSERT_EQ(::stat(path.c_str(), &info), 0);
        // Only the permission bits are compared, so the file-type bits in st_mode do not matter.
        EXPECT_EQ(info.st_mode & 0777, 0700u);
        const std::string sub = temp.NewSubfolder();
        ASSERT_FALSE(sub.empty());
        // Each call makes a new subfolder, so two opened entries never share one.
        EXPECT_NE(sub, temp.NewSubfolder());
        zev::test::writeFile(fs::path(sub) / "x", std::string("x"));
        // A link inside must not take what it points to with it.
        fs::create_directory_symlink(test::ScratchHome(), fs::path(sub) / "lien");
    }
    // When the object goes away, it removes its folder and everything in it.
    EXPECT_FALSE(fs::exists(path));
    // The symbolic link was removed as a link, without following it, so the scratch home it
    // pointed to still exists.
    EXPECT_TRUE(fs::exists(test::ScratchHome()));
}

TEST(ViewerRules, FoldersOfViewersThatWereKilledAreRemovedByTheNextOne)
{
    zev::test::ScratchDir dir;
    // TMPDIR points at this test's folder, so PrivateTempFolder both creates and sweeps there.
    const zev::test::ScopedEnv tmp("TMPDIR", dir.path().c_str());
    // A viewer killed with an opened entry in its folder (nobody holds its lock any more).
    const fs::path gone = dir / "ZevViewAbc123";
    fs::create_directories(gone / "1");
    zev::test::writeFile(gone / ".lock", std::string());
    zev::test::writeFile(gone / "1" / "secret.txt", std::string("decrypted"));
    // Folders that are not a viewer's, or not dead, stay.
    const fs::path other = dir / "ZevViewOther";
    fs::create_directories(other);
    zev::test::writeFile(other / ".lock", std::string());
    const fs::path noLock = dir / "ZevViewXyz789";
    fs::create_directories(noLock);

    // Constructing a PrivateTempFolder is what sweeps the dead folders, so the checks follow right
    // after.
    PrivateTempFolder alive;
    ASSERT_FALSE(alive.Path().empty());
    EXPECT_FALSE(fs::exists(gone));
    EXPECT_TRUE(fs::exists(other)) << "not a name this program makes";
    EXPECT_TRUE(fs::exists(noLock)) << "no lock: a viewer still setting up";
    {
        // A second viewer running at the same time leaves the first one's folder alone.
        PrivateTempFolder second;
        ASSERT_FALSE(second.Path().empty());
        EXPECT_NE(second.Path(), alive.Path());
        // While alive still holds its folder, the second viewer's sweep keeps that folder.
        EXPECT_TRUE(fs::exists(alive.Path()));
    }
    // Destroying the second viewer removes only its own folder.
    EXPECT_TRUE(fs::exists(alive.Path()));
}

// ---- The archive and the jobs ------------------------------------------------------------

TEST(ViewerArchive, BrowsesFoldersAndRefusesWhatIsNotThere)
{
    zev::test::ScratchDir dir;
    const fs::path archive = dir / "t.zip";
    if (!makeZipOf(archive, sampleTree))
        GTEST_SKIP() << "zip is not installed";
    ViewerArchive viewer;
    ASSERT_EQ(viewer.Open(ZevString::FromUtf8(archive.string())), 0);
    EXPECT_EQ(viewer.CurrentFolder(), u"");
    // At the root, folders come first, so "sub" precedes a.txt and b.txt.
    EXPECT_EQ(names(viewer.Entries()), (std::vector<std::u16string>{u"sub", u"a.txt", u"b.txt"}));
    // Navigating with flag 0 and a path goes straight down two levels.
    EXPECT_TRUE(viewer.Navigate(0, u"sub/deep"));
    EXPECT_EQ(viewer.CurrentFolder(), u"sub/deep");
    EXPECT_EQ(names(viewer.Entries()), (std::vector<std::u16string>{u"d.txt"}));
    // Going up ignores the path argument and moves to the parent.
    EXPECT_TRUE(viewer.Navigate(navigate_flag::kUp, {}));
    EXPECT_EQ(viewer.CurrentFolder(), u"sub");
    EXPECT_FALSE(viewer.Navigate(0, u"absent"));
    EXPECT_FALSE(viewer.Navigate(0, u"a.txt")) << "a file is no folder";
    // A refused navigation leaves the current folder unchanged.
    EXPECT_EQ(viewer.CurrentFolder(), u"sub");
    EXPECT_TRUE(viewer.Navigate(navigate_flag::kUp, {}));
    EXPECT_TRUE(viewer.Navigate(navigate_flag::kUp, {})) << "up at the root stays there";
    EXPECT_EQ(viewer.CurrentFolder(), u"");
    // This is skipped for root, whose writes are not stopped by folder permissions. Write
    // permission is given back afterwards so the scratch folder can still be cleaned.
    if (::geteuid() != 0) {
        EXPECT_TRUE(viewer.CanDelete());
        fs::permissions(dir.path(), fs::perms::owner_write, fs::perm_options::remove);
        EXPECT_FALSE(viewer.CanDelete()) << "saving needs the archive's folder";
        fs::permissions(dir.path(), fs::perms::owner_write, fs::perm_options::add);
    }

    zev::test::writeFile(dir / "faux.zip", std::string("rien du tout"));
    // Opening a file that is not an archive fails and also closes the archive opened before: it is
    // no longer open, has no entries and cannot delete.
    EXPECT_NE(viewer.Open(ZevString::FromUtf8((dir / "faux.zip").string())), 0);
    EXPECT_FALSE(viewer.IsOpen());
    EXPECT_TRUE(viewer.Entries().empty());
    EXPECT_FALSE(viewer.CanDelete());
}

TEST(ViewerJob, ExtractsTheSelectionWithFolderContents)
{
    zev::test::ScratchDir dir;
    const fs::path archive = dir / "t.zip";
    if (!makeZipOf(archive, sampleTree))
        GTEST_SKIP() << "zip is not installed";
    ViewerRequest request;
    request.archivePath = ZevString::FromUtf8(archive.string());
    // The trailing slash selects the folder with everything below it, down to sub/deep/d.txt.
    // Names are relative to the archive root.
    request.names = {u"sub/", u"b.txt"};
    request.destination = ZevString::FromUtf8((dir / "out").string());
    const ZevPtr<ZevCmnProgressListener> listener = zevCreateProgressListener();
    const ZevPtr<ViewerJob> job = ZevMake<ViewerJob>(listener, request, std::string());
    EXPECT_EQ(job->Run(), 0);
    EXPECT_EQ(test::ReadText(dir / "out/sub/deep/d.txt"), "delta\n");
    EXPECT_EQ(test::ReadText(dir / "out/b.txt"), "beta beta\n");
    // a.txt was not selected, so it is not written.
    EXPECT_FALSE(fs::exists(dir / "out/a.txt"));
    EXPECT_TRUE(listener->NoErrors());
    // A job's listener carries records after the load, so LoadFailed yields no value.
    EXPECT_FALSE(LoadFailed(listener.get())) << "a job's completion shows the summary";

    // Nothing selected: everything.
    request.names.clear();
    request.destination = ZevString::FromUtf8((dir / "all").string());
    // An empty names list extracts the whole archive.
    EXPECT_EQ(ZevMake<ViewerJob>(zevCreateProgressListener(), request, std::string())->Run(), 0);
    EXPECT_TRUE(fs::exists(dir / "all/a.txt"));
    EXPECT_TRUE(fs::exists(dir / "all/sub/deep/d.txt"));
}

TEST(ViewerJob, OpeningALinkBringsItsTarget)
{
    if (!zev::test::haveProgram("tar"))
        GTEST_SKIP() << "tar is not installed";
    zev::test::ScratchDir dir;
    const fs::path tree = dir / "arbre";
    fs::create_directories(tree / "docs");
    zev::test::writeFile(tree / "docs" / "vrai.txt", std::string("cible\n"));
    // The link is relative and lands in the archive as a link, since tar stores links rather than
    // their targets by default.
    fs::create_symlink("docs/vrai.txt", tree / "lien.txt");
    const fs::path archive = dir / "l.tar";
    ASSERT_EQ(zev::test::runCommand("tar -cf " + quote(archive.string()) + " -C " +
                                    quote(tree.string()) + " lien.txt docs"),
              0);
    PrivateTempFolder temp;
    const std::string folder = temp.NewSubfolder();
    ViewerRequest request;
    request.kind = ViewerRequest::Kind::Open;
    request.archivePath = ZevString::FromUtf8(archive.string());
    request.names = {u"lien.txt"};
    request.destination = ZevString::FromUtf8(folder);
    EXPECT_EQ(ZevMake<ViewerJob>(zevCreateProgressListener(), request, std::string())->Run(), 0);
    // The Open kind extracts into the private subfolder. OpenedEntryPath gives where the entry
    // landed.
    const std::string opened = OpenedEntryPath(folder, u"lien.txt");
    // What the application gets is a plain file holding the target's data.
    EXPECT_FALSE(fs::is_symlink(opened)) << "the application gets the target's data";
    EXPECT_EQ(test::ReadText(opened), "cible\n");
}

TEST(ViewerJob, DeletesEntriesAndNeverMoreThanChosen)
{
    if (!zev::test::haveProgram("unzip"))
        GTEST_SKIP() << "unzip is not installed";
    zev::test::ScratchDir dir;
    const fs::path archive = dir / "d.zip";
    if (!makeZipOf(archive, [](const fs::path &tree) {
            sampleTree(tree);
            // "x*y" and "xAy" are both in the archive, so any tool that treated "*" as a wildcard
            // would take both.
            zev::test::writeFile(tree / "x*y", std::string("etoile\n"));
            zev::test::writeFile(tree / "xAy", std::string("lettre\n"));
        }))
        GTEST_SKIP() << "zip is not installed";
    ViewerRequest request;
    request.kind = ViewerRequest::Kind::Delete;
    request.archivePath = ZevString::FromUtf8(archive.string());
    request.names = {u"sub/", u"a.txt", u"x*y"};
    const ZevPtr<ZevCmnProgressListener> listener = zevCreateProgressListener();
    // "x*y" would also take "xAy": it stays, and the job says a name was refused.
    EXPECT_EQ(ZevMake<ViewerJob>(listener, request, std::string())->Run(), 1010);
    ViewerArchive viewer;
    ASSERT_EQ(viewer.Open(ZevString::FromUtf8(archive.string())), 0);
    // sub and a.txt are gone, while "x*y" and "xAy" both remain.
    EXPECT_EQ(names(viewer.Entries()), (std::vector<std::u16string>{u"b.txt", u"x*y", u"xAy"}));
    // unzip -t tests every entry of the rewritten archive, and -qq silences it, so only the exit
    // status counts.
    EXPECT_EQ(zev::test::runCommand("unzip -tqq " + quote(archive.string()) + " >/dev/null"), 0);

    // A folder without an entry of its own goes with its contents.
    const fs::path bare = dir / "sans-dossiers.zip";
    const fs::path tree = dir / "arbre";
    sampleTree(tree);
    // zip -D leaves out directory entries, so "sub/" exists only as the prefix of its files.
    ASSERT_EQ(zev::test::runCommand("cd " + quote(tree.string()) + " && zip -qrD " +
                                    quote(bare.string()) + " ."),
              0);
    request.archivePath = ZevString::FromUtf8(bare.string());
    request.names = {u"sub/"};
    // Deleting "sub/" removes sub/c.txt and sub/deep/d.txt, leaving the two root files.
    EXPECT_EQ(ZevMake<ViewerJob>(zevCreateProgressListener(), request, std::string())->Run(), 0);
    ASSERT_EQ(viewer.Open(ZevString::FromUtf8(bare.string())), 0);
    EXPECT_EQ(names(viewer.Entries()), (std::vector<std::u16string>{u"a.txt", u"b.txt"}));
}

// ---- Terminal ----------------------------------------------------------------------------

TEST(TerminalViewer, BrowsesOpensAndExtractsByShortKeys)
{
    zev::test::ScratchDir dir;
    const fs::path archive = dir / "t.zip";
    if (!makeZipOf(archive, [](const fs::path &tree) {
            sampleTree(tree);
            // The ESC byte in this name shows whether names reach the terminal raw.
            zev::test::writeFile(tree / "t\x1b[31mrouge", std::string("r\n"));
        }))
        GTEST_SKIP() << "zip is not installed";
    const fs::path out = dir / "sortie";
    // The script takes one command per line: "x" followed by a folder extracts there, and "q"
    // ends. The run enters sub, goes back through the history and ends by extracting a.txt and
    // b.txt, but not the folder.
    std::istringstream in("1\no\nu\nb\nb\nb\n3\no\n9\n2 3\nx " + out.string() + "\nq\n");
    std::ostringstream listing, err;
    test::ScriptedUi ui;
    TerminalViewer viewer(ZevString::FromUtf8(archive.string()), in, listing, err, ui);
    viewer.Run();
    const std::string text = listing.str();
    EXPECT_NE(text.find("Dossier : /sub\n"), std::string::npos) << text;
    EXPECT_NE(text.find("   1  <dossier>  deep/"), std::string::npos) << text;
    EXPECT_EQ(text.find('\x1b'), std::string::npos) << "names are escaped";
    // The ESC byte is shown in caret notation, so "\x1b" becomes "^[".
    EXPECT_NE(text.find("t^[[31mrouge"), std::string::npos) << text;
    // "b" a third time, at the first folder: refused.
    EXPECT_NE(err.str().find("Commande indisponible."), std::string::npos);
    EXPECT_NE(err.str().find("Fichier ouvert dans : "), std::string::npos) << err.str();
    // Only the extraction produces a summary, in the Viewer form.
    ASSERT_EQ(ui.summaries.size(), 1u);
    EXPECT_EQ(ui.summaries[0].form, SummaryModel::Form::Viewer);
    EXPECT_EQ(ui.summaries[0].status, ShellText(text_id::kExtractionDone));
    EXPECT_TRUE(fs::exists(out / "a.txt"));
    EXPECT_TRUE(fs::exists(out / "b.txt"));
    EXPECT_FALSE(fs::exists(out / "sub"));
}

TEST(TerminalViewer, RefusesAFileAsDestinationAndReportsALoadError)
{
    zev::test::ScratchDir dir;
    const fs::path archive = dir / "t.zip";
    if (!makeZipOf(archive, sampleTree))
        GTEST_SKIP() << "zip is not installed";
    {
        // The destination is the archive file itself, so extraction is refused with one message
        // and no summary.
        std::istringstream in("x " + archive.string() + "\nq\n");
        std::ostringstream listing, err;
        test::ScriptedUi ui;
        TerminalViewer(ZevString::FromUtf8(archive.string()), in, listing, err, ui).Run();
        ASSERT_EQ(ui.messages.size(), 1u);
        EXPECT_EQ(ui.messages[0], ShellText(text_id::kFolderNotFile));
        EXPECT_TRUE(ui.summaries.empty());
    }
    zev::test::writeFile(dir / "faux.zip", std::string("rien"));
    std::istringstream in("q\n");
    std::ostringstream listing, err;
    test::ScriptedUi ui;
    TerminalViewer(ZevString::FromUtf8((dir / "faux.zip").string()), in, listing, err, ui).Run();
    ASSERT_EQ(ui.messages.size(), 1u);
    // An archive that cannot be loaded gives exactly one message: the load error.
    EXPECT_EQ(ui.messages[0], ShellText(text_id::kViewerLoadError));
}

// ---- The window --------------------------------------------------------------------------

#if defined(ZEV_SHELL_QT)

registry::Registry scratchRegistry(const zev::test::ScratchDir &dir)
{
    // Both ini files lie in the test's folder, so the destination history never touches the user's
    // own.
    return registry::Registry(
        registry::RegistryFiles{(dir / "user.ini").string(), (dir / "machine.ini").string()});
}

QPushButton *button(QWidget &dialog, int id)
{
    // Controls are found by object name "ctl" plus the id: 1 gives "ctl1".
    return dialog.findChild<QPushButton *>(QStringLiteral("ctl%1").arg(id));
}

class ViewerWindow : public testing::Test {
protected:
    void SetUp() override
    {
        m_archive = m_dir / "t.zip";
        // GTEST_SKIP in SetUp skips the test body when zip is missing.
        if (!makeZipOf(m_archive, sampleTree))
            GTEST_SKIP() << "zip is not installed";
    }
    std::unique_ptr<ViewerDialog> open()
    {
        // The folder opener is replaced by a recorder, so nothing is launched. Each dialog gets a
        // fresh registry object over the same two files.
        auto dialog = std::make_unique<ViewerDialog>(
            ZevString::FromUtf8(m_archive.string()).View().data(), std::string(),
            scratchRegistry(m_dir),
            [this](const std::u16string &folder) { m_openedFolders.push_back(folder); });
        dialog->show();
        return dialog;
    }
    // Selects rows of the list.
    static void select(ViewerDialog &dialog, std::initializer_list<int> rows)
    {
        ArchiveListControl &list = dialog.List();
        // The list is cleared first, so an empty list leaves nothing selected. Each row is
        // selected whole.
        list.clearSelection();
        for (int row : rows)
            list.selectionModel()->select(list.model()->index(row, 0),
                                          QItemSelectionModel::Select | QItemSelectionModel::Rows);
    }

    zev::test::ScratchDir m_dir;
    fs::path m_archive;
    std::vector<std::u16string> m_openedFolders;
};

TEST_F(ViewerWindow, ControlsTextsAndTheStartState)
{
    auto dialog = open();
    EXPECT_EQ(dialog->objectName(), QStringLiteral("dlg102"));
    EXPECT_EQ(dialog->windowTitle().toStdU16String(),
              ViewerTitle(ZevString::FromUtf8(m_archive.string()).View()));
    EXPECT_EQ(dialog->findChild<QLineEdit *>(QStringLiteral("ctl105"))->text().toStdString(),
              m_archive.string());
    EXPECT_EQ(dialog->findChild<QLabel *>(QStringLiteral("ctl103"))->text(),
              QStringLiteral("Mon fichier &Zip :"));
    // Extract (ctl1) is enabled from the start because a destination was proposed.
    EXPECT_TRUE(button(*dialog, 1)->isEnabled()) << "a destination was proposed";
    const struct {
        int id;
        std::uint32_t tip;
        bool enabled;
    } commands[] = {{212, 142, true},
                    {213, 143, false},
                    {214, 144, false},
                    {215, 145, false},
                    {216, 146, false}};
    for (const auto &c : commands) {
        SCOPED_TRACE(c.id);
        QAction *action = dialog->Command(c.id);
        ASSERT_NE(action, nullptr);
        EXPECT_EQ(action->toolTip().toStdU16String(), ShellText(c.tip));
        // Before anything is selected, only command 212 is enabled.
        EXPECT_EQ(action->isEnabled(), c.enabled);
    }
    EXPECT_EQ(dialog->List().model()->rowCount(), 3);
    // At the root there are three rows, one per entry, each with eight columns.
    EXPECT_EQ(dialog->List().model()->columnCount(), 8);
}

TEST_F(ViewerWindow, SubfolderUpAndBackTwice)
{
    auto dialog = open();
    QAction *up = dialog->Command(215);
    QAction *back = dialog->Command(216);
    // Enter "sub" as a double-click does.
    dialog->List().setCurrentIndex(dialog->List().model()->index(0, 0));
    // Emitting activated directly does what a double-click does: the list enters "sub".
    emit dialog->List().activated(dialog->List().model()->index(0, 0));
    EXPECT_EQ(dialog->List().Archive().CurrentFolder(), u"sub");
    EXPECT_TRUE(up->isEnabled());
    EXPECT_TRUE(back->isEnabled());
    up->trigger();
    EXPECT_EQ(dialog->List().Archive().CurrentFolder(), u"");
    EXPECT_FALSE(up->isEnabled());
    back->trigger();
    EXPECT_EQ(dialog->List().Archive().CurrentFolder(), u"sub");
    // After going up, back returns to "sub" and stays enabled, since the root is still behind it.
    EXPECT_TRUE(back->isEnabled());
    back->trigger();
    EXPECT_EQ(dialog->List().Archive().CurrentFolder(), u"");
    EXPECT_FALSE(back->isEnabled());
}

TEST_F(ViewerWindow, TwoSelectedEntriesDisableOpenAndEnableDelete)
{
    auto dialog = open();
    // Row 1 is a.txt, because the folder sorts first.
    select(*dialog, {1});
    EXPECT_TRUE(dialog->Command(213)->isEnabled());
    EXPECT_TRUE(dialog->Command(214)->isEnabled());
    select(*dialog, {1, 2});
    EXPECT_FALSE(dialog->Command(213)->isEnabled());
    EXPECT_TRUE(dialog->Command(214)->isEnabled());
    select(*dialog, {});
    EXPECT_FALSE(dialog->Command(214)->isEnabled());
}

TEST_F(ViewerWindow, AFileAsDestinationShowsMessage136)
{
    auto dialog = open();
    auto *combo = dialog->findChild<QComboBox *>(QStringLiteral("ctl107"));
    combo->setEditText(QString::fromStdString(m_archive.string()));
    QStringList texts;
    // The responder must exist before the click, because the message box runs modally inside
    // click() and only the responder's timer, firing in that nested loop, can answer it.
    test::ModalResponder responder(test::ModalResponder::MessageBoxes(texts, QMessageBox::Ok));
    button(*dialog, 1)->click();
    ASSERT_EQ(texts.size(), 1);
    EXPECT_EQ(texts[0].toStdU16String(), ShellText(text_id::kFolderNotFile));
    // A refused destination is never written to the history.
    EXPECT_TRUE(ReadDestinationHistory(scratchRegistry(m_dir)).empty()) << "nothing remembered";
    // An empty text disables extracting.
    combo->setEditText(QString());
    EXPECT_FALSE(button(*dialog, 1)->isEnabled());
}

TEST_F(ViewerWindow, ExtractsRemembersAndShowsTheViewerSummary)
{
    const registry::Registry registry = scratchRegistry(m_dir);
    const std::string third = (m_dir / "trois").string();
    // Remembering cinq first and un last gives the order un, deux, trois, quatre, cinq. Extracting
    // to trois then moves it to the top, and cinq stays last.
    for (const std::string &folder : {(m_dir / "cinq").string(), (m_dir / "quatre").string(), third,
                                      (m_dir / "deux").string(), (m_dir / "un").string()})
        RememberDestination(registry, ReadDestinationHistory(registry),
                            ZevString::FromUtf8(folder).View());
    auto dialog = open();
    auto *combo = dialog->findChild<QComboBox *>(QStringLiteral("ctl107"));
    ASSERT_EQ(combo->count(), 5);
    select(*dialog, {1}); // a.txt
    combo->setEditText(QString::fromStdString(third));
    QString summaryStatus;
    QString summaryName;
    bool detailsOffered = false;
    test::ModalResponder responder([&](QWidget *modal) {
        summaryName = modal->objectName();
        if (auto *status = modal->findChild<QLabel *>(QStringLiteral("ctl220")))
            summaryStatus = status->text();
        if (auto *details = modal->findChild<QPushButton *>(QStringLiteral("ctl226")))
            detailsOffered = details->isVisibleTo(modal);
        if (auto *ok = modal->findChild<QPushButton *>(QStringLiteral("ctl1")))
            ok->click();
        // Every modal window is treated as handled, so none is offered twice.
        return true;
    });
    button(*dialog, 1)->click();
    EXPECT_EQ(summaryName, QStringLiteral("dlg205"));
    EXPECT_EQ(summaryStatus.toStdU16String(), ShellText(text_id::kExtractionDone));
    EXPECT_TRUE(detailsOffered) << "the viewer's summary leads to the record tree";
    EXPECT_TRUE(fs::exists(m_dir / "trois" / "a.txt"));
    EXPECT_FALSE(fs::exists(m_dir / "trois" / "b.txt"));
    EXPECT_EQ(combo->itemText(0).toStdString(), third);
    const std::vector<std::u16string> history = ReadDestinationHistory(registry);
    ASSERT_EQ(history.size(), 5u);
    EXPECT_EQ(ZevString(history[0]).Utf8(), third);
    EXPECT_EQ(ZevString(history[4]).Utf8(), (m_dir / "cinq").string());
    // Closing the summary through ctl1 led to exactly one call of the recorded opener.
    EXPECT_EQ(m_openedFolders.size(), 1u) << "closing the summary opens the folder";
}

TEST_F(ViewerWindow, DeletingRewritesTheArchiveAndTheList)
{
    auto dialog = open();
    // In "sub" the folder "deep" is row 0, so row 1 is c.txt.
    dialog->List().Navigate(0, u"sub");
    select(*dialog, {1}); // sub/c.txt
    QString summaryName;
    test::ModalResponder responder([&](QWidget *modal) {
        summaryName = modal->objectName();
        if (auto *ok = modal->findChild<QPushButton *>(QStringLiteral("ctl1")))
            ok->click();
        return true;
    });
    dialog->Command(214)->trigger();
    EXPECT_EQ(summaryName, QStringLiteral("dlg205"));
    EXPECT_EQ(dialog->List().Archive().CurrentFolder(), u"sub") << "the list stays where it was";
    // Only "deep" is left in the folder.
    EXPECT_EQ(dialog->List().model()->rowCount(), 1);
    ViewerArchive reread;
    ASSERT_EQ(reread.Open(ZevString::FromUtf8(m_archive.string())), 0);
    ASSERT_TRUE(reread.Navigate(0, u"sub"));
    EXPECT_EQ(names(reread.Entries()), (std::vector<std::u16string>{u"deep"}));
    // The refreshed list has no selection, so delete turns off.
    EXPECT_FALSE(dialog->Command(214)->isEnabled()) << "nothing is selected any more";
}

TEST_F(ViewerWindow, CannotShrinkAndMovesControlsOnResize)
{
    auto dialog = open();
    const QSize initial = dialog->InitialSize();
    EXPECT_EQ(dialog->size(), initial);
    // Shrinking below the initial size is refused, and both dimensions stay at least as large.
    dialog->resize(initial.width() - 100, initial.height() - 80);
    EXPECT_GE(dialog->width(), initial.width());
    EXPECT_GE(dialog->height(), initial.height());

    auto geometry = [&](const char *name) {
        return dialog->findChild<QWidget *>(QString::fromLatin1(name))->geometry();
    };
    const char *const controls[] = {"ctl104", "ctl1",   "ctl8",   "ctl9",  "rebar",
                                    "ctl106", "ctl107", "ctl108", "ctl105"};
    std::map<std::string, QRect> before;
    for (const char *name : controls)
        before[name] = geometry(name);
    // The window grows by 101 by 60. ctl1, ctl8 and ctl9 shift right by 50, half of 101 rounded
    // down, and down by 60. ctl108 moves the full 101. ctl104 grows both ways, and the others only
    // widen.
    dialog->resize(initial.width() + 101, initial.height() + 60);
    const struct {
        const char *name;
        int dx, dy, dw, dh;
    } expected[] = {
        {"ctl104", 0, 0, 101, 60}, {"ctl1", 50, 60, 0, 0},    {"ctl8", 50, 60, 0, 0},
        {"ctl9", 50, 60, 0, 0},    {"rebar", 0, 0, 101, 0},   {"ctl106", 0, 60, 101, 0},
        {"ctl107", 0, 60, 101, 0}, {"ctl108", 101, 60, 0, 0}, {"ctl105", 0, 0, 101, 0},
    };
    for (const auto &e : expected) {
        SCOPED_TRACE(e.name);
        const QRect was = before[e.name];
        const QRect now = geometry(e.name);
        EXPECT_EQ(now.x() - was.x(), e.dx);
        EXPECT_EQ(now.y() - was.y(), e.dy);
        EXPECT_EQ(now.width() - was.width(), e.dw);
        EXPECT_EQ(now.height() - was.height(), e.dh);
    }
}

TEST_F(ViewerWindow, ALoadErrorShowsMessage117)
{
    zev::test::writeFile(m_dir / "faux.zip", std::string("rien"));
    m_archive = m_dir / "faux.zip";
    QStringList texts;
    // The responder comes first because the load error box appears while open() builds and shows
    // the dialog.
    test::ModalResponder responder(test::ModalResponder::MessageBoxes(texts, QMessageBox::Ok));
    auto dialog = open();
    ASSERT_EQ(texts.size(), 1);
    EXPECT_EQ(texts[0].toStdU16String(), ShellText(text_id::kViewerLoadError));
    EXPECT_EQ(dialog->List().model()->rowCount(), 0);
}

TEST_F(ViewerWindow, ColumnsSortWithFoldersFirstAndNamesStayPlainText)
{
    auto dialog = open();
    QAbstractItemModel *model = dialog->List().model();
    auto column = [&](int c) {
        std::vector<QString> values;
        for (int row = 0; row < model->rowCount(); ++row)
            values.push_back(model->index(row, c).data().toString());
        return values;
    };
    // Even in descending size order the folder stays first; then b.txt (10 bytes) comes before
    // a.txt (6 bytes).
    model->sort(static_cast<int>(ViewerColumn::Size), Qt::DescendingOrder);
    EXPECT_EQ(column(0), (std::vector<QString>{"sub", "b.txt", "a.txt"}));
    model->sort(static_cast<int>(ViewerColumn::Name), Qt::AscendingOrder);
    EXPECT_EQ(column(0), (std::vector<QString>{"sub", "a.txt", "b.txt"}));
    // Row 1, a.txt, shows its CRC as exactly 8 characters.
    EXPECT_EQ(column(static_cast<int>(ViewerColumn::Crc))[1].size(), 8);
    EXPECT_FALSE(model->index(1, 0).data(Qt::DecorationRole).value<QIcon>().isNull());
    // The size column shows the byte count of "alpha\n", which is 6.
    EXPECT_EQ(model->index(1, static_cast<int>(ViewerColumn::Size)).data().toString(),
              QStringLiteral("6"));
}

TEST_F(ViewerWindow, DraggingEntriesCarriesExtractedCopies)
{
    auto dialog = open();
    QAbstractItemModel *model = dialog->List().model();
    std::unique_ptr<QMimeData> data(
        model->mimeData({model->index(0, 0), model->index(2, 0), model->index(2, 1)}));
    ASSERT_NE(data, nullptr);
    const QList<QUrl> urls = data->urls();
    ASSERT_EQ(urls.size(), 2) << "one file per dragged entry, whatever the columns";
    // A dragged folder arrives extracted whole, with its subfolders.
    EXPECT_TRUE(fs::is_directory(urls[0].toLocalFile().toStdString()));
    EXPECT_EQ(test::ReadText(urls[0].toLocalFile().toStdString() + "/deep/d.txt"), "delta\n");
    EXPECT_EQ(test::ReadText(urls[1].toLocalFile().toStdString()), "beta beta\n");
    // rfind with position 0 is a prefix test: the copy lies under the list's private temp folder.
    EXPECT_EQ(urls[1].toLocalFile().toStdString().rfind(dialog->List().TempFolder(), 0), 0u);
}

TEST_F(ViewerWindow, OpeningAnEntryHandsAPrivateCopyToTheDesktop)
{
    auto dialog = open();
    std::vector<QUrl> opened;
    // The URL is captured instead of being handed to an application.
    dialog->List().SetUrlOpener([&](const QUrl &url) { opened.push_back(url); });
    select(*dialog, {2}); // b.txt
    dialog->Command(213)->trigger();
    ASSERT_EQ(opened.size(), 1u);
    const std::string file = opened[0].toLocalFile().toStdString();
    EXPECT_EQ(test::ReadText(file), "beta beta\n");
    const std::string temp = dialog->List().TempFolder();
    EXPECT_EQ(file.rfind(temp, 0), 0u);
    // Destroying the dialog removes its private folder together with the opened copy.
    dialog.reset();
    EXPECT_FALSE(fs::exists(temp)) << "the private folder goes with the window";
}

#endif

} // namespace
} // namespace zev::shell
