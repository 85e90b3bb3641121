// In-memory streams: a readable, writable, seekable byte store, and a sink that only counts.
//
// The memory stream holds small archive parts (headers being assembled, a directory read in one
// piece) and stands in for files in tests. Reopen gives a second stream over the same bytes with
// its own position, as a second handle on a file would.
#pragma once

#include "io/stream.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace zev {

class ZevMemoryStream : public ZevImpl<ZevStream>, public ZevReadView {
public:
    static constexpr std::uint32_t kClassId = 221;

    // Use CreateMemoryStream.
    explicit ZevMemoryStream(std::shared_ptr<std::vector<std::uint8_t>> bytes);

    void *QueryInterface(std::uint32_t id) override;
    // 201 once closed; 104 for a null buffer with a non-zero count. A read that comes back
    // short sets the end flag (capability 0x01).
    std::uint32_t Read(void *buffer, std::uint32_t count) override;
    // Writes at the position, growing the store (a gap left by a seek past the end reads as
    // zeros). 101 when memory runs out.
    std::uint32_t Write(const void *buffer, std::uint32_t count) override;
    // Does nothing: the bytes are always in place.
    void Flush() override;
    // Any position from 0 on (past the end as well); a negative result or a volume other than
    // 0, -1 or -2 is 206.
    std::uint64_t Seek(std::int64_t offset, int origin, std::int32_t volume) override;
    std::uint64_t Tell() override { return Seek(0, kSeekCurrent, kCurrentVolume); }
    std::int32_t GetVolumeIndex() override { return 0; }
    std::int32_t GetVolumeCount() override { return 1; }
    bool IsOpen() override { return m_open; }
    void Reopen(ZevPtr<ZevStream> &out) override;
    void Close() override { m_open = false; }
    // Cuts or zero-extends the store and puts the position at `size`.
    void SetSize(std::uint64_t size) override;
    // 0x025E: readable, writable, position, seekable, sizable, reopenable (+0x01 after a short
    // read). Fills the record's size when asked.
    std::uint32_t GetCapabilities(ZevStat *record) override;
    void SetSizeRelative(std::int64_t delta) override;
    void CopyTo(ZevStream *target, std::uint64_t size, std::uint64_t *bytesRead,
                std::uint64_t *bytesWritten) override;

    // The view: the bytes lie in one piece, so a lend gives all that is asked up to the end.
    // The pointer goes stale with the next Write or SetSize (the store may move). 201 once
    // closed, like Read.
    bool CanLend() override { return true; }
    std::uint32_t Lend(const std::uint8_t **data, std::uint32_t count) override;

    const std::vector<std::uint8_t> &Bytes() const noexcept { return *m_bytes; }

private:
    void ensureOpen() const;
    void resize(std::uint64_t size);

    std::shared_ptr<std::vector<std::uint8_t>> m_bytes;
    std::uint64_t m_position = 0;
    bool m_open = true;
    bool m_atEnd = false;
};

// A memory stream holding a copy of `size` bytes at `data` (empty for null), positioned at 0.
ZevPtr<ZevMemoryStream> CreateMemoryStream(const void *data = nullptr, std::size_t size = 0);
ZevPtr<ZevMemoryStream> CreateMemoryStream(const std::vector<std::uint8_t> &bytes);

// A write-only stream that takes every byte, keeps none and counts them.
class ZevNullSink : public ZevImpl<ZevStream> {
public:
    static constexpr std::uint32_t kClassId = 222;

    void *QueryInterface(std::uint32_t id) override;
    // 207.
    std::uint32_t Read(void *buffer, std::uint32_t count) override;
    // Takes all bytes; 104 for a null buffer with a non-zero count; 201 once closed.
    std::uint32_t Write(const void *buffer, std::uint32_t count) override;
    void Flush() override {}
    // Seek(0, current) and Seek(0, end) give the count; Seek(0, begin) restarts the count;
    // anything else 206.
    std::uint64_t Seek(std::int64_t offset, int origin, std::int32_t volume) override;
    std::uint64_t Tell() override { return m_count; }
    std::int32_t GetVolumeIndex() override { return 0; }
    std::int32_t GetVolumeCount() override { return 1; }
    bool IsOpen() override { return m_open; }
    void Reopen(ZevPtr<ZevStream> &out) override { out.reset(); }
    void Close() override { m_open = false; }
    void SetSize(std::uint64_t size) override;
    // 0x000C: writable, position.
    std::uint32_t GetCapabilities(ZevStat *record) override;
    void SetSizeRelative(std::int64_t delta) override;
    void CopyTo(ZevStream *target, std::uint64_t size, std::uint64_t *bytesRead,
                std::uint64_t *bytesWritten) override;

    std::uint64_t BytesWritten() const noexcept { return m_count; }

private:
    std::uint64_t m_count = 0;
    bool m_open = true;
};

ZevPtr<ZevNullSink> CreateNullSink();

} // namespace zev
