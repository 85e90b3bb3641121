// Archives kept in several files: the numbered parts of a split ZIP archive (a.z01, a.z02 …,
// a.zip) read and written as one stream of volumes, and the byte-split parts of one ZIP file
// (a.zip.001, a.zip.002 …) read as one plain stream.
//
// A position in a volume stream is a volume number and an offset in that volume. Reading moves
// to the next volume when one runs out, so an entry whose data continue on the next part reads
// as one; a volume that cannot be found is asked of the context's split-archive listener, which
// may name another folder. Writing fills each volume up to the size limit and then starts the
// next one: every part but the last keeps the archive's name until it is complete and is then
// renamed to .z01, .z02 and so on, so the last part ends up as the archive itself.
#pragma once

#include "engine/archive_context.h"
#include "io/stream.h"
#include "zip/zip_end_search.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace zev::zip {

namespace volume_mode {
constexpr std::uint32_t kWrite = 0x01;
constexpr std::uint32_t kSelfExtracting = 0x02;
constexpr std::uint32_t kRemovable = 0x04;
constexpr std::uint32_t kCopyStatus = 0x10;
constexpr std::uint32_t kCountUnknown = 0x20;
constexpr std::uint32_t kNoAutoMove = 0x40;
} // namespace volume_mode

// Opens a volume by its path for reading; null when it does not exist. Tests and the fuzz target
// put parts held in memory behind it.
using VolumeOpener = std::function<ZevPtr<ZevStream>(const std::u16string &path)>;

class ZevVolumeStream final : public ZevImpl<ZevStream> {
public:
    static constexpr std::uint32_t kClassId = 169;
    static constexpr std::int32_t kLastVolume = -1;

    // `path`: the archive (the last part). `context` gives the split-archive listener (may be
    // null: a missing volume is then simply not available). `opener` replaces the file system
    // for reading. 104 for writing with a limit of 0 or spanned media (no removable disks here).
    ZevVolumeStream(const char16_t *path, std::uint32_t mode, std::uint64_t volumeSizeLimit,
                    ZevArchiveContext *context, VolumeOpener opener = {});
    ~ZevVolumeStream() override;

    void *QueryInterface(std::uint32_t id) override;

    // Makes volume n open and current (kLastVolume: the last one, kCurrentVolume: stays). False
    // when it cannot be found or created and the listener declines; 4 when the listener cancels.
    bool SelectVolume(std::int32_t volume);

    // Reads on across volumes (unless kNoAutoMove or on the last one); a volume that cannot be
    // had ends the read with what was read.
    std::uint32_t Read(void *buffer, std::uint32_t count) override;
    // Never past the size limit on one volume; then goes on in the next one. A volume that
    // cannot be started ends the write with the count written.
    std::uint32_t Write(const void *buffer, std::uint32_t count) override;
    void Flush() override;
    // Selects `volume` (203 when it cannot be) and seeks in it. While reading, an offset from
    // the start that lies past the end of that volume goes on in the volumes after it, so a
    // position counted from where an entry starts stays valid when its data cross a part.
    // Returns the position in the volume that is current afterwards.
    std::uint64_t Seek(std::int64_t offset, int origin, std::int32_t volume) override;
    std::uint64_t Tell() override;
    std::int32_t GetVolumeIndex() override { return m_current; }
    // The count once known, else 0.
    std::int32_t GetVolumeCount() override { return static_cast<std::int32_t>(m_count); }
    bool IsOpen() override { return m_file != nullptr; }
    // Null: one open part at a time.
    void Reopen(ZevPtr<ZevStream> &out) override { out = nullptr; }
    void Close() override;
    void SetSize(std::uint64_t size) override;
    // Readable, position, seekable, volumes; writable when writing.
    std::uint32_t GetCapabilities(ZevStat *record) override;
    void SetSizeRelative(std::int64_t delta) override;
    void CopyTo(ZevStream *target, std::uint64_t size, std::uint64_t *bytesRead,
                std::uint64_t *bytesWritten) override;

    // Makes sure `count` bytes fit in the current volume before a record that must not be cut:
    // 104 when no volume can hold them; when they would reach the limit, moves to the next
    // volume with `mayMove` (else false). Then reserves the bytes (position forward by count,
    // end of file there); the caller seeks back by count and writes the record.
    bool MakeRoom(std::uint64_t count, bool mayMove);

