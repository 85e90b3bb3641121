// Session folders and proposed destinations, through the exported functions (the scratch session
// is the user's session here).
#include "cmndlg/cmndlg.h"
#include "cmndlg/dialog_texts.h"
#include "cmndlg/session_folders.h"
#include "dialogs_test_env.h"
#include "platform/registry/registry.h"

#include <gtest/gtest.h>

#include <fstream>

namespace zev::cmndlg {
namespace {

namespace fs = std::filesystem;

// Goes through UTF-8, so non-ASCII paths reach the exported functions unchanged.
ZevString Z(const fs::path &p)
{
    return ZevString::FromUtf8(p.string());
}

// Creates the parent folders first; the file holds one byte.
void Touch(const fs::path &p)
{
    fs::create_directories(p.parent_path());
    std::ofstream(p) << "x";
}

// The work folder sits under the session home. TearDown removes it, the Documents folder and
// user-dirs.dirs, all of which the tests create, so no test sees another's files.
class CmndlgSessionFolders : public ::testing::Test {
protected:
    const test::Session &session = test::TestSession();
    fs::path work = session.home / "work";
    void SetUp() override { fs::create_directories(work); }
    void TearDown() override
    {
        fs::remove_all(work);
        fs::remove_all(session.home / "Documents");
        fs::remove(session.home / ".config" / "user-dirs.dirs");
    }
};

TEST_F(CmndlgSessionFolders, FolderPathsOfTheSession)
{
    // A fixed buffer of 260 chars, which the function fills.
    char path[260];
    ASSERT_EQ(zevSHGetFolderPath(nullptr, folder_id::kDocuments, nullptr, 0, path), kStatusOk);
    EXPECT_EQ(fs::path(path), session.home / "Documents");
    ASSERT_EQ(zevSHGetFolderPath(nullptr, folder_id::kDesktopDirectory, nullptr, 0, path),
              kStatusOk);
    EXPECT_EQ(fs::path(path), session.home / "Desktop");
    ASSERT_EQ(zevSHGetFolderPath(nullptr, folder_id::kInternetCache, nullptr, 0, path), kStatusOk);
    EXPECT_EQ(fs::path(path), session.home / ".cache");
    // An unknown folder id fails and leaves an empty string in the buffer; a null buffer fails
    // too.
    EXPECT_EQ(zevSHGetFolderPath(nullptr, 0x77, nullptr, 0, path), kStatusFail);
    EXPECT_EQ(path[0], '\0');
    EXPECT_EQ(zevSHGetFolderPath(nullptr, folder_id::kDocuments, nullptr, 0, nullptr), kStatusFail);

    // The user's own documents folder from user-dirs.dirs.
    std::ofstream(session.home / ".config" / "user-dirs.dirs")
        << "# comment\nXDG_DOCUMENTS_DIR=\"$HOME/Mes "
           "documents\"\nXDG_DESKTOP_DIR=\"/srv/bureau\"\n";
    // From user-dirs.dirs, "$HOME/Mes documents" is expanded against the session home, the
    // absolute desktop path is used as written, and the comment line is skipped.
    ASSERT_EQ(zevSHGetFolderPath(nullptr, folder_id::kDocuments, nullptr, 0, path), kStatusOk);
    EXPECT_EQ(fs::path(path), session.home / "Mes documents");
    ASSERT_EQ(zevSHGetFolderPath(nullptr, folder_id::kDesktopDirectory, nullptr, 0, path),
              kStatusOk);
    EXPECT_STREQ(path, "/srv/bureau");
}

TEST_F(CmndlgSessionFolders, PathsInsideTheSessionFolders)
{
    struct Case {
        fs::path path;
        std::uint32_t expected;
    };
    // 5 for paths in a session folder, the temp folder itself included, and 6 elsewhere. temp plus
    // "x" matches only as a prefix of a name, so it is outside. A work folder named "Cache" counts
    // but "cache" does not. Paths under /media and /run/media count.
    const Case cases[] = {
        {work / "a.zip", 6},
        {session.temp / "a.zip", 5},
        {session.temp, 5},
        {fs::path(session.temp.string() + "x") / "a.zip", 6}, // only a prefix of a name
        {session.home / ".cache" / "mozilla" / "a.zip", 5},
        {session.home / ".CACHE" / "a.zip", 5}, // case-insensitive, as the folder test is
        {work / "Cache" / "a.zip", 5},
        {work / "cache" / "a.zip", 6},
        {fs::path("/media/usb/a.zip"), 5},
        {fs::path("/run/media/u/key/a.zip"), 5},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.path.string());
        EXPECT_EQ(zevIsInSpecialFolder(Z(c.path)), c.expected);
    }
}

TEST_F(CmndlgSessionFolders, DestinationNextToArchiveIsUnique)
{
    ZevString destination;
    // Next to an ordinary archive the result is 6 and the folder is the name without its last
    // extension: work/b.zip gives work/b. With b and b1 taken, it gives b2.
    EXPECT_EQ(zevMakeDestinationFromArchive(Z(work / "b.zip"), destination), 6u);
    EXPECT_EQ(destination.Utf8(), (work / "b").string());
    fs::create_directories(work / "b");
    fs::create_directories(work / "b1");
    EXPECT_EQ(zevMakeDestinationFromArchive(Z(work / "b.zip"), destination), 6u);
    EXPECT_EQ(destination.Utf8(), (work / "b2").string());
    // A file takes the name as well; only the last extension goes.
    Touch(work / "c.tar");
    // c.tar.gz gives c.tar, which the file already takes, so the result is c.tar1.
    EXPECT_EQ(zevMakeDestinationFromArchive(Z(work / "c.tar.gz"), destination), 6u);
    EXPECT_EQ(destination.Utf8(), (work / "c.tar1").string());
    // A dot in a folder name is no extension.
    EXPECT_EQ(zevMakeDestinationFromArchive(Z(work / "v1.2" / "arc"), destination), 6u);
    EXPECT_EQ(destination.Utf8(), (work / "v1.2" / "arc").string());
}

TEST_F(CmndlgSessionFolders, DestinationOfAnArchiveInASessionFolderIsInDocuments)
{
    ZevString destination;
    // An archive under temp gets 5 and a folder in Documents: temp/x/dl.zip gives Documents/dl,
    // and with dl taken, temp/dl.zip gives Documents/dl1.
    EXPECT_EQ(zevMakeDestinationFromArchive(Z(session.temp / "x" / "dl.zip"), destination), 5u);
    EXPECT_EQ(destination.Utf8(), (session.home / "Documents" / "dl").string());
    fs::create_directories(session.home / "Documents" / "dl");
    EXPECT_EQ(zevMakeDestinationFromArchive(Z(session.temp / "dl.zip"), destination), 5u);
    EXPECT_EQ(destination.Utf8(), (session.home / "Documents" / "dl1").string());
}

TEST_F(CmndlgSessionFolders, DestinationFallsBackToDesktopAndFails)
{
    // Calls MakeDestination directly with edited folders. Without documents it falls back to
    // Desktop; without desktop too it returns 4 with an empty destination.
    SessionFolders places = SessionFolders::FromEnvironment(FileSystem());
    places.documents.clear();
    std::u16string destination;
    EXPECT_EQ(MakeDestination(u"/media/usb/x.zip", places, FileSystem(), destination), 5u);
    EXPECT_EQ(ToUtf8(destination), (session.home / "Desktop" / "x").string());
    places.desktop.clear();
    EXPECT_EQ(MakeDestination(u"/media/usb/x.zip", places, FileSystem(), destination), 4u);
    EXPECT_TRUE(destination.empty());
}

TEST(CmndlgRegistration, WritesAndRemovesTheAppIdEntries)
{
    // Called only to set up the test session.
    test::TestSession();
    const registry::Registry reg;
    // Registering writes the app id key's default value and an AppID value under the library key.
    ASSERT_EQ(DllRegisterServer(), 0);
    ZevString value;
    ASSERT_EQ(reg.GetString(registry::Hive::ClassesRoot, kLibraryAppIdKey, u"", value), 0);
    EXPECT_EQ(value.Utf8(), "ZevCmnDlg");
    ASSERT_EQ(reg.GetString(registry::Hive::ClassesRoot, kLibraryDllKey, u"AppID", value), 0);
    EXPECT_EQ(std::u16string(value.View()), kLibraryAppId);
    // Unregistering removes both keys but keeps the AppID key above them.
    ASSERT_EQ(DllUnregisterServer(), 0);
    EXPECT_FALSE(reg.KeyExists(registry::Hive::ClassesRoot, kLibraryAppIdKey));
    EXPECT_FALSE(reg.KeyExists(registry::Hive::ClassesRoot, kLibraryDllKey));
    EXPECT_TRUE(reg.KeyExists(registry::Hive::ClassesRoot, u"AppID"));
    EXPECT_EQ(DllUnregisterServer(), 0); // nothing left to remove is no failure
    // object is preset to a non-null address, so the test sees DllGetClassObject set it to null.
    void *object = &value;
    EXPECT_EQ(static_cast<std::uint32_t>(DllGetClassObject(nullptr, nullptr, &object)),
              0x80040111u);
    EXPECT_EQ(object, nullptr);
    EXPECT_EQ(DllCanUnloadNow(), 0);
}

} // namespace
} // namespace zev::cmndlg
