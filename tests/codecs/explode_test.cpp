// Tests of the method-6 decoder: third-party archives, hand-built streams, malformed trees.
//
// No archiver on this machine writes method 6, so the entries of the third-party archives
// under fixtures/zip-implode (checked against their stored CRC-32 and size, which the fixture
// manifest confirms with other extractors) are the oracle; edge cases are built here bit by bit.
#include "codecs/explode.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "codecs/codec_engine.h"
#include "support/test_support.h"

namespace zev {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Both callbacks get one `user`: the input being read and the output gathered.
struct Io {
    const Bytes *data = nullptr;
    std::size_t pos = 0;
    std::size_t chunk = SIZE_MAX; // largest piece handed over per read
    Bytes bytes;
    std::vector<std::uint32_t> blocks;
};

std::uint32_t readSource(std::uint8_t *buffer, std::uint32_t size, void *user)
{
    auto &s = *static_cast<Io *>(user);
    std::size_t n = std::min({static_cast<std::size_t>(size), s.chunk, s.data->size() - s.pos});
    if (n)
        std::memcpy(buffer, s.data->data() + s.pos, n);
    s.pos += n;
    return static_cast<std::uint32_t>(n);
}

void writeSink(const std::uint8_t *buffer, std::uint32_t size, void *user)
{
    auto &s = *static_cast<Io *>(user);
    s.bytes.insert(s.bytes.end(), buffer, buffer + size);
    s.blocks.push_back(size);
}

struct Decoded {
    int result;
    Io out;
};

Decoded explode(const Bytes &stream, std::uint32_t flags, std::uint64_t size,
                std::size_t chunk = SIZE_MAX)
{
    // Not cleared, like a real caller's; 4 bytes into the buffer: 4-byte alignment is enough.
    Bytes work(CodecWorkSize(kDecoderCode + 6) + 4, 0xA5);
    Decoded d;
    d.out.data = &stream;
    d.out.chunk = chunk;
    d.result = Explode(readSource, writeSink, work.data() + 4, &d.out, flags, size);
    return d;
}

std::uint32_t crcOf(const Bytes &b)
{
    return static_cast<std::uint32_t>(crc32(0, b.data(), static_cast<uInt>(b.size())));
}

// The entries of a ZIP file, walked through their local headers.
struct Entry {
    std::string name;
    std::uint16_t flags, method;
    std::uint32_t crc, size;
    Bytes data;
};

std::vector<Entry> zipEntries(const Bytes &zip)
{
    auto u16 = [&](std::size_t at) { return std::uint16_t(zip.at(at) | zip.at(at + 1) << 8); };
    auto u32 = [&](std::size_t at) {
        return std::uint32_t(u16(at)) | std::uint32_t(u16(at + 2)) << 16;
    };
    std::vector<Entry> entries;
    std::size_t at = 0;
    while (at + 30 <= zip.size() && u32(at) == 0x04034b50) { // local header signature
        Entry e;
        e.flags = u16(at + 6);
        e.method = u16(at + 8);
        e.crc = u32(at + 14);
        std::uint32_t packed = u32(at + 18);
        e.size = u32(at + 22);
        std::size_t nameLength = u16(at + 26), extraLength = u16(at + 28);
        e.name.assign(zip.begin() + at + 30, zip.begin() + at + 30 + nameLength);
        std::size_t data = at + 30 + nameLength + extraLength;
        e.data.assign(zip.begin() + data, zip.begin() + data + packed);
        entries.push_back(std::move(e));
        at = data + packed;
    }
    return entries;
}

// Builds streams: bits least significant first; codes most significant bit first.
class BitWriter {
public:
    void bits(std::uint32_t value, unsigned count)
    {
        for (unsigned i = 0; i < count; ++i)
            bit((value >> i) & 1u);
    }
    void code(std::uint32_t value, unsigned length)
    {
        for (unsigned i = length; i-- > 0;)
            bit((value >> i) & 1u);
    }
    void byte(std::uint8_t b) { bits(b, 8); }
    Bytes take() { return m_bytes; }

private:
    void bit(unsigned b)
    {
        if (m_count % 8 == 0)
            m_bytes.push_back(0);
        m_bytes.back() |= static_cast<std::uint8_t>(b << (m_count % 8));
        ++m_count;
    }
    Bytes m_bytes;
    std::size_t m_count = 0;
};

// A tree: its description bytes and the code of each symbol, by the format's rule (from the
// longest code, highest symbol first, each takes the running 16-bit value).
struct Tree {
    std::vector<unsigned> lengths;
    std::vector<std::uint32_t> codes;
    std::size_t maxRun; // symbols per description byte, at most 16

