// Tests of the method-1 decoder: third-party archives, a shrinker written here for round trips
// with partial clearing, and hand-written code sequences for the rules and the errors.
//
// No archiver on this machine writes method 1, so the entries of the third-party archives
// under fixtures/zip-shrink (checked against their stored CRC-32 and size) are the oracle.
#include "codecs/unshrink.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <unordered_map>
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
}

struct Decoded {
    int result;
    Bytes bytes;
};

Decoded unshrink(const Bytes &stream, std::uint64_t size, std::size_t chunk = SIZE_MAX)
{
    // Not cleared, like a real caller's; 4 bytes into the buffer: 4-byte alignment is enough.
    Bytes work(CodecWorkSize(kDecoderCode + 1) + 4, 0xA5);
    Io io;
    io.data = &stream;
    io.chunk = chunk;
    int result = Unshrink(readSource, writeSink, work.data() + 4, &io, size);
    return {result, std::move(io.bytes)};
}

std::uint32_t crcOf(const Bytes &b)
{
    return static_cast<std::uint32_t>(crc32(0, b.data(), static_cast<uInt>(b.size())));
}

Bytes bytesOf(const std::string &s)
{
    return Bytes(s.begin(), s.end());
}

// Codes packed least significant bit first, each with the width in force.
class CodeWriter {
public:
    void code(std::uint32_t value)
    {
        for (unsigned i = 0; i < m_width; ++i) {
            if (m_count % 8 == 0)
                m_bytes.push_back(0);
            m_bytes.back() |= static_cast<std::uint8_t>(((value >> i) & 1u) << (m_count % 8));
            ++m_count;
        }
    }
    void widen()
    {
        code(256);
        code(1);
        ++m_width;
    }
    void clear()
    {
        code(256);
        code(2);
    }
    unsigned width() const { return m_width; }
    const Bytes &bytes() const { return m_bytes; }

private:
    Bytes m_bytes;
    std::size_t m_count = 0;
    unsigned m_width = 9;
};

// A shrinker: LZW whose dictionary mirrors the decoder's (an entry is added for every code but
// the first, at the lowest free code; a partial clearing frees every entry that is no entry's
// prefix). It clears when no code is free, or every `clearEvery` codes when that is set.
class Shrinker {
public:
    explicit Shrinker(std::size_t clearEvery = 0) : m_clearEvery(clearEvery) {}

    Bytes compress(const Bytes &in)
    {
        if (in.empty())
            return {};
        std::uint32_t current = in[0];
        for (std::size_t i = 1; i < in.size(); ++i) {
            auto it = m_children.find(key(current, in[i]));
            if (it != m_children.end()) {
                current = it->second;
                continue;
            }
            emit(current);
            bool full = !findFree();
            if (full || (m_clearEvery && ++m_sinceClear >= m_clearEvery)) {
                m_out.clear();
                ++clears;
                partialClear();
                m_sinceClear = 0;
            }
            if (!findFree())
                return {}; // nothing could be freed: the test then fails on the output
            std::uint32_t code = m_next++;
            m_prefix[code] = current;
            m_last[code] = in[i];
            m_inUse[code] = true;
            m_children[key(current, in[i])] = code;
            current = in[i];
        }
        emit(current);
        return m_out.bytes();
    }

    int clears = 0;
    unsigned width() const { return m_out.width(); }

private:
    static std::uint32_t key(std::uint32_t prefix, std::uint8_t byte) { return prefix << 8 | byte; }

    void emit(std::uint32_t code)
    {
        while (code >= (1u << m_out.width()))
            m_out.widen();
        m_out.code(code);
    }

    bool findFree()
    {
        while (m_next < 8192 && m_inUse[m_next])
            ++m_next;
        return m_next < 8192;
    }

    void partialClear()
    {
        std::vector<bool> isPrefix(8192);
        for (std::uint32_t c = 257; c < 8192; ++c)
            if (m_prefix[c] >= 257)
                isPrefix[m_prefix[c]] = true;
        m_children.clear();
        for (std::uint32_t c = 257; c < 8192; ++c) {
            m_inUse[c] = isPrefix[c];
            if (m_inUse[c])
                m_children[key(m_prefix[c], m_last[c])] = c;
        }
        m_next = 257;
    }

    std::size_t m_clearEvery;
    std::size_t m_sinceClear = 0;
    CodeWriter m_out;
    std::vector<std::uint32_t> m_prefix = std::vector<std::uint32_t>(8192, 0);
    std::vector<std::uint8_t> m_last = std::vector<std::uint8_t>(8192, 0);
    std::vector<bool> m_inUse = std::vector<bool>(8192, false);
    std::unordered_map<std::uint32_t, std::uint32_t> m_children;
    std::uint32_t m_next = 257;
};

