// The writable archive: an archive being changed (files and folders added, entries replaced,
// renamed or deleted, the comment set) and saved, over its own file or to another place.
//
// The pending state is one list of entries in archive order: entries kept from the archive as
// it was read (copied raw when saved) and new entries with their source (a file by path, or a
// stream). Saving writes them all through the format's writer into a temporary file in the
// archive's own folder (or the temporary folder when that one cannot take it), flushes it to
// disk and renames it over the archive in one step: at every moment the old or the new archive
// is complete under its name, and a failure anywhere leaves the old one untouched.
#pragma once

#include "engine/archive.h"
#include "engine/archive_options.h"
#include "engine/archive_writer.h"
#include "engine/save_options.h"

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

namespace zev {

class ZevSelector;

// Bits of the state word.
namespace update_state {
constexpr std::uint32_t kChangeable = 0x01;
constexpr std::uint32_t kSaveOver = 0x02;
constexpr std::uint32_t kSaveAs = 0x04;
constexpr std::uint32_t kModified = 0x10;
} // namespace update_state

// Flags of AddFile and AddFolder.
namespace add_flag {
constexpr std::uint32_t kRecurse = 0x01;    // a folder's contents too
constexpr std::uint32_t kKeepFolder = 0x02; // an existing folder entry is kept as it is
constexpr std::uint32_t kWithPath = 0x04;   // store the path (pathStoring), not the own name
} // namespace add_flag

class ZevWritableArchive final : public ZevImpl<ZevObject> {
public:
    static constexpr std::uint32_t kClassId = 132;

    // A pending entry.
    struct Entry {
        ZevString name; // full stored name, folders without their trailing "/"
        bool folder = false;
        ZevPtr<ZevItem> old;        // kept from the archive as read (null: new)
        ZevString sourcePath;       // new entry: the file it is read from (empty: `source`)
        ZevPtr<ZevStream> source;   // new entry given as a stream
        ZevStat record;             // new entry: name, attributes, times, size, link
        ZevEntrySettings settings;  // new entry: coding
        std::uint32_t afterAdd = 0; // 0x20000 delete the source after the save
        bool recompress = false;    // kept entry: coded again with `settings` when saved
    };

    // `reader`: the archive as read (null for a new archive); `path` its file; `type` its
    // archive type; `factory` makes the writer when saving.
    ZevWritableArchive(ZevObject *root, const ZevString &path, std::uint32_t type,
                       ZevArchive *reader, ZevWriterFactory factory);
    ~ZevWritableArchive() override;

    void *QueryInterface(std::uint32_t id) override;

    // The state word; with `refresh` recomputed from the entries.
    std::uint32_t GetState(bool refresh);
    // 1008 unless changeable.
    void SetComment(const char16_t *text);
    const ZevString &GetComment() const noexcept { return m_comment; }
    // The archive's own options (used when a call passes none).
    ZevArchiveOptions *Options() noexcept { return m_options.get(); }

