// Tests of the LHA reader over archives built here: the three header levels and their extended
// headers, the methods, the end of the listing, damaged data, prefixes and hostile names.
#include "formats/lha/lha_item.h"
#include "formats/lha/lha_reader.h"

#include "codecs/msb_stream_builder.h"
#include "formats/lha_test_builder.h"

#include <gtest/gtest.h>

namespace zev::fmttest {
namespace {

namespace fs = std::filesystem;

// An -lh5- stream of `count` copies of `byte` (one block whose tables are single symbols).
Bytes repeatedLh5(std::uint32_t count, std::uint8_t byte)
{
    // The fields follow the -lh5- block layout: a 16-bit block size, then the pre-tree, literal
    // and position tables, each written as a zero count plus its single symbol. Single-symbol
    // tables take no bits per code, so `count` literals need no further data. `count` must fit the
    // 16-bit block size; 5000 and 300 do.
    msbtest::BitWriter w;
    w.put(count, 16).put(0, 5).put(0, 5).put(0, 9).put(byte, 9).put(0, 4).put(0, 4);
    return w.bytes();
}

// Two-byte extended-header payload laid out by put16, used below for the Unix mode and DOS
// attribute fields.
Bytes extended16(std::uint32_t v)
{
    Bytes b;
    put16(b, v);
    return b;
}

TEST(LhaReader, EveryLevelListsAndExtractsNamesFoldersAndData)
{
    // Each header level gets the same three entries: a stored file, a stored file in a folder, and
    // an -lh5- file that must decode to 5000 bytes.
    for (int level : {0, 1, 2}) {
        SCOPED_TRACE(level);
        LhaEntry top;
        top.level = level;
        top.name = "hello.txt";
        top.data = bytesOf("Hello, LHA!\n");
        LhaEntry inner = top;
        inner.data = bytesOf("inside\n");
        LhaEntry packed = top;
        packed.method = "-lh5-";
        packed.name = "zeds.bin";
        packed.data = repeatedLh5(5000, 'z');
        packed.plain = Bytes(5000, 'z');
        if (level == 0) {
            // Level 0 carries the folder inside the name with a backslash, so only one folder
            // level is expected below for it.
            inner.name = "docs\\readme.txt";
        } else {
            inner.name = "readme.txt";
            // The directory header's 0xFF bytes stand for "\".
            inner.extended.push_back({0x02, bytesOf("docs\xFFsub\xFF")});
        }
        const Bytes archive = buildLha({top, inner, packed});
        // The same archive is reopened with several chunk values. Listing and extraction must give
        // identical results for each.
        for (std::uint32_t chunk : {0u, 1u, 31u, 4093u}) {
            SCOPED_TRACE(chunk);
            Opened o;
            o.open(archive, u"t.lzh", 255, chunk);
            EXPECT_EQ(o.handle->GetType(), 9u);
            // Folders that only appear inside paths are listed too, so level 0 yields four names
            // and levels 1 and 2 yield five.
            const std::vector<std::string> expected =
                level == 0
                    ? std::vector<std::string>{"docs/", "docs/readme.txt", "hello.txt", "zeds.bin"}
                    : std::vector<std::string>{"docs/", "docs/sub/", "docs/sub/readme.txt",
                                               "hello.txt", "zeds.bin"};
            EXPECT_EQ(o.names(), expected);
            test::ScratchDir dir;
            // Only the three files count toward the result; the listed folders do not.
            EXPECT_EQ(o.extract(dir.path()), 3u);
            auto files = filesBelow(dir.path());
            EXPECT_EQ(files["hello.txt"], top.data);
            EXPECT_EQ(files[level == 0 ? "docs/readme.txt" : "docs/sub/readme.txt"], inner.data);
            EXPECT_EQ(files["zeds.bin"], Bytes(5000, 'z'));
            for (const auto &[name, check] : o.recorder->checks)
                EXPECT_EQ(check, 0) << name;
        }
    }
}

TEST(LhaReader, ItemFieldsComeFromTheHeaders)
{
    LhaEntry level0;
    level0.level = 0;
    level0.name = "old.txt";
    level0.data = bytesOf("x");
    level0.attribute = 0x21; // read-only, archive
    level0.time = (45u << 25 | 3u << 21 | 7u << 16) | (10u << 11 | 20u << 5 | 15u);
    LhaEntry unix0 = level0;
    unix0.name = "unix0.txt";
    // Level-0 Unix extension: "U", version, time, mode, uid, gid.
    unix0.level0Extension = {'U', 0};
    // Unix time, mode, uid and gid from this extension must override the level-0 DOS time and
    // attribute, as the u0 checks show.
    put32(unix0.level0Extension, 1000000000);
    put16(unix0.level0Extension, 0100640);
    put16(unix0.level0Extension, 500);
    put16(unix0.level0Extension, 600);
    LhaEntry level2;
    level2.name = "new.bin";
    level2.data = bytesOf("abc");
    level2.time = 1600000000;
    // The unknown type and the wrong-length 0x54 record must not stop the remaining records from
    // being applied, since the later 0x51 gid/uid is still read.
    level2.extended = {
        {0x50, extended16(0100755)},          // Unix mode
        {0x40, extended16(0x0001)},           // DOS attributes
        {0x99, bytesOf("ignored")},           // unknown type
        {0x54, Bytes{1, 2}},                  // wrong length: skipped
        {0x51, Bytes{0x10, 0x00, 0x20, 0x00}} // gid, uid
    };
    Opened o;
    o.open(buildLha({level0, unix0, level2}), u"t.lzh");

    auto *old = lha::ZevLhaItem::From(o.item(u"old.txt"));
    ASSERT_NE(old, nullptr);
    EXPECT_EQ(old->GetAttributes(), 0x21u);
    EXPECT_EQ(old->GetTime(kTimeLastWrite),
              ZevTime::FromDosDateTime(45u << 9 | 3u << 5 | 7u, 10u << 11 | 20u << 5 | 15u));
    ZevString method;
    old->GetMethodName(method);
    EXPECT_EQ(method.Utf8(), "LHA -lh0-");
    EXPECT_EQ(old->GetCRC(), lhaCrc(bytesOf("x")));

    auto *u0 = lha::ZevLhaItem::From(o.item(u"unix0.txt"));
    ASSERT_NE(u0, nullptr);
    // The Unix mode sits in the upper 16 bits of the attributes.
    EXPECT_EQ(u0->GetAttributes() >> 16, 0100640u);
    EXPECT_EQ(u0->GetTime(kTimeLastWrite), ZevTime::FromUnixTime(1000000000));
    EXPECT_EQ(u0->Uid(), 500);
    EXPECT_EQ(u0->Gid(), 600);

    auto *n = lha::ZevLhaItem::From(o.item(u"new.bin"));
    ASSERT_NE(n, nullptr);
    // At level 2 the mode and the DOS attribute share one value: mode << 16 | 0x0001.
    EXPECT_EQ(n->GetAttributes(), (0100755u << 16) | 0x0001u);
    EXPECT_EQ(n->GetTime(kTimeLastWrite), ZevTime::FromUnixTime(1600000000));
    // The 0x51 payload holds two 2-byte fields, gid then uid, low byte first, which gives 0x10 and
    // 0x20.
    EXPECT_EQ(n->Gid(), 0x10);
    EXPECT_EQ(n->Uid(), 0x20);
    EXPECT_EQ(n->GetUncompressedSize(), 3u);
}

TEST(LhaReader, ListingEndsAtAZeroSizeByteOrAnUnacceptedHeader)
{
    LhaEntry a;
    a.name = "a.txt";
    a.data = bytesOf("a");
    LhaEntry b = a;
    b.name = "b.txt";
    {
        // Data after the end mark are not entries.
        Bytes archive = buildLha({a});
        // The whole second archive follows a's end mark, so b must stay unseen.
        append(archive, buildLha({b}));
        Opened o;
        o.open(archive, u"t.lzh");
        EXPECT_EQ(o.names(), std::vector<std::string>{"a.txt"});
    }
    {
        // Level 3 and an unknown method end the listing without an error.
        for (auto change : {+[](Bytes &h) { h[20] = 3; }, +[](Bytes &h) { h[5] = '9'; }}) {
            Bytes second = buildLhaEntry(b);
            change(second);
            Bytes archive = buildLha({a}, false);
            append(archive, second);
            Opened o;
            o.open(archive, u"t.lzh");
            EXPECT_EQ(o.names(), std::vector<std::string>{"a.txt"});
        }
    }
    {
        // A header cut short ends the listing too.
        Bytes archive = buildLha({a, b}, false);
        // Cutting 10 bytes goes past b's single data byte into its header.
        archive.resize(archive.size() - 10);
        Opened o;
        o.open(archive, u"t.lzh");
        EXPECT_EQ(o.names(), std::vector<std::string>{"a.txt"});
    }
}

TEST(LhaReader, MethodsWithoutDecoderAreListedAndFailWith1277)
{
    LhaEntry lh1;
    lh1.name = "old.bin";
    lh1.method = "-lh1-";
    lh1.data = bytesOf("compressed");
    // The declared size of 100 differs from the 10 stored bytes. Listing must still work because
    // the data are never decoded.
    lh1.size = 100;
    LhaEntry empty5;
    empty5.name = "empty.bin";
    empty5.method = "-lh5-";
    Opened o;
    o.open(buildLha({lh1, empty5}), u"t.lzh");
    EXPECT_EQ(o.names(), (std::vector<std::string>{"empty.bin", "old.bin"}));
    test::ScratchDir dir;
    // Only empty.bin is written. A zero-size -lh5- entry succeeds without decoding, while old.bin
    // gets no file at all.
    EXPECT_EQ(o.extract(dir.path()), 1u);
    EXPECT_EQ(o.recorder->results["old.bin"], lha::kErrUnsupportedMethod);
    EXPECT_EQ(o.recorder->results["empty.bin"], 0);
    ASSERT_TRUE(fs::exists(dir / "empty.bin"));
    EXPECT_EQ(fs::file_size(dir / "empty.bin"), 0u);
    EXPECT_FALSE(fs::exists(dir / "old.bin"));

    ZevPtr<ZevStream> stream;
    try {
        // Opening the stream directly reports the same code and carries the method name as its
        // text.
        o.handle->OpenItemStream(stream, o.context.get(), o.item(u"old.bin"), 0);
        FAIL() << "no error";
    } catch (const ZevException &e) {
        EXPECT_EQ(e.code, lha::kErrUnsupportedMethod);
        EXPECT_EQ(e.text.Utf8(), "-lh1-");
    }
}

TEST(LhaReader, DamagedDataFailsTheCheckOrTheDecoder)
{
    LhaEntry stored;
    stored.name = "stored.txt";
    stored.data = bytesOf("some stored text");
    // One flipped CRC bit must fail the check even though the stored bytes are intact.
    stored.crc = lhaCrc(stored.data) ^ 1;
    LhaEntry shortStored;
    shortStored.name = "short.txt";
    shortStored.data = bytesOf("cut");
    // The header claims 10 bytes but only 3 follow. This must surface as a failed check, not a
    // decoder error.
    shortStored.size = 10;
    shortStored.crc = lhaCrc(bytesOf("cut"));
    LhaEntry badStream;
    badStream.name = "bad.bin";
    badStream.method = "-lh5-";
    // This stream is rejected as bad data, which yields kBadData and leaves bad.bin out of the
    // count of 3.
    badStream.data = {0x00, 0x01, 0x08, 0x00, 0x00}; // a one-code pre-tree of length 1
    badStream.size = 100;
    LhaEntry wrongCrc;
    wrongCrc.name = "crc.bin";
    wrongCrc.method = "-lh5-";
    wrongCrc.data = repeatedLh5(300, 'q');
    wrongCrc.plain = Bytes(300, 'q');
    // The stream decodes to 300 'q' bytes, but the header CRC is for 'r' bytes, so only the check
    // fails.
    wrongCrc.crc = lhaCrc(Bytes(300, 'r'));
    Opened o;
    o.open(buildLha({stored, shortStored, badStream, wrongCrc}), u"t.lzh");
    EXPECT_EQ(o.extract({}), 3u); // the entry the decoder rejects is not extracted
    EXPECT_EQ(o.recorder->checks["stored.txt"], err::kCheckFailed);
    EXPECT_EQ(o.recorder->checks["short.txt"], err::kCheckFailed);
    EXPECT_EQ(o.recorder->results["bad.bin"], err::kBadData);
    EXPECT_EQ(o.recorder->checks["crc.bin"], err::kCheckFailed);
}

TEST(LhaReader, ArchiveBehindOtherDataIsFound)
{
    LhaEntry a;
    a.level = 1;
    a.name = "a.txt";
    a.data = bytesOf("behind a prefix");
    // The prefix must be found whatever the file name or extension.
    for (const char16_t *name : {u"t.lzh", u"setup.exe", u"noextension"}) {
        Bytes file = test::makeRandom(40 * 1024);
        // Method names in the prefix that fail their checksum are passed over.
        Bytes decoy = buildLhaEntry(a);
        // Byte 1 is the header checksum of a level-1 header. Spoiling it makes the reader pass
        // over this copy in the prefix.
        decoy[1] ^= 0x55;
        file.insert(file.begin() + 1000, decoy.begin(), decoy.end());
        append(file, buildLha({a}));
        Opened o;
        o.open(file, name);
        EXPECT_EQ(o.handle->GetType(), 9u);
        EXPECT_EQ(o.names(), std::vector<std::string>{"a.txt"});
        auto *reader = static_cast<lha::ZevLhaArchive *>(
            o.handle->GetReader()->QueryInterface(lha::ZevLhaArchive::kClassId));
        ASSERT_NE(reader, nullptr);
        // The decoy was inserted into the random bytes, so the prefix is 40 KiB plus the decoy's
        // length.
        EXPECT_EQ(reader->PrefixLength(), 40u * 1024 + decoy.size());
        EXPECT_EQ(o.extract({}), 1u);
        EXPECT_EQ(o.recorder->checks["a.txt"], 0);
    }
    Opened none;
    // Random data holding no valid header must throw when opened with the same type number that
    // GetType reports above.
    EXPECT_THROW(none.open(test::makeRandom(5000), u"t.lzh", 9), ZevException);
}

TEST(LhaReader, DirectoriesThatNameNothingAreNotListed)
{
    // "." archived as itself, and a level-0 directory whose name was dropped.
    LhaEntry dot;
    dot.method = "-lhd-";
    // The directory header names only "." plus a separator. It resolves to the destination itself
    // and is dropped.
    dot.extended.push_back({0x02, bytesOf(".\xFF")});
    LhaEntry nameless;
    nameless.level = 0;
    nameless.method = "-lhd-";
    LhaEntry file;
    file.name = "file.txt";
    file.data = bytesOf("f");
    Opened o;
    o.open(buildLha({dot, nameless, file}), u"t.lzh");
    EXPECT_EQ(o.names(), std::vector<std::string>{"file.txt"});
}

TEST(LhaReader, NamesCannotLeaveTheDestination)
{
    LhaEntry up;
    up.level = 0;
    up.name = "..\\..\\escape0.txt";
    up.data = bytesOf("0");
    LhaEntry absolute;
    absolute.name = "/tmp/escape1.txt";
    absolute.data = bytesOf("1");
    LhaEntry viaDirectory;
    viaDirectory.name = "escape2.txt";
    viaDirectory.data = bytesOf("2");
    // The 0x02 directory header climbs two levels, the same as the backslash form at level 0.
    viaDirectory.extended.push_back({0x02, bytesOf("..\xFF..\xFF")});
    Opened o;
    o.open(buildLha({up, absolute, viaDirectory}), u"t.lzh");
    test::ScratchDir outer;
    const fs::path dest = outer / "a" / "b";
    fs::create_directories(dest);
    EXPECT_EQ(o.extract(dest), 3u);
    auto files = filesBelow(outer.path());
    // A name counts as inside only if it starts with "a/b/". The size check then ensures no extra
    // file appeared elsewhere under outer.
    for (const auto &[name, bytes] : files)
        EXPECT_EQ(name.rfind("a/b/", 0), 0u) << name;
    EXPECT_EQ(files.size(), 3u);
}

} // namespace
} // namespace zev::fmttest
