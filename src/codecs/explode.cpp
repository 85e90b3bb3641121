// Decoder of ZIP method 6: Shannon-Fano trees from the stream, then literals and matches.
//
// Work area: a 16 KB history-and-output window (dictionary first, then output) with slack for
// the longest match and for eight-byte copies, three lookup tables and the input buffer.
//
// Codes are decoded with an 8-bit root table. A code longer than 8 bits finds in its root
// entry a link to a subtable indexed by its remaining bits. Codes are assigned contiguously
// from the longest, so a root prefix with a subtable of 2^k entries follows a prefix completely
// filled by at least 2^k codes of the same or greater length; the subtables of one tree
// therefore need at most 256 (the first one) + n (one per code) entries, for n symbols.
#include "codecs/explode.h"

#include <cstddef>
#include <cstring>
#include <new>

#include "codecs/lsb_bit_reader.h"

namespace zev {
namespace {

constexpr std::uint32_t kWindowSize = 16384;
constexpr std::uint32_t kMaxMatch = 63 + 3 + 255; // length symbol 63 plus 8 extra bits
constexpr std::uint32_t kCopyOvershoot = 7;       // eight-byte copies pass the end by up to 7
constexpr std::uint32_t kSlack = kMaxMatch + kCopyOvershoot + 8;
constexpr std::uint32_t kInputSize = 8192;
constexpr unsigned kMaxItemBits = 1 + 7 + 16 + 16 + 8; // flag, low distance, 2 codes, extra

// Table entries (16 bits): 0 = no code owns this pattern; bit 15 clear = a symbol in bits 0-7
// with its remaining code length in bits 8-12; bit 15 set (root only) = a subtable at the
// offset in bits 0-9, indexed by the next bits 10-13 bits of input.
constexpr std::uint16_t kLinkFlag = 0x8000;
constexpr unsigned kRootBits = 8;

constexpr std::uint32_t tableEntries(std::uint32_t symbols)
{
    return 256 + 256 + symbols;
}

struct ExplodeWork {
    std::uint8_t window[kWindowSize + kSlack];
    std::uint16_t literalTable[tableEntries(256)];
    std::uint16_t lengthTable[tableEntries(64)];
    std::uint16_t distanceTable[tableEntries(64)];
    std::uint16_t codeValues[256]; // scratch: each symbol's left-aligned 16-bit code
    std::uint8_t codeLengths[256]; // scratch: the tree being built
    std::uint8_t longestAtRoot[256];
    std::uint8_t input[kInputSize];
};
static_assert(sizeof(ExplodeWork) <= kExplodeWorkSize, "explode work area too small");
static_assert(alignof(ExplodeWork) <= 4, "the work area is only 4-byte aligned");

std::uint32_t reverse16(std::uint32_t v)
{
    v = ((v >> 1) & 0x5555) | ((v & 0x5555) << 1);
    v = ((v >> 2) & 0x3333) | ((v & 0x3333) << 2);
    v = ((v >> 4) & 0x0F0F) | ((v & 0x0F0F) << 4);
    return ((v >> 8) & 0x00FF) | ((v & 0x00FF) << 8);
}

// Builds the lookup table of a tree from its code lengths (1 to 16 each). Codes follow the
// Shannon-Fano rule of the format: walking the symbols sorted by length from the longest (and
// within one length from the highest symbol), each gets the running 16-bit value, which then
// grows by 2^(16 - length). A tree whose values overflow 16 bits, or where a value is not a
// multiple of its code's weight, is not a prefix code and is rejected.
int buildTable(ExplodeWork &w, unsigned symbols, std::uint16_t *table)
{
    std::uint32_t value = 0;
    for (unsigned length = 16; length >= 1; --length) {
        const std::uint32_t weight = 1u << (16 - length);
        for (unsigned s = symbols; s-- > 0;) {
            if (w.codeLengths[s] != length)
                continue;
            if ((value & (weight - 1)) != 0 || value + weight > 0x10000)
                return kEngineBadTables;
            w.codeValues[s] = static_cast<std::uint16_t>(value);
            value += weight;
        }
    }

    std::memset(w.longestAtRoot, 0, sizeof w.longestAtRoot);
    for (unsigned s = 0; s < symbols; ++s) {
        unsigned length = w.codeLengths[s];
        if (length > kRootBits) {
            unsigned root = reverse16(w.codeValues[s]) & 0xFF;
            if (length > w.longestAtRoot[root])
                w.longestAtRoot[root] = static_cast<std::uint8_t>(length);
        }
    }
    std::uint32_t used = 256;
    std::memset(table, 0, 256 * sizeof(std::uint16_t));
    for (unsigned root = 0; root < 256; ++root) {
        if (w.longestAtRoot[root] == 0)
            continue;
        unsigned subBits = w.longestAtRoot[root] - kRootBits;
        if (used + (1u << subBits) > tableEntries(symbols)) // cannot happen for a prefix code
            return kEngineBadTables;
        table[root] = static_cast<std::uint16_t>(kLinkFlag | (subBits << 10) | used);
        std::memset(table + used, 0, (std::size_t{1} << subBits) * sizeof(std::uint16_t));
        used += 1u << subBits;
    }
    for (unsigned s = 0; s < symbols; ++s) {
        unsigned length = w.codeLengths[s];
        std::uint32_t reversed = reverse16(w.codeValues[s]); // the code as the reader sees it
        if (length <= kRootBits) {
            auto entry = static_cast<std::uint16_t>(s | (length << 8));
            for (std::uint32_t i = reversed; i < 256; i += 1u << length)
                table[i] = entry;
        } else {
            std::uint16_t link = table[reversed & 0xFF];
            std::uint32_t base = link & 0x3FF;
            std::uint32_t size = 1u << ((link >> 10) & 0xF);
            auto entry = static_cast<std::uint16_t>(s | ((length - kRootBits) << 8));
            for (std::uint32_t i = reversed >> kRootBits; i < size; i += 1u << (length - kRootBits))
                table[base + i] = entry;
        }
    }
    return kEngineOk;
}

// Decodes one code from the low bits of `bits`. Returns the bits the code took, or 0 when no
// code owns the pattern; `examined` tells how many bits that verdict looked at.
inline unsigned decode(const std::uint16_t *table, std::uint64_t bits, unsigned &symbol,
                       unsigned &examined)
{
    unsigned entry = table[bits & 0xFF];
    unsigned prefix = 0;
    examined = kRootBits;
    if (entry & kLinkFlag) {
        unsigned subBits = (entry >> 10) & 0xF;
        entry = table[(entry & 0x3FF) + ((bits >> kRootBits) & ((1u << subBits) - 1))];
        prefix = kRootBits;
        examined = kRootBits + subBits;
    }
    symbol = entry & 0xFF;
    unsigned length = (entry >> 8) & 0x1F;
    return length ? prefix + length : 0;
}

// Reads a tree description: a count byte k, then k + 1 bytes each giving (high nibble + 1)
// symbols the length (low nibble + 1).
int readTree(ExplodeWork &w, detail::LsbBitReader &in, unsigned symbols, std::uint16_t *table)
{
    if (in.gatherBytes(1) < 1)
        return kEngineBadCode;
    unsigned bytes = in.bytes()[0] + 1u;
    in.skipBytes(1);
    if (bytes > symbols)
        return kEngineBadTables;
    if (in.gatherBytes(bytes) < bytes)
        return kEngineBadCode;
    const std::uint8_t *p = in.bytes();
    unsigned symbol = 0;
    for (unsigned i = 0; i < bytes; ++i) {
        unsigned count = (p[i] >> 4) + 1u;
        auto length = static_cast<std::uint8_t>((p[i] & 0x0F) + 1);
        if (symbol + count > symbols)
            return kEngineBadTables;
        std::memset(w.codeLengths + symbol, length, count);
        symbol += count;
    }
    in.skipBytes(bytes);
    if (symbol != symbols)
        return kEngineBadTables;
    return buildTable(w, symbols, table);
}

// Copies a match byte for byte as if one at a time (overlaps repeat the pattern). With a
// distance of 8 or more it moves eight bytes per step and may write up to kCopyOvershoot bytes
// past the end, into output not yet produced or the window's slack.
inline void copyMatch(std::uint8_t *dst, std::uint32_t distance, std::uint32_t length)
{
    const std::uint8_t *src = dst - distance;
    if (distance >= 8) {
        std::uint8_t *end = dst + length;
        do {
            std::memcpy(dst, src, 8);
            dst += 8;
            src += 8;
        } while (dst < end);
    } else if (distance == 1) {
        std::memset(dst, *src, length);
    } else {
        for (std::uint32_t i = 0; i < length; ++i)
            dst[i] = src[i];
    }
}

class Exploder {
public:
    Exploder(ExplodeWork &w, detail::LsbBitReader &in, WriteOutput write, void *user,
             std::uint32_t flags)
        : m_w(w), m_in(in), m_write(write), m_user(user),
          m_literalTree((flags & kExplodeFlagLiteralTree) != 0),
          m_lowBits((flags & kExplodeFlagLargeDictionary) ? 7 : 6),
          m_minMatch(m_literalTree ? 3 : 2),
          m_dictionary((flags & kExplodeFlagLargeDictionary) ? 8192 : 4096)
    {
    }

