// The ZIP readers: with a central directory (type 0) and by local-header scan (type 17).
#pragma once

#include "engine/archive.h"

namespace zev::zip {

// A reader for a ZIP archive; `scan` reads it by its local headers (no central directory).
// The stream is attached and loaded by the caller.
ZevPtr<ZevArchiveBase> CreateZipReader(ZevObject *owner, bool scan);

} // namespace zev::zip
