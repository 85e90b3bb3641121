// The exported functions of libZevCmnDlgMT: modal dialogs for archive programs, the default
// listeners that answer the engine through them, the progress dialog and a few shell helpers.
//
// Every dialog runs modally and blocks the calling thread until it ends. With the Qt front end
// (a QApplication exists and BREVANT_UI is not "console") the dialog is shown on the GUI thread:
// a call from another thread waits there through a blocking queued call. Otherwise the terminal
// front end asks on standard error and reads standard input; a closed input answers as the
// dialog's cancel. An owner of null means no owner window. Help buttons open the HTML help at
// the given context id; a null or empty help file disables Help.
//
// Narrow texts handed in or out (passwords, about texts, server names) are UTF-8.
#pragma once

#include "cmndlg/cmndlg_export.h"
#include "cmndlg/progress.h"
#include "engine/archive_context.h"
#include "foundation/buffer.h"
#include "foundation/file_status.h"
#include "foundation/utf16_string.h"

#include <cstdint>

class QWidget;

namespace zev {

// Results of the dialog functions.
namespace dlg_result {
constexpr std::uint32_t kOk = 0;
constexpr std::uint32_t kSkip = 1;         // password: "Ignorer"
constexpr std::uint32_t kSkipAll = 2;      // password: "Ignorer tout"
constexpr std::uint32_t kCancelled = 3;    // disk prompt, browse, no newer version
constexpr std::uint32_t kFailed = 4;       // password: closed; other functions: failure
constexpr std::uint32_t kYes = 5;          // replace: "Oui"; destination: special place
constexpr std::uint32_t kAlways = 6;       // replace: "Toujours"; destination: ordinary place
constexpr std::uint32_t kNo = 7;           // replace: "Non" or closed
constexpr std::uint32_t kNever = 8;        // replace: "Jamais"
constexpr std::uint32_t kRename = 9;       // replace: a new name was given
constexpr std::uint32_t kSpecialPlace = 5; // zevIsInSpecialFolder, zevMakeDestinationFromArchive
constexpr std::uint32_t kOrdinaryPlace = 6;
} // namespace dlg_result

// Folder ids of zevSHGetFolderPath.
namespace folder_id {
constexpr int kDesktop = 0x0000;
constexpr int kDocuments = 0x0005;
constexpr int kDesktopDirectory = 0x0010;
constexpr int kAppData = 0x001A;
constexpr int kLocalAppData = 0x001C;
constexpr int kInternetCache = 0x0020;
constexpr int kProfile = 0x0028;
} // namespace folder_id

constexpr std::int32_t kStatusOk = 0;
constexpr std::int32_t kStatusFail = static_cast<std::int32_t>(0x80004005u); // E_FAIL

// Asks for a password for `itemName` (empty: "tous les fichiers"). With `confirm` the password is
// typed twice (and, with `enforceMinimum`, must have at least `minimumLength` characters).
// 0: `password` holds the typed bytes (no terminator); 1 "Ignorer"; 2 "Ignorer tout"; 4 closed.
// `password` is changed only on 0.
ZEV_CMNDLG_EXPORT std::uint32_t zevAskForPassword(const ZevString &itemName, bool confirm,
                                                  bool enforceMinimum, int minimumLength,
                                                  ZevBuffer &password, QWidget *owner,
                                                  std::uint32_t helpId, const char *helpFile);

// Asks where part `partNumber` (0-based; 0xFFFFFFFF the last part) of a split archive is, or
// while `writing` where the next part goes. `location` holds the proposal and receives the
// answer on 0; 3 when cancelled (location unchanged).
ZEV_CMNDLG_EXPORT std::uint32_t zevAskForDisk(std::uint32_t partNumber, bool writing,
                                              ZevString &location, QWidget *owner,
                                              std::uint32_t helpId, const char *helpFile);

// Asks whether the item at `destination` replaces `existing` with `incoming`; `action` is the
// engine's FILTER_ACTION (1 while extracting). 5 yes, 6 always, 7 no or closed, 8 never, 9 rename
// (`newName` set: the item's folder part, the typed name, and "/" for a folder unless action 1).
ZEV_CMNDLG_EXPORT std::uint32_t zevConfirmReplace(const char16_t *destination,
                                                  const ZevStat &existing, const ZevStat &incoming,
                                                  std::int32_t action, ZevString &newName,
                                                  QWidget *owner, std::uint32_t helpId,
                                                  const char *helpFile);

// Lets the user choose an existing archive file. flags bit 0: use `title`; bit 1: start in
// `initialFolder` (else the documents folder); bit 2: `owner` owns the dialog. 0 when a file was
// chosen (`path` set), 3 otherwise.
ZEV_CMNDLG_EXPORT std::uint32_t zevBrowseForArchive(ZevString &path, std::uint32_t flags,
                                                    const char16_t *title,
                                                    const char16_t *initialFolder, QWidget *owner);

// The about box: `text` (UTF-8, plain or rich text) under `title`. flags bit 0: flat text
// background; bit 1: the "&Licence" button opens `licenceTarget`; bit 2: the new-version check
// button (without server data it reports an internal error). Returns 0.
ZEV_CMNDLG_EXPORT std::uint32_t zevDisplayAbout(ZevBuffer text, ZevBuffer title,
                                                std::uint32_t flags, ZevString licenceTarget);
// The same with the new-version check button and the data it asks the server with.
ZEV_CMNDLG_EXPORT std::uint32_t zevDisplayAboutWithNVC(ZevBuffer text, ZevBuffer title,
                                                       std::uint32_t flags, ZevString licenceTarget,
                                                       ZevBuffer server, ZevBuffer requestPath,
                                                       std::uint16_t port, ZevBuffer productId,
                                                       std::uint32_t currentVersion);

// Asks `server`:`port` (NUL-terminated narrow strings in the buffers) whether a version of
// `productId` above `currentVersion` exists. 0 yes (`page` holds the address of its page); 3 no
// (`page` empty); error code - 256 (as unsigned) for a network failure; 4 any other failure.
// The library holds no server data: the server is always the caller's. The whole exchange ends
// within 30 seconds, and a reply over 64 KiB fails.
ZEV_CMNDLG_EXPORT std::uint32_t zevCheckForNewVersion(ZevBuffer server, ZevBuffer requestPath,
                                                      std::uint16_t port, ZevString &page,
                                                      ZevBuffer productId,
                                                      std::uint32_t currentVersion);

// Dialog 135: the record tree of an operation (the terminal prints it). 0 when `details` is not
// null, 4 otherwise.
ZEV_CMNDLG_EXPORT std::uint32_t zevDisplayActionDetails(ZevActionDetails *details,
                                                        std::uint32_t helpId, const char *helpFile);

// Shows the progress dialog (style 0: the wizard page, 2: the small "Veuillez patienter…" box,
// other: the two-bar box), starts `action` with the dialog's window and returns once the action
// posted OK (or its start failed). 4 when `action` is null or an exception ended the dialog,
// else 0.
ZEV_CMNDLG_EXPORT std::uint32_t zevDisplayProgress(CZevAction *action, std::uint32_t style,
                                                   QWidget *owner, std::uint32_t helpId,
                                                   const char *helpFile);

// A new progress listener (one reference).
ZEV_CMNDLG_EXPORT ZevPtr<ZevCmnProgressListener> zevCreateProgressListener();

// Installs the default password, item-filter and split-archive listeners on `context` where the
// context has none of that kind, and records them under "ZevCmnPasswordListener",
// "ZevCmnItemFilterListener" and "ZevCmnSplitArchiveListener". Returns 0.
ZEV_CMNDLG_EXPORT std::uint32_t zevSetDefaultListeners(ZevArchiveContext *context, QWidget *owner,
                                                       std::uint32_t replaceHelpId,
                                                       std::uint32_t passwordHelpId,
                                                       std::uint32_t diskHelpId,
                                                       const char *helpFile);
// Presets the password the default password listener offers without asking. 0 set; 4 when the
// context holds no default password listener. Throws ZevException(102) when the object recorded
// under that name is not one.
ZEV_CMNDLG_EXPORT std::uint32_t zevSetDefaultListenerPassword(ZevArchiveContext *context,
                                                              ZevBuffer password);
// Removes what zevSetDefaultListeners installed (listeners the caller installed stay). Returns 0.
ZEV_CMNDLG_EXPORT std::uint32_t zevRemoveDefaultListeners(ZevArchiveContext *context);

// Moves the child named "ctl<controlId>" of `dialog` to x = (client width - its width) / 2,
// y = 7. 0, or 4 when the dialog is null or has no such child (or there is no GUI).
ZEV_CMNDLG_EXPORT std::uint32_t zevHorizCenterDlgItem(QWidget *dialog, unsigned int controlId);

// Writes the folder `folder` (folder_id) as a NUL-terminated UTF-8 path into `path` (room for 260
// bytes). kStatusOk, or kStatusFail for an unknown folder, a path that does not fit or no home.
ZEV_CMNDLG_EXPORT std::int32_t zevSHGetFolderPath(QWidget *owner, int folder, void *token,
                                                  std::uint32_t flags, char *path);

// 5 when `path` lies in a special place (removable medium, browser cache, a "Cache" folder, the
// temporary folder), 6 otherwise, 4 when the test fails.
ZEV_CMNDLG_EXPORT std::uint32_t zevIsInSpecialFolder(ZevString path);

// Proposes an extraction folder for `archivePath` that does not exist yet: next to the archive
// (6) or, for an archive in a special place, in the documents folder (5). 4 when none could be
// made (`destination` left empty).
ZEV_CMNDLG_EXPORT std::uint32_t zevMakeDestinationFromArchive(ZevString archivePath,
                                                              ZevString &destination);

// The library's registration entries in the registry stand-in (HKEY_CLASSES_ROOT\AppID).
// 0 on success, else 0x80070000 | the registry status.
extern "C" ZEV_CMNDLG_EXPORT std::int32_t DllRegisterServer();
extern "C" ZEV_CMNDLG_EXPORT std::int32_t DllUnregisterServer();
// Always 0 (S_OK): the library holds no objects that would keep it loaded.
extern "C" ZEV_CMNDLG_EXPORT std::int32_t DllCanUnloadNow();
// No creatable classes: always 0x80040111 (class not available), `object` set to null.
extern "C" ZEV_CMNDLG_EXPORT std::int32_t DllGetClassObject(const void *classId,
                                                            const void *interfaceId, void **object);

} // namespace zev
