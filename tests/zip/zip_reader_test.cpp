// The directory loader, the scan reader and the entry path, on archives built in the test.
#include "zip/zip_reader.h"

#include "zip/zip_test_util.h"

#include <sys/stat.h>

#include <cstdlib>
#include <ctime>
#include <optional>

namespace zev::ziptest {
namespace {

namespace fs = std::filesystem;

// Every reader path is fed whole and through reads of 1, 31 and 4093 bytes.
class ChunkedReads : public ::testing::TestWithParam<std::uint32_t> {};
// Each value is the read size handed to open; 0 feeds the whole buffer at once.
INSTANTIATE_TEST_SUITE_P(Zip, ChunkedReads, ::testing::Values(0u, 1u, 31u, 4093u));

// The archive has a central directory and end record, so this is the directory loader's path.
TEST_P(ChunkedReads, LoadsAndExtractsDirectoryArchive)
{
    ZipBuilder zip;
    zip.comment = "archive comment";
    // A folder entry with no data, listed and extracted but giving no file.
    zip.add("dir/", "").externalAttributes = 0x41ED0010;
    zip.add("dir/stored.txt", "stored content\n");
    const Bytes text = test::makeText(100000);
    addDeflated(zip, "dir/deflated.txt", text);
    zip.add("empty.bin", "");
    Opened o;
    // GetType 0 is what a directory-loaded archive reports; the scanned archive in the next test
    // reports 17.
    o.open(zip.build(), 255, GetParam());
    EXPECT_EQ(o.handle->GetType(), 0u);
    EXPECT_EQ(ZevString(o.handle->GetArchiveComment()).Utf8(), "archive comment");
    // stored.txt was added before deflated.txt, so the listing is in sorted order, not in the
    // order added.
    EXPECT_EQ(o.names(), (std::vector<std::string>{"dir/", "dir/deflated.txt", "dir/stored.txt",
                                                   "empty.bin"}));
    test::ScratchDir dir;
    // All 4 entries are extracted, but only 3 files appear and 3 CRC checks are recorded: the
    // folder gives neither.
    EXPECT_EQ(o.extract(dir.path()), 4u);
    for (const auto &[path, result] : o.recorder->results)
        EXPECT_EQ(result, 0) << path;
    const auto files = filesBelow(dir.path());
    ASSERT_EQ(files.size(), 3u);
    EXPECT_EQ(files.at("dir/deflated.txt"), text);
    EXPECT_EQ(files.at("dir/stored.txt"), bytesOf("stored content\n"));
    EXPECT_TRUE(files.at("empty.bin").empty());
    EXPECT_EQ(o.recorder->count(op::kCrcCheck, 0), 3);
    EXPECT_EQ(o.recorder->count(op::kCrcCheck, err::kCheckFailed), 0);
}

TEST_P(ChunkedReads, ScansFileWithoutEndRecord)
{
    ZipBuilder zip;
    // No end record is written, so the reader must fall back to scanning for local headers.
    zip.writeEnd = false;
    zip.add("a.txt", "first");
    addDeflated(zip, "b.txt", test::makeText(5000));
    Bytes bytes = zip.build();
    // Cut inside the central directory: the scan finds both local headers.
    bytes.resize(bytes.size() - 30);
    Opened o;
    o.open(bytes, 255, GetParam());
    // 17 is the type reported for a scanned archive.
    EXPECT_EQ(o.handle->GetType(), 17u);
    EXPECT_EQ(o.names(), (std::vector<std::string>{"a.txt", "b.txt"}));
    test::ScratchDir dir;
    EXPECT_EQ(o.extract(dir.path()), 2u);
    // b.txt's deflated data must be decoded correctly across every chunk size.
    EXPECT_EQ(filesBelow(dir.path()).at("b.txt"), test::makeText(5000));
}

TEST(ZipReader, ScanCompletesEntriesFromCentralHeaders)
{
    // A streamed entry has no sizes in its local header; the directory behind it has them.
    ZipBuilder zip;
    // Flag bit 3 marks sizes as following the data, and a local compressed size of 0 is what such
    // a streamed header carries.
    Entry &e = zip.add("streamed.txt", "data that follows");
    e.flags = 0x0008;
    e.localCompressedSize = 0;
    e.comment = "note";
    zip.writeEnd = false;
    Opened o;
    // open is given 17, the value GetType reports for a scanned archive.
    o.open(zip.build(), 17);
    ZevItem *item = o.handle->FindItem(u"streamed.txt", item_kind::kFiles);
    ASSERT_NE(item, nullptr);
    // 17 is the length of "data that follows", stored uncompressed; the scan takes it and the
    // comment "note" from the central header behind the entry.
    EXPECT_EQ(item->GetCompressedSize(), 17u);
    EXPECT_EQ(ZevString(item->GetComment()).Utf8(), "note");
    test::ScratchDir dir;
    // Extraction succeeds although the local header gives no size.
    EXPECT_EQ(o.extract(dir.path()), 1u);
}

// The scan also finds the local header inside nested.zip's stored data, so inner.txt is listed
// next to nested.zip.
TEST(ZipReader, ScanShowsArchivesStoredInside)
{
    ZipBuilder inner;
    inner.add("inner.txt", "x");
    ZipBuilder outer;
    outer.writeEnd = false;
    // Added directly rather than through add, with default fields and the whole inner archive as
    // its data.
    Entry e;
    e.name = "nested.zip";
    e.data = inner.build();
    outer.entries.push_back(e);
    Opened o;
    o.open(outer.build(), 17);
    EXPECT_EQ(o.names(), (std::vector<std::string>{"inner.txt", "nested.zip"}));
}

// Only the 4-byte local signature is complete; the rest is too short to be a header, so open
// throws kUnknownType rather than listing an entry.
TEST(ZipReader, FileWithoutAnyHeaderIsNoArchive)
{
    Opened o;
    try {
        o.open(bytesOf("PK\x03\x04 but nothing else of a header"), 17);
        FAIL() << "expected 1001";
    } catch (const ZevException &e) {
        EXPECT_EQ(e.Code(), err::kUnknownType);
    }
}

// prefix counts the makeBinary bytes placed before the archive, adjusted says whether offsets
// include them, marker replaces them with a short string, and expected is the prefix length the
// reader must report.
struct PrefixCase {
    const char *label;
    std::size_t prefix;
    bool adjusted;
    const char *marker; // bytes at the start instead of a prefix
    std::uint64_t expected;
};

class Prefixes : public ::testing::TestWithParam<PrefixCase> {};
INSTANTIATE_TEST_SUITE_P(
    Zip, Prefixes,
    ::testing::Values(PrefixCase{"self-extractor", 12345, true, nullptr, 12345},
                      PrefixCase{"unadjusted-offsets", 12345, false, nullptr, 12345},
                      PrefixCase{"spanning-marker", 0, true, "PK\x07\x08", 0},
                      PrefixCase{"temporary-marker", 0, true, "PK00", 0},
                      PrefixCase{"none", 0, true, nullptr, 0}),
    [](const auto &p) {
        // gtest names allow only letters, digits and underscores, so hyphens become underscores.
        std::string s = p.param.label;
        std::replace(s.begin(), s.end(), '-', '_');
        return s;
    });

TEST_P(Prefixes, PrefixLengthAndStream)
{
    const PrefixCase &c = GetParam();
    ZipBuilder zip;
    zip.prefix = c.marker ? bytesOf(c.marker) : test::makeBinary(c.prefix);
    zip.adjustOffsets = c.adjusted;
    zip.add("file.txt", "payload");
    Opened o;
    o.open(zip.build());
    // Unadjusted offsets still give 12345, so the prefix is found whether or not offsets count it;
    // a 4-byte marker at the start counts as no prefix.
    EXPECT_EQ(o.zip().PrefixLength(), c.expected);
    // Flag bit 0x10 is set exactly when a prefix is reported.
    EXPECT_EQ((o.handle->GetFlags() & 0x10) != 0, c.expected != 0);
    ZevPtr<ZevStream> prefix = o.zip().PrefixStream();
    if (c.expected == 0) {
        // No prefix means no prefix stream at all, not an empty one.
        EXPECT_FALSE(prefix);
    } else {
        ASSERT_TRUE(prefix);
        auto sink = CreateMemoryStream();
        // Copies the whole prefix into memory so it can be compared byte for byte with what was
        // placed before the archive.
        prefix->CopyTo(sink.get(), kCopyAll, nullptr, nullptr);
        EXPECT_EQ(sink->Bytes(), zip.prefix);
    }
    test::ScratchDir dir;
    // The entry extracts in every case, so its data offset resolves correctly with and without
    // adjusted offsets.
    EXPECT_EQ(o.extract(dir.path()), 1u);
    EXPECT_EQ(filesBelow(dir.path()).at("file.txt"), bytesOf("payload"));
}

TEST(ZipReader, EmptyArchiveDirectoryOffsetIsThePrefix)
{
    // With no entries the archive is the 100 bytes plus an empty directory and end record, and the
    // reported prefix length must still be 100.
    ZipBuilder zip;
    zip.prefix = Bytes(100, 'x');
    Opened o;
    o.open(zip.build(), 0);
    EXPECT_EQ(o.zip().PrefixLength(), 100u);
    EXPECT_EQ(o.names().size(), 0u);
}

TEST(ZipReader, DuplicateNamesAreKeptUnderChangedNames)
{
    ZipBuilder zip;
    // The second copy is listed as same.txt(1), one kNameChanged record with kInvalidName is made,
    // and extraction writes "two" under the changed name.
    zip.add("same.txt", "one");
    zip.add("same.txt", "two");
    Opened o;
    o.open(zip.build());
    EXPECT_EQ(o.names(), (std::vector<std::string>{"same.txt", "same.txt(1)"}));
    EXPECT_EQ(o.recorder->count(op::kNameChanged, err::kInvalidName), 1);
    test::ScratchDir dir;
    EXPECT_EQ(o.extract(dir.path()), 2u);
    EXPECT_EQ(filesBelow(dir.path()).at("same.txt(1)"), bytesOf("two"));
}

TEST(ZipReader, NewerVersionIsReportedAndSkipped)
{
    ZipBuilder zip;
    // 0x47 is 71, one above the 70 that ok.txt carries; the newer entry is skipped and recorded
    // with its version as the value, and only ok.txt is extracted.
    zip.add("new.txt", "new").versionNeeded = 0x47;
    zip.add("ok.txt", "ok").versionNeeded = 70;
    Opened o;
    o.open(zip.build());
    test::ScratchDir dir;
    EXPECT_EQ(o.extract(dir.path()), 1u);
    EXPECT_EQ(o.recorder->count(op::kNewerVersion, 0x47), 1);
    const auto files = filesBelow(dir.path());
    EXPECT_EQ(files.count("new.txt"), 0u);
    EXPECT_EQ(files.at("ok.txt"), bytesOf("ok"));
}

TEST(ZipReader, FailuresOfSingleEntries)
{
    ZipBuilder zip;
    // Method 2 gives 1106, the same code as the LZMA entry in the peer tests, yet GetMethod still
    // reports 2.
    zip.add("reduce.bin", "xxxx").method = 2;
    zip.add("badcrc.txt", "content").crc = 0x12345678;
    // 0x41 sets general-purpose bits 0 and 6, encryption and strong encryption.
    zip.add("strong.bin", "0123456789abcdef").flags = 0x41;
    zip.add("renamed.txt", "abc").localName = "other.txt"; // names may differ
    zip.add("last.txt", "fine");
    Opened o;
    o.open(zip.build());
    test::ScratchDir dir;
    o.extract(dir.path());
    const auto &r = o.recorder->results;
    // Matches a recorded path by its end, so a path with the extraction folder in front still
    // matches; returns -1 when no entry matches.
    auto resultOf = [&](const std::string &file) {
        for (const auto &[path, result] : r) {
            if (path.size() >= file.size() &&
                path.compare(path.size() - file.size(), file.size(), file) == 0)
                return result;
        }
        return -1;
    };
    EXPECT_EQ(resultOf("reduce.bin"), 1106);
    EXPECT_EQ(resultOf("strong.bin"), 507); // no room for its decryption header
    EXPECT_EQ(resultOf("badcrc.txt"), 0) << "a CRC mismatch is reported, not thrown";
    EXPECT_EQ(o.recorder->count(op::kCrcCheck, err::kCheckFailed), 1);
    EXPECT_EQ(resultOf("renamed.txt"), 0);
    EXPECT_EQ(resultOf("last.txt"), 0);
    EXPECT_EQ(o.handle->FindItem(u"reduce.bin", item_kind::kFiles)->GetMethod(), 2u);
}

TEST(ZipReader, StrictLocalHeaderCheck)
{
    struct Case {
        const char *label;
        void (*damage)(Entry &);
        std::int32_t expected;
    };
    // Each case changes one local header field of a fresh one-entry archive; the four that
    // disagree with the central header give 1101, while a local size of 0 or the ZIP64 escape
    // 0xFFFFFFFF is accepted.
    const Case cases[] = {
        {"method differs", [](Entry &e) { e.localMethod = 8; }, 1101},
        {"encryption differs", [](Entry &e) { e.localFlags = 1; }, 1101},
        {"newer local version", [](Entry &e) { e.localVersionNeeded = 71; }, 1101},
        {"local size differs", [](Entry &e) { e.localCompressedSize = 2; }, 1101},
        {"local size zero", [](Entry &e) { e.localCompressedSize = 0; }, 0},
        {"local size escaped", [](Entry &e) { e.localCompressedSize = 0xFFFFFFFF; }, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        ZipBuilder zip;
        c.damage(zip.add("e.txt", "abcdef"));
        Opened o;
        o.open(zip.build());
        test::ScratchDir dir;
        o.extract(dir.path());
        // One result per archive, since each holds a single entry.
        ASSERT_EQ(o.recorder->results.size(), 1u);
        EXPECT_EQ(o.recorder->results.begin()->second, c.expected);
    }
}

TEST(ZipReader, DamagedDirectories)
{
    struct Case {
        const char *label;
        Bytes (*make)();
        std::int32_t expected;
    };
    // Each case must make open throw: an empty name and an entry count of 3 for one entry give
    // 1102, and a cut end record gives 1103.
    const Case cases[] = {
        {"empty name",
         [] {
             ZipBuilder zip;
             zip.add("", "x");
             return zip.build();
         },
         1102},
        {"count too high",
         [] {
             ZipBuilder zip;
             zip.add("a", "x");
             zip.totalOverride = 3;
             return zip.build();
         },
         1102},
        {"end record cut",
         [] {
             ZipBuilder zip;
             zip.add("a", "x");
             Bytes b = zip.build();
             // The end record without comment is 22 bytes, so cutting 10 leaves it incomplete.
             b.resize(b.size() - 10);
             return b;
         },
         1103},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        Opened o;
        try {
            o.open(c.make(), 0);
            FAIL() << "expected " << c.expected;
        } catch (const ZevException &e) {
            EXPECT_EQ(e.Code(), c.expected);
        }
    }
}

TEST(ZipReader, Zip64RecordsAndFields)
{
    ZipBuilder zip;
    zip.zip64 = true;
    zip.add("a.txt", "zip64 entry");
    zip.add("b.txt", "another");
    Opened o;
    o.open(zip.build());
    // The entry count comes from the ZIP64 end records.
    EXPECT_EQ(o.zip().EndRecords().totalEntries, 2u);
    auto *entry = zip::ZevZipArchive::EntryOf(o.handle->FindItem(u"b.txt", item_kind::kFiles));
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->GetUncompressedSize(), 7u);
    EXPECT_EQ(entry->GetExtraLength(), 0u) << "the ZIP64 field is not kept";
    test::ScratchDir dir;
    EXPECT_EQ(o.extract(dir.path()), 2u);
    EXPECT_EQ(filesBelow(dir.path()).at("b.txt"), bytesOf("another"));
}

TEST(ZipReader, CancelWhileLoading)
{
    ZipBuilder zip;
    zip.add("a", "x");
    Opened o;
    // Cancelling during directory loading makes open throw kCancelled rather than return a partly
    // loaded archive.
    o.recorder->cancelOn = op::kLoadDirectory;
    try {
        o.open(zip.build());
        FAIL();
    } catch (const ZevException &e) {
        EXPECT_EQ(e.Code(), err::kCancelled);
    }
}

TEST(ZipReader, UnixEntriesRestorePermissionsAndLinksBecomeFiles)
{
    ZipBuilder zip;
    // The high 16 bits of the attributes hold the Unix mode.
    zip.add("tool.sh", "#!/bin/sh\n").externalAttributes = 0x81ED0000 | 0x20; // 0755
    zip.add("private.txt", "secret").externalAttributes = 0x81800000;         // 0600
    // 0x8DED is 0755 plus the set-uid and set-gid bits, which extraction must drop.
    zip.add("setuid", "x").externalAttributes = 0x8DED0000;                   // 06755
    // A symlink entry's data is its target text.
    zip.add("link", "tool.sh").externalAttributes = 0xA1FF0000;               // symlink
    Opened o;
    o.open(zip.build());
    test::ScratchDir dir;
    EXPECT_EQ(o.extract(dir.path()), 4u);
    auto mode = [&](const char *name) {
        struct stat st {};
        // lstat, not stat, so a symlink would show as a link instead of being followed.
        EXPECT_EQ(lstat((dir / name).c_str(), &st), 0);
        return st.st_mode;
    };
    EXPECT_EQ(mode("tool.sh") & 07777, 0755u);
    EXPECT_EQ(mode("private.txt") & 07777, 0600u);
    EXPECT_EQ(mode("setuid") & 07000, 0u) << "never set-uid, set-gid or sticky";
    EXPECT_TRUE(S_ISREG(mode("link")));
    EXPECT_EQ(test::readFile(dir / "link"), bytesOf("tool.sh"));
}

TEST(ZipReader, ExtendedTimestampGivesModificationTime)
{
    // Extended timestamp data: a flags byte with bit 0 set, then the 32-bit modification time.
    Bytes ut = {0x01};
    put32(ut, 1500000000);
    // Unix field data: access time, modification time, user id and group id.
    Bytes unix;
    put32(unix, 1400000000); // access
    put32(unix, 1300000000); // modification
    put16(unix, 1000);
    put16(unix, 100);
    // NTFS field data: 4 reserved bytes, then tag 1 of size 24 holding the modification, access
    // and creation times.
    Bytes ntfs(4, 0);
    put16(ntfs, 1);
    put16(ntfs, 24);
    put64(ntfs, ZevTime::FromUnixTime(1200000000).Get());
    put64(ntfs, ZevTime::FromUnixTime(1200000001).Get());
    put64(ntfs, ZevTime::FromUnixTime(1200000002).Get());
    struct Case {
        const char *label;
        Bytes extra;
        std::int64_t expected;
    };
    // The Unix field wins over the extended timestamp and NTFS over Unix; expected is the
    // modification time of the winning field.
    const Case cases[] = {
        {"extended timestamp", extraField(0x5455, ut), 1500000000},
        {"unix wins",
         [&] {
             Bytes b = extraField(0x5455, ut);
             append(b, extraField(0x000D, unix));
             return b;
         }(),
         1300000000},
        {"ntfs wins",
         [&] {
             Bytes b = extraField(0x000D, unix);
             append(b, extraField(0x000A, ntfs));
             return b;
         }(),
         1200000000},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        ZipBuilder zip;
        // Only the central header carries the times.
        zip.add("t.txt", "t").centralExtra = c.extra;
        Opened o;
        o.open(zip.build());
        test::ScratchDir dir;
        EXPECT_EQ(o.extract(dir.path()), 1u);
        struct stat st {};
        ASSERT_EQ(stat((dir / "t.txt").c_str(), &st), 0);
        EXPECT_EQ(st.st_mtime, c.expected);
    }
}

TEST(ZipReader, ItemSizeStaysSmall)
{
    // A loaded directory costs memory in proportion to its entries.
    EXPECT_LE(sizeof(ZevZipItem), 152u);
}

} // namespace
} // namespace zev::ziptest

