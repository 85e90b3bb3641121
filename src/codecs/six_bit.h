// The six-bit codec: uuencode, xxencode, base64, BinHex 4.0 characters and quoted-printable.
//
// Every variant but quoted-printable packs three bytes into four characters of a 64-character
// alphabet, the first character taking the top six bits of the first byte. The variants differ
// in their alphabet and framing:
//
//   0  uuencode, space for 0          lines led by a length character (45 bytes per full line)
//   1  uuencode, back-quote for 0     as 0
//   2  base64 in "begin-base64" sections, lines led by a length character, "=" padding
//   3  xxencode                       as 0
//   4  base64, continuous             76 characters per line when encoding, "=" padding
//   5  BinHex 4.0 characters          continuous, decoding only
//   6  quoted-printable               decoding only
//
// These are the engine's plain functions: no allocation, no exception, no stream. The decoder
// and encoder streams (six_bit_stream.h) and the uu/xx and BinHex readers drive them.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zev::six_bit {

enum Variant : int {
    kUu = 0,
    kUuBackquote = 1,
    kBase64Lines = 2,
    kXx = 3,
    kBase64 = 4,
    kBinHex = 5,
    kQuotedPrintable = 6,
};
constexpr int kVariantCount = 7;
constexpr int kEncoderVariantCount = 5; // variants 0 to 4 can encode

// The 64 characters of variants 0 to 5 in value order (null for 6 and out-of-range values).
const char *Alphabet(int variant) noexcept;

// Characters the line decoder takes in one line; longer lines are cut by the line reader.
constexpr std::size_t kMaxLine = 1024;
// The most bytes one line can yield (a line without length character, plus a carried group).
constexpr std::size_t kMaxLineOutput = (kMaxLine / 4 + 1) * 3;

// Values not yet turned into bytes by the continuous decoder (at most three).
struct Carry {
    std::uint32_t bits = 0;
    int count = 0;
    bool started = false; // a character of the alphabet was met (BinHex: the data began)
};

// Continuous decoding (variants 4 and 5, and base64 lines without length character): characters
// outside the alphabet are skipped, every four valid characters give three bytes. Writes at most
// (carry.count + size) / 4 * 3 bytes to `out` and returns how many. For variant 5 a ":" ends the
// data once any character was decoded (`ended` is set and the rest of the input ignored); a ":"
// before the data is the start mark and is skipped.
std::size_t DecodeContinuous(int variant, Carry &carry, const std::uint8_t *in, std::size_t size,
                             std::uint8_t *out, bool &ended) noexcept;
// The end of the input: a remainder of two values gives one byte, of three values two bytes
// (one value alone gives nothing). Clears the carry and returns the bytes written (at most 2).
std::size_t FinishContinuous(Carry &carry, std::uint8_t *out) noexcept;

// What a line of a line-based variant (0 to 3) is.
enum class LineKind {
    Data, // bytes were (or, for an empty data line, none were) decoded
    Skip, // a "begin" line before the section's data
    End,  // the section's end: "end" / "====", a zero or invalid length character, an empty
          // line, or the "begin" line of the next section (a section that lost its end line)
};

// The state of a section of a line-based variant.
struct LineState {
    // Variant 2 only: whether the section's lines carry a length character, decided by its first
    // data line (base64 from other encoders has none: 4n characters per line).
    enum class Framing : std::uint8_t { Unknown, Counted, Plain } framing = Framing::Unknown;
    Carry carry;           // plain base64 lines
    bool seenData = false; // a data line was decoded: a "begin" line now starts the next section
};

// True when the line is a section header ("begin " or "begin-").
bool IsBeginLine(const std::uint8_t *line, std::size_t size) noexcept;

// Decodes one line (without its line end) of variant 0 to 3 into `out` (room for
// kMaxLineOutput bytes); `written` receives the byte count. A counted line always yields the
// count its first character gives: characters outside the alphabet are skipped and a line cut
// short (trailing spaces lost in transport) is completed with zero values. Both space and
// back-quote stand for 0 in the uuencode variants, whichever the encoder used.
LineKind DecodeLine(int variant, LineState &state, const std::uint8_t *line, std::size_t size,
                    std::uint8_t *out, std::size_t &written) noexcept;
// The end of a section: what plain base64 lines left in the carry (at most 2 bytes).
std::size_t FinishLines(LineState &state, std::uint8_t *out) noexcept;

// Quoted-printable, one line (without its line end) into `out` (room for size + 1 bytes):
// "=" and two hexadecimal digits (either case) give that byte, "=" at the end of the line is a
// soft line break, "_" gives a space, every other character is copied; an "=" not followed by
// two hexadecimal digits is copied as it stands. A line that had a line end and no soft break
// is followed by LF, the line end of text on this system. Returns the bytes written.
std::size_t DecodeQuotedPrintableLine(const std::uint8_t *line, std::size_t size, bool hadLineEnd,
                                      std::uint8_t *out) noexcept;

// Encoding (variants 0 to 4). Three bytes into four characters; `count` (1 or 2) bytes of a short
// last group give 2 or 3 characters followed by padding ("=" for the base64 variants, the
// alphabet's character for 0 otherwise). Returns the characters written (4 per group).
std::size_t EncodeGroups(int variant, const std::uint8_t *in, std::size_t size,
                         std::uint8_t *out) noexcept;
// The length character of a counted line of `count` bytes (0 to 63).
std::uint8_t LengthCharacter(int variant, std::size_t count) noexcept;

} // namespace zev::six_bit
