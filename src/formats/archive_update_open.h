// Opening an archive for changes: the reader of an existing archive, the writer of its type.
#pragma once

#include "engine/archive_update.h"

#include <cstdint>

namespace zev {

// The writer of archive type `type` (ZIP: 0 and 17; uuencode 11, xxencode 12; tar 4 to 7, alone
// or compressed as archive_type::CompressedTar says; gzip 3, bzip2 1, xz 20, zstd 21); 1001 for a
// type nothing writes.
ZevPtr<ZevArchiveWriter> CreateArchiveWriter(std::uint32_t type, ZevArchiveContext *context,
                                             ZevObject *owner);

// Opens `path` for changes: an existing file is opened as an archive (detected; its reader's
// errors pass, 1001 when it is no archive) and wrapped; a missing file gives a new, empty
// archive of `type`. 104 for a null root or path.
ZevPtr<ZevWritableArchive> OpenArchiveForUpdate(ZevObject *root, ZevArchiveContext *context,
                                                const char16_t *path, std::uint32_t type);

} // namespace zev
