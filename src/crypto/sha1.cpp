// SHA-1 compression functions (portable and SHA extensions) and the incremental hasher.
//
// The SHA-extension kernel keeps the working variables in two vector registers: ABCD with A in
// the highest 32-bit lane, and E alone in the highest lane of a second register. Message words
// travel four to a register, the earliest word in the highest lane. Each sha1rnds4 does four
// rounds; sha1nexte derives the E of the next four rounds (rotl30 of the A of four rounds
// before) and adds it to the next message words; sha1msg1/sha1msg2 compute four schedule words.
#include "crypto/sha1.h"

#include <algorithm>
#include <cstring>
#include <string.h> // explicit_bzero
#include <utility>

#if defined(__x86_64__) || defined(__i386__)
#define ZEV_SHA1_X86 1
#include <cpuid.h>
#include <immintrin.h>
#endif

namespace zev::crypto {

namespace {

constexpr std::uint32_t kInitialState[5] = {0x67452301u, 0xEFCDAB89u, 0x98BADCFEu, 0x10325476u,
                                            0xC3D2E1F0u};
// Bit length of an HMAC inner or outer message: one 64-byte key block plus a 20-byte digest.
constexpr std::uint32_t kHmacChainBits = (64 + 20) * 8;

inline std::uint32_t rotl(std::uint32_t x, int n)
{
    return (x << n) | (x >> (32 - n));
}

inline std::uint32_t loadBe32(const std::uint8_t *p)
{
    return (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[2]) << 8) |
           std::uint32_t(p[3]);
}

inline void storeBe32(std::uint8_t *p, std::uint32_t v)
{
    p[0] = std::uint8_t(v >> 24);
    p[1] = std::uint8_t(v >> 16);
    p[2] = std::uint8_t(v >> 8);
    p[3] = std::uint8_t(v);
}

// One block from sixteen host-order message words; `w` is used as the rolling schedule and is
// overwritten. Fully unrolled so the five working variables rotate by renaming, not by moves.
inline void compressWordsPortable(std::uint32_t h[5], std::uint32_t w[16])
{
    std::uint32_t a = h[0], b = h[1], c = h[2], d = h[3], e = h[4];
    auto schedule = [w](int t) {
        if (t < 16)
            return w[t];
        const std::uint32_t x =
            rotl(w[(t + 13) & 15] ^ w[(t + 8) & 15] ^ w[(t + 2) & 15] ^ w[t & 15], 1);
        w[t & 15] = x;
        return x;
    };
    auto round = [&](std::uint32_t f, std::uint32_t k, std::uint32_t wt) {
        const std::uint32_t t = rotl(a, 5) + f + e + k + wt;
        e = d;
        d = c;
        c = rotl(b, 30);
        b = a;
        a = t;
    };
#pragma GCC unroll 20
    for (int t = 0; t < 20; ++t)
        round(d ^ (b & (c ^ d)), 0x5A827999u, schedule(t));
#pragma GCC unroll 20
    for (int t = 20; t < 40; ++t)
        round(b ^ c ^ d, 0x6ED9EBA1u, schedule(t));
#pragma GCC unroll 20
    for (int t = 40; t < 60; ++t)
        round((b & c) | (d & (b | c)), 0x8F1BBCDCu, schedule(t));
#pragma GCC unroll 20
    for (int t = 60; t < 80; ++t)
        round(b ^ c ^ d, 0xCA62C1D6u, schedule(t));
    h[0] += a;
    h[1] += b;
    h[2] += c;
    h[3] += d;
    h[4] += e;
}

void compressPortable(std::uint32_t h[5], const std::uint8_t *p, std::size_t nblocks)
{
    std::uint32_t w[16];
    for (; nblocks != 0; --nblocks, p += kSha1BlockSize) {
        for (int i = 0; i < 16; ++i)
            w[i] = loadBe32(p + 4 * i);
        compressWordsPortable(h, w);
    }
    explicit_bzero(w, sizeof w);
}

// The 20-byte message after a 64-byte prefix, padded to one block.
inline void hmacChainBlock(std::uint32_t w[16], const std::uint32_t m[5])
{
    for (int i = 0; i < 5; ++i)
        w[i] = m[i];
    w[5] = 0x80000000u;
    for (int i = 6; i < 15; ++i)
        w[i] = 0;
    w[15] = kHmacChainBits;
}

// One lane at a time: interleaving two lanes in scalar code measured slower, the ten working
// variables and two schedules overflowing the sixteen general registers.
void hmacChainPortable(const std::uint32_t inner[5], const std::uint32_t outer[5],
                       detail::Sha1ChainLane &lane, std::uint32_t count)
{
    std::uint32_t w[16], h[5];
    for (; count != 0; --count) {
        hmacChainBlock(w, lane.u);
        std::memcpy(h, inner, sizeof h);
        compressWordsPortable(h, w);
        hmacChainBlock(w, h);
        std::memcpy(lane.u, outer, sizeof h);
        compressWordsPortable(lane.u, w);
        for (int i = 0; i < 5; ++i)
            lane.acc[i] ^= lane.u[i];
    }
    explicit_bzero(w, sizeof w);
    explicit_bzero(h, sizeof h);
}

#ifdef ZEV_SHA1_X86

#define ZEV_SHANI_TARGET __attribute__((target("sha,sse4.1")))
#define ZEV_SHANI_INLINE __attribute__((target("sha,sse4.1"), always_inline)) inline

bool cpuHasShaNi()
{
    unsigned a = 0, b = 0, c = 0, d = 0;
    if (!__get_cpuid_count(7, 0, &a, &b, &c, &d))
        return false;
    const bool sha = (b & (1u << 29)) != 0;
    // cpu_init first: this may run from a static initialiser before libgcc's own.
    __builtin_cpu_init();
    return sha && __builtin_cpu_supports("sse4.1") && __builtin_cpu_supports("ssse3");
}

// Four rounds, group G of 20. Before the call m[G % 4] holds the words of group G - 4 and the
// other three registers those of groups G - 3 .. G - 1, so the schedule overwrites the oldest.
// `prev` is ABCD as it was before the previous group, from which sha1nexte derives E.
template <int G>
ZEV_SHANI_INLINE void shaniGroup(__m128i &abcd, __m128i &prev, __m128i (&m)[4], __m128i e0)
{
    if constexpr (G >= 4)
        m[G % 4] = _mm_sha1msg2_epu32(
            _mm_xor_si128(_mm_sha1msg1_epu32(m[G % 4], m[(G + 1) % 4]), m[(G + 2) % 4]),
            m[(G + 3) % 4]);
    __m128i e;
    if constexpr (G == 0)
        e = _mm_add_epi32(e0, m[0]);
    else
        e = _mm_sha1nexte_epu32(prev, m[G % 4]);
    prev = abcd;
    abcd = _mm_sha1rnds4_epu32(abcd, e, G / 5);
}

template <std::size_t... G>
ZEV_SHANI_INLINE void shaniGroups(__m128i &abcd, __m128i &prev, __m128i (&m)[4], __m128i e0,
                                  std::index_sequence<G...>)
{
    (shaniGroup<int(G)>(abcd, prev, m, e0), ...);
}

// One block: the message words are consumed; abcd and e (E in the top lane) are updated.
ZEV_SHANI_INLINE void shaniBlock(__m128i &abcd, __m128i &e, __m128i (&m)[4])
{
    const __m128i abcdIn = abcd;
    __m128i prev = abcd;
    shaniGroups(abcd, prev, m, e, std::make_index_sequence<20>());
    // E after 80 rounds is rotl30 of the A that entered the last group; sha1nexte adds the
    // incoming E to it, which is the final feed-forward of E.
    e = _mm_sha1nexte_epu32(prev, e);
    abcd = _mm_add_epi32(abcd, abcdIn);
}

// Chaining words A..D with A in the top lane.
ZEV_SHANI_INLINE __m128i loadAbcd(const std::uint32_t *w)
{
    return _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i *>(w)), 0x1B);
}

