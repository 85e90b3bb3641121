// The one table that knows every format: readers by archive type code.
#pragma once

#include "engine/archive.h"

#include <cstdint>

namespace zev {

// A new, empty reader for `type` owned by `owner` (the root object). 1001 for a type whose
// reader does not exist in this build; 104 for codes that name no format (15, 16, above 17).
ZevPtr<ZevArchiveBase> CreateArchiveReader(std::uint32_t type, ZevObject *owner);

} // namespace zev
