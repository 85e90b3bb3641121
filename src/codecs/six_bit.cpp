// Six-bit codec engine: table-driven decoding and encoding of the seven variants.
//
// Design. Each alphabet has one decoding table of four 256-entry columns; column k holds a
// character's value already shifted into its place in a 24-bit group (18, 12, 6 and 0 bits), and
// every character outside the alphabet has the top bit set in all four. Decoding four characters
// is then four loads, three ORs and one test of the top bit: when the test passes the group's
// three bytes are the low 24 bits, and when it fails the slow path takes the characters one at a
// time, skipping those outside the alphabet. Base64 text breaks its groups only at line ends, so
// the fast loop runs between them.
//
// Line-based variants decode one line per call: the length character says how many bytes the
// line owes, and the line always yields exactly that many. Characters outside the alphabet are
// skipped, and a line that ends before it has given its bytes is completed with zero values:
// transports strip the trailing spaces of uuencoded lines, and those spaces were zero values.
// For the same reason space and back-quote both stand for 0 in the two uuencode variants.
#include "codecs/six_bit.h"

#include <array>
#include <cstring>

namespace zev::six_bit {
namespace {

using u8 = std::uint8_t;
using u32 = std::uint32_t;

constexpr u32 kInvalid = 0x80000000u;

constexpr char kUuSpaceAlphabet[] =
    " !\"#$%&'()*+,-./0123456789:;<=>?@ABCDEFGHIJKLMNOPQRSTUVWXYZ[\\]^_";
constexpr char kUuBackquoteAlphabet[] =
    "`!\"#$%&'()*+,-./0123456789:;<=>?@ABCDEFGHIJKLMNOPQRSTUVWXYZ[\\]^_";
constexpr char kBase64Alphabet[] =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr char kXxAlphabet[] = "+-0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
constexpr char kBinHexAlphabet[] =
    "!\"#$%&'()*+,-012345689@ABCDEFGHIJKLMNPQRSTUVXYZ[`abcdefhijklmpqr";

struct Table {
    std::array<std::array<u32, 256>, 4> column{};
};

// `zeroAlso` is a second character that decodes to 0 (0 when there is none).
constexpr Table makeTable(const char *alphabet, char zeroAlso)
{
    Table t{};
    for (auto &column : t.column)
        column.fill(kInvalid);
    auto set = [&t](u8 c, u32 value) {
        for (int k = 0; k < 4; ++k)
            t.column[k][c] = value << (18 - 6 * k);
    };
    for (u32 v = 0; v < 64; ++v)
        set(static_cast<u8>(alphabet[v]), v);
    if (zeroAlso)
        set(static_cast<u8>(zeroAlso), 0);
    return t;
}

// Tables by role: the uuencode table serves variants 0 and 1; counted base64 lines read "=" as
// 0, continuous base64 skips it.
constexpr Table kUuTable = makeTable(kUuSpaceAlphabet, '`');
constexpr Table kBase64LineTable = makeTable(kBase64Alphabet, '=');
constexpr Table kBase64Table = makeTable(kBase64Alphabet, 0);
constexpr Table kXxTable = makeTable(kXxAlphabet, 0);
constexpr Table kBinHexTable = makeTable(kBinHexAlphabet, 0);

const Table &lineTable(int variant) noexcept
{
    switch (variant) {
    case kBase64Lines:
        return kBase64LineTable;
    case kXx:
        return kXxTable;
    default:
        return kUuTable;
    }
}

inline u32 value(const Table &t, u8 c) noexcept
{
    return t.column[3][c];
}

inline void put3(u8 *out, u32 group) noexcept
{
    out[0] = static_cast<u8>(group >> 16);
    out[1] = static_cast<u8>(group >> 8);
    out[2] = static_cast<u8>(group);
}

bool startsWith(const u8 *line, std::size_t size, const char *text) noexcept
{
    const std::size_t n = std::strlen(text);
    return size >= n && std::memcmp(line, text, n) == 0;
}

int hexValue(u8 c) noexcept
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

} // namespace

const char *Alphabet(int variant) noexcept
{
    switch (variant) {
    case kUu:
        return kUuSpaceAlphabet;
    case kUuBackquote:
        return kUuBackquoteAlphabet;
    case kBase64Lines:
    case kBase64:
        return kBase64Alphabet;
    case kXx:
        return kXxAlphabet;
    case kBinHex:
        return kBinHexAlphabet;
    default:
        return nullptr;
    }
}

std::size_t DecodeContinuous(int variant, Carry &carry, const u8 *in, std::size_t size, u8 *out,
                             bool &ended) noexcept
{
    const bool binHex = variant == kBinHex;
    const Table &t = binHex ? kBinHexTable : kBase64Table;
    const auto &c0 = t.column[0];
    const auto &c1 = t.column[1];
    const auto &c2 = t.column[2];
    const auto &c3 = t.column[3];
    std::size_t i = 0, o = 0;
    for (;;) {
        if (carry.count == 0) {
            // Fast loop: whole groups of four valid characters. Entry: no value carried.
            const std::size_t start = i;
            while (i + 8 <= size) {
                const u32 a = c0[in[i]] | c1[in[i + 1]] | c2[in[i + 2]] | c3[in[i + 3]];
                const u32 b = c0[in[i + 4]] | c1[in[i + 5]] | c2[in[i + 6]] | c3[in[i + 7]];
                if ((a | b) & kInvalid)
                    break;
                put3(out + o, a);
                put3(out + o + 3, b);
                o += 6;
                i += 8;
            }
            while (i + 4 <= size) {
                const u32 a = c0[in[i]] | c1[in[i + 1]] | c2[in[i + 2]] | c3[in[i + 3]];
                if (a & kInvalid)
                    break;
                put3(out + o, a);
                o += 3;
                i += 4;
            }
            if (i != start)
                carry.started = true;
        }
        if (i >= size)
            break;
        const u8 c = in[i++];
        const u32 v = value(t, c);
        if (v & kInvalid) {
            if (binHex && c == ':' && carry.started) {
                ended = true;
                break;
            }
            continue;
        }
        carry.started = true;
        carry.bits = (carry.bits << 6) | v;
        if (++carry.count == 4) {
            put3(out + o, carry.bits);
            o += 3;
            carry.bits = 0;
            carry.count = 0;
        }
    }
    return o;
}

std::size_t FinishContinuous(Carry &carry, u8 *out) noexcept
{
    std::size_t n = 0;
    if (carry.count == 2) {
        out[0] = static_cast<u8>(carry.bits >> 4);
        n = 1;
    } else if (carry.count == 3) {
        out[0] = static_cast<u8>(carry.bits >> 10);
        out[1] = static_cast<u8>(carry.bits >> 2);
        n = 2;
    }
    carry.bits = 0;
    carry.count = 0;
    return n;
}

bool IsBeginLine(const u8 *line, std::size_t size) noexcept
{
    return size > 5 && std::memcmp(line, "begin", 5) == 0 && (line[5] == ' ' || line[5] == '-');
}

LineKind DecodeLine(int variant, LineState &state, const u8 *line, std::size_t size, u8 *out,
                    std::size_t &written) noexcept
{
    written = 0;
    if (variant == kBase64Lines ? startsWith(line, size, "====") : startsWith(line, size, "end"))
        return LineKind::End;
    if (IsBeginLine(line, size))
        return state.seenData ? LineKind::End : LineKind::Skip;
    if (size == 0)
        return LineKind::End;

    if (variant == kBase64Lines) {
        if (state.framing == LineState::Framing::Unknown) {
            // A counted line is a length character and whole groups: 4n + 1 characters.
            std::size_t trimmed = size;
            while (trimmed > 0 && (line[trimmed - 1] == ' ' || line[trimmed - 1] == '\t'))
                --trimmed;
            state.framing =
                trimmed % 4 == 1 ? LineState::Framing::Counted : LineState::Framing::Plain;
        }
        if (state.framing == LineState::Framing::Plain) {
            state.seenData = true;
            bool ended = false;
            written = DecodeContinuous(kBase64, state.carry, line, size, out, ended);
            return LineKind::Data;
        }
    }

    const Table &t = lineTable(variant);
    const u32 count = value(t, line[0]);
    if ((count & kInvalid) || count == 0)
        return LineKind::End;
    state.seenData = true;
    const std::size_t owed = count;
    const std::size_t groups = (owed + 2) / 3;
    std::size_t i = 1, o = 0;
    // Fast path: the line holds all its groups, every character in the alphabet.
    if (1 + groups * 4 <= size) {
        const auto &c0 = t.column[0];
        const auto &c1 = t.column[1];
        const auto &c2 = t.column[2];
        const auto &c3 = t.column[3];
        std::size_t g = 0;
        for (; g < groups; ++g, i += 4) {
            const u32 a = c0[line[i]] | c1[line[i + 1]] | c2[line[i + 2]] | c3[line[i + 3]];
            if (a & kInvalid)
                break;
            put3(out + o, a);
            o += 3;
        }
        if (g == groups) {
            written = owed;
            return LineKind::Data;
        }
    }
    // Careful path: skip foreign characters, complete a short line with zero values.
    u32 bits = 0;
    int n = 0;
    while (o < owed) {
        u32 v = 0;
        if (i < size) {
            v = value(t, line[i++]);
            if (v & kInvalid)
                continue;
        }
        bits = (bits << 6) | v;
        if (++n == 4) {
            put3(out + o, bits);
            o += 3;
            bits = 0;
            n = 0;
        }
    }
    written = owed;
    return LineKind::Data;
}

std::size_t FinishLines(LineState &state, u8 *out) noexcept
{
    return FinishContinuous(state.carry, out);
}

std::size_t DecodeQuotedPrintableLine(const u8 *line, std::size_t size, bool hadLineEnd,
                                      u8 *out) noexcept
{
    std::size_t o = 0;
    bool softBreak = false;
    for (std::size_t i = 0; i < size; ++i) {
        const u8 c = line[i];
        if (c == '=') {
            if (i + 1 == size) {
                softBreak = true;
                break;
            }
            if (i + 2 < size) {
                const int hi = hexValue(line[i + 1]);
                const int lo = hexValue(line[i + 2]);
                if (hi >= 0 && lo >= 0) {
                    out[o++] = static_cast<u8>(hi << 4 | lo);
                    i += 2;
                    continue;
                }
            }
            out[o++] = c;
        } else if (c == '_') {
            out[o++] = ' ';
        } else {
            out[o++] = c;
        }
    }
    if (hadLineEnd && !softBreak)
        out[o++] = '\n';
    return o;
}

std::size_t EncodeGroups(int variant, const u8 *in, std::size_t size, u8 *out) noexcept
{
    const char *alphabet = Alphabet(variant);
    if (!alphabet)
        return 0;
    const auto *a = reinterpret_cast<const u8 *>(alphabet);
    std::size_t i = 0, o = 0;
    for (; i + 3 <= size; i += 3, o += 4) {
        const u32 g = u32{in[i]} << 16 | u32{in[i + 1]} << 8 | in[i + 2];
        out[o] = a[g >> 18];
        out[o + 1] = a[(g >> 12) & 63];
        out[o + 2] = a[(g >> 6) & 63];
        out[o + 3] = a[g & 63];
    }
    if (i < size) {
        const std::size_t rest = size - i;
        const u32 g = u32{in[i]} << 16 | (rest == 2 ? u32{in[i + 1]} << 8 : 0);
        const u8 pad = (variant == kBase64Lines || variant == kBase64) ? u8{'='} : a[0];
        out[o] = a[g >> 18];
        out[o + 1] = a[(g >> 12) & 63];
        out[o + 2] = rest == 2 ? a[(g >> 6) & 63] : pad;
        out[o + 3] = pad;
        o += 4;
    }
    return o;
}

std::uint8_t LengthCharacter(int variant, std::size_t count) noexcept
{
    const char *alphabet = Alphabet(variant);
    return alphabet ? static_cast<u8>(alphabet[count & 63]) : u8{0};
}

} // namespace zev::six_bit
