// CRC-32: slicing-by-16 tables for any processor, carry-less multiplication folding on x86.
//
// Both methods work on the raw register (the CRC between its pre- and post-complement). All
// tables and folding constants are computed at compile time from the polynomial.
#include "codecs/crc32.h"

#include <array>
#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define ZEV_CRC32_HAVE_CLMUL 1
#else
#define ZEV_CRC32_HAVE_CLMUL 0
#endif

namespace zev {
namespace {

using u32 = std::uint32_t;
using u64 = std::uint64_t;

constexpr u32 kReflectedPoly = 0xEDB88320;
constexpr std::size_t kSlices = 16;

using SliceTables = std::array<std::array<u32, 256>, kSlices>;

// Slice k, entry i: the register after byte i followed by k zero bytes, from a zero register.
constexpr SliceTables makeSlices()
{
    SliceTables t{};
    for (u32 i = 0; i < 256; ++i) {
        u32 r = i;
        for (int bit = 0; bit < 8; ++bit)
            r = (r >> 1) ^ ((r & 1) ? kReflectedPoly : 0);
        t[0][i] = r;
    }
    for (std::size_t k = 1; k < kSlices; ++k)
        for (u32 i = 0; i < 256; ++i)
            t[k][i] = (t[k - 1][i] >> 8) ^ t[0][t[k - 1][i] & 0xFF];
    return t;
}

constexpr SliceTables kSliceTables = makeSlices();

inline u32 load32(const std::uint8_t *p)
{
    return static_cast<u32>(p[0]) | static_cast<u32>(p[1]) << 8 | static_cast<u32>(p[2]) << 16 |
           static_cast<u32>(p[3]) << 24;
}

u32 portableRaw(u32 reg, const std::uint8_t *p, std::size_t n)
{
    const auto &t = kSliceTables;
    // One byte at a time up to 4-byte alignment keeps the word loads cheap everywhere.
    while (n != 0 && (reinterpret_cast<std::uintptr_t>(p) & 3) != 0) {
        reg = t[0][(reg ^ *p++) & 0xFF] ^ (reg >> 8);
        --n;
    }
    while (n >= 16) {
        const u32 a = load32(p) ^ reg;
        const u32 b = load32(p + 4);
        const u32 c = load32(p + 8);
        const u32 d = load32(p + 12);
        reg = t[15][a & 0xFF] ^ t[14][(a >> 8) & 0xFF] ^ t[13][(a >> 16) & 0xFF] ^ t[12][a >> 24] ^
              t[11][b & 0xFF] ^ t[10][(b >> 8) & 0xFF] ^ t[9][(b >> 16) & 0xFF] ^ t[8][b >> 24] ^
              t[7][c & 0xFF] ^ t[6][(c >> 8) & 0xFF] ^ t[5][(c >> 16) & 0xFF] ^ t[4][c >> 24] ^
              t[3][d & 0xFF] ^ t[2][(d >> 8) & 0xFF] ^ t[1][(d >> 16) & 0xFF] ^ t[0][d >> 24];
        p += 16;
        n -= 16;
    }
    while (n-- != 0)
        reg = t[0][(reg ^ *p++) & 0xFF] ^ (reg >> 8);
    return reg;
}

#if ZEV_CRC32_HAVE_CLMUL

// Folding. A 128-bit block loaded little-endian holds the stream's bits from bit 0 up, which in
// the reflected view are the polynomial's coefficients from the highest degree down: its low
// 64-bit half H carries the higher degrees. Moving a block X = H·x^64 + L forward by n bits
// means replacing X·x^n = H·x^(n+64) + L·x^n by something congruent modulo P of degree < 128,
// which is then added to the block n bits later. A carry-less product of a 64-bit half with a
// constant stored as a 33-bit reflected value (coefficient of x^d at bit 32 - d) reads back as
// the product times x^32, so the constants are x^(n+32) mod P (for H) and x^(n-32) mod P (for L).
constexpr u64 kNormalPoly = 0x104C11DB7; // x^32 + ..., most significant bit first

constexpr u64 xPowModP(unsigned n)
{
    u64 r = 1;
    for (unsigned i = 0; i < n; ++i) {
        r <<= 1;
        if (r & (u64{1} << 32))
            r ^= kNormalPoly;
    }
    return r;
}

constexpr u64 reflect33(u64 poly)
{
    u64 r = 0;
    for (unsigned d = 0; d < 32; ++d)
        if ((poly >> d) & 1)
            r |= u64{1} << (32 - d);
    return r;
}

constexpr u64 kFold512High = reflect33(xPowModP(512 + 32));
constexpr u64 kFold512Low = reflect33(xPowModP(512 - 32));
constexpr u64 kFold128High = reflect33(xPowModP(128 + 32));
constexpr u64 kFold128Low = reflect33(xPowModP(128 - 32));

__attribute__((target("pclmul,sse4.1"))) inline __m128i fold(__m128i x, __m128i k)
{
    return _mm_xor_si128(_mm_clmulepi64_si128(x, k, 0x00), _mm_clmulepi64_si128(x, k, 0x11));
}

__attribute__((target("pclmul,sse4.1"))) inline __m128i load128(const std::uint8_t *p)
{
    return _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
}

__attribute__((target("pclmul,sse4.1"))) u32 clmulRaw(u32 reg, const std::uint8_t *p, std::size_t n)
{
    if (n < 64)
        return portableRaw(reg, p, n);
    // The register enters as the first 32 bits of the stream: a CRC from register r over data
    // equals the CRC from 0 over the data with r added to its first four bytes.
    __m128i x0 = _mm_xor_si128(load128(p), _mm_cvtsi32_si128(static_cast<int>(reg)));
    __m128i x1 = load128(p + 16);
    __m128i x2 = load128(p + 32);
    __m128i x3 = load128(p + 48);
    p += 64;
    n -= 64;
    const __m128i k512 =
        _mm_set_epi64x(static_cast<long long>(kFold512Low), static_cast<long long>(kFold512High));
    while (n >= 64) {
        x0 = _mm_xor_si128(fold(x0, k512), load128(p));
        x1 = _mm_xor_si128(fold(x1, k512), load128(p + 16));
        x2 = _mm_xor_si128(fold(x2, k512), load128(p + 32));
        x3 = _mm_xor_si128(fold(x3, k512), load128(p + 48));
        p += 64;
        n -= 64;
    }
    const __m128i k128 =
        _mm_set_epi64x(static_cast<long long>(kFold128Low), static_cast<long long>(kFold128High));
    __m128i x = _mm_xor_si128(fold(x0, k128), x1);
    x = _mm_xor_si128(fold(x, k128), x2);
    x = _mm_xor_si128(fold(x, k128), x3);
    while (n >= 16) {
        x = _mm_xor_si128(fold(x, k128), load128(p));
        p += 16;
        n -= 16;
    }
    // The last block is pending data like any other: the table method finishes it, which saves
    // a separate reduction.
    alignas(16) std::uint8_t last[16];
    _mm_store_si128(reinterpret_cast<__m128i *>(last), x);
    return portableRaw(portableRaw(0, last, sizeof last), p, n);
}

bool detectClmul()
{
    __builtin_cpu_init();
    return __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("sse4.1");
}

#endif

using RawFn = u32 (*)(u32, const std::uint8_t *, std::size_t);

RawFn pickRaw()
{
#if ZEV_CRC32_HAVE_CLMUL
    if (detectClmul())
        return clmulRaw;
#endif
    return portableRaw;
}

// Below this size the folding set-up does not pay for itself.
constexpr std::size_t kClmulThreshold = 128;

} // namespace

namespace detail {
const std::array<std::uint32_t, 256> kCrc32Table = kSliceTables[0];
} // namespace detail

const std::uint32_t *Crc32Table()
{
    return detail::kCrc32Table.data();
}

bool Crc32ClmulAvailable()
{
#if ZEV_CRC32_HAVE_CLMUL
    static const bool available = detectClmul();
    return available;
#else
    return false;
#endif
}

std::uint32_t Crc32Portable(std::uint32_t crc, const std::uint8_t *data, std::size_t size)
{
    return ~portableRaw(~crc, data, size);
}

std::uint32_t Crc32Clmul(std::uint32_t crc, const std::uint8_t *data, std::size_t size)
{
#if ZEV_CRC32_HAVE_CLMUL
    if (Crc32ClmulAvailable())
        return ~clmulRaw(~crc, data, size);
#endif
    return Crc32Portable(crc, data, size);
}

std::uint32_t Crc32(std::uint32_t crc, const std::uint8_t *data, std::size_t size)
{
    static const RawFn best = pickRaw();
    if (size < kClmulThreshold)
        return ~portableRaw(~crc, data, size);
    return ~best(~crc, data, size);
}

} // namespace zev
