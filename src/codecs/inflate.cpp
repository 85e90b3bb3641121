// Inflate engine: table-driven Huffman decoding into a 64 KB circular output window.
//
// Design. The output window is the history for matches (Deflate64 reaches back 65,536 bytes)
// and the unit of output: whenever it fills, all of it goes to the write callback and decoding
// continues at its start. Codes are decoded through one lookup per symbol in a root table
// indexed by the next bits of the stream; the rare longer codes take a second lookup in a small
// subtable. Each entry carries everything the decoder needs (symbol value, code length, extra
// bit count), so a literal costs one load, one shift and one store.
//
// Two loops share the tables and the bit buffer. The fast loop runs while at least
// kFastInputMargin unread bytes remain in the input chunk and at least kFastOutputMargin bytes
// of window remain before its end: it refills the 64-bit buffer eight bytes at a time without
// checks, decodes up to three literals per refill and copies matches with word-sized moves.
// The careful loop decodes one symbol at a time with bounds-checked refills, flushes the window
// when it fills and pulls the next input chunk; it handles the last bytes of every input chunk,
// the last bytes before every window flush and the end of the input.
//
// Match copies never change a byte past the end of the match: the bytes just ahead of the
// output position are still history at distances near 65,536, so the usual overshooting word
// copies would corrupt them. Short matches use one 16-byte read-blend-write instead, which writes
// the bytes after the match back unchanged.
//
// Input is read in chunks as large as the buffer, with two exceptions that save a copy: where a
// stored block may come next (at the start and after a stored block) the read is short, and a
// stored block's data beyond the chunk is read straight into the window.
//
// Past the end of the input the bit buffer is padded with zero bytes, counted in m_overread, so
// that the decoder can look ahead freely; once a padding bit is actually consumed the stream is
// truncated, and every failure met after that point reports kEngineBadCode.
#include "codecs/inflate.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#if defined(__x86_64__) && defined(__GNUC__)
#define ZEV_INFLATE_BMI2 1
#else
#define ZEV_INFLATE_BMI2 0
#endif

