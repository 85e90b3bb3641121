// The memory stream and the counting sink.
#include "io/memory_stream.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace zev {

// The byte vector is shared, so streams made by Reopen see and change the same bytes, while each
// one keeps its own position.
ZevMemoryStream::ZevMemoryStream(std::shared_ptr<std::vector<std::uint8_t>> bytes)
    : m_bytes(std::move(bytes))
{
}

void *ZevMemoryStream::QueryInterface(std::uint32_t id)
{
    if (id == ZevStream::kInterfaceId || id == kClassId)
        return static_cast<ZevStream *>(this);
    return nullptr;
}

void ZevMemoryStream::ensureOpen() const
{
    if (!m_open)
        throw ZevException(err::kStreamNotOpen);
}

// Any allocation failure becomes kNoMemory. The max_size check also means the size_t cast below
// never truncates.
void ZevMemoryStream::resize(std::uint64_t size)
{
    if (size > m_bytes->max_size())
        throw ZevException(err::kNoMemory);
    try {
        m_bytes->resize(static_cast<std::size_t>(size));
    } catch (const std::bad_alloc &) {
        throw ZevException(err::kNoMemory);
    } catch (const std::length_error &) {
        throw ZevException(err::kNoMemory);
    }
}

std::uint32_t ZevMemoryStream::Read(void *buffer, std::uint32_t count)
{
    ensureOpen();
    if (count == 0)
        return 0;
    if (!buffer)
        throw ZevException(err::kBadArgument);
    const std::uint64_t size = m_bytes->size();
    // The position may lie past the end after a Seek; then nothing is left and the read returns 0.
    // For example, size 10, position 8 and count 5 give 2 bytes, position 10, and the end flag
    // set.
    const std::uint64_t left = m_position < size ? size - m_position : 0;
    const auto got = static_cast<std::uint32_t>(std::min<std::uint64_t>(count, left));
    if (got != 0)
        std::memcpy(buffer, m_bytes->data() + m_position, got);
    m_position += got;
    m_atEnd = got < count;
    return got;
}

// Lends a pointer into the shared vector instead of copying. Any resize by a Write or SetSize, on
// this stream or on a reopened one, can invalidate it.
std::uint32_t ZevMemoryStream::Lend(const std::uint8_t **data, std::uint32_t count)
{
    ensureOpen();
    if (!data)
        throw ZevException(err::kBadArgument);
    const std::uint64_t size = m_bytes->size();
    const std::uint64_t left = m_position < size ? size - m_position : 0;
    const auto got = static_cast<std::uint32_t>(std::min<std::uint64_t>(count, left));
    *data = m_bytes->data() + std::min(m_position, size);
    m_position += got;
    m_atEnd = got < count;
    return got;
}

std::uint32_t ZevMemoryStream::Write(const void *buffer, std::uint32_t count)
{
    ensureOpen();
    if (count == 0)
        return 0;
    if (!buffer)
        throw ZevException(err::kBadArgument);
    // A 64-bit wrap means the end cannot be represented, which is reported as out of memory.
    const std::uint64_t end = m_position + count;
    if (end < m_position)
        throw ZevException(err::kNoMemory);
    // Growing zero-fills any gap: with size 4, position 10 and a 2-byte write, the size becomes 12
    // and bytes 4 to 9 are zero.
    if (end > m_bytes->size())
        resize(end);
    std::memcpy(m_bytes->data() + m_position, buffer, count);
    m_position = end;
    return count;
}

void ZevMemoryStream::Flush()
{
    // Nothing is ever buffered, so there is nothing to fail on, open or closed (as for a file).
}

std::uint64_t ZevMemoryStream::Seek(std::int64_t offset, int origin, std::int32_t volume)
{
    ensureOpen();
    // The stream has a single volume, so only 0, -1 and the current volume are accepted.
    if (volume != 0 && volume != -1 && volume != kCurrentVolume)
        throw ZevException(err::kBadSeek);
    std::uint64_t base = 0;
    // Any origin other than current or end counts from the start.
    if (origin == kSeekCurrent)
        base = m_position;
    else if (origin == kSeekEnd)
        base = m_bytes->size();
    // Negating offset+1 avoids overflow at the smallest int64. With base 5, offset -6 throws while
    // -5 gives 0. Positive offsets are not bounded.
    if (offset < 0 && static_cast<std::uint64_t>(-(offset + 1)) + 1 > base)
        throw ZevException(err::kBadSeek);
    m_position = base + static_cast<std::uint64_t>(offset);
    return m_position;
}

