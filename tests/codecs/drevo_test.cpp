// Tests of the method-10 decoder and compressor: third-party streams, header errors, round trips.
//
// No archiver on this machine writes method 10, so the third-party raw streams under
// fixtures/zip-dcl (with their expected outputs) are the decoder's oracle; the compressor is
// checked by round trips through the decoder and by parsing its items independently here.
#include "codecs/drevo.h"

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
    Bytes bytes;                  // output
    std::vector<std::uint32_t> blocks;
};
using Sink = Io;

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

Decoded explode(const Bytes &stream, std::size_t chunk = SIZE_MAX)
{
    // Not cleared, like a real caller's; 4 bytes into the buffer: 4-byte alignment is enough.
    Bytes work(CodecWorkSize(kDecoderCode + 10) + 4, 0xA5);
    Decoded d;
    d.out.data = &stream;
    d.out.chunk = chunk;
    d.result = DrevoExplode(readSource, writeSink, work.data() + 4, &d.out);
    return d;
}

Bytes implode(const Bytes &input, std::uint32_t mode, std::uint32_t dictionary,
              std::size_t piece = SIZE_MAX)
{
    // 4 bytes into the buffer: the state keeps its pointers in a 4-byte aligned area.
    Bytes buffer(CodecWorkSize(10) + 4, 0x5A);
    std::uint8_t *work = buffer.data() + 4;
    Sink out;
    EXPECT_EQ(DrevoImplodeStart(writeSink, work, &out, mode, dictionary), kDrevoOk);
    for (std::size_t at = 0; at < input.size();) {
        std::size_t n = std::min(piece, input.size() - at);
        EXPECT_EQ(DrevoImplodeWrite(work, input.data() + at, n), kDrevoOk);
        at += n;
    }
    EXPECT_EQ(DrevoImplodeFinish(work), kDrevoOk);
    return out.bytes;
}

std::uint32_t crcOf(const Bytes &b)
{
    return static_cast<std::uint32_t>(crc32(0, b.data(), static_cast<uInt>(b.size())));
}

Bytes bytesOf(const std::string &s)
{
    return Bytes(s.begin(), s.end());
}

// Independent reading of a binary-mode stream into items, from the format's tables: flag bit,
// then a literal byte or a length code (canonical code of the bit lengths, inverted, sent most
// significant bit first), extra bits, distance code and low bits.
struct Item {
    std::uint32_t length; // 1 = literal
    std::uint32_t distance;
};

class ItemReader {
public:
    explicit ItemReader(const Bytes &s) : m_s(s), m_bit(16) {}

    std::vector<Item> items()
    {
        const unsigned dictBits = m_s.at(1);
        std::vector<Item> out;
        for (;;) {
            if (bit() == 0) {
                bits(8);
                out.push_back({1, 0});
                continue;
            }
            unsigned code = symbol({3, 2, 3, 3, 4, 4, 4, 5, 5, 5, 5, 6, 6, 6, 7, 7});
            static const unsigned extra[16] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8};
            static const unsigned base[16] = {0, 1,  2,  3,  4,  5,  6,   7,
                                              8, 10, 14, 22, 38, 70, 134, 262};
            std::uint32_t length = base[code] + 2 + bits(extra[code]);
            if (length == 519)
                return out;
            std::vector<unsigned> distanceLengths(64, 8);
            for (unsigned i = 0; i < 48; ++i)
                distanceLengths[i] = i == 0 ? 2 : i < 3 ? 4 : i < 7 ? 5 : i < 22 ? 6 : 7;
            unsigned d = symbol(distanceLengths);
            unsigned low = length == 2 ? 2 : dictBits;
            out.push_back({length, (d << low) + bits(low) + 1});
        }
    }