TEST(Unshrink, WorkSizeMatchesTheEngineTable)
{
    EXPECT_EQ(CodecWorkSize(kDecoderCode + 1), kUnshrinkWorkSize);
}

TEST(Unshrink, DecodesThirdPartyArchives)
{
    struct Case {
        const char *zip;
        std::size_t entries; // method-1 entries in it
    };
    const Case cases[] = {
        {"zip-shrink/SHRUNK.ZIP", 2},
        {"zip-shrink/shrink.zip", 1},
        {"zip-shrink/Zip.shrink.zip", 2},
        {"zip-implode/moby-imploded.zip", 1},
    };
    if (test::fixture(cases[0].zip).empty())
        GTEST_SKIP() << "fixtures not present";
    for (const auto &c : cases) {
        SCOPED_TRACE(c.zip);
        Bytes zip = test::readFile(test::fixture(c.zip));
        auto u16 = [&](std::size_t at) { return std::uint16_t(zip.at(at) | zip.at(at + 1) << 8); };
        auto u32 = [&](std::size_t at) {
            return std::uint32_t(u16(at)) | std::uint32_t(u16(at + 2)) << 16;
        };
        std::size_t found = 0;
        // Walk the local headers: signature, method, CRC, sizes, name and extra lengths.
        for (std::size_t at = 0; at + 30 <= zip.size() && u32(at) == 0x04034b50;) {
            std::uint32_t crc = u32(at + 14), packed = u32(at + 18), size = u32(at + 22);
            std::size_t data = at + 30 + u16(at + 26) + u16(at + 28);
            if (u16(at + 8) == 1) {
                Bytes stream(zip.begin() + data, zip.begin() + data + packed);
                for (std::size_t chunk : {SIZE_MAX, std::size_t{1}, std::size_t{4093}}) {
                    Decoded d = unshrink(stream, size, chunk);
                    ASSERT_EQ(d.result, kUnshrinkOk) << chunk;
                    EXPECT_EQ(d.bytes.size(), size);
                    EXPECT_EQ(crcOf(d.bytes), crc) << chunk;
                }
                ++found;
            }
            at = data + packed;
        }
        EXPECT_EQ(found, c.entries);
    }
}

