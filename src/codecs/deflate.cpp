// Deflate and Deflate64 compressor engine: input window, match finders, item buffer, blocks.
//
// Layout. All state lives in one `Engine` object built by placement in the caller's work area
// (no allocation). Its tail is a union of two arrangements: levels 2 to 9 keep 32-bit hash heads,
// one 16-bit chain link per window byte, a 114,948-byte window and an 8,252-byte output buffer;
// level 1 keeps 8,192 two-entry buckets, a window of greatest distance + 258 bytes and a
// 320,068-byte output buffer. Positions are window offsets; the window slides by moving its tail
// to the front.
//
// Compression starts only when the window is full (or at the end), so the output depends on the
// concatenated input alone. Chain links are relative (position minus previous occurrence), so a
// slide moves them with their bytes unchanged; 0xFFFF means "no earlier occurrence" and always
// lands below the lowest candidate, which ends every walk.
//
// The walks only read bytes below the end of the data: compare loops stop at their limit, and
// every 2- or 4-byte test reads inside the match being tested. They are the hot loops; the test
// of a candidate is a necessary condition of "longer than the best", so it never decides alone.
//
// Items (literals and matches) are gathered per block in groups of up to 16 behind a 16-bit flag
// word, in the byte format whose size decides where blocks end: a literal is its byte, a match is
// one byte of length - 3 (255: length 258 in Deflate, or an escape followed by 16 bits of
// length - 3 in Deflate64) and 16 bits of distance - 1.
#include "codecs/deflate.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstring>
#include <new>
#include <type_traits>