private:
    unsigned bit()
    {
        unsigned b = (m_s.at(m_bit / 8) >> (m_bit % 8)) & 1u;
        ++m_bit;
        return b;
    }
    std::uint32_t bits(unsigned n)
    {
        std::uint32_t v = 0;
        for (unsigned i = 0; i < n; ++i)
            v |= bit() << i;
        return v;
    }
    // Reads one code most significant bit first, inverted, and finds its symbol.
    unsigned symbol(const std::vector<unsigned> &lengths)
    {
        unsigned code = 0, length = 0;
        while (++length <= 16) {
            code = (code << 1) | (bit() ^ 1u);
            unsigned next = 0; // canonical codes of this length start here
            for (unsigned l = 1; l <= length; ++l) {
                next <<= 1;
                if (l == length)
                    break;
                for (unsigned s : lengths)
                    next += s == l;
            }
            for (unsigned s = 0; s < lengths.size(); ++s) {
                if (lengths[s] != length)
                    continue;
                if (next++ == code)
                    return s;
            }
        }
        ADD_FAILURE() << "no code matches";
        return 0;
    }

    const Bytes &m_s;
    std::size_t m_bit;
};

TEST(Drevo, WorkSizesMatchTheEngineTable)
{
    EXPECT_EQ(CodecWorkSize(kDecoderCode + 10), kDrevoExplodeWorkSize);
    EXPECT_EQ(CodecWorkSize(10), kDrevoImplodeWorkSize);
}

// Third-party streams and what their makers' decoders produced.
TEST(Drevo, DecodesThirdPartyStreams)
{
    struct Case {
        const char *stream;
        const char *expected;
        std::size_t size;
        std::uint32_t crc;
    };
    const Case cases[] = {
        {"zip-dcl/blast-test.dcl", "zip-dcl/blast-test.txt", 13, 0x506b8690},
        {"zip-dcl/small.imploded", "zip-dcl/small.decomp", 472, 0xef6f5d3c},
        {"zip-dcl/medium.imploded", "zip-dcl/medium.decomp", 1945, 0xef27e685},
        {"zip-dcl/large.imploded", "zip-dcl/large.decomp", 3838, 0x1e348b24},
        {"zip-dcl/large.imploded.ascii", "zip-dcl/large.decomp", 3838, 0x1e348b24},
        {"zip-dcl/binary.imploded", "zip-dcl/binary.decomp", 4096, 0x94936311},
    };
    if (test::fixture(cases[0].stream).empty())
        GTEST_SKIP() << "fixtures not present";
    for (const auto &c : cases) {
        SCOPED_TRACE(c.stream);
        Bytes stream = test::readFile(test::fixture(c.stream));
        Bytes expected = test::readFile(test::fixture(c.expected));
        for (std::size_t chunk : {SIZE_MAX, std::size_t{1}, std::size_t{31}}) {
            SCOPED_TRACE(chunk);
            Decoded d = explode(stream, chunk);
            ASSERT_EQ(d.result, kDrevoOk);
            EXPECT_EQ(d.out.bytes.size(), c.size);
            EXPECT_EQ(crcOf(d.out.bytes), c.crc);
            EXPECT_EQ(d.out.bytes, expected);
        }
    }
}

// Compressing what the third-party streams hold, with their mode and dictionary, gives streams
// about as small as theirs.
TEST(Drevo, CompressesAboutAsWellAsThirdPartyStreams)
{
    const char *const names[] = {"small", "medium", "large", "binary"};
    if (test::fixture("zip-dcl/small.imploded").empty())
        GTEST_SKIP() << "fixtures not present";
    for (const char *name : names) {
        SCOPED_TRACE(name);
        Bytes theirs = test::readFile(test::fixture(std::string("zip-dcl/") + name + ".imploded"));
        Bytes input = test::readFile(test::fixture(std::string("zip-dcl/") + name + ".decomp"));
        Bytes ours = implode(input, theirs[0], 64u << theirs[1]);
        EXPECT_LE(ours.size(), theirs.size() + theirs.size() / 50 + 4);
        EXPECT_EQ(explode(ours).out.bytes, input);
    }
}

