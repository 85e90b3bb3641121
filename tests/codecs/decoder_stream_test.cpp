// The decoder streams (whole-entry engines and bzip2) and the Deflate encoder stream.
#include "codecs/bzip2_stream.h"
#include "codecs/codec_engine.h"
#include "codecs/decoder_stream.h"
#include "codecs/deflate_stream.h"
#include "codecs/drevo.h"
#include "io/file_system.h"
#include "io/filter.h"
#include "io/memory_stream.h"
#include "io/window_stream.h"

#include "support/test_support.h"

#include <bzlib.h>
#include <gtest/gtest.h>
#include <zlib.h>

#include <stdexcept>
#include <vector>

namespace zev {
namespace {

using Bytes = std::vector<std::uint8_t>;

using test::codeOf;

// Raw Deflate (no zlib header) made by the reference deflater.
Bytes zlibDeflate(const Bytes &data, int level = 6)
{
    z_stream z{};
    // Negative windowBits (-15) makes zlib write raw Deflate with a 32 KB window, with no zlib
    // header and no Adler-32 trailer; memory level 8 is zlib's default.
    EXPECT_EQ(deflateInit2(&z, level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY), Z_OK);
    // deflateBound gives the largest compressed size these settings can produce, so the single
    // deflate(Z_FINISH) call below has room to finish and must return Z_STREAM_END, not Z_OK or
    // Z_BUF_ERROR.
    Bytes out(deflateBound(&z, static_cast<uLong>(data.size())));
    z.next_in = const_cast<Bytef *>(data.data());
    z.avail_in = static_cast<uInt>(data.size());
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
    // total_out is what deflate actually wrote; the buffer shrinks from the bound to that length.
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

Bytes zlibInflate(const Bytes &data, std::size_t expected)
{
    z_stream z{};
    EXPECT_EQ(inflateInit2(&z, -15), Z_OK);
    // The spare byte lets a stream of exactly `expected` bytes reach Z_STREAM_END. A longer stream
    // then comes back larger than `expected` and fails the caller's comparison, or stops the
    // inflate short of its end.
    Bytes out(expected + 1);
    z.next_in = const_cast<Bytef *>(data.data());
    z.avail_in = static_cast<uInt>(data.size());
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    EXPECT_EQ(inflate(&z, Z_FINISH), Z_STREAM_END);
    out.resize(z.total_out);
    inflateEnd(&z);
    return out;
}

Bytes bzip2(const Bytes &data)
{
    // Room for libbzip2's worst-case growth of about 1% plus 600 bytes, with some margin; e.g.
    // 200,000 input bytes get 200,000 + 2,000 + 700 = 202,700.
    Bytes out(data.size() + data.size() / 100 + 700);
    auto size = static_cast<unsigned>(out.size());
    // Block size 1 (100 KB blocks), verbosity 0, work factor 30. The small blocks make the
    // 1,200,000-byte input of the many-blocks test span many blocks.
    EXPECT_EQ(
        BZ2_bzBuffToBuffCompress(reinterpret_cast<char *>(out.data()), &size,
                                 const_cast<char *>(reinterpret_cast<const char *>(data.data())),
                                 static_cast<unsigned>(data.size()), 1, 0, 30),
        BZ_OK);
    // `size` came back from the call holding the compressed length.
    out.resize(size);
    return out;
}

// A source that hands out full reads while it has `good` bytes left for them, then fails (a short
// read would mean the end of the data, so it never gives one).
class FailingSource final : public ZevFilter {
public:
    FailingSource(ZevStream *inner, std::uint64_t good, bool engineError)
        : ZevFilter(inner), m_left(good), m_engineError(engineError)
    {
    }
    // m_left counts down by each read that passes. A read asking for more than remains throws,
    // even if part of it could be served, so the decoder never sees a short count.
    std::uint32_t Read(void *buffer, std::uint32_t count) override
    {
        if (count > m_left) {
            // The flag chooses between an engine exception carrying err::kReadFailed, a path and
            // system error 5, and an exception from outside the engine's hierarchy. The tests
            // expect the first to come out unchanged and the second to become code 109.
            if (m_engineError)
                throw ZevFileException(err::kReadFailed, u"/archive.zip", 5);
            throw std::runtime_error("not an engine exception");
        }
        m_left -= count;
        return ZevFilter::Read(buffer, count);
    }

private:
    std::uint64_t m_left;
    bool m_engineError;
};

// A target that takes at most `limit` bytes in all, or throws once it is full.
class LimitedTarget final : public ZevFilter {
public:
    LimitedTarget(ZevStream *inner, std::uint64_t limit, bool throws)
        : ZevFilter(inner), m_left(limit), m_throws(throws)
    {
    }
    // Without `throws` the count is cut to what is left, so the writer sees fewer bytes taken than
    // offered. For example, limit 100,000 with 70,000 already taken turns a 65,536-byte write into
    // 30,000.
    std::uint32_t Write(const void *buffer, std::uint32_t count) override
    {
        if (count > m_left && m_throws)
            throw ZevException(err::kWriteFailed);
        const auto n = static_cast<std::uint32_t>(std::min<std::uint64_t>(count, m_left));
        m_left -= n;
        return ZevFilter::Write(buffer, n);
    }

private:
    std::uint64_t m_left;
    bool m_throws;
};

// 600,000 bytes of text, compressed at level 1 as raw Deflate. Each TEST_F builds its own copy.
struct DecoderFixture : testing::Test {
    Bytes data = test::makeText(600000);
    Bytes packed = zlibDeflate(data, 1);
};

TEST_F(DecoderFixture, DecodesZlibDeflateIntoAMemoryStream)
{
    auto source = CreateMemoryStream(packed);
    // Method 8 selects the Deflate engine, and GetCoderValue reports the same number back.
    auto decoder = CreateCodecDecoder(source.get(), 8);
    auto target = CreateMemoryStream();
    std::uint64_t read = 0, written = 0;
    decoder->CopyTo(target.get(), kCopyAll, &read, &written);
    EXPECT_EQ(target->Bytes(), data);
    EXPECT_EQ(read, packed.size());
    EXPECT_EQ(written, data.size());
    EXPECT_EQ(decoder->GetBytesIn(), packed.size());
    EXPECT_EQ(decoder->GetBytesOut(), data.size());
    EXPECT_EQ(decoder->GetCoderValue(), 8u);
    // The ratio is the share saved, in percent of the decoded size. For example, 600,000 bytes
    // packed into 200,000 give (600,000 − 200,000) / 600,000 × 100 ≈ 66.7.
    const double ratio = (double(data.size()) - double(packed.size())) / double(data.size()) * 100;
    EXPECT_DOUBLE_EQ(decoder->GetRatio(), ratio);
    EXPECT_GT(decoder->GetRatio(), 50.0);
}

TEST_F(DecoderFixture, LimitsTheOutputToTheSizeAsked)
{
    // Zero, one byte, and lengths that are not powers of two, one of them just above 65,536.
    for (std::uint64_t size : {0ull, 1ull, 31ull, 4093ull, 65537ull}) {
        SCOPED_TRACE(size);
        auto source = CreateMemoryStream(packed);
        auto decoder = CreateCodecDecoder(source.get(), 8);
        auto target = CreateMemoryStream();
        // Both counters start at 1, so the checks show that CopyTo overwrites them even when asked
        // for 0 bytes.
        std::uint64_t read = 1, written = 1;
        decoder->CopyTo(target.get(), size, &read, &written);
        EXPECT_EQ(written, size);
        EXPECT_EQ(target->Bytes(), Bytes(data.begin(), data.begin() + size));
        if (size == 0) {
            EXPECT_EQ(read, 0u) << "size 0 decodes nothing";
        }
    }
}

TEST_F(DecoderFixture, SeekToStartDecodesTheItemAgain)
{
    test::ScratchDir dir;
    // Something before the item's data and something after it.
    Bytes archive(777 + packed.size() + 100, 0xAA);
    std::copy(packed.begin(), packed.end(), archive.begin() + 777);
    test::writeFile(dir / "a", archive);
    const ZevString name = ZevString::FromUtf8((dir / "a").string());
    auto file = OpenFile(name.c_str(), access::kRead, 0, disposition::kOpenExisting);
    // The window starts at offset 777 and is exactly packed.size() long. Only the item's own bytes
    // are visible to the decoder.
    auto window = CreateWindowStream(file.get(), 777, packed.size());
    auto decoder = CreateCodecDecoder(window.get(), 8);
    auto first = CreateMemoryStream();
    decoder->CopyTo(first.get(), kCopyAll, nullptr, nullptr);
    // Seeking to 0 returns the new position 0. The test then requires a second CopyTo to yield all
    // of `data` again.
    EXPECT_EQ(decoder->Seek(0, kSeekBegin, kCurrentVolume), 0u);
    auto second = CreateMemoryStream();
    std::uint64_t written = 0;
    decoder->CopyTo(second.get(), kCopyAll, nullptr, &written);
    EXPECT_EQ(written, data.size());
    EXPECT_EQ(first->Bytes(), data);
    EXPECT_EQ(second->Bytes(), data);
}

TEST(ZevCodecDecoder, EngineResultsBecomeErrorCodes)
{
    const Bytes text = test::makeText(100000);
    Bytes cut = zlibDeflate(text);
    // Half the compressed bytes end the stream before its final block. Both Deflate and Deflate64
    // are expected to report this as 405.
    cut.resize(cut.size() / 2);
    // 0x07 carries BFINAL 1 and BTYPE 3, the reserved block type. 0x01 opens a final stored block,
    // and its LEN 5 is not the complement of NLEN 0, so it gives 404. LEN 0 with NLEN 0xFFFF is a
    // valid empty block and gives 0, as empty input does.
    struct Case {
        const char *what;
        std::uint32_t method;
        Bytes input;
        std::int32_t code;
    } cases[] = {
        {"empty input", 8, {}, 0},
        {"block type 3", 8, {0x07, 0x00}, 404},
        {"stored LEN and NLEN disagree", 8, {0x01, 0x05, 0x00, 0x00, 0x00}, 404},
        {"stored block of length 0", 8, {0x01, 0x00, 0x00, 0xFF, 0xFF}, 0},
        {"cut in the middle", 8, cut, 405},
        {"Deflate64 cut in the middle", 9, cut, 405},
        {"method 10 header with a bad dictionary", 10, {0, 7, 0, 0, 0, 0}, 402},
        {"method 10 input too short", 10, {0, 4}, 404},
        {"method 1 first code not a byte", 1, {0x00, 0x01, 0x00}, 402},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        auto source = CreateMemoryStream(c.input);
        auto decoder = CreateCodecDecoder(source.get(), c.method);
        auto target = CreateMemoryStream();
        EXPECT_EQ(codeOf([&] { decoder->CopyTo(target.get(), kCopyAll, nullptr, nullptr); }),
                  c.code);
    }
    // A result of 3 maps to 404. A negative result and an unknown one both map to 402.
    EXPECT_EQ(EngineResultError(3), 404);
    EXPECT_EQ(EngineResultError(-1), 402);
    EXPECT_EQ(EngineResultError(42), 402);
}

TEST(ZevCodecDecoder, RunsTheMethod10Engine)
{
    const Bytes text = test::makeText(50000);
    Bytes packed;
    // One work area of CodecWorkSize(10) bytes serves the start, write and finish calls, which run
    // in that order. `collect` receives each output piece with `user` set to &packed and appends
    // it there.
    std::vector<std::uint8_t> work(CodecWorkSize(10));
    auto collect = [](const std::uint8_t *b, std::uint32_t n, void *user) {
        static_cast<Bytes *>(user)->insert(static_cast<Bytes *>(user)->end(), b, b + n);
    };
    ASSERT_EQ(DrevoImplodeStart(collect, work.data(), &packed, kDrevoModeAscii, 4096), 0);
    ASSERT_EQ(DrevoImplodeWrite(work.data(), text.data(), text.size()), 0);
    ASSERT_EQ(DrevoImplodeFinish(work.data()), 0);
    auto source = CreateMemoryStream(packed);
    auto decoder = CreateCodecDecoder(source.get(), 10);
    auto target = CreateMemoryStream();
    decoder->CopyTo(target.get(), kCopyAll, nullptr, nullptr);
    EXPECT_EQ(target->Bytes(), text);
}

TEST_F(DecoderFixture, CallbackFailuresAreRethrown)
{
    {
        SCOPED_TRACE("source throws a file error: the same exception comes out");
        auto memory = CreateMemoryStream(packed);
        // Enough packed data lies beyond the 65,520 good bytes, so the source fails partway
        // through the stream rather than after it.
        ASSERT_GT(packed.size(), 65520u * 2);
        auto source = ZevMake<FailingSource>(memory.get(), 65520, true);
        auto decoder = CreateCodecDecoder(source.get(), 8);
        auto target = CreateMemoryStream();
        try {
            decoder->CopyTo(target.get(), kCopyAll, nullptr, nullptr);
            FAIL() << "no exception";
        } catch (const ZevFileException &e) {
            EXPECT_EQ(e.code, err::kReadFailed);
            EXPECT_EQ(e.systemError, 5u);
        }
        // Output written to the target before the exception stays in the target.
        EXPECT_GT(target->Bytes().size(), 0u) << "output before the error stays";
    }
    // 109 is what a non-engine exception from the source becomes. 306 comes from the target's
    // kWriteFailed. 202 is reported when the target takes fewer bytes than it was given.
    struct Case {
        const char *what;
        bool sourceFails, engineError, targetThrows;
        std::int32_t code;
    } cases[] = {
        {"source throws something else", true, false, false, 109},
        {"target throws", false, false, true, 306},
        {"target takes only part", false, false, false, 202},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        auto memory = CreateMemoryStream(packed);
        ZevPtr<ZevStream> source = memory.get();
        // Each case wraps only one side: a source that fails after 100 bytes, or a target capped
        // at 100,000 bytes.
        if (c.sourceFails)
            source = ZevMake<FailingSource>(memory.get(), 100, c.engineError).get();
        auto decoder = CreateCodecDecoder(source.get(), 8);
        auto sink = CreateMemoryStream();
        ZevPtr<ZevStream> target = sink.get();
        if (!c.sourceFails)
            target = ZevMake<LimitedTarget>(sink.get(), 100000, c.targetThrows).get();
        EXPECT_EQ(codeOf([&] { decoder->CopyTo(target.get(), kCopyAll, nullptr, nullptr); }),
                  c.code);
    }
}

TEST(ZevCodecDecoder, StreamSlotsAndArguments)
{
    auto source = CreateMemoryStream();
    auto decoder = CreateCodecDecoder(source.get(), 9);
    std::uint8_t b = 0;
    // The decoder only copies out. Read, Write and SetSize give 207, 208 and 209, and a null
    // target gives 104.
    EXPECT_EQ(codeOf([&] { decoder->Read(&b, 1); }), 207);
    EXPECT_EQ(codeOf([&] { decoder->Write(&b, 1); }), 208);
    EXPECT_EQ(codeOf([&] { decoder->SetSize(1); }), 209);
    EXPECT_EQ(codeOf([&] { decoder->CopyTo(nullptr, kCopyAll, nullptr, nullptr); }), 104);
    EXPECT_EQ(decoder->QueryInterface(ZevCodecDecoder::kClassId),
              static_cast<ZevCoderStream *>(decoder.get()));
    // The method number 9 works as an interface id, just like the class id, and returns the same
    // object.
    EXPECT_EQ(decoder->QueryInterface(9), static_cast<ZevCoderStream *>(decoder.get()));
    for (std::uint32_t method : {0u, 2u, 7u, 12u, 99u})
        EXPECT_EQ(codeOf([&] { CreateCodecDecoder(source.get(), method); }), 104) << method;
    // A decoder created with no source is accepted, but copying from it fails with 104.
    auto unattached = CreateCodecDecoder(nullptr, 8);
    auto target = CreateMemoryStream();
    EXPECT_EQ(codeOf([&] { unattached->CopyTo(target.get(), kCopyAll, nullptr, nullptr); }), 104);
}

TEST(ZevBzip2Decoder, DecodesInOddChunksAndLeavesWhatFollows)
{
    const Bytes data = test::makeText(200000);
    const Bytes packed = bzip2(data);
    for (std::uint32_t chunk : {1u, 31u, 4093u}) {
        SCOPED_TRACE(chunk);
        Bytes stored = packed;
        stored.insert(stored.end(), {'N', 'E', 'X', 'T'});
        auto source = CreateMemoryStream(stored);
        auto decoder = CreateBzip2Decoder(source.get());
        // The decoder reads in 32 KB pieces; test the last piece of a 1-byte reader only once.
        Bytes out, piece(chunk);
        // With 1-byte reads only the first 40,000 bytes are checked, to keep the test short.
        // Otherwise, reading stops when Read returns 0, or at one byte past the original size, so
        // a decoder that never ends cannot loop for ever.
        const std::size_t limit = chunk == 1 ? 40000 : data.size() + 1;
        while (out.size() < limit) {
            const std::uint32_t got = decoder->Read(piece.data(), chunk);
            if (got == 0)
                break;
            out.insert(out.end(), piece.begin(), piece.begin() + got);
        }
        if (chunk == 1) {
            EXPECT_EQ(out, Bytes(data.begin(), data.begin() + 40000));
            continue;
        }
        EXPECT_EQ(out, data);
        EXPECT_TRUE(decoder->StreamEnded());
        EXPECT_EQ(decoder->GetBytesIn(), packed.size());
        EXPECT_EQ(decoder->GetBytesOut(), data.size());
        EXPECT_EQ(source->Tell(), packed.size()) << "the bytes after the bzip2 data are left";
        EXPECT_EQ(decoder->GetCoderValue(), 12u);
    }
}

TEST(ZevBzip2Decoder, BadAndTruncatedData)
{
    const Bytes packed = bzip2(test::makeBinary(100000));
    Bytes corrupt = packed;
    // XOR-ing 60 bytes from offset 200 damages the first block's data, which is expected to give
    // 404.
    for (std::size_t i = 200; i < 260; ++i)
        corrupt[i] ^= 0x55;
    const Bytes cut(packed.begin(), packed.begin() + packed.size() / 2);
    struct Case {
        const char *what;
        Bytes input;
        std::int32_t code;
    } cases[] = {
        {"corrupt block", corrupt, 404},
        {"cut in the middle", cut, 405},
        {"empty", {}, 405},
        {"not bzip2 at all", {'P', 'K', 3, 4, 0, 0, 0, 0}, 402},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        auto source = CreateMemoryStream(c.input);
        auto decoder = CreateBzip2Decoder(source.get());
        auto sink = CreateNullSink();
        EXPECT_EQ(codeOf([&] { decoder->CopyTo(sink.get(), kCopyAll, nullptr, nullptr); }), c.code);
        std::uint8_t b;
        // After a failure, the next Read reports the same code again.
        EXPECT_EQ(codeOf([&] { decoder->Read(&b, 1); }), c.code) << "the failure sticks";
        decoder->Close();
    }
}

// A stream of many blocks is decoded block by block on several threads: the output, the
// counters and the bytes left after the stream are those of decoding it in one piece, and any
// damage gives the error that libbzip2 gives decoding the whole stream.
TEST(ZevBzip2Decoder, ManyBlocksDecodeAsOneStreamWhateverTheDamage)
{
    Bytes data = test::makeText(700000, 61);
    const Bytes binary = test::makeBinary(500000, 62);
    data.insert(data.end(), binary.begin(), binary.end());
    const Bytes packed = bzip2(data);
    ASSERT_GT(packed.size(), 100000u);
    // libbzip2 decodes the whole buffer in one call, and its result is mapped onto the decoder's
    // codes: OK 0, data error 404, unexpected end 405, anything else 402.
    auto reference = [&](const Bytes &input) {
        Bytes out(data.size() + 1000);
        auto size = static_cast<unsigned>(out.size());
        switch (BZ2_bzBuffToBuffDecompress(
            reinterpret_cast<char *>(out.data()), &size,
            const_cast<char *>(reinterpret_cast<const char *>(input.data())),
            static_cast<unsigned>(input.size()), 0, 0)) {
        case BZ_OK:
            return 0;
        case BZ_DATA_ERROR:
            return 404;
        case BZ_UNEXPECTED_EOF:
            return 405;
        default:
            return 402;
        }
    };
    // Reads in 70,001-byte pieces until Read returns 0 or throws. Output gathered before an
    // exception stays in `out`, and `source` is handed back so the caller can check Tell.
    auto decode = [&](const Bytes &input, Bytes &out, ZevPtr<ZevStream> &source) {
        source = ZevPtr<ZevStream>(CreateMemoryStream(input).get());
        auto decoder = CreateBzip2Decoder(source.get());
        Bytes piece(70001);
        return codeOf([&] {
            for (;;) {
                const std::uint32_t got =
                    decoder->Read(piece.data(), static_cast<std::uint32_t>(piece.size()));
                if (got == 0)
                    break;
                out.insert(out.end(), piece.begin(), piece.begin() + got);
            }
        });
    };

    {
        Bytes twice = packed;
        // Two complete streams back to back. The decoder must produce `data` only once and stop at
        // the first stream's end.
        twice.insert(twice.end(), packed.begin(), packed.end());
        Bytes out;
        ZevPtr<ZevStream> source;
        ASSERT_EQ(decode(twice, out, source), 0);
        EXPECT_EQ(out, data);
        EXPECT_EQ(source->Tell(), packed.size()) << "the second stream is left for its reader";
    }

    // The magic of every block, found as the decoder finds them, to aim the damage.
    std::vector<std::size_t> blockBytes;
    // Blocks are not byte-aligned, so the search moves one bit at a time from bit 32, past the
    // 4-byte stream header. It records the byte that holds the first bit of each block magic.
    for (std::size_t bit = 32; bit + 48 <= packed.size() * 8; ++bit) {
        std::uint64_t v = 0;
        for (std::size_t i = 0; i < 48; ++i)
            v = (v << 1) | ((packed[(bit + i) / 8] >> (7 - (bit + i) % 8)) & 1u);
        if (v == 0x314159265359ull)
            blockBytes.push_back(bit / 8);
    }
    // The damage table below indexes blocks up to blockBytes[6].
    ASSERT_GE(blockBytes.size(), 8u);
    struct Damage {
        const char *what;
        std::size_t at; // byte flipped (all bits), or the length kept when cutting
        bool cut;
    };
    const std::size_t n = packed.size();
    const Damage damages[] = {
        {"first block's data", blockBytes[0] + 500, false},
        {"a middle block's data", blockBytes[4] + 3000, false},
        {"a middle block's CRC", blockBytes[5] + 7, false},
        {"a middle block's magic", blockBytes[6] + 2, false},
        {"the last block's data", n - 400, false},
        {"the stream CRC", n - 2, false},
        {"the end magic", n - 8, false},
        {"cut after the header", 4, true},
        {"cut inside a middle block", blockBytes[3] + 1000, true},
        {"cut at a block's start", blockBytes[5], true},
        {"cut inside the end magic", n - 7, true},
        {"cut inside the stream CRC", n - 2, true},
    };
    for (const Damage &damage : damages) {
        SCOPED_TRACE(damage.what);
        Bytes input = packed;
        if (damage.cut)
            input.resize(damage.at);
        else
            input[damage.at] ^= 0xFF;
        Bytes out;
        ZevPtr<ZevStream> source;
        const std::int32_t expected = reference(input);
        // Each damage must make libbzip2 itself fail, so the decoder's code is always compared
        // against a real error.
        EXPECT_NE(expected, 0);
        EXPECT_EQ(decode(input, out, source), expected);
        // Output produced before the error never exceeds the original size.
        EXPECT_LE(out.size(), data.size());
    }
}

TEST(ZevDeflateEncoder, RoundTripsThroughZlibAndOurDecoder)
{
    const Bytes data = test::makeText(200000);
    for (std::uint32_t method : {8u, 9u}) {
        SCOPED_TRACE(method);
        auto sink = CreateMemoryStream();
        auto encoder = CreateDeflateEncoder(sink.get(), method, 0);
        EXPECT_EQ(encoder->Level(), 5u);
        EXPECT_TRUE(encoder->IsWriting());
        std::size_t at = 0;
        // 1 + 31 + 4,093 + 100,000 = 104,125 bytes go in uneven pieces, and the remaining 95,875
        // go in one write.
        for (std::uint32_t chunk : {1u, 31u, 4093u, 100000u}) {
            EXPECT_EQ(encoder->Write(data.data() + at, chunk), chunk);
            at += chunk;
        }
        encoder->Write(data.data() + at, static_cast<std::uint32_t>(data.size() - at));
        encoder->Close();
        const Bytes packed = sink->Bytes();
        EXPECT_EQ(encoder->GetBytesIn(), data.size());
        EXPECT_EQ(encoder->GetBytesOut(), packed.size());
        // Only method 8 is checked against zlib, because zlib's inflate does not read Deflate64
        // (method 9).
        if (method == 8) {
            EXPECT_EQ(zlibInflate(packed, data.size()), data);
        }
        auto source = CreateMemoryStream(packed);
        auto decoder = CreateCodecDecoder(source.get(), method);
        auto back = CreateMemoryStream();
        decoder->CopyTo(back.get(), kCopyAll, nullptr, nullptr);
        EXPECT_EQ(back->Bytes(), data);
    }
    auto sink = CreateMemoryStream();
    // An unknown method (12) and a null stream below are both rejected at creation with 104.
    EXPECT_EQ(codeOf([&] { CreateDeflateEncoder(sink.get(), 12, 5); }), 104);
    EXPECT_EQ(codeOf([&] { CreateDeflateEncoder(nullptr, 8, 5); }), 104);
    EXPECT_EQ(CreateDeflateEncoder(sink.get(), 8, 0x10003)->Level(), 3u);
    EXPECT_EQ(CreateDeflateEncoder(sink.get(), 8, 42)->Level(), 9u);
    auto encoder = CreateDeflateEncoder(sink.get(), 8, 1);
    std::uint8_t b = 0;
    EXPECT_EQ(codeOf([&] { encoder->Read(&b, 1); }), 207);
    EXPECT_EQ(codeOf([&] { encoder->Write(nullptr, 1); }), 104);
}

TEST(ZevDeflateEncoder, FailureOfTheStreamBelowSurfaces)
{
    // Random bytes barely compress, so the output soon passes the 1,000-byte cap. The target then
    // throws kWriteFailed, which surfaces as 306.
    const Bytes data = test::makeRandom(300000);
    auto sink = CreateMemoryStream();
    auto full = ZevMake<LimitedTarget>(sink.get(), 1000, true);
    auto encoder = CreateDeflateEncoder(full.get(), 8, 6);
    EXPECT_EQ(codeOf([&] { encoder->Write(data.data(), static_cast<std::uint32_t>(data.size())); }),
              306);
    EXPECT_EQ(codeOf([&] { encoder->Close(); }), 306) << "the last block cannot go either";
    // Even after Close fails, the encoder reports that it is no longer open.
    EXPECT_FALSE(encoder->IsOpen()) << "the stream below is let go even then";
}

} // namespace
} // namespace zev