    explicit Tree(std::vector<unsigned> l, std::size_t run = 16)
        : lengths(std::move(l)), codes(lengths.size()), maxRun(run)
    {
        std::uint32_t value = 0;
        for (unsigned length = 16; length >= 1; --length)
            for (std::size_t s = lengths.size(); s-- > 0;)
                if (lengths[s] == length) {
                    codes[s] = value >> (16 - length);
                    value += 1u << (16 - length);
                }
    }
    void describe(BitWriter &w) const
    {
        Bytes runs;
        for (std::size_t s = 0; s < lengths.size();) {
            std::size_t n = 1;
            while (s + n < lengths.size() && lengths[s + n] == lengths[s] && n < maxRun)
                ++n;
            runs.push_back(static_cast<std::uint8_t>((n - 1) << 4 | (lengths[s] - 1)));
            s += n;
        }
        w.byte(static_cast<std::uint8_t>(runs.size() - 1));
        for (auto b : runs)
            w.byte(b);
    }
    void put(BitWriter &w, unsigned symbol) const { w.code(codes[symbol], lengths[symbol]); }
};

const Tree kUniform64(std::vector<unsigned>(64, 6));
const Tree kUniform256(std::vector<unsigned>(256, 8));

// Writes the trees of the variant, then items.
struct StreamBuilder {
    std::uint32_t flags;
    BitWriter w;

    explicit StreamBuilder(std::uint32_t f, const Tree &lengthTree = kUniform64) : flags(f)
    {
        if (flags & kExplodeFlagLiteralTree)
            kUniform256.describe(w);
        lengthTree.describe(w);
        kUniform64.describe(w);
    }
    unsigned lowBits() const { return (flags & kExplodeFlagLargeDictionary) ? 7 : 6; }
    void literal(std::uint8_t b)
    {
        w.bits(1, 1);
        if (flags & kExplodeFlagLiteralTree)
            kUniform256.put(w, b);
        else
            w.byte(b);
    }
    // A match given by its length symbol (and extra byte for symbol 63).
    void match(std::uint32_t distance, unsigned lengthSymbol, unsigned extra = 0,
               const Tree &lengthTree = kUniform64)
    {
        w.bits(0, 1);
        w.bits((distance - 1) & ((1u << lowBits()) - 1), lowBits());
        kUniform64.put(w, (distance - 1) >> lowBits());
        lengthTree.put(w, lengthSymbol);
        if (lengthSymbol == 63)
            w.byte(static_cast<std::uint8_t>(extra));
    }
    unsigned minMatch() const { return (flags & kExplodeFlagLiteralTree) ? 3 : 2; }
};

TEST(Explode, WorkSizeMatchesTheEngineTable)
{
    EXPECT_EQ(CodecWorkSize(kDecoderCode + 6), kExplodeWorkSize);
}

// Every method-6 entry of the third-party archives, all four variants among them, decodes to
// its stored size and CRC-32.
TEST(Explode, DecodesThirdPartyArchives)
{
    struct Case {
        const char *zip;
        const char *entry; // one entry whose size and CRC the manifest lists
        std::uint32_t size, crc;
    };
    const Case cases[] = {
        {"zip-implode/imploding-4Kdict-2trees.zip", "HEADER.TXT", 818, 0x3222d8c7},
        {"zip-implode/imploding-8Kdict-3trees.zip", "LICENSE.TXT", 11560, 0x495fc599},
        {"zip-implode/implode.zip", "first.txt", 1092, 0x22957a6e},
        {"zip-implode/lorem-ipsum-implode.zip", "LOREM.TXT", 144060, 0xb9034f7e},
        {"zip-implode/Zip.implode.zip", "EXE/TEST.EXE", 45056, 0xcfb109c8},
        {"zip-implode/moby-imploded.zip", "README", 9601, 0xe2a6f19e},
    };
    if (test::fixture(cases[0].zip).empty())
        GTEST_SKIP() << "fixtures not present";
    std::size_t decoded = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.zip);
        bool seen = false;
        for (const Entry &e : zipEntries(test::readFile(test::fixture(c.zip)))) {
            if (e.method != 6)
                continue;
            SCOPED_TRACE(e.name);
            Decoded d = explode(e.data, e.flags, e.size);
            ASSERT_EQ(d.result, kEngineOk);
            EXPECT_EQ(d.out.bytes.size(), e.size);
            EXPECT_EQ(crcOf(d.out.bytes), e.crc);
            if (e.name == c.entry) {
                seen = true;
                EXPECT_EQ(e.size, c.size);
                EXPECT_EQ(e.crc, c.crc);
            }
            ++decoded;
        }
        EXPECT_TRUE(seen) << c.entry;
    }
    EXPECT_GE(decoded, 139u);
}