// A stream that stops without the end code: everything before is handed on, then an error.
TEST(Drevo, StreamWithoutEndCodeFailsAfterHandingOnItsOutput)
{
    auto path = test::fixture("zip-dcl/no-explicit-end.imploded");
    if (path.empty())
        GTEST_SKIP() << "fixtures not present";
    Decoded d = explode(test::readFile(path));
    EXPECT_EQ(d.result, kDrevoBadData);
    EXPECT_EQ(d.out.bytes, test::readFile(test::fixture("zip-dcl/no-explicit-end.decomp")));
}

// The one method-10 entry in a ZIP: found through its local header.
TEST(Drevo, DecodesEntryOfZipFixture)
{
    auto path = test::fixture("zip-dcl/SYNTHETIC-zip-method10-dcl.zip");
    if (path.empty())
        GTEST_SKIP() << "fixtures not present";
    Bytes zip = test::readFile(path);
    auto u16 = [&](std::size_t at) { return zip.at(at) | (zip.at(at + 1) << 8); };
    auto u32 = [&](std::size_t at) {
        return std::uint32_t(u16(at)) | std::uint32_t(u16(at + 2)) << 16;
    };
    ASSERT_EQ(u32(0), 0x04034b50u); // local header signature
    ASSERT_EQ(u16(8), 10);          // method
    std::uint32_t crc = u32(14), packed = u32(18), size = u32(22);
    std::size_t data = 30 + u16(26) + u16(28); // after name and extra field
    Bytes stream(zip.begin() + data, zip.begin() + data + packed);
    Decoded d = explode(stream);
    ASSERT_EQ(d.result, kDrevoOk);
    EXPECT_EQ(d.out.bytes.size(), size);
    EXPECT_EQ(crcOf(d.out.bytes), crc);
}

TEST(Drevo, RejectsBadHeaders)
{
    struct Case {
        Bytes stream;
        int result;
    };
    const Case cases[] = {
        {{}, kDrevoTooShort},
        {{0, 6, 0x01, 0xFF}, kDrevoTooShort},         // 4 bytes, valid otherwise
        {{0, 7, 0x01, 0xFF, 0}, kDrevoBadDictionary}, // dictionary bits 7
        {{0, 3, 0x01, 0xFF, 0}, kDrevoBadDictionary}, // dictionary bits 3
        {{2, 6, 0x01, 0xFF, 0}, kDrevoBadMode},       // literal mode 2
        {{0, 6, 0x01, 0xFF, 0}, kDrevoOk},            // the empty stream
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.stream));
        Decoded d = explode(c.stream);
        EXPECT_EQ(d.result, c.result);
        EXPECT_TRUE(d.out.bytes.empty());
    }
}

TEST(Drevo, TruncatedStreamIsBadData)
{
    Bytes input = test::makeText(20000);
    Bytes stream = implode(input, kDrevoModeAscii, 4096);
    for (std::size_t cut : {std::size_t{5}, stream.size() / 2, stream.size() - 2}) {
        SCOPED_TRACE(cut);
        Bytes part(stream.begin(), stream.begin() + static_cast<std::ptrdiff_t>(cut));
        Decoded d = explode(part);
        EXPECT_EQ(d.result, kDrevoBadData);
        ASSERT_LE(d.out.bytes.size(), input.size());
        EXPECT_TRUE(std::equal(d.out.bytes.begin(), d.out.bytes.end(), input.begin()));
    }
}

// A match reaching before the first byte copies zeros, whatever the work area held.
TEST(Drevo, MatchBeforeStartCopiesZeros)
{
    // Binary, 1 KB: literal 'x', then a length-2 match at distance 3, then the end code.
    Bytes stream = {0, 4};
    std::uint64_t acc = 0;
    unsigned n = 0;
    auto put = [&](std::uint32_t v, unsigned count) {
        acc |= std::uint64_t{v} << n;
        n += count;
    };
    auto putMsbFirst = [&](std::uint32_t code, unsigned count) {
        for (unsigned i = count; i-- > 0;)
            put((code >> i) & 1u, 1);
    };
    put(0, 1);             // literal flag
    put('x', 8);           // the byte
    put(1, 1);             // match flag
    putMsbFirst(0b101, 3); // length code 0 (canonical 010, inverted): length 2
    putMsbFirst(0b11, 2);  // distance code 0 (canonical 00, inverted)
    put(2, 2);             // two low bits: distance 3
    put(1, 1);             // end code: match flag,
    putMsbFirst(0, 7);     // length code 15 (canonical 1111111, inverted)
    put(0xFF, 8);          // and extra value 255
    for (unsigned i = 0; i < n; i += 8)
        stream.push_back(static_cast<std::uint8_t>(acc >> i));
    Decoded d = explode(stream);
    ASSERT_EQ(d.result, kDrevoOk);
    EXPECT_EQ(d.out.bytes, (Bytes{'x', 0, 0}));
}

