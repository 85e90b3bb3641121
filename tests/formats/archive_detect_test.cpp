// Archive type detection: extension table and the ZIP, signature and text tests.
#include "formats/archive_detect.h"
#include "io/memory_stream.h"

#include "support/test_support.h"

#include <gtest/gtest.h>

#include <cstring>

namespace zev {
namespace {

// Checks the detection steps one table at a time and then together. TypeFromExtension maps a
// UTF-16 name to a type number. SignatureTest looks at a buffer of a given length. TextTest pulls
// text through a read callback and is given a candidate type. ZipTest scans a stream for markers.
// DetectArchiveType is then run on files on disk, where the contents decide over a misleading
// extension. In every table, 255 is the answer when nothing matches, and each failure message
// names its case.
TEST(TypeFromExtension, Table)
{
    // Case folding and double extensions are covered: .JAR gives the same 0 as .zip, and .tar.gz
    // and .TGZ both give 3. A name whose dot lies in a directory part gives 255, as do a
    // ten-letter extension, a bare trailing dot and an extension outside the table.
    struct Case {
        const char16_t *path;
        std::uint32_t type;
    } cases[] = {
        {u"a.zip", 0},          {u"A.JAR", 0},           {u"x.tar.gz", 3},       {u"x.TGZ", 3},
        {u"b.bz2", 1},          {u"b.tbz2", 1},          {u"c.cab", 2},          {u"d.tar", 4},
        {u"e.rar", 8},          {u"f.lzh", 9},           {u"g.arj", 10},         {u"h.uue", 11},
        {u"i.xxe", 12},         {u"j.hqx", 14},          {u"k.z", 19},           {u"noext", 255},
        {u"dir.zip/file", 255}, {u"dir.zip\\file", 255}, {u"x.abcdefghij", 255}, {u"x.", 255},
        {u"x.doc", 255},
    };
    for (const auto &c : cases)
        EXPECT_EQ(TypeFromExtension(c.path), c.type) << ZevString(c.path).Utf8();
}

// Copies the characters of the view into a byte vector; a literal's terminating NUL is not
// included, so "BZh" is three bytes.
std::vector<std::uint8_t> bytes(std::string_view text)
{
    return {text.begin(), text.end()};
}

// Builds one 512-byte tar header block with the ustar magic at offset 257 and a checksum that
// matches its bytes.
std::vector<std::uint8_t> tarBlock()
{
    std::vector<std::uint8_t> block(512, 0);
    std::memcpy(block.data(), "file.txt", 8);
    std::memcpy(block.data() + 100, "0000644", 7);
    std::memcpy(block.data() + 124, "00000000000", 11);
    block[156] = '0';
    std::memcpy(block.data() + 257, "ustar", 5);
    // The checksum is the plain byte sum of the block with its eight checksum bytes counted as
    // spaces, so those bytes add 8 × 32 = 256 whatever they hold.
    unsigned sum = 0;
    for (int i = 0; i < 512; ++i)
        sum += (i >= 148 && i < 156) ? ' ' : block[i];
    // With size 8, snprintf writes six octal digits and a NUL into bytes 148 to 154; byte 155 then
    // becomes a space.
    std::snprintf(reinterpret_cast<char *>(block.data() + 148), 8, "%06o", sum);
    block[155] = ' ';
    return block;
}

TEST(SignatureTest, Table)
{
    // These buffers carry a method id between dashes at offset 2; per the table, -lh5-, -lhd- and
    // -lz4- give 9, while -lh9- gives 255.
    auto lha = bytes("xx-lh5-xxxxxxxx");
    auto lha9 = bytes("xx-lh9-xxxxxxxx");
    auto lhd = bytes("xx-lhd-xxxxxxxx");
    auto lz4 = bytes("xx-lz4-xxxxxxxx");
    auto tar = tarBlock();
    // Flipping the lowest bit of the first name byte moves the byte sum by one, so the stored
    // checksum no longer matches.
    auto badTar = tar;
    badTar[0] ^= 1;
    struct Case {
        const char *what;
        std::vector<std::uint8_t> data;
        std::uint32_t type;
    } cases[] = {
        {"arj", {0x60, 0xEA, 0}, 10},
        {"bzip2", bytes("BZh"), 1},
        {"gzip", {0x1F, 0x8B, 8}, 3},
        {"rar", bytes("Rar!"), 8},
        {"cab", {'M', 'S', 'C', 'F', 0}, 2},
        {"lh5", lha, 9},
        {"lh9", lha9, 255},
        {"lhd", lhd, 9},
        {"lz4", lz4, 9},
        {"tar", tar, 4},
        {"bad tar checksum", badTar, 255},
        {"too short", {0x1F, 0x8B}, 255},
        {"empty", {}, 255},
    };
    // The length is passed separately; the two-byte buffer and the empty one show that input
    // shorter than a signature yields 255.
    for (const auto &c : cases) {
        EXPECT_EQ(SignatureTest(c.data.data(), static_cast<std::uint32_t>(c.data.size())), c.type)
            << c.what;
    }
}

// Hands TextTest at most 7 bytes per call, and 0 once pos reaches the end, so lines arrive split
// across reads. The default candidate of 255 asks for detection with no prior guess.
std::uint32_t textOf(const std::string &text, std::uint32_t candidate = 255)
{
    std::size_t pos = 0;
    return TextTest(
        [&](std::uint8_t *out, std::uint32_t n) {
            // Odd-sized reads, as streams may return them.
            const std::size_t take = std::min<std::size_t>({n, 7, text.size() - pos});
            std::memcpy(out, text.data() + pos, take);
            pos += take;
            return static_cast<std::uint32_t>(take);
        },
        candidate);
}

TEST(TextTest, Table)
{
    const std::string binhex = "(This file must be converted with BinHex 4.0)\r\n:abc\r\n";
    // The two begin-without-end rows differ only in candidate: a text with no end line returns 11
    // when 11 was the candidate and 255 when there was none. A control byte or a non-ASCII byte
    // before the begin line rejects the text.
    struct Case {
        const char *what;
        std::string text;
        std::uint32_t candidate, type;
    } cases[] = {
        {"uuencode", "header\nbegin 644 f.txt\nM86)C\n`\nend\n", 255, 11},
        {"xxencode", "begin 644 f.txt\nhABC\n+\nend\n", 255, 12},
        {"begin without end line, candidate", "begin 644 f\nMxyz\n", 11, 11},
        {"begin without end line", "begin 644 f\nMxyz\n", 255, 255},
        {"binhex", binhex, 255, 14},
        {"binary byte", "\x01\nbegin 644 f\n`\n", 255, 255},
        {"high byte first", "caf\xC3\xA9\nbegin 644 f\n`\n", 255, 255},
        {"plain text", "hello\nworld\n", 255, 255},
        {"empty", "", 255, 255},
    };
    for (const auto &c : cases)
        EXPECT_EQ(textOf(c.text, c.candidate), c.type) << c.what;
    std::string late;
    for (int i = 0; i < 60; ++i)
        late += "line\n";
    late += "begin 644 f\n`\n";
    EXPECT_EQ(textOf(late), 255u) << "only the first 50 lines are looked at";
}

TEST(ZipTest, MarkersInTheFirstKilobyte)
{
    struct Case {
        const char *label;
        std::string_view bytes;
        std::uint32_t type;
    };
    using namespace std::literals;
    // A data-descriptor marker ahead of any local header gives 0. A local header seen first gives
    // 17, even behind other bytes or when a descriptor follows it.
    const Case cases[] = {
        {"spanning marker before the first local header", "PK\x07\x08PK\x03\x04rest"sv, 0},
        // A streamed entry's descriptor signature follows its local header: no split archive.
        {"descriptor after a local header",
         "PK\x03\x04"
         "dataPK\x07\x08rest"sv,
         17},
        {"local header behind a prefix", "stub program PK\x03\x04"sv, 17},
        {"no marker", "plain text, nothing else"sv, 255},
    };
    for (const Case &c : cases) {
        auto stream = CreateMemoryStream(c.bytes.data(), c.bytes.size());
        EXPECT_EQ(ZipTest(*stream), c.type) << c.label;
    }
}

TEST(DetectArchiveType, ExtensionsAndContentsTogether)
{
    // The zip program builds a real archive in a scratch directory; the test is skipped without
    // it.
    test::ScratchDir dir;
    if (!test::haveProgram("zip"))
        GTEST_SKIP() << "zip is not installed";
    test::writeFile(dir / "in.txt", std::string("hello"));
    ASSERT_EQ(test::runCommand("cd '" + dir.path().string() + "' && zip -q a.zip in.txt"), 0);
    // Renamed copies pit the name against the contents: a zip named .gz is still 0, gzip bytes
    // named .zip give 255, and the same bytes with no extension give 3.
    std::filesystem::copy_file(dir / "a.zip", dir / "zip-named.gz");
    std::vector<std::uint8_t> gzip = {0x1F, 0x8B, 8, 0, 0, 0, 0, 0, 0, 3,
                                      3,    0,    0, 0, 0, 0, 0, 0, 0, 0};
    test::writeFile(dir / "gzip-named.zip", gzip);
    test::writeFile(dir / "gzip-noext", gzip);
    test::writeFile(dir / "message", std::string("begin 644 x\nM86)C\n`\nend\n"));
    // A stored local header without a central directory: the scan reader's type.
    auto zipBytes = test::readFile(dir / "a.zip");
    zipBytes.resize(40);
    test::writeFile(dir / "cut.zip", zipBytes);
    struct Case {
        const char *file;
        std::uint32_t type;
    } cases[] = {
        {"a.zip", 0},    {"zip-named.gz", 0}, {"gzip-named.zip", 255}, {"gzip-noext", 3},
        {"message", 11}, {"cut.zip", 17},     {"missing.zip", 255},
    };
    // Paths reach DetectArchiveType as UTF-16. A file that does not exist gives 255, while a null
    // path throws ZevException.
    for (const auto &c : cases) {
        ZevString path = ZevString::FromUtf8((dir / c.file).string());
        EXPECT_EQ(DetectArchiveType(nullptr, path.c_str(), nullptr), c.type) << c.file;
    }
    EXPECT_THROW(DetectArchiveType(nullptr, nullptr, nullptr), ZevException);
}

} // namespace
} // namespace zev
