// ZevZipWriter: writes a ZIP archive, new entries from their sources and kept entries copied raw
// from the archive being rewritten, then the central directory; the result is loaded again with
// the reader.
//
// Entry data never sit whole in memory. On an output that can seek (a file), an entry's local
// header is written first with the sizes the source announces, the data are compressed straight
// behind it, and the header is rewritten in place with the real sizes and CRC; when the
// compressed data come out larger than the source, the output is cut back to the data start, the
// source rewound and the data stored instead. On an output that cannot seek, the data are
// compressed into a temporary store first (memory up to 4 MB, then a temporary file) and the
// header written before them. A source that cannot be rewound is written in one pass with a data
// descriptor (flag bit 3) behind its data and no store fallback. Deflate data are compressed in
// 1 MB pieces joined by sync flushes (codecs/deflate_pieces.h), spread over the compressing
// threads; smaller files are compressed ahead on a pool. The bytes written never depend on the
// threads.
//
// New entries carry what peers need to restore them on Unix: host 3 in "version made by", the
// mode in the high half of the external attributes (with the DOS bits in the low byte), the
// extended timestamp 0x5455 with the modification time in UTC beside the local DOS time, and
// symbolic links as the link text stored under an S_IFLNK mode. Names go in IBM 850 when every
// character fits, else in UTF-8 with flag bit 11.
#pragma once

#include "engine/archive_context.h"
#include "engine/archive_writer.h"
#include "io/stream.h"
#include "zip/zip_item.h"
#include "zip/zip_reader.h"
#include "zip/zip_records.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace zev::zip {

// How a new entry is coded. Method 0 store, 8 Deflate, 9 Deflate64 (level 1 to 9; 0 means 5,
// above 9 means 9), 10 method 10 (level 1-3 a 1 KB dictionary, 4-6 2 KB, 7-9 4 KB; `mode` bit 0
// ASCII literals), 12 bzip2 (level = block size in 100 KB, 0 means 9). `encryption` 0 none,
// 1 traditional, kEncryptAes128/192/256 AES (AE-2, AE-1 for entries under 20 bytes); the
// password comes from the context's password listener.
constexpr std::uint32_t kEncryptAes128 = 0x660E;
constexpr std::uint32_t kEncryptAes192 = 0x660F;
constexpr std::uint32_t kEncryptAes256 = 0x6610;

struct ZipEntrySettings {
    std::uint16_t method = 8;
    std::uint32_t level = 5;
    std::uint32_t mode = 0;
    std::uint32_t encryption = 0;
};

// The local header of an entry copied raw: the old header's version needed, flags, method and
// DOS time, the entry's CRC and sizes (escaped into a ZIP64 field only when their high 32 bits
// are not zero), `storedName`, then the old extra block without its ZIP64 field.
std::vector<std::uint8_t> BuildCopiedLocalHeader(ZevZipItem &item, const LocalHeaderFields &old,
                                                 std::span<const std::uint8_t> oldExtra,
                                                 const std::string &storedName);
// A data descriptor with its signature; 64-bit sizes with `zip64`.
std::vector<std::uint8_t> BuildDataDescriptor(std::uint32_t crc, std::uint64_t compressed,
                                              std::uint64_t uncompressed, bool zip64);

// Host 3 and version 6.3 in "version made by" of the entries this writer makes.
constexpr std::uint16_t kVersionMadeByUnix = 0x033F;

class StrongWriterState;
class BufferedOutput;

class ZevZipWriter final : public ZevImpl<ZevArchiveWriter> {
public:
    static constexpr std::uint32_t kClassId = 166;

    // `context` receives the notifications and answers password requests; `owner` becomes the
    // owner of the reloaded archive. Either may be null (no notifications, no passwords).
    ZevZipWriter(ZevArchiveContext *context, ZevObject *owner);
    ~ZevZipWriter() override;

    void *QueryInterface(std::uint32_t id) override;

    // Takes the output and writes nothing (no prefix, no spanning marker: this build writes
    // single files). The output must be writable; 1003 for null.
    void Begin(ZevStream *output);

    // Writes one new entry. `record` gives the stored name (full path, "/" separated; a trailing
    // "/" or the directory attribute makes a folder), the attributes (Windows bits, a Unix mode
    // in the high half), the modification time, the size the source announces (kSize), the
    // comment, and for a symbolic link kLinkType 1 with the link text in kLinkTarget (the data
    // then come from the record, `source` is ignored); kLinkType 2 with the stored name of an
    // entry written before in kLinkTarget makes a hard link to it: no data, the name in a PKWARE
    // Unix field and bit 0x800 in the external attributes. `source` gives the data (null: an empty
    // entry). Notifies 9 (begin, progress in bytes, end; an answer of 4 cancels with 4) and 6
    // for an entry written without data. On a failure other than a cancel the output is cut
    // back to where the entry began and the error goes on. Returns the entry as written.
    ZevZipItem &AddEntry(const ZevStat &record, ZevStream *source,
                         const ZipEntrySettings &settings);

