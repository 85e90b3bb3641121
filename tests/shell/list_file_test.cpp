// The list file reader and the name of a new archive.
#include "shell/list_file.h"

#include "shell_test_env.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace zev::shell {
namespace {

namespace fs = std::filesystem;
using test::ListRecord;

// Encodes v as four bytes, lowest first, so the cases below can write a record's length field by
// hand: le32(5) gives the bytes 05 00 00 00.
std::string le32(std::uint32_t v)
{
    std::string out;
    for (int i = 0; i < 4; ++i)
        out += static_cast<char>((v >> (8 * i)) & 0xFF);
    return out;
}

// The cases expect a record to be a length in bytes followed by UTF-16 text ending in one NUL
// unit. A zero or odd length, a missing final NUL, a NUL before the end, or a name that is only
// the NUL each give BadRecord.
TEST(ListFile, ReadsRecordsAndRefusesDamagedLists)
{
    const std::string first = ListRecord(u"/donn\u00e9es/rapport.doc");
    // The folder sign lies outside the basic plane, so this name also checks that a surrogate pair
    // survives the round trip.
    const std::string second = ListRecord(u"/donn\u00e9es/\U0001F4C1 dossier");
    using S = ListFile::Status;
    const struct {
        const char *what;
        std::string bytes;
        S status;
        std::size_t count;
        // badOffset is the offset of the record that could not be read, not of the byte where it
        // broke. After a good first record it is first.size(), whether the second record stops in
        // its length or in its name, and also when its length runs far past the bytes left.
        std::uint64_t badOffset;
    } cases[] = {
        {"two records", first + second, S::Ok, 2, 0},
        {"no record", "", S::Empty, 0, 0},
        {"length cut", first + std::string(3, '\x10'), S::Cut, 0, first.size()},
        {"name cut", first + second.substr(0, second.size() - 1), S::Cut, 0, first.size()},
        {"zero length", le32(0), S::BadRecord, 0, 0},
        {"odd length", le32(5) + std::string(5, 'a'), S::BadRecord, 0, 0},
        {"no final NUL", le32(4) + std::string("a\0b\0", 4), S::BadRecord, 0, 0},
        {"NUL inside", le32(6) + std::string("a\0\0\0b\0", 6), S::BadRecord, 0, 0},
        {"only a NUL", le32(2) + std::string(2, '\0'), S::BadRecord, 0, 0},
        // A damaged length never becomes a large allocation.
        {"huge length", first + le32(0xFFFFFFF0u) + "ab", S::BadRecord, 0, first.size()},
    };
    // Every failing case expects no names at all, so one bad record discards the good ones read
    // before it.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const ListFile list = ParseListFile(c.bytes);
        EXPECT_EQ(list.status, c.status);
        EXPECT_EQ(list.names.size(), c.count);
        EXPECT_EQ(list.badOffset, c.badOffset);
    }
    // Parsed again to compare the decoded names, which the table does not check.
    const ListFile list = ParseListFile(first + second);
    EXPECT_EQ(list.names[0].View(), u"/donn\u00e9es/rapport.doc");
    EXPECT_EQ(list.names[1].View(), u"/donn\u00e9es/\U0001F4C1 dossier");
}

// A missing path and a directory both give CannotOpen, so the caller sees one status for anything
// it cannot read as a list.
TEST(ListFile, ReadsTheFileAndSaysWhenItCannot)
{
    zev::test::ScratchDir dir;
    test::WriteListFile(dir / "liste", {dir / "a.txt", dir / "b"});
    const ListFile list = ReadListFile(ZevString::FromUtf8((dir / "liste").string()));
    ASSERT_EQ(list.status, ListFile::Status::Ok);
    // The second name, turned back into UTF-8, gives the same path string that was written.
    EXPECT_EQ(list.names[1].Utf8(), (dir / "b").string());
    EXPECT_EQ(ReadListFile(ZevString::FromUtf8((dir / "absent").string())).status,
              ListFile::Status::CannotOpen);
    EXPECT_EQ(ReadListFile(ZevString::FromUtf8(dir.path().string())).status,
              ListFile::Status::CannotOpen);
}

// The cases expect the text after the last dot of the final name to be swapped for .zip, so a dot
// in a folder such as "/data.v2" is ignored and a backslash also ends a folder. With onDesktop
// only the final name is kept, placed in the given desktop folder.
TEST(ListFile, NamesANewArchiveAfterTheFirstItem)
{
    zev::test::ScratchDir dir;
    // The folder must exist because an existing directory keeps its dotted name whole: photos.2024
    // becomes photos.2024.zip, not photos.zip, and a trailing slash is dropped first.
    fs::create_directories(dir / "photos.2024");
    const std::string d = dir.path().string();
    const struct {
        std::string first;
        bool onDesktop;
        std::string expected;
    } cases[] = {
        {"/data/report.doc", false, "/data/report.zip"},
        {"/data/archive.tar.gz", false, "/data/archive.tar.zip"},
        {"/data.v2/README", false, "/data.v2/README.zip"},
        {"C:\\data\\report.doc", false, "C:\\data\\report.zip"},
        {"report.doc", false, "report.doc.zip"}, // no folder: the name is kept whole
        {d + "/photos.2024", false, d + "/photos.2024.zip"},
        {d + "/photos.2024/", false, d + "/photos.2024.zip"},
        {"/data/report.doc", true, "/home/u/Bureau/report.zip"},
        {d + "/photos.2024", true, "/home/u/Bureau/photos.2024.zip"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.first);
        EXPECT_EQ(
            NewArchiveName(ZevString::FromUtf8(c.first), c.onDesktop, u"/home/u/Bureau").Utf8(),
            c.expected);
    }
    // A desktop folder given with a trailing slash still yields a single separator.
    EXPECT_EQ(NewArchiveName(ZevString(u"/a/b.txt"), true, u"/home/u/Bureau/").Utf8(),
              "/home/u/Bureau/b.zip");
}

// A symlink is removed without touching its target, and a directory is refused with false and left
// in place.
TEST(ListFile, DeletingRemovesOnlyTheNameItself)
{
    zev::test::ScratchDir dir;
    zev::test::writeFile(dir / "cible", std::string("garder"));
    fs::create_symlink(dir / "cible", dir / "lien");
    fs::create_directories(dir / "dossier");
    EXPECT_TRUE(DeleteListFile(ZevString::FromUtf8((dir / "lien").string())));
    EXPECT_TRUE(fs::exists(dir / "cible"));
    EXPECT_FALSE(DeleteListFile(ZevString::FromUtf8((dir / "dossier").string())));
    EXPECT_TRUE(fs::is_directory(dir / "dossier"));
}

} // namespace
} // namespace zev::shell
