// Deflate compressor: block writing. The bit output, the choice between a fixed, a dynamic and a
// stored block, the dynamic header and the coded items.
#include "codecs/deflate_internal.h"

namespace zev::deflate_detail {
namespace {

// clang-format off
constexpr u8 kClOrder[kClCodes] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};
// clang-format on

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

// ---------------------------------------------------------------------------------------------
// Bit output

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

} // namespace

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

} // namespace zev::deflate_detail
