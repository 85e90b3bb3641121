// Locating the end of the central directory of a ZIP archive.
#include "zip/zip_end_search.h"

#include <algorithm>
#include <vector>

namespace zev::zip {

namespace {

constexpr std::uint32_t kRecordSize = 22;
// The record plus the longest comment its 16-bit length can announce: every archive whose
// comment is intact is found in this window.
constexpr std::uint32_t kWindow = kRecordSize + 0xFFFF;
// Beyond the window the file is searched in pieces of this size, from the end to the start.
constexpr std::uint32_t kChunk = 1u << 20;

std::uint32_t le32(const std::uint8_t *p) noexcept
{
    return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

bool isEndSignature(const std::uint8_t *p) noexcept
{
    return p[0] == 0x50 && p[1] == 0x4B && p[2] == 0x05 && p[3] == 0x06;
}

bool hasSignatureAt(ZevStream &stream, std::uint64_t offset, std::uint32_t expected)
{
    std::uint8_t bytes[4];
    return ReadAt(stream, offset, bytes, 4) == 4 && le32(bytes) == expected;
}

// Whether the record at `offset` (its 22 bytes in `record`) leads to a central directory: a ZIP64
// locator right before it, a directory on another disk (which cannot be checked here), an empty
// directory, or a central header where the record says the directory starts, or where it starts
// when bytes were put in front of the archive.
bool leadsToDirectory(ZevStream &stream, std::uint64_t offset, const std::uint8_t *record)
{
    constexpr std::uint32_t kCentral = 0x02014B50;
    constexpr std::uint32_t kZip64Locator = 0x07064B50;
    const std::uint32_t thisDisk = record[4] | (record[5] << 8);
    const std::uint32_t directoryDisk = record[6] | (record[7] << 8);
    const std::uint32_t total = record[10] | (record[11] << 8);
    const std::uint32_t size = le32(record + 12);
    const std::uint32_t start = le32(record + 16);
    if (offset >= 20 && hasSignatureAt(stream, offset - 20, kZip64Locator))
        return true;
    if (thisDisk != directoryDisk)
        return true;
    if (total == 0 && size == 0)
        return start <= offset;
    if (size > offset)
        return false;
    return (static_cast<std::uint64_t>(start) + size <= offset &&
            hasSignatureAt(stream, start, kCentral)) ||
           hasSignatureAt(stream, offset - size, kCentral);
}

} // namespace

std::uint32_t ReadAt(ZevStream &stream, std::uint64_t offset, std::uint8_t *out,
                     std::uint32_t count)
{
    stream.Seek(static_cast<std::int64_t>(offset), kSeekBegin, kCurrentVolume);
    return static_cast<std::uint32_t>(ReadFully(stream, out, count));
}

std::optional<EndRecordLocation> FindEndRecord(ZevStream &stream)
{
    const std::uint64_t size = stream.Seek(0, kSeekEnd, kCurrentVolume);
    if (size < kRecordSize)
        return std::nullopt;
    const auto window = static_cast<std::uint32_t>(std::min<std::uint64_t>(size, kWindow));
    const std::uint64_t start = size - window;
    std::vector<std::uint8_t> tail(window);
    const std::uint32_t got = ReadAt(stream, start, tail.data(), window);
    if (got < 4)
        return std::nullopt;
    // Backwards from the last place 4 bytes fit. A record whose comment ends exactly at the end
    // of the file is certainly the real one (a signature inside a comment rarely agrees).
    std::vector<std::uint32_t> candidates;
    for (std::uint32_t i = got - 3; i-- > 0;) {
        if (!isEndSignature(&tail[i]))
            continue;
        candidates.push_back(i);
        if (i + kRecordSize <= got) {
            const std::uint32_t commentLength = tail[i + 20] | (tail[i + 21] << 8);
            if (i + kRecordSize + static_cast<std::uint64_t>(commentLength) == got)
                return EndRecordLocation{start + i, got - i};
        }
    }
    // Otherwise (bytes appended after the archive, a damaged comment length, or a record further
    // back than any comment reaches) the first record from the end that leads to a directory.
    for (const std::uint32_t i : candidates) {
        if (i + kRecordSize <= got && leadsToDirectory(stream, start + i, &tail[i]))
            return EndRecordLocation{start + i, size - (start + i)};
    }
    // Further back, piece by piece; the first 21 bytes of each piece stay in memory for the one
    // before it, so a record across the seam is seen and nothing is read twice.
    std::vector<std::uint8_t> piece;
    std::vector<std::uint8_t> seam(tail.begin(),
                                   tail.begin() + std::min<std::uint32_t>(got, kRecordSize - 1));
    std::uint64_t pieceEnd = start;
    while (pieceEnd > 0) {
        const auto length = static_cast<std::uint32_t>(std::min<std::uint64_t>(pieceEnd, kChunk));
        const std::uint64_t pieceStart = pieceEnd - length;
        piece.resize(length);
        if (ReadAt(stream, pieceStart, piece.data(), length) != length)
            break;
        piece.insert(piece.end(), seam.begin(), seam.end());
        for (std::uint32_t i = length; i-- > 0;) {
            if (!isEndSignature(&piece[i]) || i + kRecordSize > piece.size())
                continue;
            std::uint8_t record[kRecordSize];
            std::copy(piece.begin() + i, piece.begin() + i + kRecordSize, record);
            if (leadsToDirectory(stream, pieceStart + i, record))
                return EndRecordLocation{pieceStart + i, size - (pieceStart + i)};
        }
        seam.assign(piece.begin(),
                    piece.begin() + std::min<std::uint32_t>(length, kRecordSize - 1));
        pieceEnd = pieceStart;
    }
    // Nothing better: the candidate nearest the end stands in, as damaged archives need.
    if (candidates.empty())
        return std::nullopt;
    return EndRecordLocation{start + candidates.front(), got - candidates.front()};
}

} // namespace zev::zip
