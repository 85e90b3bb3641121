// The viewer without a toolkit: the archive as the list shows it (opened once, browsed by
// folder), the rules that enable the toolbar's commands, the folder history behind "Précédent",
// and the job that extracts, opens or deletes entries on a worker thread under the progress
// dialog. The Qt window and the terminal front end both sit on these.
#pragma once

#include "cmndlg/progress.h"
#include "engine/archive.h"
#include "foundation/utf16_string.h"
#include "platform/registry/registry.h"
#include "shell/worker_job.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zev::shell {

// Control and command ids of the viewer window (object names "ctl<id>", "cmd<id>" in Qt).
namespace viewer_ctl {
constexpr int kExtract = 1, kClose = 8, kHelp = 9;
constexpr int kArchiveLabel = 103, kList = 104, kArchivePath = 105, kDestinationLabel = 106;
constexpr int kDestination = 107, kBrowse = 108;
constexpr int kCmdExtract = 212, kCmdOpen = 213, kCmdDelete = 214, kCmdUp = 215, kCmdBack = 216;
} // namespace viewer_ctl

// Help context of the viewer window.
constexpr std::uint32_t kViewerHelpId = 3;

// Navigate flags of the list: 0 goes to the root (no folder) or to the folder named; kUp goes one
// level up.
namespace navigate_flag {
constexpr std::uint32_t kUp = 0x2000;
}

// What "act on selection" does.
enum class SelectionAction { Open = 1, Delete = 2 };

// The viewer's own texts that have no number: labels, buttons and the list's column titles.
inline constexpr std::u16string_view kViewerCaption = u"Qarvex\u00ae Express";
inline constexpr std::u16string_view kArchiveLabelText = u"Mon fichier &Zip :";
inline constexpr std::u16string_view kDestinationLabelText =
    u"D\u00e9compresser les &fichiers dans le dossier :";
inline constexpr std::u16string_view kBrowseText = u"&Parcourir...";
inline constexpr std::u16string_view kExtractText = u"&D\u00e9compresser";
inline constexpr std::u16string_view kEncryptedYes = u"Oui";

// The list's columns, in order.
enum class ViewerColumn : int {
    Name,
    Size,
    PackedSize,
    Ratio,
    Method,
    Modified,
    Crc,
    Encrypted,
    Count
};
std::u16string_view ColumnTitle(ViewerColumn column);

// The folders visited, for "Précédent": a list whose last node is the head. The root is the
// empty name (a name of only separators is the root as well).
class FolderHistory {
public:
    // Event "folder changed": appends `folder` after the head unless the head already names it.
    // True when it was appended.
    bool Visit(std::u16string_view folder);
    // "Précédent": drops the head; the folder to go to is the new head's (nothing when the
    // history was empty, or held one node only).
    std::optional<std::u16string> Back();
    // True when the head is not the first node.
    bool CanGoBack() const { return m_nodes.size() > 1; }
    std::size_t Size() const { return m_nodes.size(); }

    // A folder name as the history compares it: without leading or trailing separators.
    static std::u16string Canonical(std::u16string_view folder);

private:
    std::vector<std::u16string> m_nodes;
};

// Which commands of the toolbar are enabled, from the events of the list and the destination.
class ViewerCommands {
public:
    bool open = false, remove = false, up = false, back = false;
    bool extract = false; // button 1 and command 212

    // The current folder changed (event 1): "Vers le haut" for any folder but the root; the
    // history learns the folder and "Précédent" follows it.
    void FolderChanged(FolderHistory &history, std::u16string_view folder);
    // "Précédent" pressed: the folder to navigate to, if any; "Précédent" follows the history.
    std::optional<std::u16string> Back(FolderHistory &history);
    // The selection changed to `count` entries (event 2). `canDelete` is the list's answer,
    // asked the first time only (kept in `m_canDelete`).
    template <class Ask> void SelectionChanged(std::uint32_t count, Ask ask)
    {
        if (m_canDelete < 0)
            m_canDelete = ask() ? 1 : 0;
        applySelection(count);
    }
    // The destination's text changed: extracting needs a text.
    void DestinationChanged(std::u16string_view text) { extract = !text.empty(); }

private:
    void applySelection(std::uint32_t count);
    int m_canDelete = -1;
};

// Destination history in the registry stand-in (shared with the wizard's destination page).
std::vector<std::u16string> ReadDestinationHistory(const registry::Registry &registry);
// Moves `text` to the top of `list` (letter case ignored) and saves the list; returns it.
std::vector<std::u16string> RememberDestination(const registry::Registry &registry,
                                                std::vector<std::u16string> list,
                                                std::u16string_view text);

// True when `text` names an existing file that is not a folder (message 136).
bool NamesAFile(std::u16string_view text);

