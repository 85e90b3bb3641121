// The method-10 writing coder, checked through the decoder stream.
#include "codecs/decoder_stream.h"
#include "codecs/drevo_stream.h"
#include "io/memory_stream.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

namespace zev {
namespace {

// Writes the input in pieces of `piece` bytes, the last one shorter: 600 bytes in pieces of 31
// make 19 writes of 31 and one of 11.
std::vector<std::uint8_t> compress(const std::vector<std::uint8_t> &input, std::uint32_t dictionary,
                                   std::uint32_t mode, std::size_t piece)
{
    auto out = CreateMemoryStream();
    auto encoder = CreateDrevoEncoder(out.get(), dictionary, mode);
    for (std::size_t i = 0; i < input.size(); i += piece) {
        const auto n = static_cast<std::uint32_t>(std::min(piece, input.size() - i));
        EXPECT_EQ(encoder->Write(input.data() + i, n), n);
    }
    // Close comes before the counters and the bytes are read, so the stream's end is already in
    // `out` when they are checked.
    encoder->Close();
    EXPECT_EQ(encoder->GetBytesIn(), input.size());
    EXPECT_EQ(encoder->GetBytesOut(), out->Bytes().size());
    return out->Bytes();
}

std::vector<std::uint8_t> decompress(const std::vector<std::uint8_t> &packed)
{
    auto in = CreateMemoryStream(packed);
    auto out = CreateMemoryStream();
    // Method number 10 selects the decoder for this stream; it reads from `in` only, so the
    // compressed bytes must be complete.
    auto decoder = CreateCodecDecoder(in.get(), 10);
    decoder->CopyTo(out.get(), kCopyAll, nullptr, nullptr);
    return out->Bytes();
}

TEST(DrevoEncoder, RoundTripsWhateverTheWriteSizes)
{
    const std::vector<std::uint8_t> inputs[] = {{},
                                                test::makeText(30000),
                                                test::makeBinary(20000),
                                                test::makeRandom(5000),
                                                std::vector<std::uint8_t>(600, 'a')};
    for (const auto &input : inputs) {
        for (std::uint32_t dictionary : {1024u, 2048u, 4096u}) {
            for (std::uint32_t mode : {0u, 1u}) {
                SCOPED_TRACE(std::to_string(input.size()) + " bytes, dictionary " +
                             std::to_string(dictionary) + ", mode " + std::to_string(mode));
                // A piece one byte longer than the input gives a single write, and no write at all
                // for the empty input.
                const auto whole = compress(input, dictionary, mode, input.size() + 1);
                ASSERT_GE(whole.size(), 2u);
                EXPECT_EQ(whole[0], mode);
                // The second header byte is the dictionary size as a shift of 64: 64 << 4 is 1024,
                // << 5 is 2048, << 6 is 4096.
                EXPECT_EQ(whole[1], dictionary == 1024 ? 4 : dictionary == 2048 ? 5 : 6);
                // Writes of 31 bytes must give the very same stream as the single write.
                EXPECT_EQ(compress(input, dictionary, mode, 31), whole);
                EXPECT_EQ(decompress(whole), input);
            }
        }
    }
}

TEST(DrevoEncoder, Errors)
{
    auto out = CreateMemoryStream();
    // Each of these dictionary sizes makes creation throw, before any byte is written.
    for (std::uint32_t bad : {0u, 512u, 3000u, 8192u})
        EXPECT_THROW(CreateDrevoEncoder(out.get(), bad, 0), ZevException);
    EXPECT_THROW(CreateDrevoEncoder(nullptr, 4096, 0), ZevException);
    auto encoder = CreateDrevoEncoder(out.get(), 4096, 0);
    try {
        encoder->Read(nullptr, 1);
        FAIL();
    } catch (const ZevException &e) {
        // Reading from the encoder fails with its own code, 207, which is checked rather than just
        // any throw.
        EXPECT_EQ(e.code, 207) << "a writing coder cannot be read";
    }
}

} // namespace
} // namespace zev
