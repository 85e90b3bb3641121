// Line-end conversion on the way to an output file.
#include "io/conversion_filter.h"

#include <algorithm>
#include <new>

namespace zev {
namespace {

constexpr std::uint8_t kCr = 0x0D;
constexpr std::uint8_t kLf = 0x0A;

// Letters, digits, white space and punctuation of the "C" locale: 0x09 to 0x0D and 0x20 to
// 0x7E. Anything else in the first bytes marks the item as binary.
bool looksLikeText(const std::uint8_t *bytes, std::size_t count)
{
    for (std::size_t i = 0; i < count; ++i) {
        const std::uint8_t b = bytes[i];
        if (!((b >= 0x20 && b <= 0x7E) || (b >= 0x09 && b <= 0x0D)))
            return false;
    }
    return true;
}

} // namespace

ZevConversionFilter::ZevConversionFilter(ZevStream *inner, std::uint32_t mode, bool detect)
    : ZevFilter(inner), m_requestedMode(mode), m_mode(mode), m_detect(detect)
{
    if (m_inner && (m_inner->GetCapabilities(nullptr) & cap::kTell)) {
        m_startPosition = m_inner->Tell();
        m_startVolume = m_inner->GetVolumeIndex();
        m_canRewind = true;
    }
}

std::uint32_t ZevConversionFilter::Read(void *, std::uint32_t)
{
    RequireInner();
    throw ZevException(err::kReadOfWriter);
}

std::size_t ZevConversionFilter::Translate(const std::uint8_t *in, std::uint32_t count)
{
    // Mode 1 at most doubles the bytes (every lone CR or LF becomes CR LF).
    const std::size_t need = 2 * static_cast<std::size_t>(count) + 1;
    if (m_work.size() < need) {
        try {
            m_work.resize(need);
        } catch (const std::bad_alloc &) {
            throw ZevException(err::kNoMemory);
        }
    }
    std::uint8_t *out = m_work.data();
    std::size_t n = 0;
    std::uint8_t prev = m_last;
    for (std::uint32_t i = 0; i < count; ++i) {
        const std::uint8_t b = in[i];
        const bool last = i + 1 == count;
        if (b == kCr) {
            switch (m_mode) {
            case conversion::kToCrLf:
                out[n++] = kCr;
                // A CR that ends the write gets its LF now; an LF opening the next write is
                // then dropped.
                if (last || in[i + 1] != kLf)
                    out[n++] = kLf;
                break;
            case conversion::kToCr:
                out[n++] = kCr;
                break;
            default: // kToLf
                if (last || in[i + 1] != kLf)
                    out[n++] = kLf;
                break;
            }
        } else if (b == kLf) {
            switch (m_mode) {
            case conversion::kToCrLf:
                if (prev != kCr)
                    out[n++] = kCr, out[n++] = kLf;
                else if (i != 0)
                    out[n++] = kLf; // the CR of this write was written alone
                break;
            case conversion::kToCr:
                if (prev != kCr)
                    out[n++] = kCr;
                break;
            default: // kToLf
                if (!(i == 0 && prev == kCr))
                    out[n++] = kLf;
                break;
            }
        } else {
            out[n++] = b;
        }
        prev = b;
    }
    return n;
}

std::uint32_t ZevConversionFilter::Write(const void *buffer, std::uint32_t count)
{
    ZevStream &inner = RequireInner();
    if (!buffer)
        throw ZevException(err::kBadArgument);
    if (count >= 0x3FFFFFFF)
        throw ZevException(err::kCountTooLarge);
    if (count == 0)
        return 0;
    const auto *bytes = static_cast<const std::uint8_t *>(buffer);
    if (m_total == 0 && m_detect && m_mode != conversion::kNone &&
        !looksLikeText(bytes, std::min<std::uint32_t>(count, 8192)))
        m_mode = conversion::kNone;
    if (m_mode == conversion::kNone) {
        const std::uint32_t put = inner.Write(bytes, count);
        m_last = bytes[count - 1];
        m_total += put;
        return put;
    }
    const auto n = static_cast<std::uint32_t>(Translate(bytes, count));
    const std::uint32_t put = inner.Write(m_work.data(), n);
    m_last = bytes[count - 1];
    m_total += put;
    // The caller gave `count` bytes: when their whole translation was taken, all of them were
    // consumed, whatever the translated length. A part taken cannot be mapped back to the input.
    if (put != n)
        throw ZevException(err::kShortWrite);
    return count;
}

std::uint64_t ZevConversionFilter::Seek(std::int64_t offset, int origin, std::int32_t volume)
{
    ZevStream &inner = RequireInner();
    if (offset != 0 || (volume != 0 && volume != kCurrentVolume))
        throw ZevException(err::kBadSeek);
    if (origin == kSeekCurrent)
        return m_total;
    if (origin != kSeekBegin || !m_canRewind)
        throw ZevException(err::kBadSeek);
    inner.Seek(static_cast<std::int64_t>(m_startPosition), kSeekBegin, m_startVolume);
    m_total = 0;
    m_last = 0;
    // The item starts over, so detection gets its first write again.
    m_mode = m_requestedMode;
    return 0;
}

void ZevConversionFilter::Reopen(ZevPtr<ZevStream> &out)
{
    out.reset();
    ZevPtr<ZevStream> copy;
    RequireInner().Reopen(copy);
    if (!copy)
        return;
    auto filter = ZevMake<ZevConversionFilter>(copy.get(), m_mode, m_detect);
    filter->m_requestedMode = m_requestedMode;
    filter->m_startPosition = m_startPosition;
    filter->m_startVolume = m_startVolume;
    filter->m_canRewind = m_canRewind;
    filter->m_total = m_total;
    filter->m_last = m_last;
    out = filter.get();
}

std::uint32_t ZevConversionFilter::GetCapabilities(ZevStat *record)
{
    return RequireInner().GetCapabilities(record) &
           ~(cap::kReadable | cap::kSeekable | cap::kVolumes);
}

ZevPtr<ZevConversionFilter> CreateConversionFilter(ZevStream *inner, std::uint32_t mode,
                                                   bool detect)
{
    if (!inner)
        throw ZevException(err::kBadArgument);
    if (mode == 4)
        mode = conversion::kToCrLf;
    if (mode > conversion::kToLf)
        throw ZevException(err::kBadArgument);
    return ZevMake<ZevConversionFilter>(inner, mode, detect);
}

} // namespace zev