namespace zev {
namespace {

using u8 = std::uint8_t;
using u16 = std::uint16_t;
using u32 = std::uint32_t;
using u64 = std::uint64_t;
using i32 = std::int32_t;

constexpr u32 kWorkSize = 448684; // CodecWorkSize(8) and (9)

// Levels 2 to 9.
constexpr i32 kLazyWindow = 114948;
constexpr i32 kLazySlideAt = 114689; // leaves 259 bytes ahead of every search before a slide
constexpr u32 kHashBits = 14;
constexpr u32 kHashSize = 1u << kHashBits;
constexpr u32 kHashMask = kHashSize - 1;
constexpr u32 kLazyOut = 8252;
constexpr i32 kNoHead = -65536; // an empty head: every position minus it is at least 65,535
constexpr u32 kNoLink = 0xFFFF;

// Level 1.
constexpr u32 kBuckets = 8192;
constexpr u16 kEmptySlot = 0xFFFF;
constexpr i32 kFastKeepBefore = 14336; // history kept at a level-1 slide, before its threshold
constexpr i32 kFastWindowMax = 65534 + 258;
constexpr u32 kFastOut = 320068;

// Item buffer: limits per block and room for the last group (2 + 16 * 5 bytes past the limit).
constexpr u32 kItemLimitText = 24576;
constexpr u32 kItemLimitBinary = 20480;
constexpr u32 kItemBytes = kItemLimitText + 82;

constexpr u32 kLitCodes = 288;
constexpr u32 kDistCodes = 32;
constexpr u32 kClCodes = 19;
constexpr u32 kEndOfBlock = 256;
constexpr u32 kHeapEntries = 578; // heap in [1, 288], leaf order in [289, 577]
constexpr u32 kLeafOrder = 289;

struct LevelRow {
    u16 lazyText;
    u16 lazyBinary;
    u16 probes;
    i32 deflate64History;
};

// clang-format off
constexpr LevelRow kLevels[8] = {
    {5, 4, 6, 32768},         // 2
    {8, 6, 10, 32768},        // 3
    {10, 8, 25, 49152},       // 4
    {15, 13, 40, 65536},      // 5
    {30, 25, 75, 65536},      // 6
    {60, 50, 100, 65536},     // 7
    {125, 100, 512, 65536},   // 8
    {160, 150, 1500, 65536},  // 9
};

constexpr u8 kClOrder[kClCodes] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};
// clang-format on

// Weight of each byte in the text test: control characters 1, the DOS end-of-file mark 3, the
// upper half characters that rarely appear in text 2, everything that text is made of 0.
constexpr std::array<u8, 256> makeTextWeights()
{
    std::array<u8, 256> w{};
    for (int b = 0x00; b <= 0x08; ++b)
        w[b] = 1;
    w[0x0B] = w[0x0C] = 1;
    for (int b = 0x0E; b <= 0x19; ++b)
        w[b] = 1;
    for (int b = 0x1C; b <= 0x1F; ++b)
        w[b] = 1;
    w[0x7F] = w[0x8F] = w[0x9F] = w[0xAF] = 1;
    w[0x1A] = 3;
    for (int b = 0x80; b <= 0x88; ++b)
        w[b] = 2;
    w[0x8B] = w[0x8C] = w[0x8E] = 2;
    for (int b = 0x90; b <= 0x9E; ++b)
        w[b] = 2;
    for (int b = 0xA1; b <= 0xAE; ++b)
        w[b] = 2;
    for (int b = 0xFB; b <= 0xFF; ++b)
        w[b] = 2;
    return w;
}
constexpr std::array<u8, 256> kTextWeights = makeTextWeights();

// Length code (0 to 28, i.e. symbol - 257) and extra-bit count per length - 3 (0 to 255); entry
// 255 is code 285 (length 258 in Deflate, the 16-bit escape in Deflate64).
struct LengthCodes {
    u8 code[256];
    u8 extra[256];
};
constexpr LengthCodes makeLengthCodes()
{
    LengthCodes t{};
    for (u32 lm3 = 0; lm3 < 255; ++lm3) {
        if (lm3 < 8) {
            t.code[lm3] = static_cast<u8>(lm3);
            t.extra[lm3] = 0;
        } else {
            const u32 e = static_cast<u32>(std::bit_width(lm3)) - 3; // floor(log2) - 2
            t.code[lm3] = static_cast<u8>(4 * (e + 1) + ((lm3 >> e) & 3));
            t.extra[lm3] = static_cast<u8>(e);
        }
    }
    t.code[255] = 28;
    t.extra[255] = 0;
    return t;
}
constexpr LengthCodes kLength = makeLengthCodes();

constexpr u32 distCodeOf(u32 dm1)
{
    if (dm1 < 4)
        return dm1;
    const u32 e = static_cast<u32>(std::bit_width(dm1)) - 2; // floor(log2) - 1
    return 2 * (e + 1) + ((dm1 >> e) & 1);
}
// Distance code per distance - 1: entries 0..255 directly, entries 256..767 by (d - 1) >> 7,
// which is exact because every code above 15 spans a multiple of 128 distances.
constexpr std::array<u8, 768> makeDistCodes()
{
    std::array<u8, 768> t{};
    for (u32 i = 0; i < 256; ++i)
        t[i] = static_cast<u8>(distCodeOf(i));
    for (u32 i = 0; i < 512; ++i)
        t[256 + i] = static_cast<u8>(distCodeOf(i << 7));
    return t;
}
constexpr std::array<u8, 768> kDistCode = makeDistCodes();
inline u32 distCode(u32 dm1)
{
    return dm1 < 256 ? kDistCode[dm1] : kDistCode[256 + (dm1 >> 7)];
}
constexpr u32 distExtra(u32 code)
{
    return code < 4 ? 0 : code / 2 - 1;
}

constexpr u16 reverseBits(u32 code, u32 length)
{
    u32 r = 0;
    for (u32 i = 0; i < length; ++i) {
        r = (r << 1) | (code & 1);
        code >>= 1;
    }
    return static_cast<u16>(r);
}

// Canonical codes of RFC 1951 for `lengths`, bit-reversed for the least-significant-first writer.
constexpr void canonicalCodes(const u8 *lengths, u32 n, u16 *codes)
{
    u32 count[16] = {};
    for (u32 s = 0; s < n; ++s)
        ++count[lengths[s]];
    count[0] = 0;
    u32 next[16] = {};
    u32 code = 0;
    for (u32 len = 1; len < 16; ++len) {
        code = (code + count[len - 1]) << 1;
        next[len] = code;
    }
    for (u32 s = 0; s < n; ++s)
        codes[s] = lengths[s] ? reverseBits(next[lengths[s]]++, lengths[s]) : 0;
}

struct FixedCodes {
    u8 litLen[kLitCodes];
    u16 litCode[kLitCodes];
    u8 distLen[kDistCodes];
    u16 distCode[kDistCodes];
};
constexpr FixedCodes makeFixedCodes()
{
    FixedCodes f{};
    for (u32 s = 0; s < kLitCodes; ++s)
        f.litLen[s] = s < 144 ? 8 : s < 256 ? 9 : s < 280 ? 7 : 8;
    for (u32 s = 0; s < kDistCodes; ++s)
        f.distLen[s] = 5;
    canonicalCodes(f.litLen, kLitCodes, f.litCode);
    canonicalCodes(f.distLen, kDistCodes, f.distCode);
    return f;
}
constexpr FixedCodes kFixed = makeFixedCodes();

inline u16 load16(const u8 *p)
{
    u16 v;
    std::memcpy(&v, p, 2);
    return v;
}
inline u32 load32(const u8 *p)
{
    u32 v;
    std::memcpy(&v, p, 4);
    return v;
}
inline u64 load64(const u8 *p)
{
    u64 v;
    std::memcpy(&v, p, 8);
    return v;
}
inline u32 load16le(const u8 *p)
{
    return static_cast<u32>(p[0]) | static_cast<u32>(p[1]) << 8;
}
inline void store16le(u8 *p, u32 v)
{
    p[0] = static_cast<u8>(v);
    p[1] = static_cast<u8>(v >> 8);
}

// Number of equal leading bytes of `a` and `b`, at most `n`. Reads nothing at or past a + n
// and b + n: whole 8-byte words while they fit, then single bytes.
inline u32 matchLength(const u8 *a, const u8 *b, u32 n)
{
    u32 len = 0;
    while (len + 8 <= n) {
        const u64 x = load64(a + len) ^ load64(b + len);
        if (x != 0) {
            if constexpr (std::endian::native == std::endian::little)
                return len + static_cast<u32>(std::countr_zero(x)) / 8;
            else
                return len + static_cast<u32>(std::countl_zero(x)) / 8;
        }
        len += 8;
    }
    while (len < n && a[len] == b[len])
        ++len;
    return len;
}

struct LazyArea {
    i32 heads[kHashSize];
    u16 links[kLazyWindow];
    u8 window[kLazyWindow];
    u8 out[kLazyOut + 4]; // room for the word that completes a full buffer
};

struct FastArea {
    u16 buckets[kBuckets][2]; // newer position first
    u8 window[kFastWindowMax];
    u8 out[kFastOut + 4];
};

struct Engine {
    WriteOutput write;
    void *user;
    u64 totalOut; // bytes handed to `write`
    u64 received; // bytes entered into the window's bookkeeping (the far-threshold ratio)
    u64 acc;      // pending output bits, least significant first; fewer than 32 between calls

    i32 level;
    i32 deflate; // 1 Deflate, 0 Deflate64
    u32 maxLength;
    i32 maxDistance;

    i32 windowSize;
    i32 pos;       // current position
    i32 lookahead; // bytes from pos to inPos
    i32 freeSpace;
    i32 inPos;    // where new input goes
    i32 hashPos;  // next position to enter into the chains (levels 2 to 9)
    u32 unhashed; // bytes received since the last hashing
    i32 first;    // no window set-up yet
    i32 slideAt;
    i32 slideAmount;

    u32 lazyThreshold;
    u32 probes;
    u32 farThreshold;
    u32 nearBonus;
    i32 text;

    // Lazy step: the match found at the next position when the search flag is clear.
    u32 nextLength;
    u32 nextDistance;
    i32 search;

    u32 itemPos;
    u32 itemLimit;
    u32 groupSlot;
    u32 flags;
    u32 itemsLeft;
    u32 literals;
    u32 matched;

    u32 outPos;
    u32 outCap;
    u32 bits; // number of bits in acc

    u16 litFreq[kLitCodes];
    u16 distFreq[kDistCodes];
    u16 clFreq[kClCodes];
    u8 clLen[kClCodes];
    u8 lengths[kLitCodes + kDistCodes]; // literal/length lengths, then distance lengths
    u16 clCode[kClCodes];
    u16 distCodeBits[kDistCodes];
    u16 litCode[kLitCodes];

