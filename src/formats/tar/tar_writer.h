// The tar writer (archive types 4 to 7, one per dialect), alone or inside a gzip, bzip2, xz or
// zstd file.
//
// Each entry is its header blocks (WriteTarHeader: long names, pax records or base-256 numbers
// as the dialect allows, 1207 where it cannot hold a value) and its data padded to 512 bytes;
// two zero blocks end the archive.
//
// Written straight to a file, an entry whose source gives another number of bytes than its
// record said gets its header rewritten in place with the real size, and an entry whose data
// cannot be read is cut off again, so that the entries before it stay as they were. Inside a
// compressor nothing written can be taken back: the data are held to the size the header
// announced (cut when the source gives more, zero-filled when it gives less, with an event of
// operation 9 and result 1002 naming the entry), and a source that fails before its first byte
// leaves no trace; one that fails later leaves its entry zero-filled to its size and fails the
// item.
#pragma once

#include "engine/archive_context.h"
#include "engine/archive_writer.h"
#include "formats/tar/tar_header.h"
#include "io/stream.h"

#include <cstdint>
#include <set>
#include <string>
#include <vector>

namespace zev {

class ZevTarItem;

namespace tar {

class ZevTarWriter final : public ZevImpl<ZevArchiveWriter> {
public:
    static constexpr std::uint32_t kClassId = 0x5457;

    // `dialect` of the headers; `compression` 0 for a plain tar, else the type of the file
    // around it (1 bzip2, 3 gzip, 20 xz, 21 zstd; anything else 104). `context` receives the
    // notifications and `owner` owns the reloaded archive; either may be null.
    ZevTarWriter(ZevArchiveContext *context, ZevObject *owner, Dialect dialect,
                 std::uint32_t compression);

    void *QueryInterface(std::uint32_t id) override;

    // Takes the output (writable; 1003 for null).
    void BeginArchive(ZevStream *output) override;
    // A tar has no archive comment: ignored.
    void SetComment(const ZevString &) override {}
    // Writes an entry from `record`: a file with the data of `source`, a symbolic or hard link,
    // or a folder (only when `settings.mode` has bit 0x0001; a name ending in "/" counts as a
    // folder). Notifies 9 (begin with the size, progress in bytes, end). 1003 without output,
    // 1005 for a name written before, 1207 for what the dialect cannot hold, 104 when
    // encryption is asked for; an answer of 4 cancels with 4.
    void AddNewEntry(const ZevStat &record, ZevStream *source,
                     const ZevEntrySettings &settings) override;
    // Writes `item` of `old` under `name` (its own when empty): a tar entry with all its header
    // fields (links, devices and FIFOs as they were; a sparse file filled out), any other item
    // from its status and its decoded data (progress 27).
    void CopyOldEntry(ZevArchive *old, ZevItem *item, const ZevString &name) override;
    // Writes the two zero blocks, ends the compressor and reads the archive back with the tar
    // reader (null when the output cannot be read and sought). 1003 without output, 1012 when
    // no entry was added.
    ZevPtr<ZevArchive> FinishArchive() override;
    void SetThreads(unsigned threads) override { m_threads = threads; }
    void Upcoming(const ZevStat &, const ZevString &, const ZevEntrySettings &) override {}

    // Bytes given to the tar so far (before compression).
    std::uint64_t Position() const noexcept { return m_position; }

private:
    void writeEntry(HeaderFields fields, ZevStream *source, const ZevString &shown,
                    std::int32_t progressOperation);
    void copyData(HeaderFields &fields, ZevStream *source, const ZevString &shown,
                  std::int32_t progressOperation, std::uint64_t headerStart, std::size_t headerSize,
                  std::size_t ahead);
    void put(const void *bytes, std::size_t size);
    void pad(std::uint64_t dataSize);
    ZevStream &output();
    void claim(const std::string &name);
    std::int32_t notify(int kind, std::int32_t operation, const ZevString &text, std::uint64_t a,
                        std::uint64_t b = 0);

    ZevPtr<ZevArchiveContext> m_context;
    ZevPtr<ZevObject> m_owner;
    Dialect m_dialect;
    std::uint32_t m_compression;
    unsigned m_threads = 0;
    std::uint32_t m_level = 6;
    ZevPtr<ZevStream> m_file;
    ZevPtr<ZevStream> m_compressor;
    std::uint64_t m_position = 0;
    std::uint64_t m_entries = 0;
    std::set<std::string> m_names;
    std::vector<std::uint8_t> m_buffer; // an entry's data on their way
    std::vector<std::uint8_t> m_ahead;  // inside a compressor: read before the header
};

// The fields of a new entry's header from its status record: name (UTF-8, folders ending in
// "/"), Unix mode (derived from the DOS attributes when the record has none), times, size,
// owner numbers and link. Sizes are 0 but for regular files.
HeaderFields FieldsFromRecord(const ZevStat &record);

} // namespace tar

// The writer of a tar of `dialect` (types 4 to 7), inside a file of type `compression` (0 for
// none).
ZevPtr<ZevArchiveWriter> CreateTarWriter(ZevArchiveContext *context, ZevObject *owner,
                                         std::uint32_t dialect, std::uint32_t compression);

} // namespace zev
