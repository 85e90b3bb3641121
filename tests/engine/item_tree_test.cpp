// The item tree: implicit folders, name rules, names that try to climb out, ordering, lookups,
// and a randomised comparison of one large folder with a simple model.
#include "engine/item_tree.h"

#include "codecs/crc32.h"
#include "engine/archive_context.h"
#include "engine/item_list.h"
#include "formats/archive_open.h"
#include "foundation/exception.h"
#include "io/memory_stream.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

namespace zev {
namespace {

// The archive attribute marks a file; separators in the name are split into folders by InsertItem.
ZevPtr<ZevItem> file(const char16_t *name)
{
    ZevPtr<ZevItemBase> item = ZevMake<ZevItemBase>(name);
    item->SetAttributes(attr::kArchive);
    return ZevPtr<ZevItem>(item.get());
}

// A stored folder entry that is no folder item (as a format's directory entry is).
ZevPtr<ZevItem> folderEntry(const char16_t *name)
{
    // The directory attribute makes a folder entry even when the name has no trailing separator.
    ZevPtr<ZevItemBase> item = ZevMake<ZevItemBase>(name);
    item->SetAttributes(attr::kDirectory);
    return ZevPtr<ZevItem>(item.get());
}

std::string fullName(ZevItem *item)
{
    // Null becomes "<null>", so tables can expect a failed insert or lookup by name.
    if (!item)
        return "<null>";
    ZevString name;
    item->GetName(name, 0, true);
    return name.Utf8();
}

// Own names of a folder's children in GetItemAt order.
std::vector<std::string> children(ZevFolder &folder, std::uint32_t kinds = item_kind::kAll)
{
    std::vector<std::string> names;
    for (std::uint32_t i = 0;; ++i) {
        // Asks with kAll so the index runs over folders and files together and filters by kind
        // here; stopping at the first null relies on the indexes having no gaps.
        ZevItem *item = folder.GetItemAt(i, item_kind::kAll);
        if (!item)
            break;
        // An item counts as a folder when its properties carry kFolder.
        if (kinds & ((item->GetProperties() & item_prop::kFolder) ? item_kind::kFolders
                                                                  : item_kind::kFiles))
            names.push_back(item->GetOwnName().Utf8());
    }
    return names;
}

// Every item of the tree, depth first.
std::vector<ZevItem *> everything(ZevFolder &folder)
{
    ZevPtr<ZevItemEnumerator> items;
    // true walks recursively; sort code 0 keeps the tree's own depth-first order.
    folder.Enumerate(items, item_kind::kAll, true, 0);
    std::vector<ZevItem *> out;
    while (ZevItem *item = items->Next())
        out.push_back(item);
    return out;
}

class ItemTree : public ::testing::Test {
protected:
    // Each call builds a fresh file item; flags go straight to InsertItem.
    ZevItem *insert(const char16_t *name, std::uint32_t flags = 0)
    {
        return root->InsertItem(file(name).get(), flags);
    }
    ZevFolderItem *folderAt(const char16_t *path)
    {
        // From turns the found item into a ZevFolderItem; tests call this only on paths they made
        // folders.
        return ZevFolderItem::From(root->FindItem(path, item_kind::kFolders));
    }
    ZevPtr<ZevRootFolder> root = ZevMake<ZevRootFolder>();
};

TEST_F(ItemTree, FoldersOnTheWayAreMadeImplicitly)
{
    ZevItem *c = insert(u"a/b/c.txt");
    ASSERT_TRUE(c);
    EXPECT_EQ(fullName(c), "a/b/c.txt");
    ZevItem *a = root->FindItem(u"a", item_kind::kFolders);
    ZevItem *b = root->FindItem(u"a/b", item_kind::kFolders);
    ASSERT_TRUE(a && b);
    // Exactly kFolder and kImplicit: no other property bit is set on a folder made on the way.
    EXPECT_EQ(a->GetProperties(), item_prop::kFolder | item_prop::kImplicit);
    EXPECT_EQ(fullName(b), "a/b/");
    // Both sides go through From, so the comparison sees the folder object whichever interface
    // pointer GetParent returns.
    EXPECT_EQ(static_cast<void *>(ZevFolderItem::From(c->GetParent())),
              static_cast<void *>(ZevFolderItem::From(b)));
    EXPECT_EQ(insert(u"a/b/d.txt")->GetParent(), c->GetParent()) << "made once, then reused";
    // a, b, c.txt and d.txt.
    EXPECT_EQ(root->Count(item_kind::kAll, true), 4u);
    // An insert marks the tree changed.
    EXPECT_TRUE(root->IsChanged());
}

TEST_F(ItemTree, ExplicitFolderAfterImplicitMergesIntoIt)
{
    insert(u"a/b/c.txt");
    ZevItem *implicit = root->FindItem(u"a", item_kind::kFolders);
    // A stored folder entry that is no folder item; inserting it must not add a second "a".
    ZevPtr<ZevItem> entry = folderEntry(u"a/");
    entry->SetTime(ZevTime(1234), kTimeLastWrite);
    ZevItem *result = root->InsertItem(entry.get(), 0);
    EXPECT_EQ(result, implicit) << "the implicit folder is the result";
    EXPECT_EQ(result->GetProperties() & item_prop::kImplicit, 0) << "now explicit";
    EXPECT_EQ(result->GetTime(kTimeLastWrite).Get(), 1234u);
    // The implicit folder now wraps the entry, which is where the time checked above comes from.
    EXPECT_EQ(ZevFolderItem::From(result)->GetEntry(), entry.get());
    // a, b and c.txt.
    EXPECT_EQ(root->Count(item_kind::kAll, true), 3u) << "nothing added, nothing lost";

    // An explicit folder item arriving with children of its own hands them over too.
    insert(u"x/one");
    // It gets its own child before joining the tree, so the merge must move "two" into the
    // existing "x".
    ZevPtr<ZevFolderItem> explicitFolder = ZevMake<ZevFolderItem>(u"x");
    ASSERT_TRUE(explicitFolder->InsertItem(file(u"two").get(), 0));
    ZevItem *x = root->InsertItem(explicitFolder.get(), 0);
    ASSERT_TRUE(x);
    EXPECT_EQ(children(*ZevFolderItem::From(x)), (std::vector<std::string>{"one", "two"}));
    // After the merge the incoming folder is left empty.
    EXPECT_EQ(explicitFolder->Count(item_kind::kAll, false), 0u);

    // A second explicit folder of the same name is a duplicate like any other.
    EXPECT_EQ(root->InsertItem(folderEntry(u"a").get(), 0), nullptr);
}

TEST_F(ItemTree, TrailingSeparatorMakesAFolder)
{
    ZevPtr<ZevItem> entry = file(u"dir/"); // file attributes, but the name says folder
    // The trailing separator wins over the file attribute.
    ZevItem *result = root->InsertItem(entry.get(), 0);
    ASSERT_TRUE(result);
    EXPECT_TRUE(ZevFolderItem::From(result));
    EXPECT_EQ(root->FindItem(u"dir", item_kind::kFolders), result);
    EXPECT_EQ(root->FindItem(u"dir", item_kind::kFiles), nullptr);
    // The separator is taken off the entry's own name.
    EXPECT_EQ(entry->GetOwnName(), u"dir");
    // The new folder takes children like an implicit one.
    ASSERT_TRUE(insert(u"dir/inside"));
    EXPECT_EQ(fullName(root->FindItem(u"dir/inside", item_kind::kFiles)), "dir/inside");
}

TEST_F(ItemTree, TakenNames)
{
    ASSERT_TRUE(insert(u"f"));
    EXPECT_EQ(insert(u"f"), nullptr) << "duplicate without flags";
    // The default root compares names exactly, so "F" is a new name.
    EXPECT_TRUE(insert(u"F")) << "names that differ in case are distinct";
    EXPECT_EQ(root->InsertItem(folderEntry(u"f").get(), 0), nullptr)
        << "a folder may not take a file's name";
    insert(u"d/x");
    // "d" was made a folder by "d/x", so a file named "d" clashes with it.
    EXPECT_EQ(insert(u"d"), nullptr) << "nor a file a folder's";

    struct Case {
        const char16_t *name;
        const char *expected;
    } renamed[] = {{u"f", "f(1)"}, {u"f", "f(2)"}, {u"d", "d(1)"}, {u"F", "F(1)"}};
    // kRename appends the lowest free number in parentheses: the second and third "f" become
    // "f(1)" and "f(2)"; "d" clashes with the folder and becomes "d(1)"; "F" is numbered on its
    // own.
    for (const Case &c : renamed) {
        ZevItem *item = insert(c.name, insert_flag::kRename);
        ASSERT_TRUE(item) << c.expected;
        EXPECT_EQ(item->GetOwnName().Utf8(), c.expected);
        // kRenamed marks that the name kept differs from the one given.
        EXPECT_TRUE(item->GetProperties() & item_prop::kRenamed);
    }

    // A freed number is handed out again before higher ones.
    ASSERT_TRUE(root->RemoveItem(root->FindItem(u"f(1)", item_kind::kFiles)));
    EXPECT_EQ(insert(u"f", insert_flag::kRename)->GetOwnName(), u"f(1)");

    // Empty names start at "(0)".
    EXPECT_EQ(insert(u""), nullptr);
    // Empty names are numbered from 0: "(0)", then "(1)".
    EXPECT_EQ(insert(u"", insert_flag::kRename)->GetOwnName(), u"(0)");
    EXPECT_EQ(insert(u"", insert_flag::kRename)->GetOwnName(), u"(1)");
}

TEST_F(ItemTree, NumberedNamesRunOut)
{
    ASSERT_TRUE(insert(u"n"));
    // These renames produce "n(1)" through "n(999)".
    for (int i = 1; i <= 999; ++i)
        ASSERT_TRUE(insert(u"n", insert_flag::kRename)) << i;
    // No number beyond 999 is tried, so the next rename fails with null.
    EXPECT_EQ(insert(u"n", insert_flag::kRename), nullptr);
    // "n" plus its 999 numbered copies.
    EXPECT_EQ(root->Count(item_kind::kFiles, false), 1000u);
}

TEST_F(ItemTree, ReplaceTakesTheNamesakesPlace)
{
    ZevPtr<ZevItem> old = file(u"r.txt");
    ASSERT_TRUE(root->InsertItem(old.get(), 0));
    ZevPtr<ZevItem> replacement = file(u"r.txt");
    // The result is the replacement itself, now in the old item's place.
    EXPECT_EQ(root->InsertItem(replacement.get(), insert_flag::kReplace), replacement.get());
    // The replaced item stays alive through the test's ZevPtr but is detached.
    EXPECT_EQ(old->GetParent(), nullptr) << "the namesake is taken out";
    EXPECT_EQ(root->FindItem(u"r.txt", item_kind::kFiles), replacement.get());
    EXPECT_EQ(root->Count(item_kind::kAll, false), 1u);
    // A name that differs in case is no namesake: it joins, it does not replace.
    ZevPtr<ZevItem> other = file(u"R.TXT");
    // With kReplace and no exact namesake, the item is simply added.
    EXPECT_EQ(root->InsertItem(other.get(), insert_flag::kReplace), other.get());
    EXPECT_EQ(replacement->GetParent(), static_cast<ZevItem *>(root.get()));
    EXPECT_EQ(root->Count(item_kind::kAll, false), 2u);
    // Replace does not cross kinds: a folder namesake still takes the name.
    insert(u"d/x");
    // "d" is a folder; a file with kReplace does not replace it.
    EXPECT_EQ(insert(u"d", insert_flag::kReplace), nullptr);
}

TEST_F(ItemTree, AppendedItemsFollowTheOrderedOnes)
{
    insert(u"m");
    // kAppend places the item after the ordered children, in arrival order.
    insert(u"z", insert_flag::kAppend);
    insert(u"a");
    // kAppend skips the duplicate check, so a second "z" is accepted.
    insert(u"z", insert_flag::kAppend); // no name check
    insert(u"b", insert_flag::kAppend);
    // "a" and "m" are kept in order; "z", "z", "b" follow as they arrived, unsorted.
    EXPECT_EQ(children(*root), (std::vector<std::string>{"a", "m", "z", "z", "b"}));
    // Lookup still finds an appended item even though it sits out of order.
    EXPECT_TRUE(root->FindItem(u"b", item_kind::kFiles));
}

// Names that try to leave the tree, or to name it or its parent. Nothing may come out named "."
// or "..", and nothing may land anywhere but inside the root.
TEST_F(ItemTree, NamesNeverClimbOut)
{
    struct Case {
        const char16_t *name;
        const char *fullName; // "<null>": nothing inserted (without kRename)
        bool renamed;         // kRenamed: the name had to be changed
    } cases[] = {
        {u"../x", "x", true},
        {u"a/../../x", "x", true},
        {u"a\\..\\..\\y", "y", true},
        {u"/etc/passwd", "etc/passwd", false},
        {u"\\\\server\\share\\f", "server/share/f", false},
        {u"C:/w/f", "w/f", false},
        {u"a/./b//c", "a/b/c", false},
        {u"a/b/../c", "a/c", false},
        {u"..", "<null>", false},
        {u".", "<null>", false},
        {u"../..", "<null>", false},
        {u"a/b/..", "a/", false}, // names folder a
    };
    // Worked rows: "../x" would leave the root and is pulled back to "x" with kRenamed; the
    // leading "/", the "\\\\server\\share" prefix and the "C:" drive are dropped without kRenamed;
    // "a/b/../c" resolves inside the tree to "a/c"; "a/b/.." lands on folder "a" itself.
    for (const Case &c : cases) {
        SCOPED_TRACE(ZevString(c.name).Utf8());
        // A fresh tree per row, so no row meets items from an earlier one.
        ZevPtr<ZevRootFolder> tree = ZevMake<ZevRootFolder>();
        // Flags 0: a name that reduces to nothing gives null rather than a numbered item.
        ZevItem *item = tree->InsertItem(file(c.name).get(), 0);
        EXPECT_EQ(fullName(item), c.fullName);
        if (item) {
            EXPECT_EQ((item->GetProperties() & item_prop::kRenamed) != 0, c.renamed);
        }
        // Every item, implicit folders included, is checked: no own name is "." or "..", and none
        // holds a separator.
        for (ZevItem *any : everything(*tree)) {
            const auto own = any->GetOwnName().View();
            EXPECT_NE(own, u".");
            EXPECT_NE(own, u"..");
            EXPECT_EQ(own.find_first_of(u"/\\"), std::u16string_view::npos);
        }
    }
    // A folder entry that names the root ("./", as archives made from "." hold) creates
    // nothing, even with kRename; an empty file name is numbered.
    for (const char16_t *name : {u".", u"./", u"..", u"../", u"a/..", u"./.", u"/"}) {
        SCOPED_TRACE(ZevString(name).Utf8());
        ZevPtr<ZevRootFolder> tree = ZevMake<ZevRootFolder>();
        // Even kRename numbers nothing when the name resolves to the root or above it.
        EXPECT_EQ(tree->InsertItem(folderEntry(name).get(), insert_flag::kRename), nullptr);
        EXPECT_EQ(tree->InsertItem(file(name).get(), insert_flag::kRename), nullptr);
        // A "(" in any own name would show that something was numbered.
        for (ZevItem *any : everything(*tree))
            EXPECT_EQ(any->GetOwnName().Utf8().find('('), std::string::npos) << fullName(any);
    }
    // An empty file name with kRename is numbered "(0)", unlike a name that reduces to the root.
    EXPECT_EQ(fullName(root->InsertItem(file(u"").get(), insert_flag::kRename)), "(0)");
    // "./a/./b" is "a/b", and "./a/" merges into the folder made for it.
    ASSERT_TRUE(root->InsertItem(file(u"./a/./b").get(), insert_flag::kRename));
    // "./a/" is the folder "a", so it merges into the implicit folder instead of adding one.
    ASSERT_TRUE(root->InsertItem(folderEntry(u"./a/").get(), insert_flag::kRename));
    EXPECT_EQ(fullName(root->FindItem(u"a/b", item_kind::kFiles)), "a/b");
    // Name resolution here, per the message: "(0)", "a/" and "a/b".
    EXPECT_EQ(root->Count(item_kind::kAll, true), 3u) << "(0), a/ and a/b";
}

TEST_F(ItemTree, RelativeNamesFromASubfolder)
{
    insert(u"a/b/keep");
    ZevFolderItem *b = folderAt(u"a/b");
    ASSERT_TRUE(b);
    // Names inserted through a subfolder resolve from it: "../up" lands in "a".
    ZevItem *up = b->InsertItem(file(u"../up").get(), 0);
    EXPECT_EQ(fullName(up), "a/up");
    EXPECT_FALSE(up->GetProperties() & item_prop::kRenamed) << "still inside the tree";
    // Three levels up from "a/b" passes the root; the walk stops there and marks the item renamed.
    ZevItem *top = b->InsertItem(file(u"../../../top").get(), 0);
    EXPECT_EQ(fullName(top), "top");
    EXPECT_TRUE(top->GetProperties() & item_prop::kRenamed) << "stopped at the root";
    // A leading separator starts from the root, not from "b".
    EXPECT_EQ(fullName(b->InsertItem(file(u"/abs").get(), 0)), "abs");
    // A folder cannot be moved below itself.
    ZevFolderItem *a = folderAt(u"a");
    // Moving "a" under its own descendant "b" is refused with an exception, and "b" keeps its
    // place.
    EXPECT_THROW(b->InsertItem(a, 0), ZevException);
    EXPECT_EQ(fullName(b), "a/b/");
}

TEST_F(ItemTree, FolderOnTheWayTakenByAFile)
{
    ASSERT_TRUE(insert(u"f"));
    // "f" is a file, so the folder "f" that "f/x" needs cannot be made.
    EXPECT_EQ(insert(u"f/x"), nullptr);
    // With kRename the folder on the way is numbered ("f(1)"), not the last component.
    ZevItem *x = insert(u"f/x", insert_flag::kRename);
    EXPECT_EQ(fullName(x), "f(1)/x");
    EXPECT_TRUE(x->GetProperties() & item_prop::kRenamed);
    // The next rename finds "f(1)" already a folder and reuses it instead of making "f(2)".
    EXPECT_EQ(fullName(insert(u"f/y", insert_flag::kRename)), "f(1)/y") << "the same folder";
    insert(u"g");
    insert(u"g(1)");
    // "g" and "g(1)" are both files, so the folder becomes "g(2)".
    EXPECT_EQ(fullName(insert(u"g/z", insert_flag::kRename)), "g(2)/z");
}

TEST_F(ItemTree, OrderAndCaseRule)
{
    for (const char16_t *name : {u"b", u"A", u"c", u"a.txt", u"B2"})
        insert(name);
    insert(u"Zdir/x");
    insert(u"adir/x");
    insert(u"a");
    // Worked order: folders first, "adir" before "Zdir" since a precedes z without case; "A" and
    // "a" tie without case and fall back to ordinal order, 'A' before 'a'; "b" precedes "B2" as a
    // prefix of "b2".
    EXPECT_EQ(children(*root),
              (std::vector<std::string>{"adir", "Zdir", "A", "a", "a.txt", "b", "B2", "c"}))
        << "folders first, each list without regard to case, then ordinal";
    EXPECT_TRUE(root->FindItem(u"Zdir/x", item_kind::kFiles));
    // Lookups compare exactly even though the lists are ordered without case.
    EXPECT_EQ(root->FindItem(u"ZDIR/X", item_kind::kFiles), nullptr) << "lookups are exact";
    EXPECT_EQ(root->FindItem(u"a", item_kind::kFiles)->GetOwnName(), u"a");
    EXPECT_EQ(root->FindItem(u"A", item_kind::kFiles)->GetOwnName(), u"A");

    ZevPtr<ZevRootFolder> sensitive = ZevMake<ZevRootFolder>();
    // In a case-sensitive root the lists are in plain ordinal order, uppercase letters before
    // lowercase.
    sensitive->SetCaseSensitive(true);
    for (const char16_t *name : {u"b", u"A", u"a", u"B"})
        ASSERT_TRUE(sensitive->InsertItem(file(name).get(), 0)) << "distinct when case counts";
    EXPECT_EQ(children(*sensitive), (std::vector<std::string>{"A", "B", "a", "b"}));
    EXPECT_EQ(sensitive->FindItem(u"b", item_kind::kFiles)->GetOwnName(), u"b");

    // Switching the rule re-sorts every folder of the tree.
    insert(u"deep/Name");
    insert(u"deep/b");
    // The switch is made on the root and reaches "deep": "Name" now sorts before "b" because 'N'
    // comes before 'b', where without case the order was "b", "Name".
    root->SetCaseSensitive(true);
    EXPECT_EQ(children(*folderAt(u"deep")), (std::vector<std::string>{"Name", "b"}));
    EXPECT_TRUE(root->FindItem(u"deep/Name", item_kind::kFiles));
    EXPECT_FALSE(root->FindItem(u"DEEP/name", item_kind::kFiles));
    EXPECT_TRUE(folderAt(u"deep")->IsCaseSensitive());
}

TEST_F(ItemTree, FindItem)
{
    insert(u"a/b/c.txt");
    insert(u"a/f");
    ZevFolderItem *b = folderAt(u"a/b");
    ASSERT_TRUE(b);
    struct Case {
        ZevFolder *from;
        const char16_t *path;
        std::uint32_t kinds;
        const char *expected;
    } cases[] = {
        {root.get(), u"a/b/c.txt", item_kind::kAll, "a/b/c.txt"},
        {root.get(), u"a\\b\\c.txt", item_kind::kFiles, "a/b/c.txt"},
        {root.get(), u"a/b/c.txt", item_kind::kFolders, "<null>"},
        {root.get(), u"a/b/", item_kind::kFolders, "a/b/"},
        {root.get(), u"a/f/x", item_kind::kAll, "<null>"}, // f is no folder
        {root.get(), u"a/missing", item_kind::kAll, "<null>"},
        {b, u".", item_kind::kFolders, "a/b/"},
        {b, u"..", item_kind::kFolders, "a/"},
        {b, u"../f", item_kind::kFiles, "a/f"},
        {b, u"../../../a/f", item_kind::kFiles, "a/f"}, // never above the root
        {b, u"/a/f", item_kind::kFiles, "a/f"},
        {b, u"./c.txt", item_kind::kFiles, "a/b/c.txt"},
        {root.get(), u"", item_kind::kAll, "<null>"},
    };
    // Worked rows: backslashes separate like slashes; "." and ".." resolve from "b";
    // "../../../a/f" climbs past the root, stops there and comes back down; a leading "/" starts
    // at the root; "a/f/x" fails because "f" is a file.
    for (const Case &c : cases)
        EXPECT_EQ(fullName(c.from->FindItem(c.path, c.kinds)), c.expected)
            << ZevString(c.path).Utf8();
    // A null path throws rather than returning null.
    EXPECT_THROW(root->FindItem(nullptr, item_kind::kAll), ZevException);
}

TEST_F(ItemTree, CountAndGetItemAt)
{
    insert(u"d1/x");
    insert(u"d1/sub/y");
    // The trailing separator makes "d2" an empty folder.
    insert(u"d2/");
    insert(u"f1");
    insert(u"f2");
    EXPECT_EQ(root->Count(item_kind::kFolders, false), 2u);
    EXPECT_EQ(root->Count(item_kind::kFiles, false), 2u);
    EXPECT_EQ(root->Count(item_kind::kAll, false), 4u);
    // d1, d1/sub and d2.
    EXPECT_EQ(root->Count(item_kind::kFolders, true), 3u);
    // x, y, f1 and f2.
    EXPECT_EQ(root->Count(item_kind::kFiles, true), 4u);
    EXPECT_EQ(root->Count(item_kind::kAll, true), 7u);

    // One index over the subfolders, then the files; the mask says which part may answer.
    EXPECT_EQ(root->GetItemAt(0, item_kind::kAll)->GetOwnName(), u"d1");
    EXPECT_EQ(root->GetItemAt(2, item_kind::kAll)->GetOwnName(), u"f1");
    // Index 1 is the second folder slot, "d2".
    EXPECT_EQ(root->GetItemAt(1, item_kind::kFolders)->GetOwnName(), u"d2");
    EXPECT_EQ(root->GetItemAt(2, item_kind::kFolders), nullptr);
    // Index 0 belongs to a folder, so a files-only mask gets null rather than the first file.
    EXPECT_EQ(root->GetItemAt(0, item_kind::kFiles), nullptr);
    EXPECT_EQ(root->GetItemAt(3, item_kind::kFiles)->GetOwnName(), u"f2");
    // The root has four children, so index 4 is past the end.
    EXPECT_EQ(root->GetItemAt(4, item_kind::kAll), nullptr);
}

TEST_F(ItemTree, EnumerationIsDepthFirst)
{
    for (const char16_t *name : {u"b/y", u"a/z", u"a/s/t", u"top", u"b/x"})
        insert(name);
    std::vector<std::string> names;
    for (ZevItem *item : everything(*root))
        names.push_back(fullName(item));
    // Each folder is listed right before its contents, and subfolders before files ("a/s/" before
    // "a/z").
    EXPECT_EQ(names,
              (std::vector<std::string>{"a/", "a/s/", "a/s/t", "a/z", "b/", "b/x", "b/y", "top"}));
    ZevPtr<ZevItemEnumerator> files;
    root->Enumerate(files, item_kind::kFiles, false, 0);
    // Without recursion, "top" is the only file.
    EXPECT_EQ(files->GetCount(), 1u);
}

TEST_F(ItemTree, RemoveAndRename)
{
    ZevItem *x = insert(u"x");
    // The ZevPtr keeps x alive after it leaves the tree, so the calls on x below act on a live
    // object.
    ZevPtr<ZevItem> held(x);
    // Reset first, so the check below sees RemoveItem itself mark the change.
    root->SetChanged(false);
    EXPECT_TRUE(root->RemoveItem(x));
    EXPECT_TRUE(root->IsChanged());
    // The second removal finds no such child and returns false.
    EXPECT_FALSE(root->RemoveItem(x)) << "no longer a child";
    EXPECT_EQ(x->GetParent(), nullptr);
    EXPECT_EQ(root->FindItem(u"x", item_kind::kAll), nullptr);

    // A child renamed in place stays findable under its new name only, and in order.
    for (const char16_t *name : {u"k1", u"k2", u"k3"})
        insert(name);
    ZevItem *k2 = root->FindItem(u"k2", item_kind::kFiles);
    // Renaming an item that sits in a folder re-files it under the new name, which now sorts
    // first.
    k2->SetName(u"a0");
    EXPECT_EQ(root->FindItem(u"a0", item_kind::kFiles), k2);
    EXPECT_EQ(root->FindItem(u"k2", item_kind::kFiles), nullptr);
    EXPECT_EQ(children(*root), (std::vector<std::string>{"a0", "k1", "k3"}));

    // Inserting an item that sits in another folder moves it.
    ZevItem *moved = root->InsertItem(file(u"d/m").get(), 0);
    ASSERT_TRUE(moved);
    ZevPtr<ZevItem> keep(moved);
    // SetName may take a path; inserting the item again moves it into "e", made on the way.
    moved->SetName(u"e/m");
    EXPECT_EQ(root->InsertItem(moved, 0), moved);
    EXPECT_EQ(fullName(moved), "e/m");
    // The emptied "d" stays in the tree.
    EXPECT_EQ(folderAt(u"d")->Count(item_kind::kAll, false), 0u);
}

// One folder driven far past the size where it indexes its children, checked against a plain
// model after every kind of change.
TEST(ItemTreeModel, LargeFolderAgreesWithModel)
{
    // A fixed seed makes any failure repeat.
    std::mt19937 random(12345);
    ZevPtr<ZevRootFolder> root = ZevMake<ZevRootFolder>();
    std::map<std::u16string, bool> model;           // name -> is folder
    // Identity: the model compares names exactly, as the default tree does.
    auto fold = [](std::u16string s) { return s; }; // names compare exactly
    auto randomName = [&] {
        std::u16string s;
        const int length = 1 + static_cast<int>(random() % 3);
        for (int i = 0; i < length; ++i)
            s += static_cast<char16_t>((random() % 2 ? u'a' : u'A') + random() % 6);
        return s;
    };
    for (int step = 0; step < 6000; ++step) {
        const std::u16string name = randomName();
        const auto known = model.find(fold(name));
        // Inserts take half of the steps; removals and renames a quarter each.
        switch (random() % 4) {
        case 0:
        case 1: { // insert a file or a folder
            const bool folder = random() % 3 == 0;
            ZevPtr<ZevItem> item = folder ? folderEntry(name.c_str()) : file(name.c_str());
            ZevItem *result = root->InsertItem(item.get(), 0);
            // Insertion succeeds exactly when the name is new to the model, whatever its kind,
            // since a file and a folder may not share a name.
            EXPECT_EQ(result != nullptr, known == model.end()) << ZevString(name).Utf8();
            if (result)
                model[fold(name)] = folder;
            break;
        }
        case 2: { // remove
            ZevItem *item = root->FindItem(name.c_str(), item_kind::kAll);
            EXPECT_EQ(item != nullptr, known != model.end());
            if (item) {
                EXPECT_TRUE(root->RemoveItem(item));
                model.erase(fold(name));
            }
            break;
        }
        default: { // rename a file in place to a free name
            // The "_" suffix keeps targets apart from the names randomName makes, so a renamed
            // file cannot be looked up by later steps.
            const std::u16string target = randomName() + u"_";
            ZevItem *item = root->FindItem(name.c_str(), item_kind::kFiles);
            // Only files are renamed, and only to a name the model does not hold.
            if (item && !model.count(fold(target))) {
                item->SetName(target.c_str());
                model.erase(fold(name));
                model[fold(target)] = false;
            }
            break;
        }
        }
        // The full comparison runs every 500 steps and once at the end.
        if (step % 500 == 0 || step == 5999) {
            // The lists order names without regard to case, then ordinally.
            auto caseless = [](const std::string &a, const std::string &b) {
                std::string la = a, lb = b;
                std::transform(la.begin(), la.end(), la.begin(), ::tolower);
                std::transform(lb.begin(), lb.end(), lb.begin(), ::tolower);
                // Lower-cases ASCII only, which covers every generated name: caseless order first,
                // exact order to break ties.
                return la != lb ? la < lb : a < b;
            };
            std::vector<std::string> expectedFolders, expectedFiles;
            for (const auto &[key, isFolder] : model)
                (isFolder ? expectedFolders : expectedFiles).push_back(ZevString(key).Utf8());
            std::sort(expectedFolders.begin(), expectedFolders.end(), caseless);
            std::sort(expectedFiles.begin(), expectedFiles.end(), caseless);
            const auto folders = children(*root, item_kind::kFolders);
            const auto files = children(*root, item_kind::kFiles);
            ASSERT_EQ(folders, expectedFolders) << "step " << step;
            ASSERT_EQ(files, expectedFiles) << "step " << step;
            // Every modelled name must be found with its own kind.
            for (const auto &[key, isFolder] : model)
                ASSERT_TRUE(root->FindItem(key.c_str(),
                                           isFolder ? item_kind::kFolders : item_kind::kFiles));
        }
    }
    EXPECT_GT(model.size(), 100u) << "the folder must have grown past its index threshold";
}

TEST(ItemTreeModel, ManyItemsInOneFolder)
{
    // Loading cost must not grow with the square of a folder's size (20,000 entries, shuffled,
    // each checked for duplicates on the way in).
    std::vector<std::u16string> names;
    for (int i = 0; i < 20000; ++i) {
        std::u16string name = u"entry";
        // 7919 shares no factor with 20000, so i × 7919 mod 20000 visits each of 0 to 19999 once
        // and every name is distinct.
        for (char c : std::to_string(i * 7919 % 20000))
            name += static_cast<char16_t>(c);
        names.push_back(name);
    }
    // Shuffled with a fixed seed, so the names do not arrive in sorted order.
    std::shuffle(names.begin(), names.end(), std::mt19937(7));
    ZevPtr<ZevRootFolder> root = ZevMake<ZevRootFolder>();
    for (const auto &name : names)
        ASSERT_TRUE(root->InsertItem(file(name.c_str()).get(), 0));
    // "entry42" is among the names, so a second one is refused.
    EXPECT_EQ(root->InsertItem(file(u"entry42").get(), 0), nullptr);
    EXPECT_EQ(root->Count(item_kind::kFiles, false), 20000u);
    EXPECT_EQ(root->GetItemAt(0, item_kind::kAll)->GetOwnName(), u"entry0");
    // "entry9999" is last: it is greater than every other name in its first differing character
    // or, against "entry999", longer.
    EXPECT_EQ(root->GetItemAt(19999, item_kind::kAll)->GetOwnName(), u"entry9999");
}

TEST_F(ItemTree, NamesThatDifferInCaseAreDistinct)
{
    for (const char16_t *name : {u"readme.txt", u"README.txt", u"dir/a.txt", u"DIR/b.txt"}) {
        // kRename is given, yet no name gets a number: a difference in case alone is no clash.
        ZevItem *item = insert(name, insert_flag::kRename);
        ASSERT_TRUE(item) << ZevString(name).Utf8();
        EXPECT_EQ(fullName(item), ZevString(name).Utf8());
        EXPECT_FALSE(item->GetProperties() & item_prop::kRenamed) << fullName(item);
    }
    // A stored folder entry merges into the implicit folder of exactly its name.
    ZevItem *dir = root->InsertItem(folderEntry(u"DIR/").get(), insert_flag::kRename);
    EXPECT_EQ(dir, folderAt(u"DIR"));
    std::vector<std::string> names;
    for (ZevItem *item : everything(*root))
        names.push_back(fullName(item));
    // "DIR" and "dir" tie without case and fall back to ordinal order, uppercase first.
    EXPECT_EQ(names, (std::vector<std::string>{"DIR/", "DIR/b.txt", "dir/", "dir/a.txt",
                                               "README.txt", "readme.txt"}));
    EXPECT_EQ(root->FindItem(u"dir/b.txt", item_kind::kFiles), nullptr);
    EXPECT_EQ(fullName(root->FindItem(u"DIR/b.txt", item_kind::kFiles)), "DIR/b.txt");
    // Numbered names stay for names that are truly equal.
    EXPECT_EQ(fullName(insert(u"README.txt", insert_flag::kRename)), "README.txt(1)");
    EXPECT_EQ(fullName(insert(u"dir/a.txt", insert_flag::kRename)), "dir/a.txt(1)");
}

// One name of 65,535 characters and 32,767 folder levels: inserting, finding, selecting, walking
// and taking the tree down must neither recurse per level nor rebuild every ancestor's name.
TEST(ItemTreeDeep, LongestNameInsertsWalksAndSelects)
{
    constexpr std::size_t kLevels = 32767;
    std::u16string name;
    // Reserved up front so building the name does not reallocate on the way.
    name.reserve(2 * kLevels + 1);
    for (std::size_t i = 0; i < kLevels; ++i)
        name += u"a/";
    name += u'f';
    // 32,767 "a/" pairs plus "f" give 65,535 characters.
    ASSERT_EQ(name.size(), 65535u);

    ZevPtr<ZevRootFolder> root = ZevMake<ZevRootFolder>();
    // kRename: the first insert has nothing to clash with, so the name is kept.
    ZevItem *deepest = root->InsertItem(file(name.c_str()).get(), insert_flag::kRename);
    ASSERT_TRUE(deepest);
    ZevString full;
    ASSERT_TRUE(deepest->GetName(full, 0, true));
    EXPECT_TRUE(full.View() == name);
    EXPECT_EQ(root->FindItem(name.c_str(), item_kind::kFiles), deepest);
    // The same name again walks the existing folders and numbers only the last component.
    ZevItem *again = root->InsertItem(file(name.c_str()).get(), insert_flag::kRename);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->GetOwnName(), u"f(1)");
    EXPECT_EQ(again->GetParent(), deepest->GetParent());

