// Code-page conversions between narrow bytes and UTF-16, on glibc iconv.
//
// The process's own narrow encoding (command line, environment, file names, terminal) is UTF-8,
// so the "ANSI" code page reads and writes UTF-8. Names the system hands over need not be valid
// UTF-8 (Latin-1 names on old disks): the system code page keeps each byte that does not decode
// as the reserved code point U+DC80 + byte (a lone low surrogate, which no valid text holds), and
// every conversion back to UTF-8 turns those into the same bytes, so a name survives the round
// trip. Shown to the user they are replacement characters. Reading is lenient: text handed over as
// ANSI that is not valid UTF-8 (names in archives made by older tools) is decoded as Windows-1252
// instead, so no byte is ever lost. The "OEM" code page of ZIP names is IBM 850.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace zev::text {

constexpr std::uint32_t kCodePageAnsi = 0;  // UTF-8 on this platform, lenient on reading
constexpr std::uint32_t kCodePageOem = 1;   // IBM 850 (the French edition's OEM code page)
constexpr std::uint32_t kCodePage437 = 437; // original IBM PC
constexpr std::uint32_t kCodePage850 = 850;
constexpr std::uint32_t kCodePage1252 = 1252;
constexpr std::uint32_t kCodePageUtf8 = 65001;
constexpr std::uint32_t kCodePageSystem = 2; // UTF-8, undecodable bytes kept (see above)

// The reserved code point that stands for byte `b` (0x80 to 0xFF) of a name that is not UTF-8,
// and the reverse test.
constexpr char16_t EscapedByte(unsigned char b)
{
    return static_cast<char16_t>(0xDC00 + b);
}
constexpr bool IsEscapedByte(char16_t c)
{
    return c >= 0xDC80 && c <= 0xDCFF;
}

// Results of the conversions.
enum class ConvertResult {
    Ok,
    Unmappable, // a character has no representation in the target code page
    Failed,     // unknown code page or another conversion failure
};

// True when the bytes form valid UTF-8 (no overlong forms, no surrogates, at most U+10FFFF).
bool IsValidUtf8(const char *bytes, std::size_t length);

// Appends the UTF-16 form of `length` bytes in `codePage` to `out`. Strict UTF-8 (65001)
// replaces malformed sequences with U+FFFD; the ANSI code page falls back to Windows-1252 for
// text that is not valid UTF-8. Single-byte code pages can fail only for undefined bytes
// (Unmappable).
ConvertResult NarrowToWide(std::uint32_t codePage, const char *bytes, std::size_t length,
                           std::u16string &out);

// Appends the `codePage` form of `length` UTF-16 units to `out`. For UTF-8 (ANSI, 65001 and the
// system code page) an escaped byte becomes that byte again. Any other unpaired surrogate, or a
// character the single-byte code page lacks, gives Unmappable.
ConvertResult WideToNarrow(std::uint32_t codePage, const char16_t *text, std::size_t length,
                           std::string &out);

// True when every character of the text has a form in `codePage`.
bool CanRepresent(std::uint32_t codePage, const char16_t *text, std::size_t length);

} // namespace zev::text
