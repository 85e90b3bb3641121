// Finding a cabinet header further into a file.
#include "formats/cab/cab_search.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace zev::cab {
namespace {

// Reads four bytes as a little-endian value; the top byte is cast to unsigned first so that
// shifting it left by 24 stays within unsigned range.
std::uint32_t le32(const std::uint8_t *p)
{
    return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

std::uint16_t le16(const std::uint8_t *p)
{
    return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}

// The fixed part of a cabinet header: every field the check reads lies inside it, so each
// candidate must leave this many bytes.
constexpr std::size_t kHeaderSize = 36;

} // namespace

std::optional<std::uint32_t> PlausibleCabinetHeader(const std::uint8_t *h, std::uint64_t offset,
                                                    std::uint64_t streamSize)
{
    // Three 32-bit reserved words, at offsets 4, 12 and 20, must be zero.
    if (std::memcmp(h, "MSCF", 4) != 0 || le32(h + 4) != 0 || le32(h + 12) != 0 ||
        le32(h + 20) != 0)
        return std::nullopt;
    const std::uint32_t size = le32(h + 8);
    const std::uint32_t filesAt = le32(h + 16);
    // offset > streamSize is tested first so that streamSize - offset cannot wrap; e.g. a header
    // at 1000 in a 5000-byte stream allows a cabinet of up to 4000 bytes.
    if (size < kHeaderSize || offset > streamSize || size > streamSize - offset)
        return std::nullopt;
    // The file table must start past the fixed header and inside the cabinet.
    if (filesAt < kHeaderSize || filesAt >= size)
        return std::nullopt;
    // Byte 25 must be 1, and the 16-bit counts at 26 and 28 (folders, then files) must be nonzero.
    if (h[25] != 1 || le16(h + 26) == 0 || le16(h + 28) == 0)
        return std::nullopt;
    return size;
}

std::optional<CabinetPlace> FindCabinet(ZevStream &stream)
{
    const std::uint64_t streamSize = stream.Seek(0, kSeekEnd, kCurrentVolume);
    // Reading 36 bytes past the limit lets a header that starts just below the limit be checked
    // whole.
    const std::uint64_t end = std::min(streamSize, kCabinetSearchLimit + kHeaderSize);
    if (end < kHeaderSize)
        return std::nullopt;
    stream.Seek(0, kSeekBegin, kCurrentVolume);
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(end));
    const std::size_t got = ReadFully(stream, bytes.data(), bytes.size());
    for (std::size_t at = 0; at + kHeaderSize <= got;) {
        const auto *hit = static_cast<const std::uint8_t *>(
            std::memchr(bytes.data() + at, 'M', got - kHeaderSize + 1 - at));
        if (!hit)
            break;
        at = static_cast<std::size_t>(hit - bytes.data());
        if (const auto size = PlausibleCabinetHeader(hit, at, streamSize))
            return CabinetPlace{at, *size};
        // A rejected candidate resumes the search one byte later, so a header overlapping a false
        // "M" is still found.
        ++at;
    }
    return std::nullopt;
}

} // namespace zev::cab
