// Reading ARJ headers.
#include "formats/arj/arj_records.h"

#include "codecs/crc32.h"
#include "formats/common/scanned_archive.h"
#include "zip/zip_cursor.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace zev::arj {

namespace {

using zip::ZipCursor;

constexpr std::size_t kFixedSize = 30; // basic header fields before the name
constexpr std::size_t kMaxName = 512;
constexpr std::size_t kMaxComment = 2048;

// Narrows the count to 32 bits for ReadAhead::Read. Callers pass at most a 16-bit size plus 4.
std::uint32_t read(zip::ReadAhead &in, std::uint8_t *out, std::size_t count)
{
    return in.Read(out, static_cast<std::uint32_t>(count));
}

// The zero-terminated text at the cursor's position, at most `limit` bytes kept.
std::string takeText(std::span<const std::uint8_t> bytes, std::size_t &offset, std::size_t limit)
{
    // The offset is clamped to the byte count. The text runs to the first zero byte or the end and
    // is cut to `limit`. The offset then moves past the zero, so "ab\0c\0" from offset 0 gives
    // "ab" with offset 3, then "c" with offset 5.
    const auto begin = bytes.begin() + static_cast<std::ptrdiff_t>(std::min(offset, bytes.size()));
    const auto end = std::find(begin, bytes.end(), std::uint8_t{0});
    std::string text(
        begin, begin + std::min<std::ptrdiff_t>(end - begin, static_cast<std::ptrdiff_t>(limit)));
    offset = static_cast<std::size_t>(end - bytes.begin()) + 1;
    return text;
}

bool parseBasic(std::span<const std::uint8_t> bytes, ArjHeader &h)
{
    ZipCursor c(bytes);
    // The fields are read in the order the basic header stores them, little-endian. The reserved
    // byte and the entry position are skipped.
    const std::uint8_t firstSize = c.U8();
    h.version = c.U8();
    h.versionNeeded = c.U8();
    h.hostOs = c.U8();
    h.flags = c.U8();
    h.method = c.U8();
    h.fileType = c.U8();
    c.Skip(1);
    h.dosDateTime = c.U32();
    h.compressedSize = c.U32();
    h.originalSize = c.U32();
    h.crc = c.U32();
    c.Skip(2); // entry position in file
    h.fileMode = c.U16();
    // Ok() is false when the fixed fields ran past the bytes. A first-header size beyond the bytes
    // leaves no place for the name.
    if (!c.Ok() || firstSize > bytes.size())
        return false;
    // The name starts at the first-header size, not at 30, so any host data between the fixed
    // fields and the name are passed over.
    std::size_t offset = firstSize;
    h.name = takeText(bytes, offset, kMaxName);
    h.comment = takeText(bytes, offset, kMaxComment);
    return true;
}

// Reads id, size, basic header and CRC-32 into `basic`; End for size 0.
HeaderResult readFramed(zip::ReadAhead &in, std::vector<std::uint8_t> &basic)
{
    // Four framing bytes: the id, then the size, both as little-endian 16-bit values.
    std::uint8_t frame[4];
    if (read(in, frame, 4) != 4)
        return HeaderResult::Bad;
    if ((frame[0] | (frame[1] << 8)) != kHeaderId)
        return HeaderResult::Bad;
    // A size of 0 is recognised as the end before the size limit is checked.
    const std::uint32_t size = frame[2] | (frame[3] << 8);
    if (size == 0)
        return HeaderResult::End;
    if (size > kMaxHeaderSize)
        return HeaderResult::Bad;
    // The trailing CRC-32 comes in the same read. For size 40, 44 bytes are read and the CRC-32 of
    // the first 40 is compared with bytes 40 to 43, which are then trimmed off.
    basic.resize(size + 4);
    if (read(in, basic.data(), basic.size()) != basic.size())
        return HeaderResult::Bad;
    const std::uint32_t stored = ZipCursor(basic.data() + size, 4).U32();
    if (Crc32(0, basic.data(), size) != stored)
        return HeaderResult::Bad;
    basic.resize(size);
    return HeaderResult::Ok;
}

} // namespace

HeaderResult ReadArjHeader(zip::ReadAhead &in, ArjHeader &h)
{
    // Cleared first so that no field of an earlier header is left in this one. headerOffset
    // records where this frame starts, so extraction can read it again.
    h = ArjHeader{};
    h.headerOffset = in.Position();
    std::vector<std::uint8_t> basic;
    const HeaderResult framed = readFramed(in, basic);
    if (framed != HeaderResult::Ok)
        return framed;
    // Fewer than 30 bytes cannot hold the fixed fields.
    if (basic.size() < kFixedSize || !parseBasic(basic, h))
        return HeaderResult::Bad;
    // Extended headers: size, data, CRC-32, until a size of 0. None is used here.
    for (;;) {
        std::uint8_t size[2];
        if (read(in, size, 2) != 2)
            return HeaderResult::Bad;
        const std::uint32_t n = size[0] | (size[1] << 8);
        if (n == 0)
            break;
        // Each extended header's data and CRC-32 are read and dropped; the CRC-32 is not compared.
        std::vector<std::uint8_t> skipped(n + 4);
        if (read(in, skipped.data(), skipped.size()) != skipped.size())
            return HeaderResult::Bad;
    }
    // After the closing size of 0 the reader stands at the entry's data.
    h.dataOffset = in.Position();
    return HeaderResult::Ok;
}

std::optional<std::uint64_t> FindMainHeader(ZevStream &stream)
{
    // A stream of fewer than 2 bytes cannot hold the id.
    const std::uint64_t size = stream.Seek(0, kSeekEnd, kCurrentVolume);
    if (size < 2)
        return std::nullopt;
    // A header must start at least 2 bytes before the end, and the search never passes
    // kSearchLimit, even in a larger file.
    const std::uint64_t limit = std::min(kSearchLimit, size - 2);
    constexpr std::size_t kBlock = 65536;
    // Each block is one byte longer than the step, so it overlaps the next block by one byte. An
    // id whose 0x60 is a block's last scanned byte still has its 0xEA in view.
    std::vector<std::uint8_t> block(kBlock + 1);
    std::vector<std::uint8_t> basic;
    for (std::uint64_t base = 0; base <= limit; base += kBlock) {
        stream.Seek(static_cast<std::int64_t>(base), kSeekBegin, kCurrentVolume);
        const std::size_t filled = ReadFully(stream, block.data(), block.size());
        for (std::size_t i = 0; i + 1 < filled && base + i <= limit; ++i) {
            // 0x60 then 0xEA is kHeaderId in little-endian byte order.
            if (block[i] != 0x60 || block[i + 1] != 0xEA)
                continue;
            zip::ReadAhead in(stream, base + i);
            // A candidate counts only if its whole frame passes the id, size and CRC-32 checks and
            // is long enough for the fixed fields. Chance id bytes in a self-extractor's code are
            // skipped.
            if (readFramed(in, basic) == HeaderResult::Ok && basic.size() >= kFixedSize)
                return base + i;
        }
        // A block filled short means the stream has ended.
        if (filled < block.size())
            break;
    }
    return std::nullopt;
}

} // namespace zev::arj
