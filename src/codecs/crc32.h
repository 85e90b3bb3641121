// CRC-32 with the reflected polynomial 0xEDB88320 (ZIP, gzip, ARJ, the traditional ZIP cipher).
//
// Two implementations give identical results: a portable table method (slicing by 8) and, on
// x86 processors with carry-less multiplication, a folding method. Crc32 picks the faster one
// available at run time. All functions are pure and may be called from any thread.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace zev {

// Continues the CRC `crc` (0 to start) over `size` bytes of `data` and returns the new CRC.
// The pre- and post-complement are applied inside, so
// Crc32(Crc32(0, a, n), b, m) == Crc32(0, a followed by b, n + m). `data` may be null when
// `size` is 0.
std::uint32_t Crc32(std::uint32_t crc, const std::uint8_t *data, std::size_t size);

// One raw table step on a CRC register, without any complement:
// table[(reg ^ b) & 0xFF] ^ (reg >> 8).
inline std::uint32_t Crc32Byte(std::uint32_t reg, std::uint8_t b);

// The 256-entry table of the reflected polynomial (entry i is the CRC step of byte i).
const std::uint32_t *Crc32Table();

// The two implementations behind Crc32, with the same contract, for tests and benchmarks.
std::uint32_t Crc32Portable(std::uint32_t crc, const std::uint8_t *data, std::size_t size);
// Uses the folding method when Crc32ClmulAvailable(), the portable method otherwise.
std::uint32_t Crc32Clmul(std::uint32_t crc, const std::uint8_t *data, std::size_t size);
// True when this processor (and this build) can run the folding method.
bool Crc32ClmulAvailable();

namespace detail {
// The table behind Crc32Table(), visible here only so that Crc32Byte can be inlined into the
// per-byte loops of its callers.
extern const std::array<std::uint32_t, 256> kCrc32Table;
} // namespace detail

inline std::uint32_t Crc32Byte(std::uint32_t reg, std::uint8_t b)
{
    return detail::kCrc32Table[(reg ^ b) & 0xFF] ^ (reg >> 8);
}

} // namespace zev
