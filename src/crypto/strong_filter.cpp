// Decrypting strongly encrypted entry data.
#include "crypto/strong_filter.h"

#include "crypto/strong_header.h"
#include "foundation/error_codes.h"
#include "foundation/exception.h"

#include <algorithm>
#include <cstring>

namespace zev::crypto {

StrongDecryptFilter::StrongDecryptFilter(ZevStream *raw, std::unique_ptr<StrongKey> key,
                                         std::size_t bufferSize)
    : ZevFilter(raw), m_key(std::move(key))
{
    const std::size_t block = m_key->BlockSize();
    m_capacity = std::max<std::size_t>(block, block * (bufferSize / block));
    m_buffer.resize(m_capacity + block);
}

void StrongDecryptFilter::refill()
{
    ZevStream &raw = RequireInner();
    const std::size_t block = m_key->BlockSize();
    // The block held back last round moves to the front.
    if (m_heldBack)
        std::memmove(m_buffer.data(), m_buffer.data() + m_outEnd, m_heldBack);
    std::size_t filled = m_heldBack;
    m_heldBack = 0;
    m_outPos = m_outEnd = 0;
    while (filled < m_capacity) {
        const std::uint32_t want = std::uint32_t(m_capacity - filled);
        const std::uint32_t got = std::min(raw.Read(m_buffer.data() + filled, want), want);
        if (got == 0) {
            m_ended = true;
            break;
        }
        filled += got;
    }
    std::size_t size = filled;
    if (!m_ended) {
        // A full buffer is whole blocks: keep the last one for the final call.
        m_heldBack = block;
        size -= block;
    }
    if (!m_key->Decrypt(m_ended, m_buffer.data(), &size))
        throw ZevException(kErrStrongBadData);
    if (!m_ended && size != filled - block)
        throw ZevException(kErrStrongService);
    m_outEnd = size;
    if (!m_ended && m_heldBack)
        std::memmove(m_buffer.data() + m_outEnd, m_buffer.data() + filled - block, block);
}

std::uint32_t StrongDecryptFilter::Read(void *buffer, std::uint32_t count)
{
    if (count && !buffer)
        throw ZevException(err::kBadArgument);
    RequireInner();
    auto *out = static_cast<std::uint8_t *>(buffer);
    std::uint32_t done = 0;
    while (done < count) {
        if (m_outPos == m_outEnd) {
            if (m_ended)
                break;
            refill();
            continue;
        }
        const std::size_t n = std::min<std::size_t>(count - done, m_outEnd - m_outPos);
        std::memcpy(out + done, m_buffer.data() + m_outPos, n);
        m_outPos += n;
        done += std::uint32_t(n);
    }
    m_position += done;
    return done;
}

std::uint32_t StrongDecryptFilter::Write(const void *, std::uint32_t)
{
    throw ZevException(err::kWriteOfReader);
}

std::uint64_t StrongDecryptFilter::Seek(std::int64_t offset, int origin, std::int32_t)
{
    if (offset == 0 && origin == kSeekCurrent)
        return m_position;
    throw ZevException(err::kBadSeek);
}

void StrongDecryptFilter::SetSize(std::uint64_t)
{
    throw ZevException(err::kCannotSetSize);
}

void StrongDecryptFilter::SetSizeRelative(std::int64_t)
{
    throw ZevException(err::kCannotSetSize);
}

std::uint32_t StrongDecryptFilter::GetCapabilities(ZevStat *record)
{
    return RequireInner().GetCapabilities(record) &
           ~std::uint32_t(0x008 | 0x010 | 0x020 | 0x040 | 0x100);
}

} // namespace zev::crypto
