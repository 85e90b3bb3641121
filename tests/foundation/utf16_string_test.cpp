// Strings, buffers and code-page conversions.
#include "foundation/exception.h"
#include "foundation/utf16_string.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cstring>
#include <functional>
#include <string>

namespace zev {
namespace {

// Runs f and returns the code of a ZevException it throws, or 0 if it returns normally; other
// exception types pass through.
int codeOf(const std::function<void()> &f)
{
    try {
        f();
    } catch (const ZevException &e) {
        return e.code;
    }
    return 0;
}

TEST(ZevBuffer, OperationsAndErrors)
{
    ZevBuffer b;
    EXPECT_EQ(codeOf([&] { b.Allocate(0, true); }), 104);
    EXPECT_TRUE(b.Empty());
    b.Allocate(8, true);
    EXPECT_EQ(b.Size(), 8u);
    EXPECT_EQ(b.Data()[7], 0);
    // A null source with count 0 clears the buffer and leaves Data() null, but a non-null source
    // with count 0 throws 104.
    EXPECT_EQ(codeOf([&] { b.Assign("x", 0); }), 104);
    b.Assign(nullptr, 0);
    EXPECT_TRUE(b.Empty());
    EXPECT_EQ(b.Data(), nullptr);
    b.Assign("secret", 6);
    // The copy owns separate storage, so Wipe on b zeroes b's bytes but keeps its size 6 and
    // leaves copy's "secret" intact.
    ZevBuffer copy(b);
    EXPECT_NE(copy.Data(), b.Data());
    EXPECT_EQ(std::memcmp(copy.Data(), "secret", 6), 0);
    b.Wipe();
    EXPECT_EQ(b.Data()[0], 0);
    EXPECT_EQ(b.Size(), 6u);
    // Detach hands the array to the caller and empties copy; Attach then gives it to b, so the
    // array has one owner at a time.
    std::uint8_t *owned = copy.Detach();
    EXPECT_TRUE(copy.Empty());
    b.Attach(owned, 6, false);
    EXPECT_EQ(b.Data(), owned);
    ZevBuffer empty;
    b.AssignFrom(empty);
    EXPECT_TRUE(b.Empty());
}

TEST(ZevString, ReserveGrowsExactlyAndTruncateKeepsCapacity)
{
    ZevString s;
    // Capacity counts bytes including the terminator: Reserve(10) gives (10 + 1) × 2 = 22, and
    // reaching 13 characters grows exactly to (13 + 1) × 2 = 28.
    s.Reserve(10);
    EXPECT_EQ(s.Capacity(), 22u);
    s.Append(u"abc");
    EXPECT_EQ(s.Capacity(), 22u) << "enough room: no new array";
    s.Append(u"0123456789");
    EXPECT_EQ(s.Capacity(), 28u) << "exactly 13 characters and the NUL";
    s.Truncate(0);
    EXPECT_TRUE(s.Empty());
    EXPECT_EQ(s.Capacity(), 28u);
    s.Append(u"xyz", 2);
    EXPECT_EQ(s, u"xy");
    s.Append(nullptr);
    s.Append(u"q", 0);
    EXPECT_EQ(s, u"xy");
    s.Append(s.c_str()); // appending itself
    EXPECT_EQ(s, u"xyxy");
}

TEST(ZevString, MidAndFindOperations)
{
    ZevString empty, out;
    // An empty string throws 103 for any Mid; a start past the length 9 throws 104, while start 9
    // itself yields nothing.
    EXPECT_EQ(codeOf([&] { empty.Mid(out, 0, 1); }), 103);
    ZevString s(u"a/b/c.txt");
    EXPECT_EQ(codeOf([&] { s.Mid(out, 10, 1); }), 104);
    s.Mid(out, 9, 5);
    EXPECT_TRUE(out.Empty()) << "start equal to the length appends nothing";
    s.Mid(out, 2, 3);
    EXPECT_EQ(out, u"b/c");

    struct Case {
        const char *what;
        std::int32_t actual, expected;
    } cases[] = {
        {"Find", s.Find(u"/", 0), 1},
        {"Find from", s.Find(u"/", 2), 3},
        {"Find missing", s.Find(u"zz", 0), -1},
        {"FindFirstOf", s.FindFirstOf(u"./", 0), 1},
        {"FindFirstOf past end", s.FindFirstOf(u"./", 20), -1},
        {"ReverseFind", s.ReverseFind(u'/'), 3},
        {"ReverseFind skip", s.ReverseFind(u'/', 6), 1},
        {"ReverseFind length", s.ReverseFind(u'/', 0, 3), 1},
        {"ReverseFind nothing left", s.ReverseFind(u'/', 9), -1},
        {"FindLastOf", s.FindLastOf(u"./", 0, -1), 5},
    };
    // In "a/b/c.txt", length 9, ReverseFind's second argument skips characters from the end:
    // skipping 6 leaves "a/b" and finds 1, skipping 9 leaves nothing; a start past the end gives
    // -1, not an exception.
    for (const auto &c : cases)
        EXPECT_EQ(c.actual, c.expected) << c.what;
}

TEST(ZevString, StartsEndsWith)
{
    ZevString s(u"archive.zip"), unallocated;
    EXPECT_TRUE(s.StartsWith(u"arch"));
    EXPECT_FALSE(s.StartsWith(u"Arch"));
    EXPECT_TRUE(s.EndsWith(u".zip"));
    EXPECT_TRUE(s.EndsWith(u""));
    // An empty suffix matches an allocated string, but an unallocated string matches nothing, not
    // even "", and a null suffix never matches.
    EXPECT_FALSE(s.EndsWith(nullptr));
    EXPECT_FALSE(unallocated.EndsWith(u""));
    EXPECT_FALSE(s.EndsWith(u"a long suffix.zip"));
    EXPECT_TRUE(s.EndsWithChar(u'p'));
    EXPECT_FALSE(unallocated.EndsWithChar(u'p'));
}

// Case mapping follows the process's locale, as the programs set it at start.
class LocaleScope {
public:
    // The name setlocale returns may be overwritten by the next call, so it is copied into m_old
    // before switching LC_CTYPE to C.UTF-8.
    LocaleScope() : m_old(std::setlocale(LC_CTYPE, nullptr))
    {
        std::setlocale(LC_CTYPE, "C.UTF-8");
    }
    ~LocaleScope() { std::setlocale(LC_CTYPE, m_old.c_str()); }

private:
    std::string m_old;
};

TEST(ZevString, Comparisons)
{
    LocaleScope locale;
    const char16_t *a = u"abc";
    struct Case {
        const char16_t *x, *y;
        int count, ordinal, noCase;
    } cases[] = {
        {nullptr, nullptr, -1, 0, 0}, {nullptr, u"a", -1, -1, -1},
        {u"a", nullptr, -1, 1, 1},    {a, a, -1, 0, 0},
        {u"abc", u"ABC", -1, 1, 0},   {u"abc", u"abd", 2, 0, 0},
        {u"ab", u"abc", -1, -1, -1},  {u"École", u"école", -1, -1, 0},
    };
    for (const auto &c : cases) {
        // Count -1 compares whole strings and count 2 only "ab" against "ab"; null sorts first,
        // two nulls are equal, ordinal order puts "abc" after "ABC" and "École" before "école",
        // and CompareNoCase folds both pairs to equal.
        EXPECT_EQ(ZevString::Compare(c.x, c.y, c.count), c.ordinal);
        EXPECT_EQ(ZevString::CompareNoCase(c.x, c.y, c.count), c.noCase);
    }
    EXPECT_EQ(ZevString::Collate(nullptr, u"a"), -1);
}

TEST(ZevString, CaseMapping)
{
    LocaleScope locale;
    ZevString s(u"Dossier/ÉTÉ.TXT");
    s.MakeLower();
    EXPECT_EQ(s, u"dossier/été.txt");
    s.MakeUpper();
    EXPECT_EQ(s, u"DOSSIER/ÉTÉ.TXT");
    s.ReplaceChar(u'/', u'\\');
    EXPECT_EQ(s, u"DOSSIER\\ÉTÉ.TXT");
}

struct ConversionCase {
    const char *what;
    std::uint32_t codePage;
    std::string narrow;
    std::u16string wide;
};

TEST(CodePages, RoundTrips)
{
    const ConversionCase cases[] = {
        {"utf-8", text::kCodePageUtf8, "\xC3\xA9t\xC3\xA9 \xF0\x9F\x98\x80", u"été 😀"},
        {"ansi is utf-8", text::kCodePageAnsi, "\xC3\xA7", u"ç"},
        {"cp850", 850, "\x82\x87\x90", u"éçÉ"},
        {"oem is 850", text::kCodePageOem, "\xD5", u"ı"},
        {"cp1252", 1252, "\x80\xE9", u"€é"},
        {"cp437", 437, "\xC9", u"╔"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        ZevString s(c.narrow.c_str(), c.codePage);
        EXPECT_EQ(s.View(), c.wide);
        ZevBuffer out;
        std::uint32_t length = 0;
        // ToNarrow returns a pointer into out: length excludes the terminator, and out holds
        // length + 1 bytes with a NUL at bytes[length].
        const char *bytes = s.ToNarrow(out, length, c.codePage);
        ASSERT_NE(bytes, nullptr);
        EXPECT_EQ(std::string(bytes, length), c.narrow);
        EXPECT_EQ(out.Size(), length + 1);
        EXPECT_EQ(bytes[length], 0);
    }
}

TEST(CodePages, LenientAnsiReading)
{
    // Not valid UTF-8: the whole text is read as Windows-1252, nothing is lost.
    ZevString latin("caf\xE9 \x80", text::kCodePageAnsi);
    EXPECT_EQ(latin, u"café €");
    // Strict UTF-8 marks the bad byte instead.
    ZevString strict("caf\xE9", text::kCodePageUtf8);
    EXPECT_EQ(strict, u"caf\uFFFD");
    EXPECT_TRUE(text::IsValidUtf8("\xC3\xA9", 2));
    EXPECT_FALSE(text::IsValidUtf8("\xC0\xAF", 2)) << "overlong form";
    EXPECT_FALSE(text::IsValidUtf8("\xED\xA0\x80", 3)) << "encoded surrogate";
}

// Names that are not UTF-8 (Latin-1 names on old disks) survive the trip through ZevString:
// each undecodable byte travels as a reserved code point and comes back as the same byte.
TEST(CodePages, SystemNamesRoundTrip)
{
    const std::string names[] = {"caf\xE9.zip", "\xFF\xFE/\x80x", "d\xC3\xA9j\xC3\xA0",
                                 "\xC3",        "\xED\xA0\x80",   "ok"};
    for (const std::string &name : names) {
        SCOPED_TRACE(name);
        const ZevString s = ZevString::FromUtf8(name);
        EXPECT_EQ(s.Utf8(), name);
        ZevBuffer out;
        std::uint32_t length = 0;
        const char *bytes = s.ToNarrow(out, length, text::kCodePageAnsi);
        // ToNarrow can answer null, as it does for an unallocated string below, so a null result
        // is read as "" before comparing.
        EXPECT_EQ(std::string(bytes ? bytes : "", length), name);
        ZevString system(name.c_str(), text::kCodePageSystem);
        // Reading the bytes as kCodePageSystem must give the same code points as FromUtf8, so
        // names decoded either way compare equal.
        EXPECT_EQ(system, s);
    }
    const ZevString latin = ZevString::FromUtf8("caf\xE9");
    const char16_t expected[] = {u'c', u'a', u'f', text::EscapedByte(0xE9), 0};
    // Only the byte that is not valid UTF-8 becomes EscapedByte(0xE9); well-formed sequences still
    // decode to their real characters.
    EXPECT_EQ(latin, expected);
    EXPECT_EQ(ZevString::FromUtf8("d\xC3\xA9j\xC3\xA0"), u"d\u00e9j\u00e0");
}

TEST(CodePages, UnmappableCharacters)
{
    ZevBuffer out;
    std::uint32_t length = 0;
    ZevString euro(u"€");
    // A character absent from the target code page throws 107, and so does a lone surrogate even
    // when ANSI is UTF-8.
    EXPECT_EQ(codeOf([&] { euro.ToNarrow(out, length, 850); }), 107);
    ZevString kanji(u"日本");
    EXPECT_EQ(codeOf([&] { kanji.ToNarrow(out, length, 1252); }), 107);
    const char16_t lone[] = {u'a', 0xD800, 0};
    ZevString surrogate(lone);
    EXPECT_EQ(codeOf([&] { surrogate.ToNarrow(out, length, text::kCodePageAnsi); }), 107);

    // Undefined byte of 1252: the explicit operation throws 107, the constructor stays empty.
    ZevString target;
    EXPECT_EQ(codeOf([&] { target.AppendNarrow("\x81", ZevString::kAll, 1252); }), 107);
    ZevString constructed("\x81", 1252);
    EXPECT_TRUE(constructed.Empty());
    // An unknown code page number throws 100, not 107.
    EXPECT_EQ(codeOf([&] { target.AppendNarrow("x", ZevString::kAll, 12345); }), 100);

    ZevString none;
    EXPECT_EQ(none.ToNarrow(out, length), nullptr);
    EXPECT_EQ(length, 0u);
}

TEST(ZevString, Utf8Helpers)
{
    ZevString s = ZevString::FromUtf8("dossier/résumé.txt");
    EXPECT_EQ(s, u"dossier/résumé.txt");
    EXPECT_EQ(s.Utf8(), "dossier/résumé.txt");
    const char16_t lone[] = {u'a', 0xDC00, u'b', 0};
    // A lone low surrogate has no code point, so Utf8 writes U+FFFD (EF BF BD) in its place and
    // carries on with "b".
    EXPECT_EQ(ZevString(lone).Utf8(), "a\xEF\xBF\xBD"
                                      "b");
}

} // namespace
} // namespace zev
