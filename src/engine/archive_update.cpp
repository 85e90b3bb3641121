// The writable archive: pending entries, adding from the file system, renaming, deleting and
// saving through a temporary file renamed over the archive.
#include "engine/archive_update.h"

#include "engine/selector.h"
#include "engine/wildcard.h"
#include "foundation/exception.h"
#include "io/file_system.h"
#include "io/filter.h"
#include "io/memory_stream.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <filesystem>
#include <map>
#include <sys/stat.h>
#include <unistd.h>
#include <unordered_set>

namespace zev {
namespace {

// addPath keeps descending while its depth is below this. A folder reached at depth 256 is still
// added, but its contents are not read.
constexpr int kMaxDepth = 256;

bool hasWildcards(const char16_t *text)
{
    return text && std::u16string_view(text).find_first_of(u"*?") != std::u16string_view::npos;
}

std::u16string key(const ZevString &name)
{
    return std::u16string(name.View());
}

// The name without trailing separators, and whether there were any.
ZevString trimmed(const ZevString &name, bool &folder)
{
    // Backslashes become '/' first, then every trailing '/' is cut, so "a\b\\" gives "a/b" with
    // folder set. The flag is only ever set, so a name without trailing separators leaves the
    // caller's value as it was.
    ZevString out = name;
    out.ReplaceChar(u'\\', u'/');
    while (out.Length() > 0 && out.EndsWithChar(u'/')) {
        out.Truncate(out.Length() - 1);
        folder = true;
    }
    return out;
}

// A stored name from a path as given: no leading "/", no "." or ".." components, so that an
// archive never holds a name that points outside wherever it is extracted.
ZevString storedFromPath(const std::string &path)
{
    // Splits on '/' and keeps each non-empty part that is not "." or "..". A ".." is dropped, not
    // applied to the part before it, so "/x/./y/../z" gives "x/y/z". A path with no usable parts
    // gives an empty name.
    std::string out;
    std::size_t at = 0;
    while (at <= path.size()) {
        std::size_t next = path.find('/', at);
        if (next == std::string::npos)
            next = path.size();
        const std::string part = path.substr(at, next - at);
        if (!part.empty() && part != "." && part != "..") {
            if (!out.empty())
                out += '/';
            out += part;
        }
        at = next + 1;
    }
    return ZevString::FromUtf8(out);
}

// The name an entry is stored under: no trailing separators (`folder` set when there were
// some), the case changed as the options ask.
ZevString entryName(const ZevString &given, ZevArchiveOptions &options, bool &folder)
{
    // When both case flags are set, lower case wins.
    ZevString name = trimmed(given, folder);
    if (options.GetExtractFlags() & extract_option::kLowerCase)
        name.MakeLower();
    else if (options.GetExtractFlags() & extract_option::kUpperCase)
        name.MakeUpper();
    return name;
}

// A file to add, opened on first use: a writer that compressed the file ahead on its own
// threads never touches it, which saves the open, stat, seek and close of every small file.
// Until then it answers what a file opened for reading answers; a file that cannot be opened
// fails as if the open had happened first (the error names the path).
class DeferredSourceFile final : public ZevFilter {
public:
    explicit DeferredSourceFile(ZevString path) : m_path(std::move(path)) {}

    std::uint32_t Read(void *buffer, std::uint32_t count) override
    {
        open();
        return ZevFilter::Read(buffer, count);
    }
    std::uint64_t Seek(std::int64_t offset, int origin, std::int32_t volume) override
    {
        // A rewind to the start before anything was opened is answered without opening, so a
        // writer that seeks to 0 on a source it then never reads costs no open.
        if (!m_inner && offset == 0 && origin == kSeekBegin)
            return 0; // where a file just opened stands
        open();
        return ZevFilter::Seek(offset, origin, volume);
    }
    std::uint64_t Tell() override { return m_inner ? ZevFilter::Tell() : 0; }
    bool IsOpen() override { return !m_closed; }
    std::uint32_t GetCapabilities(ZevStat *record) override
    {
        // Without a record, the capabilities of a readable, seekable, reopenable file are answered
        // from constants; asking for a record forces the open.
        if (!m_inner && !record)
            return cap::kTell | cap::kSeekable | cap::kReadable | cap::kReopenable;
        open();
        return ZevFilter::GetCapabilities(record);
    }
    void Reopen(ZevPtr<ZevStream> &out) override
    {
        open();
        m_inner->Reopen(out);
    }
    void CopyTo(ZevStream *target, std::uint64_t size, std::uint64_t *bytesRead,
                std::uint64_t *bytesWritten) override
    {
        open();
        ZevFilter::CopyTo(target, size, bytesRead, bytesWritten);
    }
    void Close() override
    {
        // Once closed, open() refuses with kStreamNotOpen, so a source closed before its first
        // read is never opened.
        m_closed = true;
        if (m_inner)
            ZevFilter::Close();
    }

private:
    // Opens at most once, for reading with read sharing, and only an existing file. On failure,
    // the exception carries the open's code and the path; writeEntries compares that text with the
    // entry's source path to tell a skipped source fault from a fatal one.
    void open()
    {
        if (m_inner)
            return;
        if (m_closed)
            throw ZevException(err::kStreamNotOpen);
        std::int32_t code = 0;
        m_inner = OpenFile(m_path.c_str(), access::kRead, share::kRead, disposition::kOpenExisting,
                           &code);
        if (!m_inner)
            throw ZevFileException(code, m_path.c_str(), 0);
    }