// Round trips through the shrinker above: random data fills the dictionary again and again
// (partial clearings, 13-bit codes); a two-byte pattern uses codes before they are complete.
TEST(Unshrink, RoundTripsWithPartialClearing)
{
    struct Case {
        const char *name;
        Bytes data;
        std::size_t clearEvery;
        bool expectClears;
    };
    Bytes pattern;
    for (int i = 0; i < 5000; ++i)
        pattern.insert(pattern.end(), {'a', 'b'});
    const Case cases[] = {
        {"one byte", {'q'}, 0, false},
        {"two-byte pattern", pattern, 0, false},
        {"text", test::makeText(300000), 0, true},
        {"random", test::makeRandom(60000), 0, true},
        {"binary, frequent clears", test::makeBinary(50000), 300, true},
        {"text, frequent clears", test::makeText(50000, 5), 50, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Shrinker shrinker(c.clearEvery);
        Bytes stream = shrinker.compress(c.data);
        EXPECT_EQ(shrinker.clears > 0, c.expectClears);
        if (c.expectClears && !c.clearEvery) {
            EXPECT_EQ(shrinker.width(), 13u);
        }
        Decoded d = unshrink(stream, c.data.size());
        ASSERT_EQ(d.result, kUnshrinkOk);
        EXPECT_TRUE(d.bytes == c.data) << "decoded output differs";
        d = unshrink(stream, UINT64_MAX, 31);
        ASSERT_EQ(d.result, kUnshrinkOk);
        EXPECT_TRUE(d.bytes == c.data) << "decoded output differs (size unknown)";
    }
}

// Codes that are prefixes of others survive a partial clearing; freed codes are reused from
// 257 upwards.
TEST(Unshrink, PartialClearingKeepsPrefixesAndReusesFreedCodes)
{
    CodeWriter w;
    for (std::uint32_t code :
         std::initializer_list<std::uint32_t>{'a', 'b', 257, 'c'}) // 257 "ab", 258 "ba", 259 "abc"
        w.code(code);
    w.clear();                                    // 257 is the prefix of 259: kept; 258, 259 freed
    for (std::uint32_t code : {257u, 258u, 259u}) // 258 = "ca" (reused), 259 = "abc"
        w.code(code);
    Decoded d = unshrink(w.bytes(), UINT64_MAX);
    ASSERT_EQ(d.result, kUnshrinkOk);
    EXPECT_EQ(d.bytes, bytesOf("ab"
                               "ab"
                               "c"
                               "ab"
                               "ca"
                               "abc"));
}

// A code whose prefix was freed stands, in place of that prefix, for the previous string and
// its first byte.
TEST(Unshrink, FreedPrefixStandsForThePreviousStringAndItsFirstByte)
{
    CodeWriter w;
    for (std::uint32_t code :
         std::initializer_list<std::uint32_t>{'a', 'b', 'c', 258}) // 257 "ab", 258 "bc", 259 "cb"
        w.code(code);
    w.clear();   // no entry has a prefix above 256: all freed
    w.code('d'); // adds 257 = (258, 'd'), 258 being free
    w.code(257);
    Decoded d = unshrink(w.bytes(), UINT64_MAX);
    ASSERT_EQ(d.result, kUnshrinkOk);
    EXPECT_EQ(d.bytes, bytesOf("abcbcd"
                               "ddd"));
}

TEST(Unshrink, WidensCodesUpTo13Bits)
{
    CodeWriter w;
    w.code('x');
    Bytes expected = {'x'};
    for (int i = 0; i < 4; ++i) {
        w.widen();
        w.code('y' + i);
        expected.push_back(static_cast<std::uint8_t>('y' + i));
    }
    ASSERT_EQ(w.width(), 13u);
    w.code(257); // "xy", 13 bits wide
    expected.insert(expected.end(), {'x', 'y'});
    Decoded d = unshrink(w.bytes(), UINT64_MAX);
    ASSERT_EQ(d.result, kUnshrinkOk);
    EXPECT_EQ(d.bytes, expected);
    w.widen(); // a fifth time: 14 bits
    w.code('z');
    EXPECT_EQ(unshrink(w.bytes(), UINT64_MAX).result, kUnshrinkBadData);
}

TEST(Unshrink, RejectsInvalidCodeSequences)
{
    struct Case {
        const char *what;
        std::vector<std::uint32_t> codes;
        std::size_t output; // bytes handed on before the error
    };
    const Case cases[] = {
        {"control code then 3", {'a', 256, 3, 'b'}, 1},
        {"control code then 0", {'a', 256, 0, 'b'}, 1},
        {"control code at the end", {'a', 'b', 256}, 2},
        {"first code is the control code", {256, 1, 'a'}, 0},
        {"first code is an entry", {300, 'a'}, 0},
        {"prefix chain loops", {'a', 'b', 257, 256, 2, 'c', 257}, 5},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        CodeWriter w;
        for (auto code : c.codes)
            w.code(code);
        Decoded d = unshrink(w.bytes(), UINT64_MAX);
        EXPECT_EQ(d.result, kUnshrinkBadData);
        EXPECT_EQ(d.bytes.size(), c.output);
    }
}

// Without partial clearing the dictionary fills up: the 7,936th entry has no code left.
TEST(Unshrink, FullDictionaryWithoutClearingIsBadData)
{
    CodeWriter w;
    for (int i = 0; i < 7936; ++i)
        w.code('a');
    EXPECT_EQ(unshrink(w.bytes(), UINT64_MAX).result, kUnshrinkOk);
    w.code('a');
    Decoded d = unshrink(w.bytes(), UINT64_MAX);
    EXPECT_EQ(d.result, kUnshrinkBadData);
    EXPECT_EQ(d.bytes.size(), 7937u);
}

TEST(Unshrink, SizesAndTheEndOfInput)
{
    Bytes text = test::makeText(5000);
    Bytes stream = Shrinker().compress(text);
    Decoded d = unshrink({}, UINT64_MAX);
    EXPECT_EQ(d.result, kUnshrinkOk);
    EXPECT_TRUE(d.bytes.empty());
    d = unshrink({}, 10);
    EXPECT_EQ(d.result, kEngineBadCode);
    d = unshrink(stream, 0);
    EXPECT_EQ(d.result, kUnshrinkOk);
    EXPECT_TRUE(d.bytes.empty());
    d = unshrink(stream, 1234); // stops there
    EXPECT_EQ(d.result, kUnshrinkOk);
    EXPECT_EQ(d.bytes, Bytes(text.begin(), text.begin() + 1234));
    d = unshrink(stream, text.size() + 1); // more than the stream holds
    EXPECT_EQ(d.result, kEngineBadCode);
    EXPECT_EQ(d.bytes, text);
    Bytes cut(stream.begin(), stream.begin() + static_cast<std::ptrdiff_t>(stream.size() / 2));
    d = unshrink(cut, text.size());
    EXPECT_EQ(d.result, kEngineBadCode);
    EXPECT_TRUE(std::equal(d.bytes.begin(), d.bytes.end(), text.begin()));
}

} // namespace
} // namespace zev
