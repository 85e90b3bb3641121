// Tests of the ARJ method-4 decoder: random streams written here against a plain model of the
// method, the code boundaries, the errors, and the entries of archives made by arj (fixtures/arj)
// next to the same file compressed with method 1.
#include "codecs/arj_decode.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include "codecs/lzh.h"
#include "codecs/msb_stream_builder.h"
#include "formats/arj/arj_records.h"
#include "io/memory_stream.h"
#include "support/test_support.h"

#include <random>
#include <string>

namespace zev {
namespace {

using msbtest::BitWriter;
using msbtest::Bytes;
using msbtest::Decoded;

Decoded decodeFast(const Bytes &stream, std::uint64_t size, std::size_t chunk = SIZE_MAX)
{
    return msbtest::run([&](ReadInput r, WriteOutput w, void *work,
                            void *user) { return ArjDecodeFast(r, w, work, user, size); },
                        CodecWorkSize(kDecoderCode + kCodecArjFast), stream, chunk);
}

// Writes value v (at least 2^0 - 1 = 0) in the prefix form with at most `maxOnes` ones and
// `base` + k plain bits; the step between prefixes is 2^base.
void putPrefixed(BitWriter &w, std::uint32_t value, unsigned maxOnes, unsigned base)
{
    unsigned k = 0;
    while (k < maxOnes && value >= ((std::uint32_t{1} << (k + 1)) - 1) << base)
        ++k;
    w.put((1u << k) - 1, k);
    if (k < maxOnes)
        w.put(0, 1);
    w.put(value - (((1u << k) - 1) << base), base + k);
}

void literal(BitWriter &w, std::uint8_t b)
{
    w.put(0, 1).put(b, 8);
}

void match(BitWriter &w, unsigned length, unsigned position)
{
    putPrefixed(w, length - 2, 7, 0);
    putPrefixed(w, position, 4, 9);
}

TEST(ArjDecodeFast, RandomStreamsMatchAModelOfTheMethod)
{
    std::mt19937 random(4);
    for (int round = 0; round < 4; ++round) {
        BitWriter w;
        Bytes expected;
        while (expected.size() < 150000) {
            if (expected.empty() || random() % 3 == 0) {
                const auto b = static_cast<std::uint8_t>(random());
                literal(w, b);
                expected.push_back(b);
                continue;
            }
            const unsigned length = 3 + random() % 254;
            const unsigned limit =
                static_cast<unsigned>(std::min<std::size_t>(expected.size(), 15872));
            // Short distances often: they overlap the copy with its own output.
            const unsigned position =
                random() % 4 == 0 ? random() % std::min(limit, 8u) : random() % limit;
            match(w, length, position);
            for (unsigned i = 0; i < length; ++i)
                expected.push_back(expected[expected.size() - position - 1]);
        }
        const Bytes stream = w.bytes();
        for (std::size_t chunk : {std::size_t{1}, std::size_t{4093}, SIZE_MAX}) {
            SCOPED_TRACE(chunk);
            const Decoded d = decodeFast(stream, expected.size(), chunk);
            ASSERT_EQ(d.result, kEngineOk);
            ASSERT_EQ(d.bytes, expected);
            EXPECT_LE(d.largestPiece, 65536u);
        }
    }
}

TEST(ArjDecodeFast, CodeBoundaries)
{
    // Lengths 3 and 256 (7 ones, no zero bit), positions 0, 511, 512 and 15,871 (4 ones).
    BitWriter w;
    Bytes expected;
    for (int i = 0; i < 16000; ++i) {
        literal(w, static_cast<std::uint8_t>(i * 7));
        expected.push_back(static_cast<std::uint8_t>(i * 7));
    }
    for (auto [length, position] : {std::pair{3u, 0u}, {256u, 511u}, {3u, 512u}, {256u, 15871u}}) {
        match(w, length, position);
        for (unsigned i = 0; i < length; ++i)
            expected.push_back(expected[expected.size() - position - 1]);
    }
    const Decoded d = decodeFast(w.bytes(), expected.size());
    EXPECT_EQ(d.result, kEngineOk);
    EXPECT_EQ(d.bytes, expected);
}

TEST(ArjDecodeFast, Errors)
{
    BitWriter beforeStart;
    literal(beforeStart, 'a');
    match(beforeStart, 3, 1);
    EXPECT_EQ(decodeFast(beforeStart.bytes(), 4).result, kEngineBadTables);

    BitWriter cut;
    for (int i = 0; i < 10; ++i)
        literal(cut, 'a');
    EXPECT_EQ(decodeFast(cut.bytes(), 100000).result, kEngineBadCode);

    // Nothing to produce reads nothing.
    EXPECT_EQ(decodeFast({}, 0).result, kEngineOk);
}

// The data of entry `index` of an ARJ fixture and its header.
Bytes entryData(const std::string &name, std::size_t index, arj::ArjHeader &header)
{
    const Bytes file = test::readFile(test::fixture("arj/" + name));
    ZevPtr<ZevMemoryStream> stream = CreateMemoryStream(file.data(), file.size());
    std::uint64_t position = 0; // the main header, then each entry
    for (std::size_t i = 0; i <= index + 1; ++i) {
        zip::ReadAhead in(*stream, position);
        if (arj::ReadArjHeader(in, header) != arj::HeaderResult::Ok)
            return {};
        // The main header has no data (its size fields mean something else).
        position = header.dataOffset + (i == 0 ? 0 : header.compressedSize);
    }
    return Bytes(file.begin() + static_cast<std::ptrdiff_t>(header.dataOffset),
                 file.begin() +
                     static_cast<std::ptrdiff_t>(header.dataOffset + header.compressedSize));
}

TEST(ArjDecodeFast, MethodFourAndMethodOneOfTheSameFileAgree)
{
    if (test::fixture("arj/arj-m4.arj").empty())
        GTEST_SKIP() << "fixtures absent";
    arj::ArjHeader fast, huffman;
    const Bytes fastData = entryData("arj-m4.arj", 0, fast);
    const Bytes huffmanData = entryData("arj-m1.arj", 0, huffman);
    ASSERT_EQ(fast.method, 4);
    ASSERT_EQ(huffman.method, 1);
    const Decoded a = decodeFast(fastData, fast.originalSize, 31);
    const Decoded b = msbtest::run(
        [&](ReadInput r, WriteOutput w, void *work, void *user) {
            return LzhDecode(r, w, work, user, LzhVariant::kArj, huffman.originalSize);
        },
        CodecWorkSize(kDecoderCode + kCodecArj), huffmanData, 31);
    ASSERT_EQ(a.result, kEngineOk);
    ASSERT_EQ(b.result, kEngineOk);
    EXPECT_EQ(a.bytes, b.bytes);
    EXPECT_EQ(crc32(0, a.bytes.data(), static_cast<uInt>(a.bytes.size())), 0x4e46f4a1u);
    EXPECT_EQ(crc32(0, a.bytes.data(), static_cast<uInt>(a.bytes.size())), fast.crc);
}

} // namespace
} // namespace zev
