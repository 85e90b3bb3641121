// Tests of the Deflate and Deflate64 compressor engine: stream structure, edge cases, round trips.
//
// Deflate output is checked by zlib's raw inflate; Deflate64 (and the block structure of both
// variants) by the small stream reader below, which also records what the tests inspect: block
// types, the code-length codes of dynamic headers and the literal/match tokens. When our own
// inflate is in the tree, every round trip goes through it as well.
#include "codecs/deflate.h"

#include "support/test_support.h"

#if __has_include("codecs/inflate.h")
#include "codecs/inflate.h"
#define ZEV_TEST_OWN_INFLATE 1
#else
#define ZEV_TEST_OWN_INFLATE 0
#endif

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

namespace zev {
namespace {

using Bytes = std::vector<std::uint8_t>;

// ---------------------------------------------------------------------------------------------
// Compressing

struct Compressed {
    Bytes bytes;
    // Recorded so that tests can check the buffer sizes the compressor hands out.
    std::vector<std::uint32_t> chunks; // sizes handed to WriteOutput, in order
};

// Output callback for DeflateStart: appends each buffer to the stream and records its size in
// order.
void collect(const std::uint8_t *buffer, std::uint32_t size, void *user)
{
    auto *out = static_cast<Compressed *>(user);
    out->bytes.insert(out->bytes.end(), buffer, buffer + size);
    out->chunks.push_back(size);
}

// Compresses `input` fed in pieces whose sizes cycle through `pieces` (whole when empty). The
// work area starts full of garbage and only 4-byte aligned, as callers may hand it over.
Compressed compress(const Bytes &input, int level, bool deflate,
                    const std::vector<std::size_t> &pieces = {})
{
    // Filled with 0xA5 so the compressor cannot rely on a zeroed area. The +8 and the offset of 4
    // leave CodecWorkSize(8) + 4 usable bytes at an address 4 past the allocation's start.
    std::vector<std::uint8_t> storage(CodecWorkSize(8) + 8, 0xA5);
    void *work = storage.data() + 4;
    Compressed out;
    // The variant flag is 1 for Deflate and 0 for Deflate64, and every call is expected to return
    // 0.
    EXPECT_EQ(DeflateStart(collect, work, &out, level, deflate ? 1 : 0), 0);
    std::size_t pos = 0;
    // Piece sizes cycle with i and the last is cut to what remains. With kOddPieces, 5,000 bytes
    // go in as 1, 31, 4093, 7 and 868. Without pieces the input goes in one write, and empty input
    // gives no data write at all.
    for (std::size_t i = 0; pos < input.size(); ++i) {
        const std::size_t n =
            pieces.empty() ? input.size() : std::min(pieces[i % pieces.size()], input.size() - pos);
        EXPECT_EQ(DeflateWrite(work, input.data() + pos, n), 0);
        pos += n;
    }
    // A null, zero-length write is made before Finish on every path and must succeed. Since the
    // round-trip test requires pieced and whole output to match, it must not change the stream
    // either.
    EXPECT_EQ(DeflateWrite(work, nullptr, 0), 0);
    EXPECT_EQ(DeflateFinish(work), 0);
    return out;
}

// Sizes of 1, 31, 4,093 (just below 4,096), 7 and 65,539 (just above 64 KiB), so the input is cut
// at uneven points.
const std::vector<std::size_t> kOddPieces = {1, 31, 4093, 7, 65536 + 3};

// ---------------------------------------------------------------------------------------------
// Oracles

std::optional<Bytes> zlibInflate(const Bytes &compressed, std::size_t expectedSize)
{
    // One Z_FINISH call into room for one byte more than expected. Output longer than that makes
    // zlib stop without Z_STREAM_END, which fails here. Exactly one extra byte is returned and
    // then fails the caller's comparison, so longer output cannot pass as a truncated match.
    z_stream z{};
    if (inflateInit2(&z, -15) != Z_OK)
        return std::nullopt;
    Bytes out(expectedSize + 1);
    z.next_in = const_cast<Bytef *>(compressed.data());
    z.avail_in = static_cast<uInt>(compressed.size());
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    const int rc = inflate(&z, Z_FINISH);
    const bool ok = rc == Z_STREAM_END && z.avail_in == 0;
    // total_out is read before inflateEnd releases the stream state.
    out.resize(z.total_out);
    inflateEnd(&z);
    if (!ok)
        return std::nullopt;
    return out;
}

#if ZEV_TEST_OWN_INFLATE
// Reader and writer state shared by the two Inflate callbacks.
struct InflateIo {
    const Bytes *input;
    std::size_t pos = 0;
    Bytes output;
};

// Same as the pieces test's decoder, but through plain Inflate with a byte vector as the work area
// and no trailing-count check.
std::optional<Bytes> ourInflate(const Bytes &compressed, bool deflate)
{
    InflateIo io{&compressed, 0, {}};
    std::vector<std::uint8_t> work(CodecWorkSize(kDecoderCode + 8));
    const int rc = Inflate(
        [](std::uint8_t *buffer, std::uint32_t size, void *user) -> std::uint32_t {
            auto *s = static_cast<InflateIo *>(user);
            const std::size_t n = std::min<std::size_t>(size, s->input->size() - s->pos);
            if (n != 0)
                std::memcpy(buffer, s->input->data() + s->pos, n);
            s->pos += n;
            return static_cast<std::uint32_t>(n);
        },
        [](const std::uint8_t *buffer, std::uint32_t size, void *user) {
            auto *s = static_cast<InflateIo *>(user);
            s->output.insert(s->output.end(), buffer, buffer + size);
        },
        work.data(), &io, deflate ? 1 : 0);
    if (rc != 0)
        return std::nullopt;
    return io.output;
}
#endif

// A strict reader of Deflate and Deflate64 streams that keeps the structure for inspection.
struct Token {
    // Tokens are recorded only for Huffman blocks; stored bytes produce none.
    bool match;
    std::uint32_t value;    // the literal byte or the match length
    std::uint32_t distance; // matches only
};

// One code of a dynamic header's code-length sequence. extra is the value of its extra bits, 0 for
// symbols 0 to 15.
struct ClCode {
    std::uint32_t symbol;
    std::uint32_t extra;
};

struct Block {
    bool last = false;
    // Stays -1 only if no block header was read.
    int type = -1;
    // Set only for type 0.
    std::uint32_t storedLength = 0;
    std::uint32_t litCount = 0;  // HLIT + 257
    std::uint32_t distCount = 0; // HDIST + 1
    // For fixed blocks these are the fixed code's lengths, so tests can index them the same way
    // for either type.
    Bytes lengths;               // literal/length lengths, then distance lengths
    std::vector<ClCode> sequence;
    std::vector<Token> tokens;
    // Bytes this block contributed to the decoded data, counting match copies.
    std::size_t rawBytes = 0;
};

struct Parsed {
    // Holds only the first failure, since fail keeps the earliest reason.
    std::string error; // empty when the stream is valid
    std::vector<Block> blocks;
    Bytes data;
};

// Reads bits least significant first from a byte vector it references, so the vector must outlive
// the reader. Running past the end sets m_overrun and yields zero bits instead of stopping, and
// callers check the flag afterwards.
class StreamReader {
public:
    StreamReader(const Bytes &in, bool deflate64) : m_in(in), m_deflate64(deflate64) {}