    // Copies `entry` of `old` raw under `name` (empty: its own name): its local header is
    // rebuilt at the new position with the old local extra block (a ZIP64 field only where the
    // sizes need one), then exactly its compressed bytes follow, then a data descriptor when
    // the entry has flag bit 3. `dropSignatures` removes every 0x0015 field. Notifies 27.
    ZevZipItem &CopyEntry(ZevZipArchive &old, ZevZipItem &entry, const ZevString &name,
                          bool dropSignatures = false);

    // Writes `entry` of `old` under `name` (empty: its own name) with its data decoded and
    // compressed again with `settings` (method and level; encryption is not changed), as
    // AddEntry does, the store fallback included: name, attributes, times and comment stay. An
    // entry already stored that way (same method, and for Deflate the same level class), a
    // folder, an empty entry, a link or an encrypted entry is copied raw instead (an encrypted
    // one is never written back in the clear); so is an entry whose old data do not decode to
    // its recorded size and CRC, on an output that can cut them back (else 1002): a damaged
    // entry keeps its bytes rather than getting a CRC that would vouch for them.
    ZevZipItem &RecompressEntry(ZevZipArchive &old, ZevZipItem &entry, const ZevString &name,
                                const ZipEntrySettings &settings);

    // The archive comment written by WriteDirectory (UTF-8 when not plain ASCII).
    void SetArchiveComment(const ZevString &text) { m_comment = text; }

    // Writes the central directory and the end records (ZIP64 records when the counts, sizes or
    // offsets need them) and flushes. With `reload` and an output that can be read and sought,
    // loads the written archive with the reader and returns it (else null). Notifies 11.
    ZevPtr<ZevArchiveBase> WriteDirectory(bool reload = true);

    // ZevArchiveWriter, for saving a writable archive: AddEntry, CopyEntry (the old archive must
    // be a ZIP archive read by ZevZipArchive: 104 otherwise), SetArchiveComment, WriteDirectory.
    void BeginArchive(ZevStream *output) override { Begin(output); }
    void SetComment(const ZevString &text) override { SetArchiveComment(text); }
    void AddNewEntry(const ZevStat &record, ZevStream *source,
                     const ZevEntrySettings &settings) override;
    void CopyOldEntry(ZevArchive *old, ZevItem *item, const ZevString &name) override;
    void RecompressOldEntry(ZevArchive *old, ZevItem *item, const ZevString &name,
                            const ZevEntrySettings &settings) override;
    ZevPtr<ZevArchive> FinishArchive() override;
    // Compressing threads: 1 compresses each entry when it is written; more compress the
    // announced files ahead, each into memory (on threads - 1 workers and on the calling
    // thread while the file it must write next is under way), and write them in order, and
    // spread the pieces of a large Deflate entry over the threads. The archive's bytes and the
    // notifications are the same for every count (0: one per core; at most 32 are used).
    void SetThreads(unsigned threads) override;
    // A file that a later AddNewEntry will write under `record`'s name: with more than one
    // thread, plain (unencrypted) files of up to 8 MB (Deflate: one piece) are compressed ahead.
    void Upcoming(const ZevStat &record, const ZevString &sourcePath,
                  const ZevEntrySettings &settings) override;

    // The entries written so far, in order.
    const std::vector<ZevPtr<ZevZipItem>> &Entries() const noexcept { return m_entries; }
    // Bytes written to the output so far.
    std::uint64_t Position() const noexcept { return m_position; }

private:
    struct Coded;
    class Pool;
    struct Job;
    bool commitPrepared(ZevZipItem &item, const ZevString &name, const ZipEntrySettings &settings,
                        std::uint64_t announced);
    void write(const void *bytes, std::size_t count);
    void writeAt(std::uint64_t offset, const std::vector<std::uint8_t> &bytes);
    void truncateTo(std::uint64_t offset);
    bool askPassword(const ZevString &name, std::string &password);
    Coded code(ZevZipItem &item, ZevStream &source, ZevStream &target,
               const ZipEntrySettings &settings, const std::string &password,
               std::uint64_t announced);
    void addData(ZevZipItem &item, ZevStream &source, const ZipEntrySettings &settings,
                 const std::string &password, std::uint64_t announced);
    void addOnePass(ZevZipItem &item, ZevStream &source, const ZipEntrySettings &settings,
                    const std::string &password);
    std::int32_t notify(int kind, ZevZipItem *item, std::int32_t operation, const ZevString &text,
                        std::uint64_t a, std::uint64_t b = 0);

    ZevPtr<ZevArchiveContext> m_context;
    ZevPtr<ZevObject> m_owner;
    // What the archive is written to: m_file, the caller's output, through m_buffer.
    ZevPtr<ZevStream> m_file;
    ZevPtr<BufferedOutput> m_buffer;
    ZevPtr<ZevStream> m_output;
    bool m_seekable = false;
    std::uint64_t m_position = 0;
    ZevString m_comment;
    std::vector<ZevPtr<ZevZipItem>> m_entries;
    unsigned m_threads = 1;
    std::unique_ptr<Pool> m_pool;
    // Strong encryption and signing, as the context's "zev_StrongWriting" asks.
    std::unique_ptr<StrongWriterState> m_strong;
};

// The ZIP writer as the writer of archive types 0 and 17 (1001 for others).
ZevPtr<ZevArchiveWriter> CreateZipArchiveWriter(std::uint32_t type, ZevArchiveContext *context,
                                                ZevObject *owner);

} // namespace zev::zip
