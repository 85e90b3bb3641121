// The tar reader: headers one block at a time, data skipped by seeking (or by reading, over a
// stream that cannot seek), entries into the item tree.
#pragma once

#include "engine/archive.h"
#include "formats/tar/tar_header.h"
#include "formats/tar/tar_item.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace zev {

class ZevSingleFileArchive;

namespace tar {

// Blocks from a stream, tracking the position.
class TarInput {
public:
    // Starts at the stream's current position (0 when it cannot tell).
    explicit TarInput(ZevStream &stream);
    // Reads `count` bytes; false when the stream ends first.
    bool ReadExact(std::uint8_t *out, std::size_t count);
    // Passes `count` bytes: a seek when the stream can, else reading them. 1205 when a stream
    // that cannot seek ends first (a seek past the end shows at the next read).
    void Skip(std::uint64_t count);
    std::uint64_t Position() const noexcept { return m_position; }
    // Takes the position from the stream again, after others read from it.
    void Resync();
    ZevStream &Stream() const noexcept { return m_stream; }
    // Keeps a copy of every byte read from here on in `into`, as long as they stay within
    // `budget` bytes; past it the copy is dropped (emptied) and recording stops.
    void Record(std::vector<std::uint8_t> *into, std::uint64_t budget);
    // True while the copy holds everything read since Record.
    bool Recorded() const noexcept { return m_record != nullptr; }

private:
    void keep(const std::uint8_t *bytes, std::size_t count);

    ZevStream &m_stream;
    std::uint64_t m_position = 0;
    bool m_seekable;
    std::vector<std::uint8_t> *m_record = nullptr;
    std::uint64_t m_budget = 0;
};

// The data of `size` bytes take this much room in the archive.
constexpr std::uint64_t PaddedSize(std::uint64_t size)
{
    return (size + kBlockSize - 1) / kBlockSize * kBlockSize;
}

// Reads the headers of the next entry (GNU long names and link names, pax extended headers)
// into `item`; its data offset is the position after them. False at the end of the archive
// (a zero block). 1205 when a header or an extended header is cut short; 1202, 1203 or 1204
// for a damaged header; 1206 when an extended header's checksum does not match. `globals`
// carries the pax global records ('g') from one entry to the next.
bool ReadTarHeader(TarInput &input, ZevTarItem &item, PaxRecords &globals);

} // namespace tar

// The tar reader (types 4 to 7 and 13). Over a seekable stream it reads headers and seeks over
// data; entries are opened as windows of the archive stream.
class ZevTarArchive : public ZevArchiveBase {
public:
    static constexpr std::uint32_t kClassId = 0x5441; // this reader's own identifier

    ZevTarArchive(ZevObject *owner, std::uint32_t type);

    void *QueryInterface(std::uint32_t id) override;
    std::uint32_t GetType() override { return m_type; }
    // Scans every header (operation 10: begin, one step per entry, end). A damaged or cut
    // archive keeps the entries before the damage: the end notification carries the error
    // (1205 for a cut archive), which is thrown only when no entry could be read.
    void Load(ZevArchiveContext *context) override;
    // The entry's data: a window of the archive stream; for a symbolic link the target's name
    // (as ZIP stores links); for a hard link the data of the entry it names (1007 when the
    // archive does not hold it); for a sparse entry its regions with zeros between them. 1201
    // for devices, FIFOs, continued entries and sparse entries of pax version 0.0.
    void OpenItemStream(ZevPtr<ZevStream> &out, ZevArchiveContext *context, ZevItem *item,
                        std::uint32_t bufferSetting) override;
    // Copies the entry's data; 1205 when the archive ends before them.
    void DecodeItem(ZevArchiveContext *context, ZevItem *item, ZevStream *input,
                    ZevStream *output) override;

    // The error that ended the scan early (0 when the archive was read to its end).
    std::int32_t LoadError() const noexcept { return m_loadError; }
    // Entries in archive order (also those a later namesake replaced in the tree).
    const std::vector<ZevPtr<ZevTarItem>> &Entries() const noexcept { return m_entries; }
    // The item the tree holds for entry `index`: the entry, the folder item that stands for a
    // folder entry, or null when the tree did not take it.
    ZevItem *FiledItem(std::size_t index) const noexcept { return m_filed[index].get(); }

protected:
    // Called by the scan for each entry once it is listed, while `input` stands at its data;
    // false stops the scan there.
    using EntryHook = std::function<bool(ZevTarItem &entry, ZevItem *filed)>;
    // The scan over `input`, shared by the plain and the compressed tar. With `each`, the
    // entry's data are passed over only after the hook (which may read them) returns.
    void scan(ZevArchiveContext *context, tar::TarInput &input, const EntryHook &each = {});
    ZevTarItem *entryOf(ZevItem *item);
    // The data of `entry` read from `input` (which stands at its data), or from a window of
    // the archive stream when `input` is null.
    ZevPtr<ZevStream> dataStream(ZevTarItem &entry, ZevStream *input);
    virtual ZevPtr<ZevStream> hardLinkData(ZevTarItem &target);