void ZevMemoryStream::Reopen(ZevPtr<ZevStream> &out)
{
    ensureOpen();
    // The copy shares the bytes and starts at the same position, with its end flag clear.
    auto copy = ZevMake<ZevMemoryStream>(m_bytes);
    copy->m_position = m_position;
    out = copy.get();
}

void ZevMemoryStream::SetSize(std::uint64_t size)
{
    ensureOpen();
    // The position moves to the new size, so the next write appends.
    resize(size);
    m_position = size;
}

std::uint32_t ZevMemoryStream::GetCapabilities(ZevStat *record)
{
    ensureOpen();
    if (record) {
        // The mask is read before it is cleared, so only the size is filled, and only when asked.
        const bool wantSize = (record->mask & stat_mask::kSize) != 0;
        record->mask = 0;
        if (wantSize)
            record->SetSize(m_bytes->size());
    }
    return cap::kReadable | cap::kWritable | cap::kTell | cap::kSeekable | cap::kSizable |
           cap::kReopenable | (m_atEnd ? cap::kAtEnd : 0u);
}

void ZevMemoryStream::SetSizeRelative(std::int64_t delta)
{
    // Seek applies its lower bound to position plus delta; position 10 with delta -4 truncates to
    // 6.
    SetSize(Seek(delta, kSeekCurrent, kCurrentVolume));
}

void ZevMemoryStream::CopyTo(ZevStream *target, std::uint64_t size, std::uint64_t *bytesRead,
                             std::uint64_t *bytesWritten)
{
    CopyStream(*this, target, size, bytesRead, bytesWritten);
}

ZevPtr<ZevMemoryStream> CreateMemoryStream(const void *data, std::size_t size)
{
    std::shared_ptr<std::vector<std::uint8_t>> bytes;
    try {
        const auto *first = static_cast<const std::uint8_t *>(data);
        // Null data gives an empty vector whatever the size.
        bytes = std::make_shared<std::vector<std::uint8_t>>(first, data ? first + size : first);
    } catch (const std::bad_alloc &) {
        throw ZevException(err::kNoMemory);
    }
    return ZevMake<ZevMemoryStream>(std::move(bytes));
}

ZevPtr<ZevMemoryStream> CreateMemoryStream(const std::vector<std::uint8_t> &bytes)
{
    return CreateMemoryStream(bytes.data(), bytes.size());
}

void *ZevNullSink::QueryInterface(std::uint32_t id)
{
    if (id == ZevStream::kInterfaceId || id == kClassId)
        return static_cast<ZevStream *>(this);
    return nullptr;
}

std::uint32_t ZevNullSink::Read(void *, std::uint32_t)
{
    throw ZevException(err::kReadOfWriter);
}

std::uint32_t ZevNullSink::Write(const void *buffer, std::uint32_t count)
{
    if (!m_open)
        throw ZevException(err::kStreamNotOpen);
    if (count != 0 && !buffer)
        throw ZevException(err::kBadArgument);
    // The counter is what Tell reports, so the sink measures output without storing it.
    m_count += count;
    return count;
}

std::uint64_t ZevNullSink::Seek(std::int64_t offset, int origin, std::int32_t volume)
{
    // Only zero offsets are allowed. Seeking to the start resets the count, and the other origins
    // just report it.
    if (offset != 0 || (volume != 0 && volume != -1 && volume != kCurrentVolume))
        throw ZevException(err::kBadSeek);
    if (origin == kSeekBegin)
        m_count = 0;
    return m_count;
}

void ZevNullSink::SetSize(std::uint64_t)
{
    throw ZevException(err::kCannotSetSize);
}

std::uint32_t ZevNullSink::GetCapabilities(ZevStat *record)
{
    if (record)
        record->mask = 0;
    return cap::kWritable | cap::kTell;
}

void ZevNullSink::SetSizeRelative(std::int64_t)
{
    throw ZevException(err::kCannotSetSize);
}

void ZevNullSink::CopyTo(ZevStream *target, std::uint64_t size, std::uint64_t *bytesRead,
                         std::uint64_t *bytesWritten)
{
    CopyStream(*this, target, size, bytesRead, bytesWritten);
}

ZevPtr<ZevNullSink> CreateNullSink()
{
    return ZevMake<ZevNullSink>();
}

} // namespace zev
