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
    : ZevFilter(raw), m_key(std::move(key)), m_reader(bufferSize)
{
    const std::size_t block = m_key->BlockSize();
    m_capacity = std::max<std::size_t>(block, block * (bufferSize / block));
    m_buffer.resize(m_capacity);
}

std::size_t StrongDecryptFilter::refill(std::uint8_t *target)
{
    ZevStream &raw = RequireInner();
    const std::size_t block = m_key->BlockSize();
    std::size_t filled = 0;
    // Invariants: the stage holds at most one block, and filled + stage <= capacity + block with
    // filled a multiple of the block. Asking for no more than the room left keeps both: of the
    // stage and the piece, every whole block but the last is decrypted while it fits.
    while (filled < m_capacity) {
        const std::uint8_t *piece = nullptr;
        const std::uint32_t want = std::uint32_t(m_capacity - filled);
        std::size_t left = std::min(m_reader.Lend(raw, &piece, want), want);
        if (left == 0) {
            m_ended = true;
            break;
        }
        const std::size_t known = m_heldSize + left;
        std::size_t blocks = std::min((known - 1) / block, (m_capacity - filled) / block);
        if (blocks != 0 && m_heldSize != 0) {
            // The stage's block, completed from the piece.
            const std::size_t take = block - m_heldSize;
            std::memcpy(m_held + m_heldSize, piece, take);
            piece += take;
            left -= take;
            if (!m_key->DecryptBlocks(m_held, target + filled, block))
                throw ZevException(kErrStrongBadData);
            filled += block;
            m_heldSize = 0;
            --blocks;
        }
        const std::size_t size = blocks * block;
        if (size != 0 && !m_key->DecryptBlocks(piece, target + filled, size))
            throw ZevException(kErrStrongBadData);
        filled += size;
        // What is left is at most one block by the invariants.
        std::memcpy(m_held + m_heldSize, piece + size, left - size);
        m_heldSize += left - size;
    }
    if (m_ended) {
        // The stage is the last block: the final call checks and removes its padding. Room is
        // there: filled stopped short of the capacity, so a whole block is free.
        std::size_t size = m_heldSize;
        std::memcpy(target + filled, m_held, size);
        m_heldSize = 0;
        if (!m_key->Decrypt(true, target + filled, &size))
            throw ZevException(kErrStrongBadData);
        filled += size;
    }
    return filled;
}

std::uint32_t StrongDecryptFilter::Read(void *buffer, std::uint32_t count)
{
    if (count && !buffer)
        throw ZevException(err::kBadArgument);
    RequireInner();
    auto *out = static_cast<std::uint8_t *>(buffer);
    std::uint32_t done = 0;
    while (done < count) {
        if (m_outPos < m_outEnd) {
            const std::size_t n = std::min<std::size_t>(count - done, m_outEnd - m_outPos);
            std::memcpy(out + done, m_buffer.data() + m_outPos, n);
            m_outPos += n;
            done += std::uint32_t(n);
        } else if (m_ended) {
            break;
        } else if (count - done >= m_capacity) {
            // Large reads are decrypted in the caller's buffer: no copy through ours.
            done += std::uint32_t(refill(out + done));
        } else {
            m_outPos = 0;
            m_outEnd = refill(m_buffer.data());
        }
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

StrongEncryptFilter::StrongEncryptFilter(ZevStream *out, std::unique_ptr<StrongKey> key,
                                         std::size_t bufferSize)
    : ZevFilter(out), m_key(std::move(key))
{
    const std::size_t block = m_key->BlockSize();
    m_capacity = std::max<std::size_t>(block, block * (bufferSize / block));
    m_buffer.resize(m_capacity + block);
}

void StrongEncryptFilter::emit(std::size_t size, bool final)
{
    ZevStream &out = RequireInner();
    m_key->Encrypt(final, m_buffer.data(), &size, m_buffer.size());
    const std::uint32_t written = out.Write(m_buffer.data(), std::uint32_t(size));
    m_stored += std::min<std::uint64_t>(written, size);
    if (written < size)
        throw ZevException(err::kShortWrite);
}

std::uint32_t StrongEncryptFilter::Read(void *, std::uint32_t)
{
    throw ZevException(err::kReadOfWriter);
}

std::uint32_t StrongEncryptFilter::Write(const void *buffer, std::uint32_t count)
{
    if (count && !buffer)
        throw ZevException(err::kBadArgument);
    if (m_finished)
        throw ZevException(err::kStreamNotOpen);
    RequireInner();
    const auto *in = static_cast<const std::uint8_t *>(buffer);
    std::uint32_t done = 0;
    while (done < count) {
        const std::size_t n = std::min<std::size_t>(count - done, m_capacity - m_held);
        std::memcpy(m_buffer.data() + m_held, in + done, n);
        m_held += n;
        done += std::uint32_t(n);
        m_count += n;
        if (m_held == m_capacity) {
            // A full buffer is whole blocks; the final call needs data of its own only for
            // stream ciphers, and block ciphers pad an empty last piece to one block.
            emit(m_held, false);
            m_held = 0;
        }
    }
    return done;
}

void StrongEncryptFilter::Finish()
{
    if (m_finished)
        return;
    m_finished = true;
    emit(m_held, true);
    m_held = 0;
    RequireInner().Flush();
}

void StrongEncryptFilter::Close()
{
    if (m_inner && !m_finished)
        Finish();
    ZevFilter::Close();
}

std::uint64_t StrongEncryptFilter::Seek(std::int64_t offset, int origin, std::int32_t)
{
    if (offset == 0 && origin == kSeekCurrent)
        return m_count;
    throw ZevException(err::kBadSeek);
}

void StrongEncryptFilter::SetSize(std::uint64_t)
{
    throw ZevException(err::kCannotSetSize);
}

void StrongEncryptFilter::SetSizeRelative(std::int64_t)
{
    throw ZevException(err::kCannotSetSize);
}

std::uint32_t StrongEncryptFilter::GetCapabilities(ZevStat *record)
{
    return RequireInner().GetCapabilities(record) &
           ~std::uint32_t(0x008 | 0x010 | 0x020 | 0x040 | 0x100);
}

} // namespace zev::crypto
