// Item lists, sorted enumeration of items, and the selection of items by wildcard pattern.
#pragma once

#include "engine/item.h"

#include <cstdint>
#include <vector>

namespace zev {

class ZevSelector;

// Sort codes of Enumerate. Ties are broken by the own names in the locale's collation unless a
// row says otherwise; items that still tie keep their enumeration order. kReverse reverses the
// sorted result (also for codes that do not sort).
namespace sort_code {
constexpr std::uint32_t kNone = 0;                // any code not listed: enumeration order
constexpr std::uint32_t kOwnName = 1;             // ordinal
constexpr std::uint32_t kOwnNameCollate = 0x2001; // locale collation
constexpr std::uint32_t kOwnNameNoCase = 0x4001;  // case-insensitive
// Full names: folders before their contents, and items of one folder by own name (ordinal,
// collation or case-insensitive), that is the order of the folder components one by one.
constexpr std::uint32_t kFullName = 0x1001;
constexpr std::uint32_t kFullNameCollate = 0x3001;
constexpr std::uint32_t kFullNameNoCase = 0x5001;
constexpr std::uint32_t kExtension = 2; // after the last "." (ordinal); names without one first
constexpr std::uint32_t kUncompressedSize = 3;
constexpr std::uint32_t kTime = 4; // last write time
constexpr std::uint32_t kCompressedSize = 5;
constexpr std::uint32_t kRatio = 6; // integer part of ratio x 10000
constexpr std::uint32_t kMethod = 7;
constexpr std::uint32_t kCrc = 8;
constexpr std::uint32_t kComment = 9;             // ordinal, no comment first; ties ordinal
constexpr std::uint32_t kCommentCollate = 0x2009; // ties by collation
constexpr std::uint32_t kCommentNoCase = 0x4009;  // ties case-insensitive
constexpr std::uint32_t kLocation = 10;           // volume, then offset
constexpr std::uint32_t kReverse = 0x8000;
} // namespace sort_code

// An ordered collection of items, filled by selection and consumed by the extract and add
// actions. Holds a reference to each item.
class ZevItemList : public ZevObject {
public:
    // 3: appends `item`; 104 for null
    virtual void Add(ZevItem *item) = 0;
    // 4: items with property kFolder count as folders, every other item as a file
    virtual void CountByKind(std::uint32_t &files, std::uint32_t &folders) = 0;
    // 5: folders when the mask has 0x10, plus files when it has 0x80
    virtual std::uint32_t Count(std::uint32_t kindMask) = 0;
    // 6: a snapshot of the items of the kinds asked for, in list order, then sorted by `sortCode`
    virtual void Enumerate(ZevPtr<ZevItemEnumerator> &out, std::uint32_t kindMask,
                           std::uint32_t sortCode) = 0;
    // Not in the shared slot order: the item at `index` in list order, null past the end.
    virtual ZevItem *GetAt(std::uint32_t index) = 0;
};

ZevPtr<ZevItemList> CreateItemList();

// Sorts `items` in place by `sortCode` (see sort_code). Stable.
void SortItems(std::vector<ZevPtr<ZevItem>> &items, std::uint32_t sortCode);

// An enumerator over `items`, sorted first by `sortCode`.
ZevPtr<ZevItemEnumerator> CreateItemEnumerator(std::vector<ZevPtr<ZevItem>> items,
                                               std::uint32_t sortCode);

// The items below `start` (its own children, and with `recursive` everything beneath) that match
// `pattern`, in enumeration order. Each item's full name is matched by the name-and-extension
// matcher; unless `caseSensitive` (the archive's flag 0x1) both are lower-cased first. With a
// selector, the pattern is added to its include list once and the selector's Accept decides on
// each item's status record (full name) instead. 102 without a start folder, 104 for a null
// pattern.
ZevPtr<ZevItemList> SelectItems(ZevFolder *start, const char16_t *pattern, bool recursive,
                                bool caseSensitive, ZevSelector *selector);

} // namespace zev