// Input in small pieces, and without a known size (then padding bits may add output).
TEST(Explode, ChunkedInputAndUnknownSize)
{
    auto path = test::fixture("zip-implode/Zip.implode.zip");
    if (path.empty())
        GTEST_SKIP() << "fixtures not present";
    for (const Entry &e : zipEntries(test::readFile(path))) {
        if (e.method != 6)
            continue;
        SCOPED_TRACE(e.name);
        for (std::size_t chunk : {std::size_t{1}, std::size_t{31}, std::size_t{4093}}) {
            Decoded d = explode(e.data, e.flags, e.size, chunk);
            ASSERT_EQ(d.result, kEngineOk) << chunk;
            EXPECT_EQ(crcOf(d.out.bytes), e.crc) << chunk;
        }
        Decoded d = explode(e.data, e.flags, UINT64_MAX);
        ASSERT_EQ(d.result, kEngineOk);
        ASSERT_GE(d.out.bytes.size(), e.size);
        EXPECT_LE(d.out.bytes.size(), e.size + 8u);
        d.out.bytes.resize(e.size);
        EXPECT_EQ(crcOf(d.out.bytes), e.crc);
    }
}

TEST(Explode, DecodesRawStream)
{
    auto path = test::fixture("zip-implode/implode_hamlet_256.bin");
    if (path.empty())
        GTEST_SKIP() << "fixtures not present";
    Decoded d = explode(test::readFile(path), 0, 256);
    ASSERT_EQ(d.result, kEngineOk);
    EXPECT_EQ(d.out.bytes, test::readFile(test::fixture("zip-implode/implode_hamlet_256.out")));
    EXPECT_EQ(crcOf(d.out.bytes), 0x6ec1815fu);
}

// Hand-built streams for each variant: literals, a match reaching before the start (zeros),
// an overlapping match and the longest match (symbol 63 with extra 255).
TEST(Explode, HandBuiltStreamsInEveryVariant)
{
    for (std::uint32_t flags : {0u, 2u, 4u, 6u}) {
        SCOPED_TRACE(flags);
        StreamBuilder b(flags);
        Bytes expected;
        b.literal('a');
        b.literal('b');
        expected = {'a', 'b'};
        b.match(5, 0); // 3 back from 'a': reaches before the first byte
        expected.insert(expected.end(), b.minMatch(), 0);
        b.match(2, 4); // overlapping: repeats the last two bytes
        for (unsigned i = 0; i < 4 + b.minMatch(); ++i)
            expected.push_back(expected[expected.size() - 2]);
        b.match(1, 63, 255);
        expected.insert(expected.end(), 63 + b.minMatch() + 255, expected.back());
        Bytes stream = b.w.take();
        Decoded d = explode(stream, flags, expected.size());
        ASSERT_EQ(d.result, kEngineOk);
        EXPECT_EQ(d.out.bytes, expected);
        EXPECT_EQ(63u + b.minMatch() + 255, flags & kExplodeFlagLiteralTree ? 321u : 320u);
    }
}

// Codes of up to 16 bits: description byte 0x2F gives three symbols length 16.
TEST(Explode, SixteenBitCodes)
{
    std::vector<unsigned> lengths = {16, 16, 16, 16, 14, 13, 12, 11, 10, 9, 8, 7};
    lengths.resize(64, 6);       // incomplete, but a prefix code
    Tree lengthTree(lengths, 3); // runs of at most 3 symbols per description byte
    StreamBuilder b(0, lengthTree);
    Bytes stream = b.w.take();
    ASSERT_EQ(stream[1], 0x2F); // the length tree comes first: 3 symbols of 16 bits,
    ASSERT_EQ(stream[2], 0x0F); // then the fourth
    b.literal('q');
    Bytes expected = {'q'};
    for (unsigned symbol : {0u, 3u, 4u, 11u, 12u, 63u}) {
        b.match(1, symbol, 0, lengthTree);
        expected.insert(expected.end(), symbol + 2, 'q');
    }
    Decoded d = explode(b.w.take(), 0, expected.size());
    ASSERT_EQ(d.result, kEngineOk);
    EXPECT_EQ(d.out.bytes, expected);
}

