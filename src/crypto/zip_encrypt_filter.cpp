// The base of the ZIP entry encrypting filters.
#include "crypto/zip_encrypt_filter.h"

#include "foundation/buffer.h"

#include <algorithm>

namespace zev::crypto {

// The work buffer is wiped on destruction so the last encrypted chunk's plaintext does not stay in
// memory.
ZipEncryptFilter::~ZipEncryptFilter()
{
    // The work buffer last held plaintext.
    SecureZero(m_work, sizeof m_work);
}

std::uint32_t ZipEncryptFilter::Read(void *, std::uint32_t)
{
    throw ZevException(err::kReadOfWriter);
}

// The inner stream is required before the ended state is checked, and a zero count returns before
// the buffer is checked, so a null buffer with count 0 is accepted.
std::uint32_t ZipEncryptFilter::Write(const void *buffer, std::uint32_t count)
{
    ZevStream &out = RequireInner();
    if (WritingEnded())
        throw ZevException(err::kStreamNotOpen);
    if (count == 0)
        return 0;
    if (!buffer)
        throw ZevException(err::kBadArgument);
    const auto *in = static_cast<const std::uint8_t *>(buffer);
    std::uint32_t done = 0;
    while (done < count) {
        // Each pass encrypts at most kWorkSize bytes: a 2500-byte write runs as 1024, 1024 and
        // 452.
        const std::uint32_t chunk = std::min(count - done, kWorkSize);
        EncryptChunk(in + done, m_work, chunk);
        // The output's answer is clamped to the chunk, so an output reporting more than it was
        // given cannot push the counts past the data.
        const std::uint32_t taken = std::min(out.Write(m_work, chunk), chunk);
        done += taken;
        m_count += taken;
        // The cipher state already ran past the bytes the output refused, so the entry cannot
        // go on.
        if (taken < chunk)
            throw ZevException(err::kShortWrite);
    }
    return done;
}

std::uint64_t ZipEncryptFilter::Seek(std::int64_t offset, int origin, std::int32_t)
{
    RequireInner();
    // Only the position query is answered, from the plain-byte count; the inner stream is still
    // required first.
    if (offset == 0 && origin == kSeekCurrent)
        return m_count;
    throw ZevException(err::kBadSeek);
}

void ZipEncryptFilter::SetSize(std::uint64_t)
{
    throw ZevException(err::kCannotSetSize);
}

void ZipEncryptFilter::SetSizeRelative(std::int64_t)
{
    throw ZevException(err::kCannotSetSize);
}

std::uint32_t ZipEncryptFilter::GetCapabilities(ZevStat *record)
{
    // Capabilities come from the inner stream with reading, seeking, volumes, sizing, sharing and
    // reopening masked off.
    return RequireInner().GetCapabilities(record) &
           ~(cap::kReadable | cap::kSeekable | cap::kVolumes | cap::kSizable | cap::kShared |
             cap::kReopenable);
}

} // namespace zev::crypto
