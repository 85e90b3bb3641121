// Tests of the inflate engine: zlib's deflater as the oracle for valid streams, hand-built
// streams (RFC 1951 block layouts written with a bit writer) for the malformed and Deflate64
// cases, and 7z as an independent Deflate64 encoder.
#include "codecs/inflate.h"

#include "support/test_support.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

namespace zev {
namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr std::size_t kWhole = std::numeric_limits<std::size_t>::max();

struct Decoded {
    int result = -1;
    Bytes output;
    std::vector<std::uint32_t> writeSizes;
    std::size_t bytesRead = 0; // input handed to the engine
    bool readAfterEnd = false; // read called again after it returned 0
};

struct Feed {
    const Bytes *input;
    std::size_t chunk;
    Decoded *run;
    bool ended = false;
};

std::uint32_t readInput(std::uint8_t *buffer, std::uint32_t size, void *user)
{
    auto &feed = *static_cast<Feed *>(user);
    if (feed.ended)
        feed.run->readAfterEnd = true;
    const std::size_t left = feed.input->size() - feed.run->bytesRead;
    const std::size_t n = std::min({static_cast<std::size_t>(size), feed.chunk, left});
    if (n != 0)
        std::memcpy(buffer, feed.input->data() + feed.run->bytesRead, n);
    feed.run->bytesRead += n;
    feed.ended = n == 0;
    return static_cast<std::uint32_t>(n);
}

void writeOutput(const std::uint8_t *buffer, std::uint32_t size, void *user)
{
    auto &feed = *static_cast<Feed *>(user);
    feed.run->output.insert(feed.run->output.end(), buffer, buffer + size);
    feed.run->writeSizes.push_back(size);
}

// Work area of exactly the advertised size (so that sanitizers see any overrun).
using WorkArea = std::vector<std::uint32_t>;
WorkArea makeWorkArea()
{
    return WorkArea(CodecWorkSize(kDecoderCode + 8) / 4);
}

// Runs the engine over `input` in reads of at most `chunk` bytes, with the work area full of
// garbage.
Decoded inflateBytes(const Bytes &input, bool deflate64, std::size_t chunk, WorkArea &work)
{
    std::fill(work.begin(), work.end(), 0xA5C3A5C3u);
    Decoded run;
    Feed feed{&input, chunk, &run};
    run.result = Inflate(readInput, writeOutput, work.data(), &feed, deflate64 ? 0 : 1);
    return run;
}

Decoded inflateBytes(const Bytes &input, bool deflate64 = false, std::size_t chunk = kWhole)
{
    WorkArea work = makeWorkArea();
    return inflateBytes(input, deflate64, chunk, work);
}

// Output leaves in whole windows; only the last piece may be shorter (and never empty).
void expectWholeWindows(const Decoded &run)
{
    for (std::size_t i = 0; i < run.writeSizes.size(); ++i) {
        if (i + 1 < run.writeSizes.size())
            EXPECT_EQ(run.writeSizes[i], 65536u) << "piece " << i;
        else
            EXPECT_GT(run.writeSizes[i], 0u);
    }
}

Bytes zlibDeflate(const Bytes &input, int level, int strategy = Z_DEFAULT_STRATEGY)
{
    z_stream z{};
    EXPECT_EQ(deflateInit2(&z, level, Z_DEFLATED, -15, 8, strategy), Z_OK);
    Bytes out(deflateBound(&z, static_cast<uLong>(input.size())) + 64);
    z.next_in = const_cast<Bytef *>(input.data());
    z.avail_in = static_cast<uInt>(input.size());
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

// One stream whose thirds use stored, fixed and dynamic blocks, with sync flushes between them
// (which add empty stored blocks).
Bytes zlibMixedBlocks(const Bytes &input)
{
    z_stream z{};
    EXPECT_EQ(deflateInit2(&z, 0, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY), Z_OK);
    Bytes out(input.size() * 2 + 1024);
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    const std::size_t third = input.size() / 3;
    const struct {
        int level, strategy, flush;
    } parts[] = {{0, Z_DEFAULT_STRATEGY, Z_SYNC_FLUSH},
                 {6, Z_FIXED, Z_SYNC_FLUSH},
                 {9, Z_DEFAULT_STRATEGY, Z_FINISH}};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(deflateParams(&z, parts[i].level, parts[i].strategy), Z_OK);
        const std::size_t begin = i * third;
        const std::size_t end = i == 2 ? input.size() : begin + third;
        z.next_in = const_cast<Bytef *>(input.data() + begin);
        z.avail_in = static_cast<uInt>(end - begin);
        EXPECT_NE(deflate(&z, parts[i].flush), Z_STREAM_ERROR);
    }
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

Bytes concat(std::initializer_list<Bytes> parts)
{
    Bytes all;
    for (const Bytes &p : parts)
        all.insert(all.end(), p.begin(), p.end());
    return all;
}

// ---------------------------------------------------------------------------------------------
// Valid streams from zlib

struct ZlibCase {
    const char *name;
    Bytes data;
};

const std::vector<ZlibCase> &zlibInputs()
{
    static const std::vector<ZlibCase> inputs = {
        {"one byte", {0x42}},
        {"text", test::makeText(300000)},
        {"binary", test::makeBinary(300000)},
        {"random", test::makeRandom(150000)},
        {"zeros", Bytes(200000, 0)},
        // Short periods exercise the overlapping copies (distances 1 to 7 and just above).
        {"periods",
         [] {
             Bytes b;
             for (unsigned period = 1; period <= 12; ++period)
                 for (unsigned i = 0; i < 3000; ++i)
                     b.push_back(static_cast<std::uint8_t>('a' + i % period));
             return b;
         }()},
    };
    return inputs;
}

TEST(Inflate, DecodesZlibStreamsOfEveryBlockKind)
{
    const struct {
        int level, strategy;
    } settings[] = {{0, Z_DEFAULT_STRATEGY},
                    {1, Z_DEFAULT_STRATEGY},
                    {6, Z_DEFAULT_STRATEGY},
                    {9, Z_DEFAULT_STRATEGY},
                    {6, Z_FIXED},
                    {6, Z_HUFFMAN_ONLY},
                    {6, Z_RLE}};
    for (const ZlibCase &input : zlibInputs()) {
        for (const auto &s : settings) {
            SCOPED_TRACE(std::string(input.name) + " level " + std::to_string(s.level) +
                         " strategy " + std::to_string(s.strategy));
            const Decoded run = inflateBytes(zlibDeflate(input.data, s.level, s.strategy));
            ASSERT_EQ(run.result, kEngineOk);
            ASSERT_TRUE(run.output == input.data);
            expectWholeWindows(run);
        }
    }
}

TEST(Inflate, DecodesWhateverSizeTheReadsHave)
{
    const Bytes text = test::makeText(200000, 7);
    const Bytes streams[] = {zlibDeflate(text, 6), zlibDeflate(test::makeBinary(100000), 1),
                             zlibMixedBlocks(concat({text, test::makeRandom(40000)}))};
    for (const std::size_t chunk : {std::size_t{1}, std::size_t{31}, std::size_t{4093}}) {
        for (std::size_t i = 0; i < std::size(streams); ++i) {
            SCOPED_TRACE("reads of " + std::to_string(chunk) + ", stream " + std::to_string(i));
            const Decoded whole = inflateBytes(streams[i]);
            const Decoded pieces = inflateBytes(streams[i], false, chunk);
            ASSERT_EQ(whole.result, kEngineOk);
            ASSERT_EQ(pieces.result, kEngineOk);
            ASSERT_TRUE(pieces.output == whole.output);
            EXPECT_FALSE(pieces.readAfterEnd);
            expectWholeWindows(pieces);
        }
    }
}

TEST(Inflate, DecodesMegabytesWithMatchesAcrossTheWindowWrap)
{
    Bytes data;
    for (std::uint32_t seed = 1; data.size() < (3u << 20); ++seed)
        data = concat({data, test::makeText(700000, seed), test::makeBinary(300000, seed)});
    const Decoded run = inflateBytes(zlibDeflate(data, 6));
    ASSERT_EQ(run.result, kEngineOk);
    ASSERT_EQ(run.output.size(), data.size());
    EXPECT_TRUE(run.output == data);
    expectWholeWindows(run);
}

TEST(Inflate, EmptyInputIsAnEmptyEntry)
{
    const Decoded run = inflateBytes({});
    EXPECT_EQ(run.result, kEngineOk);
    EXPECT_TRUE(run.writeSizes.empty());
    EXPECT_FALSE(run.readAfterEnd);
}

TEST(Inflate, LeavesDataAfterTheFinalBlockUnread)
{
    const Bytes data = test::makeText(5000);
    // 0xFF bytes would read as a block of type 3 if the engine looked at them.
    const Bytes input = concat({zlibDeflate(data, 6), Bytes(100, 0xFF)});
    for (const std::size_t chunk : {kWhole, std::size_t{1}}) {
        const Decoded run = inflateBytes(input, false, chunk);
        EXPECT_EQ(run.result, kEngineOk);
        EXPECT_TRUE(run.output == data);
        if (chunk == 1) { // the bit reader holds at most 8 bytes beyond its position
            EXPECT_LE(run.bytesRead, input.size() - 100 + 8);
        }
    }
}

TEST(Inflate, EveryTruncationIsReportedAsTruncated)
{
    const Bytes text = test::makeText(1500, 5);
    const Bytes streams[] = {zlibDeflate(text, 6), zlibDeflate(text, 6, Z_FIXED),
                             zlibDeflate(Bytes(text.begin(), text.begin() + 300), 0),
                             zlibMixedBlocks(text)};
    WorkArea work = makeWorkArea();
    for (std::size_t s = 0; s < std::size(streams); ++s) {
        const Bytes &stream = streams[s];
        ASSERT_EQ(inflateBytes(stream, false, kWhole, work).result, kEngineOk);
        for (std::size_t cut = 1; cut < stream.size(); ++cut) {
            const Bytes prefix(stream.begin(), stream.begin() + cut);
            for (const std::size_t chunk : {kWhole, std::size_t{1}}) {
                const Decoded run = inflateBytes(prefix, false, chunk, work);
                ASSERT_EQ(run.result, kEngineBadCode) << "stream " << s << " cut at " << cut;
                EXPECT_FALSE(run.readAfterEnd);
            }
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Hand-built streams

class BitWriter {
public:
    // `n` bits of `value`, least significant first (header fields, extra bits).
    BitWriter &bits(std::uint32_t value, unsigned n)
    {
        for (unsigned i = 0; i < n; ++i)
            bit((value >> i) & 1);
        return *this;
    }
    // A Huffman code of `length` bits, most significant first.
    BitWriter &code(std::uint32_t value, unsigned length)
    {
        for (unsigned i = length; i-- > 0;)
            bit((value >> i) & 1);
        return *this;
    }
    BitWriter &align()
    {
        while (m_count % 8 != 0)
            bit(0);
        return *this;
    }
    BitWriter &bytes(const Bytes &data)
    {
        align();
        for (std::uint8_t b : data)
            bits(b, 8);
        return *this;
    }
    Bytes finish()
    {
        align();
        return m_out;
    }

private:
    void bit(std::uint32_t b)
    {
        if (m_count % 8 == 0)
            m_out.push_back(0);
        m_out.back() |= static_cast<std::uint8_t>(b << (m_count % 8));
        ++m_count;
    }
    Bytes m_out;
    std::size_t m_count = 0;
};

// Canonical Huffman codes (RFC 1951, 3.2.2) of the given code lengths.
struct Code {
    std::vector<std::uint8_t> lens;
    std::vector<std::uint32_t> codes;

    explicit Code(std::vector<std::uint8_t> lengths) : lens(std::move(lengths)), codes(lens.size())
    {
        std::uint32_t next = 0;
        for (unsigned len = 1; len <= 15; ++len) {
            for (std::size_t s = 0; s < lens.size(); ++s)
                if (lens[s] == len)
                    codes[s] = next++;
            next <<= 1;
        }
    }
    void put(BitWriter &w, unsigned symbol) const { w.code(codes[symbol], lens[symbol]); }
};

std::vector<std::uint8_t> lengths(std::size_t count,
                                  std::initializer_list<std::pair<unsigned, unsigned>> set)
{
    std::vector<std::uint8_t> lens(count, 0);
    for (auto [symbol, len] : set)
        lens[symbol] = static_cast<std::uint8_t>(len);
    return lens;
}

constexpr unsigned kPrecodeOrder[19] = {16, 17, 18, 0, 8,  7, 9,  6, 10, 5,
                                        11, 4,  12, 3, 13, 2, 14, 1, 15};

struct PrecodeItem {
    unsigned symbol, extra, extraBits;
};

// Dynamic block header: HLIT, HDIST, HCLEN, the precode lengths and the coded length sequence.
void dynamicHeader(BitWriter &w, unsigned litCount, unsigned distCount,
                   const std::vector<std::uint8_t> &precodeLens,
                   const std::vector<PrecodeItem> &items)
{
    w.bits(litCount - 257, 5).bits(distCount - 1, 5).bits(19 - 4, 4);
    for (unsigned symbol : kPrecodeOrder)
        w.bits(precodeLens[symbol], 3);
    const Code precode(precodeLens);
    for (const PrecodeItem &item : items) {
        precode.put(w, item.symbol);
        w.bits(item.extra, item.extraBits);
    }
}

// The usual case: literal lengths written one by one with a 4-bit precode for 0..15.
void dynamicHeader(BitWriter &w, const std::vector<std::uint8_t> &litLens,
                   const std::vector<std::uint8_t> &distLens)
{
    std::vector<std::uint8_t> precodeLens(19, 0);
    std::fill(precodeLens.begin(), precodeLens.begin() + 16, 4);
    std::vector<PrecodeItem> items;
    for (std::uint8_t len : litLens)
        items.push_back({len, 0, 0});
    for (std::uint8_t len : distLens)
        items.push_back({len, 0, 0});
    dynamicHeader(w, static_cast<unsigned>(litLens.size()), static_cast<unsigned>(distLens.size()),
                  precodeLens, items);
}

// Fixed code (RFC 1951, 3.2.6).
void fixedSymbol(BitWriter &w, unsigned symbol)
{
    if (symbol < 144)
        w.code(0x30 + symbol, 8);
    else if (symbol < 256)
        w.code(0x190 + symbol - 144, 9);
    else if (symbol < 280)
        w.code(symbol - 256, 7);
    else
        w.code(0xC0 + symbol - 280, 8);
}

void fixedLiterals(BitWriter &w, const std::string &text)
{
    for (char c : text)
        fixedSymbol(w, static_cast<std::uint8_t>(c));
}

// A length symbol with its extra bits, then a distance code with its extra bits.
void fixedMatch(BitWriter &w, unsigned lengthSymbol, std::uint32_t lengthExtra,
                unsigned lengthExtraBits, unsigned distCode, std::uint32_t distExtra,
                unsigned distExtraBits)
{
    fixedSymbol(w, lengthSymbol);
    w.bits(lengthExtra, lengthExtraBits);
    w.code(distCode, 5);
    w.bits(distExtra, distExtraBits);
}

Bytes stored(const Bytes &data, bool last)
{
    BitWriter w;
    w.bits(last, 1).bits(0, 2).align();
    const auto len = static_cast<std::uint32_t>(data.size());
    w.bits(len, 16).bits(~len & 0xFFFF, 16).bytes(data);
    return w.finish();
}

Bytes repeatText(const std::string &text, std::size_t count)
{
    Bytes b;
    for (std::size_t i = 0; i < count; ++i)
        b.insert(b.end(), text.begin(), text.end());
    return b;
}

Bytes asBytes(const std::string &text)
{
    return Bytes(text.begin(), text.end());
}

struct HandCase {
    const char *name;
    Bytes stream;
    int result;
    Bytes output; // checked on success
    bool deflate64 = false;
};

std::vector<HandCase> handCases()
{
    std::vector<HandCase> cases;
    auto add = [&](const char *name, BitWriter w, int result, Bytes output = {},
                   bool deflate64 = false) {
        cases.push_back({name, w.finish(), result, std::move(output), deflate64});
    };
    // A small valid dynamic code: 'a' (1 bit), end of block and length 3 (2 bits each).
    const auto litLens = lengths(258, {{'a', 1}, {256, 2}, {257, 2}});

    {
        BitWriter w;
        w.bits(1, 1).bits(3, 2); // final block of type 3
        add("block type 3", w, kEngineBadBlockType);
    }
    {
        BitWriter w;
        w.bits(1, 1).bits(0, 2).align().bits(5, 16).bits(0x1234, 16); // NLEN not ~LEN
        add("stored block with a bad NLEN", w, kEngineBadTables);
    }
    {
        BitWriter w;
        w.bits(0, 1).bits(0, 2).align().bits(0, 16).bits(0xFFFF, 16); // empty stored block
        w.bits(1, 1).bits(1, 2);                                      // final fixed block
        fixedLiterals(w, "ok");
        fixedSymbol(w, 256);
        add("empty stored block", w, kEngineOk, asBytes("ok"));
    }
    {
        BitWriter w;
        w.bits(1, 1).bits(0, 2).align().bits(10, 16).bits(~10u & 0xFFFF, 16).bytes(asBytes("abc"));
        add("stored block cut short", w, kEngineBadCode);
    }
    {
        BitWriter w;
        w.bits(1, 1).bits(1, 2);
        fixedLiterals(w, "xy"); // no end-of-block code: the padding bits are not one
        add("fixed block without its end code", w, kEngineBadCode);
    }
    {
        BitWriter w;
        w.bits(1, 1).bits(2, 2);
        dynamicHeader(w, lengths(257, {{'a', 1}, {256, 2}}), lengths(1, {{0, 1}}));
        add("incomplete literal/length code", w, kEngineBadTables);
    }
    {
        // Kraft sum 2: three codes of length 1 and two of length 2. A check of the code space
        // modulo a power of two would let it through.
        BitWriter w;
        w.bits(1, 1).bits(2, 2);
        dynamicHeader(w, lengths(257, {{'a', 1}, {'b', 1}, {'c', 1}, {'d', 2}, {256, 2}}),
                      lengths(1, {{0, 1}}));
        add("over-subscribed literal/length code", w, kEngineBadTables);
    }
    {
        BitWriter w;
        w.bits(1, 1).bits(2, 2);
        const auto precode = lengths(19, {{16, 1}, {0, 2}, {8, 2}});
        dynamicHeader(w, 257, 1, precode, {{16, 0, 2}}); // repeat with nothing before it
        add("repeat code 16 first", w, kEngineBadTables);
    }
    {
        BitWriter w;
        w.bits(1, 1).bits(2, 2);
        const auto precode = lengths(19, {{18, 1}, {0, 2}, {8, 2}});
        // 138 + 138 zeros overrun the 258 lengths.
        dynamicHeader(w, 257, 1, precode, {{18, 127, 7}, {18, 127, 7}});
        add("repeat past the last length", w, kEngineBadTables);
    }
    {
        // One distance code of length 1 is allowed; the match copies "a" three times.
        BitWriter w;
        w.bits(1, 1).bits(2, 2);
        dynamicHeader(w, litLens, lengths(1, {{0, 1}}));
        const Code lit(litLens);
        lit.put(w, 'a');
        lit.put(w, 257);
        w.code(0, 1); // distance code 0: distance 1
        lit.put(w, 256);
        add("single distance code of length 1", w, kEngineOk, asBytes("aaaa"));
    }
    {
        BitWriter w;
        w.bits(1, 1).bits(2, 2);
        dynamicHeader(w, litLens, lengths(1, {{0, 1}}));
        const Code lit(litLens);
        lit.put(w, 'a');
        lit.put(w, 257);
        w.code(1, 1); // the code the single-code distance alphabet leaves unused
        lit.put(w, 256);
        add("unused distance code", w, kEngineBadCode);
    }
    // The literals after the match make the stream long enough for the fast loop.
    const std::string tail(100, 't');
    {
        BitWriter w;
        w.bits(1, 1).bits(1, 2);
        fixedLiterals(w, "ab");
        fixedMatch(w, 257, 0, 0, 2, 0, 0); // distance 3, one more than the output
        fixedLiterals(w, tail);
        fixedSymbol(w, 256);
        add("distance before the first byte", w, kEngineBadTables);
    }
    {
        BitWriter w;
        w.bits(1, 1).bits(1, 2);
        fixedLiterals(w, "abc");
        fixedMatch(w, 258, 0, 0, 2, 0, 0); // length 4, distance 3: exactly back to the start
        fixedLiterals(w, tail);
        fixedSymbol(w, 256);
        add("distance back to the first byte", w, kEngineOk, asBytes("abcabca" + tail));
    }
    {
        BitWriter w;
        w.bits(1, 1).bits(1, 2);
        fixedLiterals(w, "z");
        fixedMatch(w, 285, 0, 0, 0, 0, 0); // Deflate: 258, no extra bits
        fixedSymbol(w, 256);
        add("length code 285 in Deflate", w, kEngineOk, Bytes(259, 'z'));
    }
    {
        // Kept from the original decoder: 286 and 287 are not rejected but continue the
        // length progression with 6 extra bits.
        BitWriter w;
        w.bits(1, 1).bits(1, 2);
        fixedLiterals(w, "q");
        fixedMatch(w, 286, 5, 6, 0, 0, 0); // length 323 + 5
        fixedSymbol(w, 256);
        add("length code 286", w, kEngineOk, Bytes(1 + 328, 'q'));
    }
    {
        BitWriter w;
        w.bits(1, 1).bits(1, 2);
        fixedLiterals(w, "xyz");
        fixedMatch(w, 285, 0, 16, 2, 0, 0); // Deflate64: 3 + 0, distance 3
        fixedSymbol(w, 256);
        add("Deflate64 length code 285 with 0", w, kEngineOk, asBytes("xyzxyz"), true);
    }
    return cases;
}

TEST(Inflate, HandBuiltStreams)
{
    for (const HandCase &c : handCases()) {
        SCOPED_TRACE(c.name);
        for (const std::size_t chunk : {kWhole, std::size_t{1}}) {
            const Decoded run = inflateBytes(c.stream, c.deflate64, chunk);
            EXPECT_EQ(run.result, c.result);
            if (c.result == kEngineOk) {
                EXPECT_TRUE(run.output == c.output);
            }
            EXPECT_FALSE(run.readAfterEnd);
        }
    }
}

// Deflate64 streams: two stored blocks lay down 65,536 bytes, then one fixed block copies them
// with the longest match (285 with 16 extra bits: 65,538) from the farthest distance (code 31
// with 14 extra bits: 65,536), plus one from distance code 30.
TEST(Inflate, Deflate64LongestMatchFromTheFarthestDistance)
{
    const Bytes history = test::makeRandom(65536, 11);
    BitWriter w;
    const Bytes first(history.begin(), history.begin() + 65535);
    const Bytes second(history.begin() + 65535, history.end());
    Bytes stream = concat({stored(first, false), stored(second, false)});
    w.bits(1, 1).bits(1, 2);
    fixedMatch(w, 285, 65535, 16, 31, 16383, 14); // length 65,538, distance 65,536
    fixedMatch(w, 257, 0, 0, 30, 0, 14);          // length 3, distance 32,769
    fixedSymbol(w, 256);
    stream = concat({stream, w.finish()});

    Bytes expected = history;
    for (std::size_t i = 0; i < 65538; ++i)
        expected.push_back(expected[expected.size() - 65536]);
    for (std::size_t i = 0; i < 3; ++i)
        expected.push_back(expected[expected.size() - 32769]);

    for (const std::size_t chunk : {kWhole, std::size_t{31}}) {
        const Decoded run = inflateBytes(stream, true, chunk);
        ASSERT_EQ(run.result, kEngineOk);
        ASSERT_EQ(run.output.size(), expected.size());
        EXPECT_TRUE(run.output == expected);
        expectWholeWindows(run);
    }
}

// Once the window has wrapped, the bytes just ahead of the output position are the oldest
// history: a short match followed by one from 65,533 back must find them intact.
TEST(Inflate, Deflate64HistoryJustAheadOfTheOutputSurvivesShortMatches)
{
    const Bytes history = test::makeRandom(65536, 12);
    BitWriter w;
    w.bits(1, 1).bits(1, 2);
    fixedMatch(w, 257, 0, 0, 13, 3, 5);      // length 3, distance 100
    fixedMatch(w, 264, 0, 0, 31, 16380, 14); // length 10, distance 65,533
    fixedMatch(w, 266, 1, 1, 31, 16383, 14); // length 14, distance 65,536
    fixedLiterals(w, std::string(100, 't'));
    fixedSymbol(w, 256);
    const Bytes stream =
        concat({stored(Bytes(history.begin(), history.begin() + 65535), false),
                stored(Bytes(history.begin() + 65535, history.end()), false), w.finish()});
    Bytes expected = history;
    auto copy = [&](std::size_t length, std::size_t distance) {
        for (std::size_t i = 0; i < length; ++i)
            expected.push_back(expected[expected.size() - distance]);
    };
    copy(3, 100);
    copy(10, 65533);
    copy(14, 65536);
    expected.insert(expected.end(), 100, 't');
    for (const std::size_t chunk : {kWhole, std::size_t{1}}) {
        const Decoded run = inflateBytes(stream, true, chunk);
        ASSERT_EQ(run.result, kEngineOk);
        EXPECT_TRUE(run.output == expected);
    }
}

// Raw data of the first entry of a ZIP file, found through its local header.
Bytes firstEntryData(const Bytes &zip, std::uint16_t *method = nullptr,
                     std::uint32_t *crc = nullptr)
{
    auto u16 = [&](std::size_t at) {
        return static_cast<std::uint16_t>(zip[at] | zip[at + 1] << 8);
    };
    auto u32 = [&](std::size_t at) {
        return static_cast<std::uint32_t>(u16(at) | u16(at + 2) << 16);
    };
    if (zip.size() < 30 || u32(0) != 0x04034B50)
        return {};
    if (method)
        *method = u16(8);
    if (crc)
        *crc = u32(14);
    const std::size_t start = 30 + u16(26) + u16(28);
    const std::size_t size = u32(18);
    if (start + size > zip.size())
        return {};
    return Bytes(zip.begin() + start, zip.begin() + start + size);
}

TEST(Inflate, Deflate64FromSevenZip)
{
    if (!test::haveProgram("7z"))
        GTEST_SKIP() << "7z is not installed";
    test::ScratchDir dir;
    // Repeats at periods above 32 KB make the encoder use the Deflate64 distances and lengths.
    const Bytes block = test::makeRandom(50000, 21);
    const Bytes data = concat(
        {block, block, block, test::makeText(100000, 3), block, repeatText("0123456789", 20000)});
    test::writeFile(dir / "data.bin", data);
    ASSERT_EQ(test::runCommand("cd '" + dir.path().string() +
                               "' && 7z a -tzip -mm=Deflate64 -mx=9 out.zip data.bin >/dev/null"),
              0);
    std::uint16_t method = 0;
    const Bytes raw = firstEntryData(test::readFile(dir / "out.zip"), &method);
    ASSERT_EQ(method, 9);
    for (const std::size_t chunk : {kWhole, std::size_t{4093}}) {
        const Decoded run = inflateBytes(raw, true, chunk);
        ASSERT_EQ(run.result, kEngineOk);
        ASSERT_EQ(run.output.size(), data.size());
        EXPECT_TRUE(run.output == data);
    }
}

TEST(Inflate, Deflate64FixtureFromAnotherEncoder)
{
    const auto path = test::fixture("zip-deflate64/lorem-ipsum-deflate64.zip");
    if (path.empty())
        GTEST_SKIP() << "fixtures are not available";
    std::uint16_t method = 0;
    std::uint32_t crc = 0;
    const Bytes raw = firstEntryData(test::readFile(path), &method, &crc);
    ASSERT_EQ(method, 9);
    const Decoded run = inflateBytes(raw, true);
    ASSERT_EQ(run.result, kEngineOk);
    EXPECT_EQ(run.output.size(), 144060u);
    EXPECT_EQ(crc32(0, run.output.data(), static_cast<uInt>(run.output.size())), 0xB9034F7Eu);
}

} // namespace
} // namespace zev
