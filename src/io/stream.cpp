// The read and copy loops shared by every stream.
#include "io/stream.h"

#include <algorithm>
#include <memory>
#include <vector>

namespace zev {

std::size_t ReadFully(ZevStream &stream, std::uint8_t *buffer, std::size_t size)
{
    std::size_t filled = 0;
    while (filled < size) {
        const std::uint32_t n = stream.Read(
            buffer + filled,
            static_cast<std::uint32_t>(std::min<std::size_t>(size - filled, 0x10000000)));
        if (n == 0)
            break;
        filled += n;
    }
    return filled;
}

void CopyStream(ZevStream &source, ZevStream *target, std::uint64_t size, std::uint64_t *bytesRead,
                std::uint64_t *bytesWritten)
{
    if (!target)
        throw ZevException(err::kBadArgument);
    std::uint64_t read = 0, written = 0;
    if (size != 0) {
        // Every byte is read before it is written: clearing the buffer first would cost a
        // pass over it per copy, which shows on archives of many small stored entries.
        const auto length = static_cast<std::size_t>(std::min<std::uint64_t>(size, 32768));
        const auto buffer = std::make_unique_for_overwrite<std::uint8_t[]>(length);
        while (read < size) {
            const auto want =
                static_cast<std::uint32_t>(std::min<std::uint64_t>(size - read, length));
            const std::uint32_t got = source.Read(buffer.get(), want);
            if (got == 0)
                break;
            const std::uint32_t put = target->Write(buffer.get(), got);
            written += put;
            read += got;
            // Bytes the target did not take are lost: a copy never passes that off as done.
            if (put != got)
                throw ZevException(err::kShortWrite);
        }
    }
    if (bytesRead)
        *bytesRead = read;
    if (bytesWritten)
        *bytesWritten = written;
}

ZevReadView *ReadViewOf(ZevStream *stream)
{
    // A cast, not QueryInterface: filters hand identifiers they do not know to their inner
    // stream, and a view found that way would skip the filter's own work on the bytes.
    auto *view = dynamic_cast<ZevReadView *>(stream);
    return view && view->CanLend() ? view : nullptr;
}

std::uint32_t ZevViewReader::Lend(ZevStream &source, const std::uint8_t **data, std::uint32_t count,
                                  std::uint8_t *scratch)
{
    if (!data)
        throw ZevException(err::kBadArgument);
    if (&source != m_source) {
        m_source = &source;
        m_view = ReadViewOf(&source);
    }
    if (m_view)
        return m_view->Lend(data, count);
    if (!scratch) {
        if (!m_buffer)
            m_buffer = std::make_unique<std::uint8_t[]>(m_size);
        scratch = m_buffer.get();
        count = static_cast<std::uint32_t>(std::min<std::size_t>(count, m_size));
    }
    *data = scratch;
    return count ? std::min(source.Read(scratch, count), count) : 0;
}

} // namespace zev
