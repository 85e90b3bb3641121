// Code-page conversions between narrow bytes and UTF-16.
//
// UTF-8 is converted here directly (it is the common case and must be lenient in a controlled
// way); the single-byte code pages go through iconv, whose tables are built once per code page
// into 256-entry maps so that converting a name never opens an iconv descriptor.
#include "foundation/code_page.h"

#include <array>
#include <cerrno>
#include <iconv.h>
#include <mutex>
#include <unordered_map>

namespace zev::text {
namespace {

// Stored in toWide for a byte the code page leaves undefined; U+FFFF is a noncharacter, so no real
// mapping yields it.
constexpr char16_t kNoChar = 0xFFFF; // marks a byte without a character

// The two directions of one single-byte code page: toWide is indexed by byte, and toNarrow maps
// each character back to its byte. valid is false when iconv could not open the code page.
struct SingleByteTable {
    std::array<char16_t, 256> toWide{};
    std::unordered_map<char16_t, std::uint8_t> toNarrow;
    bool valid = false;
};

// OEM and 850 share the same iconv name, so both read through one table.
const char *iconvName(std::uint32_t codePage)
{
    switch (codePage) {
    case kCodePageOem:
    case kCodePage850:
        return "CP850";
    case kCodePage437:
        return "CP437";
    case kCodePage1252:
        return "CP1252";
    default:
        return nullptr;
    }
}

SingleByteTable buildTable(const char *name)
{
    SingleByteTable table;
    // An invalid table is still returned and cached by tableFor, so a code page iconv cannot open
    // is not retried on later calls.
    iconv_t cd = iconv_open("UTF-16LE", name);
    if (cd == reinterpret_cast<iconv_t>(-1))
        return table;
    for (int b = 0; b < 256; ++b) {
        char in = static_cast<char>(b);
        char outBytes[8];
        char *inPtr = &in;
        char *outPtr = outBytes;
        std::size_t inLeft = 1, outLeft = sizeof(outBytes);
        // Resets the descriptor's shift state before each byte, so every byte is converted on its
        // own, independent of the previous one.
        iconv(cd, nullptr, nullptr, nullptr, nullptr);
        // A byte is taken only when it converts to exactly one UTF-16 unit (2 output bytes); an
        // error or any other output length marks it undefined.
        if (iconv(cd, &inPtr, &inLeft, &outPtr, &outLeft) == static_cast<std::size_t>(-1) ||
            outLeft != sizeof(outBytes) - 2) {
            table.toWide[b] = kNoChar;
            continue;
        }
        auto c = static_cast<char16_t>(static_cast<std::uint8_t>(outBytes[0]) |
                                       (static_cast<std::uint8_t>(outBytes[1]) << 8));
        table.toWide[b] = c;
        // emplace keeps the first byte when two bytes give the same character, so the lowest such
        // byte is the one written back.
        table.toNarrow.emplace(c, static_cast<std::uint8_t>(b));
    }
    iconv_close(cd);
    table.valid = true;
    return table;
}

const SingleByteTable *tableFor(std::uint32_t codePage)
{
    // Built once per code page; the tables are immutable afterwards.
    static std::mutex lock;
    static std::unordered_map<std::uint32_t, SingleByteTable> tables;
    const char *name = iconvName(codePage);
    if (!name)
        return nullptr;
    // Done after the name lookup so OEM and 850 are cached under one key and share a single table.
    if (codePage == kCodePageOem)
        codePage = kCodePage850;
    // The lock covers both lookup and insertion; the returned pointer stays usable because
    // unordered_map never moves its elements on insertion.
    std::lock_guard<std::mutex> guard(lock);
    auto it = tables.find(codePage);
    if (it == tables.end())
        it = tables.emplace(codePage, buildTable(name)).first;
    return it->second.valid ? &it->second : nullptr;
}

// Decodes one UTF-8 sequence at `p`; returns its length, or 0 when it is malformed.
std::size_t decodeUtf8(const unsigned char *p, std::size_t left, char32_t &cp)
{
    unsigned char c = p[0];
    if (c < 0x80) {
        cp = c;
        return 1;
    }
    std::size_t n;
    char32_t min;
    // The lead byte gives the length and its payload bits; min rejects overlong forms, e.g. C0 80
    // decodes to 0, which is below 0x80, and returns 0.
    if ((c & 0xE0) == 0xC0) {
        n = 2, cp = c & 0x1F, min = 0x80;
    } else if ((c & 0xF0) == 0xE0) {
        n = 3, cp = c & 0x0F, min = 0x800;
    } else if ((c & 0xF8) == 0xF0) {
        n = 4, cp = c & 0x07, min = 0x10000;
    } else {
        // Continuation bytes (10xxxxxx) and leads of five or more bytes (F8 to FF) are malformed
        // as lead bytes.
        return 0;
    }
    if (n > left)
        return 0;
    for (std::size_t i = 1; i < n; ++i) {
        if ((p[i] & 0xC0) != 0x80)
            return 0;
        cp = (cp << 6) | (p[i] & 0x3F);
    }
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
        return 0;
    return n;
}

void appendUtf16(char32_t cp, std::u16string &out)
{
    if (cp < 0x10000) {
        out.push_back(static_cast<char16_t>(cp));
    } else {
        // Example U+1F600: 0xF600 remains, giving high unit 0xD800 + 0x3D = 0xD83D and low unit
        // 0xDC00 + 0x200 = 0xDE00.
        cp -= 0x10000;
        out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
        out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    }
}

// Malformed bytes become U+FFFD, or with `escape` the reserved code point of each byte.
void utf8ToWide(const char *bytes, std::size_t length, std::u16string &out, bool escape = false)
{
    auto p = reinterpret_cast<const unsigned char *>(bytes);
    std::size_t i = 0;
    while (i < length) {
        char32_t cp;
        std::size_t n = decodeUtf8(p + i, length - i, cp);
        if (n == 0) {
            // Only one byte is consumed per failure, so a broken three-byte sequence yields one
            // substitute per byte. A malformed lead is always 0x80 or above, so the escape lands
            // in U+DC80 to U+DCFF.
            out.push_back(escape ? EscapedByte(p[i]) : u'\uFFFD');
            ++i;
            continue;
        }
        appendUtf16(cp, out);
        i += n;
    }
}

ConvertResult wideToUtf8(const char16_t *text, std::size_t length, std::string &out)
{
    for (std::size_t i = 0; i < length; ++i) {
        char32_t cp = text[i];
        // A high surrogate must be followed by a low one; the pair is combined into one code point
        // and both units are consumed.
        if (cp >= 0xD800 && cp <= 0xDBFF) {
            if (i + 1 >= length || text[i + 1] < 0xDC00 || text[i + 1] > 0xDFFF)
                return ConvertResult::Unmappable;
            cp = 0x10000 + ((cp - 0xD800) << 10) + (text[i + 1] - 0xDC00);
            ++i;
        } else if (IsEscapedByte(static_cast<char16_t>(cp))) {
            // The escape is undone: U+DCE9 becomes the raw byte 0xE9, which is written even though
            // it is not valid UTF-8.
            out.push_back(static_cast<char>(cp - 0xDC00));
            continue;
        } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
            // A lone low surrogate that is not an escape, e.g. U+DC10, has no UTF-8 form.
            return ConvertResult::Unmappable;
        }
        if (cp < 0x80) {
            out.push_back(static_cast<char>(cp));
        } else if (cp < 0x800) {
            // Example U+00E9: 0xC0 | 3 = 0xC3, then 0x80 | 0x29 = 0xA9.
            out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else if (cp < 0x10000) {
            out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else {
            out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        }
    }
    return ConvertResult::Ok;
}

} // namespace

bool IsValidUtf8(const char *bytes, std::size_t length)
{
    auto p = reinterpret_cast<const unsigned char *>(bytes);
    std::size_t i = 0;
    while (i < length) {
        char32_t cp;
        std::size_t n = decodeUtf8(p + i, length - i, cp);
        if (n == 0)
            return false;
        i += n;
    }
    return true;
}

ConvertResult NarrowToWide(std::uint32_t codePage, const char *bytes, std::size_t length,
                           std::u16string &out)
{
    // Empty input succeeds without touching out, even for an unknown code page.
    if (length == 0)
        return ConvertResult::Ok;
    if (codePage == kCodePageUtf8 || codePage == kCodePageSystem) {
        // Only the system code page escapes bad bytes; strict UTF-8 substitutes U+FFFD. Neither
        // path can fail.
        utf8ToWide(bytes, length, out, codePage == kCodePageSystem);
        return ConvertResult::Ok;
    }
    const bool lenient = codePage == kCodePageAnsi;
    if (lenient) {
        if (IsValidUtf8(bytes, length)) {
            utf8ToWide(bytes, length, out);
            return ConvertResult::Ok;
        }
        // Text that is not entirely valid UTF-8 is decoded byte by byte as Windows-1252, including
        // any bytes that would have been valid UTF-8.
        codePage = kCodePage1252;
    }
    const SingleByteTable *table = tableFor(codePage);
    if (!table)
        return ConvertResult::Failed;
    std::size_t start = out.size();
    for (std::size_t i = 0; i < length; ++i) {
        char16_t c = table->toWide[static_cast<std::uint8_t>(bytes[i])];
        if (c == kNoChar) {
            // Windows-1252 leaves five bytes undefined; read as ANSI they keep their byte value
            // (as the C1 control of the same number) rather than failing the whole name.
            if (lenient) {
                c = static_cast<char16_t>(static_cast<std::uint8_t>(bytes[i]));
            } else {
                // Undoes the partial output, so on failure out holds only what it held before the
                // call.
                out.resize(start);
                return ConvertResult::Unmappable;
            }
        }
        out.push_back(c);
    }
    return ConvertResult::Ok;
}

ConvertResult WideToNarrow(std::uint32_t codePage, const char16_t *text, std::size_t length,
                           std::string &out)
{
    if (length == 0)
        return ConvertResult::Ok;
    // ANSI has no Windows-1252 fallback when writing; every one of these three code pages produces
    // UTF-8.
    if (codePage == kCodePageAnsi || codePage == kCodePageUtf8 || codePage == kCodePageSystem) {
        std::size_t start = out.size();
        ConvertResult r = wideToUtf8(text, length, out);
        if (r != ConvertResult::Ok)
            out.resize(start);
        return r;
    }
    const SingleByteTable *table = tableFor(codePage);
    if (!table)
        return ConvertResult::Failed;
    std::size_t start = out.size();
    for (std::size_t i = 0; i < length; ++i) {
        // Any unit not in the table fails, including every surrogate, so characters outside the
        // BMP never map to a single-byte code page.
        auto it = table->toNarrow.find(text[i]);
        if (it == table->toNarrow.end()) {
            out.resize(start);
            return ConvertResult::Unmappable;
        }
        out.push_back(static_cast<char>(it->second));
    }
    return ConvertResult::Ok;
}

bool CanRepresent(std::uint32_t codePage, const char16_t *text, std::size_t length)
{
    std::string scratch;
    // Empty text always counts as representable, even for an unknown code page, because
    // WideToNarrow returns Ok for length 0.
    return WideToNarrow(codePage, text, length, scratch) == ConvertResult::Ok;
}

} // namespace zev::text