    ZevString m_path;
    bool m_closed = false;
};

// Files with more than one link added through one context to one archive, by identity (device
// and inode), each with the stored name of the first entry added for it.
class LinkCreateMap final : public ZevImpl<ZevObject> {
public:
    void *QueryInterface(std::uint32_t) override { return nullptr; }
    std::map<std::pair<dev_t, ino_t>, ZevString> names;
};

// The map is scoped by the archive pointer, so two archives adding through one context keep
// separate maps. The first call creates the map and stores it in the context, and later calls find
// that same object.
LinkCreateMap &linkCreateMap(ZevArchiveContext &context, const void *archive)
{
    ZevPtr<ZevObject> found;
    context.GetScopedNamedObject(found, archive, u"LinkCreateMap");
    if (found)
        return *static_cast<LinkCreateMap *>(found.get());
    auto created = ZevMake<LinkCreateMap>();
    ZevPtr<ZevObject> previous;
    context.SetScopedNamedObject(previous, archive, u"LinkCreateMap", created.get());
    return *created; // the context holds it now
}

// The mode's low 16 bits go into the high half of the attributes, plus the directory flag for
// folders and the read-only flag when the owner write bit is clear; mode 0100644 gives 0x81A40000,
// not read-only. Only regular files carry a size. A symbolic link's target is read up to 4096
// bytes, and a failed read leaves it empty.
ZevStat recordOf(const struct stat &st, const ZevString &name, const std::string &path)
{
    ZevStat record;
    record.SetMask(0);
    record.SetName(name);
    std::uint32_t attributes = static_cast<std::uint32_t>(st.st_mode & 0xFFFF) << 16;
    if (S_ISDIR(st.st_mode))
        attributes |= attr::kDirectory;
    if (!(st.st_mode & S_IWUSR))
        attributes |= attr::kReadOnly;
    record.SetAttributes(attributes);
    record.SetTime(kTimeLastWrite, ZevTime::FromUnixTime(st.st_mtime));
    record.SetTime(kTimeLastAccess, ZevTime::FromUnixTime(st.st_atime));
    record.SetSize(S_ISREG(st.st_mode) ? static_cast<std::uint64_t>(st.st_size) : 0);
    if (S_ISLNK(st.st_mode)) {
        std::string target(4096, '\0');
        const ssize_t n = ::readlink(path.c_str(), target.data(), target.size());
        target.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
        record.SetLinkType(kLinkSymbolic);
        record.SetLinkTarget(ZevString::FromUtf8(target));
    }
    return record;
}

ZevEntrySettings settingsOf(ZevArchiveOptions &options)
{
    ZevEntrySettings settings;
    std::uint32_t type = 0, level = 0, param = 0;
    options.GetMethod(type, level, param);
    settings.method = static_cast<std::uint16_t>(type);
    settings.level = level;
    settings.mode = param;
    std::uint32_t keyLength = 0, flags = 0;
    // 1 traditional, or the identifier of an AES cipher (the writer knows which it can do).
    settings.encryption = options.GetEncryption(keyLength, flags);
    return settings;
}

// Entries kept from the old archive are dated by their item and new ones by their record, since
// loadEntries fills no record for old entries.
ZevTime timeOf(const ZevWritableArchive::Entry &entry)
{
    return entry.old ? entry.old->GetTime(kTimeLastWrite) : entry.record.GetTime(kTimeLastWrite);
}

// Records the CRC verdicts while a saved archive is tested.
class CheckWatch final : public ZevImpl<ZevProgressListener> {
public:
    std::int32_t OnBegin(ZevObject *, ZevObject *, std::int32_t, const char16_t *,
                         std::uint64_t) override
    {
        return 0;
    }
    std::int32_t OnProgress(ZevObject *, ZevObject *, std::int32_t, const char16_t *, std::uint64_t,
                            std::uint64_t) override
    {
        return 0;
    }
    std::int32_t OnEnd(ZevObject *, ZevObject *, std::int32_t operation, const char16_t *,
                       std::int32_t result) override
    {
        // Only the first non-zero result of a CRC check is kept; the operation is compared on its
        // low 16 bits.
        if ((operation & 0xFFFF) == op::kCrcCheck && result != 0 && failure == 0)
            failure = result;
        return 0;
    }
    std::int32_t failure = 0;
};

// Opens the path with the given flags and fsyncs it. A failed open or sync throws a file exception
// with the mapped errno and the path, and the descriptor is closed on both outcomes.
void syncPath(const std::string &path, int flags)
{
    const int fd = ::open(path.c_str(), flags | O_CLOEXEC);
    if (fd < 0 || ::fsync(fd) != 0) {
        const std::uint32_t error = static_cast<std::uint32_t>(errno);
        if (fd >= 0)
            ::close(fd);
        throw ZevFileException(MapError(error), ZevString::FromUtf8(path).c_str(), error);
    }
    ::close(fd);
}

} // namespace

// The state starts with every right. Saving over is then taken away when there is no reader, when
// the reader's tree flags exceed 1, when the existing file is read-only, or for the listed types.
// A path naming a folder throws kAccessDenied with EISDIR.
ZevWritableArchive::ZevWritableArchive(ZevObject *root, const ZevString &path, std::uint32_t type,
                                       ZevArchive *reader, ZevWriterFactory factory)
    : m_root(root), m_path(path), m_type(type), m_reader(reader), m_factory(factory),
      m_options(CreateArchiveOptions(type))
{
    if (!root || !factory)
        throw ZevException(err::kBadArgument);
    m_state = update_state::kChangeable | update_state::kSaveOver | update_state::kSaveAs;
    if (reader) {
        if (const char16_t *comment = reader->GetArchiveComment())
            m_comment = comment;
        if (reader->GetTreeFlags() > 1)
            m_state &= ~update_state::kSaveOver;
        loadEntries();
    } else {
        m_state &= ~update_state::kSaveOver;
    }
    if (!path.Empty() && FileSystem().IsDirectory(path.c_str()))
        throw ZevFileException(err::kAccessDenied, path.c_str(), EISDIR);
    std::uint32_t attributes = 0;
    // The read-only test applies only when GetAttributes succeeds; an archive whose attributes
    // cannot be read keeps kSaveOver.
    if (reader && FileSystem().GetAttributes(attributes, path.c_str()) &&
        (attributes & attr::kReadOnly))
        m_state &= ~update_state::kSaveOver;
    // Types from 0x100 on are written by a format inside another (a tar in a compressed file).
    if (type == 2 || (type >= 8 && type <= 10) || (type > 12 && type < 20) ||
        (type > 21 && type < 0x100))
        m_state &= ~update_state::kSaveOver;
}

ZevWritableArchive::~ZevWritableArchive() = default;

void *ZevWritableArchive::QueryInterface(std::uint32_t id)
{
    if (id == kClassId)
        return this;
    return ZevImpl<ZevObject>::QueryInterface(id);
}

// Implicit items are left out, and folders are told by the item's folder property, which replaces
// the flag that trimmed sets. The kept entries are then ordered by location offset, with items at
// equal offsets keeping the reader's order. Without a reader, the list stays empty.
void ZevWritableArchive::loadEntries()
{
    m_entries.clear();
    if (m_reader) {
        ZevPtr<ZevItemEnumerator> items;
        m_reader->Enumerate(items, item_kind::kAll, true, 0);
        std::vector<std::pair<std::uint64_t, Entry>> found;
        while (items->HasNext()) {
            ZevItem *item = items->Next();
            if (item->GetProperties() & item_prop::kImplicit)
                continue;
            Entry entry;
            ZevString name;
            item->GetName(name, 0, true);
            entry.name = trimmed(name, entry.folder);
            entry.folder = (item->GetProperties() & item_prop::kFolder) != 0;
            entry.old = item;
            found.emplace_back(item->GetLocationOffset(), std::move(entry));
        }
        // Archive order, so that a rewrite keeps the entries where they were.
        std::stable_sort(found.begin(), found.end(),
                         [](const auto &a, const auto &b) { return a.first < b.first; });
        for (auto &f : found)
            m_entries.push_back(std::move(f.second));
    }
    reindex();
}

// Rebuilt after any change that moves or renames entries. When two entries share a name, the one
// later in the list wins the index.
void ZevWritableArchive::reindex()
{
    m_index.clear();
    for (std::size_t i = 0; i < m_entries.size(); ++i)
        m_index[key(m_entries[i].name)] = i;
}

std::int64_t ZevWritableArchive::find(const ZevString &name) const
{
    auto it = m_index.find(key(name));
    return it == m_index.end() ? -1 : static_cast<std::int64_t>(it->second);
}

void ZevWritableArchive::requireChangeable() const
{
    if (!(m_state & update_state::kChangeable))
        throw ZevException(err::kReadOnlyArchive);
}

// A refresh can only take kSaveOver away, for every type but 0 and 17; only a successful Save sets
// it back.
std::uint32_t ZevWritableArchive::GetState(bool refresh)
{
    if (refresh && m_type != 0 && m_type != 17)
        m_state &= ~update_state::kSaveOver;
    return m_state;
}

void ZevWritableArchive::SetComment(const char16_t *text)
{
    requireChangeable();
    m_comment = text ? ZevString(text) : ZevString();
    m_state |= update_state::kModified;
}

// Answers true when an entry was added or replaced and false when it was left out; a cancel from
// the item filter throws. A trailing separator on the record's name makes the entry a folder even
// when the record says otherwise.
bool ZevWritableArchive::AddEntry(ZevArchiveContext *context, const ZevStat &record,
                                  ZevStream *source, const ZevString &sourcePath,
                                  ZevArchiveOptions *options, std::uint32_t flags)
{
    requireChangeable();
    ZevArchiveOptions &opts = options ? *options : *m_options;
    bool folder = record.IsDirectory();
    ZevString name = entryName(record.GetName(), opts, folder);
    if (name.Empty())
        throw ZevException(err::kInvalidName);

    std::int64_t at = find(name);
    const std::uint32_t updateMode = opts.GetUpdateMode();
    // Re-adding a folder already held, with kKeepFolder set, changes nothing. addPath sets that
    // flag so that held folders are not replaced while their contents are added.
    if (at >= 0 && m_entries[at].folder && folder && (flags & add_flag::kKeepFolder))
        return false;
    if (updateMode == kUpdateFreshen && at < 0)
        return false;
    // Both freshen and update compare dates. An existing entry dated 1000 stops a new file dated
    // 1000 or 1001, and one dated 1002 replaces it.
    if (at >= 0 && (updateMode == kUpdateFreshen || updateMode == kUpdateNewer)) {
        // DOS times count in steps of two seconds: a second's difference is no change.
        const ZevTime existing = timeOf(m_entries[at]);
        if (existing.ToUnixTime() + 1 >= record.GetTime(kTimeLastWrite).ToUnixTime())
            return false;
    } else if (at >= 0 && m_entries[at].old) {
        switch (opts.GetOverwriteMode()) {
        case 2:
        case 3:
            break;
        // Without a context or an item filter, asking means skipping. Any non-zero answer skips,
        // an empty new name replaces, and a new name is asked about again only while it too hits
        // an old entry. A new name matching a pending entry replaces that entry.
        case kOverwriteAsk: {
            ZevPtr<ZevItemFilterListener> filter;
            if (context)
                context->GetItemFilterListener(filter);
            if (!filter)
                return false;
            for (;;) {
                ZevStat existing;
                m_entries[at].old->Stat(existing, true, 0);
                ZevString newName;
                const std::int32_t answer = CheckCancel(
                    filter->ConfirmReplace(this, name.c_str(), existing, record,
                                           ZevItemFilterListener::kEntryExists, newName));
                if (answer != 0)
                    return false;
                if (newName.Empty())
                    break;
                bool ignored = false;
                name = trimmed(newName, ignored);
                at = find(name);
                if (at < 0 || !m_entries[at].old)
                    break;
            }
            break;
        }
        default:
            return false;
        }
    }
    Entry entry;
    entry.name = name;
    entry.folder = folder;
    entry.source = source;
    entry.sourcePath = sourcePath;
    entry.record = record;
    entry.record.SetName(name);
    entry.settings = settingsOf(opts);
    // Bit 0x02 of the after-add flags becomes 0x20000, the mark Save reads to delete the source
    // after a successful save.
    if (opts.GetAfterAddFlags() & 0x02)
        entry.afterAdd = 0x20000;
    // A replaced entry keeps its place in the list and so its index; a new one goes at the end.
    if (at >= 0) {
        m_entries[at] = std::move(entry);
    } else {
        m_entries.push_back(std::move(entry));
        m_index[key(name)] = m_entries.size() - 1;
    }
    // addPath reads this to learn the name actually stored, which a filter's new name can make
    // differ from the one it passed.
    m_lastAdded = name;
    m_state |= update_state::kModified;
    return true;
}

// Returns how many entries were added at and below path. A path that cannot be stat'ed, the
// archive itself, a device, pipe or socket, and anything the selector or filter rejects count 0,
// and a rejected folder's contents are never visited.
std::uint32_t ZevWritableArchive::addPath(ZevArchiveContext *context, const std::string &path,
                                          const ZevString &stored, ZevArchiveOptions *options,
                                          ZevSelector *selector, std::uint32_t flags, int depth)
{
    ZevArchiveOptions &opts = options ? *options : *m_options;
    struct stat st {};
    const bool follow = (opts.GetExtractFlags() & extract_option::kFollowSymbolicLinks) != 0;
    // Symbolic links are followed only with kFollowSymbolicLinks; otherwise the link itself is
    // recorded.
    if ((follow ? ::stat(path.c_str(), &st) : ::lstat(path.c_str(), &st)) != 0)
        return 0;
    // The archive never goes into itself.
    if (depth == 0) {
        struct stat self {};
        // The archive's identity is taken once per top-level call. A path that does not exist yet
        // leaves m_selfKnown false, so nothing is excluded.
        m_selfKnown = !m_path.Empty() && ::stat(SystemPath(m_path.c_str()).c_str(), &self) == 0;
        m_selfDevice = self.st_dev;
        m_selfInode = self.st_ino;
    }
    if (m_selfKnown && m_selfDevice == st.st_dev && m_selfInode == st.st_ino)
        return 0;
    if (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode) && !S_ISLNK(st.st_mode))
        return 0; // devices, pipes and sockets have no data to keep
    ZevStat record = recordOf(st, stored, path);
    const ZevString full = ZevString::FromUtf8(path);
    if (selector && !selector->Accept(record))
        return 0;
    if (context) {
        ZevPtr<ZevItemFilterListener> filter;
        context->GetItemFilterListener(filter);
        if (filter && CheckCancel(filter->Filter(this, full.c_str(), record,
                                                 ZevItemFilterListener::kAdding)) != 0)
            return 0;
    }
    if (!S_ISDIR(st.st_mode)) {
        // A file with other links already added through this context becomes a link to the
        // first entry made for it; the file's path stays with the entry, so that the save can
        // still write the data should that entry be gone by then.
        LinkCreateMap *links = nullptr;
        const std::pair<dev_t, ino_t> identity{st.st_dev, st.st_ino};
        // Only regular files with more than one link, added with a context and without
        // kFollowHardLinks, take part.
        if (S_ISREG(st.st_mode) && st.st_nlink > 1 && context &&
            !(opts.GetExtractFlags() & extract_option::kFollowHardLinks)) {
            links = &linkCreateMap(*context, this);
            const auto known = links->names.find(identity);
            bool ignored = false;
            // Re-adding the file under the name already recorded keeps it a full entry. For a
            // link, the owner and group are cut to 16 bits.
            if (known != links->names.end() &&
                known->second.View() != entryName(stored, opts, ignored).View()) {
                record.SetLinkType(kLinkHard);
                record.SetLinkTarget(known->second);
                record.SetUserId(static_cast<std::uint16_t>(st.st_uid));
                record.SetGroupId(static_cast<std::uint16_t>(st.st_gid));
            }
        }
        // Only regular files get a source path, opened at save time; links and folders carry no
        // data source.
        if (!AddEntry(context, record, nullptr, S_ISREG(st.st_mode) ? full : ZevString(), options,
                      flags))
            return 0;
        // Full entries, whether first sightings or same-name re-adds, record m_lastAdded as the
        // file's name, replacing any earlier name.
        if (links && record.GetLinkType() != kLinkHard)
            links->names.insert_or_assign(identity, m_lastAdded);
        return 1;
    }
    // The folder is recursed into even when AddEntry leaves it out, so adding a held folder again
    // picks up new contents; only the selector, the filter or the earlier checks stop the descent.
    std::uint32_t added =
        AddEntry(context, record, nullptr, ZevString(), options, flags | add_flag::kKeepFolder) ? 1
                                                                                                : 0;
    if (!(flags & add_flag::kRecurse) || depth >= kMaxDepth)
        return added;
    std::vector<std::string> children;
    std::error_code ec;
    // Listing errors land in ec and are not thrown, so an unreadable folder simply has no
    // children. Names are sorted byte-wise so entries go in a fixed order.
    for (const auto &child : std::filesystem::directory_iterator(path, ec))
        children.push_back(child.path().filename().string());
    std::sort(children.begin(), children.end());
    for (const auto &child : children) {
        if (ZevString::FromUtf8(child).Utf8() != child) {
            // A name that is no UTF-8 cannot be stored or opened again through the engine's
            // strings: reported, never dropped in silence.
            if (context)
                CheckCancel(context->NotifyEvent(this, nullptr, op::kAddThroughHandle,
                                                 ZevString::FromUtf8(path + "/" + child).c_str(),
                                                 err::kUnmappable));
            continue;
        }
        ZevString childName = stored;
        childName.Append(u"/");
        childName.Append(ZevString::FromUtf8(child));
        added +=
            addPath(context, path + "/" + child, childName, options, selector, flags, depth + 1);
    }
    return added;
}

