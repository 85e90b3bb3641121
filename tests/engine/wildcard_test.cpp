// Wildcard matchers: the documented cases, the cases a one-pass matcher gets wrong, and an
// exhaustive comparison with a brute-force search over short names and patterns.
#include "engine/wildcard.h"
#include "foundation/exception.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zev {
namespace {

using match_mode::kNameExtension;
using match_mode::kPlain;

// One expectation: whether the pattern matches the name.
struct Case {
    const char16_t *pattern;
    const char16_t *name;
    bool expected;
};

std::string show(const Case &c)
{
    // Both strings are shown in UTF-8 in the failure message.
    return "pattern '" + ZevString(c.pattern).Utf8() + "' name '" + ZevString(c.name).Utf8() + "'";
}

// In this mode "?" before a dot or at the name's end may match nothing, "*." means "no extension",
// and a "*" that runs into the pattern's last dot jumps to the name's last dot.
TEST(Wildcard, NameAndExtensionMatcher)
{
    const Case cases[] = {
        {u"*", u"", true},
        {u"*", u"any.thing", true},
        {u"*.txt", u"a.txt", true},
        {u"*.txt", u"b.c.txt", true},
        {u"*.txt", u"a.txt2", false}, // the star-dot jump must not send the name back
        {u"*.txt", u"readme", false},
        {u"*.*", u"readme", true}, // with and without an extension
        {u"*.*", u"a.b", true},
        {u"*.*", u"", true},
        {u"a?.txt", u"a.txt", true}, // "?" before the dot may match nothing
        {u"a?.txt", u"ab.txt", true},
        {u"a?.txt", u"abc.txt", false},
        {u"abc?", u"abc", true}, // ... and so may "?" at the end of the name
        {u"a?c", u"a.c", false}, // "?" never takes the dot itself
        {u"a*.", u"a", true},    // "*." is "no extension"
        {u"a*.", u"a.b", false},
        {u"*aa", u"aaa", true}, // needs backtracking past a matched character
        {u"*aab", u"aaab", true},
        {u"a.txt", u"abtxt", false}, // the pattern's dot is a dot when no "*" runs into it
        {u"a.txt", u"a.txt", true},
        {u".*.*", u".a", true},
        {u"top/*.txt", u"top/dir/a.txt", true}, // "*" crosses folder separators
        {u"x*y.z", u"xay.z", true},
        {u"a.b*", u"a.bc.d", true},
        {u"*.TXT", u"a.txt", false}, // exact characters: callers fold case
    };
    for (const Case &c : cases)
        EXPECT_EQ(MatchWildcard(c.name, c.pattern, kNameExtension), c.expected) << show(c);
    EXPECT_EQ(MatchWildcard(u"a.txt", u"*.txt", 1), true) << "mode 1 is the same matcher";
}

// Here "?" takes exactly one character, a dot included, and a dot is an ordinary character.
TEST(Wildcard, PlainMatcher)
{
    const Case cases[] = {
        {u"*", u"", true},
        {u"*aa", u"aaa", true},
        {u"a?c", u"abc", true},
        {u"a?c", u"ac", false},
        {u"abc?", u"abc", false},
        {u"a?c", u"a.c", true},
        {u"*.txt", u"b.c.txt", true},
        {u"*.txt", u"a.txt2", false},
        {u"a*b*c", u"aXbYbZc", true},
        {u"a*b*c", u"aXbYbZ", false},
        {u"*.*", u"readme", false},
        {u"", u"", true},
        {u"", u"a", false},
    };
    for (const Case &c : cases)
        EXPECT_EQ(MatchWildcard(c.name, c.pattern, kPlain), c.expected) << show(c);
}

TEST(Wildcard, NullArgumentsThrow104)
{
    // A null name and a null pattern are each rejected, even in mode 0.
    for (auto [name, pattern] :
         {std::pair{(const char16_t *)nullptr, u"*"}, std::pair{u"a", (const char16_t *)nullptr}}) {
        try {
            MatchWildcard(name, pattern, 0);
            FAIL() << "no exception";
        } catch (const ZevException &e) {
            EXPECT_EQ(e.code, err::kBadArgument);
        }
    }
}

// The meaning of each pattern token, searched exhaustively (every split for every "*").
bool reference(std::u16string_view name, std::size_t i, std::u16string_view pattern, std::size_t j,
               bool dos, std::size_t jumpAt, std::size_t jumpResume, std::size_t jumpTarget)
{
    // An exhausted pattern matches only an exhausted name.
    if (j == pattern.size())
        return i == name.size();
    // At the star before the pattern's last dot, the name skips to jumpTarget (unless already past
    // it) and the pattern resumes after the dot, with no other split tried. For "*.txt" against
    // "a.txt2", "txt" is then tried only against "txt2" and fails.
    if (j == jumpAt)
        return reference(name, std::max(i, jumpTarget), pattern, jumpResume, dos, jumpAt,
                         jumpResume, jumpTarget);
    const char16_t c = pattern[j];
    if (c == u'*') {
        // A "*" tries every split, from matching nothing to taking the rest of the name.
        for (std::size_t k = i; k <= name.size(); ++k) {
            if (reference(name, k, pattern, j + 1, dos, jumpAt, jumpResume, jumpTarget))
                return true;
        }
        return false;
    }
    if (c == u'?') {
        // In the dot-aware mode, "?" at the name's end or before a dot consumes nothing.
        if (dos && (i == name.size() || name[i] == u'.'))
            return reference(name, i, pattern, j + 1, dos, jumpAt, jumpResume, jumpTarget);
        return i < name.size() &&
               reference(name, i + 1, pattern, j + 1, dos, jumpAt, jumpResume, jumpTarget);
    }
    return i < name.size() && name[i] == c &&
           reference(name, i + 1, pattern, j + 1, dos, jumpAt, jumpResume, jumpTarget);
}

// The jump exists only in the dot-aware mode, and only when a "*" comes right before the pattern's
// last dot, or before the run of "?" ahead of it.
bool referenceMatch(std::u16string_view name, std::u16string_view pattern, bool dos)
{
    std::size_t jumpAt = SIZE_MAX, jumpResume = 0, jumpTarget = name.size();
    const std::size_t dot = dos ? pattern.rfind(u'.') : std::u16string_view::npos;
    if (dot != std::u16string_view::npos) {
        std::size_t k = dot;
        while (k > 0 && pattern[k - 1] == u'?')
            --k;
        if (k > 0 && pattern[k - 1] == u'*') {
            jumpAt = k - 1;
            jumpResume = dot + 1;
            const std::size_t nameDot = name.rfind(u'.');
            // With no dot in the name the jump lands at its end. "*.*" against "readme": jumpAt 0,
            // resume at 2, target 6, and the final "*" matches the empty rest, so it matches.
            jumpTarget = nameDot == std::u16string_view::npos ? name.size() : nameDot + 1;
        }
    }
    return reference(name, 0, pattern, 0, dos, jumpAt, jumpResume, jumpTarget);
}

// Every string over the alphabet up to maxLength, shortest first: for 4 letters and length 5 that
// is 1 + 4 + 16 + 64 + 256 + 1024 = 1365 strings.
std::vector<std::u16string> allStrings(std::u16string_view alphabet, std::size_t maxLength)
{
    std::vector<std::u16string> out{u""};
    for (std::size_t begin = 0, length = 1; length <= maxLength; ++length) {
        const std::size_t end = out.size();
        for (std::size_t i = begin; i < end; ++i) {
            for (char16_t c : alphabet)
                out.push_back(out[i] + c);
        }
        // The next round extends only the strings made in this round, so each length is built
        // exactly once.
        begin = end;
    }
    return out;
}

TEST(Wildcard, AgreesWithExhaustiveSearch)
{
    // 1365 patterns against 364 names (1 + 3 + 9 + 27 + 81 + 243): every pair is checked in each
    // mode.
    const auto patterns = allStrings(u"a.*?", 5);
    const auto names = allStrings(u"ab.", 5);
    for (std::uint32_t mode : {kNameExtension, kPlain}) {
        std::size_t mismatches = 0;
        for (const auto &pattern : patterns) {
            for (const auto &name : names) {
                // Every mode below kPlain is treated as the dot-aware one.
                const bool expected = referenceMatch(name, pattern, mode < kPlain);
                // Only the first five mismatches per mode are reported, but all are counted.
                if (MatchWildcard(std::u16string_view(name), pattern, mode) != expected &&
                    ++mismatches <= 5) {
                    ADD_FAILURE() << "mode " << mode << " pattern '" << ZevString(pattern).Utf8()
                                  << "' name '" << ZevString(name).Utf8() << "'";
                }
            }
        }
        EXPECT_EQ(mismatches, 0u) << "mode " << mode;
    }
}

} // namespace
} // namespace zev
