// Path and name utilities: stored names from file paths, and canonical relative paths.
//
// Both "/" and "\\" separate components everywhere. Paths built here use "/", the separator of
// this platform; the file layer accepts either.
#pragma once

#include "foundation/utf16_string.h"

#include <cstdint>

namespace zev {

constexpr char16_t kPathSeparator = u'/';

inline bool IsPathSeparator(char16_t c)
{
    return c == u'/' || c == u'\\';
}

// out = folder, a separator unless the folder already ends with one, then name. 104 for null.
void JoinPath(ZevString &out, const char16_t *folder, const char16_t *name);

// The last component of the first `length` characters (trailing separators stay part of it).
// 104 for a null path or a length of 0.
const char16_t *LastComponent(const char16_t *path, std::uint32_t length);

// 1 + the number of separators that are not the last character.
std::uint32_t CountComponents(const char16_t *path);

// The path cut just after its n-th separator (the whole path when n equals CountComponents);
// false when the path has fewer separators.
bool LeadingComponents(ZevString &out, const char16_t *path, std::uint32_t n);

// The path without its extension (the part from the last "." after the last separator). With
// `noFolder` a path without any separator also loses its extension.
void StripExtension(ZevString &out, const char16_t *path, std::uint32_t length, bool noFolder);

// When the low 4 bits of `host` are set, each of :*?"<>| becomes "_"; returns how many.
// 104 for a null or empty name.
std::uint32_t ReplaceInvalidChars(char16_t *name, std::uint32_t length, std::uint32_t host);

// Requests and results of CanonicalPath.
namespace canon {
constexpr std::uint32_t kDropTrailingSeparator = 0x04; // request
constexpr std::uint32_t kDropDrive = 0x08;             // request
constexpr std::uint32_t kAllowReplace = 0x10;          // request
constexpr std::uint32_t kLimitLength = 0x20;           // request
constexpr std::uint32_t kWasAbsolute = 0x01;           // result: began with a separator
constexpr std::uint32_t kClimbedOut = 0x02;            // result: a ".." had nothing to remove
constexpr std::uint32_t kEndsWithSeparator = 0x04;     // result
constexpr std::uint32_t kDriveDropped = 0x08;          // result
constexpr std::uint32_t kReplaced = 0x10;              // result
constexpr std::uint32_t kCut = 0x20;                   // result
} // namespace canon

// Makes `path` relative and canonical in `out`: empty and "." components dropped, ".." removing
// the component before it (or counted when there is none), separators turned into "/". The last
// component follows the same rules as the others, so the result never contains "." or ".."
// components. Returns the result flags; the high 16 bits count the ".." that had nothing to
// remove. 104 for a null path.
std::uint32_t CanonicalPath(ZevString &out, const char16_t *path, std::uint32_t host,
                            std::uint32_t flags);

// The name under which a file is stored when added (mode 0 last component, 1 and 2 relative to
// `basePath`, 3 whole path), made relative and canonical.
void StoredName(ZevString &out, std::uint32_t mode, const char16_t *basePath, const char16_t *path);

// The source path of a file in `form`: 0 unchanged, 1 an 8.3 form, 2 an 8.3 form without drive
// or "~" tails.
void PathForm(ZevString &out, std::uint32_t form, const char16_t *path);

// True when `name` (a relative archive name) stays inside the folder it is joined to: no
// absolute start, no drive, no "." or ".." component. Extraction checks every destination.
bool IsContainedRelativePath(const char16_t *name);

} // namespace zev