// The stored name is, in order of choice: the given name, trimmed; with kWithPath, the part below
// the base path when path storing is on and the full path starts with the base, else the whole
// path cleaned by storedFromPath; or else the file name alone. With base "/home/u/",
// "/home/u/docs/a.txt" is stored as "docs/a.txt" and "/tmp/a.txt" as "tmp/a.txt".
std::uint32_t ZevWritableArchive::AddFile(ZevArchiveContext *context, const char16_t *path,
                                          const char16_t *storedName, ZevArchiveOptions *options,
                                          ZevSelector *selector, std::uint32_t flags)
{
    if (!path)
        throw ZevException(err::kBadArgument);
    if (hasWildcards(path))
        throw ZevException(err::kInvalidName);
    requireChangeable();
    const std::string system = SystemPath(path);
    ZevString stored;
    if (storedName && *storedName) {
        bool ignored = false;
        stored = trimmed(ZevString(storedName), ignored);
    } else if (flags & add_flag::kWithPath) {
        ZevArchiveOptions &opts = options ? *options : *m_options;
        ZevString base;
        opts.GetBasePath(base);
        ZevString full;
        FileSystem().GetFullPath(full, path);
        if (opts.GetPathStoring() != 0 && !base.Empty() && full.StartsWith(base.c_str()))
            stored = storedFromPath(SystemPath(full.c_str() + base.Length()));
        else
            stored = storedFromPath(system);
    } else {
        // A path ending in a separator has an empty file name, so without a stored name or
        // kWithPath it adds nothing.
        stored = ZevString::FromUtf8(std::filesystem::path(system).filename().string());
    }
    if (stored.Empty())
        return 0;
    return addPath(context, system, stored, options, selector, flags, 0);
}

