// ZevStream: the byte-stream interface of files, filters and coder streams.
//
// The operation order is the slot order shared by both deliverables; do not reorder.
#pragma once

#include "foundation/file_status.h"
#include "foundation/object.h"

#include <cstdint>
#include <memory>

namespace zev {

// Capability flags of GetCapabilities.
namespace cap {
constexpr std::uint32_t kAtEnd = 0x0001; // a read reached the end
constexpr std::uint32_t kReadable = 0x0002;
constexpr std::uint32_t kWritable = 0x0004;
constexpr std::uint32_t kTell = 0x0008;     // the position can be read
constexpr std::uint32_t kSeekable = 0x0010; // any position can be sought
constexpr std::uint32_t kVolumes = 0x0020;  // accepts another volume than the current one
constexpr std::uint32_t kSizable = 0x0040;  // the size can be set
constexpr std::uint32_t kShared = 0x0100;
constexpr std::uint32_t kReopenable = 0x0200;
} // namespace cap

enum SeekOrigin : int { kSeekBegin = 0, kSeekCurrent = 1, kSeekEnd = 2 };
constexpr std::int32_t kCurrentVolume = -2;
constexpr std::uint64_t kCopyAll = 0xFFFFFFFFFFFFFFFFull;

class ZevStream : public ZevObject {
public:
    static constexpr std::uint32_t kInterfaceId = 32;

    // Returns the count read; fewer than asked at the end.
    virtual std::uint32_t Read(void *buffer, std::uint32_t count) = 0;
    // Returns the count written; fewer than asked when the volume is full.
    virtual std::uint32_t Write(const void *buffer, std::uint32_t count) = 0;
    virtual void Flush() = 0;
    // Origin kSeekBegin, kSeekCurrent or kSeekEnd; volume 0, -1 or kCurrentVolume.
    virtual std::uint64_t Seek(std::int64_t offset, int origin, std::int32_t volume) = 0;
    virtual std::uint64_t Tell() = 0;
    virtual std::int32_t GetVolumeIndex() = 0;
    virtual std::int32_t GetVolumeCount() = 0;
    virtual bool IsOpen() = 0;
    // A second, independent stream over the same data at the same position; null when the
    // stream cannot be reopened.
    virtual void Reopen(ZevPtr<ZevStream> &out) = 0;
    virtual void Close() = 0;
    virtual void SetSize(std::uint64_t size) = 0;
    // The capability flags; fills the record (when given) with what the stream knows of itself.
    virtual std::uint32_t GetCapabilities(ZevStat *record) = 0;
    virtual void SetSizeRelative(std::int64_t delta) = 0;
    // Copies up to `size` bytes (kCopyAll: to the end) into `target` and reports the bytes read
    // here and the bytes the target accepted.
    virtual void CopyTo(ZevStream *target, std::uint64_t size, std::uint64_t *bytesRead,
                        std::uint64_t *bytesWritten) = 0;
};

// Reads until `size` bytes came or the stream ends (a Read may give fewer bytes than asked
// before the end); returns how many were read.
std::size_t ReadFully(ZevStream &stream, std::uint8_t *buffer, std::size_t size);

// The copy algorithm every stream offers: one buffer of min(size, 32 KB), read until `size`
// bytes came or the source ends, each piece written to the target. A target that takes fewer
// bytes than given ends the copy with 202 (a full file system throws 306 on its own when the
// file was opened with file_option::kFailWhenFull).
void CopyStream(ZevStream &source, ZevStream *target, std::uint64_t size, std::uint64_t *bytesRead,
                std::uint64_t *bytesWritten);

// A stream that can lend the bytes it holds instead of copying them out.
//
// Read copies into the caller's memory. A filter that transforms every byte anyway (a cipher)
// does better to borrow the bytes where they already lie and write its output straight into its
// own caller's buffer: one pass over the data in place of a copy and a pass. The view is a C++
// side of a stream, outside the numbered interfaces and their slot orders: ReadViewOf asks the
// stream object itself and never a stream below it, so no filter can pass off its inner stream's
// bytes as its own. A stream without a view is read through Read; ZevViewReader serves both.
class ZevReadView {
public:
    // Whether Lend can serve now (a window lends only when the stream under it does).
    virtual bool CanLend() = 0;
    // Lends up to `count` bytes at the position and moves the position past them. `*data` then
    // points at them; they stay valid and unchanged until the next call on this stream or on a
    // stream under it. Returns the count lent: fewer than asked where the bytes held in one
    // piece end, 0 only at the end. 104 for a null `data`; otherwise the errors of Read.
    virtual std::uint32_t Lend(const std::uint8_t **data, std::uint32_t count) = 0;

protected:
    ~ZevReadView() = default;
};

// The view of `stream` itself when it has one that can lend now, else null.
ZevReadView *ReadViewOf(ZevStream *stream);

// Gets a stream's bytes for a filter that decodes from borrowed memory: through the stream's view
// when it lends, else read with Read, into the caller's `scratch` (room for `count` bytes) when
// given, or else into a buffer of `fallbackSize` bytes made on first use (at most that many bytes
// per call then). A filter that can decode in place passes its output as the scratch, so a
// stream without a view costs what it cost before: one read straight into the output. Never asks
// the stream for more than the count given, so a filter can stop exactly where its data end. One
// reader serves one filter; the stream is given with each call because the filter holds it.
class ZevViewReader {
public:
    explicit ZevViewReader(std::size_t fallbackSize = 16384)
        : m_size(fallbackSize ? fallbackSize : 1)
    {
    }

    // Up to `count` bytes of `source` at `*data`, valid as the view says (or until the next
    // call); 0 only at the end. 104 for a null `data`; errors of the stream pass through.
    std::uint32_t Lend(ZevStream &source, const std::uint8_t **data, std::uint32_t count,
                       std::uint8_t *scratch = nullptr);

private:
    std::size_t m_size;
    std::unique_ptr<std::uint8_t[]> m_buffer;
    ZevStream *m_source = nullptr;
    ZevReadView *m_view = nullptr;
};

} // namespace zev