    // One folder per level.
    EXPECT_EQ(root->Count(item_kind::kFolders, true), kLevels);
    // The folders plus "f" and "f(1)".
    EXPECT_EQ(everything(*root).size(), kLevels + 2);
    ZevPtr<ZevItemList> all = SelectItems(root.get(), u"*", true, false, nullptr);
    EXPECT_EQ(all->Count(item_kind::kAll), kLevels + 2);
    ZevPtr<ZevItemList> one =
        SelectItems(ZevFolderItem::From(deepest->GetParent()), u"*(1)", true, false, nullptr);
    EXPECT_EQ(one->Count(item_kind::kAll), 1u);
}

TEST(ItemTreeHash, NameHashDependsOnTheKey)
{
    // Names whose hashes share their low 12 bits under one key (what a crafted archive would
    // hold against a fixed hash) spread out under another key.
    constexpr std::uint64_t kA0 = 0x0706050403020100ull, kA1 = 0x0F0E0D0C0B0A0908ull;
    std::vector<std::u16string> colliding;
    std::uint64_t target = 0;
    // Candidates "n0", "n1", … are hashed under the first key; the first candidate fixes the
    // 12-bit bucket, and the search runs until 32 names share it.
    for (std::uint32_t i = 0; colliding.size() < 32; ++i) {
        std::u16string candidate = u"n";
        for (char c : std::to_string(i))
            candidate += static_cast<char16_t>(c);
        const std::uint64_t h = detail::HashName(candidate, kA0, kA1) & 0xFFF;
        if (colliding.empty())
            target = h;
        if (h == target)
            colliding.push_back(candidate);
    }
    std::set<std::uint64_t> spread;
    for (const auto &candidate : colliding)
        spread.insert(detail::HashName(candidate, ~kA0, kA1) & 0xFFF);
    EXPECT_GE(spread.size(), 28u);
    // The process key is neither of those, and every length reaches the result.
    EXPECT_NE(detail::HashName(colliding[0]), detail::HashName(colliding[0], kA0, kA1));
    // A trailing zero character changes the hash, so the whole length is hashed rather than
    // stopping at a terminator.
    EXPECT_NE(detail::HashName(u"ab"), detail::HashName(std::u16string_view(u"ab\0", 3)));
    EXPECT_NE(detail::HashName(u""), detail::HashName(std::u16string_view(u"\0", 1)));
}

// Archives are read as Linux peers read them: a stored ZIP built here, opened and extracted by
// the engine.
namespace zipbuild {

// Little-endian, low byte first, as ZIP stores its fields.
void put16(std::vector<std::uint8_t> &b, std::uint32_t v)
{
    b.push_back(static_cast<std::uint8_t>(v));
    b.push_back(static_cast<std::uint8_t>(v >> 8));
}
void put32(std::vector<std::uint8_t> &b, std::uint32_t v)
{
    // Low half first keeps the little-endian order across 32 bits.
    put16(b, v & 0xFFFF);
    put16(b, v >> 16);
}

// Every entry gets the same DOS date and time unless a test sets its own.
struct Entry {
    std::string name;
    std::string data;
    std::uint16_t dosDate = (10u << 9) | (6u << 5) | 15u; // 1990-06-15
    std::uint16_t dosTime = (12u << 11) | (30u << 5);
};

// Local headers with the stored data, the central directory and the end record; Unix modes.
std::vector<std::uint8_t> build(const std::vector<Entry> &entries)
{
    std::vector<std::uint8_t> out, central;
    for (const Entry &e : entries) {
        // A trailing '/' marks a folder entry, which gets directory mode bits in its central
        // record.
        const bool folder = !e.name.empty() && e.name.back() == '/';
        const auto *bytes = reinterpret_cast<const std::uint8_t *>(e.data.data());
        // CRC-32 of the data; the compressed and uncompressed sizes are equal because nothing is
        // compressed.
        const std::uint32_t crc = Crc32(0, bytes, e.data.size());
        const auto size = static_cast<std::uint32_t>(e.data.size());
        // Taken before the local header is written, so the central record points at that header.
        const auto offset = static_cast<std::uint32_t>(out.size());
        put32(out, 0x04034B50);
        put16(out, 10);        // version needed
        put16(out, 0);         // flags
        put16(out, 0);         // stored
        put16(out, e.dosTime); // time
        put16(out, e.dosDate); // date
        put32(out, crc);       // CRC-32
        put32(out, size);      // compressed size
        put32(out, size);      // uncompressed size
        put16(out, static_cast<std::uint32_t>(e.name.size()));
        put16(out, 0); // extra length
        // The name comes first, then the data right after it, since the extra length is 0.
        out.insert(out.end(), e.name.begin(), e.name.end());
        out.insert(out.end(), bytes, bytes + size);

        put32(central, 0x02014B50);
        put16(central, 0x031E); // made by: Unix, 3.0
        put16(central, 10);
        put16(central, 0);
        put16(central, 0);
        put16(central, e.dosTime);
        put16(central, e.dosDate);
        put32(central, crc);
        put32(central, size);
        put32(central, size);
        put16(central, static_cast<std::uint32_t>(e.name.size()));
        put16(central, 0);                                  // extra length
        put16(central, 0);                                  // comment length
        put16(central, 0);                                  // disk
        put16(central, 0);                                  // internal attributes
        put32(central, folder ? 0x41ED0010u : 0x81A40000u); // drwxr-xr-x / -rw-r--r--
        put32(central, offset);
        central.insert(central.end(), e.name.begin(), e.name.end());
    }
    // The central directory starts where the last entry's data ends.
    const auto directoryOffset = static_cast<std::uint32_t>(out.size());
    out.insert(out.end(), central.begin(), central.end());
    put32(out, 0x06054B50);
    // Both disk numbers are zero: a single-part archive.
    put16(out, 0);
    put16(out, 0);
    // The entries on this disk and the total are the same count.
    put16(out, static_cast<std::uint32_t>(entries.size()));
    put16(out, static_cast<std::uint32_t>(entries.size()));
    put32(out, static_cast<std::uint32_t>(central.size()));
    put32(out, directoryOffset);
    put16(out, 0); // comment length
    return out;
}

} // namespace zipbuild

class ItemTreeFromZip : public ::testing::Test {
protected:
    void open(const std::vector<zipbuild::Entry> &entries)
    {
        const std::vector<std::uint8_t> bytes = zipbuild::build(entries);
        // The archive is read from memory; no file is written for it.
        ZevPtr<ZevStream> stream(CreateMemoryStream(bytes).get());
        handle = OpenArchive(root.get(), context.get(), u"memory.zip", 255, stream.get());
    }
    std::vector<std::string> listed()
    {
        std::vector<std::string> out;
        ZevPtr<ZevItemEnumerator> items;
        // Full-name order makes the listing independent of the order of entries in the archive.
        handle->Enumerate(items, item_kind::kAll, true, sort_code::kFullName);
        while (ZevItem *item = items->Next())
            out.push_back(fullName(item));
        return out;
    }
    std::map<std::string, std::string> extracted()
    {
        // Extracts every entry ("*") into the scratch folder.
        handle->Extract(context.get(), u"*", ZevString::FromUtf8(dir.path().string()).c_str(),
                        nullptr, nullptr, nullptr, 0x03);
        std::map<std::string, std::string> out;
        for (const auto &entry : std::filesystem::recursive_directory_iterator(dir.path())) {
            const std::string relative = std::filesystem::relative(entry.path(), dir.path());
            if (entry.is_directory()) {
                // Folders are keyed with a trailing "/" and empty content, matching the names the
                // archive holds.
                out[relative + "/"] = "";
            } else {
                const auto bytes = test::readFile(entry.path());
                out[relative] = std::string(bytes.begin(), bytes.end());
            }
        }
        return out;
    }