std::uint32_t ZevWritableArchive::AddFolder(ZevArchiveContext *context, const char16_t *path,
                                            const char16_t *storedName, ZevArchiveOptions *options,
                                            ZevSelector *selector, std::uint32_t flags)
{
    return AddFile(context, path, storedName, options, selector, flags);
}

// Renaming a folder moves every entry whose name starts with the folder name and '/', so renaming
// "a" to "b" turns "a/x" into "b/x". Every clash is checked before any name changes, so a throw
// leaves the names as they were. The new name is trimmed but its case is not changed.
void ZevWritableArchive::RenameEntry(const char16_t *name, const char16_t *newName)
{
    if (!name || !newName)
        throw ZevException(err::kBadArgument);
    if (hasWildcards(newName))
        throw ZevException(err::kInvalidName);
    requireChangeable();
    bool ignored = false;
    const ZevString from = trimmed(ZevString(name), ignored);
    const ZevString to = trimmed(ZevString(newName), ignored);
    const std::int64_t at = find(from);
    if (at < 0)
        throw ZevException(err::kEntryMissing, name);
    if (to.Empty())
        throw ZevException(err::kInvalidName);
    if (find(to) >= 0)
        throw ZevException(err::kEntryExists, newName);
    const std::u16string prefix = key(from) + u"/";
    std::vector<std::pair<std::size_t, ZevString>> renames = {{static_cast<std::size_t>(at), to}};
    if (m_entries[at].folder) {
        for (std::size_t i = 0; i < m_entries.size(); ++i) {
            const std::u16string current = key(m_entries[i].name);
            if (current.compare(0, prefix.size(), prefix) == 0) {
                ZevString moved = to;
                moved.Append(u"/");
                moved.Append(std::u16string_view(current).substr(prefix.size()));
                if (find(moved) >= 0)
                    throw ZevException(err::kEntryExists, moved.c_str());
                renames.emplace_back(i, moved);
            }
        }
    }
    for (auto &[i, moved] : renames) {
        m_entries[i].name = moved;
        m_entries[i].record.SetName(moved);
    }
    reindex();
    m_state |= update_state::kModified;
}

