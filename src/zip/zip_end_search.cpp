// Locating the end of the central directory of a ZIP archive.
#include "zip/zip_end_search.h"

#include <algorithm>
#include <vector>

namespace zev::zip {

std::optional<EndRecordLocation> FindEndRecord(ZevStream &stream)
{
    constexpr std::uint32_t kRecordSize = 22;
    // The record plus the longest comment its 16-bit length can announce: every archive whose
    // comment is intact is found.
    constexpr std::uint32_t kWindow = kRecordSize + 0xFFFF;
    const std::uint64_t size = stream.Seek(0, kSeekEnd, kCurrentVolume);
    if (size < kRecordSize)
        return std::nullopt;
    const auto window = static_cast<std::uint32_t>(std::min<std::uint64_t>(size, kWindow));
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
    if (got < 4)
        return std::nullopt;
    // Backwards from the last place 4 bytes fit. A record whose comment ends exactly at the end
    // of the file is certainly the real one (a signature inside a comment rarely agrees); the
    // first candidate from the end stands in when none does (bytes appended after the archive,
    // or a comment length that was damaged).
    std::optional<std::uint64_t> nearest;
    for (std::uint32_t i = got - 3; i-- > 0;) {
        if (tail[i] != 0x50 || tail[i + 1] != 0x4B || tail[i + 2] != 0x05 || tail[i + 3] != 0x06)
            continue;
        if (!nearest)
            nearest = i;
        if (i + kRecordSize <= got) {
            const std::uint32_t commentLength = tail[i + 20] | (tail[i + 21] << 8);
            if (i + kRecordSize + static_cast<std::uint64_t>(commentLength) == got)
                return EndRecordLocation{start + i, got - i};
        }
    }
    if (!nearest)
        return std::nullopt;
    return EndRecordLocation{start + *nearest, got - *nearest};
}

} // namespace zev::zip