    u16 heap[kHeapEntries];
    u16 parent[kHeapEntries];
    u16 weight[kHeapEntries];

    u8 items[kItemBytes];

    union {
        LazyArea lazy;
        FastArea fast;
    };

    u8 *window() { return level == 1 ? fast.window : lazy.window; }
    u8 *out() { return level == 1 ? fast.out : lazy.out; }
};

// The work area needs only 4-byte alignment; the engine sits at the next 8-byte boundary.
static_assert(sizeof(Engine) + 4 <= kWorkSize, "deflate state does not fit its work area");
static_assert(std::is_trivially_default_constructible_v<Engine>);

Engine *engineAt(void *work)
{
    const auto address = reinterpret_cast<std::uintptr_t>(work);
    return reinterpret_cast<Engine *>((address + 7) & ~std::uintptr_t{7});
}

// ---------------------------------------------------------------------------------------------
// Bit output

void handOver(Engine &e, u32 size)
{
    e.write(e.out(), size, e.user);
    e.totalOut += size;
}

// Appends one whole word at outPos; a full buffer goes out whole and the bytes that passed its
// end (after a stored block the position need not be word-aligned) move to its start.
inline void flushWord(Engine &e)
{
    u8 *out = e.out();
    const u32 word = static_cast<u32>(e.acc);
    if constexpr (std::endian::native == std::endian::little) {
        std::memcpy(out + e.outPos, &word, 4);
    } else {
        for (u32 i = 0; i < 4; ++i)
            out[e.outPos + i] = static_cast<u8>(word >> (8 * i));
    }
    e.outPos += 4;
    e.acc >>= 32;
    e.bits -= 32;
    if (e.outPos >= e.outCap) {
        handOver(e, e.outCap);
        e.outPos -= e.outCap;
        std::memcpy(out, out + e.outCap, e.outPos);
    }
}

inline void putBits(Engine &e, u32 value, u32 count)
{
    e.acc |= static_cast<u64>(value) << e.bits;
    e.bits += count;
    if (e.bits >= 32)
        flushWord(e);
}

inline void putByte(Engine &e, u8 byte)
{
    e.out()[e.outPos++] = byte;
    if (e.outPos >= e.outCap) {
        handOver(e, e.outCap);
        e.outPos = 0;
    }
}

// ---------------------------------------------------------------------------------------------
// Code construction

void siftDown(Engine &e, u32 count, u32 i)
{
    u16 *heap = e.heap;
    const u16 *w = e.weight;
    const u16 node = heap[i];
    const u32 nodeWeight = w[node];
    for (;;) {
        u32 child = 2 * i;
        if (child > count)
            break;
        // Of two children of equal weight the right one is taken, and a node sinks below a child
        // of its own weight: the resulting lengths are part of the output format.
        if (child < count && w[heap[child + 1]] <= w[heap[child]])
            ++child;
        if (nodeWeight < w[heap[child]])
            break;
        heap[i] = heap[child];
        i = child;
    }
    heap[i] = node;
}

// Length-limited Huffman code over n symbols (n <= 288), longest code `maxBits`.
void buildCode(Engine &e, const u16 *freq, u32 n, u32 maxBits, u8 *lengths, u16 *codes)
{
    u32 used = 0;
    u32 last = 0;
    for (u32 s = 0; s < n; ++s) {
        lengths[s] = 0;
        if (freq[s] != 0) {
            ++used;
            last = s;
        }
    }
    if (used <= 1) {
        lengths[used != 0 ? last : 0] = 1;
        canonicalCodes(lengths, n, codes);
        return;
    }

    u16 *heap = e.heap;
    u16 *order = e.heap + kLeafOrder; // leaves as they leave the heap, lightest first
    u32 count = 0;
    for (u32 s = 0; s < n; ++s) {
        if (freq[s] != 0) {
            heap[++count] = static_cast<u16>(s);
            e.weight[s] = freq[s];
        }
    }
    for (u32 i = count / 2; i >= 1; --i)
        siftDown(e, count, i);

    u32 next = n; // internal nodes follow the symbols
    u32 leaves = 0;
    while (count >= 2) {
        const u16 a = heap[1];
        heap[1] = heap[count--];
        siftDown(e, count, 1);
        const u16 b = heap[1];
        e.weight[next] = static_cast<u16>(e.weight[a] + e.weight[b]);
        e.parent[a] = static_cast<u16>(next);
        e.parent[b] = static_cast<u16>(next);
        if (a < n)
            order[leaves++] = a;
        if (b < n)
            order[leaves++] = b;
        heap[1] = static_cast<u16>(next++);
        siftDown(e, count, 1);
    }

    // Depths: parents are created after their children, so walk the nodes downwards. The
    // weights are no longer needed and hold the depths.
    u16 *depth = e.weight;
    depth[next - 1] = 0;
    for (u32 node = next - 1; node-- > n;)
        depth[node] = static_cast<u16>(depth[e.parent[node]] + 1);
    u32 perLength[16] = {};
    for (u32 i = 0; i < leaves; ++i) {
        const u32 d = depth[e.parent[order[i]]] + 1u;
        ++perLength[std::min(d, maxBits)];
    }

    // Kraft sum in units of 2^-maxBits; every step removes one unit.
    u32 kraft = 0;
    for (u32 len = 1; len <= maxBits; ++len)
        kraft += perLength[len] << (maxBits - len);
    while (kraft > (1u << maxBits)) {
        --perLength[maxBits];
        u32 j = maxBits - 1;
        while (perLength[j] == 0)
            --j;
        --perLength[j];
        perLength[j + 1] += 2;
        --kraft;
    }

    u32 i = 0;
    for (u32 len = maxBits; len >= 1; --len)
        for (u32 k = 0; k < perLength[len]; ++k)
            lengths[order[i++]] = static_cast<u8>(len);
    canonicalCodes(lengths, n, codes);
}

// One code of the code-length alphabet with its extra value (bits 5 and up).
struct ClSequence {
    u16 entry[kLitCodes + kDistCodes];
    u32 size = 0;
    void add(u32 symbol, u32 extra = 0) { entry[size++] = static_cast<u16>(symbol | extra << 5); }
};

// Run-length codes of the literal/length and distance lengths (one sequence: a run may cross
// from the first part into the second). Zero runs are capped at 137 per code 18; copies of a
// non-zero length follow the length once, then in codes 16 of six while more than six remain.
void encodeRuns(const u8 *lengths, u32 total, ClSequence &seq)
{
    u32 i = 0;
    while (i < total) {
        const u8 v = lengths[i];
        u32 r = 1;
        while (i + r < total && lengths[i + r] == v)
            ++r;
        i += r;
        if (v == 0) {
            while (r > 0) {
                if (r <= 2) {
                    for (; r > 0; --r)
                        seq.add(0);
                } else if (r <= 10) {
                    seq.add(17, r - 3);
                    r = 0;
                } else if (r <= 137) {
                    seq.add(18, r - 11);
                    r = 0;
                } else {
                    seq.add(18, 126);
                    r -= 137;
                }
            }
        } else if (r <= 3) {
            for (; r > 0; --r)
                seq.add(v);
        } else {
            seq.add(v);
            u32 rest = r - 1;
            if (rest > 6) {
                while (rest > 6) {
                    seq.add(16, 3);
                    rest -= 6;
                }
                if (rest <= 3) {
                    for (; rest > 0; --rest)
                        seq.add(v);
                    continue;
                }
            }
            seq.add(16, rest - 3);
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Blocks

struct DynamicHeader {
    u32 litCount;  // HLIT + 257
    u32 distCount; // HDIST + 1
    u32 clSent;    // code-length codes sent, at least 4
    ClSequence seq;
};

void buildDynamic(Engine &e, DynamicHeader &h)
{
    u32 highLit = kEndOfBlock;
    for (u32 s = kLitCodes; s-- > kEndOfBlock;) {
        if (e.litFreq[s] != 0) {
            highLit = s;
            break;
        }
    }
    u32 highDist = 0;
    for (u32 s = kDistCodes; s-- > 0;) {
        if (e.distFreq[s] != 0) {
            highDist = s;
            break;
        }
    }
    h.litCount = highLit + 1;
    h.distCount = highDist + 1;
    buildCode(e, e.litFreq, h.litCount, 15, e.lengths, e.litCode);
    // The distance lengths follow the literal/length lengths directly, as one run sequence.
    u8 *distLengths = e.lengths + h.litCount;
    buildCode(e, e.distFreq, h.distCount, 15, distLengths, e.distCodeBits);

    h.seq.size = 0;
    encodeRuns(e.lengths, h.litCount + h.distCount, h.seq);
    std::fill(std::begin(e.clFreq), std::end(e.clFreq), u16{0});
    for (u32 i = 0; i < h.seq.size; ++i)
        ++e.clFreq[h.seq.entry[i] & 31];
    buildCode(e, e.clFreq, kClCodes, 7, e.clLen, e.clCode);
    h.clSent = 4;
    for (u32 i = kClCodes; i-- > 4;) {
        if (e.clLen[kClOrder[i]] != 0) {
            h.clSent = i + 1;
            break;
        }
    }
}

// Size estimate of the dynamic block in bits, as the stored-or-dynamic choice weighs it.
u32 estimateDynamic(const Engine &e, const DynamicHeader &h)
{
    const u8 *distLengths = e.lengths + h.litCount;
    u32 bits = 0;
    for (u32 i = 0; i < h.litCount; ++i) {
        if (e.litFreq[i] != 0) {
            const u32 extra = i < 264 ? 0 : ((i - 257) >> 2) - 1;
            bits += e.litFreq[i] * (e.lengths[i] + extra);
        }
    }
    for (u32 j = 0; j < h.distCount; ++j) {
        if (e.distFreq[j] != 0) {
            const u32 extra = j < 3 ? 0 : j / 2 - 1;
            bits += e.distFreq[j] * (distLengths[j] + extra);
        }
    }
    bits += 3 * (h.clSent - 1) + 4;
    for (u32 s = 0; s < kClCodes; ++s)
        bits += e.clFreq[s] * e.clLen[s];
    bits += 2 * e.clFreq[16] + 3 * e.clFreq[17] + 7 * e.clFreq[18];
    return bits;
}

void writeDynamicHeader(Engine &e, const DynamicHeader &h)
{
    putBits(e, 2, 2);
    putBits(e, h.litCount - 257, 5);
    putBits(e, h.distCount - 1, 5);
    putBits(e, h.clSent - 4, 4);
    for (u32 i = 0; i < h.clSent; ++i)
        putBits(e, e.clLen[kClOrder[i]], 3);
    for (u32 i = 0; i < h.seq.size; ++i) {
        const u32 symbol = h.seq.entry[i] & 31;
        const u32 extra = h.seq.entry[i] >> 5;
        putBits(e, e.clCode[symbol], e.clLen[symbol]);
        if (symbol == 16)
            putBits(e, extra, 2);
        else if (symbol == 17)
            putBits(e, extra, 3);
        else if (symbol == 18)
            putBits(e, extra, 7);
    }
}

// The items of the block in the given codes, then the end-of-block code. The hot loop keeps the
// bit buffer and the output position in locals: stores through the byte pointer could alias the
// engine's fields, which would otherwise be reloaded after every code.
void writeItems(Engine &e, const u16 *litCode, const u8 *litLen, const u16 *dCode, const u8 *dLen)
{
    u32 lit[kLitCodes]; // code | length << 16
    u32 dist[kDistCodes];
    for (u32 s = 0; s < kLitCodes; ++s)
        lit[s] = litCode[s] | static_cast<u32>(litLen[s]) << 16;
    for (u32 s = 0; s < kDistCodes; ++s)
        dist[s] = dCode[s] | static_cast<u32>(dLen[s]) << 16;

    u64 acc = e.acc;
    u32 bits = e.bits;
    u8 *out = e.out();
    u32 outPos = e.outPos;
    const u32 cap = e.outCap;
    // At most 31 bits per call on fewer than 32 pending: the 64-bit buffer never overflows.
    auto put = [&](u32 value, u32 count) {
        acc |= static_cast<u64>(value) << bits;
        bits += count;
        if (bits >= 32) {
            const u32 word = static_cast<u32>(acc);
            if constexpr (std::endian::native == std::endian::little) {
                std::memcpy(out + outPos, &word, 4);
            } else {
                for (u32 i = 0; i < 4; ++i)
                    out[outPos + i] = static_cast<u8>(word >> (8 * i));
            }
            outPos += 4;
            acc >>= 32;
            bits -= 32;
            if (outPos >= cap) {
                handOver(e, cap);
                outPos -= cap;
                std::memcpy(out, out + cap, outPos);
            }
        }
    };

    const u8 *items = e.items;
    const u32 end = e.itemPos;
    const bool escape16 = e.deflate == 0;
    u32 p = 0;
    while (p < end) {
        u32 flags = load16le(items + p);
        p += 2;
        for (u32 n = 0; n < 16 && p < end; ++n, flags <<= 1) {
            if ((flags & 0x8000) == 0) {
                const u32 code = lit[items[p++]];
                put(code & 0xFFFF, code >> 16);
                continue;
            }
            const u32 lm3 = items[p++];
            const u32 code = lit[kEndOfBlock + 1 + kLength.code[lm3]];
            const u32 codeLength = code >> 16;
            if (lm3 == 255 && escape16) {
                put((code & 0xFFFF) | load16le(items + p) << codeLength, codeLength + 16);
                p += 2;
            } else {
                const u32 extra = kLength.extra[lm3];
                put((code & 0xFFFF) | (lm3 & ((1u << extra) - 1)) << codeLength,
                    codeLength + extra);
            }
            const u32 dm1 = load16le(items + p);
            p += 2;
            const u32 dc = distCode(dm1);
            const u32 dcode = dist[dc];
            const u32 dLength = dcode >> 16;
            const u32 extra = distExtra(dc);
            put((dcode & 0xFFFF) | (dm1 & ((1u << extra) - 1)) << dLength, dLength + extra);
        }
    }
    put(lit[kEndOfBlock] & 0xFFFF, lit[kEndOfBlock] >> 16);
    e.acc = acc;
    e.bits = bits;
    e.outPos = outPos;
}

void writeStored(Engine &e, u32 raw)
{
    putBits(e, 0, 2);
    putBits(e, 0, (8 - e.bits % 8) % 8);
    putBits(e, raw, 16);
    putBits(e, ~raw & 0xFFFF, 16);
    // The whole bytes still in the bit buffer, then the raw bytes, go straight to the buffer.
    while (e.bits > 0) {
        putByte(e, static_cast<u8>(e.acc));
        e.acc >>= 8;
        e.bits -= 8;
    }
    e.acc = 0;
    const u8 *src = e.window() + e.pos - raw;
    u8 *out = e.out();
    while (raw > 0) {
        const u32 n = std::min(raw, e.outCap - e.outPos);
        std::memcpy(out + e.outPos, src, n);
        e.outPos += n;
        src += n;
        raw -= n;
        if (e.outPos >= e.outCap) {
            handOver(e, e.outCap);
            e.outPos = 0;
        }
    }
}

enum class BlockType { Fixed, Dynamic, Stored };

// The block type for the items gathered since the last block. Under 300 bytes of input the fixed
// codes serve: a dynamic header would cost more than it saves. Otherwise the dynamic codes are
// built (into `h` and the engine's code tables, which the dynamic writer then uses), and at levels
// 3 to 9 a block with few matches (fewer than 2, or covering less than 1/32 of its literals) is
// stored when the dynamic estimate is no smaller than the raw bytes plus 32.
BlockType chooseBlockType(Engine &e, DynamicHeader &h)
{
    const u32 raw = e.literals + e.matched;
    if (raw < 300)
        return BlockType::Fixed;
    buildDynamic(e, h);
    u32 matches = 0;
    for (u32 j = 0; j < kDistCodes; ++j)
        matches += e.distFreq[j];
    if ((matches >= 2 && e.matched >= e.literals / 32) || e.level <= 2)
        return BlockType::Dynamic;
    // A stored block needs its bytes in the window and a 16-bit length; blocks that reach the
    // stored choice are far shorter than the history and than 65,535 bytes, the guard only keeps
    // that a fact rather than an argument.
    const bool stored = (estimateDynamic(e, h) + 10) / 8 >= raw + 32 && raw <= 65535 &&
                        static_cast<i32>(raw) <= e.pos;
    return stored ? BlockType::Stored : BlockType::Dynamic;
}

void writeBlock(Engine &e, bool last)
{
    putBits(e, last ? 1 : 0, 1);
    e.litFreq[kEndOfBlock] = 1;
    DynamicHeader h;
    switch (chooseBlockType(e, h)) {
    case BlockType::Fixed:
        putBits(e, 1, 2);
        writeItems(e, kFixed.litCode, kFixed.litLen, kFixed.distCode, kFixed.distLen);
        break;
    case BlockType::Stored:
        writeStored(e, e.literals + e.matched);
        break;
    case BlockType::Dynamic:
        writeDynamicHeader(e, h);
        writeItems(e, e.litCode, e.lengths, e.distCodeBits, e.lengths + h.litCount);
        break;
    }

    std::fill(std::begin(e.litFreq), std::end(e.litFreq), u16{0});
    std::fill(std::begin(e.distFreq), std::end(e.distFreq), u16{0});
    e.literals = 0;
    e.matched = 0;
    e.itemPos = 0;
}

// Far threshold from the savings so far (levels 2 to 9, after each block of a lazy step).
void updateFarThreshold(Engine &e)
{
    u64 compressed = e.totalOut + e.outPos;
    u64 received = e.received;
    u32 savings = 0;
    if (received != 0 && received >= compressed) {
        while (compressed > 4294967) {
            compressed >>= 1;
            received >>= 1;
        }
        savings = static_cast<u32>(1000 - compressed * 1000 / received);
    }
    e.farThreshold = e.text ? 1u << (12 - 7 * savings / 1000) : 1u << (15 - savings / 400);
}

// Closes an item in its group; a complete group may end the block. Returns true when a block
// was written.
inline bool endItem(Engine &e, u32 isMatch)
{
    e.flags |= isMatch;
    if (--e.itemsLeft != 0) {
        e.flags <<= 1;
        return false;
    }
    store16le(e.items + e.groupSlot, e.flags);
    bool wrote = false;
    if (e.itemPos >= e.itemLimit) {
        writeBlock(e, false);
        wrote = true;
    }
    e.groupSlot = e.itemPos;
    e.itemPos += 2;
    e.flags = 0;
    e.itemsLeft = 16;
    return wrote;
}

inline void addLiteral(Engine &e, u8 byte)
{
    e.items[e.itemPos++] = byte;
    ++e.literals;
    ++e.litFreq[byte];
}

inline void addMatch(Engine &e, u32 length, u32 distance)
{
    u8 *p = e.items + e.itemPos;
    const u32 lm3 = length - 3;
    if (lm3 < 255) {
        p[0] = static_cast<u8>(lm3);
        p += 1;
    } else {
        p[0] = 255;
        p += 1;
        if (e.deflate == 0) {
            store16le(p, lm3);
            p += 2;
        }
    }
    store16le(p, distance - 1);
    p += 2;
    e.itemPos = static_cast<u32>(p - e.items);
    e.matched += length;
    ++e.litFreq[kEndOfBlock + 1 + kLength.code[std::min(lm3, 255u)]];
    ++e.distFreq[distCode(distance - 1)];
}

// ---------------------------------------------------------------------------------------------
// Levels 2 to 9: hash chains and the lazy step

// Enters every position whose three bytes have arrived, in order; the last two of a fill wait
// for the next one (at the end they are never needed: no search can reach them), so no hash
// ever reads past the data.
void enterPositions(Engine &e)
{
    const i32 end = e.inPos - 2;
    i32 p = e.hashPos;
    if (p >= end)
        return;
    const u8 *win = e.lazy.window;
    i32 *heads = e.lazy.heads;
    u16 *links = e.lazy.links;
    u32 h = ((static_cast<u32>(win[p]) << 5) + win[p + 1]) & kHashMask;
    for (; p < end; ++p) {
        h = ((h << 5) + win[p + 2]) & kHashMask;
        const i32 distance = p - heads[h];
        links[p] = distance < static_cast<i32>(kNoLink) ? static_cast<u16>(distance) : kNoLink;
        heads[h] = p;
    }
    e.hashPos = end;
}

// Longest match at P with look-ahead A, within the level's chain probes (every candidate costs
// one). Once a match shows that the chain of its tail is sparser than the main chain, that chain
// is followed instead. Returns 1 when there is no match of 3 or more.
u32 searchMatch(const Engine &e, i32 P, u32 A, u32 &outDistance)
{
    if (A < 3)
        return 1;
    // Positions are pointer-sized here so that each step along a chain is one load and one
    // subtraction: the walks are chains of dependent loads and nothing else bounds them.
    using Pos = std::ptrdiff_t;
    const u8 *win = e.lazy.window;
    const u16 *link = e.lazy.links;
    const u32 limit = std::min(A, e.maxLength);
    const Pos lowest = std::max(0, P - e.maxDistance);
    const u8 *scan = win + P;
    const u16 start2 = load16(scan);
    u32 probes = e.probes;
    Pos C = P - link[P];
    u32 best;

    // The candidate tests are necessary conditions of "longer than the best" (the first two
    // bytes and the bytes at the end of the best match), so they only spare byte-wise counts.
    // Until a first match a candidate must share the 3 bytes at P; its 4-byte load ends before
    // P + 3, inside the look-ahead, since candidates lie before P.
    {
        const u32 start3 = load32(scan) & 0xFFFFFF;
        for (;;) {
            if (C < lowest || probes == 0)
                return 1;
            --probes;
            if ((load32(win + C) & 0xFFFFFF) == start3)
                break;
            C -= link[C];
        }
        best = 2 + matchLength(win + C + 2, scan + 2, limit - 2);
        outDistance = static_cast<u32>(P - C);
    }

    // Main chain. C is the candidate that gave the best match.
    for (;;) {
        if (best >= limit)
            return best;
        const Pos T = P + static_cast<Pos>(best) - 2;
        if (T - link[T] < C - link[C]) {
            // The chain of the best match's last two bytes and the byte after it is sparser,
            // and every longer match holds those 3 bytes at offset best - 2: follow that chain.
            C = T - link[T] - (static_cast<Pos>(best) - 2);
            break;
        }
        const u32 end4 = load32(scan + best - 3);
        const u8 *winEnd = win + best - 3; // winEnd[C]: the candidate's bytes at best - 3
        for (;;) {
            C -= link[C];
            if (C < lowest || probes == 0)
                return best;
            --probes;
            if (load32(winEnd + C) == end4 && load16(win + C) == start2) {
                const u32 len = 2 + matchLength(win + C + 2, scan + 2, limit - 2);
                if (len > best) {
                    best = len;
                    outDistance = static_cast<u32>(P - C);
                    break;
                }
            }
        }
    }

    // Tail chain: the candidates are the occurrences of the 3 bytes at offset k, minus k.
    {
        Pos k = static_cast<Pos>(best) - 2;
        const u16 *tailLink = link + k; // tailLink[C] == link(C + k)
        u32 end4 = load32(scan + best - 3);
        const u8 *winEnd = win + best - 3;
        for (;;) {
            if (C < lowest || probes == 0)
                return best;
            --probes;
            if (load32(winEnd + C) == end4 && load16(win + C) == start2) {
                const u32 len = 2 + matchLength(win + C + 2, scan + 2, limit - 2);
                if (len > best) {
                    best = len;
                    outDistance = static_cast<u32>(P - C);
                    if (best >= limit)
                        return best;
                    end4 = load32(scan + best - 3);
                    winEnd = win + best - 3;
                    if (link[C + static_cast<Pos>(best) - 3] > tailLink[C]) {
                        k = static_cast<Pos>(best) - 3;
                        tailLink = link + k;
                    }
                }
            }
            C -= tailLink[C];
        }
    }
}

// A match longer than b (b >= 4) at Q with look-ahead A: every such match holds all 3-byte
// strings at offsets 0 to b - 2, so the sparsest of their chains is walked (and none is walked
// when one of them never occurred before). Returns b when nothing longer was found, 1 when the
// look-ahead cannot hold one.
u32 searchLonger(const Engine &e, i32 Q, u32 A, u32 b, u32 &outDistance)
{
    if (A < b + 1)
        return 1;
    using Pos = std::ptrdiff_t;
    const u8 *win = e.lazy.window;
    const u16 *link = e.lazy.links;
    const u32 limit = std::min(A, e.maxLength);
    const Pos lowest = std::max(0, Q - e.maxDistance);

    Pos k = static_cast<Pos>(b) - 2;
    u32 greatest = link[Q + k];
    for (Pos j = k - 1; j >= 0; --j) {
        if (link[Q + j] > greatest) {
            greatest = link[Q + j];
            k = j;
        }
    }
    if (greatest == kNoLink)
        return b;

    const u8 *scan = win + Q;
    const u32 start4 = load32(scan);
    u32 best = b;
    u32 end4 = load32(scan + best - 3);
    const u8 *winEnd = win + best - 3;
    const u16 *tailLink = link + k;
    u32 probes = e.probes;
    Pos C = Q - static_cast<Pos>(greatest);
    while (C >= lowest && probes != 0) {
        --probes;
        if (load32(winEnd + C) == end4 && load32(win + C) == start4) {
            const u32 len = 4 + matchLength(win + C + 4, scan + 4, limit - 4);
            if (len > best) {
                best = len;
                outDistance = static_cast<u32>(Q - C);
                if (len >= limit)
                    break;
                end4 = load32(scan + best - 3);
                winEnd = win + best - 3;
                const u32 l = link[C + static_cast<Pos>(len) - 3];
                if (l > greatest) {
                    k = static_cast<Pos>(len) - 3;
                    tailLink = link + k;
                    greatest = l;
                }
            }
        }
        C -= tailLink[C];
    }
    return best;
}

void slideLazy(Engine &e)
{
    const i32 amount = e.slideAmount;
    u8 *win = e.lazy.window;
    std::memmove(win, win + amount, static_cast<std::size_t>(e.inPos - amount));
    if (e.hashPos > amount)
        std::memmove(e.lazy.links, e.lazy.links + amount,
                     static_cast<std::size_t>(e.hashPos - amount) * sizeof(u16));
    for (i32 &head : e.lazy.heads) {
        const i32 moved = head - amount;
        head = moved < 0 ? kNoHead : moved;
    }
    e.pos -= amount;
    e.inPos -= amount;
    e.hashPos -= amount;
    e.freeSpace = e.windowSize - e.inPos;
}

// Runs lazy steps until the look-ahead is used up, or (when `stopAtSlide`) until a step slides.
void runLazy(Engine &e, bool stopAtSlide)
{
    const u8 *win = e.lazy.window;
    while (e.lookahead > 0) {
        const i32 P = e.pos;
        const u32 A = static_cast<u32>(e.lookahead);
        u32 c;
        u32 d = 0;
        if (e.search) {
            c = searchMatch(e, P, A, d);
        } else {
            c = e.nextLength;
            d = e.nextDistance;
        }
        u32 n = c;
        u32 nd = 0;
        if (c < e.lazyThreshold) {
            if (c < 4)
                n = searchMatch(e, P + 1, A - 1, nd);
            else
                n = searchLonger(e, P + 1, A - 1, c, nd);
        }
        const bool literal = c == 1 || c + 1 < n || (c == 3 && d > e.farThreshold) ||
                             (c < n && nd < d + e.nearBonus);
        u32 isMatch;
        if (literal) {
            addLiteral(e, win[P]);
            e.pos = P + 1;
            e.lookahead -= 1;
            e.search = 0;
            e.nextLength = n;
            e.nextDistance = nd;
            isMatch = 0;
        } else {
            addMatch(e, c, d);
            e.pos = P + static_cast<i32>(c);
            e.lookahead -= static_cast<i32>(c);
            e.search = 1;
            isMatch = 1;
        }
        if (endItem(e, isMatch))
            updateFarThreshold(e);
        if (e.pos >= e.slideAt) {
            slideLazy(e);
            if (stopAtSlide)
                return;
        }
    }
}

void setupLazy(Engine &e)
{
    e.first = 0;
    e.slideAt = kLazySlideAt;
    e.received = static_cast<u64>(e.lookahead);
    e.unhashed = 0;

    const u8 *win = e.lazy.window;
    const i32 buffered = e.lookahead;
    const i32 sampleStart = buffered > 12287 ? 10240 : 0;
    const i32 sampleEnd = std::min(buffered, sampleStart + 2048);
    u32 sum = 0;
    e.text = 1;
    for (i32 i = sampleStart; i < sampleEnd; ++i) {
        sum += kTextWeights[win[i]];
        if (sum > 255) {
            e.text = 0;
            break;
        }
    }

    const LevelRow &row = kLevels[e.level - 2];
    e.lazyThreshold = e.text ? row.lazyText : row.lazyBinary;
    e.probes = row.probes;
    e.farThreshold = e.text ? 256 : 16384;
    e.nearBonus = e.text ? 2048 : 512;
    e.itemLimit = e.text ? kItemLimitText : kItemLimitBinary;
    const i32 kept = e.deflate ? 33028 : row.deflate64History + 258;
    e.slideAmount = kLazyWindow - kept;

    enterPositions(e);
    e.search = 1;
}

// ---------------------------------------------------------------------------------------------
// Level 1: greedy coder over two-entry buckets

void slideFast(Engine &e)
{
    const i32 amount = e.maxDistance - kFastKeepBefore;
    u8 *win = e.fast.window;
    std::memmove(win, win + amount, static_cast<std::size_t>(e.inPos - amount));
    for (auto &bucket : e.fast.buckets) {
        for (u16 &slot : bucket)
            slot = (slot == kEmptySlot || slot < amount) ? kEmptySlot
                                                         : static_cast<u16>(slot - amount);
    }
    e.pos -= amount;
    e.inPos -= amount;
    e.freeSpace = e.windowSize - e.inPos;
}

void runFast(Engine &e, bool stopAtSlide)
{
    u8 *win = e.fast.window;
    while (e.lookahead > 0) {
        const i32 P = e.pos;
        const u32 limit = std::min(e.maxLength, static_cast<u32>(e.lookahead));
        u32 best = 0;
        i32 bestAt = 0;
        // With fewer than 4 bytes ahead no later step can use the bucket either, so the
        // bucket update (which would hash bytes past the data) is left out there.
        if (limit >= 4) {
            const u8 *scan = win + P;
            const u32 h = (load16le(scan) + (load16le(scan + 2) >> 1)) & (kBuckets - 1);
            u16 *bucket = e.fast.buckets[h];
            const u16 newer = bucket[0];
            const u16 older = bucket[1];
            bucket[1] = newer;
            bucket[0] = static_cast<u16>(P);
            if (newer != kEmptySlot) {
                const u32 head = load32(scan);
                if (load32(win + newer) == head) {
                    best = 4 + matchLength(win + newer + 4, scan + 4, limit - 4);
                    bestAt = newer;
                }
                if (older != kEmptySlot && load32(win + older) == head) {
                    const u32 len = 4 + matchLength(win + older + 4, scan + 4, limit - 4);
                    if (len > best) {
                        best = len;
                        bestAt = older;
                    }
                }
            }
        }
        u32 isMatch;
        if (best >= 4) {
            addMatch(e, best, static_cast<u32>(P - bestAt));
            e.pos = P + static_cast<i32>(best);
            e.lookahead -= static_cast<i32>(best);
            isMatch = 1;
        } else {
            addLiteral(e, win[P]);
            e.pos = P + 1;
            e.lookahead -= 1;
            isMatch = 0;
        }
        endItem(e, isMatch);
        if (e.pos > e.slideAt) {
            slideFast(e);
            if (stopAtSlide)
                return;
        }
    }
}

void setupFast(Engine &e)
{
    e.first = 0;
    e.slideAt = e.maxDistance;
    e.received = static_cast<u64>(e.lookahead);
    e.unhashed = 0;
    for (auto &bucket : e.fast.buckets)
        bucket[0] = bucket[1] = kEmptySlot;
}

} // namespace

// ---------------------------------------------------------------------------------------------

int DeflateStart(WriteOutput write, void *work, void *user, int level, int isDeflate)
{
    // Placement without value-initialisation: the work area is large and needs no clearing
    // beyond the fields set below.
    Engine &e = *::new (static_cast<void *>(engineAt(work))) Engine;
    e.write = write;
    e.user = user;
    e.totalOut = 0;
    e.received = 0;
    e.acc = 0;
    e.level = level <= 0 ? 5 : std::min(level, 9);
    e.deflate = isDeflate != 0 ? 1 : 0;
    e.maxLength = e.deflate ? 258 : 65534;
    e.maxDistance = e.deflate ? 32768 : 65534;
    e.windowSize = e.level == 1 ? e.maxDistance + 258 : kLazyWindow;
    e.pos = 0;
    e.lookahead = 0;
    e.freeSpace = e.windowSize;
    e.inPos = 0;
    e.hashPos = 0;
    e.unhashed = 0;
    e.first = 1;
    e.slideAt = 0;
    e.slideAmount = 0;
    e.lazyThreshold = 0;
    e.probes = 0;
    e.farThreshold = 0;
    e.nearBonus = 0;
    e.text = 1;
    e.nextLength = 1;
    e.nextDistance = 0;
    e.search = 1;
    e.itemPos = 2;
    e.itemLimit = kItemLimitText;
    e.groupSlot = 0;
    e.flags = 0;
    e.itemsLeft = 16;
    e.literals = 0;
    e.matched = 0;
    e.outPos = 0;
    e.outCap = e.level == 1 ? kFastOut : kLazyOut;
    e.bits = 0;
    std::fill(std::begin(e.litFreq), std::end(e.litFreq), u16{0});
    std::fill(std::begin(e.distFreq), std::end(e.distFreq), u16{0});
    if (e.level >= 2)
        std::fill(std::begin(e.lazy.heads), std::end(e.lazy.heads), kNoHead);
    return 0;
}

int DeflateWrite(void *work, const std::uint8_t *buffer, std::size_t size)
{
    Engine &e = *std::launder(engineAt(work));
    u8 *win = e.window();
    while (size > 0 && e.freeSpace > 0) {
        const i32 n = static_cast<i32>(std::min<std::size_t>(size, e.freeSpace));
        std::memcpy(win + e.inPos, buffer, static_cast<std::size_t>(n));
        buffer += n;
        size -= static_cast<std::size_t>(n);
        e.inPos += n;
        e.lookahead += n;
        e.unhashed += static_cast<u32>(n);
        e.freeSpace -= n;
        if (e.freeSpace != 0)
            continue;
        // A full window: every step before the slide threshold sees its whole look-ahead.
        if (e.level == 1) {
            if (e.first)
                setupFast(e);
            runFast(e, true);
        } else {
            if (e.first) {
                setupLazy(e);
            } else {
                enterPositions(e);
                e.received += e.unhashed;
                e.unhashed = 0;
            }
            runLazy(e, true);
        }
    }
    return 0;
}

int DeflateFinish(void *work)
{
    Engine &e = *std::launder(engineAt(work));
    if (e.level == 1) {
        if (e.first)
            setupFast(e);
        runFast(e, false);
    } else {
        if (e.first) {
            setupLazy(e);
        } else {
            enterPositions(e);
            e.received += e.unhashed;
            e.unhashed = 0;
        }
        runLazy(e, false);
    }

    if (e.itemsLeft == 16)
        e.itemPos -= 2; // an empty group gives back its flag-word slot
    else
        store16le(e.items + e.groupSlot, e.flags << (e.itemsLeft - 1));
    writeBlock(e, true);

    // The partial word, rounded up to whole bytes.
    while (e.bits > 0) {
        e.out()[e.outPos++] = static_cast<u8>(e.acc);
        e.acc >>= 8;
        e.bits = e.bits > 8 ? e.bits - 8 : 0;
    }
    if (e.outPos > e.outCap) {
        handOver(e, e.outCap);
        e.outPos -= e.outCap;
        std::memmove(e.out(), e.out() + e.outCap, e.outPos);
    }
    if (e.outPos > 0)
        handOver(e, e.outPos);
    e.outPos = 0;
    return 0;
}

} // namespace zev
