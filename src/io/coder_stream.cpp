// The coder stream base: direction rules, counters, restart and the ratio.
#include "io/coder_stream.h"

namespace zev {

// Only the direction bit is set here; the started and finished flags are set later by Begin and
// End.
ZevCoderStreamBase::ZevCoderStreamBase(bool writing)
    : m_flags(writing ? coder_flag::kWriting : std::uint8_t{0})
{
}

void *ZevCoderStreamBase::QueryInterface(std::uint32_t id)
{
    if (id == ZevCoderStream::kInterfaceId || id == kClassId)
        return static_cast<ZevCoderStream *>(this);
    if (id == ZevStream::kInterfaceId)
        return static_cast<ZevStream *>(this);
    // A coder kind whose OwnClassId returns 0 claims no class of its own, so id 0 never matches
    // here and goes on to the inner stream.
    const std::uint32_t own = OwnClassId();
    if (own != 0 && id == own)
        return static_cast<ZevCoderStream *>(this);
    // Any other id is forwarded, so a caller can reach the inner stream's interfaces through the
    // coder; an unattached coder answers null.
    return m_inner ? m_inner->QueryInterface(id) : nullptr;
}

ZevStream &ZevCoderStreamBase::RequireInner() const
{
    if (!m_inner)
        throw ZevException(err::kStreamNotOpen);
    return *m_inner.get();
}

std::uint32_t ZevCoderStreamBase::Read(void *buffer, std::uint32_t count)
{
    // The attachment check comes before the direction check, so an unattached coder reports 201
    // whichever way it is used.
    RequireInner();
    if (IsWriting())
        throw ZevException(err::kReadOfWriter);
    return DoRead(buffer, count);
}

std::uint32_t ZevCoderStreamBase::Write(const void *buffer, std::uint32_t count)
{
    RequireInner();
    if (!IsWriting())
        throw ZevException(err::kWriteOfReader);
    const std::uint32_t taken = DoWrite(buffer, count);
    // A partial take becomes 202 rather than a short count that the caller might ignore.
    if (taken < count)
        throw ZevException(err::kShortWrite);
    return taken;
}

std::uint32_t ZevCoderStreamBase::DoRead(void *buffer, std::uint32_t count)
{
    const std::uint32_t got = m_inner->Read(buffer, count);
    // Pass-through: both counters grow by the same amount, so GetRatio stays 0 for a coder that
    // keeps these defaults.
    m_bytesIn += got;
    m_bytesOut += got;
    return got;
}

std::uint32_t ZevCoderStreamBase::DoWrite(const void *buffer, std::uint32_t count)
{
    const std::uint32_t put = m_inner->Write(buffer, count);
    m_bytesIn += put;
    m_bytesOut += put;
    return put;
}

void ZevCoderStreamBase::Flush()
{
    RequireInner().Flush();
}

std::uint64_t ZevCoderStreamBase::Seek(std::int64_t offset, int origin, std::int32_t volume)
{
    ZevStream &inner = RequireInner();
    if (volume != 0 && volume != kCurrentVolume)
        throw ZevException(err::kBadSeek);
    // Only Seek(0, begin) on an inner stream that can tell restarts the coding; every other
    // accepted seek falls through and only reports the count.
    if (offset == 0 && origin == kSeekBegin && (inner.GetCapabilities(nullptr) & cap::kTell)) {
        // Keep the inner stream alive across Attach, which ends the coding first.
        ZevPtr<ZevStream> keep(&inner);
        // The inner stream goes back to where Attach found it, and Attach then ends the coding,
        // zeroes the counters and runs Begin again with the stored parameters.
        keep->Seek(static_cast<std::int64_t>(m_startPosition), kSeekBegin, m_startVolume);
        Attach(keep.get(), m_param1, m_param2);
    }
    return IsWriting() ? m_bytesIn : m_bytesOut;
}

std::int32_t ZevCoderStreamBase::GetVolumeIndex()
{
    return m_inner ? m_inner->GetVolumeIndex() : 0;
}

std::int32_t ZevCoderStreamBase::GetVolumeCount()
{
    return m_inner ? m_inner->GetVolumeCount() : 1;
}

void ZevCoderStreamBase::Close()
{
    try {
        if (m_flags & coder_flag::kStarted)
            End();
    } catch (...) {
        // The inner stream is released even when End throws, so a failed Close still leaves the
        // coder closed; the error is then passed on.
        m_inner.reset();
        throw;
    }
    m_inner.reset();
}

void ZevCoderStreamBase::SetSize(std::uint64_t)
{
    throw ZevException(err::kCannotSetSize);
}

void ZevCoderStreamBase::SetSizeRelative(std::int64_t)
{
    throw ZevException(err::kCannotSetSize);
}

std::uint32_t ZevCoderStreamBase::GetCapabilities(ZevStat *record)
{
    std::uint32_t caps = RequireInner().GetCapabilities(record);
    // A coder cannot resize, span volumes or seek freely, whatever the inner stream allows.
    caps &= ~(cap::kSizable | cap::kVolumes | cap::kSeekable);
    if (IsWriting())
        caps &= ~(cap::kReopenable | cap::kReadable);
    else
        caps &= ~cap::kWritable;
    return caps;
}

void ZevCoderStreamBase::CopyTo(ZevStream *target, std::uint64_t size, std::uint64_t *bytesRead,
                                std::uint64_t *bytesWritten)
{
    CopyStream(*this, target, size, bytesRead, bytesWritten);
}

void ZevCoderStreamBase::Attach(ZevStream *inner, std::uint16_t param1, std::uint16_t param2)
{
    // `inner` may be the stream held now: hold it before End or a reassignment lets it go.
    ZevPtr<ZevStream> next(inner);
    // A rebound or restarted coder finishes its previous coding before it switches streams.
    if (m_flags & coder_flag::kStarted)
        End();
    m_inner = next;
    m_startPosition = 0;
    m_startVolume = 0;
    // Without the tell capability the start stays at position 0 on volume 0, and Seek never
    // restarts, because it checks the same capability.
    if (m_inner && (m_inner->GetCapabilities(nullptr) & cap::kTell)) {
        m_startPosition = m_inner->Tell();
        m_startVolume = m_inner->GetVolumeIndex();
    }
    m_param1 = param1;
    m_param2 = param2;
    m_bytesIn = 0;
    m_bytesOut = 0;
    // Only the finished flag is cleared here; Begin sets the started flag and End clears it.
    m_flags &= static_cast<std::uint8_t>(~coder_flag::kFinished);
    if (m_inner)
        Begin();
}

double ZevCoderStreamBase::GetRatio()
{
    if (m_bytesOut == 0)
        return 0.0;
    // Example: 40 bytes in and 100 out give (100 - 40) / 100 * 100 = 60; more bytes in than out
    // give a negative ratio.
    return (static_cast<double>(m_bytesOut) - static_cast<double>(m_bytesIn)) /
           static_cast<double>(m_bytesOut) * 100.0;
}

void ZevCoderStreamBase::Begin()
{
    m_flags |= coder_flag::kStarted;
}

void ZevCoderStreamBase::End()
{
    // Both flags change in one assignment: started goes off and finished goes on.
    m_flags = static_cast<std::uint8_t>((m_flags & ~coder_flag::kStarted) | coder_flag::kFinished);
}

} // namespace zev
