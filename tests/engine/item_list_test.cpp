// Item lists: counting, every sort order, and the selection of items by pattern.
#include "engine/item_list.h"
#include "engine/item_tree.h"
#include "engine/selector.h"
#include "foundation/exception.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zev {
namespace {

// An entry with every field a sort order reads.
class SortItem : public ZevItemBase {
public:
    // A null comment is kept apart from an empty one: m_hasComment records which was given, so
    // GetComment can answer nullptr, and the comment order puts items without a comment first.
    SortItem(const char16_t *name, std::uint64_t size, std::uint64_t packed, std::uint64_t time,
             std::uint32_t method, std::uint32_t crc, const char16_t *comment, std::uint32_t volume,
             std::uint64_t offset)
        : ZevItemBase(name), m_method(method), m_crc(crc), m_comment(comment ? comment : u""),
          m_hasComment(comment != nullptr)
    {
        // The archive attribute makes every entry a file rather than a folder, so no entry is
        // dropped by a kind filter.
        SetAttributes(attr::kArchive);
        SetUncompressedSize(size);
        SetCompressedSize(packed);
        // Only the last-write slot is filled; the expectation for code 4 follows this column: 10,
        // 20, 20, 30, 40.
        SetTime(ZevTime(time), kTimeLastWrite);
        // SetLocation takes the offset first and the volume second; the expectation for code 10
        // puts volume 0 (offsets 50, 100, 900) before volume 1 (offsets 0, 5).
        SetLocation(offset, volume);
    }
    std::uint32_t GetMethod() override { return m_method; }
    std::uint32_t GetCRC() override { return m_crc; }
    // Answers nullptr when the constructor got no comment, and the stored text otherwise, even
    // when that text is empty.
    const char16_t *GetComment() override { return m_hasComment ? m_comment.c_str() : nullptr; }

private:
    std::uint32_t m_method, m_crc;
    ZevString m_comment;
    bool m_hasComment;
};

// Rewinds first, so an enumerator that has already been read still yields its whole sequence; it
// collects own names, not paths.
std::vector<std::string> ownNames(ZevItemEnumerator &items)
{
    std::vector<std::string> names;
    items.Rewind();
    while (ZevItem *item = items.Next())
        names.push_back(item->GetOwnName().Utf8());
    return names;
}

// Reads GetAt from index 0 until it returns null, which it does past the last item; the true
// argument clears the string before the full name is written.
std::vector<std::string> fullNames(ZevItemList &list)
{
    std::vector<std::string> names;
    for (std::uint32_t i = 0; ZevItem *item = list.GetAt(i); ++i) {
        ZevString name;
        item->GetName(name, 0, true);
        names.push_back(name.Utf8());
    }
    return names;
}

using Names = std::vector<std::string>;

TEST(ItemList, SortOrders)
{
    // name, size, packed, time, method, crc, comment, volume, offset
    ZevPtr<ZevItemList> list = CreateItemList();
    // The array holds each item through a ZevPtr for the whole test; the order written here is
    // what code 0 and an unknown code both reproduce.
    const ZevPtr<ZevItem> items[] = {
        ZevMake<SortItem>(u"b.txt", 100, 50, 30, 8, 7, u"beta", 0, 900).get(),
        ZevMake<SortItem>(u"a.c", 300, 300, 10, 0, 9, nullptr, 1, 5).get(),
        ZevMake<SortItem>(u"C.txt", 200, 20, 20, 12, 1, u"Alpha", 0, 100).get(),
        ZevMake<SortItem>(u"readme", 100, 90, 20, 8, 3, u"alpha", 1, 0).get(),
        ZevMake<SortItem>(u"B.TXT", 0, 0, 40, 8, 5, nullptr, 0, 50).get(),
    };
    for (const auto &item : items)
        list->Add(item.get());

    // Worked rows: code 3 runs up the size column 0, 100, 100, 200, 300 and breaks the 100/100 tie
    // ordinally ("b.txt" before "readme"); code 8 runs up the CRC column 1, 3, 5, 7, 9; code 6
    // puts the two zero ratios first, with B.TXT before a.c because 'B' sorts before 'a'.
    struct Case {
        // In the table, 0x8000 reverses an order and 0x4000 makes ties compare without case; the
        // low bits choose the key.
        std::uint32_t code;
        Names expected;
    } cases[] = {
        {0, {"b.txt", "a.c", "C.txt", "readme", "B.TXT"}},
        {1, {"B.TXT", "C.txt", "a.c", "b.txt", "readme"}},
        {0x4001, {"a.c", "B.TXT", "b.txt", "C.txt", "readme"}}, // tie B.TXT/b.txt by collation
        {2, {"readme", "B.TXT", "a.c", "C.txt", "b.txt"}},      // no extension first; "TXT" < "c"
        {3, {"B.TXT", "b.txt", "readme", "C.txt", "a.c"}},      // 100/100 tie by name
        {4, {"a.c", "C.txt", "readme", "b.txt", "B.TXT"}},
        {5, {"B.TXT", "C.txt", "b.txt", "readme", "a.c"}},
        // ratios x 10000: b 500000, a 0, C 900000, readme 100000, B.TXT 0 (empty)
        {6, {"B.TXT", "a.c", "readme", "b.txt", "C.txt"}},
        {7, {"a.c", "B.TXT", "b.txt", "readme", "C.txt"}},
        {8, {"C.txt", "readme", "B.TXT", "b.txt", "a.c"}},
        {9, {"B.TXT", "a.c", "C.txt", "readme", "b.txt"}},      // no comment first, ties ordinal
        {0x4009, {"a.c", "B.TXT", "C.txt", "readme", "b.txt"}}, // all ties broken without case
        {10, {"B.TXT", "C.txt", "b.txt", "readme", "a.c"}},
        {0x8000 | 1, {"readme", "b.txt", "a.c", "C.txt", "B.TXT"}},
        {0x8000, {"B.TXT", "readme", "C.txt", "a.c", "b.txt"}}, // reversed enumeration order
        {77, {"b.txt", "a.c", "C.txt", "readme", "B.TXT"}},     // unknown: no sorting
    };
    // Each code gets a fresh enumerator from the same list, so one sort leaves no trace on the
    // next; the hex code in the message names the failing row.
    for (const Case &c : cases) {
        ZevPtr<ZevItemEnumerator> sorted;
        // kAll lets files and folders through; every SortItem is a file, so nothing is filtered
        // out.
        list->Enumerate(sorted, item_kind::kAll, c.code);
        EXPECT_EQ(ownNames(*sorted), c.expected) << "sort code " << std::hex << c.code;
    }
}

TEST(ItemList, FullNameOrderIsComponentByComponent)
{
    // The separators make the root create "a" and "A-z" as implicit folders on the way.
    ZevPtr<ZevRootFolder> root = ZevMake<ZevRootFolder>();
    for (const char16_t *name : {u"a.txt", u"a/x", u"a/B", u"A-z/q", u"b"})
        ASSERT_TRUE(root->InsertItem(ZevMake<ZevItemBase>(name).get(), 0));
    ZevPtr<ZevItemEnumerator> all;
    // true walks the whole tree, not only the root's own children.
    root->Enumerate(all, item_kind::kAll, true, sort_code::kFullName);
    // A folder comes right before its contents. Comparing whole strings instead would put
    // "a.txt" before "a/" ("." sorts before "/") and split "a/" from its contents.
    std::vector<std::string> names;
    while (ZevItem *item = all->Next()) {
        ZevString name;
        item->GetName(name, 0, true);
        names.push_back(name.Utf8());
    }
    // Worked order: "A-z" sorts before "a" ordinally ('A' before 'a'); inside "a", "B" precedes
    // "x"; "a.txt" follows everything under "a/" because the component "a" is a prefix of "a.txt".
    EXPECT_EQ(names, (Names{"A-z/", "A-z/q", "a/", "a/B", "a/x", "a.txt", "b"}));

    root->Enumerate(all, item_kind::kAll, true, sort_code::kFullNameNoCase);
    // Without case, "a" comes before "A-z" as a prefix of it, and "A-z" comes before "a.txt"
    // because '-' sorts before '.'; each folder is still followed directly by its contents.
    EXPECT_EQ(ownNames(*all), (Names{"a", "B", "x", "A-z", "q", "a.txt", "b"}));
    root->Enumerate(all, item_kind::kAll, true, sort_code::kFullName | sort_code::kReverse);
    // Reversing the whole order brings the last top-level item, "b", to the front.
    EXPECT_EQ(ownNames(*all).front(), "b");
}

TEST(ItemList, CountsAndKinds)
{
    ZevPtr<ZevItemList> list = CreateItemList();
    // A ZevFolderItem counts as a folder without any attribute being set.
    ZevPtr<ZevFolderItem> folder = ZevMake<ZevFolderItem>(u"d");
    list->Add(folder.get());
    for (const char16_t *name : {u"f1", u"f2"}) {
        ZevPtr<ZevItemBase> file = ZevMake<ZevItemBase>(name);
        file->SetAttributes(attr::kArchive);
        list->Add(file.get());
    }
    std::uint32_t files = 0, folders = 0;
    // CountByKind fills both counters; Count with each kind mask must agree with it.
    list->CountByKind(files, folders);
    EXPECT_EQ(files, 2u);
    EXPECT_EQ(folders, 1u);
    EXPECT_EQ(list->Count(item_kind::kFolders), 1u);
    EXPECT_EQ(list->Count(item_kind::kFiles), 2u);
    EXPECT_EQ(list->Count(item_kind::kAll), 3u);
    ZevPtr<ZevItemEnumerator> onlyFiles;
    // Sort code 0 keeps insertion order, so only the kind filtering is under test.
    list->Enumerate(onlyFiles, item_kind::kFiles, 0);
    EXPECT_EQ(ownNames(*onlyFiles), (Names{"f1", "f2"}));
    // Index 3 is one past the three items; GetAt answers null rather than throwing, which is what
    // fullNames relies on to stop.
    EXPECT_EQ(list->GetAt(3), nullptr);
    // Adding null is refused with an exception rather than stored.
    EXPECT_THROW(list->Add(nullptr), ZevException);
}

class Selection : public ::testing::Test {
protected:
    // The names create the implicit folders "Top" and "Top/sub"; "empty/" becomes an explicit
    // folder through its trailing separator.
    void SetUp() override
    {
        for (const char16_t *name :
             {u"Top/A.TXT", u"Top/sub/b.txt", u"readme", u"c.txt", u"empty/"}) {
            ZevPtr<ZevItemBase> item = ZevMake<ZevItemBase>(name);
            item->SetAttributes(attr::kArchive);
            ASSERT_TRUE(root->InsertItem(item.get(), 0));
        }
    }
    // Each test gets its own tree through the fixture, so selections never see items left by
    // another test.
    ZevPtr<ZevRootFolder> root = ZevMake<ZevRootFolder>();
};

TEST_F(Selection, ByPatternOnFullNames)
{
    struct Case {
        const char16_t *pattern;
        bool recursive, caseSensitive;
        Names expected;
    } cases[] = {
        {u"*",
         true,
         false,
         {"empty/", "Top/", "Top/sub/", "Top/sub/b.txt", "Top/A.TXT", "c.txt", "readme"}},
        {u"*", false, false, {"empty/", "Top/", "c.txt", "readme"}},
        {u"*.txt", true, false, {"Top/sub/b.txt", "Top/A.TXT", "c.txt"}},
        {u"*.txt", true, true, {"Top/sub/b.txt", "c.txt"}},
        {u"top/*", true, false, {"Top/", "Top/sub/", "Top/sub/b.txt", "Top/A.TXT"}},
        {u"*.txt", false, false, {"c.txt"}},
        {u"readme", true, false, {"readme"}},
        {u"*/", true, false, {"empty/", "Top/", "Top/sub/"}},
    };
    for (const Case &c : cases) {
        // The last argument is the selector; null leaves the pattern and the two flags to decide.
        ZevPtr<ZevItemList> list =
            SelectItems(root.get(), c.pattern, c.recursive, c.caseSensitive, nullptr);
        EXPECT_EQ(fullNames(*list), c.expected)
            << ZevString(c.pattern).Utf8() << " recursive " << c.recursive;
    }
}

TEST_F(Selection, SelectorDecidesInstead)
{
    ZevPtr<ZevObject> object;
    // CreateSelector fills the object, and QuerySelector returns its selector interface.
    CreateSelector(object);
    ZevSelector *selector = QuerySelector(object.get());
    selector->SetExcludedAttributes(attr::kDirectory);
    // With a selector passed, the selector decides which items are taken, using its attributes and
    // the pattern it is given.
    ZevPtr<ZevItemList> list = SelectItems(root.get(), u"*.TXT", true, false, selector);
    EXPECT_EQ(fullNames(*list), (Names{"Top/sub/b.txt", "Top/A.TXT", "c.txt"}))
        << "folders left out by the selector's attributes; names compared without case";
    ASSERT_TRUE(selector->GetIncludeList());
    // The pattern is held lower-cased in the include list, since case was not significant for this
    // call.
    EXPECT_EQ(std::u16string_view(selector->GetIncludeList()), u"*.txt")
        << "the caller's selector keeps the pattern";
    // The second call with the same pattern and selector must not extend the include list again;
    // the record size stays at the fixed part plus one copy of the pattern.
    SelectItems(root.get(), u"*.TXT", true, false, selector);
    EXPECT_EQ(selector->GetRecordSize(), kSelectorRecordFixedSize + 2 * 7) << "added once";
}

TEST_F(Selection, Errors)
{
    // Runs the call and returns the code of the ZevException it throws, or 0 when nothing is
    // thrown, so a missing throw fails the comparison instead of ending the test.
    auto code = [](auto &&call) {
        try {
            call();
        } catch (const ZevException &e) {
            return e.code;
        }
        return 0;
    };
    // A null folder and a null pattern are told apart: kNullObject for the first, kBadArgument for
    // the second.
    EXPECT_EQ(code([&] { SelectItems(nullptr, u"*", true, false, nullptr); }), err::kNullObject);
    EXPECT_EQ(code([&] { SelectItems(root.get(), nullptr, true, false, nullptr); }),
              err::kBadArgument);
}

} // namespace
} // namespace zev
