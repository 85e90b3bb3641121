// SHA-1: the FIPS 180 examples and agreement with libcrypto, on every implementation the
// processor runs.
#include "crypto/sha1.h"

#include "crypto_test_util.h"
#include "support/test_support.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <string>
#include <vector>

namespace zev::crypto {
namespace {

using testutil::bytes;
using testutil::hex;

// Reference SHA-1 through libcrypto's one-shot EVP_Digest; EXPECT is used because ASSERT cannot
// appear in a function that returns a value.
std::string opensslSha1(const std::vector<std::uint8_t> &data)
{
    std::uint8_t md[EVP_MAX_MD_SIZE];
    unsigned len = 0;
    EXPECT_EQ(EVP_Digest(data.data(), data.size(), md, &len, EVP_sha1(), nullptr), 1);
    return hex(md, len);
}

// Same per-implementation parameterisation and processor skip as the HMAC tests.
class Sha1Test : public ::testing::TestWithParam<Sha1Impl> {
protected:
    void SetUp() override
    {
        if (!sha1ImplAvailable(GetParam()))
            GTEST_SKIP() << sha1ImplName(GetParam()) << " not supported by this processor";
    }

    // One-shot digest through the static Sha1::digest with the implementation under test.
    std::string digest(const std::vector<std::uint8_t> &data)
    {
        std::uint8_t md[kSha1DigestSize];
        Sha1::digest(data.data(), data.size(), md, GetParam());
        return hex(md, sizeof md);
    }
};

TEST_P(Sha1Test, FipsExamples)
{
    struct Case {
        std::string message;
        std::size_t repeat;
        const char *digest;
    };
    // FIPS 180-2 appendix A (one block, two blocks, one million 'a'), and the empty message.
    const Case cases[] = {
        {"abc", 1, "a9993e364706816aba3e25717850c26c9cd0d89d"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq", 1,
         "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
        {"a", 1000000, "34aa973cd4c4daa4f61eeb2bdbad27316534016f"},
        {"", 1, "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
    };
    for (const Case &c : cases) {
        // The first 16 characters are enough to tell the cases apart; the empty message gets an
        // empty trace.
        SCOPED_TRACE(c.message.substr(0, 16));
        std::string message;
        // The "a" case grows to 1,000,000 bytes, exactly 15,625 blocks of 64, so all of its
        // padding falls into one extra block.
        for (std::size_t i = 0; i < c.repeat; ++i)
            message += c.message;
        EXPECT_EQ(digest(bytes(message)), c.digest);
    }
}

TEST_P(Sha1Test, EveryPaddingLengthAndSplitMatchesLibcrypto)
{
    // Lengths around each padding boundary (55/56 bytes left in the last block, 64-byte
    // multiples) fed whole and in chunks that straddle block edges differently.
    const std::vector<std::uint8_t> all = zev::test::makeRandom(300, 7);
    // Every length from 0 to 300 inclusive, which crosses several 64-byte boundaries and their
    // 55/56 padding edges.
    for (std::size_t len = 0; len <= all.size(); ++len) {
        const std::vector<std::uint8_t> message(all.begin(), all.begin() + long(len));
        const std::string expected = opensslSha1(message);
        SCOPED_TRACE("length " + std::to_string(len));
        // ASSERT stops at the first failing length instead of reporting hundreds of follow-on
        // mismatches.
        ASSERT_EQ(digest(message), expected);
        // Chunk sizes split the same message differently: 130 bytes in chunks of 64 arrive as 64 +
        // 64 + 2, and in chunks of 65 as 65 + 65.
        for (std::size_t chunk : {1u, 7u, 63u, 64u, 65u}) {
            // A fresh object per chunk size, so no state carries over from the previous split.
            Sha1 sha(GetParam());
            for (std::size_t at = 0; at < len; at += chunk)
                sha.update(message.data() + at, std::min(chunk, len - at));
            std::uint8_t md[kSha1DigestSize];
            sha.finish(md);
            ASSERT_EQ(hex(md, sizeof md), expected) << "chunk " << chunk;
        }
    }
}

TEST_P(Sha1Test, FinishResetsForTheNextMessage)
{
    const std::vector<std::uint8_t> first = zev::test::makeText(1000, 1);
    const std::vector<std::uint8_t> second = zev::test::makeBinary(77, 2);
    Sha1 sha(GetParam());
    std::uint8_t md[kSha1DigestSize];
    sha.update(first.data(), first.size());
    sha.finish(md);
    EXPECT_EQ(hex(md, sizeof md), opensslSha1(first));
    sha.update(second.data(), second.size());
    sha.finish(md);
    EXPECT_EQ(hex(md, sizeof md), opensslSha1(second));
    // The first message is fed and then discarded by reset(), so only the second may reach the
    // digest.
    sha.update(first.data(), first.size());
    sha.reset();
    sha.update(second.data(), second.size());
    sha.finish(md);
    EXPECT_EQ(hex(md, sizeof md), opensslSha1(second));
}

TEST_P(Sha1Test, LargeInputMatchesLibcrypto)
{
    // 1 MiB plus 13 bytes, that is 16,384 whole blocks followed by a 13-byte tail.
    const std::vector<std::uint8_t> data = zev::test::makeRandom((1 << 20) + 13, 9);
    EXPECT_EQ(digest(data), opensslSha1(data));
}

TEST(Sha1, ImplementationsAgreeOnRawCompression)
{
    if (!sha1ImplAvailable(Sha1Impl::ShaNi))
        GTEST_SKIP() << "only the portable implementation runs here";
    const std::vector<std::uint8_t> blocks = zev::test::makeRandom(64 * 37, 5);
    // The starting state 1..5 is arbitrary, so this compares the bare compression function over 37
    // blocks, with no padding or length handling involved.
    std::uint32_t a[5] = {1, 2, 3, 4, 5}, b[5] = {1, 2, 3, 4, 5};
    sha1Compress(Sha1Impl::Portable, a, blocks.data(), 37);
    sha1Compress(Sha1Impl::ShaNi, b, blocks.data(), 37);
    // Wrapping both states in vectors makes a failure print all five words of each.
    EXPECT_EQ(std::vector<std::uint32_t>(a, a + 5), std::vector<std::uint32_t>(b, b + 5));
}

INSTANTIATE_TEST_SUITE_P(Impls, Sha1Test, ::testing::Values(Sha1Impl::Portable, Sha1Impl::ShaNi),
                         [](const auto &impl) { return std::string(sha1ImplName(impl.param)); });

} // namespace
} // namespace zev::crypto
