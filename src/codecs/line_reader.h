// LineReader: the lines of a text stream, read through one buffer.
//
// The text formats (uuencode, xxencode, base64 sections, quoted-printable, the BinHex marker) are
// read line by line. A line ends at CR, LF or CR LF; the line end is consumed and not returned.
// A line longer than kMaxLineLength is cut there and its rest read as the next line, so the
// buffer never needs to hold more than one line and memory stays bounded whatever the input.
#pragma once

#include "io/stream.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace zev {

class LineReader {
public:
    static constexpr std::size_t kMaxLineLength = 1024;
    static constexpr std::size_t kDefaultBufferSize = 4096;

    struct Line {
        const std::uint8_t *data = nullptr; // valid until the next call of Next or Restart
        std::size_t size = 0;
        bool ended = false; // a line end followed (false: the line was cut, or the input ended)
    };

    // Reads `stream` from where it stands; `position` is that place's offset in the stream (it is
    // only reported back by Position). The buffer holds at least 2 * kMaxLineLength bytes.
    // The stream must outlive the reader.
    LineReader(ZevStream &stream, std::uint64_t position,
               std::size_t bufferSize = kDefaultBufferSize);

    // The next line; false at the end of the stream. Errors of the stream pass through.
    bool Next(Line &line);
    // The stream offset of the first byte the next call of Next returns.
    std::uint64_t Position() const noexcept { return m_base + m_next; }
    // Forgets the buffered bytes: reading goes on from where the stream now stands, which is
    // offset `position`.
    void Restart(std::uint64_t position) noexcept;

private:
    bool fill();

    ZevStream &m_stream;
    std::vector<std::uint8_t> m_buffer;
    std::uint64_t m_base;     // stream offset of m_buffer[0]
    std::size_t m_next = 0;   // first byte not yet returned
    std::size_t m_filled = 0; // bytes valid in the buffer
    bool m_ended = false;     // the stream gave its last byte
};

} // namespace zev
