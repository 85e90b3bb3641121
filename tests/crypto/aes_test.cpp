// AES encryption against FIPS-197 and libcrypto, on every implementation the processor runs.
#include "crypto/aes.h"

#include "crypto_test_util.h"
#include "support/test_support.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <memory>
#include <string>
#include <vector>

namespace zev::crypto {
namespace {

using testutil::hex;
using testutil::unhex;

// Reference ECB encryption through the libcrypto EVP interface. The key length picks AES-128, -192
// or -256, and any other length falls to AES-256.
std::vector<std::uint8_t> opensslEcb(const std::vector<std::uint8_t> &key,
                                     const std::vector<std::uint8_t> &in)
{
    const EVP_CIPHER *cipher = key.size() == 16   ? EVP_aes_128_ecb()
                               : key.size() == 24 ? EVP_aes_192_ecb()
                                                  : EVP_aes_256_ecb();
    std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(),
                                                                        EVP_CIPHER_CTX_free);
    std::vector<std::uint8_t> out(in.size());
    int len = 0;
    EXPECT_EQ(EVP_EncryptInit_ex(ctx.get(), cipher, nullptr, key.data(), nullptr), 1);
    // With padding off, out stays the same length as in; the tests pass only whole 16-byte blocks.
    EVP_CIPHER_CTX_set_padding(ctx.get(), 0);
    // EncryptFinal is not called: with padding off and whole blocks, Update has already written
    // every byte.
    EXPECT_EQ(EVP_EncryptUpdate(ctx.get(), out.data(), &len, in.data(), int(in.size())), 1);
    return out;
}

// Runs each test once per AesImpl. SetUp skips an instance when aesImplAvailable says the
// processor lacks it.
class AesTest : public ::testing::TestWithParam<AesImpl> {
protected:
    void SetUp() override
    {
        if (!aesImplAvailable(GetParam()))
            GTEST_SKIP() << aesImplName(GetParam()) << " not supported by this processor";
    }
};

TEST_P(AesTest, Fips197Examples)
{
    struct Case {
        const char *key;
        const char *plain;
        const char *cipher;
    };
    // FIPS-197 appendix B, and appendix C.1, C.2, C.3.
    const Case cases[] = {
        {"2b7e151628aed2a6abf7158809cf4f3c", "3243f6a8885a308d313198a2e0370734",
         "3925841d02dc09fbdc118597196a0b32"},
        {"000102030405060708090a0b0c0d0e0f", "00112233445566778899aabbccddeeff",
         "69c4e0d86a7b0430d8cdb78070b4c55a"},
        {"000102030405060708090a0b0c0d0e0f1011121314151617", "00112233445566778899aabbccddeeff",
         "dda97ca4864cdfe06eaf70a0ec0d7191"},
        {"000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f",
         "00112233445566778899aabbccddeeff", "8ea2b7ca516745bfeafc49904b496089"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.key);
        const std::vector<std::uint8_t> key = unhex(c.key);
        Aes aes;
        ASSERT_TRUE(aes.setKey(key.data(), key.size(), GetParam()));
        // The key must use the implementation that was asked for, not another.
        EXPECT_EQ(aes.impl(), GetParam());
        // The number of rounds follows the key length: 16 bytes give 10, 24 give 12 and 32 give
        // 14.
        EXPECT_EQ(aes.rounds(), int(key.size() / 4 + 6));
        std::vector<std::uint8_t> block = unhex(c.plain);
        // Input and output are the same buffer, so encryption in place is covered.
        aes.encryptBlock(block.data(), block.data());
        EXPECT_EQ(hex(block), c.cipher);
    }
}

TEST_P(AesTest, KeyExpansionEndsAsInFips197AppendixA)
{
    struct Case {
        const char *key;
        const char *lastRoundKey;
    };
    // The last four words w[Nr*4 .. Nr*4+3] of the expansions in appendix A.1, A.2, A.3.
    const Case cases[] = {
        {"2b7e151628aed2a6abf7158809cf4f3c", "d014f9a8c9ee2589e13f0cc8b6630ca6"},
        {"8e73b0f7da0e6452c810f32b809079e562f8ead2522c6b7b", "e98ba06f448c773c8ecc720401002202"},
        {"603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4",
         "fe4890d1e6188d0b046df344706c631e"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.key);
        const std::vector<std::uint8_t> key = unhex(c.key);
        Aes aes;
        ASSERT_TRUE(aes.setKey(key.data(), key.size(), GetParam()));
        // Round keys lie 16 bytes apart, so the last one starts at 16 * rounds: byte 160 for a
        // 128-bit key and 224 for a 256-bit key.
        EXPECT_EQ(hex(aes.roundKeys() + 16 * aes.rounds(), 16), c.lastRoundKey);
    }
}

TEST_P(AesTest, BlockRunsMatchLibcrypto)
{
    // 1..20 blocks cover the eight-wide loop of the AES-NI path and its tail.
    for (std::size_t keyLen : {16u, 24u, 32u}) {
        // The seed is the key length, so each length gets its own key.
        const std::vector<std::uint8_t> key = zev::test::makeRandom(keyLen, std::uint32_t(keyLen));
        Aes aes;
        ASSERT_TRUE(aes.setKey(key.data(), key.size(), GetParam()));
        for (std::size_t blocks = 1; blocks <= 20; ++blocks) {
            SCOPED_TRACE(testing::Message() << keyLen * 8 << "-bit key, " << blocks << " blocks");
            const std::vector<std::uint8_t> plain = zev::test::makeRandom(16 * blocks, 99);
            std::vector<std::uint8_t> out(plain.size());
            // Each block count from 1 to 20 is checked against libcrypto, first into a separate
            // buffer and then in place.
            aes.encryptBlocks(plain.data(), out.data(), blocks);
            const std::vector<std::uint8_t> expected = opensslEcb(key, plain);
            EXPECT_EQ(out, expected);
            std::vector<std::uint8_t> inPlace = plain;
            aes.encryptBlocks(inPlace.data(), inPlace.data(), blocks);
            EXPECT_EQ(inPlace, expected);
        }
    }
}

TEST_P(AesTest, RejectsOtherKeyLengths)
{
    // One 33-byte buffer serves every length listed, so no read runs past it.
    const std::vector<std::uint8_t> key(33, 0x5A);
    for (std::size_t keyLen : {0u, 1u, 15u, 17u, 23u, 31u, 33u}) {
        Aes aes;
        EXPECT_FALSE(aes.setKey(key.data(), keyLen, GetParam())) << keyLen;
        EXPECT_FALSE(aes.keyed());
    }
    // A failed setKey also forgets an earlier key.
    Aes aes;
    ASSERT_TRUE(aes.setKey(key.data(), 16, GetParam()));
    EXPECT_FALSE(aes.setKey(key.data(), 20, GetParam()));
    EXPECT_FALSE(aes.keyed());
}

// Each instance is named by aesImplName, so a skip or a failure shows which implementation it came
// from.
INSTANTIATE_TEST_SUITE_P(Impls, AesTest, ::testing::Values(AesImpl::Portable, AesImpl::AesNi),
                         [](const auto &impl) { return std::string(aesImplName(impl.param)); });

} // namespace
} // namespace zev::crypto
