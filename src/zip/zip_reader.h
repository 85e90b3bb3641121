// The ZIP archive as read: the directory loader (type 0), the local-header scan (type 17), and
// the entry-data path both share (positioning, bounding, decrypting, decoding, verifying).
//
// One archive object holds the stream, the item tree and what the end records said. The loader
// runs once (Load); afterwards entries are opened one at a time over the one archive stream.
#pragma once

#include "engine/archive.h"
#include "engine/archive_verification.h"
#include "zip/zip_item.h"
#include "zip/zip_records.h"
#include "zip/zip_signature.h"

#include <cstdint>
#include <unordered_map>
#include <utility>
#include <vector>

namespace zev::zip {

// Options of OpenEntryStream.
namespace entry_option {
constexpr std::uint32_t kRaw = 0x1;     // the stored bytes, still encrypted and compressed
constexpr std::uint32_t kDecrypt = 0x2; // decrypt (an encrypted entry asks for its password)
constexpr std::uint32_t kDecode = 0x4;  // decrypt, then decompress
} // namespace entry_option

class ZevZipArchive final : public ZevArchiveBase {
public:
    static constexpr std::uint32_t kClassId = 0x5A49; // this reader's own identifier

    // `scan`: read by local headers (type 17) instead of the central directory (type 0).
    ZevZipArchive(ZevObject *owner, bool scan);
    ~ZevZipArchive() override;

    void *QueryInterface(std::uint32_t id) override;
    // Besides the base flags, 0x10 when bytes precede the archive (PrefixStream).
    std::uint32_t GetFlags() override;
    // 0, or 17 for the scanning reader.
    std::uint32_t GetType() override { return m_scan ? 17 : 0; }
    // LoadDirectory or ScanHeaders with the context's progress listeners; 1001 when the stream
    // holds no end record (type 0) or no entry (type 17). Damaged records: 1101, 1102, 1103.
    void Load(ZevArchiveContext *context) override;
    // OpenEntryStream with decoding; null when the entry is skipped (a newer version needed,
    // reported as 23, or no password given). 104 for an item that is no ZIP entry.
    void OpenItemStream(ZevPtr<ZevStream> &out, ZevArchiveContext *context, ZevItem *item,
                        std::uint32_t bufferSetting) override;
    // CopyEntry: copies `input` (from OpenItemStream) into `output` and reports the CRC check
    // (event 18, value 0 or 1002, 1107 for an AES code mismatch). Null streams (a folder entry)
    // do nothing.
    void DecodeItem(ZevArchiveContext *context, ZevItem *item, ZevStream *input,
                    ZevStream *output) override;

    // Reads the end records and the central directory into the item tree. False when no end
    // record is found. Notifies operation 10 (begin, a step per entry, end) and event 28 with
    // 1010 for every entry whose name the tree had to change; 4 from a listener cancels.
    bool LoadDirectory(ZevArchiveContext *context);
    // Reads a file without end record by its local headers (byte by byte, central headers met
    // on the way complete the entries they describe). An entry written with a data descriptor
    // (flag bit 3) has no sizes and no CRC in its local header: its data is measured (decoded to
    // the end of the compressed stream, or, stored, searched for a descriptor that agrees with
    // the bytes before it) and the scan goes on after the descriptor; an entry that cannot be
    // measured fails with 1002 (or its decoder's code) when it is opened. True when an entry was
    // found.
    bool ScanHeaders(ZevArchiveContext *context);

    // The entry's data: kRaw the stored bytes; kDecrypt decrypted; kDecode decrypted and
    // decompressed. Null when the entry needs a newer version (event 23 reported) or the
    // password listener skipped it. 1101 for a local header that does not match, or whose header
    // or data overlaps another entry's or lies inside the central directory (the first central
    // header naming a local header owns it); 1106 for a method without decoder; decryption errors
    // (strong encryption's among them) pass.
    ZevPtr<ZevStream> OpenEntryStream(ZevArchiveContext *context, ZevZipItem &entry,
                                      std::uint32_t options);
    // Copies the decoded entry into `destination` through a digest; reports event 18 (0, 1002
    // for a CRC mismatch, or the AES verdict). Returns the bytes written. The declared size
    // bounds the output: nothing past it reaches the destination, and more or fewer bytes fail
    // with 1002. A destination that takes fewer bytes than it is given fails with 306 when the
    // device is full, else 202.
    std::uint64_t CopyEntry(ZevArchiveContext *context, ZevZipItem &entry, ZevStream *source,
                            ZevStream *destination);
    // Bytes 0 to prefixLength - 1 of the first volume, or null when there are none.
    ZevPtr<ZevStream> PrefixStream();

