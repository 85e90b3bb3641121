// Tests of the static-Huffman LZ decoder (-lh5-, -lh6-, -lh7-, ARJ methods 1 to 3): streams
// written here bit by bit for each table form and each error, and the entries of third-party
// LHA archives (fixtures/lha, checked against the CRC-32 their manifest gives).
#include "codecs/lzh.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include "codecs/msb_stream_builder.h"
#include "support/test_support.h"

#include <string>

namespace zev {
namespace {

using msbtest::BitWriter;
using msbtest::Bytes;
using msbtest::Decoded;

Decoded decode(const Bytes &stream, LzhVariant variant, std::uint64_t size,
               std::size_t chunk = SIZE_MAX)
{
    return msbtest::run([&](ReadInput r, WriteOutput w, void *work,
                            void *user) { return LzhDecode(r, w, work, user, variant, size); },
                        CodecWorkSize(kDecoderCode + kCodecLh5), stream, chunk);
}

unsigned positionBits(LzhVariant v)
{
    return v == LzhVariant::kLh5 ? 4 : 5;
}

// A block whose three tables are each one symbol of length 0: every step costs no bits.
void singleSymbolBlock(BitWriter &w, LzhVariant v, std::uint32_t count, unsigned symbol,
                       unsigned position)
{
    w.put(count, 16);
    w.put(0, 5).put(0, 5);      // pre-tree: one symbol (unused)
    w.put(0, 9).put(symbol, 9); // literal/length: one symbol
    const unsigned pb = positionBits(v);
    w.put(0, pb).put(position, pb); // positions: one symbol
}

const LzhVariant kVariants[] = {LzhVariant::kLh5, LzhVariant::kLh6, LzhVariant::kLh7,
                                LzhVariant::kArj};

TEST(LzhDecode, SingleSymbolBlockRepeatsItsSymbolWithoutBits)
{
    for (LzhVariant v : kVariants) {
        SCOPED_TRACE(static_cast<int>(v));
        BitWriter w;
        singleSymbolBlock(w, v, 1000, 'A', 0);
        const Decoded d = decode(w.bytes(), v, 1000);
        EXPECT_EQ(d.result, kEngineOk);
        EXPECT_EQ(d.bytes, Bytes(1000, 'A'));
        // The size ends decoding inside the block.
        EXPECT_EQ(decode(w.bytes(), v, 10).bytes, Bytes(10, 'A'));
    }
}

TEST(LzhDecode, SingleSymbolPreTreeGivesEveryLengthTheSameCode)
{
    // Pre-tree of one symbol, 5: each literal/length lookup costs no bits and gives length 3,
    // so the eight symbols sent form a complete 3-bit code.
    BitWriter w;
    const Bytes message = {1, 2, 3, 7, 0, 5, 6, 4};
    w.put(static_cast<std::uint32_t>(message.size()), 16);
    w.put(0, 5).put(5, 5);
    w.put(8, 9);
    w.put(0, 4).put(0, 4);
    for (std::uint8_t b : message)
        w.put(b, 3);
    const Decoded d = decode(w.bytes(), LzhVariant::kLh5, message.size());
    EXPECT_EQ(d.result, kEngineOk);
    EXPECT_EQ(d.bytes, message);
}

// Literals "A" and "B" and the length symbol 259 (6 bytes) sent through a real pre-tree with
// both kinds of zero runs; positions 0 and 3 (distance 4 + 2 extra bits).
Bytes matchesStream(LzhVariant v, std::uint32_t count)
{
    BitWriter w;
    w.put(count, 16);
    // Pre-tree lengths 0, 0, 1, (no zeros), 2, 2: codes 2 "0", 3 "10", 4 "11".
    w.put(5, 5).put(0, 3).put(0, 3).put(1, 3).put(0, 2).put(2, 3).put(2, 3);
    // Literal/length lengths: 65 zeros, A = 2, B = 2, 192 zeros, 259 = 1.
    w.put(260, 9);
    w.put(0, 1).put(65 - 20, 9);
    w.put(3, 2).put(3, 2);
    w.put(0, 1).put(192 - 20, 9);
    w.put(2, 2);
    // Position lengths 1, 0, 0, 1: codes j = 0 "0", j = 3 "1".
    const unsigned pb = positionBits(v);
    w.put(4, pb).put(1, 3).put(0, 3).put(0, 3).put(1, 3);
    // Codes: 259 "0", A "10", B "11".
    for (const char c : std::string("ABABA"))
        w.put(c == 'A' ? 2 : 3, 2);
    w.put(0, 1).put(1, 1).put(0, 2); // 6 bytes from distance 4 (5 back)
    w.put(0, 1).put(0, 1);           // 6 bytes from distance 0 (1 back)
    return w.bytes();
}

TEST(LzhDecode, DecodesLiteralsAndMatchesThroughRealTables)
{
    Bytes expected = {'A', 'B', 'A', 'B', 'A'};
    for (int i = 0; i < 6; ++i)
        expected.push_back(expected[expected.size() - 5]);
    for (int i = 0; i < 6; ++i)
        expected.push_back(expected.back());
    for (LzhVariant v : kVariants) {
        SCOPED_TRACE(static_cast<int>(v));
        const Bytes stream = matchesStream(v, 7);
        for (std::size_t chunk : {std::size_t{1}, std::size_t{3}, SIZE_MAX}) {
            const Decoded d = decode(stream, v, expected.size(), chunk);
            EXPECT_EQ(d.result, kEngineOk);
            EXPECT_EQ(d.bytes, expected);
        }
        // A last match is cut at the entry's size.
        const Decoded cut = decode(stream, v, 8);
        EXPECT_EQ(cut.result, kEngineOk);
        EXPECT_EQ(cut.bytes, Bytes(expected.begin(), expected.begin() + 8));
    }
}

TEST(LzhDecode, RejectsBadTablesAndMatches)
{
    struct Case {
        const char *label;
        Bytes stream;
        int result;
    };
    BitWriter incomplete;
    incomplete.put(1, 16).put(1, 5).put(1, 3); // pre-tree of one code of length 1
    BitWriter tooLong;
    tooLong.put(1, 16).put(2, 5).put(7, 3).put(0x1FFF, 13); // a length of 20
    BitWriter tooMany;
    tooMany.put(1, 16).put(20, 5); // 20 pre-tree lengths of 19
    BitWriter badSymbol;
    badSymbol.put(1, 16).put(0, 5).put(0, 5).put(0, 9).put(510, 9);
    BitWriter beforeStart;
    singleSymbolBlock(beforeStart, LzhVariant::kLh5, 1, 259, 0);
    BitWriter overfull;
    overfull.put(1, 16).put(3, 5).put(1, 3).put(1, 3).put(1, 3).put(0, 2);
    const Case cases[] = {
        {"incomplete pre-tree", incomplete.bytes(), kEngineBadTables},
        {"length above 16", tooLong.bytes(), kEngineBadTables},
        {"count above the table", tooMany.bytes(), kEngineBadTables},
        {"single symbol out of range", badSymbol.bytes(), kEngineBadTables},
        {"match before the first byte", beforeStart.bytes(), kEngineBadTables},
        {"over-subscribed pre-tree", overfull.bytes(), kEngineBadTables},
        {"empty input", Bytes{}, kEngineBadCode},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(decode(c.stream, LzhVariant::kLh5, 100).result, c.result);
    }
}

TEST(LzhDecode, DistanceLimitIsTheVariantsWindow)
{
    // 40,000 literals, then a match from 32,769 back: inside -lh7-'s window, beyond ARJ's.
    for (LzhVariant v : {LzhVariant::kLh7, LzhVariant::kArj}) {
        BitWriter w;
        singleSymbolBlock(w, v, 40000, 'x', 0);
        singleSymbolBlock(w, v, 1, 259, 16);
        w.put(0, 15);
        const Decoded d = decode(w.bytes(), v, 40006);
        EXPECT_EQ(d.result, v == LzhVariant::kArj ? kEngineBadTables : kEngineOk);
        if (v == LzhVariant::kLh7) {
            EXPECT_EQ(d.bytes, Bytes(40006, 'x'));
        }
    }
}

TEST(LzhDecode, TruncatedStreamIsReported)
{
    // The block promises 1,000 three-bit symbols but the input holds 5 of them.
    BitWriter w;
    w.put(1000, 16).put(0, 5).put(5, 5).put(8, 9).put(0, 4).put(0, 4);
    for (int i = 0; i < 5; ++i)
        w.put(1, 3);
    EXPECT_EQ(decode(w.bytes(), LzhVariant::kLh5, 1000).result, kEngineBadCode);
}

// The data of the single entry of a level-0 fixture: the header size byte plus 2.
Bytes levelZeroData(const std::string &name, std::uint64_t &size)
{
    const Bytes file = test::readFile(test::fixture("lha/" + name));
    const std::size_t start = file[0] + 2u;
    const std::uint32_t packed = file[7] | file[8] << 8 | file[9] << 16 | file[10] << 24;
    size = file[11] | file[12] << 8 | file[13] << 16 | static_cast<std::uint64_t>(file[14]) << 24;
    return Bytes(file.begin() + static_cast<std::ptrdiff_t>(start),
                 file.begin() + static_cast<std::ptrdiff_t>(start + packed));
}

TEST(LzhDecode, ThirdPartyEntriesInOddChunks)
{
    if (test::fixture("lha/unix114i_h0_lh5.lzh").empty())
        GTEST_SKIP() << "fixtures absent";
    const std::pair<const char *, LzhVariant> cases[] = {
        {"unix114i_h0_lh5.lzh", LzhVariant::kLh5},
        {"unix114i_h0_lh6.lzh", LzhVariant::kLh6},
        {"unix114i_h0_lh7.lzh", LzhVariant::kLh7},
    };
    for (const auto &[name, variant] : cases) {
        std::uint64_t size = 0;
        const Bytes data = levelZeroData(name, size);
        for (std::size_t chunk : {std::size_t{1}, std::size_t{31}, std::size_t{4093}, SIZE_MAX}) {
            SCOPED_TRACE(std::string(name) + " chunk " + std::to_string(chunk));
            const Decoded d = decode(data, variant, size, chunk);
            ASSERT_EQ(d.result, kEngineOk);
            ASSERT_EQ(d.bytes.size(), 18092u);
            EXPECT_EQ(crc32(0, d.bytes.data(), static_cast<uInt>(d.bytes.size())), 0x4e46f4a1u);
        }
    }
}

TEST(LzhDecode, UnknownSizeRunsToTheEndOfTheInput)
{
    if (test::fixture("lha/unix114i_h0_lh5.lzh").empty())
        GTEST_SKIP() << "fixtures absent";
    std::uint64_t size = 0;
    const Bytes data = levelZeroData("unix114i_h0_lh5.lzh", size);
    const Decoded d = decode(data, LzhVariant::kLh5, UINT64_MAX);
    EXPECT_EQ(d.result, kEngineOk);
    EXPECT_EQ(d.bytes.size(), size);
}

} // namespace
} // namespace zev
