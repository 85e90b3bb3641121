// Writing gzip, bzip2, xz and zstd files: a writing coder that compresses what it is given into
// the stream below in one of the four file formats, using every core it is allowed.
//
// gzip is one member whose Deflate data are compressed in pieces on every core by our own
// engine and joined by sync flushes (codecs/deflate_pieces.h, as the ZIP writer does): the file
// is the same whatever the number of threads, and its trailer gives the whole size as gzip -l
// expects. xz uses liblzma's multi-threaded encoder and zstd libzstd's workers;
// bzip2 is libbzip2 on the calling thread.
#pragma once

#include "io/coder_stream.h"

#include <cstdint>
#include <string>

namespace zev {

struct CompressionSetup {
    std::uint32_t type = 3;     // 1 bzip2, 3 gzip, 20 xz, 21 zstd
    std::uint32_t level = 6;    // 1 to 9 (0 becomes 6, above 9 becomes 9)
    unsigned threads = 0;       // 0: one per core
    std::string gzipName;       // gzip: the stored name (bytes; empty: none)
    std::uint32_t gzipTime = 0; // gzip: the modification time (Unix seconds, 0: none)
};

// The level a library receives for a level of 1 to 9 (bzip2 block size, xz preset, zstd level).
int LibraryLevel(std::uint32_t type, std::uint32_t level);

// A writing coder for `setup` on `below` (null: 104; another type: 1001). Close ends the file
// (the trailer, the stream end); without it the file is incomplete. Errors: 401 when a
// library cannot start, 402 when it fails while compressing, 403 while finishing, 101 without
// memory; errors of the stream below pass through.
ZevPtr<ZevCoderStream> CreateCompressingStream(ZevStream *below, const CompressionSetup &setup);

} // namespace zev
