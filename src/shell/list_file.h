// The list file that another program hands Brevant to add or create from: records of a 32-bit
// little-endian byte length and a full path in UTF-16LE ending with a NUL counted in the length;
// no header, no count. Also the name a new archive gets from the first listed item.
#pragma once

#include "foundation/utf16_string.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace zev::shell {

struct ListFile {
    enum class Status {
        Ok,
        CannotOpen, // the file could not be opened or read
        Empty,      // no record at all
        Cut,        // the last record ends before its length says
        BadRecord,  // a length that is odd, too small or too large, or a name not ending in NUL
    };
    Status status = Status::CannotOpen;
    std::vector<ZevString> names;
    std::uint64_t badOffset = 0; // where the faulty record starts (Cut, BadRecord)
};

// The longest name a record may hold, in bytes with its NUL: far beyond any path the system
// accepts, small enough that a damaged length never makes a large allocation.
constexpr std::uint32_t kMaxListNameBytes = 65536;

// Reads the whole list from `bytes`. A fault anywhere makes the whole list unusable, so that a
// damaged list never adds half of what was meant.
ListFile ParseListFile(std::string_view bytes);
// Reads the list file at `path` (at most a size that kMaxListNameBytes records could take).
ListFile ReadListFile(const ZevString &path);

// The name of a new archive made from `firstItem`: a folder's own path, or a file's path without
// its extension, with ".zip"; with `onDesktop` the last element of that name in `desktop`.
ZevString NewArchiveName(const ZevString &firstItem, bool onDesktop, std::u16string_view desktop);

// Removes the list file after a run. Only the name itself goes (a link, never what it points at);
// a folder or a file that cannot be removed stays. True when it was removed.
bool DeleteListFile(const ZevString &path) noexcept;

} // namespace zev::shell