// The window title: the archive's file name, " - ", 6000, " - ", 138.
std::u16string ViewerTitle(std::u16string_view archivePath);

// One archive as the viewer browses it: opened on the calling thread, read only there. The
// worker jobs open their own copy by path, so nothing here is shared with another thread.
class ViewerArchive {
public:
    ViewerArchive();
    ~ViewerArchive();
    ViewerArchive(const ViewerArchive &) = delete;
    ViewerArchive &operator=(const ViewerArchive &) = delete;

    // Opens `path` (detection by extension and content). 0, or the engine's error code (1001 for
    // an archive of no known type). The previous archive is closed first; the current folder is
    // the root.
    std::int32_t Open(const ZevString &path);
    void Close();
    bool IsOpen() const { return m_archive.get() != nullptr; }
    const ZevString &Path() const { return m_path; }
    std::uint32_t Type() const { return m_type; }

    // Goes to the root (flags 0, empty folder), one level up (navigate_flag::kUp) or to `folder`
    // (a full name from the root). False when there is no such folder (nothing changes).
    bool Navigate(std::uint32_t flags, std::u16string_view folder);
    // The current folder's full name without its trailing '/' (empty for the root).
    std::u16string CurrentFolder() const;
    ZevFolderItem *CurrentFolderItem() const { return m_folder; }

    // The current folder's entries: its subfolders, then its files, as the tree orders them.
    std::vector<ZevItem *> Entries() const;

    // Non-zero when entries of this archive may be deleted: a ZIP archive whose file and folder
    // we may write.
    bool CanDelete() const;

    // The full name of `item` (a folder's with its trailing '/').
    static std::u16string FullName(ZevItem *item);
    // Total items of every kind in the archive (for the record of a load).
    std::uint32_t ItemCount();

private:
    ZevString m_path;
    std::uint32_t m_type = 0;
    ZevPtr<ZevRootObject> m_root;
    ZevPtr<ZevArchiveContext> m_context;
    ZevPtr<ZevArchiveHandle> m_archive;
    ZevFolderItem *m_folder = nullptr; // kept alive by the archive's tree
};

// What a viewer job does.
struct ViewerRequest {
    enum class Kind { Extract, Open, Delete };
    Kind kind = Kind::Extract;
    ZevString archivePath;
    // Full names of the entries (folders with their trailing '/'); empty extracts everything.
    std::vector<std::u16string> names;
    ZevString destination; // extract and open
};

// A viewer operation (extract, open, delete) run on a worker thread while the progress dialog is
// up, as the driver's archive job is: the worker opens the archive itself, so no engine object
// is shared with the window's thread.
class ViewerJob final : public WorkerJob {
public:
    ViewerJob(ZevPtr<ZevCmnProgressListener> listener, ViewerRequest request, std::string helpFile);
    ~ViewerJob() override;

    // The operation itself (callable directly in tests): 0, an engine code, or 4.
    std::int32_t Run() override;

private:
    std::int32_t runExtract();
    std::int32_t runDelete();

    ViewerRequest m_request;
    std::string m_helpFile;
};

// Runs `request` under the progress dialog (owner `owner`, style 2 for openings, the two-bar
// dialog otherwise) and returns the listener that watched it, with the job's result.
struct ViewerOutcome {
    ZevPtr<ZevCmnProgressListener> listener;
    std::int32_t result = 0;
};
ViewerOutcome RunViewerJob(const ViewerRequest &request, QWidget *owner,
                           const std::string &helpFile);

// A listener that holds one record: the load of `path` ended with `result` (type 10), as the
// completion of opening reports it.
ZevPtr<ZevCmnProgressListener> LoadRecord(const ZevString &path, std::int32_t result);

// The completion of opening: true when the listener's first record is a load that failed
// (message 117), false for one that succeeded; nothing when the first record is no load, or is
// followed by the phase of an operation (the summary follows).
std::optional<bool> LoadFailed(ZevCmnProgressListener *listener);

// A private folder for the entries the viewer opens (mode 0700 under the temporary folder),
// removed with everything in it when the object goes; folders left by viewers that were killed
// are removed when the next one makes its own.
class PrivateTempFolder {
public:
    PrivateTempFolder() = default;
    ~PrivateTempFolder();
    PrivateTempFolder(const PrivateTempFolder &) = delete;
    PrivateTempFolder &operator=(const PrivateTempFolder &) = delete;
    // Made on first use; empty when it cannot be made.
    const std::string &Path();
    // A fresh subfolder (for one opening or one drag), empty when it cannot be made.
    std::string NewSubfolder();

private:
    std::string m_path;
    unsigned m_next = 0;
    int m_lock = -1; // held while the folder is in use
};

// The file an opened entry lands in below `folder` (its full name kept).
std::string OpenedEntryPath(const std::string &folder, std::u16string_view fullName);

} // namespace zev::shell
