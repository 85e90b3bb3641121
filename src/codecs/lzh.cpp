// Static-Huffman LZ decoder (LHA -lh5-/-lh6-/-lh7-, ARJ methods 1-3): two-level lookup tables
// over a 64-bit bit buffer and a linear output window.
//
// Design. The format is read most-significant bit first. A 64-bit buffer holds the next bits at
// its top; a refill tops it up to at least 56 valid bits, eight bytes at a time with one
// unaligned big-endian load while the input chunk has eight bytes left, byte by byte otherwise.
// One symbol step needs at most 16 (literal/length code) + 16 (position code) + 15 (extra bits)
// = 47 bits, so the decode loop refills once per symbol and never checks the bit count inside
// a step. Past the end of the input zero bytes are supplied, as the formats' own decoders do;
// a block that would start past the last whole input byte, or a stream that needs more than 16
// zero bytes, is truncated (kEngineBadCode), which also bounds the output a cut-off stream can
// produce (single-symbol tables cost no bits, so a block may not start in the padding).
//
// Codes are canonical (assigned by length, then by symbol). Each table has a root of 12 bits
// (literal/length) or 8 bits (pre-tree, positions) indexed by the top bits of the buffer; an
// entry holds the symbol and the code length, or for the rare longer codes a link to a subtable
// indexed by the bits after the root, sized for the longest code under that prefix. A code set
// that does not fill its code space exactly is rejected instead of decoded through holes. The
// one-symbol form of a table (a zero count followed by the symbol) fills the root with that
// symbol at length 0: it costs no bits, as the formats define.
//
// Output goes into a linear buffer (detail::LinearWindow): the window of history (the
// variant's distance limit) at its front, then up to 64 KB of new output, then slack for one
// match and an 8-byte overshoot. Matches are checked against the bytes produced so far and the
// window, so a copy never reads outside the buffer.
#include "codecs/lzh.h"