TEST(Explode, RejectsBadTreeDescriptions)
{
    struct Case {
        const char *what;
        Bytes stream;
        int result;
    };
    const Case cases[] = {
        {"counts stop short", {0x02, 0xF5, 0xF5, 0xF5}, kEngineBadTables},           // 48 of 64
        {"counts run past", {0x04, 0xF5, 0xF5, 0xF5, 0xF5, 0x05}, kEngineBadTables}, // 65
        {"too many bytes", {0x40, 0xF5}, kEngineBadTables},                          // k = 64
        {"over-subscribed", {0x03, 0xF4, 0xF5, 0xF5, 0xF5}, kEngineBadTables},       // 16 of 5 bits
        // one 16-bit code, then a 15-bit one that would start inside it
        {"not a prefix code", {0x05, 0x0F, 0x0E, 0xF5, 0xF5, 0xF5, 0xD5}, kEngineBadTables},
        {"ends in the description", {0x03, 0xF5, 0xF5}, kEngineBadCode},
        {"empty", {}, kEngineBadCode},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        Decoded d = explode(c.stream, 0, 100);
        EXPECT_EQ(d.result, c.result);
        EXPECT_TRUE(d.out.bytes.empty());
    }
}

// A pattern that no code of an incomplete tree owns is a bad code, not a crash.
TEST(Explode, UnownedPatternIsBadCode)
{
    std::vector<unsigned> lengths(64, 7); // half the code space
    Tree halfTree(lengths);
    StreamBuilder b(0, halfTree);
    b.literal('x');
    b.w.bits(0, 1);         // a match
    b.w.bits(0, 6);         // low distance bits
    kUniform64.put(b.w, 0); // distance symbol 0
    b.w.code(0x7F, 7);      // all ones: beyond the 64 assigned 7-bit codes
    b.w.bits(0, 16);
    Decoded d = explode(b.w.take(), 0, UINT64_MAX);
    EXPECT_EQ(d.result, kEngineBadCode);
    EXPECT_EQ(d.out.bytes, Bytes{'x'});
}

// Without an end code, the input's end stops decoding: an error only when the size says more
// output was due.
TEST(Explode, InputEndingEarly)
{
    StreamBuilder b(0);
    for (char c : std::string("hello"))
        b.literal(static_cast<std::uint8_t>(c));
    Bytes stream = b.w.take();
    Decoded d = explode(stream, 0, 5);
    EXPECT_EQ(d.result, kEngineOk);
    EXPECT_EQ(d.out.bytes.size(), 5u);
    d = explode(stream, 0, 6);
    EXPECT_EQ(d.result, kEngineBadCode);
    EXPECT_EQ(d.out.bytes.size(), 5u);
    d = explode(stream, 0, UINT64_MAX);
    EXPECT_EQ(d.result, kEngineOk);
    EXPECT_EQ(d.out.bytes.size(), 5u);
    d = explode(stream, 0, 0);
    EXPECT_EQ(d.result, kEngineOk);
    EXPECT_TRUE(d.out.bytes.empty());
}

// A match that passes the known size stops there.
TEST(Explode, StopsAtTheExpectedSize)
{
    StreamBuilder b(6);
    b.literal('r');
    b.match(1, 63, 255);
    Decoded d = explode(b.w.take(), 6, 100);
    ASSERT_EQ(d.result, kEngineOk);
    EXPECT_EQ(d.out.bytes, Bytes(100, 'r'));
}

// Output leaves in whole output areas (12,288 bytes for 4 KB, 8,192 for 8 KB) and a rest.
TEST(Explode, OutputBlockSizes)
{
    for (std::uint32_t flags : {0u, 2u}) {
        SCOPED_TRACE(flags);
        StreamBuilder b(flags);
        Bytes expected;
        for (int i = 0; i < 40; ++i) {
            b.literal(static_cast<std::uint8_t>(i));
            expected.push_back(static_cast<std::uint8_t>(i));
        }
        while (expected.size() < 50000) {
            b.match(37, 63, 200);
            for (unsigned i = 0; i < 63 + 2 + 200; ++i)
                expected.push_back(expected[expected.size() - 37]);
        }
        Decoded d = explode(b.w.take(), flags, expected.size());
        ASSERT_EQ(d.result, kEngineOk);
        EXPECT_EQ(d.out.bytes, expected);
        std::uint32_t area = flags ? 8192 : 12288;
        ASSERT_GE(d.out.blocks.size(), 2u);
        for (std::size_t i = 0; i + 1 < d.out.blocks.size(); ++i)
            EXPECT_EQ(d.out.blocks[i], area);
        EXPECT_EQ(d.out.blocks.back(), expected.size() % area);
    }
}

} // namespace
} // namespace zev