    std::uint64_t PrefixLength() const noexcept { return m_prefixLength; }
    std::uint32_t VolumeCount() const noexcept { return m_volumeCount; }
    const ZevZipEndRecords &EndRecords() const noexcept { return m_end; }
    // Entries the tree reported as links while loading.
    std::uint32_t LinkCount() const noexcept { return m_linkCount; }
    // Certificate store (0x0014) and directory signer (0x0016) data taken from the directory
    // (kept for signature verification).
    const std::vector<std::uint8_t> &CertificateStore() const noexcept { return m_certificates; }
    const std::vector<std::uint8_t> &DirectorySigner() const noexcept { return m_signer; }
    // What the directory's signature gave when the archive loaded.
    const DirectorySignature &Signature() const noexcept { return m_directorySignature; }

    // The ZIP entry behind an item (the entry a folder item stands for), or null.
    static ZevZipItem *EntryOf(ZevItem *item) noexcept;

private:
    class Verification;

    // Files a new entry in the tree, reporting a changed name (28) with the name the archive
    // gives as the text; counts links.
    ZevItem *fileEntry(ZevArchiveContext *context, ZevZipItem *entry);
    // 1101 when the entry's local header (at its offset, data starting at `dataOffset`) is not
    // the entry's own: inside the central directory, named first by another central header, or
    // with data running into the next local header or the directory.
    void checkPlacement(ZevZipItem &entry, std::uint64_t dataOffset) const;
    // Measures a streamed entry found by the scan whose data starts at `dataOffset`: sets its
    // CRC and sizes from the data descriptor that agrees with the data and returns where the
    // descriptor ends; 0 when no descriptor agrees (the failure is kept for OpenEntryStream).
    std::uint64_t measureStreamedEntry(ZevZipItem &entry, std::uint64_t dataOffset);
    // Takes the certificate fields out of an entry's block.
    void takeCertificateFields(ZevZipItem &entry);

    bool m_scan;
    std::uint32_t m_volumeCount = 1;
    std::uint64_t m_prefixLength = 0;
    std::uint32_t m_linkCount = 0;
    ZevZipEndRecords m_end;
    std::vector<std::uint8_t> m_certificates;
    std::vector<std::uint8_t> m_signer;
    DirectorySignature m_directorySignature;
    std::unique_ptr<Verification> m_verification;
    // Where the central directory lies, and every entry's (local header offset, central header
    // offset), sorted: what checkPlacement compares with. Empty for the scan and for volumes.
    std::uint64_t m_directoryStart = 0;
    std::uint64_t m_directoryEnd = 0;
    std::vector<std::pair<std::uint64_t, std::uint64_t>> m_placements;
    // Streamed entries of the scan whose data could not be delimited, with the code they fail
    // with.
    std::unordered_map<const ZevZipItem *, std::int32_t> m_unmeasured;
    // Bytes measuring may still read. Headers found inside data that could not be measured are
    // measured too; the budget keeps a file crafted with many of them from costing a read of
    // the rest of the file for each.
    std::uint64_t m_measureBudget = 0;
};

// A stream over `stream` that reads ahead in blocks of 32 KB, so headers are taken from memory
// rather than by one system call each. It tracks the position of the next byte it gives.
class ReadAhead {
public:
    ReadAhead(ZevStream &stream, std::uint64_t position);
    // Up to `count` bytes; fewer only at the end of the stream.
    std::uint32_t Read(std::uint8_t *out, std::uint32_t count);
    // The position (in the stream) of the next byte Read gives.
    std::uint64_t Position() const noexcept { return m_base + m_next; }
    // Goes on reading at `position` (forwards or backwards); what was read ahead is dropped.
    void MoveTo(std::uint64_t position) noexcept;

private:
    bool fill();

    ZevStream &m_stream;
    std::vector<std::uint8_t> m_buffer;
    std::uint64_t m_base;       // stream position of m_buffer[0]
    std::uint32_t m_next = 0;   // next byte to give
    std::uint32_t m_filled = 0; // bytes valid in the buffer
    bool m_ended = false;
    // Positions count from the start of the volume the reading began on (a directory may go on
    // into the next part).
    std::int32_t m_volume;
};

} // namespace zev::zip
