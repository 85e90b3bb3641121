// Opening an archive by its path: detection, the reader of its type, loading, the handle.
#pragma once

#include "engine/archive.h"

#include <cstdint>

namespace zev {

namespace open_flag {
// The caller will read the whole archive once, in its own order (an extraction or test of
// everything): a reader that must decode from the start to list (a compressed tar) may leave
// its listing to that pass (archive_flag::kListsWhileWalking) instead of decoding twice.
constexpr std::uint32_t kReadOnce = 0x1;
// The caller only lists the archive: a reader that would keep decoded data to read entries again
// (a compressed tar) keeps none.
constexpr std::uint32_t kListOnly = 0x2;
} // namespace open_flag

// Opens `path` as an archive of `type` (255: detect it; 1001 when that finds nothing). The
// archive stream is `stream` when given, else the file opened for reading with read sharing.
// The reader is created, the stream attached and the directory loaded; the handle is returned.
// 104 for a null path or root object, or a root that is no root object; file errors as
// ZevFileException; format errors with their codes.
ZevPtr<ZevArchiveHandle> OpenArchive(ZevObject *root, ZevArchiveContext *context,
                                     const char16_t *path, std::uint32_t type,
                                     ZevStream *stream = nullptr, std::uint32_t flags = 0);

} // namespace zev