    int run(std::uint64_t expectedSize)
    {
        int result = kEngineOk;
        if (m_literalTree)
            result = readTree(m_w, m_in, 256, m_w.literalTable);
        if (result == kEngineOk)
            result = readTree(m_w, m_in, 64, m_w.lengthTable);
        if (result == kEngineOk)
            result = readTree(m_w, m_in, 64, m_w.distanceTable);
        if (result != kEngineOk)
            return result;

        std::memset(m_w.window, 0, m_dictionary);
        m_pos = m_dictionary;
        result = decodeItems(expectedSize);
        if (m_pos > m_dictionary)
            m_write(m_w.window + m_dictionary, m_pos - m_dictionary, m_user);
        return result;
    }

private:
    // Decodes one item whose bits start at bit 0 of `bits` (all its bits present or zero
    // padding). Returns the bits used, 0 for a pattern no code owns; `examined` is the number
    // of bits the item's decoding depended on.
    unsigned decodeItem(std::uint64_t bits, std::uint32_t &distance, std::uint32_t &length,
                        unsigned &examined)
    {
        unsigned symbol = 0, seen = 0, n;
        if (bits & 1) {
            distance = 0;
            length = 1;
            if (!m_literalTree) {
                m_literal = static_cast<std::uint8_t>(bits >> 1);
                examined = 9;
                return 9;
            }
            n = decode(m_w.literalTable, bits >> 1, symbol, seen);
            examined = 1 + seen;
            m_literal = static_cast<std::uint8_t>(symbol);
            return n ? 1 + n : 0;
        }
        unsigned used = 1 + m_lowBits;
        std::uint32_t low = static_cast<std::uint32_t>(bits >> 1) & ((1u << m_lowBits) - 1);
        n = decode(m_w.distanceTable, bits >> used, symbol, seen);
        if (!n) {
            examined = used + seen;
            return 0;
        }
        used += n;
        distance = (symbol << m_lowBits) + low + 1;
        n = decode(m_w.lengthTable, bits >> used, symbol, seen);
        if (!n) {
            examined = used + seen;
            return 0;
        }
        used += n;
        length = symbol + m_minMatch;
        if (symbol == 63) {
            length += static_cast<std::uint32_t>(bits >> used) & 0xFF;
            used += 8;
        }
        examined = used;
        return used;
    }