    std::uint32_t m_type;
    std::vector<ZevPtr<ZevTarItem>> m_entries;
    std::vector<ZevPtr<ZevItem>> m_filed;
    std::int32_t m_loadError = 0;

private:
    ZevItem *fileEntry(ZevArchiveContext *context, ZevTarItem *entry);
};

namespace tar {
// The largest decoded tar a compressed tar's scan keeps to read it again (also at most
// an eighth of the memory of the machine).
constexpr std::uint64_t kDecodedCacheLimit = 256ull << 20;
} // namespace tar

// A tar inside a gzip, bzip2, xz or zstd file, read straight from the decoder (no temporary
// copy). The single-file archive stays what it is; this reader shows either the tar's entries
// (read sequentially, archive flag 0x4, unless the scan kept the decoded tar in memory) or,
// when the decoded data are no tar, the single file's one item.
class ZevCompressedTarArchive final : public ZevTarArchive {
public:
    ZevCompressedTarArchive(ZevObject *owner, ZevSingleFileArchive *outer);

    // Also answers the single-file archive's identifier with that archive when the data hold no
    // tar (its one item is this archive's item).
    void *QueryInterface(std::uint32_t id) override;

    // The tar type (4) when the data hold a tar, else the single-file archive's type.
    std::uint32_t GetType() override;
    // Loads the single-file archive, then scans the decoded data when they start with a tar
    // header.
    void Load(ZevArchiveContext *context) override;
    void OpenItemStream(ZevPtr<ZevStream> &out, ZevArchiveContext *context, ZevItem *item,
                        std::uint32_t bufferSetting) override;
    void DecodeItem(ZevArchiveContext *context, ZevItem *item, ZevStream *input,
                    ZevStream *output) override;
    // Decodes the file once more and calls back for each entry as its data stream past. After
    // ListWhileWalking, the first walk is also the listing: each entry is filed and handed
    // over as soon as its header is read (folders where the archive has them).
    void ReadSequentially(ZevArchiveContext *context, SequentialCallback callback, void *user,
                          std::uint32_t flags) override;

    // Leaves the next Load's listing to the first ReadSequentially (kListsWhileWalking): a
    // caller that extracts everything then decodes the file once, writing entries while the
    // rest is still being decoded, and keeps no copy of the tar.
    void ListWhileWalking() noexcept { m_listOnWalk = true; }

    bool HoldsTar() const noexcept { return m_tar; }
    // Whether the scan kept the decoded tar (see kDecodedCacheLimit).
    bool HoldsDecodedCopy() const noexcept { return m_decoded != nullptr; }
    // The most the next Load keeps (kDecodedCacheLimit unless set; 0 keeps nothing).
    void SetDecodedCopyLimit(std::uint64_t limit) noexcept { m_copyLimit = limit; }
    // The type of the compressed file around the tar (1, 3, 20 or 21).
    std::uint32_t CompressionType();

protected:
    ZevPtr<ZevStream> hardLinkData(ZevTarItem &target) override;

private:
    // A stream over the kept copy, standing at `offset`.
    ZevPtr<ZevStream> decodedCopyAt(std::uint64_t offset);

    // Ends a walk whichever way it ends: no entry is the walk's any more, its decoding is closed.
    struct WalkEnd {
        ZevCompressedTarArchive &self;
        ZevStream &stream;
        ~WalkEnd();
    };

    // The first walk, when it is also the listing.
    void listWhileWalking(ZevArchiveContext *context, SequentialCallback callback, void *user);

    ZevPtr<ZevSingleFileArchive> m_outer;
    bool m_tar = false;
    bool m_listOnWalk = false;  // asked for before Load
    bool m_listPending = false; // Load left the listing to the first walk
    // While ReadSequentially runs: the decoded stream, standing at the current entry's data.
    ZevStream *m_walk = nullptr;
    ZevTarItem *m_walkEntry = nullptr;
    // The decoded tar as the scan read it, kept when small enough (kDecodedCacheLimit): the
    // extraction that usually follows the opening then reads it like a plain tar, without
    // decoding the file a second time, and the archive is not sequential-only.
    std::shared_ptr<std::vector<std::uint8_t>> m_decoded;
    std::uint64_t m_copyLimit = tar::kDecodedCacheLimit;
    // Without a kept copy: the decoding that gave the last entry's data read outside the walk
    // (a hard link's target, during a walk), which later entries continue (one entry's data are
    // read at a time).
    ZevPtr<ZevStream> m_cursor;
};

// A reader for a tar archive of `type` (4 to 7, 13).
ZevPtr<ZevArchiveBase> CreateTarReader(ZevObject *owner, std::uint32_t type);
// A reader for a single-file archive of `type` (1, 3, 20, 21) that shows the tar it holds.
ZevPtr<ZevArchiveBase> CreateCompressedReader(ZevObject *owner, std::uint32_t type);

} // namespace zev
