// HMAC-SHA1 against RFC 2202 and libcrypto; PBKDF2-HMAC-SHA1 against RFC 6070 and libcrypto.
#include "crypto/hmac_sha1.h"

#include "crypto_test_util.h"
#include "support/test_support.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <cstring>
#include <string>
#include <vector>

namespace zev::crypto {
namespace {

using testutil::bytes;
using testutil::hex;
using testutil::unhex;

// Builds a key or message of n copies of byte b, such as the twenty 0x0B bytes of RFC 2202 case 1;
// n of zero gives an empty vector.
std::vector<std::uint8_t> repeated(std::uint8_t b, std::size_t n)
{
    return std::vector<std::uint8_t>(n, b);
}

// Reference HMAC-SHA1 from libcrypto's one-shot HMAC(), returned through hex() so it compares
// directly with the fixture's mac() output.
std::string opensslHmac(const std::vector<std::uint8_t> &key, const std::vector<std::uint8_t> &data)
{
    // EVP_MAX_MD_SIZE is libcrypto's largest digest size, so the 20-byte SHA-1 tag fits; len
    // receives the real output length.
    std::uint8_t md[EVP_MAX_MD_SIZE];
    unsigned len = 0;
    // libcrypto refuses a null key pointer even for an empty key.
    const std::uint8_t none = 0;
    // EXPECT rather than ASSERT because gtest's ASSERT macros only work in functions returning
    // void, and this helper returns a string; a failed call is recorded and the test goes on.
    EXPECT_NE(HMAC(EVP_sha1(), key.empty() ? &none : key.data(), int(key.size()), data.data(),
                   data.size(), md, &len),
              nullptr);
    // Hexing exactly len bytes means a wrong output size from either side also shows up as a
    // mismatch.
    return hex(md, len);
}

// Reference PBKDF2-HMAC-SHA1 of len bytes from libcrypto; the password length is passed
// explicitly, so embedded zero bytes count, and the sizes are narrowed to the int the API takes.
std::string opensslPbkdf2(const std::vector<std::uint8_t> &password,
                          const std::vector<std::uint8_t> &salt, int iterations, std::size_t len)
{
    std::vector<std::uint8_t> out(len);
    // PKCS5_PBKDF2_HMAC_SHA1 returns 1 on success.
    EXPECT_EQ(PKCS5_PBKDF2_HMAC_SHA1(reinterpret_cast<const char *>(password.data()),
                                     int(password.size()), salt.data(), int(salt.size()),
                                     iterations, int(len), out.data()),
              1);
    return hex(out);
}

// Parameterised over Sha1Impl, so each TEST_P below runs once for every implementation named in
// the instantiation at the end of the file.
class HmacSha1Test : public ::testing::TestWithParam<Sha1Impl> {
protected:
    // A processor without the requested implementation, such as ShaNi, makes the test report as
    // skipped rather than failed.
    void SetUp() override
    {
        if (!sha1ImplAvailable(GetParam()))
            GTEST_SKIP() << sha1ImplName(GetParam()) << " not supported by this processor";
    }

    // One-shot tag through the static HmacSha1::mac into a kHmacSha1Size buffer, using the
    // implementation under test.
    std::string mac(const std::vector<std::uint8_t> &key, const std::vector<std::uint8_t> &data)
    {
        std::uint8_t out[kHmacSha1Size];
        HmacSha1::mac(key.data(), key.size(), data.data(), data.size(), out, GetParam());
        return hex(out, sizeof out);
    }