namespace zev::ziptest {
namespace {

// Unix field layout: 4-byte access and modification times, 2-byte user and group ids, then the
// link target as the variable part.
Bytes unixField(const std::string &target)
{
    Bytes data;
    put32(data, 1400000000); // access
    put32(data, 1300000000); // modification
    put16(data, 1000);       // user
    put16(data, 100);        // group
    append(data, target);
    return extraField(0x000D, data);
}

TEST(ZipReader, LinksOfTheUnixField)
{
    ZipBuilder zip;
    zip.add("target.txt", "the target");
    // The target "../target.txt" is resolved from the link's folder dir, reaching target.txt at
    // the top.
    zip.add("dir/up", "").centralExtra = unixField("../target.txt");
    zip.add("chain", "").centralExtra = unixField("dir/up");
    zip.add("loopA", "").centralExtra = unixField("loopB");
    zip.add("loopB", "").centralExtra = unixField("loopA");
    Entry &hard = zip.add("hard", "");
    hard.centralExtra = unixField("target.txt");
    // With the same field, these attributes make hard a kind-2 link, while entries with only the
    // field are kind 1.
    hard.externalAttributes = 0x81A40800;
    zip.add("missing", "").centralExtra = unixField("nowhere");
    Opened o;
    o.open(zip.build());
    auto link = [&](const char16_t *name) {
        return ZevQuery<ZevItemLink>(o.handle->FindItem(name, item_kind::kFiles));
    };
    ZevItem *target = o.handle->FindItem(u"target.txt", item_kind::kFiles);
    EXPECT_EQ(link(u"dir/up")->GetLinkKind(), 1u);
    EXPECT_EQ(link(u"hard")->GetLinkKind(), 2u);
    EXPECT_EQ(link(u"target.txt")->GetLinkKind(), 0u);
    ZevString text;
    // GetLinkTarget returns 1 and writes chain's target text into text.
    EXPECT_EQ(link(u"chain")->GetLinkTarget(text), 1u);
    EXPECT_EQ(text, u"dir/up");
    EXPECT_EQ(link(u"dir/up")->ResolveLink(false), target) << "relative to the link's folder";
    EXPECT_EQ(link(u"chain")->ResolveLink(false), target) << "a chain of links";
    // loopA and loopB name each other, so resolution returns nullptr rather than looping; a target
    // with no entry also gives nullptr.
    EXPECT_EQ(link(u"loopA")->ResolveLink(false), nullptr);
    EXPECT_EQ(link(u"missing")->ResolveLink(false), nullptr);
    EXPECT_EQ(o.zip().LinkCount(), 6u);

    ZevStat record;
    record.SetMask(stat_mask::kAll);
    // Stat fills chain's record from its Unix field: ids 1000 and 100, link type and target, and
    // both times.
    o.handle->FindItem(u"chain", item_kind::kFiles)->Stat(record, false, 0);
    EXPECT_EQ(record.GetUserId(), 1000);
    EXPECT_EQ(record.GetGroupId(), 100);
    EXPECT_EQ(record.GetLinkType(), 1);
    EXPECT_EQ(record.GetLinkTarget(), u"dir/up");
    EXPECT_EQ(record.GetTime(kTimeLastWrite), ZevTime::FromUnixTime(1300000000));
    EXPECT_EQ(record.GetTime(kTimeLastAccess), ZevTime::FromUnixTime(1400000000));
}

} // namespace
} // namespace zev::ziptest

