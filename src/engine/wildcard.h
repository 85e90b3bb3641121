// Wildcard matching of item and file names against "*" and "?" patterns.
//
// Two matchers share one engine. The plain matcher (mode 2 and above) is the usual one: "*" matches
// any run of characters, "?" exactly one. The name-and-extension matcher (modes 0 and 1, used to
// select archive items) keeps the habits of DOS-style patterns:
//   - "?" never consumes a "." of the name and may match nothing at a "." or at the end of the
//     name, so "a?.txt" matches "a.txt" and "ab.txt" but not "abc.txt";
//   - a "*" followed (possibly through some "?") by the last "." of the pattern runs to just past
//     the last "." of the name (to its end when the name has none), so "*.txt" matches "b.c.txt"
//     and "*.*" matches names with and without an extension. When the name's last "." already lies
//     behind, the "*" matches nothing.
// Characters are compared exactly: callers fold case before matching.
#pragma once

#include <cstdint>
#include <string_view>

namespace zev {

namespace match_mode {
constexpr std::uint32_t kNameExtension = 0; // modes 0 and 1
constexpr std::uint32_t kPlain = 2;         // modes 2 and above
} // namespace match_mode

// True when `name` matches `pattern`. 104 for a null name or pattern.
bool MatchWildcard(const char16_t *name, const char16_t *pattern, std::uint32_t mode);

// The same on views, which never throws. Worst case O(name length x pattern length), typically
// linear: each mismatch only moves the most recent "*" on by one character.
bool MatchWildcard(std::u16string_view name, std::u16string_view pattern,
                   std::uint32_t mode) noexcept;

} // namespace zev
