// The filter base: a stream that holds one inner stream and forwards to it.
//
// Every filter kind (progress, conversion, window, decryption) derives from ZevFilter and
// overrides the slots it changes. The defaults pass data straight through, which is what a
// filter that only observes the bytes needs. A filter answers the stream identifier 32, the
// filter class identifier 140 and its own class identifier; any other identifier is asked of the
// inner stream, so a caller can find a file or a cipher layer under a chain of filters.
#pragma once

#include "io/stream.h"

#include <cstdint>

namespace zev {

class ZevFilter : public ZevImpl<ZevStream> {
public:
    static constexpr std::uint32_t kClassId = 140;

    // 32, 140 and OwnClassId(); anything else goes to the inner stream (null without one).
    void *QueryInterface(std::uint32_t id) override;

    // Pass-through defaults: 201 without an inner stream.
    std::uint32_t Read(void *buffer, std::uint32_t count) override;
    std::uint32_t Write(const void *buffer, std::uint32_t count) override;
    // The inner stream's Flush; 201 without one.
    void Flush() override;
    // Allowed only when (the capabilities contain 0x20 or the volume is 0 or -2) and (they
    // contain 0x10 or the offset is zero or negative): then Flush and the same Seek on the inner
    // stream. Otherwise 206; 201 without an inner stream.
    std::uint64_t Seek(std::int64_t offset, int origin, std::int32_t volume) override;
    std::uint64_t Tell() override { return Seek(0, kSeekCurrent, kCurrentVolume); }
    // The inner stream's; 0 and 1 without one.
    std::int32_t GetVolumeIndex() override;
    std::int32_t GetVolumeCount() override;
    bool IsOpen() override { return static_cast<bool>(m_inner); }
    // A filter kind that can be reopened overrides this; the default gives null.
    void Reopen(ZevPtr<ZevStream> &out) override { out.reset(); }
    // Flush, then release the inner stream. Closing a closed filter does nothing.
    void Close() override;
    // Flush, then the inner SetSize; 201 without an inner stream.
    void SetSize(std::uint64_t size) override;
    // The inner stream's capabilities; 201 without one.
    std::uint32_t GetCapabilities(ZevStat *record) override;
    // SetSize(Tell() + delta).
    void SetSizeRelative(std::int64_t delta) override;
    void CopyTo(ZevStream *target, std::uint64_t size, std::uint64_t *bytesRead,
                std::uint64_t *bytesWritten) override;

    // The inner stream (null once the filter is closed).
    ZevStream *Inner() const noexcept { return m_inner.get(); }

protected:
    ZevFilter() = default;
    explicit ZevFilter(ZevStream *inner) : m_inner(inner) {}

    // The class identifier of the filter kind, answered besides 32 and 140 (0: none).
    virtual std::uint32_t OwnClassId() const { return 0; }
    // The inner stream, or 201 when the filter is closed.
    ZevStream &RequireInner() const;

    ZevPtr<ZevStream> m_inner;
};

} // namespace zev