ZEV_SHANI_TARGET void compressShaNi(std::uint32_t h[5], const std::uint8_t *p, std::size_t nblocks)
{
    // Reverses all 16 bytes: big-endian words become host words, the first one in the top lane.
    const __m128i reverse = _mm_set_epi64x(0x0001020304050607LL, 0x08090A0B0C0D0E0FLL);
    __m128i abcd = loadAbcd(h);
    __m128i e = _mm_set_epi32(int(h[4]), 0, 0, 0);
    for (; nblocks != 0; --nblocks, p += kSha1BlockSize) {
        __m128i m[4];
        for (int i = 0; i < 4; ++i)
            m[i] = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i *>(p + 16 * i)),
                                    reverse);
        shaniBlock(abcd, e, m);
    }
    _mm_storeu_si128(reinterpret_cast<__m128i *>(h), _mm_shuffle_epi32(abcd, 0x1B));
    h[4] = std::uint32_t(_mm_extract_epi32(e, 3));
}

// Same contract as hmacChainPortable. Both key states, the running U and the accumulator stay
// in registers: the digest of the inner hash is already laid out as the first message words of
// the outer one (H0..H3 in m[0], H4 in the top lane of E), so no word leaves the vector unit
// inside the loop. sha1rnds4 has a latency of several cycles and one lane is a single chain of
// them, so a second independent lane nearly doubles the work done per cycle.
template <int Lanes>
ZEV_SHANI_TARGET void hmacChainShaNi(const std::uint32_t inner[5], const std::uint32_t outer[5],
                                     detail::Sha1ChainLane *lanes, std::uint32_t count)
{
    const __m128i innerAbcd = loadAbcd(inner);
    const __m128i innerE = _mm_set_epi32(int(inner[4]), 0, 0, 0);
    const __m128i outerAbcd = loadAbcd(outer);
    const __m128i outerE = _mm_set_epi32(int(outer[4]), 0, 0, 0);
    // Words 4..7 of the padded block: the fifth digest word, the 0x80 marker, zeros; words
    // 8..15: zeros and the bit length.
    const __m128i pad = _mm_set_epi32(0, int(0x80000000u), 0, 0);
    const __m128i zero = _mm_setzero_si128();
    const __m128i length = _mm_set_epi32(0, 0, 0, int(kHmacChainBits));

    __m128i uAbcd[Lanes], uE[Lanes], accAbcd[Lanes], accE[Lanes];
    for (int l = 0; l < Lanes; ++l) {
        uAbcd[l] = loadAbcd(lanes[l].u);
        uE[l] = _mm_set_epi32(int(lanes[l].u[4]), 0, 0, 0);
        accAbcd[l] = loadAbcd(lanes[l].acc);
        accE[l] = _mm_set_epi32(int(lanes[l].acc[4]), 0, 0, 0);
    }
    for (; count != 0; --count) {
        __m128i abcd[Lanes], e[Lanes];
        for (int l = 0; l < Lanes; ++l) {
            abcd[l] = innerAbcd;
            e[l] = innerE;
            __m128i m[4] = {uAbcd[l], _mm_blend_epi16(pad, uE[l], 0xC0), zero, length};
            shaniBlock(abcd[l], e[l], m);
        }
        for (int l = 0; l < Lanes; ++l) {
            uAbcd[l] = outerAbcd;
            uE[l] = outerE;
            __m128i m[4] = {abcd[l], _mm_blend_epi16(pad, e[l], 0xC0), zero, length};
            shaniBlock(uAbcd[l], uE[l], m);
            accAbcd[l] = _mm_xor_si128(accAbcd[l], uAbcd[l]);
            accE[l] = _mm_xor_si128(accE[l], uE[l]);
        }
    }
    for (int l = 0; l < Lanes; ++l) {
        _mm_storeu_si128(reinterpret_cast<__m128i *>(lanes[l].u),
                         _mm_shuffle_epi32(uAbcd[l], 0x1B));
        lanes[l].u[4] = std::uint32_t(_mm_extract_epi32(uE[l], 3));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(lanes[l].acc),
                         _mm_shuffle_epi32(accAbcd[l], 0x1B));
        lanes[l].acc[4] = std::uint32_t(_mm_extract_epi32(accE[l], 3));
    }
}

