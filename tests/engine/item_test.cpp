// The item base class, folder items standing for stored entries, identifiers, lifetimes, and the
// compression-method record.
#include "engine/compression_method.h"
#include "engine/item.h"
#include "engine/item_tree.h"
#include "foundation/exception.h"

#include <gtest/gtest.h>

#include <string>

namespace zev {
namespace {

// A format's entry as the formats write them: the base class plus a few stored fields and an
// identifier of its own.
class FormatItem : public ZevItemBase {
public:
    // QueryInterface answers this identifier before deferring to the base class; the folder-item
    // test uses it to see that identifiers the folder does not know reach the wrapped entry.
    static constexpr std::uint32_t kClassId = 168;
    explicit FormatItem(const char16_t *name) : ZevItemBase(name) {}
    void *QueryInterface(std::uint32_t id) override
    {
        // Every other identifier goes to ZevItemBase, so the base's interfaces stay reachable.
        return id == kClassId ? this : ZevItemBase::QueryInterface(id);
    }
    std::uint32_t GetCRC() override { return crc; }
    // An empty comment is reported as absent (null), which keeps Stat's comment bit clear for an
    // item never given one.
    const char16_t *GetComment() override { return comment.Empty() ? nullptr : comment.c_str(); }
    // Overriding the setter lets a folder item that wraps this entry pass comment changes through
    // to it.
    void SetComment(const char16_t *text) override { comment = ZevString(text); }
    std::uint32_t crc = 0;
    ZevString comment;
};

// An archive as far as items see it: an object answering the archive identifier.
class FakeArchive final : public ZevImpl<ZevObject> {
public:
    // Answers only the archive identifier; GetArchive finds the owner by this answer, and null for
    // any other identifier keeps the object from passing as anything else.
    void *QueryInterface(std::uint32_t id) override
    {
        return id == kArchiveInterfaceId ? this : nullptr;
    }
};

// The archive attribute makes the item a file; the name may still hold separators for InsertItem
// to split.
ZevPtr<ZevItem> fileItem(const char16_t *name)
{
    ZevPtr<ZevItemBase> item = ZevMake<ZevItemBase>(name);
    item->SetAttributes(attr::kArchive);
    return ZevPtr<ZevItem>(item.get());
}

// true clears the string first; EXPECT_TRUE records a failed GetName without stopping the test.
std::string fullName(ZevItem *item)
{
    ZevString name;
    EXPECT_TRUE(item->GetName(name, 0, true));
    return name.Utf8();
}

TEST(ItemBase, AttributesDecideTheKind)
{
    struct Case {
        std::uint32_t attributes;
        std::uint16_t kind;
    } cases[] = {
        {attr::kDirectory, item_prop::kFolder},
        {attr::kDirectoryAlt, item_prop::kFolder},
        {attr::kDirectory | attr::kReadOnly, item_prop::kFolder},
        {attr::kArchive, item_prop::kFile},
        {0, item_prop::kFile},
    };
    for (const Case &c : cases) {
        ZevItemBase item;
        // All three bits are set before SetAttributes, so the test sees the attributes replace the
        // file and folder bits while the unrelated encrypted bit stays.
        item.ChangeProperties(item_prop::kEncrypted | item_prop::kFile | item_prop::kFolder, 0);
        item.SetAttributes(c.attributes);
        EXPECT_EQ(item.GetAttributes(), c.attributes);
        // kDirectory with kReadOnly is still a folder, and attributes 0 give a file.
        EXPECT_EQ(item.GetProperties(), item_prop::kEncrypted | c.kind) << c.attributes;
    }
}

TEST(ItemBase, BaseAnswers)
{
    ZevItemBase item(u"x");
    // The ratio is the share saved: packed 25 of 100 gives (100 − 25) / 100 × 100 = 75; packed 150
    // gives −50, a growth.
    item.SetCompressedSize(25);
    item.SetUncompressedSize(100);
    EXPECT_DOUBLE_EQ(item.GetRatio(), 75.0);
    item.SetCompressedSize(150);
    EXPECT_DOUBLE_EQ(item.GetRatio(), -50.0);
    // A zero uncompressed size would divide by zero; the base answers 0 instead.
    item.SetUncompressedSize(0);
    EXPECT_DOUBLE_EQ(item.GetRatio(), 0.0) << "an empty item neither gains nor loses";

    ZevString text(u"junk");
    // The base overwrites "junk" rather than appending to it.
    item.GetMethodName(text);
    EXPECT_EQ(text, u"Store");
    item.GetEncryptionName(text);
    EXPECT_TRUE(text.Empty());
    // The outputs start at 9, so the test sees the base zero them rather than leave them alone.
    std::uint32_t keyLength = 9, flags = 9;
    EXPECT_EQ(item.GetEncryptionInfo(keyLength, flags), 0u);
    EXPECT_EQ(keyLength, 0u);
    EXPECT_EQ(flags, 0u);
    EXPECT_EQ(item.GetStatCapabilities(), 0x001E006Bu);
    EXPECT_EQ(item.GetComment(), nullptr);

    // Only the last write time is kept, and it answers for every kind.
    item.SetTime(ZevTime(5), kTimeLastAccess);
    // A time of another kind is dropped, so the last-write time stays unset.
    EXPECT_FALSE(item.GetTime(kTimeLastWrite).IsSet());
    item.SetTime(ZevTime(7), kTimeLastWrite);
    // Asking for the creation time returns the last-write value, 7.
    EXPECT_EQ(item.GetTime(kTimeCreation).Get(), 7u);

    // ChangeProperties takes bits to set, then bits to clear: 0x0300 set, then 0x0400 set with
    // 0x0100 cleared, gives 0x0200 | 0x0400 = 0x0600.
    item.ChangeProperties(0x0300, 0);
    item.ChangeProperties(0x0400, 0x0100);
    EXPECT_EQ(item.GetProperties(), 0x0600);
    item.ChangeProperties(0x0100, 0x0100); // set wins over clear
    EXPECT_EQ(item.GetProperties() & 0x0100, 0x0100);

    // CheckName hands back a valid name; a null one throws kBadArgument, and FAIL marks the case
    // where nothing was thrown.
    EXPECT_EQ(std::u16string_view(item.CheckName(u"n")), u"n");
    try {
        item.CheckName(nullptr);
        FAIL();
    } catch (const ZevException &e) {
        EXPECT_EQ(e.code, err::kBadArgument);
    }
}

TEST(ItemBase, StatFillsWhatIsAskedAndPresent)
{
    ZevRootFolder root;
    // Inserting with a path makes "top" and "top/dir" implicit folders, which gives the item a
    // full name to report.
    ZevPtr<FormatItem> item = ZevMake<FormatItem>(u"top/dir/f.txt");
    item->SetAttributes(attr::kArchive);
    item->SetUncompressedSize(42);
    ASSERT_TRUE(root.InsertItem(item.get(), 0));

    ZevStat all;
    // A fresh ZevStat asks for every field; Stat clears the bits of fields the item lacks, and
    // true asks for the full path.
    EXPECT_TRUE(item->Stat(all, true, 0));
    EXPECT_EQ(all.Mask(), stat_mask::kName | stat_mask::kAttributes | stat_mask::kSize)
        << "no time and no comment: those bits stay clear";
    EXPECT_EQ(all.name, u"top/dir/f.txt");
    EXPECT_EQ(all.size, 42u);

    item->SetTime(ZevTime(1000), kTimeLastWrite);
    item->SetComment(u"note");
    ZevStat own;
    // With an explicit mask only the requested fields are filled, even though the item now has a
    // time and a comment; false yields the own name "f.txt".
    own.SetMask(stat_mask::kName | stat_mask::kSize);
    item->Stat(own, false, 0);
    EXPECT_EQ(own.Mask(), stat_mask::kName | stat_mask::kSize);
    EXPECT_EQ(own.name, u"f.txt");

    ZevStat timed;
    // A fresh record again, so the time and comment set above now come back.
    item->Stat(timed, false, 0);
    EXPECT_TRUE(timed.Has(stat_mask::kLastWriteTime));
    EXPECT_EQ(timed.lastWriteTime.Get(), 1000u);
    EXPECT_EQ(timed.comment, u"note");
}

TEST(ItemBase, SetFromStatTakesMaskedFields)
{
    ZevStat record;
    // Mask 0 first; SetAttributes and SetSize each mark their field, while the name written
    // straight into the member has no bit and must not be taken.
    record.SetMask(0);
    record.SetAttributes(attr::kDirectory);
    record.SetSize(9);
    record.name = ZevString(u"ignored"); // bit not set
    FormatItem item(u"keep");
    item.SetFromStat(record);
    EXPECT_EQ(item.GetOwnName(), u"keep");
    EXPECT_EQ(item.GetUncompressedSize(), 9u);
    // The directory attribute from the record turns the item into a folder.
    EXPECT_EQ(item.GetProperties() & item_prop::kKindBits, item_prop::kFolder);
    // These setters mark their bits, so the second SetFromStat takes name, comment and time.
    record.SetName(ZevString(u"new"));
    record.SetComment(ZevString(u"c"));
    record.SetTime(kTimeLastWrite, ZevTime(3));
    item.SetFromStat(record);
    EXPECT_EQ(item.GetOwnName(), u"new");
    EXPECT_EQ(std::u16string_view(item.GetComment()), u"c");
    EXPECT_EQ(item.GetTime(kTimeLastWrite).Get(), 3u);
}

TEST(ItemBase, IdentifiersOfEachClass)
{
    ZevItemBase item;
    ZevFolderItem folder;
    ZevRootFolder root;
    struct Case {
        ZevItem *object;
        std::uint32_t id;
        bool answers;
    } cases[] = {
        {&item, 3, true},      {&item, 4, true},   {&item, 108, true}, {&item, 2, false},
        {&item, 103, false},   {&folder, 2, true}, {&folder, 3, true}, {&folder, 103, true},
        {&folder, 102, false}, {&root, 102, true}, {&root, 106, true}, {&root, 2, true},
    };
    // A true row checks that a class answers an identifier; a false row checks that it does not
    // answer one that belongs to another class.
    for (const Case &c : cases)
        EXPECT_EQ(c.object->QueryInterface(c.id) != nullptr, c.answers) << c.id;
    // ZevQuery must land on the ZevFolder subobject, which differs from the ZevItem pointer it was
    // given.
    EXPECT_EQ(ZevQuery<ZevFolder>(static_cast<ZevItem *>(&folder)),
              static_cast<ZevFolder *>(&folder));
}

TEST(ItemBase, GetArchiveWalksUpToTheOwner)
{
    ZevPtr<FakeArchive> archive = ZevMake<FakeArchive>();
    ZevPtr<ZevRootFolder> root = ZevMake<ZevRootFolder>();
    // The archive is the root's parent, not an item; a file three levels down reaches it by
    // walking parents.
    root->SetParent(archive.get());
    ZevItem *file = root->InsertItem(fileItem(u"a/b/c").get(), 0);
    ASSERT_TRUE(file);
    EXPECT_EQ(static_cast<void *>(file->GetArchive()), static_cast<void *>(archive.get()));
    EXPECT_EQ(static_cast<void *>(root->GetArchive()), static_cast<void *>(archive.get()));
    // Once the root has no parent, the walk ends without an archive and returns null.
    root->SetParent(nullptr);
    EXPECT_EQ(file->GetArchive(), nullptr);
}

TEST(ItemBase, FullNames)
{
    ZevRootFolder root;
    ZevItem *file = root.InsertItem(fileItem(u"top/dir/f").get(), 0);
    ASSERT_TRUE(file);
    EXPECT_EQ(fullName(file), "top/dir/f");
    // FindItem takes the path without a trailing separator; the folder's full name adds one.
    ZevItem *dir = root.FindItem(u"top/dir", item_kind::kFolders);
    ASSERT_TRUE(dir);
    EXPECT_EQ(fullName(dir), "top/dir/");
    EXPECT_EQ(fullName(&root), "") << "the root adds nothing";

    // GetName appends unless asked to clear.
    ZevString out(u"x:");
    // false keeps "x:" and appends the full name to it.
    file->GetName(out, 0, false);
    EXPECT_EQ(out, u"x:top/dir/f");
}

TEST(FolderItem, StandsForAStoredFolderEntry)
{
    ZevRootFolder root;
    // The trailing separator makes this entry a folder even though FormatItem is a plain item
    // class, so the root wraps it in a folder item.
    ZevPtr<FormatItem> entry = ZevMake<FormatItem>(u"docs/");
    entry->crc = 0xABCD;
    entry->SetComment(u"folder note");
    entry->SetTime(ZevTime(77), kTimeLastWrite);
    ZevItem *result = root.InsertItem(entry.get(), 0);
    ASSERT_TRUE(result);
    EXPECT_NE(result, entry.get()) << "a plain entry is wrapped in a folder item";
    EXPECT_TRUE(result->QueryInterface(ZevFolder::kInterfaceId));
    // Identifiers unknown to the folder item are forwarded to the entry and return the entry's own
    // pointer.
    EXPECT_EQ(result->QueryInterface(FormatItem::kClassId), static_cast<void *>(entry.get()))
        << "identifiers the folder does not know reach the entry";
    // CRC, comment and time are all answered from the wrapped entry.
    EXPECT_EQ(result->GetCRC(), 0xABCDu);
    EXPECT_EQ(std::u16string_view(result->GetComment()), u"folder note");
    EXPECT_EQ(result->GetTime(kTimeLastWrite).Get(), 77u);
    EXPECT_EQ(result->GetProperties() & item_prop::kKindBits, item_prop::kFolder);
    EXPECT_EQ(fullName(result), "docs/");
    EXPECT_EQ(fullName(entry.get()), "docs/") << "the entry sits where its folder sits";

    result->SetComment(u"changed");
    EXPECT_EQ(entry->comment, u"changed") << "setters reach the entry";
    // Giving the wrapper a file attribute does not change its kind.
    result->SetAttributes(attr::kArchive);
    EXPECT_EQ(result->GetProperties() & item_prop::kKindBits, item_prop::kFolder)
        << "a folder item stays a folder";
}

TEST(FolderItem, ChildrenOutliveTheirTree)
{
    ZevPtr<ZevItem> kept;
    ZevPtr<ZevItem> keptFolder;
    {
        ZevPtr<ZevRootFolder> root = ZevMake<ZevRootFolder>();
        // InsertItem returns a raw pointer; holding it in a ZevPtr keeps "c.txt", and "a" below,
        // referenced after the root goes.
        kept = root->InsertItem(fileItem(u"a/b/c.txt").get(), 0);
        keptFolder = root->FindItem(u"a", item_kind::kFolders);
        ASSERT_TRUE(kept && keptFolder);
    }
    // The root is gone: "a" survives (we hold it) with its subtree, detached from the root.
    EXPECT_EQ(keptFolder->GetParent(), nullptr);
    // "b" is still alive through "a", so the full name still walks up through both folders and
    // stops where the root used to be.
    EXPECT_EQ(fullName(kept.get()), "a/b/c.txt");
    // Dropping the last reference to "a" releases it, and "b" with it.
    keptFolder.reset();
    EXPECT_EQ(kept->GetParent(), nullptr) << "b went away, c no longer points at it";
    EXPECT_EQ(fullName(kept.get()), "c.txt");
}

TEST(FolderItem, DeepTreeIsTakenDownWithoutRecursion)
{
    // 50,000 nested folders: a recursive teardown would need far more stack than a thread has.
    std::u16string path;
    // Each "d/" adds one folder level; "leaf" is the file at the bottom.
    for (int i = 0; i < 50000; ++i)
        path += u"d/";
    path += u"leaf";
    ZevPtr<ZevRootFolder> root = ZevMake<ZevRootFolder>();
    ZevItem *leaf = root->InsertItem(fileItem(path.c_str()).get(), 0);
    ASSERT_TRUE(leaf);
    // 50,000 folders plus the leaf.
    EXPECT_EQ(root->Count(item_kind::kAll, true), 50001u);
    ZevString name;
    EXPECT_TRUE(leaf->GetName(name, 0, true));
    // The full name is rebuilt through every level; its length must equal the input path's.
    EXPECT_EQ(name.Length(), path.size());
    // Releasing the root here runs the whole teardown inside the test body.
    root.reset();
}

TEST(CompressionMethod, LevelsAreNormalised)
{
    struct Case {
        // Each row holds the method, the requested level, the level stored in the field, and what
        // GetLevel reports.
        std::uint32_t method, request, level, reported;
    } cases[] = {
        {0, 7, 0, 0},       {8, 0, 5, 5},       {8, 12, 9, 9},       {8, 3, 3, 3},
        {9, 0, 5, 5},       {136, 0, 5, 5},     {6, 1024, 1, 1024},  {6, 2048, 2, 2048},
        {6, 4096, 4, 4096}, {6, 3000, 4, 4096}, {10, 1024, 1, 1024}, {12, 0, 9, 9},
        {12, 10, 9, 9},     {12, 4, 4, 4},      {11, 0, 14, 14},     {11, 29, 28, 28},
        {11, 20, 20, 20},   {13, 8, 8, 8},      {13, 3, 4, 4},       {99, 0x1FF, 0xFF, 0xFF},
    };
    // Worked rows: for method 8, request 0 becomes 5 and request 12 is cut to 9; for method 6,
    // request 3000 is stored as 4 and reported as 4096, so a value between steps goes up to the
    // next; for method 99, only the low 8 bits of 0x1FF remain.
    for (const Case &c : cases) {
        ZevCompressionMethod m;
        // The third argument 0x12345 is cut to its low 16 bits, 0x2345, for every method in the
        // table.
        m.SetMethod(c.method, c.request, 0x12345);
        EXPECT_EQ(m.level, c.level) << c.method << "/" << c.request;
        EXPECT_EQ(m.GetLevel(), c.reported) << c.method << "/" << c.request;
        EXPECT_EQ(m.GetExtra(), 0x2345u);
    }
}

TEST(CompressionMethod, Names)
{
    const std::pair<std::uint32_t, std::u16string_view> names[] = {
        {0, u"Store"},     {1, u"Shrunk"},         {2, u"Reduce"},   {4, u"Reduce"},
        {5, u"Reduce"},    {6, u"Implode"},        {7, u"Tokenize"}, {8, u"Deflate"},
        {9, u"Deflate64"}, {10, u"Drevo Implode"}, {11, u"BUCC"},    {12, u"BZip2"},
        {13, u"X3"},       {14, u"Unknown"},       {99, u"Unknown"},
    };
    // Several methods share a name (2, 4 and 5), and methods outside the known range, such as 14
    // and 99, give "Unknown".
    for (auto [method, name] : names)
        EXPECT_EQ(GetMethodName(method), name) << method;
}

} // namespace
} // namespace zev