TEST(Drevo, EmptyInputGivesHeaderEndCodeAndPadding)
{
    // Header, then flag 1, length code 15 (seven 0 bits) and 255, then a zero byte.
    EXPECT_EQ(implode({}, kDrevoModeBinary, 4096), (Bytes{0, 6, 0x01, 0xFF, 0x00}));
    EXPECT_EQ(implode({}, kDrevoModeAscii, 1024), (Bytes{1, 4, 0x01, 0xFF, 0x00}));
}

TEST(Drevo, RoundTripsInBothModesAndAllDictionarySizes)
{
    struct Input {
        const char *name;
        Bytes data;
    };
    std::vector<Input> inputs = {
        {"empty", {}},
        {"one byte", {'a'}},
        {"tiny", bytesOf("abcabcabcab")},
        {"text", test::makeText(150000)},
        {"binary", test::makeBinary(100000)},
        {"incompressible", test::makeRandom(40000)},
        {"600 equal", Bytes(600, 'z')},
        {"all bytes", {}},
    };
    for (int i = 0; i < 256 * 3; ++i)
        inputs.back().data.push_back(static_cast<std::uint8_t>(i * 7));
    for (std::uint32_t mode : {kDrevoModeBinary, kDrevoModeAscii}) {
        for (std::uint32_t dictionary : {1024u, 2048u, 4096u}) {
            for (const auto &input : inputs) {
                SCOPED_TRACE(std::string(input.name) + " mode " + std::to_string(mode) +
                             " dictionary " + std::to_string(dictionary));
                Bytes stream = implode(input.data, mode, dictionary);
                ASSERT_GE(stream.size(), 5u);
                EXPECT_EQ(stream[0], mode);
                EXPECT_EQ(stream[1], dictionary == 1024 ? 4 : dictionary == 2048 ? 5 : 6);
                Decoded d = explode(stream);
                ASSERT_EQ(d.result, kDrevoOk);
                EXPECT_TRUE(d.out.bytes == input.data) << "decoded output differs";
            }
        }
    }
}

// A write filter passes pieces of any size; the stream must not depend on them, and the
// decoder must take its input in pieces too.
TEST(Drevo, PiecesDoNotChangeTheStream)
{
    Bytes input = test::makeText(60000, 9);
    Bytes whole = implode(input, kDrevoModeAscii, 2048);
    for (std::size_t piece : {std::size_t{1}, std::size_t{31}, std::size_t{4093}}) {
        SCOPED_TRACE(piece);
        EXPECT_EQ(implode(input, kDrevoModeAscii, 2048, piece), whole);
        Decoded d = explode(whole, piece);
        ASSERT_EQ(d.result, kDrevoOk);
        EXPECT_EQ(d.out.bytes, input);
    }
}

TEST(Drevo, CompressesText)
{
    Bytes input = test::makeText(100000);
    for (std::uint32_t mode : {kDrevoModeBinary, kDrevoModeAscii}) {
        Bytes stream = implode(input, mode, 4096);
        EXPECT_LT(stream.size(), input.size() / 2) << "mode " << mode;
    }
}

