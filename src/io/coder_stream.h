// The coder stream: the base of every compression and decompression stream.
//
// A coder works in one direction, fixed when it is made. A reading coder produces decoded bytes
// from its inner stream; a writing coder takes bytes and writes their coded form to its inner
// stream. Attach binds it to an inner stream and runs Begin; Close runs End and lets the inner
// stream go. A coder cannot seek except back to its start, which restarts the coding.
#pragma once

#include "io/stream.h"

#include <cstdint>

namespace zev {

// The coder interface (identifier 9): the stream slots, then these, in this slot order.
class ZevCoderStream : public ZevStream {
public:
    static constexpr std::uint32_t kInterfaceId = 9;

    // Ends a started coding, takes `inner` (null leaves the coder unattached), records its
    // position and volume index, stores the parameters, zeroes both counters, clears the
    // finished flag, then runs Begin.
    virtual void Attach(ZevStream *inner, std::uint16_t param1, std::uint16_t param2) = 0;
    virtual bool IsWriting() = 0;
    // Bytes taken from (reading) or given to (writing) the coder.
    virtual std::uint64_t GetBytesIn() = 0;
    // A value of the coder's own (the method for the decoders).
    virtual std::uint64_t GetCoderValue() = 0;
    // (bytes out - bytes in) / bytes out * 100; 0 while nothing was produced.
    virtual double GetRatio() = 0;
    // Bytes produced.
    virtual std::uint64_t GetBytesOut() = 0;
    virtual void Begin() = 0;
    virtual void End() = 0;
};

// Flags of the coder state.
namespace coder_flag {
constexpr std::uint8_t kStarted = 0x01;
constexpr std::uint8_t kWriting = 0x02;
constexpr std::uint8_t kFinished = 0x04;
} // namespace coder_flag

// Implements the stream slots for every coder (class identifier 117). A coder kind supplies
// DoRead or DoWrite and, where it keeps state, Begin and End (calling the base versions, which
// maintain the started and finished flags).
//
// Errors: 201 without an inner stream; 207 reading a writing coder; 208 writing a reading
// coder; 202 when a write is taken only in part; 206 for a volume other than 0 or -2; 209 for
// SetSize and SetSizeRelative.
class ZevCoderStreamBase : public ZevImpl<ZevCoderStream> {
public:
    static constexpr std::uint32_t kClassId = 117;

    // 9, 32, 117 and OwnClassId(); anything else goes to the inner stream.
    void *QueryInterface(std::uint32_t id) override;

    std::uint32_t Read(void *buffer, std::uint32_t count) override;
    std::uint32_t Write(const void *buffer, std::uint32_t count) override;
    // The inner stream's Flush; 201 without one.
    void Flush() override;
    // Returns the bytes processed so far (produced by a reading coder, taken by a writing one).
    // Seek(0, begin) restarts the coding when the inner stream can tell its position: the inner
    // stream goes back to where it stood at Attach and Attach runs again. No other position is
    // reachable; those seeks only report the count.
    std::uint64_t Seek(std::int64_t offset, int origin, std::int32_t volume) override;
    std::uint64_t Tell() override { return Seek(0, kSeekCurrent, kCurrentVolume); }
    std::int32_t GetVolumeIndex() override;
    std::int32_t GetVolumeCount() override;
    bool IsOpen() override { return static_cast<bool>(m_inner); }
    void Reopen(ZevPtr<ZevStream> &out) override { out.reset(); }
    // End when started, then release the inner stream.
    void Close() override;
    void SetSize(std::uint64_t size) override;
    // The inner stream's capabilities without 0x10, 0x20 and 0x40, and without 0x04 (reading)
    // or 0x02 and 0x200 (writing).
    std::uint32_t GetCapabilities(ZevStat *record) override;
    void SetSizeRelative(std::int64_t delta) override;
    void CopyTo(ZevStream *target, std::uint64_t size, std::uint64_t *bytesRead,
                std::uint64_t *bytesWritten) override;

    void Attach(ZevStream *inner, std::uint16_t param1, std::uint16_t param2) override;
    bool IsWriting() override { return (m_flags & coder_flag::kWriting) != 0; }
    std::uint64_t GetBytesIn() override { return m_bytesIn; }
    std::uint64_t GetCoderValue() override { return 0; }
    double GetRatio() override;
    std::uint64_t GetBytesOut() override { return m_bytesOut; }
    // Sets the started flag.
    void Begin() override;
    // Clears the started flag and sets the finished flag.
    void End() override;

    ZevStream *Inner() const noexcept { return m_inner.get(); }
    std::uint8_t Flags() const noexcept { return m_flags; }
    std::uint16_t Param1() const noexcept { return m_param1; }
    std::uint16_t Param2() const noexcept { return m_param2; }

protected:
    explicit ZevCoderStreamBase(bool writing);

    virtual std::uint32_t OwnClassId() const { return 0; }
    // The coding itself, called after the direction and inner-stream checks. The defaults pass
    // the bytes through and add the count to both counters; coders that change the size keep
    // their own counts.
    virtual std::uint32_t DoRead(void *buffer, std::uint32_t count);
    virtual std::uint32_t DoWrite(const void *buffer, std::uint32_t count);

    ZevStream &RequireInner() const;

    ZevPtr<ZevStream> m_inner;
    std::uint16_t m_param1 = 0;
    std::uint16_t m_param2 = 0;
    std::uint8_t m_flags = 0;
    std::uint64_t m_startPosition = 0;
    std::int32_t m_startVolume = 0;
    std::uint64_t m_bytesIn = 0;
    std::uint64_t m_bytesOut = 0;
};

} // namespace zev
