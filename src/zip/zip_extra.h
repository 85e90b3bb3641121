// The extra-field block of ZIP headers: walking it, finding a field, and rebuilding it.
//
// A block is a sequence of fields, each a 2-byte id, a 2-byte data length L and L data bytes.
// The walk stops without error when fewer than 4 bytes remain or when L runs past the block,
// so damage hides only the fields behind it and never makes a header unreadable.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace zev::zip {

// Extra-field ids the engine understands.
namespace extra_id {
constexpr std::uint16_t kZip64 = 0x0001;
constexpr std::uint16_t kAuthenticity = 0x0007;
constexpr std::uint16_t kNtfsTimes = 0x000A;
constexpr std::uint16_t kUnix = 0x000D;
constexpr std::uint16_t kCertificateStore = 0x0014;
constexpr std::uint16_t kFileSignature = 0x0015;
constexpr std::uint16_t kDirectorySigner = 0x0016;
constexpr std::uint16_t kStrongEncryption = 0x0017;
constexpr std::uint16_t kExtendedTimestamp = 0x5455; // seconds since 1970, UTC
constexpr std::uint16_t kUnicodePath = 0x7075;       // UTF-8 name checked by CRC-32
constexpr std::uint16_t kAes = 0x9901;
} // namespace extra_id

struct ExtraField {
    std::uint16_t id = 0;
    std::span<const std::uint8_t> data;
};

// One step of the walk: the field at the front of `rest`, which is then advanced past it.
// False (and `rest` left alone) when no whole field is left.
bool NextExtraField(std::span<const std::uint8_t> &rest, ExtraField &field) noexcept;

// The data of the first field with `id`; false when there is none.
bool FindExtraField(std::span<const std::uint8_t> block, std::uint16_t id,
                    std::span<const std::uint8_t> &data) noexcept;

// The number of leading bytes of `block` taken by whole fields (what survives a rebuild).
std::size_t ValidExtraLength(std::span<const std::uint8_t> block) noexcept;

// Every field with another id, in order, then one field (id, data). 104 when the result would
// not fit a header's 16-bit length.
std::vector<std::uint8_t> ExtraWithField(std::span<const std::uint8_t> block, std::uint16_t id,
                                         std::span<const std::uint8_t> data);
// The whole valid block, then the field (id, data). 104 when it would not fit.
std::vector<std::uint8_t> ExtraAppending(std::span<const std::uint8_t> block, std::uint16_t id,
                                         std::span<const std::uint8_t> data);
// The valid block without any field of `id` (cut after the last whole field).
std::vector<std::uint8_t> ExtraWithout(std::span<const std::uint8_t> block, std::uint16_t id);

} // namespace zev::zip
