// The window stream: a read-only view of the bytes [offset, offset + length) of an inner stream.
//
// Readers hand out one window per item over the one archive stream they hold. Each window keeps
// its own position and, over a seekable inner stream, puts the inner stream back where it left
// it before every read, so several windows (and the reader itself) can take turns on one
// stream. Reads never pass the window's end. Over an inner stream that cannot seek, the window
// reads sequentially from wherever the inner stream stands and only counts down its length.
#pragma once

#include "io/filter.h"

#include <cstdint>

namespace zev {

class ZevWindowStream : public ZevFilter, public ZevReadView {
public:
    static constexpr std::uint32_t kClassId = 220;

    // Use CreateWindowStream.
    ZevWindowStream(ZevStream *inner, std::uint64_t offset, std::uint64_t length,
                    std::int32_t volume, bool seekable);

    // At most the bytes left in the window; 0 at its end. 104 for a null buffer with a non-zero
    // count; 201 once closed. Errors of the inner stream pass through.
    std::uint32_t Read(void *buffer, std::uint32_t count) override;
    // 208: a window is read-only.
    std::uint32_t Write(const void *buffer, std::uint32_t count) override;
    // Nothing is buffered here; the inner stream is not touched.
    void Flush() override {}
    // Positions relative to the window's start, which must stay within [0, length]; anything
    // else, a volume other than 0 or -2, or a move over an inner stream that cannot seek is 206.
    // Returns the new position inside the window.
    std::uint64_t Seek(std::int64_t offset, int origin, std::int32_t volume) override;
    // A window over the inner stream's reopened copy, at the same position; null when the
    // inner stream cannot be reopened.
    void Reopen(ZevPtr<ZevStream> &out) override;
    // 209: the view cannot change the size of what it shows.
    void SetSize(std::uint64_t size) override;
    void SetSizeRelative(std::int64_t delta) override;
    // The inner stream's capabilities without 0x04, 0x20 and 0x40 (and without 0x10 when the
    // window is sequential); 0x01 once the position is at the window's end.
    std::uint32_t GetCapabilities(ZevStat *record) override;

    // The view: lends what the inner stream lends, never past the window's end, after putting the
    // inner stream where this window stands (as Read does). Only over an inner stream that lends.
    bool CanLend() override { return m_innerView != nullptr; }
    // 104 when the inner stream does not lend or `data` is null; 201 once closed.
    std::uint32_t Lend(const std::uint8_t **data, std::uint32_t count) override;

    std::uint64_t Length() const noexcept { return m_length; }
    std::uint64_t Offset() const noexcept { return m_offset; }
    std::uint64_t Position() const noexcept { return m_position; }

protected:
    std::uint32_t OwnClassId() const override { return kClassId; }

private:
    // Puts the inner stream where this window's next byte is.
    void Reposition(ZevStream &inner);
    // How many of `count` bytes the window still holds, the inner stream placed at them.
    std::uint32_t Available(ZevStream &inner, std::uint32_t count);
    // Notes where a read or lend left the inner stream.
    void Placed(ZevStream &inner);

    std::uint64_t m_offset;
    std::uint64_t m_length;
    std::int32_t m_volume;
    bool m_seekable;
    // The inner stream's view, when it lends (the inner stream never changes while held).
    ZevReadView *m_innerView = nullptr;
    std::uint64_t m_position = 0;
    // Where this window left the inner stream; valid while m_placed is set.
    bool m_placed = false;
    std::uint64_t m_innerPosition = 0;
    std::int32_t m_innerVolume = 0;
};

// A window of `length` bytes starting at `offset` of volume `volume` (kCurrentVolume: the inner
// stream's current volume) of `inner`. When the inner stream cannot seek (capability 0x10
// missing) the window is sequential and starts where the inner stream stands; `offset` is then
// ignored. 104 for a null inner stream; 101 when the object cannot be made.
ZevPtr<ZevWindowStream> CreateWindowStream(ZevStream *inner, std::uint64_t offset,
                                           std::uint64_t length,
                                           std::int32_t volume = kCurrentVolume);

// A window of `length` bytes starting at the inner stream's current position.
ZevPtr<ZevWindowStream> CreateWindowHere(ZevStream *inner, std::uint64_t length);

} // namespace zev