#include "codecs/msb_bit_reader.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace zev {
namespace {

using u8 = std::uint8_t;
using u16 = std::uint16_t;
using u32 = std::uint32_t;
using u64 = std::uint64_t;

constexpr unsigned kNumLitLen = 510; // 256 literals + lengths 3 to 256
constexpr unsigned kNumPreTree = 19;
constexpr unsigned kMaxPositions = 17;
constexpr unsigned kMaxCodeLength = 16;
constexpr unsigned kLitLenRoot = 12;
constexpr unsigned kSmallRoot = 8;
constexpr unsigned kMaxMatch = 256;
constexpr unsigned kMatchBias = 253; // symbol c >= 256 copies c - 253 bytes

constexpr std::uint32_t kInputSize = 16384;
constexpr std::size_t kMaxWindow = 65536;
constexpr std::size_t kSlack = kMaxMatch + 16;

using BitIn = detail::MsbBitReader;

// Worst-case table size for `symbols` symbols and a root of `rootBits` bits (longest code 16):
// a prefix whose codes all share one length uses as many subtable entries as it has codes, and
// each of the at most (16 - rootBits - 1) length changes wastes at most one largest subtable.
constexpr std::size_t tableCapacity(unsigned symbols, unsigned rootBits)
{
    return (std::size_t{1} << rootBits) + symbols +
           (kMaxCodeLength - rootBits - 1) * (std::size_t{1} << (kMaxCodeLength - rootBits));
}
constexpr std::size_t kLitLenCapacity = tableCapacity(kNumLitLen, kLitLenRoot);
constexpr std::size_t kSmallCapacity = tableCapacity(kNumPreTree, kSmallRoot);

// Table entry: bits 0-7 the code length (or a subtable's index bits), bit 8 a subtable link,
// bits 16-31 the symbol (or the subtable's first index).
constexpr u32 kLink = 0x100;

struct WorkArea {
    u32 litLenTable[kLitLenCapacity];
    u32 positionTable[kSmallCapacity];
    u32 preTreeTable[kSmallCapacity];
    u8 litLenLengths[kNumLitLen];
    u8 smallLengths[kNumPreTree];
    u8 input[kInputSize];
    u8 window[kMaxWindow + detail::LinearWindow::kFlushSize + kSlack];
};
static_assert(sizeof(WorkArea) <= kLzhWorkSize, "work area overflow");
static_assert(alignof(WorkArea) <= 4, "the caller only guarantees 4-byte alignment");

struct Params {
    std::size_t window;
    unsigned positions;
    unsigned positionBits;
};

Params paramsOf(LzhVariant variant)
{
    switch (variant) {
    case LzhVariant::kLh5:
        return {8192, 14, 4};
    case LzhVariant::kLh6:
        return {32768, 16, 5};
    case LzhVariant::kLh7:
        return {65536, 17, 5};
    case LzhVariant::kArj:
        return {26624, 17, 5};
    }
    return {0, 0, 0};
}

// Builds the canonical code of `lengths[0..n)` into `table`. False when a length exceeds 16,
// the set does not fill the code space exactly, or the subtables would not fit.
bool buildTable(const u8 *lengths, unsigned n, unsigned root, u32 *table, std::size_t capacity)
{
    u16 count[kMaxCodeLength + 1] = {};
    for (unsigned i = 0; i < n; ++i) {
        if (lengths[i] > kMaxCodeLength)
            return false;
        ++count[lengths[i]];
    }
    count[0] = 0;
    int left = 1;
    for (unsigned len = 1; len <= kMaxCodeLength; ++len) {
        left = left * 2 - count[len];
        if (left < 0)
            return false;
    }
    if (left != 0)
        return false;

    u16 offsets[kMaxCodeLength + 2] = {};
    for (unsigned len = 1; len <= kMaxCodeLength; ++len)
        offsets[len + 1] = static_cast<u16>(offsets[len] + count[len]);
    u16 sorted[kNumLitLen];
    {
        u16 next[kMaxCodeLength + 2];
        std::memcpy(next, offsets, sizeof next);
        for (unsigned i = 0; i < n; ++i) {
            if (lengths[i] != 0)
                sorted[next[lengths[i]]++] = static_cast<u16>(i);
        }
    }
    const unsigned total = offsets[kMaxCodeLength + 1];

    // code: the next code left-aligned to 16 bits; canonical codes increase in sorted order.
    u32 code = 0;
    std::size_t nextSub = std::size_t{1} << root;
    u32 prefix = ~u32{0};
    std::size_t subStart = 0;
    unsigned subBits = 0;
    for (unsigned k = 0; k < total; ++k) {
        const unsigned sym = sorted[k];
        const unsigned len = lengths[sym];
        const u32 entry = (static_cast<u32>(sym) << 16) | len;
        if (len <= root) {
            const std::size_t start = code >> (kMaxCodeLength - root);
            const std::size_t span = std::size_t{1} << (root - len);
            std::fill(table + start, table + start + span, entry);
        } else {
            const u32 p = code >> (kMaxCodeLength - root);
            if (p != prefix) {
                // The codes under one prefix are consecutive; the last is the longest.
                prefix = p;
                const u32 prefixEnd = (p + 1) << (kMaxCodeLength - root);
                u32 c = code;
                unsigned longest = len;
                for (unsigned j = k; j < total && c < prefixEnd; ++j) {
                    longest = lengths[sorted[j]];
                    c += u32{1} << (kMaxCodeLength - longest);
                }
                subBits = longest - root;
                subStart = nextSub;
                nextSub += std::size_t{1} << subBits;
                if (nextSub > capacity)
                    return false;
                table[p] = (static_cast<u32>(subStart) << 16) | kLink | subBits;
            }
            const unsigned shift = kMaxCodeLength - root - subBits;
            const std::size_t local = (code >> shift) & ((u32{1} << subBits) - 1);
            const std::size_t span = std::size_t{1} << (root + subBits - len);
            std::fill(table + subStart + local, table + subStart + local + span, entry);
        }
        code += u32{1} << (kMaxCodeLength - len);
    }
    return true;
}

// One symbol; the buffer must hold at least 16 valid bits.
inline unsigned decodeSymbol(const u32 *table, unsigned root, BitIn &in)
{
    u32 e = table[in.peek(root)];
    if (e & kLink) {
        const unsigned bits = e & 0xFF;
        e = table[(e >> 16) + in.peekAfter(root, bits)];
    }
    in.consume(e & 0xFF);
    return e >> 16;
}

void singleSymbol(u32 *table, unsigned root, u8 *lengths, unsigned n, unsigned symbol)
{
    std::fill(table, table + (std::size_t{1} << root), static_cast<u32>(symbol) << 16);
    std::fill(lengths, lengths + n, u8{0});
}

// Lengths of the pre-tree (`special` 3) or of the position codes (no special index, 0): a
// count, then each length as 3 bits, 7 continuing in unary; after index special - 1 a 2-bit
// count of zero lengths.
bool readSmallLengths(BitIn &in, unsigned nn, unsigned nbit, unsigned special, u8 *lengths,
                      u32 *table)
{
    const unsigned n = in.get(nbit);
    if (n == 0) {
        const unsigned symbol = in.get(nbit);
        if (symbol >= nn)
            return false;
        singleSymbol(table, kSmallRoot, lengths, nn, symbol);
        return true;
    }
    if (n > nn)
        return false;
    unsigned i = 0;
    while (i < n) {
        in.refill();
        unsigned c = in.peek(3);
        if (c == 7) {
            const u32 window = in.peek(16);
            for (u32 mask = u32{1} << 12; mask & window; mask >>= 1)
                ++c;
            if (c > kMaxCodeLength)
                return false;
            in.consume(c - 3);
        } else {
            in.consume(3);
        }
        lengths[i++] = static_cast<u8>(c);
        if (i == special) {
            // The encoder may name zeros past the count: they are zeros anyway.
            for (unsigned z = in.get(2); z > 0 && i < nn; --z)
                lengths[i++] = 0;
        }
    }
    std::fill(lengths + i, lengths + nn, u8{0});
    return buildTable(lengths, nn, kSmallRoot, table, kSmallCapacity);
}

bool readLitLenLengths(BitIn &in, WorkArea &w)
{
    const unsigned n = in.get(9);
    if (n == 0) {
        const unsigned symbol = in.get(9);
        if (symbol >= kNumLitLen)
            return false;
        singleSymbol(w.litLenTable, kLitLenRoot, w.litLenLengths, kNumLitLen, symbol);
        return true;
    }
    if (n > kNumLitLen)
        return false;
    unsigned i = 0;
    while (i < n) {
        in.refill();
        const unsigned c = decodeSymbol(w.preTreeTable, kSmallRoot, in);
        if (c <= 2) {
            const unsigned run = c == 0 ? 1 : c == 1 ? in.get(4) + 3 : in.get(9) + 20;
            if (run > kNumLitLen - i)
                return false;
            std::fill(w.litLenLengths + i, w.litLenLengths + i + run, u8{0});
            i += run;
        } else {
            w.litLenLengths[i++] = static_cast<u8>(c - 2);
        }
    }
    std::fill(w.litLenLengths + i, w.litLenLengths + kNumLitLen, u8{0});
    return buildTable(w.litLenLengths, kNumLitLen, kLitLenRoot, w.litLenTable, kLitLenCapacity);
}

bool readBlockTables(BitIn &in, WorkArea &w, const Params &params)
{
    return readSmallLengths(in, kNumPreTree, 5, 3, w.smallLengths, w.preTreeTable) &&
           readLitLenLengths(in, w) &&
           readSmallLengths(in, params.positions, params.positionBits, 0, w.smallLengths,
                            w.positionTable);
}

} // namespace

