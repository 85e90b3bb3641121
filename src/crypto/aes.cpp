// AES encryption: compile-time generated tables, the key expansion, and the two block paths.
//
// Words hold one column of the state with row 0 in the low byte, so on a little-endian host a
// column is a plain 32-bit load of the standard's byte order, and the round keys the expansion
// writes as bytes are exactly what the AES-NI instructions load.
#include "crypto/aes.h"

#include <array>
#include <bit>
#include <cstring>
#include <string.h> // explicit_bzero

#if defined(__x86_64__) || defined(__i386__)
#define ZEV_AES_X86 1
#include <immintrin.h>
#endif

namespace zev::crypto {

namespace {

constexpr std::uint8_t xtime(std::uint8_t x)
{
    return std::uint8_t((x << 1) ^ ((x & 0x80) ? 0x1B : 0x00));
}

constexpr std::uint8_t gfMul(std::uint8_t a, std::uint8_t b)
{
    std::uint8_t r = 0;
    for (; b != 0; b >>= 1, a = xtime(a))
        if (b & 1)
            r ^= a;
    return r;
}

constexpr std::uint8_t rotl8(std::uint8_t x, int n)
{
    return std::uint8_t((x << n) | (x >> (8 - n)));
}

struct AesTables {
    std::array<std::uint8_t, 256> sbox{};
    // te[0][x] is the MixColumns contribution of S(x) in row 0: (2s, s, s, 3s) from the low byte
    // up; te[k] is te[0] rotated left by 8k bits, the same contribution entering from row k.
    std::array<std::array<std::uint32_t, 256>, 4> te{};
};

constexpr AesTables makeTables()
{
    AesTables t;
    for (int x = 0; x < 256; ++x) {
        // Multiplicative inverse as x^254 (0 maps to 0), then the affine transform.
        std::uint8_t inv = 1;
        std::uint8_t base = std::uint8_t(x);
        for (int e = 254; e != 0; e >>= 1, base = gfMul(base, base))
            if (e & 1)
                inv = gfMul(inv, base);
        if (x == 0)
            inv = 0;
        const std::uint8_t s = std::uint8_t(inv ^ rotl8(inv, 1) ^ rotl8(inv, 2) ^ rotl8(inv, 3) ^
                                            rotl8(inv, 4) ^ 0x63);
        t.sbox[std::size_t(x)] = s;
        const std::uint32_t w = std::uint32_t(gfMul(s, 2)) | (std::uint32_t(s) << 8) |
                                (std::uint32_t(s) << 16) | (std::uint32_t(gfMul(s, 3)) << 24);
        for (int k = 0; k < 4; ++k)
            t.te[std::size_t(k)][std::size_t(x)] = std::rotl(w, 8 * k);
    }
    return t;
}

constexpr AesTables kTables = makeTables();
static_assert(kTables.sbox[0x00] == 0x63 && kTables.sbox[0x53] == 0xED &&
                  kTables.sbox[0xFF] == 0x16,
              "S-box differs from FIPS-197 figure 7");

inline std::uint32_t loadLe32(const std::uint8_t *p)
{
    std::uint32_t v;
    std::memcpy(&v, p, 4);
    if constexpr (std::endian::native == std::endian::big)
        v = __builtin_bswap32(v);
    return v;
}

inline void storeLe32(std::uint8_t *p, std::uint32_t v)
{
    if constexpr (std::endian::native == std::endian::big)
        v = __builtin_bswap32(v);
    std::memcpy(p, &v, 4);
}

inline std::uint32_t subWord(std::uint32_t w)
{
    const auto &s = kTables.sbox;
    return std::uint32_t(s[w & 0xFF]) | (std::uint32_t(s[(w >> 8) & 0xFF]) << 8) |
           (std::uint32_t(s[(w >> 16) & 0xFF]) << 16) | (std::uint32_t(s[w >> 24]) << 24);
}

void encryptPortable(const std::uint8_t *rk, int rounds, const std::uint8_t *in, std::uint8_t *out)
{
    const auto &t0 = kTables.te[0], &t1 = kTables.te[1], &t2 = kTables.te[2], &t3 = kTables.te[3];
    const auto &sb = kTables.sbox;
    std::uint32_t s0 = loadLe32(in) ^ loadLe32(rk);
    std::uint32_t s1 = loadLe32(in + 4) ^ loadLe32(rk + 4);
    std::uint32_t s2 = loadLe32(in + 8) ^ loadLe32(rk + 8);
    std::uint32_t s3 = loadLe32(in + 12) ^ loadLe32(rk + 12);
    // Output column c takes row r from input column c + r (ShiftRows), then MixColumns through
    // the tables.
    for (int r = 1; r < rounds; ++r) {
        rk += 16;
        const std::uint32_t u0 = t0[s0 & 0xFF] ^ t1[(s1 >> 8) & 0xFF] ^ t2[(s2 >> 16) & 0xFF] ^
                                 t3[s3 >> 24] ^ loadLe32(rk);
        const std::uint32_t u1 = t0[s1 & 0xFF] ^ t1[(s2 >> 8) & 0xFF] ^ t2[(s3 >> 16) & 0xFF] ^
                                 t3[s0 >> 24] ^ loadLe32(rk + 4);
        const std::uint32_t u2 = t0[s2 & 0xFF] ^ t1[(s3 >> 8) & 0xFF] ^ t2[(s0 >> 16) & 0xFF] ^
                                 t3[s1 >> 24] ^ loadLe32(rk + 8);
        const std::uint32_t u3 = t0[s3 & 0xFF] ^ t1[(s0 >> 8) & 0xFF] ^ t2[(s1 >> 16) & 0xFF] ^
                                 t3[s2 >> 24] ^ loadLe32(rk + 12);
        s0 = u0;
        s1 = u1;
        s2 = u2;
        s3 = u3;
    }
    rk += 16;
    auto last = [&sb](std::uint32_t a, std::uint32_t b, std::uint32_t c, std::uint32_t d) {
        return std::uint32_t(sb[a & 0xFF]) | (std::uint32_t(sb[(b >> 8) & 0xFF]) << 8) |
               (std::uint32_t(sb[(c >> 16) & 0xFF]) << 16) | (std::uint32_t(sb[d >> 24]) << 24);
    };
    storeLe32(out, last(s0, s1, s2, s3) ^ loadLe32(rk));
    storeLe32(out + 4, last(s1, s2, s3, s0) ^ loadLe32(rk + 4));
    storeLe32(out + 8, last(s2, s3, s0, s1) ^ loadLe32(rk + 8));
    storeLe32(out + 12, last(s3, s0, s1, s2) ^ loadLe32(rk + 12));
}

#ifdef ZEV_AES_X86

#define ZEV_AESNI_TARGET __attribute__((target("aes,sse4.1")))

// Eight blocks in flight hide the latency of aesenc; the tail runs one block at a time.
ZEV_AESNI_TARGET void encryptAesNi(const std::uint8_t *rk, int rounds, const std::uint8_t *in,
                                   std::uint8_t *out, std::size_t nblocks)
{
    __m128i k[kAesMaxRounds + 1];
    for (int r = 0; r <= rounds; ++r)
        k[r] = _mm_load_si128(reinterpret_cast<const __m128i *>(rk + 16 * r));
    auto load = [in](std::size_t i) {
        return _mm_loadu_si128(reinterpret_cast<const __m128i *>(in + 16 * i));
    };
    auto store = [out](std::size_t i, __m128i v) {
        _mm_storeu_si128(reinterpret_cast<__m128i *>(out + 16 * i), v);
    };
    std::size_t i = 0;
    for (; i + 8 <= nblocks; i += 8) {
        __m128i x[8];
        for (int j = 0; j < 8; ++j)
            x[j] = _mm_xor_si128(load(i + std::size_t(j)), k[0]);
        for (int r = 1; r < rounds; ++r)
            for (int j = 0; j < 8; ++j)
                x[j] = _mm_aesenc_si128(x[j], k[r]);
        for (int j = 0; j < 8; ++j)
            store(i + std::size_t(j), _mm_aesenclast_si128(x[j], k[rounds]));
    }
    for (; i < nblocks; ++i) {
        __m128i x = _mm_xor_si128(load(i), k[0]);
        for (int r = 1; r < rounds; ++r)
            x = _mm_aesenc_si128(x, k[r]);
        store(i, _mm_aesenclast_si128(x, k[rounds]));
    }
}

#endif // ZEV_AES_X86

} // namespace

bool aesImplAvailable(AesImpl impl)
{
    switch (impl) {
    case AesImpl::Portable:
        return true;
    case AesImpl::AesNi: {
#ifdef ZEV_AES_X86
        // cpu_init first: this may run from a static initialiser before libgcc's own.
        static const bool has = (__builtin_cpu_init(),
                                 __builtin_cpu_supports("aes") && __builtin_cpu_supports("sse4.1"));
        return has;
#else
        return false;
#endif
    }
    }
    return false;
}

AesImpl aesBestImpl()
{
    return aesImplAvailable(AesImpl::AesNi) ? AesImpl::AesNi : AesImpl::Portable;
}

const char *aesImplName(AesImpl impl)
{
    return impl == AesImpl::AesNi ? "aesni" : "portable";
}

Aes::~Aes()
{
    explicit_bzero(m_roundKeys, sizeof m_roundKeys);
}

bool Aes::setKey(const std::uint8_t *key, std::size_t keyLen, AesImpl impl)
{
    explicit_bzero(m_roundKeys, sizeof m_roundKeys);
    m_rounds = 0;
    if (keyLen != 16 && keyLen != 24 && keyLen != 32)
        return false;
    const int nk = int(keyLen / 4);
    const int rounds = nk + 6;
    const int total = 4 * (rounds + 1);
    std::uint32_t w[4 * (kAesMaxRounds + 1)];
    for (int i = 0; i < nk; ++i)
        w[i] = loadLe32(key + 4 * i);
    std::uint32_t rcon = 1;
    for (int i = nk; i < total; ++i) {
        std::uint32_t temp = w[i - 1];
        if (i % nk == 0) {
            // RotWord moves row 1 to row 0, which is a right rotation with row 0 in the low byte.
            temp = subWord(std::rotr(temp, 8)) ^ rcon;
            rcon = xtime(std::uint8_t(rcon));
        } else if (nk > 6 && i % nk == 4) {
            temp = subWord(temp);
        }
        w[i] = w[i - nk] ^ temp;
    }
    for (int i = 0; i < total; ++i)
        storeLe32(m_roundKeys + 4 * i, w[i]);
    explicit_bzero(w, sizeof w);
    m_rounds = rounds;
    m_impl = aesImplAvailable(impl) ? impl : AesImpl::Portable;
    return true;
}

void Aes::encryptBlock(const std::uint8_t in[kAesBlockSize], std::uint8_t out[kAesBlockSize]) const
{
    encryptBlocks(in, out, 1);
}

void Aes::encryptBlocks(const std::uint8_t *in, std::uint8_t *out, std::size_t nblocks) const
{
#ifdef ZEV_AES_X86
    if (m_impl == AesImpl::AesNi) {
        encryptAesNi(m_roundKeys, m_rounds, in, out, nblocks);
        return;
    }
#endif
    for (std::size_t i = 0; i < nblocks; ++i)
        encryptPortable(m_roundKeys, m_rounds, in + 16 * i, out + 16 * i);
}

} // namespace zev::crypto