namespace zev {
namespace {

using u8 = std::uint8_t;
using u16 = std::uint16_t;
using u32 = std::uint32_t;
using u64 = std::uint64_t;

constexpr std::size_t kWorkSize = 134900; // CodecWorkSize(kDecoderCode + 8)
constexpr std::size_t kWindowSize = 65536;

constexpr unsigned kMaxCodeLength = 15;
constexpr unsigned kNumLitLen = 288; // HLIT reaches 288, and the fixed code names all 288
constexpr unsigned kNumDist = 32;    // HDIST reaches 32, and the fixed code names all 32
constexpr unsigned kNumPrecode = 19;

constexpr unsigned kLitLenRootBits = 11;
constexpr unsigned kDistRootBits = 9;
constexpr unsigned kPrecodeBits = 7; // precode lengths are 3-bit fields: one level is enough

// Worst-case table size for a code of `symbols` symbols and a root of `rootBits` bits. Codes
// longer than the root share a subtable per root prefix, sized for the longest code of that
// prefix. Because canonical codes are ordered by length, a prefix whose codes all have the same
// length holds exactly as many entries as codes, and only a prefix containing a change of length
// wastes entries; there are at most (kMaxCodeLength - rootBits - 1) such changes, each costing
// at most one subtable of the largest size.
constexpr std::size_t tableCapacity(unsigned symbols, unsigned rootBits)
{
    return (std::size_t{1} << rootBits) + symbols +
           (kMaxCodeLength - rootBits - 1) * (std::size_t{1} << (kMaxCodeLength - rootBits));
}
constexpr std::size_t kLitLenCapacity = tableCapacity(kNumLitLen, kLitLenRootBits); // 2,384
constexpr std::size_t kDistCapacity = tableCapacity(kNumDist, kDistRootBits);       // 864
constexpr std::size_t kPrecodeCapacity = std::size_t{1} << kPrecodeBits;

// Table entries (32 bits):
//   bits 0-7    bits to consume: code length plus extra bits (the root bits for a subtable link)
//   bits 8-11   code length, where the extra bits start (the subtable's index bits for a link)
//   bit 12      end of block
//   bit 13      link to a subtable
//   bit 14      exceptional: end of block, subtable link or undefined code
//   bit 15      literal
//   bits 16-31  literal byte, length base, distance base, precode symbol or subtable start
// A length or distance entry has none of the flag bits. An entry with only the exceptional flag
// is a code that the stream's code does not define.
constexpr u32 kEndOfBlock = 0x1000;
constexpr u32 kSubtable = 0x2000;
constexpr u32 kExceptional = 0x4000;
constexpr u32 kLiteral = 0x8000;
constexpr u32 kUndefined = kExceptional;

// The per-symbol part of an entry: value and extra-bit count, before the code length is added.
constexpr u32 symbolTemplate(u32 value, u32 extraBits)
{
    return (value << 16) | extraBits;
}

constexpr std::array<u32, kNumLitLen> makeLitLenTemplates(bool deflate64)
{
    std::array<u32, kNumLitLen> t{};
    for (u32 s = 0; s < 256; ++s)
        t[s] = kLiteral | symbolTemplate(s, 0);
    t[256] = kExceptional | kEndOfBlock;
    for (u32 s = 257; s < kNumLitLen; ++s) {
        const u32 k = s - 257;
        if (k < 8) {
            t[s] = symbolTemplate(3 + k, 0);
        } else if (s == 285) {
            // Deflate64 spends 16 extra bits on the longest length code.
            t[s] = deflate64 ? symbolTemplate(3, 16) : symbolTemplate(258, 0);
        } else {
            // 286 and 287 continue the progression (lengths from 323 and 387).
            const u32 extra = k / 4 - 1;
            t[s] = symbolTemplate((((k % 4) + 4) << extra) + 3, extra);
        }
    }
    return t;
}

constexpr std::array<u32, kNumDist> makeDistTemplates()
{
    std::array<u32, kNumDist> t{};
    for (u32 c = 0; c < kNumDist; ++c) {
        if (c < 4) {
            t[c] = symbolTemplate(c + 1, 0);
        } else {
            const u32 extra = c / 2 - 1;
            t[c] = symbolTemplate((((c % 2) + 2) << extra) + 1, extra);
        }
    }
    return t;
}

constexpr std::array<u32, kNumPrecode> makePrecodeTemplates()
{
    std::array<u32, kNumPrecode> t{};
    for (u32 s = 0; s < kNumPrecode; ++s)
        t[s] = symbolTemplate(s, 0);
    return t;
}

constexpr auto kDeflateLitLen = makeLitLenTemplates(false);
constexpr auto kDeflate64LitLen = makeLitLenTemplates(true);
constexpr auto kDistTemplates = makeDistTemplates();
constexpr auto kPrecodeTemplates = makePrecodeTemplates();

constexpr u8 kPrecodeOrder[kNumPrecode] = {16, 17, 18, 0, 8,  7, 9,  6, 10, 5,
                                           11, 4,  12, 3, 13, 2, 14, 1, 15};

// The fast loop refills twice per iteration (before the literal/length code and before the
// distance code). Each refill loads 8 bytes at the cursor and advances it by at most 7, so one
// iteration reads at most 7 + 8 bytes.
constexpr std::size_t kFastInputMargin = 16;
// One iteration writes at most two literals and a match of up to 258 bytes (longer Deflate64
// matches go through the careful copy); one byte more keeps the output strictly before the
// window end, so the careful loop never meets a full window that was not flushed.
constexpr std::size_t kMaxFastMatch = 258;
constexpr std::size_t kFastOutputMargin = kMaxFastMatch + 2 + 1;

// Chunk read where a stored block may come: its header (3 bits, padding, LEN and NLEN) with room
// to spare.
constexpr u32 kStoredHeaderRead = 64;

// Bits one careful step needs at most: a code of up to 15 bits plus its extra bits.
constexpr unsigned kMaxDistBits = kMaxCodeLength + 14;

struct WorkTables {
    u32 litlen[kLitLenCapacity];
    u32 dist[kDistCapacity];
    u32 precode[kPrecodeCapacity];
    u8 lens[kNumLitLen + kNumDist];
    u8 window[kWindowSize];
};
// The input chunk takes the rest of the work area.
constexpr std::size_t kInputSize = (kWorkSize - sizeof(WorkTables)) & ~std::size_t{15};
struct WorkArea : WorkTables {
    u8 input[kInputSize];
};
static_assert(kInputSize >= 32768, "the input chunk should stay large");
static_assert(sizeof(WorkArea) <= kWorkSize, "work area overflow");
static_assert(alignof(WorkArea) <= 4, "the caller only guarantees 4-byte alignment");

inline u64 lowMask(unsigned n)
{
    return (u64{1} << n) - 1;
}

inline u64 load64(const u8 *p)
{
    u64 v;
    std::memcpy(&v, p, sizeof v);
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    v = __builtin_bswap64(v);
#endif
    return v;
}

inline void copy4(u8 *dst, const u8 *src)
{
    std::memcpy(dst, src, 4);
}
inline void copy8(u8 *dst, const u8 *src)
{
    std::memcpy(dst, src, 8);
}
inline void copy16(u8 *dst, const u8 *src)
{
    std::memcpy(dst, src, 16);
}
inline void store8(u8 *dst, u64 v)
{
    std::memcpy(dst, &v, 8);
}

// Moves a canonical code of `len` bits to the next one, of `nextLen` bits (at least `len`), in
// both its forms: the code itself, most significant bit first, and as the stream sends it,
// reversed. Adding one to the code carries from its last bit upwards, which in the reversed form
// runs from bit len-1 downwards: the highest clear bit below `len` is set and the ones above it
// cleared. Lengthening appends zeros to the code, which the reversed form has above bit len-1
// already.
constexpr void advance(u32 &code, u32 &reversed, unsigned len, unsigned nextLen)
{
    code = (code + 1) << (nextLen - len);
    const u32 clear = ~reversed & ((u32{1} << len) - 1);
    if (clear == 0)
        return; // the last code: nothing follows it
    const u32 bit = u32{1} << (31 - std::countl_zero(clear));
    reversed = (reversed & (bit - 1)) | bit;
}

// Builds the lookup table of the code given by `lens[0..count)` (each 0 to 15). Fails for an
// over-subscribed code and for an incomplete code with more than one symbol; an incomplete code
// of one symbol (or none) is accepted, its unused codes marked undefined.
constexpr bool buildTable(u32 *table, std::size_t capacity, unsigned rootBits, const u8 *lens,
                          unsigned count, const u32 *templates)
{
    // Four counts per length, summed after: neighbours mostly share a length, and one counter
    // would make each addition wait for the previous one to be stored.
    unsigned partCount[4][kMaxCodeLength + 1] = {};
    unsigned s = 0;
    for (; s + 4 <= count; s += 4) {
        ++partCount[0][lens[s]];
        ++partCount[1][lens[s + 1]];
        ++partCount[2][lens[s + 2]];
        ++partCount[3][lens[s + 3]];
    }
    for (; s < count; ++s)
        ++partCount[0][lens[s]];
    unsigned lengthCount[kMaxCodeLength + 1] = {};
    for (unsigned len = 0; len <= kMaxCodeLength; ++len)
        lengthCount[len] =
            partCount[0][len] + partCount[1][len] + partCount[2][len] + partCount[3][len];

    // Kraft inequality, in units of the codes still free at each length.
    int left = 1;
    for (unsigned len = 1; len <= kMaxCodeLength; ++len) {
        left = 2 * left - static_cast<int>(lengthCount[len]);
        if (left < 0)
            return false;
    }
    const unsigned used = count - lengthCount[0];
    const bool incomplete = left > 0;
    if (incomplete && used > 1)
        return false;

    // Symbols in canonical order: by code length, then by value.
    unsigned offset[kMaxCodeLength + 2] = {};
    for (unsigned len = 1; len <= kMaxCodeLength; ++len)
        offset[len + 1] = offset[len] + lengthCount[len];
    u16 sorted[kNumLitLen];
    for (s = 0; s < count; ++s)
        if (lens[s] != 0)
            sorted[offset[lens[s]]++] = static_cast<u16>(s);

    const u32 rootSize = u32{1} << rootBits;
    if (incomplete)
        std::fill(table, table + rootSize, kUndefined);

    // Codes that fit the root, one length at a time: each code goes once at its own bit-reversed
    // value, below 2^len, and the part of the table filled so far is doubled before the next
    // length, which repeats every entry at all the values sharing its low bits. Block copies
    // cost far less than writing each repeat in place, and small blocks build a table each.
    u32 code = 0;     // canonical code of sorted[i], most significant bit first
    u32 reversed = 0; // the same code as the stream sends it, least significant bit first
    unsigned i = 0;
    unsigned len = 1;
    while (len < rootBits && lengthCount[len] == 0)
        ++len;
    u32 filled = u32{1} << len; // entries of the table valid for the codes up to `len`
    for (; len <= rootBits; ++len) {
        if ((u32{1} << len) > filled) {
            std::copy_n(table, filled, table + filled);
            filled *= 2;
        }
        for (unsigned n = 0; n < lengthCount[len]; ++n, ++i) {
            table[reversed] = templates[sorted[i]] + len + (len << 8);
            if (i + 1 < used)
                advance(code, reversed, len, lens[sorted[i + 1]]);
        }
    }

    // Longer codes: a subtable per root prefix.
    u32 linkPrefix = rootSize;   // root prefix of the current subtable (none yet)
    std::size_t next = rootSize; // first free subtable entry
    std::size_t subStart = 0;
    unsigned subBits = 0;
    for (; i < used; ++i) {
        const unsigned symbol = sorted[i];
        len = lens[symbol];
        const u32 prefix = reversed & (rootSize - 1);
        if (prefix != linkPrefix) {
            // Codes sharing a prefix are consecutive in canonical order and the longest comes
            // last: it sets the subtable size.
            unsigned maxLen = len;
            u32 c = code;
            unsigned cl = len;
            for (unsigned k = i + 1; k < used; ++k) {
                const unsigned nl = lens[sorted[k]];
                c = (c + 1) << (nl - cl);
                cl = nl;
                if ((c >> (cl - rootBits)) != (code >> (len - rootBits)))
                    break;
                maxLen = cl;
            }
            subBits = maxLen - rootBits;
            if (next + (std::size_t{1} << subBits) > capacity)
                return false; // beyond the proven bound: cannot happen for a valid code
            subStart = next;
            next += std::size_t{1} << subBits;
            if (incomplete)
                std::fill(table + subStart, table + next, kUndefined);
            table[prefix] = kExceptional | kSubtable | static_cast<u32>(subStart << 16) |
                            (subBits << 8) | rootBits;
            linkPrefix = prefix;
        }
        const unsigned subLen = len - rootBits;
        const u32 entry = templates[symbol] + subLen + (subLen << 8);
        for (u32 j = reversed >> rootBits; j < (u32{1} << subBits); j += u32{1} << subLen)
            table[subStart + j] = entry;
        if (i + 1 < used)
            advance(code, reversed, len, lens[sorted[i + 1]]);
    }
    return true;
}

// The fixed code's tables, built at compile time (its codes are at most 9 bits long, so the
// root tables hold all of them).
struct FixedTables {
    std::array<u32, std::size_t{1} << kLitLenRootBits> litlen;
    std::array<u32, std::size_t{1} << kDistRootBits> dist;
};

constexpr FixedTables makeFixedTables(const std::array<u32, kNumLitLen> &litLenTemplates)
{
    u8 lens[kNumLitLen] = {};
    for (unsigned s = 0; s < kNumLitLen; ++s)
        lens[s] = s < 144 ? 8 : s < 256 ? 9 : s < 280 ? 7 : 8;
    u8 distLens[kNumDist] = {};
    for (u8 &len : distLens)
        len = 5;
    FixedTables t{};
    buildTable(t.litlen.data(), t.litlen.size(), kLitLenRootBits, lens, kNumLitLen,
               litLenTemplates.data());
    buildTable(t.dist.data(), t.dist.size(), kDistRootBits, distLens, kNumDist,
               kDistTemplates.data());
    return t;
}

constexpr FixedTables kDeflateFixed = makeFixedTables(kDeflateLitLen);
constexpr FixedTables kDeflate64Fixed = makeFixedTables(kDeflate64LitLen);

// Copies `length` bytes between disjoint ranges; chunks overlap within each range instead of
// running past its end.
[[gnu::always_inline]] inline void copyDisjoint(u8 *out, const u8 *src, std::size_t length)
{
    if (length <= 16) {
        if (length >= 8) {
            copy8(out, src);
            copy8(out + length - 8, src + length - 8);
        } else if (length >= 4) {
            copy4(out, src);
            copy4(out + length - 4, src + length - 4);
        } else if (length != 0) {
            out[0] = src[0];
            out[length / 2] = src[length / 2];
            out[length - 1] = src[length - 1];
        }
        return;
    }
    std::size_t i = 0;
    for (; i + 16 < length; i += 16)
        copy16(out + i, src + i);
    copy16(out + length - 16, src + length - 16);
}

// Copies a match of `length` bytes from `src` = `out` - `distance` (both inside the window),
// byte-exact: nothing past out + length is written.
[[gnu::always_inline]] inline void copyMatch(u8 *out, const u8 *src, std::size_t length,
                                             std::size_t distance)
{
    if (distance >= length) {
        copyDisjoint(out, src, length);
        return;
    }
    if (distance >= 8) {
        // Overlapping, but each 8-byte move reads only bytes already finished; the last move
        // overlaps the previous one and rewrites finished bytes with their own values.
        std::size_t i = 0;
        for (; i + 8 <= length; i += 8)
            copy8(out + i, src + i);
        if (i < length)
            copy8(out + length - 8, src + length - 8);
        return;
    }
    if (distance == 1 && length >= 8) {
        const u64 run = 0x0101010101010101u * src[0];
        std::size_t i = 0;
        for (; i + 8 <= length; i += 8)
            store8(out + i, run);
        if (i < length)
            store8(out + length - 8, run);
        return;
    }
    // A period below 8: lay down copies of the pattern byte by byte until a step back that is a
    // multiple of the period reaches 8 bytes, then move 8 bytes at a time with that step.
    std::size_t step = distance;
    while (step < 8)
        step += distance;
    std::size_t i = 0;
    for (const std::size_t head = std::min(step, length); i < head; ++i)
        out[i] = src[i];
    for (; i + 8 <= length; i += 8)
        copy8(out + i, out + i - step);
    for (; i < length; ++i)
        out[i] = out[i - distance];
}

#if defined(__SSE2__)
// Copies `length` (at most 16) bytes with one 16-byte read-blend-write: the bytes after the match
// are written back with the values they had. Needs 16 bytes of window at `out` and at `src`, and
// `src` at least `length` bytes behind `out` or anywhere ahead of it (all reads come first).
[[gnu::always_inline]] inline void blendCopy16(u8 *out, const u8 *src, std::size_t length)
{
    alignas(16) static constexpr u8 kRamp[32] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                                 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    const __m128i mask = _mm_loadu_si128(reinterpret_cast<const __m128i *>(kRamp + 16 - length));
    const __m128i data = _mm_loadu_si128(reinterpret_cast<const __m128i *>(src));
    const __m128i old = _mm_loadu_si128(reinterpret_cast<const __m128i *>(out));
    _mm_storeu_si128(reinterpret_cast<__m128i *>(out),
                     _mm_or_si128(_mm_and_si128(mask, data), _mm_andnot_si128(mask, old)));
}
#else
[[gnu::always_inline]] inline void blendCopy16(u8 *out, const u8 *src, std::size_t length)
{
    if (src > out)
        std::memmove(out, src, length);
    else
        copyDisjoint(out, src, length);
}
#endif

// Match copy of the fast loop, where at least 16 bytes of window follow `out`. Short matches
// that do not overlap their source, the common case, take one blend without branching on the
// length.
[[gnu::always_inline]] inline void copyMatchFast(u8 *out, const u8 *src, std::size_t length,
                                                 std::size_t distance)
{
    if (length <= 16 && distance >= length) {
        blendCopy16(out, src, length);
        return;
    }
    if (distance >= 16) {
        // Each 16-byte move reads only finished bytes; the last one overlaps the one before.
        std::size_t i = 0;
        for (; i + 16 < length; i += 16)
            copy16(out + i, src + i);
        copy16(out + length - 16, src + length - 16);
        return;
    }
    copyMatch(out, src, length, distance);
}

#if ZEV_INFLATE_BMI2
bool hasBmi2()
{
    static const bool bmi2 = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("bmi2") != 0;
    }();
    return bmi2;
}
#endif

enum : int {
    kContinue = -1,  // careful loop: symbol done, block goes on
    kBlockDone = -2, // end-of-block code met
    kNeedCareful = -3,
};

template <bool kDeflate64> class Inflater {
public:
    Inflater(WorkArea &work, ReadInput read, WriteOutput write, void *user)
        : m_w(work), m_read(read), m_write(write), m_user(user), m_out(work.window)
    {
#if ZEV_INFLATE_BMI2
        m_bmi2 = hasBmi2();
#endif
    }

    int run();
    // Bytes the read callback delivered that lie after the final block (valid after run()).
    u32 unusedInput() const
    {
        const u32 whole = m_bitcount >> 3;
        const u32 held = whole > m_overread ? whole - m_overread : 0;
        return static_cast<u32>(m_inEnd - m_in) + held;
    }

private:
    static constexpr const u32 *kLitLenTemplates =
        kDeflate64 ? kDeflate64LitLen.data() : kDeflateLitLen.data();
    static constexpr unsigned kMaxLitLenBits = kMaxCodeLength + (kDeflate64 ? 16 : 6);

    bool readChunk();
    bool ensure(unsigned n);
    bool paddingConsumed() const
    {
        return m_overread * 8 > m_bitcount;
    }
    // A failure found after the input ran out is a truncated stream whatever it looks like.
    int fail(int result) const
    {
        return paddingConsumed() ? kEngineBadCode : result;
    }
    void drop(unsigned n)
    {
        m_bitbuf >>= n;
        m_bitcount -= n;
    }
    u32 take(unsigned n)
    {
        const u32 v = static_cast<u32>(m_bitbuf & lowMask(n));
        drop(n);
        return v;
    }
    int flushWindow();
    int storedBlock();
    int loadFixedTables();
    int loadDynamicTables();
    int huffmanBlock();
    [[gnu::always_inline]] inline int fastLoop();
    int fastLoopPortable();
#if ZEV_INFLATE_BMI2
    __attribute__((target("bmi2"))) int fastLoopBmi2();
#endif
    int carefulSymbol();
    int copyMatchCareful(u32 length, u32 distance);

    WorkArea &m_w;
    const ReadInput m_read;
    const WriteOutput m_write;
    void *const m_user;

    const u8 *m_in = nullptr;
    const u8 *m_inEnd = nullptr;
    u64 m_bitbuf = 0;        // bits above m_bitcount are 0 or the stream's next bits
    unsigned m_bitcount = 0; // valid bits, at most 63
    unsigned m_overread = 0; // zero bytes of padding added past the end of the input
    bool m_inputEnded = false;

    u8 *m_out;              // always before the window end between steps
    bool m_wrapped = false; // the window has been filled once: all of it is history
    // Bytes asked of the next chunk read: the whole buffer, except at the start and right after
    // a stored block, where a stored block may well come next: a short read for its header lets
    // its data go straight from the read callback into the window.
    u32 m_readSize = kStoredHeaderRead;
    const u32 *m_litlen = nullptr; // tables of the current block: the fixed ones or m_w's
    const u32 *m_dist = nullptr;
#if ZEV_INFLATE_BMI2
    bool m_bmi2 = false; // the processor has BMI2 (variable shifts without flags)
#endif
};

template <bool D> bool Inflater<D>::readChunk()
{
    if (m_inputEnded)
        return false;
    u32 n = m_read(m_w.input, m_readSize, m_user);
    if (n == 0) {
        m_inputEnded = true;
        return false;
    }
    n = std::min(n, m_readSize); // never trust a count above the request
    m_readSize = static_cast<u32>(kInputSize);
    m_in = m_w.input;
    m_inEnd = m_w.input + n;
    return true;
}

// Makes at least n (at most 56) bits available, reading a new chunk only when every byte of
// the current one is in the buffer. Returns false once padding bits have been consumed.
template <bool D> bool Inflater<D>::ensure(unsigned n)
{
    if (m_bitcount < n) {
        for (;;) {
            while (m_in != m_inEnd && m_bitcount < 56) {
                m_bitbuf |= u64{*m_in++} << m_bitcount;
                m_bitcount += 8;
            }
            if (m_bitcount >= n || !readChunk())
                break;
        }
        while (m_bitcount < n) {
            m_bitcount += 8; // the bits above m_bitcount are 0 here: nothing was loaded there
            ++m_overread;
        }
    }
    return !paddingConsumed();
}

template <bool D> int Inflater<D>::flushWindow()
{
    if (paddingConsumed())
        return kEngineBadCode;
    m_write(m_w.window, static_cast<u32>(kWindowSize), m_user);
    m_out = m_w.window;
    m_wrapped = true;
    return kEngineOk;
}

template <bool D> int Inflater<D>::storedBlock()
{
    drop(m_bitcount & 7);
    if (!ensure(32))
        return kEngineBadCode;
    u32 length = take(16);
    const u32 complement = take(16);
    if (paddingConsumed())
        return kEngineBadCode;
    if (length != (~complement & 0xFFFF))
        return kEngineBadTables;

    u8 *const windowEnd = m_w.window + kWindowSize;
    // Whole bytes still in the bit buffer come first.
    while (length != 0 && m_bitcount != 0) {
        *m_out++ = static_cast<u8>(take(8));
        --length;
        if (m_out == windowEnd)
            if (int r = flushWindow())
                return r;
    }
    if (paddingConsumed())
        return kEngineBadCode;
    if (length == 0)
        return kEngineOk;
    // The bit buffer is empty: the rest of the chunk comes next, then the input is read straight
    // into the window (no more than the block needs, so nothing past it is read).
    m_bitbuf = 0;
    while (length != 0) {
        const std::size_t room =
            std::min(static_cast<std::size_t>(length), static_cast<std::size_t>(windowEnd - m_out));
        std::size_t n;
        if (m_in != m_inEnd) {
            n = std::min(room, static_cast<std::size_t>(m_inEnd - m_in));
            std::memcpy(m_out, m_in, n);
            m_in += n;
        } else {
            n = m_inputEnded ? 0 : m_read(m_out, static_cast<u32>(room), m_user);
            if (n == 0) {
                m_inputEnded = true;
                return kEngineBadCode; // the input ends inside the block
            }
            n = std::min(n, room); // never trust a count above the request
        }
        m_out += n;
        length -= static_cast<u32>(n);
        if (m_out == windowEnd)
            if (int r = flushWindow())
                return r;
    }
    m_readSize = kStoredHeaderRead;
    return kEngineOk;
}

template <bool D> int Inflater<D>::loadFixedTables()
{
    const FixedTables &fixed = D ? kDeflate64Fixed : kDeflateFixed;
    m_litlen = fixed.litlen.data();
    m_dist = fixed.dist.data();
    return kEngineOk;
}

template <bool D> int Inflater<D>::loadDynamicTables()
{
    m_litlen = m_w.litlen;
    m_dist = m_w.dist;
    if (!ensure(14))
        return kEngineBadCode;
    const unsigned litCount = take(5) + 257;
    const unsigned distCount = take(5) + 1;
    const unsigned precodeCount = take(4) + 4;

    u8 precodeLens[kNumPrecode] = {};
    for (unsigned i = 0; i < precodeCount; ++i) {
        if (!ensure(3))
            return kEngineBadCode;
        precodeLens[kPrecodeOrder[i]] = static_cast<u8>(take(3));
    }
    if (!buildTable(m_w.precode, kPrecodeCapacity, kPrecodeBits, precodeLens, kNumPrecode,
                    kPrecodeTemplates.data()))
        return fail(kEngineBadTables);

    // Literal/length and distance lengths form one sequence: repeats may cross from one to the
    // other.
    u8 *const lens = m_w.lens;
    const unsigned total = litCount + distCount;
    for (unsigned i = 0; i < total;) {
        if (!ensure(kPrecodeBits + 7))
            return kEngineBadCode;
        const u32 e = m_w.precode[m_bitbuf & lowMask(kPrecodeBits)];
        if (e & kExceptional) {
            // A code the precode leaves undefined; if padding was looked at, input ran out.
            return m_overread * 8 + kPrecodeBits > m_bitcount ? kEngineBadCode : kEngineBadTables;
        }
        drop(e & 0xFF);
        const unsigned symbol = e >> 16;
        if (symbol < 16) {
            lens[i++] = static_cast<u8>(symbol);
            continue;
        }
        u8 value = 0;
        unsigned repeat;
        if (symbol == 16) {
            if (i == 0)
                return fail(kEngineBadTables); // nothing to repeat
            value = lens[i - 1];
            repeat = 3 + take(2);
        } else if (symbol == 17) {
            repeat = 3 + take(3);
        } else {
            repeat = 11 + take(7);
        }
        if (repeat > total - i)
            return fail(kEngineBadTables);
        std::memset(lens + i, value, repeat);
        i += repeat;
    }
    if (!buildTable(m_w.litlen, kLitLenCapacity, kLitLenRootBits, lens, litCount,
                    kLitLenTemplates) ||
        !buildTable(m_w.dist, kDistCapacity, kDistRootBits, lens + litCount, distCount,
                    kDistTemplates.data()))
        return fail(kEngineBadTables);
    return kEngineOk;
}

// Copies a match of any length with wrapping of both ends around the window, flushing it when it
// fills. Used by the careful loop and for Deflate64's long matches.
template <bool D> int Inflater<D>::copyMatchCareful(u32 length, u32 distance)
{
    u8 *const window = m_w.window;
    std::size_t outPos = static_cast<std::size_t>(m_out - window);
    if (distance > outPos && !m_wrapped)
        return fail(kEngineBadTables); // before the first byte of output
    std::size_t srcPos = (outPos + kWindowSize - distance) & (kWindowSize - 1);
    while (length != 0) {
        const std::size_t n = std::min(
            {static_cast<std::size_t>(length), kWindowSize - outPos, kWindowSize - srcPos});
        u8 *dst = window + outPos;
        const u8 *src = window + srcPos;
        if (src < dst && static_cast<std::size_t>(dst - src) < n) {
            copyMatch(dst, src, n, static_cast<std::size_t>(dst - src));
        } else {
            // Disjoint, identical, or the source ahead of the output: the bytes ahead are the
            // old ones the match wants, and memmove reads them before writing.
            std::memmove(dst, src, n);
        }
        outPos += n;
        srcPos += n;
        length -= static_cast<u32>(n);
        if (outPos == kWindowSize) {
            m_out = window + outPos;
            if (int r = flushWindow())
                return r;
            outPos = 0;
        }
        if (srcPos == kWindowSize)
            srcPos = 0;
    }
    m_out = window + outPos;
    return kEngineOk;
}

template <bool D> int Inflater<D>::carefulSymbol()
{
    if (!ensure(kMaxLitLenBits))
        return kEngineBadCode;
    u32 e = m_litlen[m_bitbuf & lowMask(kLitLenRootBits)];
    if (e & kSubtable) {
        drop(kLitLenRootBits);
        e = m_litlen[(e >> 16) + (m_bitbuf & lowMask((e >> 8) & 0xF))];
    }
    if (e & kLiteral) {
        drop(e & 0xFF);
        *m_out++ = static_cast<u8>(e >> 16);
        if (m_out == m_w.window + kWindowSize)
            if (int r = flushWindow())
                return r;
        return kContinue;
    }
    if (e & kExceptional) {
        if (e & kEndOfBlock) {
            drop(e & 0xFF);
            return kBlockDone;
        }
        return kEngineBadCode;
    }
    const unsigned lengthBits = e & 0xFF;
    const u32 length =
        (e >> 16) + static_cast<u32>((m_bitbuf & lowMask(lengthBits)) >> ((e >> 8) & 0xF));
    drop(lengthBits);

    if (!ensure(kMaxDistBits))
        return kEngineBadCode;
    e = m_dist[m_bitbuf & lowMask(kDistRootBits)];
    if (e & kSubtable) {
        drop(kDistRootBits);
        e = m_dist[(e >> 16) + (m_bitbuf & lowMask((e >> 8) & 0xF))];
    }
    if (e & kExceptional)
        return kEngineBadCode;
    const unsigned distBits = e & 0xFF;
    const u32 distance =
        (e >> 16) + static_cast<u32>((m_bitbuf & lowMask(distBits)) >> ((e >> 8) & 0xF));
    drop(distBits);
    if (int r = copyMatchCareful(length, distance))
        return r;
    return kContinue;
}

// Decodes until the end of the block or until the margins no longer hold.
//
// Entry: at least kFastInputMargin bytes left in the chunk and the output at most
// window end - kFastOutputMargin. Bit budget: a refill leaves 56 to 63 bits; two root literals
// take at most 2 x 11 bits and a length code with its extra bits at most 15 + 16, so 53 bits
// suffice before the second refill; a distance code with extra bits takes at most 29 of the 56,
// which leaves the 11 bits of the next root lookup. That lookup is made before the match is
// copied, so its latency overlaps the copy; a refill does not change the bits it looked at.
template <bool D> int Inflater<D>::fastLoop()
{
    const u8 *in = m_in;
    const u8 *const inLimit = m_inEnd - kFastInputMargin; // the caller checked the margin
    u64 bitbuf = m_bitbuf;
    unsigned bitcount = m_bitcount;
    u8 *out = m_out;
    u8 *const window = m_w.window;
    u8 *const outLimit = window + kWindowSize - kFastOutputMargin;
    const u32 *const litlen = m_litlen;
    const u32 *const dist = m_dist;
    int status = kNeedCareful;

    auto refill = [&] {
        bitbuf |= load64(in) << bitcount;
        in += (63 - bitcount) >> 3;
        bitcount |= 56;
    };
    auto consume = [&](unsigned n) {
        bitbuf >>= n;
        bitcount -= n;
    };
    auto extra = [&](u32 entry) {
        return static_cast<u32>((bitbuf & lowMask(entry & 0xFF)) >> ((entry >> 8) & 0xF));
    };

    refill();
    u32 e = litlen[bitbuf & lowMask(kLitLenRootBits)];
    while (in <= inLimit && out <= outLimit) {
        refill();
        if (e & kLiteral) {
            consume(e & 0xFF);
            *out++ = static_cast<u8>(e >> 16);
            e = litlen[bitbuf & lowMask(kLitLenRootBits)];
            if (e & kLiteral) {
                consume(e & 0xFF);
                *out++ = static_cast<u8>(e >> 16);
                e = litlen[bitbuf & lowMask(kLitLenRootBits)];
                if (e & kLiteral) {
                    consume(e & 0xFF);
                    *out++ = static_cast<u8>(e >> 16);
                    e = litlen[bitbuf & lowMask(kLitLenRootBits)];
                    continue;
                }
            }
        }
        if (e & kExceptional) {
            if (e & kSubtable) {
                consume(kLitLenRootBits);
                e = litlen[(e >> 16) + (bitbuf & lowMask((e >> 8) & 0xF))];
                if (e & kLiteral) {
                    consume(e & 0xFF);
                    *out++ = static_cast<u8>(e >> 16);
                    e = litlen[bitbuf & lowMask(kLitLenRootBits)];
                    continue;
                }
            }
            if (e & kExceptional) {
                if (e & kEndOfBlock) {
                    consume(e & 0xFF);
                    status = kBlockDone;
                } else {
                    status = kEngineBadCode;
                }
                break;
            }
        }
        const u32 length = (e >> 16) + extra(e);
        consume(e & 0xFF);

        refill();
        e = dist[bitbuf & lowMask(kDistRootBits)];
        if (e & kExceptional) {
            if (e & kSubtable) {
                consume(kDistRootBits);
                e = dist[(e >> 16) + (bitbuf & lowMask((e >> 8) & 0xF))];
            }
            if (e & kExceptional) {
                status = kEngineBadCode;
                break;
            }
        }
        const u32 distance = (e >> 16) + extra(e);
        consume(e & 0xFF);
        e = litlen[bitbuf & lowMask(kLitLenRootBits)];

        const std::size_t pos = static_cast<std::size_t>(out - window);
        if (length <= kMaxFastMatch) {
            if (distance <= pos) {
                copyMatchFast(out, out - distance, length, distance);
            } else if (m_wrapped) {
                // The source starts in the older part of the window, ahead of the output:
                // first the run up to the window end, then on from the window start.
                const u8 *src = out + (kWindowSize - distance);
                const std::size_t head = distance - pos;
                if (length <= 16 && head >= 16) {
                    blendCopy16(out, src, length);
                } else if (length <= head) {
                    if (kWindowSize - distance >= length)
                        copyDisjoint(out, src, length);
                    else // the source runs into the bytes being written: they are read first
                        std::memmove(out, src, length);
                } else {
                    std::memmove(out, src, head);
                    copyMatch(out + head, window, length - head, distance);
                }
            } else {
                status = kEngineBadTables; // before the first byte of output
                break;
            }
            out += length;
        } else {
            m_out = out;
            if (int r = copyMatchCareful(length, distance)) {
                status = r;
                break;
            }
            out = m_out;
        }
    }
    m_in = in;
    m_bitbuf = bitbuf;
    m_bitcount = bitcount;
    m_out = out;
    return status;
}

template <bool D> int Inflater<D>::fastLoopPortable()
{
    return fastLoop();
}

#if ZEV_INFLATE_BMI2
// The same loop where the compiler may use BMI2's flag-free variable shifts and bit extraction.
template <bool D> __attribute__((target("bmi2"))) int Inflater<D>::fastLoopBmi2()
{
    return fastLoop();
}
#endif

template <bool D> int Inflater<D>::huffmanBlock()
{
    u8 *const outLimit = m_w.window + kWindowSize - kFastOutputMargin;
    for (;;) {
        if (static_cast<std::size_t>(m_inEnd - m_in) >= kFastInputMargin && m_out <= outLimit) {
#if ZEV_INFLATE_BMI2
            const int r = m_bmi2 ? fastLoopBmi2() : fastLoopPortable();
#else
            const int r = fastLoopPortable();
#endif
            if (r == kBlockDone)
                return kEngineOk;
            if (r != kNeedCareful)
                return r;
        }
        const int r = carefulSymbol();
        if (r == kBlockDone)
            return kEngineOk;
        if (r != kContinue)
            return r;
    }
}

template <bool D> int Inflater<D>::run()
{
    if (!readChunk())
        return kEngineOk; // an empty stream is an empty entry
    for (;;) {
        if (!ensure(3))
            return kEngineBadCode;
        const bool last = take(1) != 0;
        const unsigned type = take(2);
        int r;
        switch (type) {
        case 0:
            r = storedBlock();
            break;
        case 1:
            r = loadFixedTables();
            if (r == kEngineOk)
                r = huffmanBlock();
            break;
        case 2:
            r = loadDynamicTables();
            if (r == kEngineOk)
                r = huffmanBlock();
            break;
        default:
            return fail(kEngineBadBlockType);
        }
        if (r != kEngineOk)
            return r;
        if (last)
            break;
    }
    if (paddingConsumed())
        return kEngineBadCode;
    if (m_out != m_w.window)
        m_write(m_w.window, static_cast<u32>(m_out - m_w.window), m_user);
    return kEngineOk;
}

} // namespace

int Inflate(ReadInput read, WriteOutput write, void *work, void *user, int isDeflate)
{
    return InflateWithTail(read, write, work, user, isDeflate, nullptr);
}

int InflateWithTail(ReadInput read, WriteOutput write, void *work, void *user, int isDeflate,
                    std::uint32_t *unused)
{
    // The work area is raw storage of the right size and alignment; the engine only ever reads
    // what it wrote during this call.
    auto &area = *static_cast<WorkArea *>(work);
    auto runOne = [&](auto &&inflater) {
        const int result = inflater.run();
        if (unused)
            *unused = result == kEngineOk ? inflater.unusedInput() : 0;
        return result;
    };
    if (isDeflate != 0)
        return runOne(Inflater<false>(area, read, write, user));
    return runOne(Inflater<true>(area, read, write, user));
}

} // namespace zev
