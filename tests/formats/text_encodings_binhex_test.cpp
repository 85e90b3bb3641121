// The BinHex 4.0 reader: files built here (run-length layer, CRCs and characters written from the
// format's description), damaged and cut ones, marker lines, and the shared fixtures.
#include "formats/text_encodings/binhex_archive.h"

#include "codecs/crc32.h"
#include "formats/text_encodings_test_util.h"

namespace zev::texttest {
namespace {

namespace fs = std::filesystem;
using text_encodings::BinHexCrc;

// Writes big-endian, as BinHex stores every multi-byte field.
void put16(Bytes &b, std::uint32_t v)
{
    b.push_back(static_cast<std::uint8_t>(v >> 8));
    b.push_back(static_cast<std::uint8_t>(v));
}
void put32(Bytes &b, std::uint32_t v)
{
    put16(b, v >> 16);
    put16(b, v & 0xFFFF);
}

// The fields of a BinHex file; the CRCs are computed unless overridden.
struct BinHexFile {
    std::string name = "file.txt";
    Bytes data;
    Bytes resource;
    // A negative CRC means it is computed. Any value from 0 to 0xFFFF is written as given, to
    // build a damaged file.
    std::int32_t headerCrc = -1;
    std::int32_t dataCrc = -1;
    std::string marker = "(This file must be converted with BinHex 4.0)";