    // Members are destroyed in reverse order, so the handle goes before the context and the root
    // it was opened with.
    ZevPtr<ZevRootObject> root = CreateRootObject(0, u"itemtree");
    ZevPtr<ZevArchiveContext> context = CreateArchiveContext(root.get());
    ZevPtr<ZevArchiveHandle> handle;
    test::ScratchDir dir;
};

TEST_F(ItemTreeFromZip, NamesThatDifferInCaseListAndExtractApart)
{
    open({{"readme.txt", "lower"},
          {"README.txt", "UPPER"},
          {"dir/a.txt", "a"},
          {"DIR/b.txt", "b"},
          {"Makefile", "M"},
          {"makefile", "m"}});
    // Full-name order is ordinal here, so the uppercase names come first ("DIR/", "Makefile",
    // "README.txt"), then the lowercase ones.
    EXPECT_EQ(listed(), (std::vector<std::string>{"DIR/", "DIR/b.txt", "Makefile", "README.txt",
                                                  "dir/", "dir/a.txt", "makefile", "readme.txt"}));
    // Each spelling comes out as its own file with its own content, which needs a file system that
    // tells case apart.
    EXPECT_EQ(extracted(), (std::map<std::string, std::string>{{"DIR/", ""},
                                                               {"DIR/b.txt", "b"},
                                                               {"Makefile", "M"},
                                                               {"README.txt", "UPPER"},
                                                               {"dir/", ""},
                                                               {"dir/a.txt", "a"},
                                                               {"makefile", "m"},
                                                               {"readme.txt", "lower"}}));
}

TEST_F(ItemTreeFromZip, DotFolderEntryIsTheRoot)
{
    // As an archive made from "." by a tar-style archiver stores it.
    open({{"./", ""}, {"./x", "x"}, {"./a/", ""}, {"./a/./b", "b"}, {"./a/../c", "c"}});
    // "./" names the root and adds nothing; "./a/./b" is "a/b", and "./a/../c" resolves to "c".
    EXPECT_EQ(listed(), (std::vector<std::string>{"a/", "a/b", "c", "x"}));
    EXPECT_EQ(extracted(), (std::map<std::string, std::string>{
                               {"a/", ""}, {"a/b", "b"}, {"c", "c"}, {"x", "x"}}));
    // The root entry's time (1990) is not given to the destination folder.
    struct stat info {};
    // stat on the scratch folder itself, the extraction destination.
    ASSERT_EQ(::stat(dir.path().c_str(), &info), 0);
    // 700,000,000 seconds falls after the entries' 1990 date, so a folder time taken from the "./"
    // entry would fail this check.
    EXPECT_GT(info.st_mtime, 700000000) << "destination time taken from the \"./\" entry";
}

} // namespace
} // namespace zev
