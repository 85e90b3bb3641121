// Tests of the ARJ reader over archives built here: the main-header search, the header checks,
// the methods, damaged data, hostile names, and the flags of encrypted and split entries.
#include "formats/arj/arj_item.h"
#include "formats/arj/arj_reader.h"

#include "codecs/crc32.h"
#include "codecs/msb_stream_builder.h"
#include "formats/format_test_util.h"

#include <gtest/gtest.h>

namespace zev::fmttest {
namespace {

namespace fs = std::filesystem;

// Builds ARJ archives byte by byte and reads them back through Opened. entry fills an ArjEntry,
// and entryHeader and mainHeader lay out the header fields and pass them to frame. frame adds the
// id, the length, the CRC-32 and an empty extended-header size. buildArj chains the main header,
// each entry and an end marker. repeatedFast and repeatedHuffman write small compressed streams
// with the bit writer, so that methods 4 and 1 can be extracted and compared with their plain
// bytes. Each test changes a few fields to reach one listing, extraction or error path.
struct ArjEntry {
    std::string name;
    Bytes data;  // as stored
    Bytes plain; // for CRC and size when `data` is compressed (empty: `data`)
    std::uint8_t method = 0;
    std::uint8_t flags = 0;
    // With the default 2, mode comes back shifted into the upper 16 bits of the attributes. With
    // 0, as in ItemFields, the value comes back unchanged and a name byte such as 0x82 is
    // converted.
    std::uint8_t hostOs = 2;
    std::uint8_t fileType = 0;
    std::uint32_t time = 1600000000;
    std::uint16_t mode = 0100644;
    // A negative value makes entryHeader store the CRC-32 of the plain bytes; a value of 0 or more
    // is written as is, which plants a wrong CRC.
    std::int64_t crc = -1;
    // Makes frame flip the lowest bit of the header CRC, so the header itself fails its check.
    bool breakHeaderCrc = false;
};

ArjEntry entry(std::string name, Bytes data, Bytes plain = {}, std::uint8_t method = 0)
{
    ArjEntry e;
    e.name = std::move(name);
    e.data = std::move(data);
    e.plain = std::move(plain);
    e.method = method;
    return e;
}

// Wraps a basic header: the 16-bit id and length, the bytes, their CRC-32 (lowest bit flipped when
// breakCrc is set) and a zero extended-header size.
Bytes frame(const Bytes &basic, bool breakCrc = false)
{
    Bytes out;
    put16(out, 0xEA60);
    put16(out, static_cast<std::uint32_t>(basic.size()));
    append(out, basic);
    put32(out, Crc32(0, basic.data(), basic.size()) ^ (breakCrc ? 1u : 0u));
    put16(out, 0); // no extended header
    return out;
}

// Carries file type 2 and, after the name, the text that GetArchiveComment must return.
Bytes mainHeader()
{
    Bytes b;
    put8(b, 30);
    put8(b, 11);
    put8(b, 1);
    put8(b, 2);
    put8(b, 0);
    put8(b, 0);
    put8(b, 2); // file type: comment header
    put8(b, 0);
    for (int i = 0; i < 5; ++i)
        put32(b, 0);
    put16(b, 0);
    append(b, std::string("test.arj"));
    put8(b, 0);
    append(b, std::string("an archive comment"));
    put8(b, 0);
    return frame(b);
}

// Original size and CRC come from plain when it is set, the stored size comes from data, and the
// stored bytes follow the framed header directly.
Bytes entryHeader(const ArjEntry &e)
{
    const Bytes &plain = e.plain.empty() ? e.data : e.plain;
    Bytes b;
    put8(b, 30);
    put8(b, 11);
    put8(b, 1);
    put8(b, e.hostOs);
    put8(b, e.flags);
    put8(b, e.method);
    put8(b, e.fileType);
    put8(b, 0);
    put32(b, e.time);
    put32(b, static_cast<std::uint32_t>(e.data.size()));
    put32(b, static_cast<std::uint32_t>(plain.size()));
    put32(b, e.crc >= 0 ? static_cast<std::uint32_t>(e.crc) : Crc32(0, plain.data(), plain.size()));
    put16(b, 0);
    put16(b, e.mode);
    put16(b, 0);
    append(b, e.name);
    put8(b, 0);
    put8(b, 0);
    Bytes out = frame(b, e.breakHeaderCrc);
    append(out, e.data);
    return out;
}

// After the last entry, an id with a zero length ends the archive.
Bytes buildArj(const std::vector<ArjEntry> &entries)
{
    Bytes out = mainHeader();
    for (const ArjEntry &e : entries)
        append(out, entryHeader(e));
    put16(out, 0xEA60);
    put16(out, 0);
    return out;
}

// Method 4: `count` literals `byte`, as the first literal and matches of 256 from 1 back.
Bytes repeatedFast(std::uint32_t count, std::uint8_t byte)
{
    msbtest::BitWriter w;
    w.put(0, 1).put(byte, 8);
    std::uint32_t done = 1;
    // Each pass adds a 256-byte match, so output can overshoot: for count 1000 it is 1 + 4 × 256 =
    // 1025 bytes, yet the test expects exactly the 1000 the header states.
    while (done < count) {
        w.put(0x7F, 7).put(254 - 127, 7); // length code 254: 256 bytes
        w.put(0, 1).put(0, 9);            // position 0
        done += 256;
    }
    return w.bytes();
}

// Methods 1-3: one block whose tables are single symbols.
Bytes repeatedHuffman(std::uint32_t count, std::uint8_t byte)
{
    msbtest::BitWriter w;
    // The count takes 16 bits, so it must stay below 65536; 3000 fits.
    w.put(count, 16).put(0, 5).put(0, 5).put(0, 9).put(byte, 9).put(0, 5).put(0, 5);
    return w.bytes();
}

TEST(ArjReader, ListsAndExtractsEveryMethod)
{
    ArjEntry stored = entry("stored.txt", bytesOf("stored bytes\n"));
    ArjEntry fast = entry("dir/fast.bin", repeatedFast(1000, 'f'), Bytes(1000, 'f'), 4);
    ArjEntry huffman = entry("dir/sub/huff.bin", repeatedHuffman(3000, 'h'), Bytes(3000, 'h'), 1);
    ArjEntry folder = entry("dir/empty", {});
    folder.fileType = 3;
    const Bytes archive = buildArj({stored, fast, huffman, folder});
    // Every check is repeated for each chunk value passed to open; all of them must give the same
    // listing and files.
    for (std::uint32_t chunk : {0u, 1u, 31u, 4093u}) {
        SCOPED_TRACE(chunk);
        Opened o;
        o.open(archive, u"t.arj", 255, chunk);
        EXPECT_EQ(o.handle->GetType(), 10u);
        // The listing includes the parent folders dir/ and dir/sub/, which no header declares.
        EXPECT_EQ(o.names(),
                  (std::vector<std::string>{"dir/", "dir/empty/", "dir/fast.bin", "dir/sub/",
                                            "dir/sub/huff.bin", "stored.txt"}));
        EXPECT_EQ(ZevString(o.handle->GetArchiveComment()).Utf8(), "an archive comment");
        test::ScratchDir dir;
        EXPECT_EQ(o.extract(dir.path()), 4u); // three files and the stored folder
        auto files = filesBelow(dir.path());
        EXPECT_EQ(files["stored.txt"], stored.data);
        EXPECT_EQ(files["dir/fast.bin"], fast.plain);
        EXPECT_EQ(files["dir/sub/huff.bin"], huffman.plain);
        EXPECT_TRUE(fs::is_directory(dir / "dir" / "empty"));
        // Only the three files are CRC-checked; the folder adds no check.
        EXPECT_EQ(o.recorder->checks.size(), 3u);
        for (const auto &[name, check] : o.recorder->checks)
            EXPECT_EQ(check, 0) << name;
    }
}

TEST(ArjReader, ItemFields)
{
    ArjEntry unix = entry("unix.txt", bytesOf("u"));
    ArjEntry dos = entry(std::string("caf\x82.txt"), bytesOf("d"));
    dos.hostOs = 0;
    dos.mode = 0x21;
    // The high half holds the date fields and the low half the time fields; the expected time is
    // built from the same two halves through FromDosDateTime.
    dos.time = (45u << 25 | 3u << 21 | 7u << 16) | (10u << 11 | 20u << 5 | 15u);
    dos.method = 4;
    dos.data = repeatedFast(1, 'd');
    dos.plain = bytesOf("d");
    Opened o;
    o.open(buildArj({unix, dos}), u"t.arj");
    // The byte 0x82 in the DOS entry's name is listed as é.
    EXPECT_EQ(o.names(), (std::vector<std::string>{"café.txt", "unix.txt"}));
    ZevItem *u = o.item(u"unix.txt");
    ASSERT_NE(u, nullptr);
    EXPECT_EQ(u->GetAttributes(), 0100644u << 16);
    EXPECT_EQ(u->GetTime(kTimeLastWrite), ZevTime::FromUnixTime(1600000000));
    EXPECT_EQ(u->GetCRC(), Crc32(0, unix.data.data(), 1));
    ZevItem *d = o.item(u"café.txt");
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->GetAttributes(), 0x21u);
    EXPECT_EQ(d->GetTime(kTimeLastWrite),
              ZevTime::FromDosDateTime(45u << 9 | 3u << 5 | 7u, 10u << 11 | 20u << 5 | 15u));
    ZevString method;
    d->GetMethodName(method);
    EXPECT_EQ(method.Utf8(), "ARJ 4");
    EXPECT_TRUE(d->GetProperties() & item_prop::kCompressed);
    EXPECT_FALSE(u->GetProperties() & item_prop::kCompressed);
}

TEST(ArjReader, MainHeaderIsSearchedUpToItsLimit)
{
    ArjEntry a = entry("a.txt", bytesOf("after a prefix"));
    // Prefixes of 100 KiB and of 499990 bytes still let the main header be found; at 500001 bytes,
    // opening throws even with the type given as 10.
    for (std::size_t prefix : {std::size_t{100 * 1024}, std::size_t{499990}, std::size_t{500001}}) {
        SCOPED_TRACE(prefix);
        Bytes file(prefix, 0);
        // A false id in the prefix (its CRC does not match) is passed over.
        const Bytes decoy = {0x60, 0xEA, 0x20, 0x00, 1, 2, 3};
        std::copy(decoy.begin(), decoy.end(), file.begin() + 50);
        append(file, buildArj({a}));
        Opened o;
        if (prefix > 500000) {
            EXPECT_THROW(o.open(file, u"t.arj", 10), ZevException);
            continue;
        }
        o.open(file, u"sfx.exe");
        EXPECT_EQ(o.names(), std::vector<std::string>{"a.txt"});
        EXPECT_EQ(o.extract({}), 1u);
        EXPECT_EQ(o.recorder->checks["a.txt"], 0);
    }
}

TEST(ArjReader, AHeaderFailingItsCrcEndsTheListing)
{
    ArjEntry a = entry("a.txt", bytesOf("a"));
    ArjEntry b = entry("b.txt", bytesOf("b"));
    b.breakHeaderCrc = true;
    ArjEntry c = entry("c.txt", bytesOf("c"));
    Opened o;
    o.open(buildArj({a, b, c}), u"t.arj");
    // b's broken header stops the listing, so c after it is never reached.
    EXPECT_EQ(o.names(), std::vector<std::string>{"a.txt"});
}

TEST(ArjReader, EntriesThatCannotBeReadFailWithTheirCode)
{
    ArjEntry badCrc = entry("crc.txt", bytesOf("stored"));
    badCrc.crc = 1234;
    ArjEntry badStream = entry("stream.bin", {0xFF, 0xFF, 0xFF}, Bytes(100, 'x'), 4);
    ArjEntry method5 = entry("five.bin", bytesOf("?????"), {}, 5);
    ArjEntry garbled = entry("secret.txt", bytesOf("garbled"));
    garbled.flags = arj::flag::kGarbled;
    ArjEntry split = entry("part.bin", bytesOf("first part"));
    split.flags = arj::flag::kVolume;
    // Each entry fails a different way. The CRC mismatch lands in checks and the others in
    // results; stream.bin only has to fail with some nonzero code.
    Opened o;
    o.open(buildArj({badCrc, badStream, method5, garbled, split}), u"t.arj");
    // The garbled flag alone marks the item as encrypted in its properties.
    EXPECT_TRUE(o.item(u"secret.txt")->GetProperties() & item_prop::kEncrypted);
    o.extract({});
    EXPECT_EQ(o.recorder->checks["crc.txt"], err::kCheckFailed);
    EXPECT_NE(o.recorder->results["stream.bin"], 0);
    EXPECT_EQ(o.recorder->results["five.bin"], err::kCheckFailed);
    EXPECT_EQ(o.recorder->results["secret.txt"], arj::kErrEncrypted);
    EXPECT_EQ(o.recorder->results["part.bin"], err::kNoVolume);
}

TEST(ArjReader, NamesCannotLeaveTheDestination)
{
    ArjEntry up = entry("../../escape.txt", bytesOf("0"));
    ArjEntry absolute = entry("/tmp/escape1.txt", bytesOf("1"));
    ArjEntry backslash = entry("..\\..\\escape2.txt", bytesOf("2"));
    backslash.hostOs = 0;
    Opened o;
    o.open(buildArj({up, absolute, backslash}), u"t.arj");
    test::ScratchDir outer;
    const fs::path dest = outer / "a" / "b";
    fs::create_directories(dest);
    // All three entries still extract, and each file lands under a/b/ whatever dots, leading slash
    // or backslashes its name held.
    EXPECT_EQ(o.extract(dest), 3u);
    auto files = filesBelow(outer.path());
    EXPECT_EQ(files.size(), 3u);
    for (const auto &[name, bytes] : files)
        EXPECT_EQ(name.rfind("a/b/", 0), 0u) << name;
}

} // namespace
} // namespace zev::fmttest