    // Decodes block after block until the final one or the first error, and keeps even the failing
    // block. It then requires the final block to end in the last byte: with 10 bits used, (10 + 7)
    // / 8 = 2 must be the input size. Padding bits are allowed, whole extra bytes are not.
    Parsed run()
    {
        Parsed p;
        bool last = false;
        while (!last && p.error.empty()) {
            Block b;
            // The final flag comes first and the two type bits follow, in that order in the
            // stream.
            b.last = last = bits(1) != 0;
            b.type = static_cast<int>(bits(2));
            const std::size_t before = p.data.size();
            if (b.type == 0)
                stored(b, p);
            else if (b.type == 1 || b.type == 2)
                huffman(b, p);
            else
                fail(p, "block type 3");
            // Checked once per block because bits() reports running out only through this flag.
            if (m_overrun)
                fail(p, "stream ends inside a block");
            b.rawBytes = p.data.size() - before;
            p.blocks.push_back(std::move(b));
        }
        if (p.error.empty() && (m_bit + 7) / 8 != m_in.size())
            fail(p, "bytes after the final block");
        return p;
    }

private:
    // count[len] is the number of symbols of each length. symbols lists them by length and, within
    // a length, by symbol value, which is the canonical order decode() walks.
    struct Code {
        std::array<std::uint16_t, 16> count{};
        std::vector<std::uint16_t> symbols;
    };

    static void fail(Parsed &p, const std::string &why)
    {
        if (p.error.empty())
            p.error = why;
    }

    // The first bit read becomes bit 0 of the result: from byte 0x05, bits(3) gives 5. On overrun
    // it returns 0 without advancing m_bit for the missing bit.
    std::uint32_t bits(unsigned n)
    {
        std::uint32_t v = 0;
        for (unsigned i = 0; i < n; ++i, ++m_bit) {
            if (m_bit / 8 >= m_in.size()) {
                m_overrun = true;
                return 0;
            }
            v |= static_cast<std::uint32_t>((m_in[m_bit / 8] >> (m_bit % 8)) & 1) << i;
        }
        return v;
    }

    // Canonical code from lengths; a complete code is required, except a single code of
    // length 1 where `singleOk` (distance codes).
    static bool build(const std::uint8_t *lengths, std::size_t n, Code &c, bool singleOk)
    {
        // Unused symbols land in count[0], which the loops below skip.
        c.count.fill(0);
        for (std::size_t s = 0; s < n; ++s)
            ++c.count[lengths[s]];
        // left counts the free codes at each length. It starts at 1 for the empty code and doubles
        // at each length before that length's codes are taken. For lengths {1, 2, 2}: length 1
        // gives 2 - 1 = 1, length 2 gives 2 - 2 = 0, a complete code. A negative value means too
        // many codes.
        int left = 1;
        int used = 0;
        for (int len = 1; len < 16; ++len) {
            left = 2 * left - c.count[len];
            used += c.count[len];
            if (left < 0)
                return false;
        }
        // Incomplete codes are rejected, including all-zero lengths. The only exception is a
        // single length-1 code where singleOk is set, as in a block that sends one distance code.
        if (left != 0 && !(singleOk && used == 1 && c.count[1] == 1))
            return false;
        c.symbols.clear();
        for (int len = 1; len < 16; ++len)
            for (std::size_t s = 0; s < n; ++s)
                if (lengths[s] == len)
                    c.symbols.push_back(static_cast<std::uint16_t>(s));
        return true;
    }

    // Reads one bit at a time into code, most significant first, while first holds the first code
    // of the current length and index the position of its first symbol. With lengths {1, 2, 2} for
    // A, B, C, reading 1 then 1: code 1 is not below count 1 at length 1, so index becomes 1,
    // first 2 and code 2. The next bit makes code 3, and 3 - 2 < 2 picks symbols[2], C. It gives
    // -1 when no length up to 15 matches or the input runs out.
    int decode(const Code &c)
    {
        int code = 0;
        int first = 0;
        int index = 0;
        for (int len = 1; len < 16; ++len) {
            code |= static_cast<int>(bits(1));
            const int count = c.count[len];
            if (code - first < count)
                return c.symbols[static_cast<std::size_t>(index + code - first)];
            index += count;
            first = (first + count) << 1;
            code <<= 1;
            if (m_overrun)
                break;
        }
        return -1;
    }

    // Stored block: skips to a byte boundary, then requires LEN to be the one's complement of NLEN
    // before copying LEN bytes.
    void stored(Block &b, Parsed &p)
    {
        // Rounds up to a whole byte, for example bit 3 to bit 8, since the lengths start on a byte
        // boundary.
        m_bit = (m_bit + 7) / 8 * 8;
        const std::uint32_t len = bits(16);
        const std::uint32_t nlen = bits(16);
        if (len != (~nlen & 0xFFFF))
            return fail(p, "stored length check");
        b.storedLength = len;
        for (std::uint32_t i = 0; i < len && !m_overrun; ++i)
            p.data.push_back(static_cast<std::uint8_t>(bits(8)));
    }

