// The six-bit codec as streams: a decoding read filter and an encoding write filter.
//
// CreateDecoder reads text from its inner stream and gives the decoded bytes: variants 0 to 3
// line by line (a section's data, up to its end line), 4 and 5 continuously, 6 quoted-printable.
// CreateEncoder takes bytes and writes their text: counted lines for variants 0 to 3 (45 bytes,
// 60 characters, then the line end), continuous base64 for variant 4 (76 characters per line).
// See six_bit.h for the variants.
#pragma once

#include "io/coder_stream.h"

#include <cstdint>

namespace zev {

// Line ends of the encoder: 1 CR LF, 2 CR, 3 LF; 0 and 4 mean CR LF.
namespace line_end {
constexpr std::uint32_t kDefault = 0;
constexpr std::uint32_t kCrLf = 1;
constexpr std::uint32_t kCr = 2;
constexpr std::uint32_t kLf = 3;
} // namespace line_end

// Class identifiers of the two streams.
constexpr std::uint32_t kSixBitDecoderClassId = 0x5336;
constexpr std::uint32_t kSixBitEncoderClassId = 0x5337;

// A decoding read filter of `variant` (0 to 6) over `input` (held), reading through a buffer of
// `bufferSize` bytes (line-based variants use at least 2048). The decoder stops at the end of
// its data: a section's end line (variants 0 to 3), the closing ":" (variant 5), or the end of
// the input; it never fails on bad text, whose foreign characters are skipped. Seeks: only back
// to the start (which restarts decoding from where the input stood when the decoder was made)
// and asking the position; any other is 206. 104 for a null input or a variant outside 0 to 6.
ZevPtr<ZevCoderStream> CreateDecoder(ZevStream *input, int variant,
                                     std::uint32_t bufferSize = 4096);

// An encoding write filter of `variant` (0 to 4) writing to `output` (held) with line ends of
// `lineEndMode`, through an output buffer of `bufferSize` bytes. Closing it writes the last
// partial line and, for variants 0, 1 and 3, the line of length 0. Seeks as for the decoder.
// 104 for a null output, a variant outside 0 to 4 or a mode outside 0 to 4; 202 when the output
// takes only part of a write.
ZevPtr<ZevCoderStream> CreateEncoder(ZevStream *output, int variant, std::uint32_t lineEndMode,
                                     std::uint32_t bufferSize = 4096);

} // namespace zev