// Marks only entries from the old archive, never folders, whose full name matches the pattern.
// Each marked entry gets the options' current settings for the rewrite. The archive is marked
// modified only when the returned count is above 0.
std::uint32_t ZevWritableArchive::Recompress(const char16_t *pattern, ZevArchiveOptions *options)
{
    if (!pattern)
        throw ZevException(err::kBadArgument);
    requireChangeable();
    ZevArchiveOptions &opts = options ? *options : *m_options;
    bool ignored = false;
    const ZevString wanted = trimmed(ZevString(pattern), ignored);
    std::uint32_t marked = 0;
    for (auto &entry : m_entries) {
        if (!entry.old || entry.folder ||
            !MatchWildcard(entry.name.View(), wanted.View(), match_mode::kPlain))
            continue;
        entry.recompress = true;
        entry.settings = settingsOf(opts);
        ++marked;
    }
    if (marked)
        m_state |= update_state::kModified;
    return marked;
}

// Works in two passes. Matching folders are collected with a trailing '/', then every matching
// entry goes, along with every entry under a matched folder. The separator keeps folder "a" from
// taking "ab" with it, while "a/x" goes.
std::uint32_t ZevWritableArchive::DeleteEntries(const char16_t *pattern)
{
    if (!pattern)
        throw ZevException(err::kBadArgument);
    requireChangeable();
    bool ignored = false;
    const ZevString wanted = trimmed(ZevString(pattern), ignored);
    std::vector<std::u16string> folders;
    for (const auto &entry : m_entries) {
        if (entry.folder && MatchWildcard(entry.name.View(), wanted.View(), match_mode::kPlain))
            folders.push_back(key(entry.name) + u"/");
    }
    const std::size_t before = m_entries.size();
    std::erase_if(m_entries, [&](const Entry &entry) {
        if (MatchWildcard(entry.name.View(), wanted.View(), match_mode::kPlain))
            return true;
        const std::u16string name = key(entry.name);
        return std::any_of(folders.begin(), folders.end(), [&](const std::u16string &folder) {
            return name.compare(0, folder.size(), folder) == 0;
        });
    });
    const std::uint32_t removed = static_cast<std::uint32_t>(before - m_entries.size());
    if (removed) {
        reindex();
        m_state |= update_state::kModified;
    }
    return removed;
}

