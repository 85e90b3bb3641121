// Deflate compressor internals shared by its parts: the engine state in the work area, the
// length and distance code tables, the bit and item buffers, and the functions one part calls in
// another. Included by the deflate_*.cpp files only.
//
// The parts: deflate.cpp (the stream calls and the window), deflate_match.cpp (match finding:
// hash chains and the lazy step, the level-1 buckets), deflate_codes.cpp (length-limited Huffman
// codes and the run-length coding of code lengths), deflate_blocks.cpp (the choice of block type
// and the writing of fixed, dynamic and stored blocks).
#pragma once

#include "codecs/codec_engine.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

namespace zev::deflate_detail {

using u8 = std::uint8_t;
using u16 = std::uint16_t;
using u32 = std::uint32_t;
using u64 = std::uint64_t;
using i32 = std::int32_t;

inline constexpr u32 kWorkSize = 448684; // CodecWorkSize(8) and (9)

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
constexpr u32 kHeapEntries = 578; // leaf order in [289, 577] (the heap itself is buildCode's)
constexpr u32 kLeafOrder = 289;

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
inline constexpr LengthCodes kLength = makeLengthCodes();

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
inline constexpr std::array<u8, 768> kDistCode = makeDistCodes();
inline u32 distCode(u32 dm1)
{
    return dm1 < 256 ? kDistCode[dm1] : kDistCode[256 + (dm1 >> 7)];
}
constexpr u32 distExtra(u32 code)
{
    return code < 4 ? 0 : code / 2 - 1;
}

// The low `length` bits of `code` (length 1 to 16) in reverse order.
constexpr u16 reverseBits(u32 code, u32 length)
{
    u32 r = code;
    r = (r & 0x5555) << 1 | (r >> 1 & 0x5555);
    r = (r & 0x3333) << 2 | (r >> 2 & 0x3333);
    r = (r & 0x0F0F) << 4 | (r >> 4 & 0x0F0F);
    r = (r & 0x00FF) << 8 | (r >> 8 & 0x00FF);
    return static_cast<u16>(r >> (16 - length));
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

inline u32 load16le(const u8 *p)
{
    return static_cast<u32>(p[0]) | static_cast<u32>(p[1]) << 8;
}
inline void store16le(u8 *p, u32 v)
{
    p[0] = static_cast<u8>(v);
    p[1] = static_cast<u8>(v >> 8);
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
    u16 weight[kHeapEntries]; // node depths once a code's tree is built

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

// Hands `size` bytes of the output buffer to the caller's callback.
inline void handOver(Engine &e, u32 size)
{
    e.write(e.out(), size, e.user);
    e.totalOut += size;
}

// One code of the code-length alphabet with its extra value (bits 5 and up).
struct ClSequence {
    u16 entry[kLitCodes + kDistCodes];
    u32 size = 0;
    void add(u32 symbol, u32 extra = 0) { entry[size++] = static_cast<u16>(symbol | extra << 5); }
};

// ---------------------------------------------------------------------------------------------
// Code building (deflate_codes.cpp)

// Length-limited Huffman code over n symbols (n <= 288), longest code `maxBits`.
void buildCode(Engine &e, const u16 *freq, u32 n, u32 maxBits, u8 *lengths, u16 *codes);

// Run-length codes of the literal/length and distance lengths (one sequence: a run may cross
// from the first part into the second). Zero runs are capped at 137 per code 18; copies of a
// non-zero length follow the length once, then in codes 16 of six while more than six remain.
void encodeRuns(const u8 *lengths, u32 total, ClSequence &seq);

// ---------------------------------------------------------------------------------------------
// Block writing (deflate_blocks.cpp)

// Writes the items gathered since the last block as one block (its type chosen by
// chooseBlockType), the final one when `last`, and starts the next block's counts.
void writeBlock(Engine &e, bool last);

// ---------------------------------------------------------------------------------------------
// Item buffer: the match finders add items here; a full block goes to writeBlock.

// The item buffer's running state, kept in a match finder's locals while it runs: every item is
// a store through a byte pointer, after which the compiler would reload any engine field it
// reads. `save` writes it back before a block is written and when the finder returns; `load`
// takes it up again after a block.
struct ItemCursor {
    u8 *items;
    u16 *litFreq;
    u16 *distFreq;
    u32 itemPos;
    u32 itemLimit;
    u32 groupSlot;
    u32 flags;
    u32 itemsLeft;
    u32 literals;
    u32 matched;
    bool escape16; // Deflate64: lengths of 258 and more carry 16 bits of length - 3

    explicit ItemCursor(Engine &e)
        : items(e.items), litFreq(e.litFreq), distFreq(e.distFreq), escape16(e.deflate == 0)
    {
        load(e);
    }
    void load(const Engine &e)
    {
        itemPos = e.itemPos;
        itemLimit = e.itemLimit;
        groupSlot = e.groupSlot;
        flags = e.flags;
        itemsLeft = e.itemsLeft;
        literals = e.literals;
        matched = e.matched;
    }
    void save(Engine &e) const
    {
        e.itemPos = itemPos;
        e.groupSlot = groupSlot;
        e.flags = flags;
        e.itemsLeft = itemsLeft;
        e.literals = literals;
        e.matched = matched;
    }

    void literal(u8 byte)
    {
        items[itemPos++] = byte;
        ++literals;
        ++litFreq[byte];
    }

    void match(u32 length, u32 distance)
    {
        u8 *p = items + itemPos;
        const u32 lm3 = length - 3;
        if (lm3 < 255) {
            p[0] = static_cast<u8>(lm3);
            p += 1;
        } else {
            p[0] = 255;
            p += 1;
            if (escape16) {
                store16le(p, lm3);
                p += 2;
            }
        }
        store16le(p, distance - 1);
        p += 2;
        itemPos = static_cast<u32>(p - items);
        matched += length;
        ++litFreq[kEndOfBlock + 1 + kLength.code[std::min(lm3, 255u)]];
        ++distFreq[distCode(distance - 1)];
    }

    // Closes an item in its group. Returns true when the group is complete and the block has
    // reached its limit: the caller then writes the block (writeBlock) and calls afterBlock.
    bool close(u32 isMatch)
    {
        flags |= isMatch;
        if (--itemsLeft != 0) {
            flags <<= 1;
            return false;
        }
        store16le(items + groupSlot, flags);
        if (itemPos >= itemLimit)
            return true;
        startGroup();
        return false;
    }

    // After writeBlock: the new block's counts, and a new group.
    void afterBlock(const Engine &e)
    {
        load(e);
        startGroup();
    }

    void startGroup()
    {
        groupSlot = itemPos;
        itemPos += 2;
        flags = 0;
        itemsLeft = 16;
    }
};

// ---------------------------------------------------------------------------------------------
// Match finding (deflate_match.cpp)

// Levels 2 to 9. setupLazy measures the data (text or binary) and sets the level's parameters
// once the first window is full or the input ended; enterPositions hashes what arrived since.
void setupLazy(Engine &e);
void enterPositions(Engine &e);
// Runs lazy steps until the look-ahead is used up, or (when `stopAtSlide`) until a step slides.
void runLazy(Engine &e, bool stopAtSlide);
// Level 1.
void setupFast(Engine &e);
void runFast(Engine &e, bool stopAtSlide);

} // namespace zev::deflate_detail
