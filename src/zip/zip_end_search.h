// Locating the end of the central directory of a ZIP archive.
#pragma once

#include "io/stream.h"

#include <cstdint>
#include <optional>

namespace zev::zip {

// Where the end record was found.
struct EndRecordLocation {
    std::uint64_t offset = 0;     // of the end record in the stream
    std::uint64_t tailLength = 0; // bytes from it to the end of the stream
};

// Reads up to `count` bytes at `offset` of the current volume (fewer only at the end of the
// stream) and returns how many came.
std::uint32_t ReadAt(ZevStream &stream, std::uint64_t offset, std::uint8_t *out,
                     std::uint32_t count);

// Searches backwards for the end record. In the last 65,557 bytes (the record and the longest
// comment) a candidate whose comment reaches exactly to the end of the stream wins at once;
// otherwise the first candidate from the end that leads to a central directory (a ZIP64 locator
// before it, or a central header where it says the directory starts, also behind a prefix),
// searching on towards the start of the stream in 1 MB pieces, each byte read once. When none
// does, the candidate nearest the end stands in (damaged archives). Nothing for a stream below
// 22 bytes or without a candidate. Leaves the stream's position undefined; I/O errors pass.
std::optional<EndRecordLocation> FindEndRecord(ZevStream &stream);

} // namespace zev::zip