// Each new file that has a path and no stream is announced to the writer before any entry is
// written. Each entry is then written in list order between a begin and an end notification.
// m_failed counts entries skipped for an unreadable source.
void ZevWritableArchive::writeEntries(ZevArchiveContext *context, ZevArchiveWriter &writer)
{
    m_failed = 0;
    std::unordered_set<std::u16string> written; // files in the new archive so far
    writer.SetComment(m_comment);
    for (const auto &entry : m_entries) {
        if (!entry.old && !entry.folder && !entry.source && !entry.sourcePath.Empty())
            writer.Upcoming(entry.record, entry.sourcePath, entry.settings);
    }
    for (auto &entry : m_entries) {
        ZevString shown = entry.name;
        if (entry.folder)
            shown.Append(u"/");
        const std::uint64_t size = entry.folder ? 0
                                   : entry.old  ? entry.old->GetUncompressedSize()
                                                : entry.record.GetSize();
        // A cancel at the begin throws here, outside the try, so that entry gets no end
        // notification.
        if (context)
            CheckCancel(
                context->NotifyBegin(this, entry.old.get(), op::kCompress, shown.c_str(), size));
        std::int32_t result = 0;
        try {
            ZevStat record = entry.record;
            // A hard link needs its target earlier in the new archive; when that entry was
            // deleted, renamed or could not be read, the file's own data go in instead.
            const bool hardLink = !entry.old && record.GetLinkType() == kLinkHard &&
                                  written.count(key(record.GetLinkTarget())) != 0;
            // Clearing both mask bits makes the record an ordinary file for the writer.
            if (!entry.old && record.GetLinkType() == kLinkHard && !hardLink)
                record.mask &=
                    static_cast<std::uint16_t>(~(stat_mask::kLinkType | stat_mask::kLinkTarget));
            if (entry.old && entry.recompress) {
                writer.RecompressOldEntry(m_reader.get(), entry.old.get(), shown, entry.settings);
            } else if (entry.old) {
                writer.CopyOldEntry(m_reader.get(), entry.old.get(), shown);
            } else if (hardLink) {
                record.SetName(shown);
                writer.AddNewEntry(record, nullptr, entry.settings);
            } else {
                ZevPtr<ZevStream> source = entry.source;
                // An entry with only a path gets a deferred file, opened on the writer's first
                // read. A stream given with the entry is rewound to its start so that it is read
                // whole.
                if (!source && !entry.sourcePath.Empty() && !entry.folder) {
                    source = ZevPtr<ZevStream>(ZevMake<DeferredSourceFile>(entry.sourcePath).get());
                } else if (source) {
                    source->Seek(0, kSeekBegin, kCurrentVolume);
                }
                record.SetName(shown);
                writer.AddNewEntry(record, source.get(), entry.settings);
            }
        } catch (const ZevException &e) {
            // Each failure inside the try still gets an end notification with its code. A skipped
            // source never enters written, so a later hard link to it gets the file's own data.
            result = e.code;
            // A source that cannot be read is skipped and reported; anything else (the output,
            // a cancel) ends the save.
            // (A file exception carries its path in the text without the text flag.)
            const bool sourceFault = !entry.old && !entry.sourcePath.Empty() && !e.text.Empty() &&
                                     e.text.View() == entry.sourcePath.View();
            if (context)
                context->NotifyEnd(this, entry.old.get(), op::kCompress, shown.c_str(), result);
            if (!sourceFault)
                throw;
            ++m_failed;
            continue;
        }
        if (!entry.folder)
            written.insert(key(entry.name));
        if (context)
            context->NotifyEnd(this, entry.old.get(), op::kCompress, shown.c_str(), 0);
    }
}