    // Opens the archive path; when it holds no end record asks for the last volume. Leaves the
    // last volume current and its end record's place; the count is that volume's number + 1.
    // Nothing when no end record can be found.
    std::optional<EndRecordLocation> FindEndRecords();

    // Fixes the volume count (read from an end record).
    void SetVolumeCount(std::uint32_t count);
    // The path each volume was opened or created under (empty where none was yet).
    const std::vector<std::u16string> &VolumePaths() const noexcept { return m_paths; }
    // Every volume's path: where it was opened, else where it is first looked for.
    std::vector<std::u16string> PartPaths() const;
    // Whether a volume other than the last can be found under one of its names (without
    // asking anyone).
    bool PartExists(std::uint32_t volume) const;
    std::uint64_t VolumeSizeLimit() const noexcept { return m_limit; }

    // The name volume n is first looked for under (n counts from 0; the last volume is the
    // archive itself): base.z01 … base.z99, base.z100, … (base: the file name without .zip or
    // .exe).
    std::u16string PartName(std::uint32_t volume) const;

private:
    std::vector<std::u16string> candidates(std::int32_t volume, bool last) const;
    bool selectForReading(std::int32_t volume);
    bool selectForWriting(std::int32_t volume);
    // The listener's answer: true to try again (the folder may have changed); false when the
    // volume is not available; throws 4 on a cancel.
    bool askFor(std::int32_t volume);
    ZevPtr<ZevStream> openExisting(const std::u16string &path);
    std::uint64_t volumeSize(std::int32_t volume);
    void remember(std::int32_t volume, const std::u16string &path);
    bool isLast(std::int32_t volume) const;

    std::u16string m_directory; // with its trailing '/', or empty
    std::u16string m_fileName;
    std::u16string m_baseName;
    std::u16string m_askedDirectory; // the folder the listener last supplied
    std::u16string m_lastOpened;
    std::uint32_t m_mode;
    std::uint64_t m_limit;
    ZevPtr<ZevArchiveContext> m_context;
    VolumeOpener m_opener;
    ZevPtr<ZevStream> m_file;
    std::int32_t m_current = -1;
    std::uint32_t m_count = 0;
    std::vector<std::u16string> m_paths;
    std::vector<std::uint64_t> m_sizes; // while reading; kUnknownSize until measured
};

// The byte-split parts a.zip.001, a.zip.002 … as one read-only stream, given any part's path;
// null when the path names no such part or the first part is missing. The parts are taken in
// order up to the first number that is missing.
ZevPtr<ZevStream> OpenNumberedParts(const char16_t *path, std::vector<std::u16string> *partPaths,
                                    VolumeOpener opener = {});

// Whether the path names a part of a split set other than its last (name.z01, name.z99,
// name.z100 …): such a path is opened as the set whose last part is name.zip.
bool IsSplitPartName(std::u16string_view path);
// name.zip for name.zNN; the path itself otherwise.
std::u16string LastPartPath(std::u16string_view path);
// Whether the path ends in .NNN (three digits or more): a byte-split part.
bool IsNumberedPartName(std::u16string_view path);
// A byte-split part of a ZIP file: name.zip.NNN.
bool IsNumberedZipPartName(std::u16string_view path);

// The stream a ZIP archive opened as `file` is read through when it is part of a set: the
// numbered parts joined, or the volumes of a split set (opened from any part, its last part
// found beside it). Null for a single archive, or when the set's last part cannot be had.
ZevPtr<ZevStream> OpenVolumesOf(ZevStream &file, ZevArchiveContext *context,
                                VolumeOpener opener = {});

// The files an archive read by the ZIP reader is kept in, when there is more than one.
std::vector<std::u16string> ArchiveParts(ZevObject *reader);

// Rewrites the single-file ZIP archive `source` as a split set at `path` (parts path's base
// .z01, .z02 …, the last part `path` itself), each part `limit` bytes except the last and a part
// that ends before a central header that would not fit in it whole. The first part starts with
// the split marker; every disk number and offset is set for its part. Parts already made are
// deleted on failure. 104 for a limit below 64 KiB. Returns the paths of the parts.
std::vector<std::u16string> WriteSplitArchive(const char16_t *source, const char16_t *path,
                                              std::uint64_t limit, ZevArchiveContext *context);

} // namespace zev::zip
