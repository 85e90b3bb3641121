// The extract action: copies the selected items of an archive into a destination folder, or
// tests them (decoding everything, writing nothing).
//
// Per item the extractor builds the destination path, applies the update and overwrite rules
// (asking the context's item filter where the options say so), opens the destination, lets the
// archive decode the item into it through the progress filter, then restores times and
// attributes. Every step is reported to the context's progress listeners; a failure of one item
// becomes that item's result and extraction goes on; only cancel (4) ends it.
//
// Whatever names an archive holds, nothing is ever written outside the destination folder: an
// item whose name is "." or "..", absolute, or climbing out of the folder fails with 1010.
#pragma once

#include "engine/archive.h"
#include "engine/archive_options.h"

#include <cstdint>

namespace zev {

// Bits of the extract flags (the last argument of Extract).
namespace extract_flag {
constexpr std::uint32_t kKeepFolders = 0x01; // recreate the archive's folder structure
constexpr std::uint32_t kRecursive = 0x02;   // include subfolders in matching
constexpr std::uint32_t kTestOnly = 0x10;    // decode, write nothing; operation codes + 0x10000
} // namespace extract_flag

// Item results besides engine error codes.
namespace extract_result {
constexpr std::int32_t kMissingDestination = 12; // freshen: the destination does not exist
constexpr std::int32_t kNotReplaced = 13;        // exists and may not be replaced
constexpr std::int32_t kExistingNewer = 14;
constexpr std::int32_t kSameTime = 15;
constexpr std::int32_t kFiltered = 16; // skipped by the item filter or the selector
} // namespace extract_result

// Extracts the items matching `pattern` below `startFolder` (null: the root). Returns the number
// extracted. 104 for a null pattern, 102 without an archive.
std::uint32_t ExtractItems(ZevArchive *archive, ZevArchiveContext *context, const char16_t *pattern,
                           const char16_t *destination, ZevFolder *startFolder,
                           ZevArchiveOptions *options, ZevSelector *selector, std::uint32_t flags);

// Extracts a ready list of items.
std::uint32_t ExtractItemList(ZevArchive *archive, ZevArchiveContext *context, ZevItemList *list,
                              const char16_t *destination, ZevArchiveOptions *options,
                              ZevSelector *selector, std::uint32_t flags);

// Extracts one item; returns its result (0 extracted).
std::int32_t ExtractSingleItem(ZevArchive *archive, ZevArchiveContext *context, ZevItem *item,
                               const char16_t *destination, ZevArchiveOptions *options,
                               std::uint32_t flags);

} // namespace zev