    // The header CRC covers the header bytes written so far, from the name length to the resource
    // length, and is appended after them. Each fork is followed by its own CRC. The resource CRC
    // is always computed.
    Bytes decoded() const
    {
        Bytes h;
        h.push_back(static_cast<std::uint8_t>(name.size()));   // name length
        h.insert(h.end(), name.begin(), name.end());           // name
        h.push_back(0);                                        // version
        put32(h, 0x54455854);                                  // type "TEXT"
        put32(h, 0x74747874);                                  // creator "ttxt"
        put16(h, 0);                                           // Finder flags
        put32(h, static_cast<std::uint32_t>(data.size()));     // data fork length
        put32(h, static_cast<std::uint32_t>(resource.size())); // resource fork length
        put16(h, headerCrc >= 0 ? headerCrc : BinHexCrc(0, h.data(), h.size()));
        h.insert(h.end(), data.begin(), data.end());
        put16(h, dataCrc >= 0 ? dataCrc : BinHexCrc(0, data.data(), data.size()));
        h.insert(h.end(), resource.begin(), resource.end());
        put16(h, BinHexCrc(0, resource.data(), resource.size()));
        return h;
    }
    // 0x90 escaped, runs of four or more compressed.
    static Bytes runLength(const Bytes &in)
    {
        Bytes out;
        for (std::size_t i = 0; i < in.size();) {
            std::size_t run = 1;
            while (i + run < in.size() && in[i + run] == in[i] && run < 255)
                ++run;
            out.push_back(in[i]);
            if (in[i] == 0x90)
                out.push_back(0);
            if (run >= 4) {
                out.push_back(0x90);
                out.push_back(static_cast<std::uint8_t>(run));
                i += run;
            } else {
                // Shorter runs move on one byte at a time, and each following byte is counted
                // again from scratch.
                ++i;
            }
        }
        return out;
    }
    std::string text() const
    {
        const Bytes packed = runLength(decoded());
        const std::string alphabet = six_bit::Alphabet(six_bit::kBinHex);
        std::string chars;
        // Each group of up to three bytes is packed into 24 bits, with missing bytes as zero. n
        // bytes give n + 1 characters, so a final single byte gives two characters and no padding
        // is written.
        for (std::size_t i = 0; i < packed.size(); i += 3) {
            const std::size_t n = std::min<std::size_t>(3, packed.size() - i);
            std::uint32_t g = 0;
            for (std::size_t k = 0; k < 3; ++k)
                g = g << 8 | (k < n ? packed[i + k] : 0);
            for (std::size_t k = 0; k <= n; ++k)
                chars += alphabet[(g >> (18 - 6 * k)) & 63];
        }
        std::string out = "Some words before the file\n" + marker + "\n\n:";
        // Lines hold 63 characters, with no newline after the last one, so the closing colon
        // follows the data directly.
        for (std::size_t i = 0; i < chars.size(); i += 63)
            out += chars.substr(i, 63) + (i + 63 < chars.size() ? "\n" : "");
        return out + ":\n";
    }
};

// Returns 0 when opening succeeds, so both good and bad texts can be checked with one call.
std::int32_t openError(const std::string &text)
{
    try {
        Opened o;
        o.open(bytesOf(text), u"file.hqx");
    } catch (const ZevException &e) {
        return e.code;
    }
    return 0;
}

TEST(BinHexCrc, KnownAnswer)
{
    // CRC-16 with polynomial 0x1021 and initial value 0 (the XMODEM parameters).
    const Bytes check = bytesOf("123456789");
    EXPECT_EQ(BinHexCrc(0, check.data(), check.size()), 0x31C3);
    // The augmented definition: the block and two zero bytes fed through bit by bit.
    std::uint16_t reg = 0;
    Bytes augmented = check;
    augmented.push_back(0);
    augmented.push_back(0);
    // Shifting each bit in from the right and XORing the polynomial whenever a 1 drops out of the
    // top gives the same value as the table-driven BinHexCrc.
    for (std::uint8_t byte : augmented) {
        for (int bit = 7; bit >= 0; --bit) {
            const bool top = reg & 0x8000;
            reg = static_cast<std::uint16_t>(reg << 1 | ((byte >> bit) & 1));
            if (top)
                reg ^= 0x1021;
        }
    }
    EXPECT_EQ(reg, 0x31C3);
}

TEST(BinHexArchive, ReadsTheDataForkInOddPieces)
{
    BinHexFile file;
    file.data = test::makeText(20000);
    // 300 escape bytes make a run longer than 255 of the byte that is also the run marker.
    file.data.insert(file.data.end(), 300, 0x90); // a run of the escape byte itself
    file.data.insert(file.data.end(), 7, 'z');
    file.resource = bytesOf("resource fork, never delivered");
    // The same file is opened with each read size, including 0 and 1, so the decoder must resume
    // mid-group, mid-run and mid-escape.
    for (std::uint32_t chunk : {0u, 1u, 31u, 4093u}) {
        SCOPED_TRACE(chunk);
        Opened o;
        o.open(bytesOf(file.text()), u"file.hqx", 255, chunk);
        EXPECT_EQ(o.handle->GetType(), 14u);
        const auto files = o.files();
        // Only the data fork is listed; the resource fork is read past and never becomes an item.
        ASSERT_EQ(files.size(), 1u);
        EXPECT_EQ(files[0].first, "file.txt");
        EXPECT_EQ(files[0].second, file.data.size());
        test::ScratchDir out;
        EXPECT_EQ(o.extract(out.path()), 1u);
        EXPECT_TRUE(test::readFile(out / "file.txt") == file.data);
        EXPECT_EQ(o.recorder->checks.at("file.txt"), 0);
        EXPECT_EQ(o.recorder->results.size(), 1u);
    }
}

TEST(BinHexArchive, DamageAndTruncation)
{
    BinHexFile good;
    good.data = test::makeRandom(5000);
    {
        BinHexFile header = good;
        header.headerCrc = 0x1234;
        // A wrong header CRC fails the opening itself, because the header gives the fork lengths.
        EXPECT_EQ(openError(header.text()), 1401);
    }
    {
        // A wrong data CRC still opens and extracts, and is reported only as the item's check
        // result.
        BinHexFile data = good;
        data.dataCrc = 0x1234;
        Opened o;
        o.open(bytesOf(data.text()), u"file.hqx");
        test::ScratchDir out;
        o.extract(out.path());
        EXPECT_EQ(o.recorder->checks.at("file.txt"), err::kCheckFailed);
    }
    const std::string text = good.text();
    // Cut inside the data fork: the item fails with a code; cut in the header: opening fails.
    {
        Opened o;
        // Half the text falls inside the 5000-byte data fork, well after the short header, so
        // opening succeeds and extraction fails.
        o.open(bytesOf(text.substr(0, text.size() / 2)), u"file.hqx");
        test::ScratchDir out;
        EXPECT_EQ(o.extract(out.path()), 0u);
        ASSERT_EQ(o.recorder->results.size(), 1u);
        EXPECT_EQ(o.recorder->results.begin()->second, err::kBadCode);
    }
    const std::size_t start = text.find(':');
    // Ten characters after the colon end inside the header, and a bare colon ends before it; both
    // fail as bad code. Without the colon there is no BinHex start at all, so the type is unknown.
    EXPECT_EQ(openError(text.substr(0, start + 10)), err::kBadCode);
    EXPECT_EQ(openError(text.substr(0, start + 1)), err::kBadCode);
    EXPECT_EQ(openError(text.substr(0, start)), err::kUnknownType);
}

TEST(BinHexArchive, AFullOutputIsAnError)
{
    BinHexFile file;
    file.data = test::makeRandom(1000);
    Opened o;
    o.open(bytesOf(file.text()), u"f.hqx");
    // The data fork is 1000 bytes, so a sink one byte short must report a short write, while an
    // exact fit does not.
    EXPECT_EQ(decodeIntoShortSink(o, 999), err::kShortWrite);
    EXPECT_EQ(decodeIntoShortSink(o, 1000), 0);
}

TEST(BinHexArchive, MarkerLines)
{
    BinHexFile file;
    file.data = bytesOf("hello");
    struct Case {
        std::string marker;
        std::int32_t error;
    } cases[] = {
        {"(This file must be converted with BinHex 4.0)", 0},
        {"Subject: (This file must be converted with BinHex 4.0)", 0},
        {"(This file must be converted; you knew that already.)", 0},
        {"(This file is something else)", err::kUnknownType},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.marker);
        file.marker = c.marker;
        EXPECT_EQ(openError(file.text()), c.error);
    }
    // Found by content under a name that tells nothing, with either marker.
    for (const auto &c : {cases[1], cases[2]}) {
        file.marker = c.marker;
        Opened o;
        o.open(bytesOf(file.text()), u"download.txt");
        EXPECT_EQ(o.handle->GetType(), 14u) << c.marker;
    }
    file.marker = cases[0].marker;
    // An empty data fork still yields one extracted file, empty, with a passing CRC.
    file.data.clear();
    Opened o;
    o.open(bytesOf(file.text()), u"empty.hqx");
    test::ScratchDir out;
    EXPECT_EQ(o.extract(out.path()), 1u);
    EXPECT_EQ(o.recorder->checks.at("file.txt"), 0);
    EXPECT_TRUE(test::readFile(out / "file.txt").empty());
}

TEST(BinHexFixtures, DataForksDecodeByteForByte)
{
    struct Case {
        const char *path;
        const char *name;
        std::uint64_t size;
        std::uint32_t crc;
    } cases[] = {
        {"binhex/cybergif.hqx", "CyberGif 1.1.sea", 25562, 0x84cce224},
        {"binhex/earth.hqx", "earth.gif", 404505, 0x69767b2a},
        {"binhex/binhex-macutils-gpl-2.txt.hqx", "gpl-2.txt", 18092, 0x4e46f4a1},
        {"binhex/binhex-macutils-random.bin.hqx", "random.bin", 3000, 0x1a6e41b0},
    };
    for (const auto &c : cases) {
        const fs::path path = test::fixture(c.path);
        // A missing fixture directory skips the rest of the test instead of failing it.
        if (path.empty())
            GTEST_SKIP() << "fixtures absent";
        SCOPED_TRACE(c.path);
        Opened o;
        o.openFile(path);
        const auto files = o.files();
        ASSERT_EQ(files.size(), 1u);
        EXPECT_EQ(files[0].first, c.name);
        EXPECT_EQ(files[0].second, c.size);
        test::ScratchDir out;
        EXPECT_EQ(o.extract(out.path()), 1u);
        const Bytes got = test::readFile(out / c.name);
        // The extracted bytes are compared by CRC-32 and size, because the fixtures' contents are
        // not stored in the test.
        EXPECT_EQ(Crc32(0, got.data(), got.size()), c.crc);
        EXPECT_EQ(o.recorder->checks.at(c.name), 0);
    }
}

} // namespace
} // namespace zev::texttest
