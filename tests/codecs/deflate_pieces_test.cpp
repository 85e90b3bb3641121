// Deflate in pieces: the joined stream decodes to the input with zlib and with our inflate, the
// bytes do not depend on the thread count, one piece is exactly the plain encoder's output, and
// the cuts cost little.
#include "codecs/deflate_pieces.h"
#include "support/test_support.h"

#include "codecs/codec_engine.h"
#include "codecs/deflate_stream.h"
#include "codecs/inflate.h"
#include "io/memory_stream.h"

#include <cstring>
#include <gtest/gtest.h>
#include <optional>
#include <zlib.h>

namespace zev {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Feeds `input` to a piece deflater with `threads` workers in writes of at most `step` bytes,
// expects every Write to take all n bytes it is given, then closes and returns the whole stream.
// For example, 2,500 bytes with step 1,000 become writes of 1,000, 1,000 and 500. On empty input
// the loop never runs, so only Close produces output.
Bytes compress(const Bytes &input, std::uint16_t method, std::uint32_t level, unsigned threads,
               std::size_t step = 65536)
{
    auto out = CreateMemoryStream();
    ZevPtr<ZevStream> encoder = CreatePieceDeflater(out.get(), method, level, threads);
    for (std::size_t at = 0; at < input.size(); at += step) {
        // The last write is clamped to what remains. The cast to 32 bits holds because the steps
        // passed here are at most 65536.
        const auto n = static_cast<std::uint32_t>(std::min(step, input.size() - at));
        EXPECT_EQ(encoder->Write(input.data() + at, n), n);
    }
    // The memory stream is read only after Close, so the comparisons cover everything the encoder
    // emits on closing.
    encoder->Close();
    return out->Bytes();
}

// The single-stream encoder the pieces are compared against. A zero-length Write is never made:
// empty input goes straight to Close.
Bytes plain(const Bytes &input, std::uint16_t method, std::uint32_t level)
{
    auto out = CreateMemoryStream();
    auto encoder = CreateDeflateEncoder(out.get(), method, level);
    if (!input.empty())
        encoder->Write(input.data(), static_cast<std::uint32_t>(input.size()));
    encoder->Close();
    return out->Bytes();
}

// Raw inflate through zlib (negative window bits mean no zlib header), in 64 KiB output rounds
// until inflate stops returning Z_OK. The stream is accepted only when it reached Z_STREAM_END
// with no input left, so bytes after the final block are a failure.
std::optional<Bytes> zlibInflate(const Bytes &compressed)
{
    z_stream z{};
    if (inflateInit2(&z, -15) != Z_OK)
        return std::nullopt;
    Bytes out;
    Bytes buffer(1 << 16);
    z.next_in = const_cast<Bytef *>(compressed.data());
    z.avail_in = static_cast<uInt>(compressed.size());
    int rc = Z_OK;
    while (rc == Z_OK) {
        z.next_out = buffer.data();
        z.avail_out = static_cast<uInt>(buffer.size());
        rc = inflate(&z, Z_NO_FLUSH);
        // Output from the round that ended the loop is kept as well, since the last bytes usually
        // arrive with Z_STREAM_END.
        out.insert(out.end(), buffer.data(), buffer.data() + (buffer.size() - z.avail_out));
    }
    const bool whole = rc == Z_STREAM_END && z.avail_in == 0;
    inflateEnd(&z);
    return whole ? std::optional<Bytes>(out) : std::nullopt;
}

// Reader and writer state shared by the two callbacks through the user pointer.
struct Io {
    const Bytes *input;
    std::size_t pos = 0;
    Bytes output;
};

// Decodes with our InflateWithTail. The work area is counted in 32-bit words, rounded up with the
// +1, so it holds at least the requested bytes at 4-byte alignment. A nonzero result, or a nonzero
// count in the last argument, makes the decode fail.
std::optional<Bytes> ourInflate(const Bytes &compressed, bool deflate)
{
    Io io{&compressed, 0, {}};
    std::vector<std::uint32_t> work(CodecWorkSize(kDecoderCode + 8) / 4 + 1);
    std::uint32_t unused = 0;
    const int rc = InflateWithTail(
        [](std::uint8_t *buffer, std::uint32_t size, void *user) -> std::uint32_t {
            auto *s = static_cast<Io *>(user);
            // Hands out at most what is left, so the reader sees a short read and then 0 once the
            // input is exhausted.
            const std::size_t n = std::min<std::size_t>(size, s->input->size() - s->pos);
            if (n != 0)
                std::memcpy(buffer, s->input->data() + s->pos, n);
            s->pos += n;
            return static_cast<std::uint32_t>(n);
        },
        [](const std::uint8_t *buffer, std::uint32_t size, void *user) {
            auto *s = static_cast<Io *>(user);
            s->output.insert(s->output.end(), buffer, buffer + size);
        },
        work.data(), &io, deflate ? 1 : 0, &unused);
    if (rc != 0 || unused != 0)
        return std::nullopt;
    return io.output;
}

TEST(DeflatePieces, JoinedPiecesDecodeAndDoNotDependOnTheThreadCount)
{
    struct Case {
        bool text; // text makes dynamic blocks, random bytes stored ones: the flush follows both
        std::uint16_t method;
        std::uint32_t level;
    };
    // Text at levels 6 and 1, text as method 9, and random bytes at level 6. Only method 8 goes
    // through zlib below.
    const Case cases[] = {{true, 8, 6}, {true, 8, 1}, {true, 9, 6}, {false, 8, 6}};
    // Sizes around the piece boundary: empty, one byte, exactly one piece, one byte over, two
    // pieces and two and a half.
    const std::size_t sizes[] = {0,
                                 1,
                                 kDeflatePiece,
                                 kDeflatePiece + 1,
                                 2 * kDeflatePiece,
                                 2 * kDeflatePiece + kDeflatePiece / 2};
    // One work area for every input, as a thread compressing many files keeps it.
    DeflateWorkArea work;
    for (const std::size_t size : sizes) {
        for (const Case &c : cases) {
            SCOPED_TRACE(testing::Message() << "size " << size << " text " << c.text << " method "
                                            << c.method << " level " << c.level);
            // Fixed seeds keep every input, and with it every expected stream, reproducible.
            const Bytes input = c.text ? test::makeText(size, 5) : test::makeRandom(size, 6);
            const Bytes one = compress(input, c.method, c.level, 1);
            // Two threads with 1,000-byte writes and five threads with 64 KiB writes must give the
            // bytes of the single-thread run, so neither the thread count nor the write size may
            // shape the stream.
            EXPECT_EQ(compress(input, c.method, c.level, 2, 1000), one);
            EXPECT_EQ(compress(input, c.method, c.level, 5), one);
            Bytes whole;
            // The one-shot form with the reused work area must give the same stream as the
            // streaming encoder.
            DeflateInPieces(c.method, c.level, input.data(), input.size(), whole, work);
            EXPECT_EQ(whole, one);
            // Up to one piece there is no cut, so the pieced stream must equal the plain encoder's
            // byte for byte.
            if (size <= kDeflatePiece) {
                EXPECT_EQ(one, plain(input, c.method, c.level));
            }
            const auto ours = ourInflate(one, c.method == 8);
            ASSERT_TRUE(ours.has_value());
            EXPECT_EQ(*ours, input);
            // zlib reads only method 8 streams; method 9 is checked by our inflate alone.
            if (c.method == 8) {
                const auto theirs = zlibInflate(one);
                ASSERT_TRUE(theirs.has_value());
                EXPECT_EQ(*theirs, input);
            }
        }
    }
}

TEST(DeflatePieces, CuttingCostsUnderOnePercent)
{
    // Six pieces of text, so the pieced stream has several cuts to pay for.
    const Bytes input = test::makeText(6 * kDeflatePiece, 9);
    const double pieces = static_cast<double>(compress(input, 8, 6, 2).size());
    const double whole = static_cast<double>(plain(input, 8, 6).size());
    // Example: a whole stream of 100,000 bytes allows the pieced one at most 100,999.
    EXPECT_LT(pieces, whole * 1.01);
}

TEST(DeflatePieces, BadArgumentsAreRefused)
{
    auto out = CreateMemoryStream();
    // Methods 0, 10 and 12 must all be refused with kBadArgument; the valid tests use only 8 and
    // 9.
    for (const std::uint16_t method : {0, 10, 12}) {
        try {
            CreatePieceDeflater(out.get(), method, 6, 1);
            // Reached only when no exception was thrown, which counts as a failure.
            ADD_FAILURE() << "method " << method;
        } catch (const ZevException &e) {
            EXPECT_EQ(e.code, err::kBadArgument);
        }
    }
    try {
        // A null output stream must be refused the same way.
        CreatePieceDeflater(nullptr, 8, 6, 1);
        ADD_FAILURE();
    } catch (const ZevException &e) {
        EXPECT_EQ(e.code, err::kBadArgument);
    }
}

} // namespace
} // namespace zev