    void huffman(Block &b, Parsed &p)
    {
        Code lit;
        Code dist;
        // The fixed code: literals 0-143 take 8 bits, 144-255 take 9, 256-279 take 7 and 280-287
        // take 8, with 32 distance codes of 5 bits. This fills 320 lengths laid out like a dynamic
        // header's.
        if (b.type == 1) {
            b.litCount = 288;
            b.distCount = 32;
            b.lengths.assign(320, 5);
            std::fill(b.lengths.begin(), b.lengths.begin() + 144, 8);
            std::fill(b.lengths.begin() + 144, b.lengths.begin() + 256, 9);
            std::fill(b.lengths.begin() + 256, b.lengths.begin() + 280, 7);
            std::fill(b.lengths.begin() + 280, b.lengths.begin() + 288, 8);
        } else if (!header(b, p)) {
            return;
        }
        // Only the distance code may be the single length-1 code.
        if (!build(b.lengths.data(), b.litCount, lit, false) ||
            !build(b.lengths.data() + b.litCount, b.distCount, dist, true))
            return fail(p, "invalid literal/length or distance code");
        for (;;) {
            const int sym = decode(lit);
            if (sym < 0)
                return fail(p, "undefined literal/length code");
            if (sym < 256) {
                p.data.push_back(static_cast<std::uint8_t>(sym));
                b.tokens.push_back({false, static_cast<std::uint32_t>(sym), 0});
                continue;
            }
            // Symbol 256 ends the block.
            if (sym == 256)
                return;
            std::uint32_t length;
            const std::uint32_t s = static_cast<std::uint32_t>(sym) - 257;
            // Symbol 285 is length 258 in Deflate, but in Deflate64 it is 3 plus 16 extra bits,
            // which is how one token can cover 999 bytes.
            if (sym == 285)
                length = m_deflate64 ? 3 + bits(16) : 258;
            else if (s >= 29)
                return fail(p, "length code 286 or 287");
            else if (s < 8)
                length = 3 + s;
            else
                length = (((s % 4) + 4) << (s / 4 - 1)) + 3 + bits(s / 4 - 1);
            const int dc = decode(dist);
            // Distance codes 30 and 31 exist only in Deflate64.
            if (dc < 0 || (dc >= 30 && !m_deflate64))
                return fail(p, "invalid distance code");
            const std::uint32_t c = static_cast<std::uint32_t>(dc);
            // For code 4, (2 << 1) + 1 = 5, plus 1 bit gives 5 or 6. For code 29, 24,577 plus 13
            // bits reaches 32,768. For Deflate64's code 31, (3 << 14) + 1 = 49,153, plus 14 bits
            // reaches 65,536.
            const std::uint32_t distance =
                c < 4 ? c + 1 : (((c % 2) + 2) << (c / 2 - 1)) + 1 + bits(c / 2 - 1);
            // Distances may reach into earlier blocks, since p.data holds the whole stream so far;
            // only reaching before its start fails.
            if (distance > p.data.size())
                return fail(p, "distance before the start of the data");
            b.tokens.push_back({true, length, distance});
            // Copying one byte at a time lets a match overlap its own output: distance 1 with
            // length 999 repeats the last byte 999 times.
            for (std::uint32_t i = 0; i < length; ++i)
                p.data.push_back(p.data[p.data.size() - distance]);
        }
    }

    // Reads HLIT, HDIST and HCLEN, then the code-length code lengths in the format's fixed
    // permuted order, leaving unsent ones at zero. It then expands the code-length codes into one
    // vector of literal/length and distance lengths, so a repeat may run across the boundary
    // between the two.
    bool header(Block &b, Parsed &p)
    {
        static constexpr std::uint8_t order[19] = {16, 17, 18, 0, 8,  7, 9,  6, 10, 5,
                                                   11, 4,  12, 3, 13, 2, 14, 1, 15};
        b.litCount = bits(5) + 257;
        b.distCount = bits(5) + 1;
        const std::uint32_t clCount = bits(4) + 4;
        std::uint8_t clLengths[19] = {};
        for (std::uint32_t i = 0; i < clCount; ++i)
            clLengths[order[i]] = static_cast<std::uint8_t>(bits(3));
        Code cl;
        if (!build(clLengths, 19, cl, false)) {
            fail(p, "invalid code-length code");
            return false;
        }
        const std::uint32_t total = b.litCount + b.distCount;
        while (b.lengths.size() < total) {
            const int sym = decode(cl);
            if (sym < 0) {
                fail(p, "undefined code-length code");
                return false;
            }
            std::uint32_t extra = 0;
            std::uint32_t repeat = 1;
            std::uint8_t value = static_cast<std::uint8_t>(sym);
            // 16 repeats the previous length 3 to 6 times, 17 writes 3 to 10 zeros and 18 writes
            // 11 to 138 zeros.
            if (sym == 16) {
                if (b.lengths.empty()) {
                    fail(p, "repeat without a previous length");
                    return false;
                }
                extra = bits(2);
                repeat = 3 + extra;
                value = b.lengths.back();
            } else if (sym == 17) {
                extra = bits(3);
                repeat = 3 + extra;
                value = 0;
            } else if (sym == 18) {
                extra = bits(7);
                repeat = 11 + extra;
                value = 0;
            }
            // Each code is recorded before the overrun check, so the sequence ends with the code
            // that failed.
            b.sequence.push_back({static_cast<std::uint32_t>(sym), extra});
            if (b.lengths.size() + repeat > total) {
                fail(p, "code lengths overrun");
                return false;
            }
            b.lengths.insert(b.lengths.end(), repeat, value);
        }
        return true;
    }