    void emit(std::uint32_t distance, std::uint32_t length)
    {
        if (distance == 0)
            m_w.window[m_pos] = m_literal;
        else
            copyMatch(m_w.window + m_pos, distance, length);
        m_pos += length;
        if (m_pos >= kWindowSize) {
            // Hand on the output area, keep its last dictionary-size bytes and whatever the
            // last match wrote past the window's end as the history of the next block.
            std::uint32_t area = kWindowSize - m_dictionary;
            m_write(m_w.window + m_dictionary, area, m_user);
            std::memmove(m_w.window, m_w.window + area, m_pos - area);
            m_pos -= area;
        }
    }

    int decodeItems(std::uint64_t expectedSize)
    {
        const bool sizeKnown = expectedSize != UINT64_MAX;
        std::uint64_t remaining = expectedSize;
        std::uint32_t distance = 0, length = 0;
        unsigned examined = 0;
        for (;;) {
            // Fast loop: eight input bytes are buffered, so after refillFast() at least 56 bits
            // are valid and a whole item (at most kMaxItemBits) decodes without checks; no item
            // can pass `remaining`; m_pos < kWindowSize, so the window's slack takes any match.
            while (m_in.hasFastInput() && remaining >= kMaxMatch) {
                m_in.refillFast();
                unsigned used = decodeItem(m_in.peek(), distance, length, examined);
                if (!used)
                    return kEngineBadCode;
                m_in.drop(used);
                emit(distance, length);
                remaining -= length;
            }
            // Careful path, one item: near the end of a chunk, the input or the expected size.
            if (remaining == 0)
                return kEngineOk;
            unsigned valid = m_in.fill(kMaxItemBits);
            unsigned used = decodeItem(m_in.peek(), distance, length, examined);
            if (used > valid || (!used && examined > valid)) // the input ended inside the item
                return sizeKnown ? kEngineBadCode : kEngineOk;
            if (!used)
                return kEngineBadCode;
            m_in.drop(used);
            if (length > remaining)
                length = static_cast<std::uint32_t>(remaining);
            emit(distance, length);
            remaining -= length;
        }
    }

    ExplodeWork &m_w;
    detail::LsbBitReader &m_in;
    WriteOutput m_write;
    void *m_user;
    const bool m_literalTree;
    const unsigned m_lowBits;
    const std::uint32_t m_minMatch;
    const std::uint32_t m_dictionary;
    std::uint32_t m_pos = 0;
    std::uint8_t m_literal = 0;
};

static_assert(kMaxItemBits <= detail::LsbBitReader::kMaxFill, "an item must fit one fill");
static_assert(kMaxItemBits <= 56, "an item must fit one fast refill");

} // namespace

int Explode(ReadInput read, WriteOutput write, void *work, void *user, std::uint32_t flags,
            std::uint64_t expectedSize)
{
    if (expectedSize == 0)
        return kEngineOk;
    auto *w = ::new (work) ExplodeWork; // default-initialised: nothing is cleared here
    detail::LsbBitReader in(read, user, w->input, kInputSize);
    Exploder exploder(*w, in, write, user, flags);
    return exploder.run(expectedSize);
}

} // namespace zev
