// The line reader of the text formats.
#include "codecs/line_reader.h"

#include <algorithm>
#include <cstring>

namespace zev {

LineReader::LineReader(ZevStream &stream, std::uint64_t position, std::size_t bufferSize)
    : m_stream(stream), m_buffer(std::max(bufferSize, 2 * kMaxLineLength)), m_base(position)
{
}

void LineReader::Restart(std::uint64_t position) noexcept
{
    m_base = position;
    m_next = 0;
    m_filled = 0;
    m_ended = false;
}

bool LineReader::fill()
{
    if (m_ended)
        return false;
    // What was not returned yet moves to the front; it is shorter than a line, so at least
    // kMaxLineLength bytes of room remain behind it.
    const std::size_t kept = m_filled - m_next;
    if (m_next != 0 && kept != 0)
        std::memmove(m_buffer.data(), m_buffer.data() + m_next, kept);
    m_base += m_next;
    m_next = 0;
    m_filled = kept;
    const std::uint32_t got = m_stream.Read(m_buffer.data() + m_filled,
                                            static_cast<std::uint32_t>(m_buffer.size() - kept));
    if (got == 0) {
        m_ended = true;
        return false;
    }
    m_filled += got;
    return true;
}

bool LineReader::Next(Line &line)
{
    for (;;) {
        const std::uint8_t *p = m_buffer.data() + m_next;
        const std::size_t available = m_filled - m_next;
        const std::size_t limit = std::min(available, kMaxLineLength);
        // Two vectorised searches beat one loop testing two characters per byte.
        const void *lf = std::memchr(p, '\n', limit);
        std::size_t k =
            lf ? static_cast<std::size_t>(static_cast<const std::uint8_t *>(lf) - p) : limit;
        if (const void *cr = std::memchr(p, '\r', k))
            k = static_cast<std::size_t>(static_cast<const std::uint8_t *>(cr) - p);
        if (k < limit) {
            std::size_t consumed = k + 1;
            if (p[k] == '\r') {
                if (k + 1 == available && !m_ended) {
                    // A CR at the end of the buffer may be the first half of CR LF.
                    fill();
                    continue;
                }
                if (k + 1 < available && p[k + 1] == '\n')
                    ++consumed;
            }
            line = {p, k, true};
            m_next += consumed;
            return true;
        }
        if (limit == kMaxLineLength || (m_ended && available != 0)) {
            line = {p, limit, false};
            m_next += limit;
            return true;
        }
        if (!fill() && m_filled == m_next)
            return false;
    }
}

} // namespace zev
