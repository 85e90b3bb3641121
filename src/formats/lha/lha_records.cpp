// Reading LHA headers.
#include "formats/lha/lha_records.h"

#include "codecs/digest_filter.h"
#include "formats/common/scanned_archive.h"
#include "zip/zip_cursor.h"

#include <algorithm>
#include <vector>

namespace zev::lha {

namespace {

using zip::ZipCursor;

// Method, sizes, time, attribute and level all sit inside these 21 bytes.
constexpr std::size_t kCommonSize = 21; // the bytes every level starts with
// The 21 common bytes plus CRC-16 (2), operating-system byte (1) and first extended size (2).
constexpr std::size_t kLevel2BaseSize = 26;

// Runs the engine's CRC-16 hash and reads its two-byte value as little-endian.
std::uint16_t crc16(std::span<const std::uint8_t> bytes)
{
    ZevPtr<ZevHash> hash = CreateHash(hash_kind::kCrc16);
    hash->Update(bytes.data(), static_cast<std::uint32_t>(bytes.size()));
    ZevBuffer value;
    hash->GetValue(value);
    const auto *v = static_cast<const std::uint8_t *>(value.Data());
    return static_cast<std::uint16_t>(v[0] | (v[1] << 8));
}

// Narrows the count to the reader's 32-bit size and returns how many bytes came.
std::uint32_t read(zip::ReadAhead &in, std::uint8_t *out, std::size_t count)
{
    return in.Read(out, static_cast<std::uint32_t>(count));
}

// One extended header's data into the record. `crcAt` receives the offset of the header-CRC
// field inside `data` (type 0) so a level-2 header can be checked.
void applyExtended(LhaHeader &h, std::uint8_t type, std::span<const std::uint8_t> data)
{
    // Each record type applies only when its data has exactly the expected length; any other
    // length or type leaves the record as it was.
    ZipCursor c(data);
    switch (type) {
    case 0x01:
        // Replaces any name taken from the basic header.
        h.name.assign(data.begin(), data.end());
        break;
    case 0x02: {
        std::string dir(data.begin(), data.end());
        std::replace(dir.begin(), dir.end(), '\xFF', '\\');
        h.directory = dir;
        break;
    }
    case 0x40:
        if (data.size() == 2)
            h.dosAttributes = c.U16();
        break;
    case 0x41:
        if (data.size() == 24) {
            // Three 64-bit times in the order creation, last write, last access.
            h.creation = ZevTime(c.U64());
            h.lastWrite = ZevTime(c.U64());
            h.lastAccess = ZevTime(c.U64());
        }
        break;
    case 0x42:
        if (data.size() == 16) {
            // 64-bit sizes replace the 32-bit ones from the common bytes.
            h.compressedSize = c.U64();
            h.uncompressedSize = c.U64();
        }
        break;
    case 0x50:
        if (data.size() == 2)
            h.unixMode = c.U16();
        break;
    case 0x51:
        if (data.size() == 4) {
            // This record stores gid before uid.
            h.gid = c.U16();
            h.uid = c.U16();
        }
        break;
    case 0x54:
        if (data.size() == 4)
            h.lastWrite = ZevTime::FromUnixTime(c.U32());
        break;
    default:
        break;
    }
}

// Walks a chain of extended headers held in `bytes` from `offset`, whose first size is
// `firstSize`; returns false when a header runs past the bytes. `crcField` receives the offset
// of a header-CRC field (type 0), or stays unset.
bool walkChain(LhaHeader &h, std::span<std::uint8_t> bytes, std::size_t offset,
               std::uint32_t firstSize, std::optional<std::size_t> &crcField)
{
    // Each link holds type (1), data (size - 3) and the next link's size (2). With first size 8 at
    // offset 26: type at 26, data at 27..31, next size at 32..33, then offset 34.
    std::uint32_t size = firstSize;
    while (size != 0) {
        // Offset never passes bytes.size(), so this subtraction cannot wrap. A size below 3 cannot
        // hold type and next size.
        if (size < 3 || size > bytes.size() - offset)
            return false;
        const std::uint8_t type = bytes[offset];
        std::span<const std::uint8_t> data(bytes.data() + offset + 1, size - 3);
        // Records where the CRC field's two bytes begin, for checking later with those bytes
        // zeroed.
        if (type == 0x00 && data.size() >= 2)
            crcField = offset + 1;
        applyExtended(h, type, data);
        offset += size;
        // The next size is the link's last two bytes, little-endian.
        size = bytes[offset - 2] | (bytes[offset - 1] << 8);
    }
    return true;
}

} // namespace

std::string LhaHeader::FullName() const
{
    // With no directory, the name is the whole path.
    if (directory.empty())
        return name;
    std::string full = directory;
    // A separator is added only between a non-empty name and a directory not already ending in
    // one: "docs" and "a.txt" give "docs\a.txt", while "docs/" gives "docs/a.txt".
    if (!name.empty() && full.back() != '\\' && full.back() != '/')
        full.push_back('\\');
    return full + name;
}

bool IsLhaMethod(const std::uint8_t *b) noexcept
{
    // Expects five readable bytes at `b`.
    if (b[0] != '-' || b[1] != 'l' || b[4] != '-')
        return false;
    if (b[2] == 'h')
        return (b[3] >= '0' && b[3] <= '8') || b[3] == 'd';
    return b[2] == 'z' && (b[3] == 's' || b[3] == '4' || b[3] == '5');
}

HeaderResult ReadLhaHeader(zip::ReadAhead &in, LhaHeader &h)
{
    // Clears everything a previous header left in the reused record.
    h = LhaHeader{};
    h.headerOffset = in.Position();
    std::uint8_t common[kCommonSize];
    // A missing first byte or a zero size byte ends the archive normally.
    if (read(in, common, 1) != 1 || common[0] == 0)
        return HeaderResult::End;
    // A tail shorter than 21 bytes also ends the listing as End, not Bad.
    if (read(in, common + 1, kCommonSize - 1) != kCommonSize - 1)
        return HeaderResult::End;
    if (!IsLhaMethod(common + 2))
        return HeaderResult::Bad;
    h.level = common[20];
    if (h.level > 2)
        return HeaderResult::Bad;
    std::copy(common + 2, common + 7, h.method.begin());
    // Bytes 7..19: packed size, uncompressed size, time, attribute.
    ZipCursor c(common + 7, 13);
    const std::uint32_t packed = c.U32();
    h.uncompressedSize = c.U32();
    const std::uint32_t time = c.U32();
    const std::uint8_t attribute = c.U8();
    // Levels 0 and 2 keep this size; level 1 takes its chain off below.
    h.compressedSize = packed;

    if (h.level == 2) {
        // Level 2 stores its whole header length in bytes 0..1, little-endian.
        const std::size_t total = common[0] | (common[1] << 8);
        if (total < kLevel2BaseSize)
            return HeaderResult::Bad;
        std::vector<std::uint8_t> bytes(total);
        std::copy(common, common + kCommonSize, bytes.begin());
        if (read(in, bytes.data() + kCommonSize, total - kCommonSize) != total - kCommonSize)
            return HeaderResult::Bad;
        ZipCursor rest(bytes.data() + kCommonSize, total - kCommonSize);
        h.crc = rest.U16();
        h.os = rest.U8();
        const std::uint16_t first = rest.U16();
        // Level 2 stores the time as Unix seconds; levels 0 and 1 use DOS date and time.
        h.lastWrite = ZevTime::FromUnixTime(time);
        std::optional<std::size_t> crcField;
        if (!walkChain(h, bytes, kLevel2BaseSize, first, crcField))
            return HeaderResult::Bad;
        if (crcField) {
            h.headerCrcPresent = true;
            // The CRC covers the whole header with its own field zeroed, so the field is read
            // first and then cleared before hashing.
            const std::uint16_t stored =
                static_cast<std::uint16_t>(bytes[*crcField] | (bytes[*crcField + 1] << 8));
            bytes[*crcField] = bytes[*crcField + 1] = 0;
            h.headerCrcMatches = crc16(bytes) == stored;
        }
        // Level 2's data follows its header directly; the chain lies inside `total`.
        h.dataOffset = h.headerOffset + total;
        return HeaderResult::Ok;
    }

    // Levels 0 and 1: the basic header holds header-size + 2 bytes.
    const std::size_t basic = std::size_t{common[0]} + 2;
    // 21 common bytes, the name length byte and the CRC-16, plus for level 1 the operating-system
    // byte and first extended size.
    const std::size_t minimum = kCommonSize + 1 + 2 + (h.level == 1 ? 3 : 0);
    if (basic < minimum)
        return HeaderResult::Bad;
    std::vector<std::uint8_t> bytes(basic);
    std::copy(common, common + kCommonSize, bytes.begin());
    if (read(in, bytes.data() + kCommonSize, basic - kCommonSize) != basic - kCommonSize)
        return HeaderResult::Bad;
    // The checksum is the byte sum modulo 256 of bytes 2 to the end of the basic header, compared
    // with byte 1.
    std::uint8_t sum = 0;
    for (std::size_t i = 2; i < basic; ++i)
        sum = static_cast<std::uint8_t>(sum + bytes[i]);
    h.checksumMatches = sum == common[1];
    // The high 16 bits hold the DOS date, the low 16 the time.
    h.lastWrite = ZevTime::FromDosDateTime(static_cast<std::uint16_t>(time >> 16),
                                           static_cast<std::uint16_t>(time));
    // Level 1 leaves the attribute byte unused.
    h.dosAttributes = h.level == 0 ? attribute : 0;

    ZipCursor rest(bytes.data() + kCommonSize, basic - kCommonSize);
    const std::uint8_t nameLength = rest.U8();
    const auto name = rest.Bytes(nameLength);
    h.crc = rest.U16();
    // Fails when the name length or the CRC runs past the basic header.
    if (!rest.Ok())
        return HeaderResult::Bad;
    h.name.assign(name.begin(), name.end());

    if (h.level == 0) {
        // What follows the CRC is an extension; the Unix one carries time, mode and owner.
        const auto extension = rest.Bytes(rest.Remaining());
        // 'U' and a skipped version byte, then time (4), mode (2), uid (2) and gid (2): 12 bytes
        // in all.
        if (extension.size() >= 12 && extension[0] == 'U') {
            ZipCursor u(extension.subspan(2));
            h.os = 'U';
            h.lastWrite = ZevTime::FromUnixTime(u.U32());
            h.unixMode = u.U16();
            h.uid = u.U16();
            h.gid = u.U16();
        }
        h.dataOffset = h.headerOffset + basic;
        return HeaderResult::Ok;
    }

    // Level 1: operating-system byte, then (past any extension) the first extended size. The
    // chain follows the basic header and is counted in the compressed size.
    h.os = rest.U8();
    if (!rest.Ok() || rest.Remaining() < 2) // the name ran into the first extended size
        return HeaderResult::Bad;
    // The first extended size is the basic header's last two bytes.
    std::uint32_t size = bytes[basic - 2] | (bytes[basic - 1] << 8);
    std::uint64_t chain = 0;
    std::vector<std::uint8_t> ext;
    while (size != 0) {
        // The chain is counted in the packed size, so a chain that outgrows it cannot be valid.
        if (size < 3 || chain + size > packed)
            return HeaderResult::Bad;
        ext.resize(size);
        if (read(in, ext.data(), size) != size)
            return HeaderResult::Bad;
        applyExtended(h, ext[0], std::span<const std::uint8_t>(ext.data() + 1, size - 3));
        chain += size;
        // Each header's last two bytes give the next one's size.
        size = ext[size - 2] | (ext[size - 1] << 8);
    }
    // Skipped when a 0x42 record already set the true size. Otherwise, packed 1000 with a 30-byte
    // chain leaves 970 bytes of data starting 30 bytes past the basic header.
    if (h.compressedSize == packed)
        h.compressedSize = packed - chain;
    h.dataOffset = h.headerOffset + basic + chain;
    return HeaderResult::Ok;
}

std::optional<std::uint64_t> FindFirstHeader(ZevStream &stream)
{
    {
        // A header at offset 0 is accepted without a checksum test.
        zip::ReadAhead in(stream, 0);
        LhaHeader header;
        if (ReadLhaHeader(in, header) == HeaderResult::Ok)
            return 0;
    }
    // Look for a header that proves itself: the method at offset 2 and the level at 20 are
    // cheap to test; a candidate must also pass its checksum or header CRC, so that method
    // names in a self-extractor's code are not taken for an archive.
    constexpr std::size_t kBlock = 65536;
    // 21 extra bytes let a candidate near the block's end be tested whole.
    std::vector<std::uint8_t> block(kBlock + kCommonSize);
    std::uint64_t base = 0;
    std::size_t filled = 0;
    stream.Seek(0, kSeekBegin, kCurrentVolume);
    for (;;) {
        filled += ReadFully(stream, block.data() + filled, block.size() - filled);
        if (filled < kCommonSize)
            return std::nullopt;
        // The last index that still has all 21 common bytes in the buffer.
        const std::size_t last = filled - kCommonSize;
        for (std::size_t i = 0; i <= last; ++i) {
            const std::uint64_t offset = base + i;
            if (offset >= kSearchLimit)
                return std::nullopt;
            const std::uint8_t *p = block.data() + i;
            // Cheap tests first: non-zero size byte, level 0 to 2, and a known method.
            if (p[0] == 0 || p[20] > 2 || !IsLhaMethod(p + 2))
                continue;
            // Parsing a candidate moves the stream, so its position is restored afterwards for the
            // next ReadFully.
            const std::uint64_t resume = stream.Tell();
            zip::ReadAhead in(stream, offset);
            LhaHeader header;
            const bool ok = ReadLhaHeader(in, header) == HeaderResult::Ok &&
                            (header.level == 2 ? header.headerCrcPresent && header.headerCrcMatches
                                               : header.checksumMatches);
            if (ok)
                return offset;
            stream.Seek(static_cast<std::int64_t>(resume), kSeekBegin, kCurrentVolume);
        }
        // A short fill means the stream has ended.
        if (filled < block.size())
            return std::nullopt;
        // Keep the tail that could still start a header.
        const std::size_t keep = kCommonSize - 1;
        std::copy(block.end() - keep, block.end(), block.begin());
        base += filled - keep;
        filled = keep;
    }
}

} // namespace zev::lha
