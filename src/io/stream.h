// ZevStream: the byte-stream interface of files, filters and coder streams.
//
// The operation order is the slot order shared by both deliverables; do not reorder.
#pragma once

#include "foundation/file_status.h"
#include "foundation/object.h"

#include <cstdint>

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

// The copy algorithm every stream offers: one buffer of min(size, 32 KB), read until `size`
// bytes came or the source ends, each piece written to the target. A target that takes fewer
// bytes than given ends the copy with 202 (a full file system throws 306 on its own when the
// file was opened with file_option::kFailWhenFull).
void CopyStream(ZevStream &source, ZevStream *target, std::uint64_t size, std::uint64_t *bytesRead,
                std::uint64_t *bytesWritten);

} // namespace zev