    // Adds the file or folder at `path` (a folder's contents with add_flag::kRecurse) under
    // `storedName` (null: its own name, or with kWithPath its path as pathStoring says). Returns
    // the number of entries added or replaced. 1010 for wildcards in the path, 1008 when not
    // changeable; 4 when a listener cancels. A path that does not exist adds nothing. With a
    // context and without extract flag 0x20, a file with several links whose identity (device,
    // inode) was already added through that context becomes a hard-link entry to the first
    // entry added for it ("LinkCreateMap"); saved as a link only when that entry is still
    // written before it, else with the file's data.
    std::uint32_t AddFile(ZevArchiveContext *context, const char16_t *path,
                          const char16_t *storedName, ZevArchiveOptions *options,
                          ZevSelector *selector, std::uint32_t flags);
    std::uint32_t AddFolder(ZevArchiveContext *context, const char16_t *path,
                            const char16_t *storedName, ZevArchiveOptions *options,
                            ZevSelector *selector, std::uint32_t flags);
    // Adds an entry from `record` (its name is the stored name) with data from `source` (or,
    // when null and the record names a file by `sourcePath`, from that file). The update and
    // overwrite modes decide about an existing entry of that name. True when added or replaced.
    bool AddEntry(ZevArchiveContext *context, const ZevStat &record, ZevStream *source,
                  const ZevString &sourcePath, ZevArchiveOptions *options, std::uint32_t flags);
    // Gives entry `name` the name `newName`: 1010 for wildcards, 1008 when not changeable, 1007
    // when there is no such entry, 1005 when the new name is taken. A folder's contents move
    // with it.
    void RenameEntry(const char16_t *name, const char16_t *newName);
    // Asks that the kept file entries whose full names match `pattern` be compressed again
    // with the method and level of `options` (the archive's own when null) when the archive is
    // saved; the writer leaves alone those already coded so, and copies encrypted entries and
    // links as they are. Returns how many were marked. 1008 when not changeable.
    std::uint32_t Recompress(const char16_t *pattern, ZevArchiveOptions *options);
    // Removes the entries whose full names match `pattern` (a folder's contents with it);
    // returns how many went. 1008 when not changeable.
    std::uint32_t DeleteEntries(const char16_t *pattern);

    const std::vector<Entry> &Entries() const noexcept { return m_entries; }

    // Saves over the archive's own file (`target` null or equal to the path) or to `target`.
    // Notifies 14 around the save and 15 around each entry; 1008 when the state does not allow
    // it, 1011 past maxItems, 310 when the disk cannot take the new archive, 4 on a cancel. The
    // old archive is never changed by a failed save. Afterwards this archive reads the new file.
    void Save(ZevArchiveContext *context, const char16_t *target, ZevSaveOptions *options);
    // Writes the archive to `output` (a caller's stream); this archive stays as it was.
    void SaveTo(ZevArchiveContext *context, ZevStream *output, ZevSaveOptions *options);

    // The archive as last read or saved (null for an archive never saved).
    ZevArchive *Reader() const noexcept { return m_reader.get(); }
    // Entries whose source failed to read in the last save (skipped, the save went on).
    std::uint32_t FailedEntries() const noexcept { return m_failed; }

private:
    std::int64_t find(const ZevString &name) const;
    void reindex();
    void loadEntries();
    void writeEntries(ZevArchiveContext *context, ZevArchiveWriter &writer);
    // The archive's own file (device and inode) is looked up once per AddFile, at depth 0, and
    // never goes into itself.
    std::uint32_t addPath(ZevArchiveContext *context, const std::string &path,
                          const ZevString &stored, ZevArchiveOptions *options,
                          ZevSelector *selector, std::uint32_t flags, int depth);
    bool m_selfKnown = false;
    std::uint64_t m_selfDevice = 0, m_selfInode = 0;
    void requireChangeable() const;

    ZevPtr<ZevObject> m_root;
    ZevString m_path;
    std::uint32_t m_type;
    ZevPtr<ZevArchive> m_reader;
    ZevWriterFactory m_factory;
    ZevPtr<ZevArchiveOptions> m_options;
    ZevString m_comment;
    std::uint32_t m_state = 0;
    std::uint32_t m_failed = 0;
    ZevString m_lastAdded; // the name AddEntry last stored an entry under
    std::vector<Entry> m_entries;
    std::unordered_map<std::u16string, std::size_t> m_index;
};

// Opens the archive at `path` for changes: its reader when the file exists (`open` is the
// caller's way to open it, usually OpenArchive), else a new archive of `type`. 104 for a null
// root; a file that exists but opens as no archive passes the opener's error.
ZevPtr<ZevWritableArchive> CreateWritableArchive(ZevObject *root, const ZevString &path,
                                                 std::uint32_t type, ZevArchive *reader,
                                                 ZevWriterFactory factory);

} // namespace zev