int LzhDecode(ReadInput read, WriteOutput write, void *work, void *user, LzhVariant variant,
              std::uint64_t expectedSize)
{
    const Params params = paramsOf(variant);
    if (params.window == 0)
        return kEngineBadTables;
    auto &w = *static_cast<WorkArea *>(work);
    BitIn in(read, user, w.input, kInputSize);
    detail::LinearWindow out(w.window, params.window, write, user);
    u8 *const window = out.data();
    u64 remaining = expectedSize;
    u32 blockLeft = 0;
    const bool sizeKnown = expectedSize != UINT64_MAX;

    while (remaining != 0) {
        if (blockLeft == 0) {
            // A block needs more than the few bits left in a last byte.
            in.refill();
            if (in.exhausted()) {
                if (!sizeKnown)
                    break;
                return kEngineBadCode;
            }
            const u32 n = in.get(16);
            blockLeft = n != 0 ? n : 65536;
            if (!readBlockTables(in, w, params))
                return in.truncated() ? kEngineBadCode : kEngineBadTables;
        }
        // Decode while the block, the entry and the buffer have room: every step fits in the
        // slack behind flushAt, and a match is cut at the entry's end.
        std::size_t pos = out.position();
        const std::size_t flushAt = out.flushAt();
        while (blockLeft != 0 && remaining != 0 && pos < flushAt) {
            in.refill();
            --blockLeft;
            const unsigned c = decodeSymbol(w.litLenTable, kLitLenRoot, in);
            if (c < 256) {
                window[pos++] = static_cast<u8>(c);
                --remaining;
                continue;
            }
            const unsigned j = decodeSymbol(w.positionTable, kSmallRoot, in);
            std::size_t distance = j;
            if (j > 1) {
                distance = (std::size_t{1} << (j - 1)) + in.peek(j - 1);
                in.consume(j - 1);
            }
            if (!out.copyMatch(pos, distance, c - kMatchBias, remaining))
                return in.truncated() ? kEngineBadCode : kEngineBadTables;
        }
        out.setPosition(pos);
        if (in.truncated())
            return kEngineBadCode;
        out.slideIfFull();
    }
    out.flush();
    return kEngineOk;
}

} // namespace zev
