// Locating the end of the central directory of a ZIP archive.
#include "zip/zip_end_search.h"

#include <algorithm>
#include <vector>

namespace zev::zip {

std::optional<std::uint64_t> FindEndRecord(ZevStream &stream)
{
    constexpr std::uint32_t kRecordSize = 22;
    constexpr std::uint32_t kMaxComment = 0xFFFF;
    const std::uint64_t size = stream.Seek(0, kSeekEnd, kCurrentVolume);
    if (size < kRecordSize)
        return std::nullopt;
    const auto window =
        static_cast<std::uint32_t>(std::min<std::uint64_t>(size, kRecordSize + kMaxComment));
    const std::uint64_t start = size - window;
    stream.Seek(static_cast<std::int64_t>(start), kSeekBegin, kCurrentVolume);
    std::vector<std::uint8_t> tail(window);
    std::uint32_t got = 0;
    while (got < window) {
        const std::uint32_t n = stream.Read(tail.data() + got, window - got);
        if (n == 0)
            break;
        got += n;
    }
    if (got < kRecordSize)
        return std::nullopt;
    // Prefer a record whose comment ends exactly at the end of the file; remember the last
    // plausible one otherwise (some writers append bytes after the archive).
    std::optional<std::uint64_t> fallback;
    for (std::uint32_t i = got - kRecordSize + 1; i-- > 0;) {
        if (tail[i] != 0x50 || tail[i + 1] != 0x4B || tail[i + 2] != 0x05 || tail[i + 3] != 0x06)
            continue;
        const std::uint32_t commentLength = tail[i + 20] | (tail[i + 21] << 8);
        const std::uint64_t end = i + kRecordSize + static_cast<std::uint64_t>(commentLength);
        if (end == got)
            return start + i;
        if (end < got && !fallback)
            fallback = start + i;
    }
    return fallback;
}

} // namespace zev::zip
