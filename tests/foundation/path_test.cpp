// Path and name utilities.
#include "foundation/exception.h"
#include "foundation/path.h"

#include <gtest/gtest.h>

namespace zev {
namespace {

TEST(JoinPath, AddsOneSeparator)
{
    struct Case {
        const char16_t *folder, *name, *expected;
    } cases[] = {
        {u"/dest", u"a.txt", u"/dest/a.txt"},
        {u"/dest/", u"a.txt", u"/dest/a.txt"},
        {u"C:\\dest\\", u"a.txt", u"C:\\dest\\a.txt"},
        {u"", u"a", u"/a"},
    };
    for (const auto &c : cases) {
        ZevString out;
        // Exactly one separator joins the parts: an existing trailing slash or backslash is
        // reused, and an empty folder still yields a leading "/".
        JoinPath(out, c.folder, c.name);
        EXPECT_EQ(out, c.expected);
    }
    ZevString out;
    EXPECT_THROW(JoinPath(out, nullptr, u"a"), ZevException);
}

TEST(PathComponents, LastCountLeading)
{
    struct Case {
        const char16_t *path, *last;
        std::uint32_t count;
    } cases[] = {
        {u"a/b/", u"b/", 2}, {u"a/b/c", u"c", 3}, {u"c", u"c", 1},
        {u"C:x", u"x", 1},   {u"a\\b", u"b", 2},  {u"/", u"/", 1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(ZevString(c.path).Utf8()));
        // LastComponent keeps a trailing separator ("a/b/" gives "b/"), a drive prefix is not a
        // component ("C:x" gives "x", count 1), and a lone "/" is its own component.
        EXPECT_EQ(std::u16string_view(LastComponent(c.path, WideLength(c.path))), c.last);
        EXPECT_EQ(CountComponents(c.path), c.count);
    }
    EXPECT_THROW(LastComponent(u"x", 0), ZevException);

    ZevString out;
    // Components before the last keep their separator: two of "a/b/c" give "a/b/", and asking for
    // more components than exist returns false.
    EXPECT_TRUE(LeadingComponents(out, u"a/b/c", 2));
    EXPECT_EQ(out, u"a/b/");
    EXPECT_TRUE(LeadingComponents(out, u"a/b/c", 3));
    EXPECT_EQ(out, u"a/b/c");
    EXPECT_FALSE(LeadingComponents(out, u"a/b", 4));
}

TEST(StripExtension, OnlyAfterTheLastSeparator)
{
    struct Case {
        const char16_t *path;
        bool noFolder;
        const char16_t *expected;
    } cases[] = {
        {u"dir/file.tar.gz", false, u"dir/file.tar"},
        {u"dir.d/file", false, u"dir.d/file"},
        {u"file.txt", false, u"file.txt"},
        {u"file.txt", true, u"file"},
    };
    for (const auto &c : cases) {
        ZevString out;
        // The extension is cut only from the last component, so "dir.d/file" keeps its dot; with
        // noFolder false a path lacking any separator keeps its extension, with true it loses it.
        StripExtension(out, c.path, ZevString::kAll, c.noFolder);
        EXPECT_EQ(out, c.expected);
    }
}

TEST(ReplaceInvalidChars, OnlyForHostsWithLowBits)
{
    char16_t name[] = u"a:b*c?.txt";
    EXPECT_EQ(ReplaceInvalidChars(name, WideLength(name), 0), 0u);
    EXPECT_EQ(std::u16string_view(name), u"a:b*c?.txt");
    // Host 0 leaves the name alone and answers 0; host 0x0B turns ':', '*' and '?' into '_' in
    // place and answers the count, 3.
    EXPECT_EQ(ReplaceInvalidChars(name, WideLength(name), 0x0B), 3u);
    EXPECT_EQ(std::u16string_view(name), u"a_b_c_.txt");
    EXPECT_THROW(ReplaceInvalidChars(name, 0, 1), ZevException);
}

TEST(CanonicalPath, Table)
{
    struct Case {
        const char16_t *path;
        std::uint32_t host, flags;
        const char16_t *expected;
        std::uint32_t result;
    } cases[] = {
        {u"/a/./b/../c", 0, 0, u"a/c", 0x01},
        {u"../x", 0, 0, u"x", 0x02 | (1u << 16)},
        {u"C:/dir/f", 0, 0x08, u"dir/f", 0x08},
        {u"C:/dir/f", 0, 0, u"C:/dir/f", 0},
        {u"a\\b\\c", 0, 0, u"a/b/c", 0},
        {u"a//b/", 0, 0, u"a/b/", 0x04},
        {u"a//b/", 0, 0x04, u"a/b", 0x04},
        {u"a/b:c", 0x0B, 0, u"a/b_c", 0x10},
        {u"a/b:c", 0, 0, u"a/b:c", 0},
        // The last component obeys the "." and ".." rules too, so nothing can climb out.
        {u"a/..", 0, 0, u"", 0},
        {u"../..", 0, 0, u"", 0x02 | (2u << 16)},
        {u"..", 0, 0, u"", 0x02 | (1u << 16)},
        {u"a/.", 0, 0, u"a/", 0x04},
        {u"a/b/../../../x", 0, 0, u"x", 0x02 | (1u << 16)},
        {u"a\\..\\..\\x", 0, 0, u"x", 0x02 | (1u << 16)},
        {u"/etc/passwd", 0, 0, u"etc/passwd", 0x01},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(ZevString(c.path).Utf8());
        ZevString out;
        // Result bits as the table pins them: 0x01 leading slash dropped, 0x02 a ".." climbed past
        // the top with the climb count from bit 16, 0x04 empty or "." parts removed, 0x08 drive
        // stripped, 0x10 characters replaced; "a/b/../../../x" climbs once, giving "x" and
        // 0x10002.
        EXPECT_EQ(CanonicalPath(out, c.path, c.host, c.flags), c.result);
        EXPECT_EQ(out, c.expected);
    }
    ZevString out;
    EXPECT_THROW(CanonicalPath(out, nullptr, 0, 0), ZevException);
}

TEST(CanonicalPath, LengthLimit)
{
    std::u16string longName(300, u'n');
    std::u16string path = longName + u"/f";
    ZevString out;
    // Flag 0x20 cuts an over-long component and reports 0x20: the 300 characters become 252 under
    // host 0 and 251 under host 0x03, plus the untouched "/f".
    EXPECT_EQ(CanonicalPath(out, path.c_str(), 0, 0x20), 0x20u);
    EXPECT_EQ(out.Length(), 252u + 2u);
    EXPECT_EQ(CanonicalPath(out, path.c_str(), 0x03, 0x20), 0x20u);
    EXPECT_EQ(out.Length(), 251u + 2u);
}

TEST(StoredName, Modes)
{
    struct Case {
        std::uint32_t mode;
        const char16_t *base, *path, *expected;
    } cases[] = {
        {1, u"C:/data/", u"C:/data/sub/f.txt", u"sub/f.txt"},
        {2, u"C:/data/", u"C:/other/f.txt", u"other/f.txt"},
        {1, u"C:/data/", u"C:/data/", u""},
        {0, nullptr, u"/home/u/f.txt", u"f.txt"},
        {3, u"/home/", u"/home/u/../f.txt", u"home/f.txt"},
    };
    for (const auto &c : cases) {
        ZevString out;
        // Mode 1 strips the base and yields "" when the path is the base, mode 2 drops only the
        // drive, mode 0 keeps just the name, and mode 3 resolves ".." and drops the root.
        StoredName(out, c.mode, c.base, c.path);
        EXPECT_EQ(out, c.expected);
    }
}

TEST(PathForm, ShortForms)
{
    struct Case {
        std::uint32_t form;
        const char16_t *path, *expected;
    } cases[] = {
        {0, u"C:\\Long Folder\\file.text", u"C:\\Long Folder\\file.text"},
        {1, u"C:\\Long Folder Name\\my file.html", u"C:\\LONGFO~1\\MYFILE.HTM"},
        {1, u"a;b.txt", u"A_B~1.TXT"},
        {2, u"C:\\Long Folder Name\\my file.html", u"LONG_FOL\\MY_FILE.HTM"},
    };
    for (const auto &c : cases) {
        ZevString out;
        // Form 1 makes upper-case short names with a ~1 tail, dropping spaces and turning ';' into
        // '_'; form 2 drops the drive, turns spaces into '_' and cuts at eight characters without
        // a tail.
        PathForm(out, c.form, c.path);
        EXPECT_EQ(out, c.expected) << out.Utf8();
    }
}

TEST(IsContainedRelativePath, RejectsEveryEscape)
{
    struct Case {
        const char16_t *name;
        bool contained;
    } cases[] = {
        {u"a/b.txt", true}, {u"a\\b", true},       {u"..", false},     {u".", false},
        {u"../x", false},   {u"a/../../x", false}, {u"/etc/x", false}, {u"a\\..\\..\\x", false},
        {u"C:x", false},    {u"", false},          {u"a/..b", true},
    };
    // Rejects "." and "..", any climb out, absolute and drive-prefixed names and the empty name,
    // while "..b" counts as an ordinary name.
    for (const auto &c : cases)
        EXPECT_EQ(IsContainedRelativePath(c.name), c.contained) << ZevString(c.name).Utf8();
}

} // namespace
} // namespace zev
