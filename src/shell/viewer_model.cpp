// The viewer's archive, rules, history and jobs.
#include "shell/viewer_model.h"

#include "cmndlg/cmndlg.h"
#include "engine/archive_options.h"
#include "engine/archive_update.h"
#include "engine/extract.h"
#include "engine/item_list.h"
#include "engine/wildcard.h"
#include "formats/archive_detect.h"
#include "formats/archive_open.h"
#include "formats/archive_update_open.h"
#include "io/file_system.h"
#include "shell/archive_job.h"
#include "shell/brevant_texts.h"
#include "shell/choose_page.h"

#include <algorithm>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <sys/file.h>
#include <system_error>
#include <unistd.h>

#include <sys/stat.h>

namespace zev::shell {

namespace {

bool isSeparator(char16_t c)
{
    // Both separators are accepted wherever names are split or trimmed.
    return c == u'/' || c == u'\\';
}

std::u16string withoutTrailingSeparator(std::u16string_view name)
{
    // Removes every trailing separator: "a/b//" gives "a/b", and a name made only of separators
    // gives an empty string.
    while (!name.empty() && isSeparator(name.back()))
        name.remove_suffix(1);
    return std::u16string(name);
}

// Adds `item` to `list`, with everything below it for a folder.
void addWithContents(ZevItemList &list, ZevItem *item)
{
    // The item itself goes in first. A non-folder, or an item that ZevFolderItem::From rejects,
    // adds nothing more.
    list.Add(item);
    if (!(item->GetProperties() & item_prop::kFolder))
        return;
    ZevFolderItem *folder = ZevFolderItem::From(item);
    if (!folder)
        return;
    ZevPtr<ZevItemEnumerator> children;
    folder->Enumerate(children, item_kind::kAll, true, 0);
    // Adds children until Next returns null.
    while (ZevItem *child = children->Next())
        list.Add(child);
}

} // namespace

std::u16string_view ColumnTitle(ViewerColumn column)
{
    switch (column) {
    case ViewerColumn::Name:
        return u"Nom";
    case ViewerColumn::Size:
        return u"Taille";
    case ViewerColumn::PackedSize:
        return u"Compress\u00e9";
    case ViewerColumn::Ratio:
        return u"Taux";
    case ViewerColumn::Method:
        return u"M\u00e9thode";
    case ViewerColumn::Modified:
        return u"Modifi\u00e9 le";
    case ViewerColumn::Crc:
        return u"CRC-32";
    case ViewerColumn::Encrypted:
        return u"Crypt\u00e9";
    case ViewerColumn::Count:
        break;
    }
    // Count and any other value give an empty title.
    return {};
}

// ---- Folder history and commands ---------------------------------------------------------

std::u16string FolderHistory::Canonical(std::u16string_view folder)
{
    // Removing leading and trailing separators makes "/a/b/" and "a/b" the same node, and the root
    // is the empty string.
    while (!folder.empty() && isSeparator(folder.front()))
        folder.remove_prefix(1);
    return withoutTrailingSeparator(folder);
}

bool FolderHistory::Visit(std::u16string_view folder)
{
    std::u16string name = Canonical(folder);
    // A folder equal to the top node is not pushed again, so re-entering the current folder keeps
    // a single node.
    if (!m_nodes.empty() && m_nodes.back() == name)
        return false;
    m_nodes.push_back(std::move(name));
    return true;
}

std::optional<std::u16string> FolderHistory::Back()
{
    if (m_nodes.empty())
        return std::nullopt;
    // The top node is the current folder. With a single node it is popped anyway and nothing is
    // returned.
    m_nodes.pop_back();
    if (m_nodes.empty())
        return std::nullopt;
    return m_nodes.back();
}

void ViewerCommands::FolderChanged(FolderHistory &history, std::u16string_view folder)
{
    // Up is available only away from the root, whose canonical name is empty.
    up = !FolderHistory::Canonical(folder).empty();
    history.Visit(folder);
    back = history.CanGoBack();
}

std::optional<std::u16string> ViewerCommands::Back(FolderHistory &history)
{
    std::optional<std::u16string> target = history.Back();
    back = history.CanGoBack();
    return target;
}

void ViewerCommands::applySelection(std::uint32_t count)
{
    // Open needs exactly one selected entry. Delete needs at least one, and only once m_canDelete
    // is positive.
    open = count == 1;
    // Without the right to delete, the command keeps the state it has (disabled from the start).
    if (m_canDelete > 0)
        remove = count >= 1;
}

// ---- Destination history -----------------------------------------------------------------

std::vector<std::u16string> ReadDestinationHistory(const registry::Registry &registry)
{
    return ReadHistory(registry, kDestinationHistoryKey);
}

std::vector<std::u16string> RememberDestination(const registry::Registry &registry,
                                                std::vector<std::u16string> list,
                                                std::u16string_view text)
{
    // MoveToTop puts the text first. The list is written back to the registry and returned so the
    // caller can keep it.
    list = MoveToTop(std::move(list), text);
    WriteHistory(registry, kDestinationHistoryKey, list);
    return list;
}

bool NamesAFile(std::u16string_view text)
{
    if (text.empty())
        return false;
    struct stat info {};
    // stat follows links. A missing path or a folder gives false, so only an existing non-folder
    // counts.
    return ::stat(ZevString(text).Utf8().c_str(), &info) == 0 && !S_ISDIR(info.st_mode);
}

std::u16string ViewerTitle(std::u16string_view archivePath)
{
    // Scans back to the last separator of either kind: "/x/y.zip" gives "y.zip - " followed by the
    // product name and the suffix text.
    std::size_t start = archivePath.size();
    while (start > 0 && !isSeparator(archivePath[start - 1]))
        --start;
    std::u16string title(archivePath.substr(start));
    title += u" - ";
    title += ShellText(text_id::kProductName);
    title += u" - ";
    title += ShellText(text_id::kViewerTitleSuffix);
    return title;
}

// ---- The archive -------------------------------------------------------------------------

ViewerArchive::ViewerArchive() = default;

ViewerArchive::~ViewerArchive()
{
    Close();
}

void ViewerArchive::Close()
{
    // The folder pointer points into the archive, so it is cleared first. The owners are then
    // reset in the reverse order of their creation in Open.
    m_folder = nullptr;
    m_archive.reset();
    m_context.reset();
    m_root.reset();
}

std::int32_t ViewerArchive::Open(const ZevString &path)
{
    // Any archive already open is closed, so its folder pointer is never mixed with the new
    // archive.
    Close();
    m_path = path;
    try {
        (void)FileSystem();
        m_root = CreateRootObject(0, u"brevant");
        m_context = CreateArchiveContext(m_root.get());
        m_type = DetectArchiveType(m_root.get(), path.c_str(), nullptr);
        // An unknown type returns its code with nothing left open.
        if (m_type == archive_type::kUnknown) {
            Close();
            return err::kUnknownType;
        }
        m_archive = OpenArchive(m_root.get(), m_context.get(), path.c_str(), m_type);
        m_folder = ZevFolderItem::From(m_archive->GetReader()->GetRootFolder());
        return 0;
    } catch (const ZevException &e) {
        Close();
        return e.code;
    } catch (...) {
        Close();
        return err::kUnexpected;
    }
}

bool ViewerArchive::Navigate(std::uint32_t flags, std::u16string_view folder)
{
    if (!m_archive)
        return false;
    ZevFolderItem *root = ZevFolderItem::From(m_archive->GetReader()->GetRootFolder());
    if (flags & navigate_flag::kUp) {
        // Up from the root stays at the root and still reports success. A folder without a parent
        // also falls back to the root.
        if (m_folder && m_folder != root)
            m_folder = m_folder->ParentFolder() ? m_folder->ParentFolder() : root;
        return true;
    }
    // Names are looked up from the root whatever the current folder is, so they must be full
    // names. An empty name goes to the root.
    const std::u16string name = FolderHistory::Canonical(folder);
    if (name.empty()) {
        m_folder = root;
        return true;
    }
    try {
        ZevItem *item = root->FindItem(ZevString(name).c_str(), item_kind::kFolders);
        ZevFolderItem *found = item ? ZevFolderItem::From(item) : nullptr;
        if (!found)
            return false;
        m_folder = found;
        return true;
    } catch (...) {
        return false;
    }
}

std::u16string ViewerArchive::CurrentFolder() const
{
    // The root, which has no parent, reports the empty name.
    if (!m_folder || !m_folder->ParentFolder())
        return {};
    return withoutTrailingSeparator(FullName(m_folder));
}

std::vector<ZevItem *> ViewerArchive::Entries() const
{
    std::vector<ZevItem *> entries;
    if (!m_folder)
        return entries;
    const std::uint32_t count = m_folder->Count(item_kind::kAll, false);
    entries.reserve(count);
    for (std::uint32_t i = 0; i < count; ++i) {
        // Slots that return null are skipped, so the list can be shorter than the count.
        if (ZevItem *item = m_folder->GetItemAt(i, item_kind::kAll))
            entries.push_back(item);
    }
    return entries;
}

bool ViewerArchive::CanDelete() const
{
    // Deletion is offered only for an open archive of the zip type.
    if (!m_archive || (m_type != archive_type::kZip))
        return false;
    const std::string file = m_path.Utf8();
    std::string folder = std::filesystem::path(file).parent_path().string();
    // A bare file name has an empty parent, so the current directory is checked instead.
    if (folder.empty())
        folder = ".";
    // Saving writes a new file beside the old one and renames it over it.
    return ::access(file.c_str(), W_OK) == 0 && ::access(folder.c_str(), W_OK | X_OK) == 0;
}

std::u16string ViewerArchive::FullName(ZevItem *item)
{
    ZevString name;
    // A null item, or one whose name can't be read, gives an empty name.
    if (!item || !item->GetName(name, 0, true))
        return {};
    return std::u16string(name.View());
}

std::uint32_t ViewerArchive::ItemCount()
{
    // Gives 0 when no archive is open.
    return m_archive ? m_archive->Count(item_kind::kAll, true) : 0;
}

// ---- Jobs --------------------------------------------------------------------------------

ViewerJob::ViewerJob(ZevPtr<ZevCmnProgressListener> listener, ViewerRequest request,
                     std::string helpFile)
    : WorkerJob(std::move(listener)), m_request(std::move(request)), m_helpFile(std::move(helpFile))
{
}

ViewerJob::~ViewerJob()
{
    // The job waits for its worker before its members are destroyed.
    WaitForWorker();
}

std::int32_t ViewerJob::Run()
{
    try {
        // Only Delete runs runDelete; Extract and Open both run runExtract.
        return m_request.kind == ViewerRequest::Kind::Delete ? runDelete() : runExtract();
    } catch (const ZevException &e) {
        return e.code;
    } catch (...) {
        // Any exception that is not a ZevException is reported as cancelled.
        return err::kCancelled;
    }
}

std::int32_t ViewerJob::runExtract()
{
    (void)FileSystem();
    // Each job builds its own root, context and archive and detects the type again, apart from the
    // viewer's open archive.
    const ZevPtr<ZevRootObject> root = CreateRootObject(0, u"brevant");
    const ZevPtr<ZevArchiveContext> context = CreateArchiveContext(root.get());
    const std::uint32_t type =
        DetectArchiveType(root.get(), m_request.archivePath.c_str(), nullptr);
    if (type == archive_type::kUnknown)
        return err::kUnknownType;
    // The listeners object lives for the whole function, through extraction or until an exception.
    const OperationListeners listeners(*context, *m_listener, m_window.get(), m_helpFile);
    const ZevPtr<ZevArchiveHandle> archive =
        OpenArchive(root.get(), context.get(), m_request.archivePath.c_str(), type);
    // No names means the whole archive: pattern "*", keeping folders and recursing.
    if (m_request.names.empty()) {
        archive->Extract(context.get(), u"*", m_request.destination.c_str(), nullptr, nullptr,
                         nullptr, extract_flag::kKeepFolders | extract_flag::kRecursive);
        return 0;
    }
    const ZevPtr<ZevItemList> list = CreateItemList();
    for (const std::u16string &name : m_request.names) {
        // Folder names may end with a separator, which is stripped before the lookup. A name that
        // is no longer found is skipped without an error.
        ZevItem *item =
            archive->FindItem(ZevString(withoutTrailingSeparator(name)).c_str(), item_kind::kAll);
        if (!item)
            continue;
        addWithContents(*list, item);
        // An opened link needs what it points to beside it.
        if (m_request.kind == ViewerRequest::Kind::Open) {
            if (auto *link = ZevQuery<ZevItemLink>(item)) {
                ZevItem *target = link->ResolveLink(false);
                // A link that resolves to nothing or to itself adds nothing more.
                if (target && target != item)
                    addWithContents(*list, target);
            }
        }
    }
    // An opened link is a copy of what it points at: the application gets a file it can read
    // whatever the link's target text says.
    ZevPtr<ZevArchiveOptions> options;
    if (m_request.kind == ViewerRequest::Kind::Open) {
        options = CreateArchiveOptions(type);
        options->SetExtractFlags(options->GetExtractFlags() | extract_option::kFollowSymbolicLinks |
                                 extract_option::kFollowHardLinks);
    }
    // For Extract the options pointer stays null.
    archive->ExtractList(context.get(), list.get(), m_request.destination.c_str(), options.get(),
                         nullptr, extract_flag::kKeepFolders);
    return 0;
}

std::int32_t ViewerJob::runDelete()
{
    (void)FileSystem();
    const ZevPtr<ZevRootObject> root = CreateRootObject(0, u"brevant");
    const ZevPtr<ZevArchiveContext> context = CreateArchiveContext(root.get());
    const OperationListeners listeners(*context, *m_listener, m_window.get(), m_helpFile);
    const ZevPtr<ZevWritableArchive> archive = OpenArchiveForUpdate(
        root.get(), context.get(), m_request.archivePath.c_str(), archive_type::kZip);
    // The handle is opened as zip, but the reader's own type must also be zip, otherwise the
    // archive counts as read-only.
    if (!archive->Reader() || archive->Reader()->GetType() != archive_type::kZip)
        return err::kReadOnlyArchive;
    const std::uint32_t needed = update_state::kChangeable | update_state::kSaveOver;
    // The state must report both changeable and save-over, or nothing is deleted.
    if ((archive->GetState(false) & needed) != needed)
        return err::kReadOnlyArchive;
    std::int32_t result = 0;
    for (const std::u16string &name : m_request.names) {
        const std::u16string pattern = withoutTrailingSeparator(name);
        const std::u16string below = pattern + u"/";
        // A folder the archive holds no entry for exists only through its contents.
        std::vector<std::u16string> patterns{pattern};
        if (!name.empty() && isSeparator(name.back()))
            patterns.push_back(below + u"*");
        // Deleting works by pattern: a name that holds '*' or '?' is deleted only when its
        // patterns match nothing but the entry and its contents, so that no entry the user did
        // not choose goes with it.
        if (pattern.find_first_of(u"*?") != std::u16string::npos) {
            // The entry itself and anything under below are allowed matches. With entries "a?" and
            // "ab", deleting "a?" would also match "ab", so that name is skipped and the other
            // names are still deleted.
            const bool others = std::any_of(
                archive->Entries().begin(), archive->Entries().end(), [&](const auto &entry) {
                    const std::u16string_view entryName = entry.name.View();
                    if (entryName == pattern || entryName.substr(0, below.size()) == below)
                        return false;
                    return std::any_of(patterns.begin(), patterns.end(), [&](const auto &p) {
                        return MatchWildcard(entryName, p, match_mode::kPlain);
                    });
                });
            if (others) {
                // The error is remembered and the loop goes on with the next name.
                result = err::kInvalidName;
                continue;
            }
        }
        for (const std::u16string &p : patterns)
            archive->DeleteEntries(ZevString(p).c_str());
    }
    // Saving happens only when the state reports a modification, so a request that deleted nothing
    // does not save.
    if (archive->GetState(true) & update_state::kModified)
        archive->Save(context.get(), nullptr, nullptr);
    // Returns 0, or kInvalidName when any name was skipped.
    return result;
}

ViewerOutcome RunViewerJob(const ViewerRequest &request, QWidget *owner,
                           const std::string &helpFile)
{
    ViewerOutcome outcome;
    // The caller's outcome and the job share this listener, so the job's records stay readable
    // after the job is released.
    outcome.listener = zevCreateProgressListener();
    const ZevPtr<ViewerJob> job = ZevMake<ViewerJob>(outcome.listener, request, helpFile);
    const char *help = helpFile.empty() ? nullptr : helpFile.c_str();
    // Open uses a different progress style from Extract and Delete.
    const std::uint32_t style = request.kind == ViewerRequest::Kind::Open ? 2 : 1;
    const std::uint32_t shown = zevDisplayProgress(job.get(), style, owner, kProgressHelpId, help);
    // A nonzero return from the display cancels the job. Join waits in both cases before the
    // result is read.
    if (shown != 0)
        job->Cancel();
    job->Join();
    outcome.result = job->Result();
    return outcome;
}

ZevPtr<ZevCmnProgressListener> LoadRecord(const ZevString &path, std::int32_t result)
{
    ZevPtr<ZevCmnProgressListener> listener = zevCreateProgressListener();
    if (auto *details = ZevQuery<ZevActionDetails>(listener.get())) {
        // One load record is opened and closed with the result, which is the only shape for which
        // LoadFailed returns a value.
        details->AddRecord(op::kLoadDirectory, 0, 0, path.c_str(), 0);
        details->CloseCurrentRecord(op::kLoadDirectory, result);
    }
    return listener;
}

std::optional<bool> LoadFailed(ZevCmnProgressListener *listener)
{
    auto *details = ZevQuery<ZevActionDetails>(listener);
    // A listener without detail records gives no value.
    const DetailRecord *first = details ? details->FirstRecord() : nullptr;
    // A job loads the archive again before its own phase: its load record comes first but is
    // followed by the phase the summary reports on.
    if (!first || first->type != static_cast<std::uint64_t>(op::kLoadDirectory) ||
        details->NextSibling(first))
        return std::nullopt;
    // A nonzero result means the load failed.
    return first->result != 0;
}

// ---- Temporary folder --------------------------------------------------------------------

namespace {

constexpr char kTempPrefix[] = "ZevView";
constexpr char kLockName[] = ".lock";

std::string temporaryBase()
{
    const char *base = std::getenv("TMPDIR");
    // TMPDIR is used when it is set and not empty, and /tmp otherwise.
    return (base && *base) ? base : "/tmp";
}

// Opened entries may be decrypted copies: a viewer that was killed must not leave them behind
// for good. Each live viewer holds a lock on a file in its folder; a folder of ours whose lock
// anybody can take belongs to a viewer that is gone, and is removed.
void removeFoldersOfGoneViewers(const std::string &base)
{
    std::error_code ec;
    for (std::filesystem::directory_iterator it(base, ec), end; !ec && it != end;
         it.increment(ec)) {
        const std::string name = it->path().filename().string();
        // Only names of the mkdtemp shape count: the prefix plus exactly six characters. The
        // terminator is subtracted from sizeof.
        if (name.rfind(kTempPrefix, 0) != 0 || name.size() != sizeof(kTempPrefix) - 1 + 6)
            continue;
        const std::string folder = it->path().string();
        struct stat info {};
        // lstat does not follow a link named like ours. Only folders owned by the effective user
        // are considered.
        if (::lstat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) ||
            info.st_uid != ::geteuid())
            continue;
        const int lock =
            ::open((folder + "/" + kLockName).c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
        if (lock < 0)
            continue; // not made by a viewer, or not yet locked by its maker
        // The lock can be taken only when no live viewer holds it. It is released by the close
        // that follows.
        const bool gone = ::flock(lock, LOCK_EX | LOCK_NB) == 0;
        if (gone) {
            std::error_code removed;
            // Removal errors are ignored, so the sweep carries on with the other folders.
            std::filesystem::remove_all(folder, removed);
        }
        ::close(lock);
    }
}

} // namespace

PrivateTempFolder::~PrivateTempFolder()
{
    // A viewer that never created its folder has nothing to remove.
    if (m_path.empty())
        return;
    std::error_code ec;
    // remove_all never follows a link it meets: only what lies in the folder goes.
    std::filesystem::remove_all(m_path, ec);
    // The lock is released only after the folder has gone, so no sweep can see the folder as free
    // while it is being removed.
    if (m_lock >= 0)
        ::close(m_lock);
}

const std::string &PrivateTempFolder::Path()
{
    if (!m_path.empty())
        return m_path;
    // The folder is made on first use, and the folders of viewers that are gone are swept first.
    const std::string base = temporaryBase();
    removeFoldersOfGoneViewers(base);
    std::string pattern = base + "/" + kTempPrefix + "XXXXXX";
    // mkdtemp makes the folder with mode 0700, under a name nobody could have guessed.
    if (!::mkdtemp(pattern.data()))
        return m_path;
    // The lock file takes its name only once it is locked, so another viewer's sweep never
    // finds it free.
    const std::string unlocked = pattern + "/.new";
    // O_EXCL in the brand-new folder guarantees this process made the file.
    m_lock = ::open(unlocked.c_str(), O_RDONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    // If locking or renaming fails, the folder is still used, but without a ".lock" file. Other
    // sweeps then fail to open one and leave the folder alone.
    if (m_lock >= 0 && (::flock(m_lock, LOCK_EX | LOCK_NB) != 0 ||
                        ::rename(unlocked.c_str(), (pattern + "/" + kLockName).c_str()) != 0)) {
        ::close(m_lock);
        m_lock = -1;
    }
    // After a failed mkdtemp the path stays empty, so the next call tries again.
    m_path = pattern;
    return m_path;
}

std::string PrivateTempFolder::NewSubfolder()
{
    if (Path().empty())
        return {};
    for (int attempt = 0; attempt < 1000; ++attempt) {
        // Subfolders are numbered 1, 2, 3 and so on from m_next. A number already taken moves on
        // to the next, and after 1000 failures an empty path is returned.
        const std::string folder = m_path + "/" + std::to_string(++m_next);
        if (::mkdir(folder.c_str(), 0700) == 0)
            return folder;
    }
    return {};
}

std::string OpenedEntryPath(const std::string &folder, std::u16string_view fullName)
{
    // The folder ".../3" with the entry "docs/a.txt" gives ".../3/docs/a.txt", and a trailing
    // separator is dropped.
    return folder + "/" + ZevString(withoutTrailingSeparator(fullName)).Utf8();
}

} // namespace zev::shell
