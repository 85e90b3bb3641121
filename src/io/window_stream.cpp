// The window stream over a shared inner stream.
#include "io/window_stream.h"

#include <algorithm>

namespace zev {

// Implements the window: each read or lend first works out how many bytes remain in the window
// and, over a seekable inner stream, puts the shared inner stream back where this window left it.
// It then reads or lends and notes where the inner stream ended up. Seek only moves the window's
// own position and clears the placed flag, so the next read seeks to offset plus position rather
// than to the remembered inner spot. Over an inner stream that cannot seek, nothing is sought and
// the window only counts down its length. The inner view is looked up once, here.
ZevWindowStream::ZevWindowStream(ZevStream *inner, std::uint64_t offset, std::uint64_t length,
                                 std::int32_t volume, bool seekable)
    : ZevFilter(inner), m_offset(offset), m_length(length), m_volume(volume), m_seekable(seekable),
      m_innerView(ReadViewOf(inner))
{
}

void ZevWindowStream::Reposition(ZevStream &inner)
{
    // Another window (or the archive reader) may have moved the shared stream since this one
    // last read. Telling is cheaper than seeking through filters that flush on every seek.
    if (m_placed && inner.Tell() == m_innerPosition && inner.GetVolumeIndex() == m_innerVolume)
        return;
    // Once placed, the remembered inner position and volume are reused, since after a read across
    // volumes they can differ from offset plus position; before that, offset 100 and position 0
    // seek to 100.
    const std::uint64_t target = m_placed ? m_innerPosition : m_offset + m_position;
    const std::int32_t volume = m_placed ? m_innerVolume : m_volume;
    inner.Seek(static_cast<std::int64_t>(target), kSeekBegin, volume);
}

std::uint32_t ZevWindowStream::Read(void *buffer, std::uint32_t count)
{
    ZevStream &inner = RequireInner();
    if (count == 0)
        return 0;
    if (!buffer)
        throw ZevException(err::kBadArgument);
    const std::uint32_t want = Available(inner, count);
    if (want == 0)
        return 0;
    auto *bytes = static_cast<std::uint8_t *>(buffer);
    std::uint32_t total = 0;
    // An inner filter may hand out less than asked before its end; only 0 ends the data.
    while (total < want) {
        // Only want minus total is asked, so the inner stream is never read past the window's end
        // even when it returns less per call.
        const std::uint32_t got = inner.Read(bytes + total, want - total);
        if (got == 0)
            break;
        total += got;
    }
    m_position += total;
    Placed(inner);
    return total;
}

std::uint32_t ZevWindowStream::Available(ZevStream &inner, std::uint32_t count)
{
    // The position never passes the length (Seek and reads keep it in range), so this cannot wrap;
    // length 10, position 7 and count 5 give 3.
    const auto want =
        static_cast<std::uint32_t>(std::min<std::uint64_t>(count, m_length - m_position));
    if (want != 0 && m_seekable)
        Reposition(inner);
    return want;
}

void ZevWindowStream::Placed(ZevStream &inner)
{
    if (m_seekable) {
        // The volume may have changed under a stream that spans several.
        m_innerPosition = inner.Tell();
        m_innerVolume = inner.GetVolumeIndex();
        m_placed = true;
    }
}

std::uint32_t ZevWindowStream::Lend(const std::uint8_t **data, std::uint32_t count)
{
    ZevStream &inner = RequireInner();
    if (!data || !m_innerView)
        throw ZevException(err::kBadArgument);
    const std::uint32_t want = Available(inner, count);
    if (want == 0)
        return 0;
    // The min keeps the window's count from passing its end should the inner view return more than
    // it was asked.
    const std::uint32_t got = std::min(m_innerView->Lend(data, want), want);
    m_position += got;
    Placed(inner);
    return got;
}

std::uint32_t ZevWindowStream::Write(const void *, std::uint32_t)
{
    RequireInner();
    throw ZevException(err::kWriteOfReader);
}

std::uint64_t ZevWindowStream::Seek(std::int64_t offset, int origin, std::int32_t volume)
{
    RequireInner();
    if (volume != 0 && volume != kCurrentVolume)
        throw ZevException(err::kBadSeek);
    std::uint64_t base = 0;
    if (origin == kSeekCurrent)
        base = m_position;
    else if (origin == kSeekEnd)
        base = m_length;
    // base <= length always holds; reject any move that leaves [0, length].
    std::uint64_t target;
    if (offset < 0) {
        // Negating offset plus one and then adding one avoids overflowing on the most negative
        // offset; offset -5 gives back 5.
        const std::uint64_t back = static_cast<std::uint64_t>(-(offset + 1)) + 1;
        if (back > base)
            throw ZevException(err::kBadSeek);
        target = base - back;
    } else {
        const auto forward = static_cast<std::uint64_t>(offset);
        // Base never exceeds the length, so this difference cannot wrap.
        if (forward > m_length - base)
            throw ZevException(err::kBadSeek);
        target = base + forward;
    }
    // A move of zero succeeds even when the window is sequential, so asking for the position works
    // on any window.
    if (target != m_position) {
        if (!m_seekable)
            throw ZevException(err::kBadSeek);
        m_position = target;
        m_placed = false;
    }
    return m_position;
}

void ZevWindowStream::Reopen(ZevPtr<ZevStream> &out)
{
    out.reset();
    ZevStream &inner = RequireInner();
    ZevPtr<ZevStream> copy;
    inner.Reopen(copy);
    if (!copy)
        return;
    auto window = ZevMake<ZevWindowStream>(copy.get(), m_offset, m_length, m_volume, m_seekable);
    // The copy starts unplaced, so its first read seeks its own inner stream to offset plus this
    // position.
    window->m_position = m_position;
    out = window.get();
}

void ZevWindowStream::SetSize(std::uint64_t)
{
    throw ZevException(err::kCannotSetSize);
}

void ZevWindowStream::SetSizeRelative(std::int64_t)
{
    throw ZevException(err::kCannotSetSize);
}

std::uint32_t ZevWindowStream::GetCapabilities(ZevStat *record)
{
    std::uint32_t caps = RequireInner().GetCapabilities(record);
    // The end flag is recomputed from the window's own position, since the inner stream's end says
    // nothing about the window's end.
    caps &= ~(cap::kWritable | cap::kVolumes | cap::kSizable | cap::kAtEnd);
    if (!m_seekable)
        caps &= ~cap::kSeekable;
    if (m_position >= m_length)
        caps |= cap::kAtEnd;
    return caps;
}

ZevPtr<ZevWindowStream> CreateWindowStream(ZevStream *inner, std::uint64_t offset,
                                           std::uint64_t length, std::int32_t volume)
{
    if (!inner)
        throw ZevException(err::kBadArgument);
    const bool seekable = (inner->GetCapabilities(nullptr) & cap::kSeekable) != 0;
    // Both -1 and the current-volume marker pin the window to the volume the inner stream stands
    // on now, so later reads seek back to it.
    if (volume == kCurrentVolume || volume == -1)
        volume = inner->GetVolumeIndex();
    return ZevMake<ZevWindowStream>(inner, offset, length, volume, seekable);
}

ZevPtr<ZevWindowStream> CreateWindowHere(ZevStream *inner, std::uint64_t length)
{
    if (!inner)
        throw ZevException(err::kBadArgument);
    const bool seekable = (inner->GetCapabilities(nullptr) & cap::kSeekable) != 0;
    // A sequential window never seeks, so its offset is unused and left at 0.
    const std::uint64_t offset = seekable ? inner->Tell() : 0;
    return ZevMake<ZevWindowStream>(inner, offset, length, inner->GetVolumeIndex(), seekable);
}

} // namespace zev
