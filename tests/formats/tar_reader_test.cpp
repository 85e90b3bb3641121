// tar records and the tar reader: numbers, pax records, the dialects, damage, links and the
// entries a reader cannot write.
#include "tar_test_util.h"

#include "formats/tar/tar_header.h"
#include "formats/tar/tar_reader.h"

namespace zev {
namespace {

using namespace formattest;
using tar::ParseNumber;

// The cases fix ParseNumber's rules: octal text may carry leading spaces and end in NUL or space,
// but a field of only spaces, a non-octal byte or the digit 8 is rejected. A leading 0x80 marks a
// big-endian base-256 number, so the 12-byte case reads as 0x0140000000000000 once that bit is
// cleared. A leading 0xFF gives a negative number, and a value too wide for 64 bits is rejected.
TEST(TarNumber, OctalAndBase256)
{
    struct Case {
        Bytes field;
        bool valid;
        std::int64_t value;
    } cases[] = {
        {bytesOf(std::string("0000644\0", 8)), true, 0644},
        {bytesOf("  755 \0\0"), true, 0755},
        {bytesOf(std::string("\0\0\0\0\0\0\0\0", 8)), true, 0},
        {bytesOf("        "), false, 0}, // spaces only
        {bytesOf("00006x4 "), false, 0}, // a stray byte
        {bytesOf("00000008"), false, 0}, // not octal
        {Bytes{0x80, 0, 0, 0, 1, 0x40, 0, 0, 0, 0, 0, 0}, true, 0x0140000000000000LL},
        {Bytes{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFE}, true, -2},
        {Bytes{0x80, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, false, 0},
    };
    for (const auto &c : cases) {
        // Starts at -1 so that a parser that reports success without writing the value fails the
        // check.
        std::int64_t value = -1;
        EXPECT_EQ(ParseNumber(c.field.data(), c.field.size(), value), c.valid);
        if (c.valid) {
            EXPECT_EQ(value, c.value);
        }
    }
}

TEST(TarPax, RecordsGiveTheirValuesOnly)
{
    // The trailing "99 broken" claims more bytes than remain, and the records before it must still
    // be returned.
    const std::string text = paxRecord("mtime", "1234567890.75") + paxRecord("path", "a/b c") +
                             paxRecord("atime", "1") + paxRecord("size", "8589934592") +
                             paxRecord("linkpath", "ziel") + paxRecord("uid", "70000") +
                             "99 broken";
    const tar::PaxRecords records = tar::ParsePaxRecords(bytesOf(text));
    EXPECT_EQ(records.path.value_or(""), "a/b c");
    EXPECT_EQ(records.linkPath.value_or(""), "ziel");
    // The fraction ".75" is dropped, so only whole seconds reach mtime.
    EXPECT_EQ(records.mtime.value_or(0), 1234567890);
    EXPECT_EQ(records.size.value_or(0), 8589934592ull);
    EXPECT_EQ(records.uid.value_or(0), 70000);
    // No gid record was given, so gid stays empty rather than defaulting to zero.
    EXPECT_FALSE(records.gid.has_value());
}

TEST(TarHeader, UstarPrefixMakesA256BytePath)
{
    TarHeaderSpec spec;
    // 155 prefix bytes and a 100-byte name both fill their fields with no NUL, so the decoder must
    // bound each by its field width: 155 + 1 + 100 = 256.
    spec.prefix = std::string(154, 'p') + "q";
    spec.name = std::string(99, 'n') + "m";
    const tar::HeaderFields fields = tar::DecodeHeader(tarHeader(spec).data());
    EXPECT_EQ(fields.name.size(), 256u);
    EXPECT_EQ(fields.name, spec.prefix + "/" + spec.name);
    EXPECT_EQ(fields.dialect, tar::Dialect::Ustar);
    EXPECT_TRUE(fields.checksumMatches);
}

TEST(TarHeader, DamagedFieldsHaveTheirCodes)
{
    struct Case {
        std::size_t offset;
        int code;
    } cases[] = {{148, 1202}, {124, 1203}, {100, 1204}};
    for (const auto &c : cases) {
        Bytes block = tarHeader({.name = "f"});
        block[c.offset] = 'z';
        try {
            tar::DecodeHeader(block.data());
            ADD_FAILURE() << c.offset;
        } catch (const ZevException &e) {
            EXPECT_EQ(e.code, c.code);
        }
    }
}

// Each test gets a fresh engine handle with its recorder and an empty scratch folder for
// extraction.
class TarReader : public ::testing::Test {
protected:
    Opened opened;
    test::ScratchDir dir;
};

TEST_F(TarReader, DialectsListAndExtract)
{
    Bytes tar;
    // An empty magic makes V7 headers; a V7 folder is known by its typeflag, and a V7 file may use
    // NUL as its typeflag.
    addEntry(tar, {.name = "v7dir", .mode = 0755, .typeflag = '5', .magic = ""}, "");
    addEntry(tar, {.name = "v7dir/old.txt", .typeflag = '\0', .magic = ""}, "old data");
    addEntry(tar, {.name = "gnu.txt", .magic = std::string("ustar  \0", 8)}, "gnu data");
    const std::string longName = std::string(120, 'x') + "/" + std::string(180, 'y');
    // The GNU 'L' entry carries the 301-byte name, NUL included, for the next entry, so "cut" is
    // never listed.
    addEntry(tar, {.name = "././@LongLink", .typeflag = 'L', .magic = std::string("ustar  \0", 8)},
             longName + '\0');
    addEntry(tar, {.name = "cut", .magic = std::string("ustar  \0", 8)}, "long name data");
    const std::string pax =
        paxRecord("path", "pax/\xC3\xA9t\xC3\xA9.txt") + paxRecord("mtime", "-86400");
    // The pax 'x' entry gives both the path and a negative mtime to the following "short" entry
    // only.
    addEntry(tar, {.name = "PaxHeaders/x", .typeflag = 'x'}, pax);
    addEntry(tar, {.name = "short"}, "pax data");
    addEntry(tar, {.name = "late.txt", .mtime = 4102444800}, "after 2038"); // 2100-01-01
    endArchive(tar);
    opened.open(tar);
    // The list is sorted and holds the folders implied by deeper names ("pax/" and the 120-byte
    // folder), but no entries for the 'L' and 'x' headers themselves.
    EXPECT_EQ(opened.names(),
              (std::vector<std::string>{"gnu.txt", "late.txt", "pax/", "pax/\xC3\xA9t\xC3\xA9.txt",
                                        "v7dir/", "v7dir/old.txt", std::string(120, 'x') + "/",
                                        longName}));
    EXPECT_EQ(opened.find(u"pax/\u00e9t\u00e9.txt")->GetTime(kTimeLastWrite).ToUnixTime(), -86400);
    EXPECT_EQ(opened.find(u"late.txt")->GetTime(kTimeLastWrite).ToUnixTime(), 4102444800);
    EXPECT_EQ(opened.extract(dir.path()), 6u); // five files and the folder entry
    const auto files = filesBelow(dir.path());
    EXPECT_EQ(files.at("v7dir/old.txt"), bytesOf("old data"));
    EXPECT_EQ(files.at(longName), bytesOf("long name data"));
    EXPECT_EQ(files.at("pax/\xC3\xA9t\xC3\xA9.txt"), bytesOf("pax data"));
    EXPECT_EQ(files.at("late.txt"), bytesOf("after 2038"));
}

TEST_F(TarReader, WrongChecksumIsStillListed)
{
    Bytes tar;
    // A broken checksum on an ordinary header is tolerated and the entry is still listed, unlike
    // an extended header (see ExtendedHeadersMustBeIntact).
    addEntry(tar, {.name = "bad", .breakChecksum = true}, "data");
    addEntry(tar, {.name = "good"}, "more");
    endArchive(tar);
    opened.open(tar, u"test.tar", 4); // detection wants a valid first header
    EXPECT_EQ(opened.names(), (std::vector<std::string>{"bad", "good"}));
}

TEST_F(TarReader, CutArchiveKeepsTheEntriesBeforeTheCut)
{
    Bytes tar;
    addEntry(tar, {.name = "first"}, "one");
    // Layout: first header 0..511, "one" padded to 512..1023, second header 1024..1535, 1000 bytes
    // of data padded to 1536..2559, so tar.size() is 2560 with no end blocks.
    addEntry(tar, {.name = "second"}, std::string(1000, 's'));
    struct Case {
        std::size_t size;
        std::vector<std::string> names;
        std::int32_t secondResult;
    } cases[] = {
        {tar.size(), {"first", "second"}, 0},          // no end block at all
        {tar.size() - 100, {"first", "second"}, 1205}, // inside the data of the last entry
        {512 + 512 + 300, {"first"}, 0},               // inside the second header
    };
    for (const auto &c : cases) {
        Opened one;
        one.open(Bytes(tar.begin(), tar.begin() + static_cast<std::ptrdiff_t>(c.size)));
        EXPECT_EQ(one.names(), c.names) << c.size;
        // Every cut, including a missing end block, ends the directory load once with result 1205,
        // while the entries read before the cut stay usable.
        EXPECT_EQ(one.recorder->count(op::kLoadDirectory, 1205), 1) << c.size;
        test::ScratchDir out;
        one.extract(out.path());
        EXPECT_EQ(test::readFile(out / "first"), bytesOf("one"));
        // Only the cut inside the data leaves "second" listed but short, so only there does its
        // extraction fail with 1205.
        if (c.secondResult != 0) {
            const std::string path = (out / "second").string();
            EXPECT_EQ(one.recorder->results[path], c.secondResult);
        }
    }
    // Damage before any entry means the file is no tar.
    EXPECT_THROW(opened.open(Bytes(tar.begin(), tar.begin() + 300)), ZevException);
}

TEST_F(TarReader, FoldersByModeWordAndTrailingSlash)
{
    Bytes tar;
    // Both mark a folder: the typeflag '5' and the mode word, and for the second a trailing slash
    // despite typeflag '0'.
    addEntry(tar, {.name = "typed", .mode = 040755, .typeflag = '5'}, "");
    addEntry(tar, {.name = "slashed/", .typeflag = '0', .magic = ""}, "");
    endArchive(tar);
    opened.open(tar);
    EXPECT_EQ(opened.names(), (std::vector<std::string>{"slashed/", "typed/"}));
    ZevItem *typed = opened.find(u"typed");
    ASSERT_TRUE(typed);
    // The low 16 bits of the attributes carry the folder flag and the high 16 bits carry the tar
    // mode word unchanged.
    EXPECT_EQ(typed->GetAttributes() & 0xFFFF, attr::kDirectory);
    EXPECT_EQ(typed->GetAttributes() >> 16, 040755u);
}

TEST_F(TarReader, LinksAndEntriesThatCannotBeWritten)
{
    Bytes tar;
    addEntry(tar, {.name = "dir/target.txt"}, "target data");
    addEntry(tar, {.name = "dir/sym", .linkName = "target.txt", .typeflag = '2'}, "");
    addEntry(tar, {.name = "hard", .linkName = "dir/target.txt", .typeflag = '1'}, "");
    // A symbolic link whose target leaves the archive is written as a file holding its target
    // text, so extraction never follows it.
    addEntry(tar, {.name = "escape", .linkName = "../../etc/passwd", .typeflag = '2'}, "");
    addEntry(tar, {.name = "tty", .mode = 0620, .typeflag = '3'}, "");
    addEntry(tar, {.name = "pipe", .typeflag = '6'}, "");
    addEntry(tar, {.name = "missing", .linkName = "nowhere", .typeflag = '1'}, "");
    endArchive(tar);
    opened.open(tar);
    auto *sym = ZevQuery<ZevItemLink>(opened.find(u"dir/sym"));
    ASSERT_TRUE(sym);
    EXPECT_EQ(sym->GetLinkKind(), 1u);
    // A relative symbolic link target resolves against the link's own folder, "dir/", not the
    // archive root.
    EXPECT_EQ(sym->ResolveLink(false), opened.find(u"dir/target.txt"));
    EXPECT_TRUE(opened.find(u"dir/target.txt")->GetProperties() & item_prop::kLinkTarget);
    opened.extract(dir.path());
    const auto files = filesBelow(dir.path());
    // The hard link is written as a full copy of its target's data.
    EXPECT_EQ(files.at("hard"), bytesOf("target data"));
    EXPECT_EQ(files.at("dir/sym"), bytesOf("target.txt")); // as ZIP links are written
    EXPECT_EQ(files.at("escape"), bytesOf("../../etc/passwd"));
    EXPECT_FALSE(std::filesystem::exists(dir / "tty"));
    EXPECT_FALSE(std::filesystem::exists(dir / "pipe"));
    // Character devices ('3') and FIFOs ('6') are not created, each reporting kUnsupportedEntry,
    // while a hard link to an unlisted name reports kEntryMissing.
    EXPECT_EQ(opened.recorder->results[(dir / "tty").string()], tar::tar_err::kUnsupportedEntry);
    EXPECT_EQ(opened.recorder->results[(dir / "pipe").string()], tar::tar_err::kUnsupportedEntry);
    EXPECT_EQ(opened.recorder->results[(dir / "missing").string()], err::kEntryMissing);
}

TEST_F(TarReader, NamesThatLeaveTheDestinationAreNotWritten)
{
    Bytes tar;
    addEntry(tar, {.name = "../outside.txt"}, "x");
    addEntry(tar, {.name = "/absolute.txt"}, "y");
    endArchive(tar);
    opened.open(tar);
    // Extraction goes into a subfolder so that "../outside.txt" would land in dir itself, where
    // the check can see it.
    const auto inside = dir.path() / "in";
    std::filesystem::create_directory(inside);
    opened.extract(inside);
    EXPECT_FALSE(std::filesystem::exists(dir / "outside.txt"));
    EXPECT_FALSE(std::filesystem::exists("/absolute.txt"));
}

TEST_F(TarReader, LaterNamesakeReplacesAnEarlierFile)
{
    Bytes tar;
    addEntry(tar, {.name = "same"}, "old");
    addEntry(tar, {.name = "same"}, "new");
    endArchive(tar);
    opened.open(tar);
    // Two entries with one name are listed once, and extracting writes the later data.
    EXPECT_EQ(opened.names(), std::vector<std::string>{"same"});
    opened.extract(dir.path());
    EXPECT_EQ(test::readFile(dir / "same"), bytesOf("new"));
}

TEST_F(TarReader, ExtendedHeadersMustBeIntact)
{
    Bytes tar;
    addEntry(tar,
             {.name = "././@LongLink",
              .typeflag = 'L',
              .magic = std::string("ustar  \0", 8),
              .breakChecksum = true},
             "name");
    addEntry(tar, {.name = "x"}, "");
    endArchive(tar);
    try {
        // Type 4 skips detection, so the failure comes from the reader; an extended header with a
        // bad checksum stops the open with kBadExtendedChecksum instead of being skipped.
        opened.open(tar, u"test.tar", 4);
        ADD_FAILURE();
    } catch (const ZevException &e) {
        EXPECT_EQ(e.code, tar::tar_err::kBadExtendedChecksum);
    }
}

TEST_F(TarReader, Base256SizeReadsPast8GiB)
{
    // The header says 8 GiB of data that the archive does not hold: listed with its size, and
    // extracting it fails as a cut archive would.
    Bytes tar;
    // 8 GiB is 2^33, which takes 12 octal digits and so does not fit the 11 digits of the size
    // field, so it must be written in base 256.
    const Bytes header = tarHeader({.name = "huge", .size = 8ull << 30, .base256Size = true});
    tar.insert(tar.end(), header.begin(), header.end());
    // 4096 bytes of data and no end blocks: the size is read from the header, and the load ends
    // with 1205 because the data run short.
    tar.resize(tar.size() + 4096, 'h');
    opened.open(tar);
    EXPECT_EQ(opened.find(u"huge")->GetUncompressedSize(), 8ull << 30);
    EXPECT_EQ(opened.recorder->count(op::kLoadDirectory, 1205), 1);
}

} // namespace
} // namespace zev
