// What the readers of archives listed header by header (LHA, ARJ) share: filing an entry into
// the tree with the notifications, moving between headers, reading a stream fully, and copying
// an entry's data out through a checksum whose verdict is reported.
#pragma once

#include "engine/archive.h"
#include "zip/zip_reader.h"

#include <cstdint>
#include <optional>

namespace zev::formats {

// Files `entry` into `archive`'s tree (renamed when its name is taken) and notifies `context`:
// event 28 with 1010 when the tree changed the name, then a step of operation 10 at `done` of
// `total` bytes. Returns the item now in the tree, or null when none could be filed. 4 from a
// listener is thrown.
ZevItem *FileScannedEntry(ZevArchiveBase &archive, ZevArchiveContext *context, ZevItem *entry,
                          std::uint64_t done, std::uint64_t total);

// Moves `in` to `next` (at or after its position): a short gap is read through its buffer, a
// longer one starts a new read-ahead there.
void SkipTo(std::optional<zip::ReadAhead> &in, ZevStream &stream, std::uint64_t next);

// Copies `input` into `output` through a digest of `hashKind` (hash_kind::kCrc32 or kCrc16) and
// reports event 18 for `item` to `context`: 0 when the digest equals `expected` and the bytes
// written equal the item's uncompressed size, 1002 otherwise. 4 from a listener is thrown.
void CopyChecked(ZevArchiveContext *context, ZevArchive *archive, ZevItem *item, ZevStream *input,
                 ZevStream *output, std::uint32_t hashKind, std::uint32_t expected);

} // namespace zev::formats