    // Derives exactly len bytes, so callers can ask for lengths that end partway through a 20-byte
    // block.
    std::string pbkdf2(const std::vector<std::uint8_t> &password,
                       const std::vector<std::uint8_t> &salt, std::uint32_t iterations,
                       std::size_t len)
    {
        std::vector<std::uint8_t> out(len);
        Pbkdf2HmacSha1(password.data(), password.size(), salt.data(), salt.size(), iterations,
                       out.data(), out.size(), GetParam());
        return hex(out);
    }
};

TEST_P(HmacSha1Test, Rfc2202)
{
    struct Case {
        std::vector<std::uint8_t> key;
        std::vector<std::uint8_t> data;
        const char *mac;
    };
    const std::string large = "Test Using Larger Than Block-Size Key";
    // RFC 2202 section 3, test cases 1 to 7 (case 5 with its untruncated value). Cases 6 and 7
    // use an 80-byte key, which is hashed before use.
    const Case cases[] = {
        {repeated(0x0B, 20), bytes("Hi There"), "b617318655057264e28bc0b6fb378c8ef146be00"},
        {bytes("Jefe"), bytes("what do ya want for nothing?"),
         "effcdf6ae5eb2fa2d27416d5f184df9c259a7c79"},
        {repeated(0xAA, 20), repeated(0xDD, 50), "125d7342b9ac11cd91a39af48aa17b4f63f175d3"},
        {unhex("0102030405060708090a0b0c0d0e0f10111213141516171819"), repeated(0xCD, 50),
         "4c9007f4026250c6bc8414f9bf50c86c2d7235da"},
        {repeated(0x0C, 20), bytes("Test With Truncation"),
         "4c1a03424b55e07fe7f27be1d58bb9324a9a5a04"},
        {repeated(0xAA, 80), bytes(large + " - Hash Key First"),
         "aa4ae5e15272d00e95705637ce8a3b55ed402112"},
        {repeated(0xAA, 80), bytes(large + " and Larger Than One Block-Size Data"),
         "e8e99d0f45237d786d6bbaa7965c7808bbff1a91"},
    };
    // Counted from 1 so the trace matches the RFC's case numbering.
    int number = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE("RFC 2202 case " + std::to_string(++number));
        EXPECT_EQ(mac(c.key, c.data), c.mac);
    }
}

TEST_P(HmacSha1Test, KeyLengthsAndSplitsMatchLibcrypto)
{
    // Key lengths around the 64-byte block (padded, exact, hashed) and messages fed in pieces;
    // finish() must leave the key in place for the next message.
    const std::vector<std::uint8_t> data = zev::test::makeRandom(1000, 11);
    // Seed 12 gives the same key bytes on every run, so a failure for one key length is
    // reproducible.
    for (std::size_t keyLen : {0u, 1u, 20u, 63u, 64u, 65u, 200u}) {
        const std::vector<std::uint8_t> key = zev::test::makeRandom(keyLen, 12);
        SCOPED_TRACE("key length " + std::to_string(keyLen));
        // One object serves all four messages of a key, so each finish() must restore the keyed
        // starting state for the next message.
        HmacSha1 hmac(key.data(), key.size(), GetParam());
        // Length 0 makes the update loop run zero times, so finish() is called on the bare keyed
        // state.
        for (std::size_t len : {0u, 55u, 64u, 1000u}) {
            const std::vector<std::uint8_t> message(data.begin(), data.begin() + long(len));
            // Pieces of 37 bytes with a shorter tail: 55 is fed as 37 + 18, 64 as 37 + 27, and
            // 1000 as 27 pieces of 37 (999 bytes) plus a single byte.
            for (std::size_t at = 0; at < len; at += 37)
                hmac.update(message.data() + at, std::min<std::size_t>(37, len - at));
            std::uint8_t out[kHmacSha1Size];
            hmac.finish(out);
            EXPECT_EQ(hex(out, sizeof out), opensslHmac(key, message)) << "length " << len;
        }
    }
}

// Three bytes go in under k1, then four under k2, yet the expected tag is HMAC(k2, m) alone: after
// setKey the key is k2, and reset() must drop the pending bytes while keeping that key.
TEST_P(HmacSha1Test, SetKeyAndResetStartOver)
{
    const std::vector<std::uint8_t> k1 = bytes("first key"), k2 = bytes("second key");
    const std::vector<std::uint8_t> m = bytes("message");
    HmacSha1 hmac(k1.data(), k1.size(), GetParam());
    hmac.update(m.data(), 3);
    hmac.setKey(k2.data(), k2.size(), GetParam());
    hmac.update(m.data(), 4);
    hmac.reset();
    hmac.update(m.data(), m.size());
    std::uint8_t out[kHmacSha1Size];
    hmac.finish(out);
    EXPECT_EQ(hex(out, sizeof out), opensslHmac(k2, m));
}

TEST_P(HmacSha1Test, Pbkdf2Rfc6070)
{
    struct Case {
        std::string password;
        std::string salt;
        std::uint32_t iterations;
        const char *key;
    };
    // RFC 6070 section 2; the case with 16777216 iterations is left out for time (the
    // comparison with libcrypto below covers iteration counts in general).
    const Case cases[] = {
        {"password", "salt", 1, "0c0420aeb2698345cf5eac70bf2d83c965ad8ee6"},
        {"password", "salt", 2, "ea600e44311f192490414fa62d3027f05da0c066"},
        {"password", "salt", 4096, "4b26e5f19ecd8cad1b1bff6b7839d8b12183b633"},
        {"passwordPASSWORDpassword", "saltSALTsaltSALTsaltSALTsaltSALTsalt", 4096,
         "3d2eec4fe41c849b80c8d83662c0e44a8b291a964cf2f07038"},
        {std::string("pass\0word", 9), std::string("sa\0lt", 5), 4096,
         "56fa6aa75548099dcc37d7f03425e0c3"},
    };
    for (const Case &c : cases) {
        // The last RFC case has a zero byte inside its password; the trace keeps it as part of the
        // string.
        SCOPED_TRACE(c.password + " / " + std::to_string(c.iterations));
        // The output length comes from the expected hex, 2 characters per byte: 40 characters give
        // 20 bytes, 50 give 25 (one full block plus 5 bytes of the second), and 32 give 16.
        EXPECT_EQ(pbkdf2(bytes(c.password), bytes(c.salt), c.iterations, std::strlen(c.key) / 2),
                  c.key);
    }
}

TEST_P(HmacSha1Test, Pbkdf2MatchesLibcrypto)
{
    struct Case {
        std::size_t passwordLen, saltLen;
        std::uint32_t iterations;
        std::size_t outLen;
    };
    // Empty and block-sized or longer passwords, empty and odd salts, output lengths that end
    // inside a block, and the three lengths the AES entries derive (34, 50, 66 bytes).
    const Case cases[] = {
        {0, 0, 1, 20},  {5, 8, 1000, 34}, {16, 12, 1000, 50}, {64, 16, 1000, 66},
        {65, 61, 3, 1}, {128, 16, 2, 21}, {129, 5, 17, 41},   {7, 64, 1000, 100},
    };
    for (const Case &c : cases) {
        const std::vector<std::uint8_t> password = zev::test::makeRandom(c.passwordLen, 21);
        const std::vector<std::uint8_t> salt = zev::test::makeRandom(c.saltLen, 22);
        SCOPED_TRACE(testing::Message()
                     << "password " << c.passwordLen << ", salt " << c.saltLen << ", "
                     << c.iterations << " iterations, " << c.outLen << " bytes");
        // Iterations are narrowed to int for libcrypto; every count in the table is far below
        // INT_MAX.
        EXPECT_EQ(pbkdf2(password, salt, c.iterations, c.outLen),
                  opensslPbkdf2(password, salt, int(c.iterations), c.outLen));
    }
}

// The expected value is the RFC 6070 result for one iteration of "password"/"salt", so an
// iteration count of 0 must behave exactly like 1.
TEST_P(HmacSha1Test, Pbkdf2TreatsZeroIterationsAsOne)
{
    EXPECT_EQ(pbkdf2(bytes("password"), bytes("salt"), 0, 20),
              "0c0420aeb2698345cf5eac70bf2d83c965ad8ee6");
}

// The name generator makes each test name carry sha1ImplName of its parameter, so the output shows
// which implementation failed or was skipped.
INSTANTIATE_TEST_SUITE_P(Impls, HmacSha1Test,
                         ::testing::Values(Sha1Impl::Portable, Sha1Impl::ShaNi),
                         [](const auto &impl) { return std::string(sha1ImplName(impl.param)); });

} // namespace
} // namespace zev::crypto