#endif // ZEV_SHA1_X86

using CompressFn = void (*)(std::uint32_t *, const std::uint8_t *, std::size_t);

Sha1Impl usable(Sha1Impl impl)
{
    return sha1ImplAvailable(impl) ? impl : Sha1Impl::Portable;
}

CompressFn compressFn(Sha1Impl impl)
{
#ifdef ZEV_SHA1_X86
    if (impl == Sha1Impl::ShaNi)
        return compressShaNi;
#endif
    (void)impl;
    return compressPortable;
}

} // namespace

bool sha1ImplAvailable(Sha1Impl impl)
{
    switch (impl) {
    case Sha1Impl::Portable:
        return true;
    case Sha1Impl::ShaNi: {
#ifdef ZEV_SHA1_X86
        static const bool has = cpuHasShaNi();
        return has;
#else
        return false;
#endif
    }
    }
    return false;
}

Sha1Impl sha1BestImpl()
{
    return sha1ImplAvailable(Sha1Impl::ShaNi) ? Sha1Impl::ShaNi : Sha1Impl::Portable;
}

const char *sha1ImplName(Sha1Impl impl)
{
    return impl == Sha1Impl::ShaNi ? "shani" : "portable";
}

void sha1Compress(Sha1Impl impl, std::uint32_t state[5], const std::uint8_t *blocks,
                  std::size_t nblocks)
{
    compressFn(usable(impl))(state, blocks, nblocks);
}

