// Locating the end of the central directory of a ZIP archive.
#pragma once

#include "io/zev_stream.h"

#include <cstdint>
#include <optional>

namespace zev::zip {

// The end-of-central-directory record's offset in the stream, or nothing when the stream holds
// none. The record is searched backwards from the end over at most 65,557 bytes (the record and
// the longest comment); a candidate counts only when its comment length reaches exactly to the
// end of the stream or, for archives with trailing bytes, at least fits inside it. Never throws
// for a stream that is merely not a ZIP file; I/O errors propagate.
std::optional<std::uint64_t> FindEndRecord(ZevStream &stream);

} // namespace zev::zip
