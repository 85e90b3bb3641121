// The filter base's default slot behaviour.
#include "io/filter.h"

namespace zev {

// Gives the same ZevStream pointer for all three of its own identifiers, so a caller can cast the
// result back to a stream whichever one it asked for.
void *ZevFilter::QueryInterface(std::uint32_t id)
{
    if (id == ZevStream::kInterfaceId || id == kClassId)
        return static_cast<ZevStream *>(this);
    const std::uint32_t own = OwnClassId();
    // The zero check keeps a kind without its own identifier from answering identifier 0; that
    // request goes on to the inner stream like any other.
    if (own != 0 && id == own)
        return static_cast<ZevStream *>(this);
    return m_inner ? m_inner->QueryInterface(id) : nullptr;
}

ZevStream &ZevFilter::RequireInner() const
{
    if (!m_inner)
        throw ZevException(err::kStreamNotOpen);
    return *m_inner.get();
}

std::uint32_t ZevFilter::Read(void *buffer, std::uint32_t count)
{
    return RequireInner().Read(buffer, count);
}

std::uint32_t ZevFilter::Write(const void *buffer, std::uint32_t count)
{
    return RequireInner().Write(buffer, count);
}

void ZevFilter::Flush()
{
    RequireInner().Flush();
}

std::uint64_t ZevFilter::Seek(std::int64_t offset, int origin, std::int32_t volume)
{
    ZevStream &inner = RequireInner();
    // Capabilities come through the virtual call, so a derived filter can narrow what its inner
    // stream allows. For example, without 0x10, Seek(-5, current, -2) passes, but Seek(10, begin,
    // 0) throws 206.
    const std::uint32_t caps = GetCapabilities(nullptr);
    const bool volumeOk = (caps & cap::kVolumes) || volume == 0 || volume == kCurrentVolume;
    const bool offsetOk = (caps & cap::kSeekable) || offset <= 0;
    if (!volumeOk || !offsetOk)
        throw ZevException(err::kBadSeek);
    // Flushing first lets bytes a derived filter still holds reach the inner stream at the old
    // position before it moves.
    Flush();
    return inner.Seek(offset, origin, volume);
}

std::int32_t ZevFilter::GetVolumeIndex()
{
    return m_inner ? m_inner->GetVolumeIndex() : 0;
}

std::int32_t ZevFilter::GetVolumeCount()
{
    return m_inner ? m_inner->GetVolumeCount() : 1;
}

void ZevFilter::Close()
{
    if (!m_inner)
        return;
    // The reference goes even when the flush fails, so a failed chain is still torn down.
    try {
        Flush();
    } catch (...) {
        m_inner.reset();
        throw;
    }
    m_inner.reset();
}

void ZevFilter::SetSize(std::uint64_t size)
{
    ZevStream &inner = RequireInner();
    // Pending bytes are written before the size changes, not after it, where they could extend the
    // stream again.
    Flush();
    inner.SetSize(size);
}

std::uint32_t ZevFilter::GetCapabilities(ZevStat *record)
{
    return RequireInner().GetCapabilities(record);
}

void ZevFilter::SetSizeRelative(std::int64_t delta)
{
    // A negative delta wraps through the unsigned cast, so the sum comes out as a subtraction:
    // Tell 100 with delta -30 gives SetSize(70).
    SetSize(Tell() + static_cast<std::uint64_t>(delta));
}

void ZevFilter::CopyTo(ZevStream *target, std::uint64_t size, std::uint64_t *bytesRead,
                       std::uint64_t *bytesWritten)
{
    // CopyStream reads through this filter's own slots, so a derived filter's Read override
    // applies to the copy.
    CopyStream(*this, target, size, bytesRead, bytesWritten);
}

} // namespace zev