namespace zev::ziptest {
namespace {

TEST(ZipReader, EntryStatusTimeOptions)
{
    // Packs the date into the high half and the time into the low half: year 41 after 1980 (2021),
    // month 6, day 15, 12:30:00.
    const std::uint32_t dos = (41u << 25 | 6u << 21 | 15u << 16) | (12u << 11 | 30u << 5);
    const ZevTime dosTime = ZevTime::FromDosDateTime(dos >> 16, dos & 0xFFFF);
    struct Case {
        const char *label;
        std::int64_t offsetSeconds; // of the NTFS time from the DOS time
        std::uint32_t flags;
        ZevTime expected;
    };
    const Case cases[] = {
        {"NTFS time as stored", 3600, 0, ZevTime(dosTime.Get() + 3600 * ZevTime::kTicksPerSecond)},
        {"an hour off is taken back", 3600, 0x2, dosTime},
        {"less than an hour is kept", 1800, 0x2,
         ZevTime(dosTime.Get() + 1800 * ZevTime::kTicksPerSecond)},
        {"DOS time only", 3600, 0x4, dosTime},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        // The item is built directly, without any archive around it.
        auto item = ZevMake<ZevZipItem>();
        item->SetDosDateTime(dos);
        Bytes ntfs(4, 0);
        put16(ntfs, 1);
        put16(ntfs, 24);
        const std::uint64_t modified =
            dosTime.Get() + static_cast<std::uint64_t>(c.offsetSeconds) * ZevTime::kTicksPerSecond;
        put64(ntfs, modified);
        put64(ntfs, modified);
        put64(ntfs, modified);
        // All three NTFS times are set c.offsetSeconds after the DOS time.
        item->SetExtra(extraField(0x000A, ntfs));
        ZevStat record;
        record.SetMask(stat_mask::kAll);
        // Flags 0 take the NTFS time as stored, 0x2 takes back a difference of exactly one hour,
        // and 0x4 uses only the DOS time and then reports no creation time.
        ASSERT_TRUE(item->Stat(record, false, c.flags));
        EXPECT_EQ(record.GetTime(kTimeLastWrite), c.expected);
        EXPECT_EQ(record.Has(stat_mask::kCreationTime), c.flags != 0x4);
    }
}

// Sets TZ for the lifetime of the object.
class ZoneSetting {
public:
    // Keeps any earlier TZ; tzset makes the C library read the new value.
    explicit ZoneSetting(const char *zone)
    {
        if (const char *old = std::getenv("TZ"))
            m_saved = old;
        ::setenv("TZ", zone, 1);
        ::tzset();
    }
    // Restores the earlier TZ, or removes it if there was none, and rereads it.
    ~ZoneSetting()
    {
        if (m_saved)
            ::setenv("TZ", m_saved->c_str(), 1);
        else
            ::unsetenv("TZ");
        ::tzset();
    }
    // Copying is deleted so that only one object restores TZ.
    ZoneSetting(const ZoneSetting &) = delete;
    ZoneSetting &operator=(const ZoneSetting &) = delete;

private:
    std::optional<std::string> m_saved;
};

TEST(ZipReader, DosTimesAreLocalTimesInOtherZones)
{
    struct Zone {
        const char *tz;
        std::int64_t summerOffset, winterOffset; // seconds east of UTC
    };
    // CET is 1 hour east with summer time from the last Sunday of March to the last Sunday of
    // October; JST is fixed at 9 hours east.
    const Zone zones[] = {{"CET-1CEST,M3.5.0,M10.5.0/3", 7200, 3600}, {"JST-9", 32400, 32400}};
    struct Stamp {
        const char *name;
        int year, month, day, hour, minute, second;
        bool summer;
    };
    const Stamp stamps[] = {{"summer.txt", 2021, 7, 15, 12, 30, 40, true},
                            {"winter.txt", 2021, 1, 15, 8, 0, 10, false}};
    for (const Zone &zone : zones) {
        SCOPED_TRACE(zone.tz);
        ZoneSetting setting(zone.tz);
        ZipBuilder zip;
        for (const Stamp &s : stamps) {
            // Packs like the date-time in EntryStatusTimeOptions; seconds are stored in 2-second
            // steps, and both stamps use even seconds so nothing is lost.
            zip.add(s.name, s.name).dosDateTime =
                static_cast<std::uint32_t>((s.year - 1980) << 25 | s.month << 21 | s.day << 16 |
                                           s.hour << 11 | s.minute << 5 | s.second / 2);
        }
        Opened o;
        o.open(zip.build());
        test::ScratchDir dir;
        EXPECT_EQ(o.extract(dir.path()), 2u);
        for (const Stamp &s : stamps) {
            SCOPED_TRACE(s.name);
            std::tm fields{};
            fields.tm_year = s.year - 1900;
            fields.tm_mon = s.month - 1;
            fields.tm_mday = s.day;
            fields.tm_hour = s.hour;
            fields.tm_min = s.minute;
            fields.tm_sec = s.second;
            // Reads the wall clock as UTC with timegm and subtracts the zone's offset; e.g. summer
            // 12:30:40 in CET gives 10:30:40 UTC.
            const std::int64_t expected = static_cast<std::int64_t>(timegm(&fields)) -
                                          (s.summer ? zone.summerOffset : zone.winterOffset);
            ZevItem *item =
                o.handle->FindItem(ZevString::FromUtf8(s.name).c_str(), item_kind::kFiles);
            ASSERT_NE(item, nullptr);
            // Both the time the item reports and the extracted file's modification time must
            // match.
            EXPECT_EQ(static_cast<std::int64_t>(item->GetTime(kTimeLastWrite).ToUnixTime()),
                      expected);
            struct stat st {};
            ASSERT_EQ(::stat((dir.path() / s.name).c_str(), &st), 0);
            EXPECT_EQ(static_cast<std::int64_t>(st.st_mtime), expected);
        }
    }
}

} // namespace
} // namespace zev::ziptest
