// The exported functions: each builds its dialog's model and shows it with the front end in use.
#include "cmndlg/cmndlg.h"

#include "cmndlg/action_details.h"
#include "cmndlg/default_listeners.h"
#include "cmndlg/dialog_models.h"
#include "cmndlg/dialog_texts.h"
#include "cmndlg/new_version_check.h"
#include "cmndlg/progress_listener.h"
#include "cmndlg/session_folders.h"
#include "cmndlg/terminal_dialogs.h"
#include "io/file_system.h"
#include "platform/registry/registry.h"

#if ZEV_CMNDLG_QT
#include "cmndlg/qt_dialogs.h"
#endif

#include <cstdlib>
#include <cstring>
#include <string>

namespace zev {

namespace {

using namespace cmndlg;

// BREVANT_UI=console forces the terminal; otherwise the Qt front end serves whenever the program
// runs a QApplication (the dialogs need its GUI thread), the terminal when it does not.
[[maybe_unused]] bool UseQt()
{
#if ZEV_CMNDLG_QT
    // Only the exact value "console" forces the terminal. An unset variable or any other value
    // leaves the choice to qtui::Available.
    const char *ui = std::getenv("BREVANT_UI");
    if (ui && std::strcmp(ui, "console") == 0)
        return false;
    return qtui::Available();
#else
    // In a build without Qt, every dialog goes to the terminal front end.
    return false;
#endif
}

// The NUL-terminated narrow string in a buffer.
std::string BufferText(const ZevBuffer &buffer)
{
    // An empty buffer gives an empty string without reading Data().
    if (buffer.Empty())
        return {};
    const char *bytes = reinterpret_cast<const char *>(buffer.Data());
    std::size_t n = 0;
    // Stops at the first NUL byte or at the buffer's end, whichever comes first. A buffer holding
    // "abc\0xyz" gives "abc", and a buffer with no NUL is read whole.
    while (n < buffer.Size() && bytes[n] != '\0')
        ++n;
    return std::string(bytes, n);
}

// The session folders are built anew from the environment on each call, so every export sees the
// environment as it is at that moment.
SessionFolders Places()
{
    return SessionFolders::FromEnvironment(FileSystem());
}

// Shared by both about-box exports: it converts the text and title, derives the layout from
// `flags`, and hands the front end a callback that runs the version check on demand. The result is
// 0 on both front ends.
std::uint32_t AboutBox(const ZevBuffer &text, const ZevBuffer &title, std::uint32_t flags,
                       const ZevString &licence, const VersionQuery *query)
{
    const std::u16string plain = AboutPlainText(BufferText(text));
    const std::u16string caption = ToU16(BufferText(title));
    const AboutLayout layout = AboutLayoutOf(flags);
    // `query` is held by pointer, so the callback is only usable while the caller's VersionQuery
    // is alive. The page is cleared first so that a check cannot leave stale text behind. With no
    // query, as from zevDisplayAbout, the callback reports the empty-server error.
    auto check = [query](std::u16string &page) -> std::uint32_t {
        page.clear();
        if (!query)
            return nvc::ResultOfError(nvc::kEmptyServer);
        std::string found;
        const std::uint32_t result = CheckForNewVersion(*query, found);
        // The page is filled from `found` whatever the result; CheckForNewVersion clears it on the
        // paths that fail.
        page = ToU16(found);
        return result;
    };
#if ZEV_CMNDLG_QT
    if (UseQt()) {
        qtui::ShowAbout(caption, plain, layout, std::u16string(licence.View()), check);
        return 0;
    }
#endif
    ConsoleShowAbout(ConsoleIo::Process(),
                     ConsoleAbout{caption, plain, layout, std::u16string(licence.View()), check});
    return 0;
}

// A status of 0 stays 0. Any other status keeps its low 16 bits under the fixed high part; for
// example, 5 becomes 0x80070005.
std::int32_t RegistryStatus(std::int32_t status)
{
    return status == 0 ? 0 : static_cast<std::int32_t>(0x80070000u | (status & 0xFFFF));
}

} // namespace

// Builds the password model from the arguments and lets the chosen front end run it. The owner,
// help id and help file reach only the Qt front end, and the front end's answer is returned as is.
std::uint32_t zevAskForPassword(const ZevString &itemName, bool confirm, bool enforceMinimum,
                                int minimumLength, ZevBuffer &password, QWidget *owner,
                                std::uint32_t helpId, const char *helpFile)
{
    const PasswordModel model(itemName.View(), confirm, enforceMinimum, minimumLength);
#if ZEV_CMNDLG_QT
    if (UseQt())
        return qtui::AskForPassword(model, password, owner, helpId, helpFile);
#else
    (void)owner, (void)helpId, (void)helpFile;
#endif
    return ConsoleAskForPassword(ConsoleIo::Process(), model, password);
}

// Works the same way as the password request: the model carries the part number and the writing
// flag, and only Qt receives the owner and help arguments.
std::uint32_t zevAskForDisk(std::uint32_t partNumber, bool writing, ZevString &location,
                            QWidget *owner, std::uint32_t helpId, const char *helpFile)
{
    const DiskModel model(partNumber, writing);
#if ZEV_CMNDLG_QT
    if (UseQt())
        return qtui::AskForDisk(model, location, owner, helpId, helpFile);
#else
    (void)owner, (void)helpId, (void)helpFile;
#endif
    return ConsoleAskForDisk(ConsoleIo::Process(), model, location);
}

// A null destination is treated as an empty string. A std::exception or ZevException thrown while
// building or showing the dialog ends as kNo; other exception types pass through to the caller.
std::uint32_t zevConfirmReplace(const char16_t *destination, const ZevStat &existing,
                                const ZevStat &incoming, std::int32_t action, ZevString &newName,
                                QWidget *owner, std::uint32_t helpId, const char *helpFile)
{
    try {
        ReplaceModel model(destination ? destination : u"", existing, incoming, action);
#if ZEV_CMNDLG_QT
        if (UseQt())
            return qtui::ConfirmReplace(model, newName, owner, helpId, helpFile);
#else
        (void)owner, (void)helpId, (void)helpFile;
#endif
        return ConsoleConfirmReplace(ConsoleIo::Process(), model, newName);
    } catch (const std::exception &) {
        return dlg_result::kNo; // a dialog that cannot be built ends as closed
    } catch (const ZevException &) {
        return dlg_result::kNo;
    }
}

// Flag bits: 1 uses `title` when it is non-null, otherwise Text(166); 2 starts in `initialFolder`
// when it is non-null, otherwise in the documents folder; 4 parents the dialog to `owner`. For
// example, flags 5 with a title and an owner gives that title, the documents folder and a parented
// dialog. Any exception ends as kCancelled.
std::uint32_t zevBrowseForArchive(ZevString &path, std::uint32_t flags, const char16_t *title,
                                  const char16_t *initialFolder, QWidget *owner)
{
    try {
        const std::u16string caption =
            (flags & 1) && title ? std::u16string(title) : std::u16string(Text(166));
        std::string start;
        if ((flags & 2) && initialFolder)
            start = ZevString(initialFolder).Utf8();
        else
            start = Places().documents;
        QWidget *parent = (flags & 4) ? owner : nullptr;
#if ZEV_CMNDLG_QT
        if (UseQt())
            return qtui::BrowseForArchive(caption, start, path, parent);
#else
        (void)parent;
#endif
        return ConsoleBrowseForArchive(ConsoleIo::Process(), caption, start, path);
    } catch (...) {
        return dlg_result::kCancelled;
    }
}

// No query is passed, so the version-check callback reports the empty-server error. An exception
// is swallowed and returns 0, the same as success.
std::uint32_t zevDisplayAbout(ZevBuffer text, ZevBuffer title, std::uint32_t flags,
                              ZevString licenceTarget)
{
    try {
        return AboutBox(text, title, flags, licenceTarget, nullptr);
    } catch (...) {
        return 0;
    }
}

// The bit with value 4 is added to `flags` before the layout is derived, whatever the caller
// passed. `query` lives on this frame for the whole AboutBox call.
std::uint32_t zevDisplayAboutWithNVC(ZevBuffer text, ZevBuffer title, std::uint32_t flags,
                                     ZevString licenceTarget, ZevBuffer server,
                                     ZevBuffer requestPath, std::uint16_t port, ZevBuffer productId,
                                     std::uint32_t currentVersion)
{
    try {
        const VersionQuery query{BufferText(server), BufferText(requestPath), port,
                                 BufferText(productId), currentVersion};
        return AboutBox(text, title, flags | 4, licenceTarget, &query);
    } catch (...) {
        return 0;
    }
}

// `page` is emptied first and filled only for kNewer, so every other result leaves it empty. The
// timeout is the default declared for CheckForNewVersion. Any exception ends as kUnexpected.
std::uint32_t zevCheckForNewVersion(ZevBuffer server, ZevBuffer requestPath, std::uint16_t port,
                                    ZevString &page, ZevBuffer productId,
                                    std::uint32_t currentVersion)
{
    try {
        page.Truncate(0);
        const VersionQuery query{BufferText(server), BufferText(requestPath), port,
                                 BufferText(productId), currentVersion};
        std::string found;
        const std::uint32_t result = CheckForNewVersion(query, found);
        if (result == nvc::kNewer)
            page = ZevString::FromUtf8(found);
        return result;
    } catch (...) {
        return nvc::kUnexpected;
    }
}

// A null `details` gives 4. Otherwise the result is 0, even when an exception was swallowed.
std::uint32_t zevDisplayActionDetails(ZevActionDetails *details, std::uint32_t helpId,
                                      const char *helpFile)
{
    if (!details)
        return 4;
    try {
        const std::vector<DetailLine> lines = DetailLines(*details);
#if ZEV_CMNDLG_QT
        if (UseQt()) {
            // The dialog is shown through OnGuiThread, and `lines` is captured by reference. Its
            // parent is whichever window is active at that moment, since this export takes no
            // owner.
            qtui::OnGuiThread([&] {
                qtui::ShowActionDetails(lines, helpId, helpFile, QApplication::activeWindow());
                return 0;
            });
            return 0;
        }
#else
        (void)helpId, (void)helpFile;
#endif
        ConsoleShowActionDetails(ConsoleIo::Process(), lines);
    } catch (...) {
    }
    return 0;
}

// A null action or an exception gives 4; the terminal path gives 0, and the Qt path returns the
// value from RunProgress.
std::uint32_t zevDisplayProgress(CZevAction *action, std::uint32_t style, QWidget *owner,
                                 std::uint32_t helpId, const char *helpFile)
{
    if (!action)
        return 4;
    try {
#if ZEV_CMNDLG_QT
        if (UseQt())
            return qtui::RunProgress(*action, style, owner, helpId, helpFile);
#else
        (void)owner, (void)helpId, (void)helpFile;
#endif
        ConsoleRunProgress(ConsoleIo::Process(), *action, style);
        return 0;
    } catch (...) {
        return 4;
    }
}

ZevPtr<ZevCmnProgressListener> zevCreateProgressListener()
{
    return ZevPtr<ZevCmnProgressListener>(ZevMake<ZevCmnProgressListenerInt>().get());
}

// A null context gives 0. All three listeners share the owner and the help file, and their help
// ids are, in order, for replace, password and disk. A null helpFile becomes an empty string.
std::uint32_t zevSetDefaultListeners(ZevArchiveContext *context, QWidget *owner,
                                     std::uint32_t replaceHelpId, std::uint32_t passwordHelpId,
                                     std::uint32_t diskHelpId, const char *helpFile)
{
    if (!context)
        return 0;
    const std::string file = helpFile ? helpFile : "";
    return SetDefaultListeners(*context, DialogOwner{owner, replaceHelpId, file},
                               DialogOwner{owner, passwordHelpId, file},
                               DialogOwner{owner, diskHelpId, file});
}

// The password buffer is wiped on every path, including a null context, which gives 4.
std::uint32_t zevSetDefaultListenerPassword(ZevArchiveContext *context, ZevBuffer password)
{
    const std::uint32_t result = context ? SetDefaultListenerPassword(*context, password) : 4;
    password.Wipe();
    return result;
}

// A null context gives 0 without touching any listener.
std::uint32_t zevRemoveDefaultListeners(ZevArchiveContext *context)
{
    return context ? RemoveDefaultListeners(*context) : 0;
}

// A build without Qt always gives 4.
std::uint32_t zevHorizCenterDlgItem(QWidget *dialog, unsigned int controlId)
{
#if ZEV_CMNDLG_QT
    return qtui::CenterChild(dialog, controlId);
#else
    (void)dialog, (void)controlId;
    return 4;
#endif
}

// Only `folder` and `path` are used. The low 8 bits of `folder` select the folder, so 0x8005
// selects 5. `path` is set to empty first, so every failure leaves an empty string. Paths of 260
// bytes or more fail, so the copy never writes more than 260 bytes including its terminator.
std::int32_t zevSHGetFolderPath(QWidget *, int folder, void *, std::uint32_t, char *path)
{
    if (!path)
        return kStatusFail;
    path[0] = '\0';
    try {
        const auto found = FolderPath(folder & 0xFF, Places());
        if (!found || found->size() >= 260)
            return kStatusFail;
        // The size plus one also copies the terminating NUL.
        std::memcpy(path, found->c_str(), found->size() + 1);
        return kStatusOk;
    } catch (...) {
        return kStatusFail;
    }
}

// The result of IsInSessionFolder is returned as is; an exception gives 4.
std::uint32_t zevIsInSpecialFolder(ZevString path)
{
    try {
        return IsInSessionFolder(path.View(), Places(), FileSystem());
    } catch (...) {
        return 4;
    }
}

// `destination` is emptied up front and again on an exception. It is filled only when
// MakeDestination returns 5 or 6, and every other result leaves it empty.
std::uint32_t zevMakeDestinationFromArchive(ZevString archivePath, ZevString &destination)
{
    destination.Truncate(0);
    try {
        std::u16string made;
        const std::uint32_t result =
            MakeDestination(archivePath.View(), Places(), FileSystem(), made);
        if (result == 5 || result == 6)
            destination = ZevString(made);
        return result;
    } catch (...) {
        destination.Truncate(0);
        return 4;
    }
}

// Writes the default value of the app-id key, then the AppID value of the library key. It stops at
// the first failure, and the status is mapped through RegistryStatus.
extern "C" std::int32_t DllRegisterServer()
{
    const registry::Registry reg;
    std::int32_t status =
        reg.SetString(registry::Hive::ClassesRoot, kLibraryAppIdKey, u"", u"ZevCmnDlg");
    if (status == 0)
        status =
            reg.SetString(registry::Hive::ClassesRoot, kLibraryDllKey, u"AppID", kLibraryAppId);
    return RegistryStatus(status);
}

// Deletes both keys. A key that is already missing counts as success, so unregistering twice still
// gives 0; the first other failure stops the loop.
extern "C" std::int32_t DllUnregisterServer()
{
    const registry::Registry reg;
    for (auto key : {kLibraryAppIdKey, kLibraryDllKey}) {
        const std::int32_t status = reg.DeleteKey(registry::Hive::ClassesRoot, key);
        if (status != 0 && status != registry::status::kNotFound)
            return RegistryStatus(status);
    }
    return 0;
}

// Always 0.
extern "C" std::int32_t DllCanUnloadNow()
{
    return 0;
}

// No class objects are served: the out-pointer is cleared when one is given, and the fixed failure
// code below is returned.
extern "C" std::int32_t DllGetClassObject(const void *, const void *, void **object)
{
    if (object)
        *object = nullptr;
    return static_cast<std::int32_t>(0x80040111u);
}

} // namespace zev