Sha1::Sha1(Sha1Impl impl) : m_impl(usable(impl))
{
    reset();
}

Sha1::~Sha1()
{
    explicit_bzero(m_state, sizeof m_state);
    explicit_bzero(m_buffer, sizeof m_buffer);
}

void Sha1::reset()
{
    std::memcpy(m_state, kInitialState, sizeof m_state);
    m_length = 0;
    m_buffered = 0;
}

void Sha1::resume(const std::uint32_t state[5], std::uint64_t processed)
{
    std::memcpy(m_state, state, sizeof m_state);
    m_length = processed;
    m_buffered = 0;
}

void Sha1::update(const std::uint8_t *data, std::size_t size)
{
    if (size == 0)
        return;
    const CompressFn compress = compressFn(m_impl);
    m_length += size;
    if (m_buffered != 0) {
        const std::size_t take = std::min(kSha1BlockSize - m_buffered, size);
        std::memcpy(m_buffer + m_buffered, data, take);
        m_buffered += take;
        data += take;
        size -= take;
        if (m_buffered < kSha1BlockSize)
            return;
        compress(m_state, m_buffer, 1);
        m_buffered = 0;
    }
    const std::size_t whole = size / kSha1BlockSize;
    if (whole != 0) {
        compress(m_state, data, whole);
        data += whole * kSha1BlockSize;
        size -= whole * kSha1BlockSize;
    }
    if (size != 0) {
        std::memcpy(m_buffer, data, size);
        m_buffered = size;
    }
}

void Sha1::finish(std::uint8_t digest[kSha1DigestSize])
{
    const CompressFn compress = compressFn(m_impl);
    const std::uint64_t bits = m_length * 8;
    m_buffer[m_buffered++] = 0x80;
    if (m_buffered > kSha1BlockSize - 8) {
        std::memset(m_buffer + m_buffered, 0, kSha1BlockSize - m_buffered);
        compress(m_state, m_buffer, 1);
        m_buffered = 0;
    }
    std::memset(m_buffer + m_buffered, 0, kSha1BlockSize - 8 - m_buffered);
    storeBe32(m_buffer + 56, std::uint32_t(bits >> 32));
    storeBe32(m_buffer + 60, std::uint32_t(bits));
    compress(m_state, m_buffer, 1);
    for (int i = 0; i < 5; ++i)
        storeBe32(digest + 4 * i, m_state[i]);
    explicit_bzero(m_buffer, sizeof m_buffer);
    reset();
}

void Sha1::digest(const std::uint8_t *data, std::size_t size, std::uint8_t out[kSha1DigestSize],
                  Sha1Impl impl)
{
    Sha1 sha(impl);
    sha.update(data, size);
    sha.finish(out);
}

namespace detail {

void sha1HmacChain(Sha1Impl impl, const std::uint32_t inner[5], const std::uint32_t outer[5],
                   Sha1ChainLane *lanes, std::size_t nlanes, std::uint32_t count)
{
#ifdef ZEV_SHA1_X86
    if (usable(impl) == Sha1Impl::ShaNi) {
        for (; nlanes >= 2; nlanes -= 2, lanes += 2)
            hmacChainShaNi<2>(inner, outer, lanes, count);
        if (nlanes != 0)
            hmacChainShaNi<1>(inner, outer, lanes, count);
        return;
    }
#endif
    (void)impl;
    for (std::size_t l = 0; l < nlanes; ++l)
        hmacChainPortable(inner, outer, lanes[l], count);
}

} // namespace detail

} // namespace zev::crypto
