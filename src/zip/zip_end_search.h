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

// Searches the last 65,557 bytes of the stream (the record and the longest comment) backwards
// for the end record. A candidate whose comment reaches exactly to the end of the stream wins;
// without one, the candidate nearest the end does (archives with trailing bytes or a damaged
// comment length). Nothing for a stream below 22 bytes or without a candidate. Leaves the
// stream's position undefined; I/O errors pass.
std::optional<EndRecordLocation> FindEndRecord(ZevStream &stream);

} // namespace zev::zip
