// Code-page conversions between narrow bytes and UTF-16, on glibc iconv.
//
// The process's own narrow encoding (command line, environment, file names, terminal) is UTF-8,
// so the "ANSI" code page reads and writes UTF-8. Reading is lenient: text handed over as ANSI
// that is not valid UTF-8 (names in archives made by older tools) is decoded as Windows-1252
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

// Appends the `codePage` form of `length` UTF-16 units to `out`. An unpaired surrogate, or a
// character the single-byte code page lacks, gives Unmappable.
ConvertResult WideToNarrow(std::uint32_t codePage, const char16_t *text, std::size_t length,
                           std::string &out);

// True when every character of the text has a form in `codePage`.
bool CanRepresent(std::uint32_t codePage, const char16_t *text, std::size_t length);

} // namespace zev::text