    const Bytes &m_in;
    bool m_deflate64;
    std::size_t m_bit = 0;
    bool m_overrun = false;
};

// The flag is inverted: true selects Deflate, so the reader is told it is not reading Deflate64.
Parsed parse(const Bytes &compressed, bool deflate)
{
    return StreamReader(compressed, !deflate).run();
}

// Checks that `compressed` decodes to `input` through every oracle that reads the variant.
void expectRoundTrip(const Bytes &compressed, const Bytes &input, bool deflate)
{
    if (deflate) {
        const auto z = zlibInflate(compressed, input.size());
        ASSERT_TRUE(z.has_value()) << "zlib rejects the stream";
        EXPECT_TRUE(*z == input) << "zlib decodes other data";
    }
    const Parsed p = parse(compressed, deflate);
    ASSERT_EQ(p.error, "");
    EXPECT_TRUE(p.data == input) << "the stream reader decodes other data";
#if ZEV_TEST_OWN_INFLATE
    const auto ours = ourInflate(compressed, deflate);
    ASSERT_TRUE(ours.has_value()) << "our inflate rejects the stream";
    EXPECT_TRUE(*ours == input) << "our inflate decodes other data";
#endif
}

// ---------------------------------------------------------------------------------------------
// Inputs

// Bytes with the given count of each symbol and no 3-byte string twice: no match can exist, so
// the literal frequencies, and with them the code lengths, are exactly the counts.
Bytes withoutRepeats(const std::vector<std::pair<std::uint8_t, int>> &counts, std::uint32_t seed)
{
    // Builds the bytes by random picks among symbols whose count remains and whose 3-byte string
    // with the last two bytes has not appeared. Each seen string is stored packed into 24 bits.
    // When no pick is allowed it starts over, and since the generator is not reseeded the next
    // attempt differs. A set of counts that can never be arranged makes it loop forever.
    std::mt19937 rng(seed);
    for (;;) {
        std::vector<std::pair<std::uint8_t, int>> left = counts;
        std::set<std::uint32_t> seen;
        Bytes out;
        bool stuck = false;
        int total = 0;
        for (const auto &c : counts)
            total += c.second;
        while (static_cast<int>(out.size()) < total && !stuck) {
            std::vector<std::size_t> options;
            for (std::size_t i = 0; i < left.size(); ++i) {
                if (left[i].second == 0)
                    continue;
                // The first two picks are free, since no 3-byte string exists yet.
                if (out.size() >= 2) {
                    const std::uint32_t tri =
                        static_cast<std::uint32_t>(out[out.size() - 2]) << 16 |
                        static_cast<std::uint32_t>(out.back()) << 8 | left[i].first;
                    if (seen.count(tri))
                        continue;
                }
                options.push_back(i);
            }
            if (options.empty()) {
                stuck = true;
                break;
            }
            const std::size_t pick = options[rng() % options.size()];
            out.push_back(left[pick].first);
            --left[pick].second;
            if (out.size() >= 3)
                seen.insert(static_cast<std::uint32_t>(out[out.size() - 3]) << 16 |
                            static_cast<std::uint32_t>(out[out.size() - 2]) << 8 | out.back());
        }
        if (!stuck)
            return out;
    }
}

// The pattern must not be empty, as its size is the divisor.
Bytes repeated(std::size_t size, const std::string &pattern)
{
    Bytes out(size);
    for (std::size_t i = 0; i < size; ++i)
        out[i] = static_cast<std::uint8_t>(pattern[i % pattern.size()]);
    return out;
}

Bytes concat(std::initializer_list<Bytes> parts)
{
    Bytes out;
    for (const Bytes &p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

// Position of the code-length code that starts at length index `at`, or -1.
int sequenceIndexAt(const Block &b, std::size_t at)
{
    std::size_t pos = 0;
    for (std::size_t i = 0; i < b.sequence.size(); ++i) {
        if (pos == at)
            return static_cast<int>(i);
        const ClCode &c = b.sequence[i];
        pos += c.symbol == 16   ? 3 + c.extra
               : c.symbol == 17 ? 3 + c.extra
               : c.symbol == 18 ? 11 + c.extra
                                : 1;
    }
    return -1;
}

// ---------------------------------------------------------------------------------------------
// Stream structure and edge cases

TEST(Deflate, EmptyInputIsOneEmptyFinalFixedBlockAtEveryLevel)
{
    // Levels -1 to 12, beyond the valid range on both sides, must all give the same two bytes in a
    // single output buffer. The final bit, fixed type 01 and the 7-bit all-zero end-of-block code
    // make 10 bits: 0x03 then 0x00.
    for (bool deflate : {true, false}) {
        for (int level = -1; level <= 12; ++level) {
            SCOPED_TRACE("deflate " + std::to_string(deflate) + " level " + std::to_string(level));
            const Compressed c = compress({}, level, deflate);
            EXPECT_EQ(c.bytes, (Bytes{0x03, 0x00}));
            EXPECT_EQ(c.chunks, (std::vector<std::uint32_t>{2}));
        }
    }
}

// Levels 5 and 9 must differ first, or the equalities below would prove nothing. Levels 0 and -3
// must then match 5, and 10 and 65535 must match 9.
TEST(Deflate, OutOfRangeLevelsAreClamped)
{
    const Bytes input = test::makeText(200000, 7);
    for (bool deflate : {true, false}) {
        SCOPED_TRACE("deflate " + std::to_string(deflate));
        const Bytes five = compress(input, 5, deflate).bytes;
        const Bytes nine = compress(input, 9, deflate).bytes;
        ASSERT_NE(five, nine);
        EXPECT_EQ(compress(input, 0, deflate).bytes, five);
        EXPECT_EQ(compress(input, -3, deflate).bytes, five);
        EXPECT_EQ(compress(input, 10, deflate).bytes, nine);
        EXPECT_EQ(compress(input, 65535, deflate).bytes, nine);
    }
}

// Sizes 1 to 299 must give one final fixed block and size 300 one final dynamic block, at every
// level and in both variants.
TEST(Deflate, InputBelow300BytesIsOneFinalFixedBlock)
{
    const Bytes text = test::makeText(1000);
    for (bool deflate : {true, false}) {
        for (std::size_t size : {1u, 2u, 3u, 150u, 299u, 300u}) {
            const Bytes input(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(size));
            for (int level = 1; level <= 9; ++level) {
                SCOPED_TRACE("deflate " + std::to_string(deflate) + " size " +
                             std::to_string(size) + " level " + std::to_string(level));
                const Compressed c = compress(input, level, deflate);
                expectRoundTrip(c.bytes, input, deflate);
                const Parsed p = parse(c.bytes, deflate);
                ASSERT_EQ(p.blocks.size(), 1u);
                EXPECT_TRUE(p.blocks[0].last);
                EXPECT_EQ(p.blocks[0].type, size < 300 ? 1 : 2);
            }
        }
    }
}

// Random data: levels 1 and 2 must never store, while from level 3 every block of 300 or more raw
// bytes must be stored with its exact length.
TEST(Deflate, IncompressibleDataIsStoredFromLevelThreeOnly)
{
    const Bytes input = test::makeRandom(150000, 11);
    for (bool deflate : {true, false}) {
        for (int level = 1; level <= 9; ++level) {
            SCOPED_TRACE("deflate " + std::to_string(deflate) + " level " + std::to_string(level));
            const Compressed c = compress(input, level, deflate);
            expectRoundTrip(c.bytes, input, deflate);
            const Parsed p = parse(c.bytes, deflate);
            ASSERT_GE(p.blocks.size(), 3u);
            for (const Block &b : p.blocks) {
                if (level <= 2) {
                    EXPECT_NE(b.type, 0) << "levels 1 and 2 never store";
                } else if (b.rawBytes >= 300) {
                    EXPECT_EQ(b.type, 0);
                    EXPECT_EQ(b.storedLength, b.rawBytes);
                }
            }
            if (level >= 3) { // stored blocks cost at most 5 bytes each
                EXPECT_LE(c.bytes.size(), input.size() + 5 * p.blocks.size() + 64);
            }
        }
    }
}

// In Deflate64, 1,000 equal bytes must be one literal and one match of 999 = 3 + 996 at distance
// 1. Deflate caps matches at 258, so it needs at least 4 of them, as 3 × 258 = 774 < 999.
TEST(Deflate, ThousandEqualBytesMakeOneLongMatchOnlyInDeflate64)
{
    const Bytes input(1000, 'x');
    for (int level = 1; level <= 9; ++level) {
        SCOPED_TRACE("level " + std::to_string(level));
        const Compressed c64 = compress(input, level, false);
        expectRoundTrip(c64.bytes, input, false);
        const Parsed p64 = parse(c64.bytes, false);
        ASSERT_EQ(p64.blocks.size(), 1u);
        const std::vector<Token> &t = p64.blocks[0].tokens;
        ASSERT_EQ(t.size(), 2u);
        EXPECT_FALSE(t[0].match);
        EXPECT_EQ(t[0].value, 'x');
        EXPECT_TRUE(t[1].match);
        EXPECT_EQ(t[1].value, 999u); // code 285 with the 16-bit extra value 996
        EXPECT_EQ(t[1].distance, 1u);

        const Compressed c = compress(input, level, true);
        expectRoundTrip(c.bytes, input, true);
        const Parsed p = parse(c.bytes, true);
        std::size_t matches = 0;
        for (const Token &token : p.blocks.at(0).tokens) {
            if (token.match) {
                EXPECT_LE(token.value, 258u);
                ++matches;
            }
        }
        EXPECT_GE(matches, 4u);
    }
}

TEST(Deflate, FarMatchesNeedDeflate64)
{
    // 50,000 random bytes, then their first 3,000 again: reachable only at a distance above
    // 32,768, that is with distance codes 30 and 31.
    const Bytes head = test::makeRandom(50000, 5);
    const Bytes input = concat({head, Bytes(head.begin(), head.begin() + 3000)});
    // The copy lies 50,000 bytes back, inside distance code 31's span of 49,153 to 65,536. Deflate
    // must stay within 32,768, while Deflate64 must reach exactly 50,000.
    for (int level : {2, 5, 9}) { // level 1's buckets forget a string seen 50,000 bytes ago
        SCOPED_TRACE("level " + std::to_string(level));
        for (bool deflate : {true, false}) {
            const Compressed c = compress(input, level, deflate);
            expectRoundTrip(c.bytes, input, deflate);
            std::uint32_t farthest = 0;
            for (const Block &b : parse(c.bytes, deflate).blocks)
                for (const Token &t : b.tokens)
                    if (t.match)
                        farthest = std::max(farthest, t.distance);
            if (deflate)
                EXPECT_LE(farthest, 32768u);
            else
                EXPECT_EQ(farthest, 50000u);
        }
    }
}

TEST(Deflate, LevelOneNeverEmitsThreeByteMatches)
{
    const Bytes input = test::makeText(60000, 3);
    for (int level : {1, 2, 6}) {
        SCOPED_TRACE("level " + std::to_string(level));
        std::size_t threeByte = 0;
        // Deflate output is parsed only for its tokens here; the round trip is checked elsewhere.
        for (const Block &b : parse(compress(input, level, true).bytes, true).blocks)
            for (const Token &t : b.tokens)
                threeByte += t.match && t.value == 3;
        // Levels 2 and 6 must find 3-byte matches in the same text, so zero at level 1 is not just
        // a lack of candidates.
        if (level == 1)
            EXPECT_EQ(threeByte, 0u);
        else
            EXPECT_GT(threeByte, 0u) << "the input should offer 3-byte matches";
    }
}

TEST(Deflate, BlockWithoutMatchesSendsOneDistanceCodeOfLengthOne)
{
    // Sixteen letters 30 times each and no repeated 3-byte string, so no match can exist at any
    // level.
    std::vector<std::pair<std::uint8_t, int>> counts;
    for (std::uint8_t b = 'a'; b <= 'p'; ++b)
        counts.emplace_back(b, 30);
    const Bytes input = withoutRepeats(counts, 1);
    for (int level = 1; level <= 9; ++level) {
        SCOPED_TRACE("level " + std::to_string(level));
        const Parsed p = parse(compress(input, level, true).bytes, true);
        ASSERT_EQ(p.blocks.size(), 1u);
        const Block &b = p.blocks[0];
        ASSERT_EQ(b.type, 2);
        // With no match, the header must still send one distance code, of length 1, which the
        // reader accepts only as the single-code case.
        EXPECT_EQ(b.distCount, 1u);
        EXPECT_EQ(b.lengths.back(), 1);
        for (const Token &t : b.tokens)
            EXPECT_FALSE(t.match);
    }
}

// Zero runs of the dynamic header: a code 18 covers at most 137 zeros.
TEST(Deflate, HeaderZeroRunsAreCappedAt137)
{
    struct Case {
        int gap;                          // unused byte values between the two used groups
        std::vector<std::uint32_t> codes; // code-length codes from the first unused value
        std::vector<std::uint32_t> extras;
    };
    // Traced: 137 zeros are one 18 with extra 126; 138 add one plain 0 and 139 two; 140 leave 3
    // for a 17 with extra 0. Ten zeros are a 17 with extra 7 and eleven an 18 with extra 0.
    const Case cases[] = {
        {137, {18}, {126}}, // then a non-zero length
        {138, {18, 0}, {126, 0}},  {139, {18, 0, 0}, {126, 0, 0}},
        {140, {18, 17}, {126, 0}}, {10, {17}, {7}},
        {11, {18}, {0}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE("gap " + std::to_string(c.gap));
        std::vector<std::pair<std::uint8_t, int>> counts;
        for (int i = 0; i < 8; ++i) {
            // Values 0 to 7 and 8 + gap to 15 + gap are used, so exactly `gap` zero lengths lie
            // between them, starting at length index 8.
            counts.emplace_back(static_cast<std::uint8_t>(i), 40);
            counts.emplace_back(static_cast<std::uint8_t>(8 + c.gap + i), 40);
        }
        const Bytes input = withoutRepeats(counts, 2);
        // Level 2 is used for every case of this test and the next one.
        const Parsed p = parse(compress(input, 2, true).bytes, true);
        ASSERT_EQ(p.error, "");
        ASSERT_EQ(p.blocks.size(), 1u);
        const Block &b = p.blocks[0];
        ASSERT_EQ(b.type, 2);
        ASSERT_NE(b.lengths[7], 0);
        ASSERT_NE(b.lengths[static_cast<std::size_t>(8 + c.gap)], 0);
        const int at = sequenceIndexAt(b, 8);
        ASSERT_GE(at, 0);
        for (std::size_t i = 0; i < c.codes.size(); ++i) {
            const ClCode &code = b.sequence.at(static_cast<std::size_t>(at) + i);
            EXPECT_EQ(code.symbol, c.codes[i]) << "code " << i;
            EXPECT_EQ(code.extra, c.extras[i]) << "code " << i;
        }
        const ClCode &after = b.sequence.at(static_cast<std::size_t>(at) + c.codes.size());
        // The code after the run must be a plain length, not a repeat code.
        EXPECT_GE(after.symbol, 1u);
        EXPECT_LE(after.symbol, 15u) << "the run ends at the next used value";
    }
}

// Runs of a non-zero length: the length once, then codes 16 of six while more than six remain;
// three or fewer left after those are written plainly.
TEST(Deflate, HeaderRunsOfEqualLengths)
{
    struct Case {
        int run;
        std::vector<std::uint32_t> codes; // 4 stands for the length itself
        std::vector<std::uint32_t> extras;
    };
    // Traced: for a run of 10, the length, a 16 with extra 3 (six repeats) and three plain lengths
    // make 1 + 6 + 3. For 11, the second 16 has extra 1, for four, making 1 + 6 + 4. For 4, the 16
    // with extra 0 covers the remaining three.
    const Case cases[] = {
        {3, {4, 4, 4}, {0, 0, 0}},
        {4, {4, 16}, {0, 0}},
        {7, {4, 16}, {0, 3}},
        {8, {4, 16, 4}, {0, 3, 0}},
        {10, {4, 16, 4, 4, 4}, {0, 3, 0, 0, 0}},
        {11, {4, 16, 16}, {0, 3, 1}},
        {13, {4, 16, 16}, {0, 3, 3}},
        {14, {4, 16, 16, 4}, {0, 3, 3, 0}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE("run " + std::to_string(c.run));
        // `run` consecutive byte values from 'a' and 15 - run others spread out, all 24 times,
        // plus 'Z' 23 times: with the end-of-block code 'Z' weighs as much as the others, so
        // the 16 weights give 15 codes of length 4 (and 'Z' and end-of-block 5).
        std::vector<std::pair<std::uint8_t, int>> counts;
        for (int i = 0; i < c.run; ++i)
            counts.emplace_back(static_cast<std::uint8_t>('a' + i), 24);
        for (int i = 0; i < 15 - c.run; ++i)
            counts.emplace_back(static_cast<std::uint8_t>('0' + 2 * i), 24);
        counts.emplace_back('Z', 23);
        const Bytes input = withoutRepeats(counts, 3);
        const Parsed p = parse(compress(input, 2, true).bytes, true);
        ASSERT_EQ(p.error, "");
        ASSERT_EQ(p.blocks.size(), 1u);
        const Block &b = p.blocks[0];
        ASSERT_EQ(b.type, 2);
        for (int i = 0; i < c.run; ++i)
            ASSERT_EQ(b.lengths['a' + i], 4) << "value " << i;
        // Both neighbours of the run are zero, so the run is exactly `run` lengths of 4.
        ASSERT_EQ(b.lengths['a' - 1], 0);
        ASSERT_EQ(b.lengths['a' + c.run], 0);
        const int at = sequenceIndexAt(b, 'a');
        ASSERT_GE(at, 0);
        for (std::size_t i = 0; i < c.codes.size(); ++i) {
            const ClCode &code = b.sequence.at(static_cast<std::size_t>(at) + i);
            EXPECT_EQ(code.symbol, c.codes[i]) << "code " << i;
            EXPECT_EQ(code.extra, c.extras[i]) << "code " << i;
        }
        // After the run the zero lengths that follow must start with a zero-run code, 17 or 18.
        EXPECT_TRUE(b.sequence.at(static_cast<std::size_t>(at) + c.codes.size()).symbol == 17 ||
                    b.sequence.at(static_cast<std::size_t>(at) + c.codes.size()).symbol == 18);
    }
}

// The first 2,048 bytes decide text or binary: weights above 255 make binary data, whose far
// threshold (16,384 at the start, 256 for text) lets a 3-byte match at distance 1,000 through.
TEST(Deflate, TextDetectionDecidesWhetherFar3ByteMatchesAreTaken)
{
    struct Case {
        std::uint8_t byte;
        int count;
        bool text;
    };
    // Each byte comes as a pair of counts one apart, the lower expected to read as text and the
    // higher as binary, so each pair pins that byte's crossing of the 255 limit.
    const Case cases[] = {
        {0x01, 255, true}, {0x01, 256, false}, {0x1A, 85, true},
        {0x1A, 86, false}, {0x80, 127, true},  {0x80, 128, false},
    };
    std::vector<std::pair<std::uint8_t, int>> letters;
    for (std::uint8_t b = 'a'; b <= 'z'; ++b)
        letters.emplace_back(b, 60);
    const Bytes noise = withoutRepeats(letters, 4);
    for (const Case &c : cases) {
        SCOPED_TRACE("byte " + std::to_string(c.byte) + " x " + std::to_string(c.count));
        // Weighted bytes spread out between letters (so that they stay literals), then the
        // 3-byte string "#$%" twice, 1,000 bytes apart, with different neighbours.
        Bytes input;
        for (int i = 0; i < c.count; ++i) {
            input.push_back(c.byte);
            input.push_back(noise[static_cast<std::size_t>(i)]);
        }
        // Position of the '#' in the first copy, after 'A'. The second is taken the same way, 5 +
        // 995 bytes later.
        const std::size_t first = input.size() + 1;
        input.insert(input.end(), {'A', '#', '$', '%', 'B'});
        input.insert(input.end(), noise.begin() + 300, noise.begin() + 300 + 995);
        const std::size_t second = input.size() + 1;
        input.insert(input.end(), {'C', '#', '$', '%', 'D'});
        input.insert(input.end(), noise.begin() + 1300, noise.begin() + 1400);
        // The whole input lies inside the first 2,048 bytes, where the text decision is made.
        ASSERT_LT(input.size(), 2048u);
        ASSERT_EQ(second - first, 1000u);
        // Starts at level 2, since level 1 never emits 3-byte matches.
        for (int level = 2; level <= 9; ++level) {
            SCOPED_TRACE("level " + std::to_string(level));
            const Compressed compressed = compress(input, level, true);
            expectRoundTrip(compressed.bytes, input, true);
            const Parsed p = parse(compressed.bytes, true);
            bool taken = false;
            std::size_t pos = 0;
            for (const Block &b : p.blocks) {
                for (const Token &t : b.tokens) {
                    // pos is the decoded offset where the token starts, so only a match beginning
                    // at the second '#' counts.
                    if (pos == second && t.match && t.value == 3 && t.distance == 1000)
                        taken = true;
                    pos += t.match ? t.value : 1;
                }
            }
            EXPECT_EQ(taken, !c.text);
        }
    }
}

TEST(Deflate, OutputLeavesInWholeBuffersAndFinishRoundsUp)
{
    const Bytes input = test::makeRandom(700000, 9);
    for (int level : {1, 2, 6}) {
        SCOPED_TRACE("level " + std::to_string(level));
        const Compressed c = compress(input, level, true, kOddPieces);
        // Every buffer before the last must have one fixed size, one for level 1 and one for the
        // other levels. The last may be shorter but not empty.
        const std::uint32_t full = level == 1 ? 320068 : 8252;
        ASSERT_GE(c.chunks.size(), 2u);
        for (std::size_t i = 0; i + 1 < c.chunks.size(); ++i)
            EXPECT_EQ(c.chunks[i], full) << "chunk " << i;
        EXPECT_GT(c.chunks.back(), 0u);
        EXPECT_LE(c.chunks.back(), full);
    }
}

// The streams themselves are defined by the compression rules, not only by what they decode to:
// these sizes and CRC-32 values pin them, so that a change of speed cannot silently change the
// output (a different match choice still round-trips and would pass every other test).
TEST(Deflate, OutputIsPinned)
{
    struct Case {
        int level;
        bool deflate;
        std::size_t textSize;
        std::uint32_t textCrc;
        std::size_t binarySize;
        std::uint32_t binaryCrc;
    };
    // clang-format off
    const Case cases[] = {
        {1, true, 66917, 0xA722C09D, 232804, 0x424E1074},
        {2, true, 52152, 0x8E67619E, 183501, 0xAC9D2954},
        {3, true, 50409, 0x38E7DF5C, 183489, 0xC332746A},
        {4, true, 47762, 0x08FB8204, 183628, 0xA59DD89F},
        {5, true, 46661, 0xE6B3B9C0, 183924, 0xB54F2F5A},
        {6, true, 45546, 0xC4CFF290, 184551, 0x22778A7E},
        {7, true, 45191, 0x7A3DB918, 184680, 0x947E5CE1},
        {8, true, 44031, 0x8459D6A5, 184683, 0x613EBE58},
        {9, true, 44031, 0x8459D6A5, 184683, 0x613EBE58},
        {1, false, 66904, 0x82350BCF, 232807, 0x44ADEEA2},
        {2, false, 52152, 0x8E67619E, 183516, 0x7AC240C5},
        {3, false, 50409, 0x38E7DF5C, 183515, 0x812BB836},
        {4, false, 47826, 0x35FCB388, 183659, 0x198772DA},
        {5, false, 46838, 0xC8EED558, 183990, 0x93D18C98},
        {6, false, 45516, 0xDA0F6B30, 184622, 0x050DE683},
        {7, false, 45004, 0xF66D9117, 184762, 0xC52A7282},
        {8, false, 43408, 0xB036F3FA, 184765, 0x09289037},
        {9, false, 43165, 0xFDA781C1, 184765, 0x09289037},
    };
    // clang-format on
    const Bytes text = test::makeText(300000, 51);
    const Bytes binary = test::makeBinary(300000, 52);
    // zlib's CRC-32 of the compressed bytes, seeded with 0.
    auto crcOf = [](const Bytes &b) {
        // Each case pins the size as well as the CRC, so a size change is reported plainly even
        // when the CRC alone would also catch it.
        return static_cast<std::uint32_t>(crc32(0, b.data(), static_cast<uInt>(b.size())));
    };
    for (const Case &c : cases) {
        SCOPED_TRACE("level " + std::to_string(c.level) + " deflate " + std::to_string(c.deflate));
        const Bytes t = compress(text, c.level, c.deflate).bytes;
        EXPECT_EQ(t.size(), c.textSize);
        EXPECT_EQ(crcOf(t), c.textCrc);
        const Bytes b = compress(binary, c.level, c.deflate).bytes;
        EXPECT_EQ(b.size(), c.binarySize);
        EXPECT_EQ(crcOf(b), c.binaryCrc);
    }
}

// Incompressible input, whole or between compressible stretches (where a stored block meets
// coded ones), and one small file: pinned as above at the lazy levels.
TEST(Deflate, OutputOfIncompressibleAndSmallInputsIsPinned)
{
    struct Case {
        int level;
        bool deflate;
        std::size_t randomSize;
        std::uint32_t randomCrc;
        std::size_t mixedSize;
        std::uint32_t mixedCrc;
        std::size_t smallSize;
        std::uint32_t smallCrc;
    };
    // clang-format off
    const Case cases[] = {
        {2, true, 300752, 0x0F29F840, 141936, 0x7561605B, 385, 0x84F93F7E},
        {4, true, 300085, 0x30A347EE, 140858, 0xF181D0CB, 385, 0x90095E4E},
        {6, true, 300085, 0x30A347EE, 140510, 0x0FDBE605, 385, 0x90095E4E},
        {9, true, 300085, 0x30A347EE, 140203, 0x05FFE070, 385, 0x90095E4E},
        {6, false, 300085, 0xCB684BA6, 140585, 0xEB323697, 385, 0x90095E4E},
        {9, false, 300085, 0xCB684BA6, 140210, 0x22EF7D68, 385, 0x90095E4E},
    };
    // clang-format on
    const Bytes random = test::makeRandom(300000, 53);
    // Text, random, binary, a short random stretch and text again, so stored and coded blocks
    // border each other.
    const Bytes mixed =
        concat({test::makeText(70000, 54), test::makeRandom(90000, 55), test::makeBinary(50000, 56),
                test::makeRandom(3000, 57), test::makeText(20000, 58)});
    const Bytes small = test::makeText(1400, 59);
    auto crcOf = [](const Bytes &b) {
        return static_cast<std::uint32_t>(crc32(0, b.data(), static_cast<uInt>(b.size())));
    };
    for (const Case &c : cases) {
        SCOPED_TRACE("level " + std::to_string(c.level) + " deflate " + std::to_string(c.deflate));
        const Bytes r = compress(random, c.level, c.deflate).bytes;
        const Bytes m = compress(mixed, c.level, c.deflate).bytes;
        const Bytes s = compress(small, c.level, c.deflate).bytes;
        EXPECT_EQ(r.size(), c.randomSize);
        EXPECT_EQ(crcOf(r), c.randomCrc);
        EXPECT_EQ(m.size(), c.mixedSize);
        EXPECT_EQ(crcOf(m), c.mixedCrc);
        EXPECT_EQ(s.size(), c.smallSize);
        EXPECT_EQ(crcOf(s), c.smallCrc);
    }
}

// ---------------------------------------------------------------------------------------------
// Peers

// A one-entry ZIP archive (method 8 or 9) around a raw stream.
Bytes zipOf(const Bytes &stream, const Bytes &input, bool deflate)
{
    Bytes zip;
    auto u16 = [&](std::uint32_t v) {
        zip.push_back(static_cast<std::uint8_t>(v));
        zip.push_back(static_cast<std::uint8_t>(v >> 8));
    };
    auto u32 = [&](std::uint32_t v) {
        u16(v & 0xFFFF);
        u16(v >> 16);
    };
    const std::string name = "data.bin";
    const std::uint32_t crc =
        static_cast<std::uint32_t>(crc32(0, input.data(), static_cast<uInt>(input.size())));
    const std::uint32_t method = deflate ? 8 : 9;
    const std::uint32_t version = deflate ? 20 : 21;
    // Fields shared by both headers, in the same order; the central header puts only "version made
    // by" before them.
    auto common = [&] {
        u16(version);                                   // version needed
        u16(0);                                         // flags
        u16(method);                                    // method
        u16(0);                                         // time
        u16(0x21);                                      // date: 1980-01-01
        u32(crc);                                       // CRC-32
        u32(static_cast<std::uint32_t>(stream.size())); // compressed size
        u32(static_cast<std::uint32_t>(input.size()));  // uncompressed size
        u16(static_cast<std::uint32_t>(name.size()));   // name length
        u16(0);                                         // extra length
    };
    u32(0x04034B50); // local header
    common();
    zip.insert(zip.end(), name.begin(), name.end());
    zip.insert(zip.end(), stream.begin(), stream.end());
    // Offset of the central directory, which the end record must hold.
    const std::uint32_t directory = static_cast<std::uint32_t>(zip.size());
    u32(0x02014B50); // central directory header
    u16(version);    // version made by
    common();
    u16(0); // comment length
    u16(0); // disk
    u16(0); // internal attributes
    u32(0); // external attributes
    // The entry's local header is the first thing in the archive.
    u32(0); // local header offset
    zip.insert(zip.end(), name.begin(), name.end());
    const std::uint32_t directorySize = static_cast<std::uint32_t>(zip.size()) - directory;
    u32(0x06054B50); // end of central directory
    // Disk numbers 0, one entry on this disk and one in all, then the directory size and offset
    // and an empty comment.
    u16(0);
    u16(0);
    u16(1);
    u16(1);
    u32(directorySize);
    u32(directory);
    u16(0);
    return zip;
}

TEST(Deflate, PeersTestOurStreamsInZipArchives)
{
    // Each tool installed tests every archive and must exit with 0; the test is skipped only when
    // neither is present.
    const bool have7z = test::haveProgram("7z");
    const bool haveUnzip = test::haveProgram("unzip");
    if (!have7z && !haveUnzip)
        GTEST_SKIP() << "neither 7z nor unzip is installed";
    const Bytes input = concat({test::makeText(150000, 41), test::makeBinary(120000, 42),
                                test::makeRandom(20000, 43), Bytes(70000, 'z')});
    test::ScratchDir dir;
    for (bool deflate : {true, false}) {
        for (int level : {1, 2, 6, 9}) {
            SCOPED_TRACE("deflate " + std::to_string(deflate) + " level " + std::to_string(level));
            // Names such as l6d.zip and l6d64.zip keep each level and variant in its own file.
            const std::string file =
                (dir / ("l" + std::to_string(level) + (deflate ? "d" : "d64") + ".zip")).string();
            test::writeFile(file, zipOf(compress(input, level, deflate).bytes, input, deflate));
            if (have7z) {
                EXPECT_EQ(test::runCommand("7z t -bd '" + file + "' >/dev/null"), 0);
            }
            if (haveUnzip) {
                EXPECT_EQ(test::runCommand("unzip -tqq '" + file + "'"), 0);
            }
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Round trips

struct RoundTripInput {
    const char *name;
    Bytes data;
};

std::vector<RoundTripInput> roundTripInputs()
{
    // Input sizes are built from `window` with odd remainders, so they fall past whole multiples
    // of it.
    const std::size_t window = 114948;
    std::vector<RoundTripInput> inputs;
    inputs.push_back({"empty", {}});
    inputs.push_back({"one byte", {'a'}});
    inputs.push_back({"tiny", {'a', 'b', 'a', 'b', 'a', 'b', 'a'}});
    inputs.push_back({"text", test::makeText(2 * window + 17, 21)});
    inputs.push_back({"binary", test::makeBinary(window + 4001, 22)});
    inputs.push_back({"incompressible", test::makeRandom(70001, 23)});
    inputs.push_back({"zeros", Bytes(3 * window + 5, 0)});
    inputs.push_back({"period 3", repeated(300001, "abc")});
    inputs.push_back({"mixed", concat({test::makeText(40000, 24), test::makeRandom(30000, 25),
                                       test::makeText(60000, 24), repeated(70000, "xyzzy")})});
    return inputs;
}

// The parameter is the level and the variant flag, with true for Deflate.
class DeflateRoundTrip : public ::testing::TestWithParam<std::tuple<int, bool>> {};

TEST_P(DeflateRoundTrip, DecodesToTheInputWhateverTheWriteSizes)
{
    const auto [level, deflate] = GetParam();
    for (const RoundTripInput &input : roundTripInputs()) {
        SCOPED_TRACE(input.name);
        const Compressed whole = compress(input.data, level, deflate);
        expectRoundTrip(whole.bytes, input.data, deflate);
        const Compressed pieces = compress(input.data, level, deflate, kOddPieces);
        // The same input cut into kOddPieces must give identical bytes.
        EXPECT_TRUE(pieces.bytes == whole.bytes) << "output depends on the write sizes";
        // One-byte writes are tried only on the small inputs.
        if (input.data.size() < 1000) {
            const Compressed bytewise = compress(input.data, level, deflate, {1});
            EXPECT_TRUE(bytewise.bytes == whole.bytes);
        }
        // Whatever the data, no block may grow it by more than its stored form would.
        EXPECT_LE(whole.bytes.size(), input.data.size() + input.data.size() / 8 + 64);
    }
}

// Levels 1 to 9 in both variants, named like DeflateLevel6 or Deflate64Level3.
INSTANTIATE_TEST_SUITE_P(AllLevels, DeflateRoundTrip,
                         ::testing::Combine(::testing::Range(1, 10), ::testing::Bool()),
                         [](const auto &param) {
                             return (std::get<1>(param.param) ? std::string("Deflate")
                                                              : std::string("Deflate64")) +
                                    "Level" + std::to_string(std::get<0>(param.param));
                         });

// A large input crosses many window slides: 12 MB gives about a hundred at level 6 and three
// hundred at level 1, yet keeps the sanitizer run to a few seconds (100 MB would take minutes).
TEST(Deflate, LargeInputRoundTrips)
{
    // 4 + 4 + 1 + 3 = 12 MiB of text, binary, random and text.
    const Bytes input = concat({test::makeText(4 << 20, 31), test::makeBinary(4 << 20, 32),
                                test::makeRandom(1 << 20, 33), test::makeText(3 << 20, 34)});
    for (const auto &[level, deflate] : {std::pair{6, true}, std::pair{1, false}}) {
        SCOPED_TRACE("level " + std::to_string(level) + " deflate " + std::to_string(deflate));
        // Writes alternate between 1 MiB and 12,345 bytes.
        const Compressed c = compress(input, level, deflate, {1 << 20, 12345});
        if (deflate) {
            const auto z = zlibInflate(c.bytes, input.size());
            ASSERT_TRUE(z.has_value());
            EXPECT_TRUE(*z == input);
        }
#if ZEV_TEST_OWN_INFLATE
        const auto ours = ourInflate(c.bytes, deflate);
        ASSERT_TRUE(ours.has_value());
        EXPECT_TRUE(*ours == input);
#else
        // Without our inflate, Deflate64 is checked by the stream reader alone, as zlib cannot
        // read it.
        if (!deflate) {
            const Parsed p = parse(c.bytes, false);
            ASSERT_EQ(p.error, "");
            EXPECT_TRUE(p.data == input);
        }
#endif
    }
}

} // namespace
} // namespace zev
