// Single-file archives: a gzip, bzip2, xz or zstd file shown as an archive of one item.
//
// The item's data come out of a decoder over a window of the archive stream. A decoder is a
// stream whose CopyTo decodes everything into a target; gzip's (our inflate engine) can only
// push, the others can also be read. DecodingPipe turns any of them into a stream to read from,
// which is how a tar inside one of these files is read without a temporary copy.
#pragma once

#include "engine/archive.h"

#include <cstdint>
#include <string>
#include <vector>

namespace zev {

namespace single_type {
constexpr std::uint32_t kBzip2 = 1;
constexpr std::uint32_t kGzip = 3;
constexpr std::uint32_t kXz = 20;
constexpr std::uint32_t kZstd = 21;
} // namespace single_type

namespace gzip_err {
constexpr int kNotGzip = 1301;
constexpr int kUnsupportedMethod = 1302;
} // namespace gzip_err

// The one item of a single-file archive. Answers the item identifiers and kClassId.
class ZevSingleFileItem final : public ZevItemBase {
public:
    static constexpr std::uint32_t kClassId = 0x475A; // this item's own identifier

    explicit ZevSingleFileItem(std::uint32_t method) : m_method(method) {}

    void *QueryInterface(std::uint32_t id) override;
    std::uint32_t GetCRC() override { return m_crc; }
    const char16_t *GetComment() override;
    std::uint32_t GetMethod() override { return m_method; }
    // "Deflate", "BZip2", "XZ" or "Zstandard".
    void GetMethodName(ZevString &out) override;

    // gzip header fields (zero for the other formats).
    std::uint8_t Flags() const noexcept { return m_flags; }
    std::uint8_t ExtraFlags() const noexcept { return m_extraFlags; }
    std::uint8_t OperatingSystem() const noexcept { return m_os; }
    const std::vector<std::uint8_t> &Extra() const noexcept { return m_extra; }
    // Whether the trailer's size and CRC were taken (gzip, when the file has a trailer).
    bool SizeAndCrcKnown() const noexcept { return m_known; }

private:
    friend class ZevSingleFileArchive;
    friend struct GzipHeaderReader;
    std::uint32_t m_method;
    std::uint32_t m_crc = 0;
    std::uint8_t m_flags = 0, m_extraFlags = 0, m_os = 0;
    bool m_known = false;
    std::vector<std::uint8_t> m_extra;
    ZevString m_comment;
};

// The reader of types 1 (bzip2), 3 (gzip), 20 (xz) and 21 (zstd).
class ZevSingleFileArchive final : public ZevArchiveBase {
public:
    static constexpr std::uint32_t kClassId = 0x5346; // this reader's own identifier

    ZevSingleFileArchive(ZevObject *owner, std::uint32_t type);

    void *QueryInterface(std::uint32_t id) override;
    std::uint32_t GetType() override { return m_type; }
    // Reads the header into the one item (operation 10: begin, one step, end). gzip: 1301 for
    // a file that is not gzip or whose header is cut, 1302 for another method. bzip2, xz and
    // zstd: 1009 when the file does not start with their magic (reported with NotifyEnd, and
    // nothing is thrown: the archive stays empty).
    void Load(ZevArchiveContext *context) override;
    // The decoder over the item's data (decode it with CopyTo).
    void OpenItemStream(ZevPtr<ZevStream> &out, ZevArchiveContext *context, ZevItem *item,
                        std::uint32_t bufferSetting) override;
    // Decodes `input` into `output`; gzip reports each member's CRC check (event 18: 0, or 1002
    // on a mismatch, which leaves what was written in place).
    void DecodeItem(ZevArchiveContext *context, ZevItem *item, ZevStream *input,
                    ZevStream *output) override;

    // The item, or null when the file held none.
    ZevSingleFileItem *Item() const noexcept { return m_item.get(); }
    // A stream to read the decoded data from (a decoding thread behind it, over its own copy
    // of the archive stream when that can be reopened, so that nothing else is shared with the
    // thread). A gzip CRC mismatch ends it with 1002 once the data are through. With
    // `ownStream` (a second reader while another one runs) a stream that cannot be reopened is
    // refused with 206 rather than shared between two threads.
    ZevPtr<ZevStream> OpenDecodedReader(bool ownStream = false);
    // The item's compressed bytes as a copy without decoding takes them: a gzip file's after
    // its first member header (its trailer and any later members included), the whole file for
    // the other types. 102 without an item.
    ZevPtr<ZevStream> OpenStoredData();

private:
    ZevPtr<ZevStream> openDecoder(ZevStream *stream);

    std::uint32_t m_type;
    ZevPtr<ZevSingleFileItem> m_item;
};

// The inner name a single-file archive gives its item when the file stores none: from the
// base name of `archivePath` by the rules of its type (backup.tgz -> backup.tar, notes.GZ ->
// notes, data -> data.out, an empty base name of a gzip file -> gzip.out).
ZevString InnerName(const char16_t *archivePath, std::uint32_t type);

// A stream that reads what `decoder`'s CopyTo produces: a thread runs the decoder into a
// bounded buffer while the caller reads. Closing it early stops the thread. Errors of the
// decoder are raised by Read once the bytes before them have been read.
ZevPtr<ZevStream> CreateDecodingPipe(ZevStream *decoder);

// The decoders (exposed for tests and fuzzing). Each reads `source` from where it stands.
// gzip: every member, each checked against its trailer; a mismatch is recorded, not thrown
// (GzipCrcMismatches). 1301 when a member's header is bad, 404/405 for bad deflate data.
ZevPtr<ZevStream> CreateGzipDecoder(ZevStream *source);
// The number of members whose CRC or size did not match their trailer so far.
std::uint32_t GzipCrcMismatches(ZevStream *gzipDecoder);
// bzip2 streams, one after the other; 404 corrupt, 405 cut short.
ZevPtr<ZevStream> CreateBzip2FileDecoder(ZevStream *source);
// xz and zstd through their libraries (concatenated streams and frames included).
ZevPtr<ZevStream> CreateXzDecoder(ZevStream *source);
ZevPtr<ZevStream> CreateZstdDecoder(ZevStream *source);

} // namespace zev