TEST(Drevo, RunIsALiteralThenMatchesOfAtMost516)
{
    Bytes stream = implode(Bytes(600, 'z'), kDrevoModeBinary, 4096);
    std::vector<Item> items = ItemReader(stream).items();
    ASSERT_GE(items.size(), 2u);
    EXPECT_EQ(items[0].length, 1u);
    std::uint32_t total = 1;
    for (std::size_t i = 1; i < items.size(); ++i) {
        EXPECT_GT(items[i].length, 1u);
        EXPECT_LE(items[i].length, 516u);
        EXPECT_EQ(items[i].distance, 1u);
        total += items[i].length;
    }
    EXPECT_EQ(total, 600u);
}

// Length-2 matches carry only 2 low distance bits: they reach 256 bytes back, not 257.
TEST(Drevo, LengthTwoMatchesReach256BytesBack)
{
    for (std::uint32_t distance : {256u, 257u}) {
        SCOPED_TRACE(distance);
        Bytes data = {'Q', 'Z', 1};
        while (data.size() < distance) // distinct pairs, none of them "QZ"
            data.push_back(static_cast<std::uint8_t>(data.size() + 0x80));
        data.push_back('Q');
        data.push_back('Z');
        data.push_back(2);
        Bytes stream = implode(data, kDrevoModeBinary, 4096);
        std::vector<Item> items = ItemReader(stream).items();
        bool pairMatch = std::any_of(items.begin(), items.end(), [&](const Item &it) {
            return it.length == 2 && it.distance == distance;
        });
        EXPECT_EQ(pairMatch, distance == 256);
        EXPECT_EQ(explode(stream).out.bytes, data);
    }
}

TEST(Drevo, CompressorRejectsBadArgumentsAndMisuse)
{
    Bytes work(CodecWorkSize(10));
    Sink out;
    EXPECT_EQ(DrevoImplodeStart(writeSink, work.data(), &out, 0, 8192), kDrevoBadDictionary);
    EXPECT_EQ(DrevoImplodeStart(writeSink, work.data(), &out, 0, 1000), kDrevoBadDictionary);
    EXPECT_EQ(DrevoImplodeStart(writeSink, work.data(), &out, 2, 4096), kDrevoBadMode);
    std::fill(work.begin(), work.end(), 0);
    std::uint8_t byte = 1;
    EXPECT_EQ(DrevoImplodeWrite(work.data(), &byte, 1), kDrevoNotStarted);
    EXPECT_EQ(DrevoImplodeFinish(work.data()), kDrevoNotStarted);
    ASSERT_EQ(DrevoImplodeStart(writeSink, work.data(), &out, 0, 4096), kDrevoOk);
    EXPECT_TRUE(out.bytes.empty());
    EXPECT_EQ(DrevoImplodeFinish(work.data()), kDrevoOk);
    EXPECT_EQ(DrevoImplodeFinish(work.data()), kDrevoNotStarted);
    EXPECT_EQ(out.bytes.size(), 5u);
}

// The decoder hands its output on in 4,096-byte blocks and a final partial block; the
// compressor in 2,048-byte blocks.
TEST(Drevo, OutputBlockSizes)
{
    Bytes input = test::makeRandom(20000);
    Bytes work(CodecWorkSize(10));
    Sink packed;
    ASSERT_EQ(DrevoImplodeStart(writeSink, work.data(), &packed, 0, 4096), kDrevoOk);
    ASSERT_EQ(DrevoImplodeWrite(work.data(), input.data(), input.size()), kDrevoOk);
    ASSERT_EQ(DrevoImplodeFinish(work.data()), kDrevoOk);
    ASSERT_GT(packed.blocks.size(), 2u);
    for (std::size_t i = 0; i + 1 < packed.blocks.size(); ++i)
        EXPECT_EQ(packed.blocks[i], 2048u);
    Decoded d = explode(packed.bytes);
    ASSERT_EQ(d.result, kDrevoOk);
    ASSERT_EQ(d.out.blocks.size(), 5u);
    for (std::size_t i = 0; i < 4; ++i)
        EXPECT_EQ(d.out.blocks[i], 4096u);
    EXPECT_EQ(d.out.blocks[4], 20000u - 4 * 4096);
}

} // namespace
} // namespace zev