// Writes straight to the given stream with no temporary file, test, rename or reload, so the
// state, the entries and kModified stay as they are. A null options argument means default save
// options.
void ZevWritableArchive::SaveTo(ZevArchiveContext *context, ZevStream *output,
                                ZevSaveOptions *options)
{
    if (!output)
        throw ZevException(err::kBadArgument);
    if (!(m_state & update_state::kSaveAs))
        throw ZevException(err::kReadOnlyArchive);
    ZevPtr<ZevSaveOptions> defaults;
    if (!options)
        defaults = ZevMake<ZevSaveOptions>(), options = defaults.get();
    // The check counts the entries plus one: with a maximum of 100, 99 entries pass and 100 throw
    // kTooManyItems.
    if (m_entries.size() + 1 > options->GetMaxItems())
        throw ZevException(err::kTooManyItems);
    auto writer = m_factory(m_type, context, m_root.get());
    writer->SetThreads(options->GetThreads());
    writer->BeginArchive(output);
    writeEntries(context, *writer);
    writer->FinishArchive();
}

// Saving over the archive's own file needs kSaveOver, and any other target needs kSaveAs. A null
// or empty target means the archive's own path, and saving counts as "over" only when there is a
// reader.
void ZevWritableArchive::Save(ZevArchiveContext *context, const char16_t *target,
                              ZevSaveOptions *options)
{
    ZevString path;
    FileSystem().GetFullPath(path, target && *target ? target : m_path.c_str());
    ZevString own;
    if (!m_path.Empty())
        FileSystem().GetFullPath(own, m_path.c_str());
    const bool over = !own.Empty() && own.View() == path.View() && m_reader;
    if (!(m_state & (over ? update_state::kSaveOver : update_state::kSaveAs)))
        throw ZevException(err::kReadOnlyArchive);
    ZevPtr<ZevSaveOptions> defaults;
    if (!options)
        defaults = ZevMake<ZevSaveOptions>(), options = defaults.get();
    const std::string system = SystemPath(path.c_str());
    const std::string folder = std::filesystem::path(system).parent_path().string();

    // These are declared outside the try so that both handlers can close the old descriptor and
    // the output and delete a temporary file that was not yet renamed.
    ZevString temp;
    ZevPtr<ZevStream> out;
    int oldFd = -1;
    try {
        if (context)
            CheckCancel(
                context->NotifyBegin(this, nullptr, op::kSave, path.c_str(), m_entries.size() + 1));
        if (m_entries.size() + 1 > options->GetMaxItems())
            throw ZevException(err::kTooManyItems);
        // The new archive is made beside the old one, so that one rename puts it in place.
        const ZevString folderName = ZevString::FromUtf8(folder.empty() ? "." : folder);
        // The temporary file goes in the target's folder when that folder is writable, else in the
        // options' temporary folder.
        FileSystem().GetTempFileName(temp,
                                     ::access(folder.empty() ? "." : folder.c_str(), W_OK) == 0
                                         ? folderName.c_str()
                                         : options->GetTempFolder().c_str());
        out = OpenFile(temp.c_str(), access::kReadWrite, 0, disposition::kCreateAlways);
        auto writer = m_factory(m_type, context, m_root.get());
        writer->SetThreads(options->GetThreads());
        writer->BeginArchive(out.get());
        writeEntries(context, *writer);
        // FinishArchive's reader on the new file serves the test and, after the rename, becomes
        // the archive's reader.
        ZevPtr<ZevArchive> reloaded = writer->FinishArchive();
        // The test extracts every file to a null sink with the watch attached to the caller's
        // context, or to a new one rooted at m_root. The watch is removed on every path, and the
        // first CRC failure it saw throws only after all files were tried.
        if (options->GetTestResult()) {
            if (!reloaded)
                throw ZevException(err::kNullObject);
            auto watch = ZevMake<CheckWatch>();
            ZevPtr<ZevArchiveContext> own_context(context);
            if (!context)
                own_context = CreateArchiveContext(m_root.get());
            own_context->AddProgressListener(watch.get());
            try {
                ZevPtr<ZevItemEnumerator> items;
                reloaded->Enumerate(items, item_kind::kFiles, true, 0);
                while (items->HasNext()) {
                    auto sink = CreateNullSink();
                    try {
                        reloaded->ExtractItemTo(own_context.get(), items->Next(), sink.get(), 0x4);
                    } catch (const ZevException &e) {
                        // An entry kept from the old archive under a password nobody gave
                        // cannot be tested; anything else fails the test.
                        if (e.code != 6 && e.code != 8 && e.code != 9 && e.code != 11)
                            throw;
                    }
                }
            } catch (...) {
                own_context->RemoveProgressListener(watch.get());
                throw;
            }
            own_context->RemoveProgressListener(watch.get());
            if (watch->failure)
                throw ZevException(watch->failure);
        }
        const std::string tempSystem = SystemPath(temp.c_str());
        struct stat old {};
        // The new file takes the old file's permission bits, masked to 07777, or 0644 when there
        // was no old file; an old mode of 0100600 gives 0600.
        if (::stat(system.c_str(), &old) == 0)
            ::chmod(tempSystem.c_str(), old.st_mode & 07777);
        else
            ::chmod(tempSystem.c_str(), 0644);
        // The data is synced before the rename, so it is on disk before the archive's name points
        // at it.
        syncPath(tempSystem, O_RDONLY);
        // With wiping on, the old file is opened before the rename, so the descriptor still
        // reaches the old data once the name points at the new file. O_NOFOLLOW stops the open
        // from following a link at that path.
        if (over && options->GetWipeMode() != 0)
            oldFd = ::open(system.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW);
        // rename replaces the target in one step, so the archive path names either the old file or
        // the new one.
        if (::rename(tempSystem.c_str(), system.c_str()) != 0) {
            const std::uint32_t error = static_cast<std::uint32_t>(errno);
            throw ZevFileException(err::kFileSystem, path.c_str(), error);
        }
        // Cleared at once, so a failure from here on never deletes the file now under the
        // archive's name.
        temp = ZevString();
        syncPath(folder.empty() ? "." : folder, O_RDONLY | O_DIRECTORY);
        if (oldFd >= 0) {
            WipeDescriptor(context, this, oldFd, static_cast<std::uint64_t>(old.st_size),
                           path.c_str(), options->GetWipeMode());
            ::close(oldFd);
            oldFd = -1;
        }
        // From here on the archive is the new file.
        std::vector<Entry> saved = std::move(m_entries);
        m_reader = reloaded;
        m_path = path;
        m_state &= ~update_state::kModified;
        m_state |= update_state::kSaveOver;
        loadEntries();
        // Sources moved into the archive go now that it is safe.
        std::uint32_t moved = 0;
        // Only entries AddEntry marked and that have a source path count; addPath gives folders
        // and links no path. Without a context, no source is deleted.
        for (const auto &entry : saved)
            moved += (entry.afterAdd & 0x20000) && !entry.sourcePath.Empty() ? 1 : 0;
        if (moved && context) {
            CheckCancel(context->NotifyBegin(this, nullptr, op::kDeleteSources, nullptr, moved));
            std::uint32_t done = 0;
            for (auto it = saved.rbegin(); it != saved.rend(); ++it) {
                if (!(it->afterAdd & 0x20000) || it->sourcePath.Empty())
                    continue;
                CheckCancel(context->NotifyProgress(this, nullptr, op::kDeleteSources,
                                                    it->sourcePath.c_str(), ++done, moved));
                // A failed wipe is reported as an event, and the next source is still tried.
                if (!WipePath(context, this, it->sourcePath.c_str(), options->GetWipeMode()))
                    context->NotifyEvent(this, nullptr, 31, it->sourcePath.c_str(), 5);
            }
            context->NotifyEnd(this, nullptr, op::kDeleteSources, nullptr, 0);
        }
        if (context)
            context->NotifyEnd(this, nullptr, op::kSave, path.c_str(), 0);
    } catch (const ZevException &e) {
        if (oldFd >= 0)
            ::close(oldFd);
        if (out)
            out->Close();
        if (!temp.Empty())
            FileSystem().DeleteFile(temp.c_str());
        // A full disk shows as a short write: there is no room for the new archive.
        const std::int32_t code = e.code == err::kShortWrite ? err::kNoSpace : e.code;
        if (context)
            context->NotifyEnd(this, nullptr, op::kSave, path.c_str(), code);
        if (code != e.code)
            throw ZevFileException(code, path.c_str(), ENOSPC);
        throw;
    } catch (...) {
        if (oldFd >= 0)
            ::close(oldFd);
        if (out)
            out->Close();
        if (!temp.Empty())
            FileSystem().DeleteFile(temp.c_str());
        if (context)
            context->NotifyEnd(this, nullptr, op::kSave, path.c_str(), err::kUnexpected);
        throw;
    }
}

ZevPtr<ZevWritableArchive> CreateWritableArchive(ZevObject *root, const ZevString &path,
                                                 std::uint32_t type, ZevArchive *reader,
                                                 ZevWriterFactory factory)
{
    if (!root)
        throw ZevException(err::kBadArgument);
    return ZevMake<ZevWritableArchive>(root, path, type, reader, factory);
}

} // namespace zev
