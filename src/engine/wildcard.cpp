// Wildcard matching: one greedy matcher with backtracking to the most recent "*".
//
// Why greedy is exact here: between two stars the pattern is a run of tokens each of which moves
// the name position by a fixed rule (a literal or "?" by one, "?" by zero at a "." or the end in
// the name-and-extension mode, the star-dot jump to max(position, after the last dot)). Every such
// rule is monotone in the start position, so the earliest start of a run also gives its earliest
// end, and a later "*" can absorb whatever an earlier choice would have left. Backtracking only
// the most recent "*" therefore finds a match whenever one exists, and the loop ends after at most
// (name length + 1) x (pattern length) steps.
#include "engine/wildcard.h"

#include "foundation/exception.h"

#include <algorithm>

namespace zev {
namespace {

constexpr std::size_t kNone = std::u16string_view::npos;

bool matchCore(std::u16string_view name, std::u16string_view pattern, bool dos) noexcept
{
    const std::size_t n = name.size(), m = pattern.size();

    // The star-dot jump: a "*" whose only followers up to the pattern's last "." are "?".
    std::size_t jumpAt = kNone, jumpResume = kNone, jumpTarget = n;
    if (dos) {
        const std::size_t dot = pattern.rfind(u'.');
        if (dot != kNone) {
            std::size_t k = dot;
            while (k > 0 && pattern[k - 1] == u'?')
                --k;
            if (k > 0 && pattern[k - 1] == u'*') {
                jumpAt = k - 1;
                jumpResume = dot + 1;
                const std::size_t nameDot = name.rfind(u'.');
                jumpTarget = nameDot == kNone ? n : nameDot + 1;
            }
        }
    }

    std::size_t ni = 0, pi = 0;
    std::size_t starResume = kNone, starName = 0;
    for (;;) {
        if (pi < m) {
            if (pi == jumpAt) {
                ni = std::max(ni, jumpTarget);
                pi = jumpResume;
                continue;
            }
            const char16_t c = pattern[pi];
            if (c == u'*') {
                starResume = ++pi;
                starName = ni;
                continue;
            }
            if (c == u'?') {
                if (dos) {
                    if (ni < n && name[ni] != u'.')
                        ++ni;
                    ++pi;
                    continue;
                }
                if (ni < n) {
                    ++ni, ++pi;
                    continue;
                }
            } else if (ni < n && name[ni] == c) {
                ++ni, ++pi;
                continue;
            }
        } else if (ni == n) {
            return true;
        }
        // Mismatch, or pattern used up before the name: let the last "*" take one more character.
        if (starResume == kNone || starName >= n)
            return false;
        ni = ++starName;
        pi = starResume;
    }
}

} // namespace

bool MatchWildcard(std::u16string_view name, std::u16string_view pattern,
                   std::uint32_t mode) noexcept
{
    if (pattern.size() == 1 && pattern[0] == u'*')
        return true;
    return matchCore(name, pattern, mode < match_mode::kPlain);
}

bool MatchWildcard(const char16_t *name, const char16_t *pattern, std::uint32_t mode)
{
    if (!name || !pattern)
        throw ZevException(err::kBadArgument);
    return MatchWildcard(std::u16string_view(name), std::u16string_view(pattern), mode);
}

} // namespace zev
