// The cryptographic service: key derivation as the format's archives need it for every cipher,
// the CBC chaining and final-block rule, RC2's effective key length, hash values and providers.
#include "platform/cryptoapi/cryptoapi.h"

#include "crypto/sha1.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zev::cryptoapi {
namespace {

std::vector<std::uint8_t> unhex(const std::string &s)
{
    std::vector<std::uint8_t> out;
    for (std::size_t i = 0; i + 1 < s.size(); i += 2)
        out.push_back(std::uint8_t(std::stoul(s.substr(i, 2), nullptr, 16)));
    return out;
}

std::vector<std::uint8_t> sha1(const std::vector<std::uint8_t> &data)
{
    crypto::Sha1 h;
    h.update(data.data(), data.size());
    std::vector<std::uint8_t> out(crypto::kSha1DigestSize);
    h.finish(out.data());
    return out;
}

std::unique_ptr<Provider> provider(std::uint32_t flags = kVerifyContext)
{
    auto p = Provider::Acquire("", kProvRsaFull, flags);
    EXPECT_TRUE(p);
    return p;
}

std::unique_ptr<Hash> hashOf(const Provider &p, const std::string &text)
{
    auto h = p.CreateHash(kAlgSha1, nullptr);
    EXPECT_TRUE(h);
    EXPECT_EQ(h->Update(reinterpret_cast<const std::uint8_t *>(text.data()), text.size()),
              Status::Ok);
    return h;
}

TEST(CryptoApiDerive, EveryCipherTakesTheServicesKeyBytes)
{
    const auto p = provider();
    const std::string password = "pass word";
    const std::vector<std::uint8_t> h =
        sha1(std::vector<std::uint8_t>(password.begin(), password.end()));
    // The long path, computed here with this project's own SHA-1.
    std::vector<std::uint8_t> block(64, 0), longKey;
    for (std::uint8_t pad : {std::uint8_t(0x36), std::uint8_t(0x5C)}) {
        for (std::size_t i = 0; i < 64; ++i)
            block[i] = std::uint8_t((i < h.size() ? h[i] : 0) ^ pad);
        const auto half = sha1(block);
        longKey.insert(longKey.end(), half.begin(), half.end());
    }
    struct Case {
        AlgId alg;
        std::uint32_t bits;
        std::size_t size;
        bool longPath;
    };
    const Case cases[] = {
        {kAlgAes256, 256, 32, true},
        {kAlgAes192, 192, 24, true},
        // AES-128 takes the long path although the hash would do.
        {kAlgAes128, 128, 16, true},
        {kAlg3Des, 168, 24, true},
        {kAlg3Des112, 112, 16, false},
        {kAlgDes, 56, 8, false},
        {kAlgRc2, 128, 16, false},
        {kAlgRc2, 40, 5, false},
        {kAlgRc4, 64, 8, false},
        {kAlgRc4, 40, 5, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.alg) + "/" + std::to_string(c.bits));
        auto hash = hashOf(*p, password);
        Status st = Status::Failed;
        auto key = p->DeriveKey(c.alg, *hash, kExportable | kNoSalt | (c.bits << 16), &st);
        ASSERT_EQ(st, Status::Ok);
        ASSERT_TRUE(key);
        EXPECT_EQ(key->Bits(), c.bits);
        const auto &expected = c.longPath ? longKey : h;
        EXPECT_EQ(key->Material(),
                  std::vector<std::uint8_t>(expected.begin(), expected.begin() + long(c.size)));
    }
}

TEST(CryptoApiDerive, RefusesWhatTheProviderLacks)
{
    const auto p = provider(kWithoutAes);
    auto hash = hashOf(*p, "x");
    Status st = Status::Ok;
    EXPECT_FALSE(p->DeriveKey(kAlgAes256, *hash, kNoSalt, &st));
    EXPECT_EQ(st, Status::BadAlgorithm);
    EXPECT_FALSE(p->DeriveKey(kAlgRc4, *hash, kNoSalt | (200u << 16), &st));
    EXPECT_EQ(st, Status::BadLength);
    EXPECT_FALSE(p->Supports(kAlgAes128, 128));
    EXPECT_TRUE(p->Supports(kAlg3Des, 168));
    EXPECT_TRUE(provider()->Supports(kAlgAes128, 128));
    // Unknown provider names and types are refused like the service refuses them.
    EXPECT_FALSE(Provider::Acquire("no such provider", kProvRsaFull, 0));
    EXPECT_FALSE(Provider::Acquire("", 99, 0));
    EXPECT_TRUE(Provider::Acquire("Microsoft Strong Cryptographic Provider", kProvRsaFull, 0));
}

TEST(CryptoApiHash, ValueCanBeReadAndReplaced)
{
    const auto p = provider();
    auto h = hashOf(*p, "abc");
    std::uint8_t value[20];
    std::size_t size = 0;
    ASSERT_EQ(h->GetValue(value, sizeof value, &size), Status::Ok);
    EXPECT_EQ(std::vector<std::uint8_t>(value, value + size),
              unhex("a9993e364706816aba3e25717850c26c9cd0d89d"));
    EXPECT_EQ(h->Update(value, 1), Status::BadState);
    EXPECT_EQ(h->GetValue(value, 19, &size), Status::BadLength);

    auto md5 = p->CreateHash(kAlgMd5, nullptr);
    ASSERT_TRUE(md5);
    EXPECT_EQ(md5->SetValue(value, 20), Status::BadLength);
    const auto set = unhex("900150983cd24fb0d6963f7d28e17f72");
    ASSERT_EQ(md5->SetValue(set.data(), set.size()), Status::Ok);
    ASSERT_EQ(md5->GetValue(value, sizeof value, &size), Status::Ok);
    EXPECT_EQ(std::vector<std::uint8_t>(value, value + size), set);
    EXPECT_FALSE(p->CreateHash(0x6610, nullptr));
}

// Every cipher: the final call pads and unpads, non-final calls chain, and a final call sends the
// state back to the IV so the same key serves the next message.
TEST(CryptoApiCipher, ChainsPadsAndRestarts)
{
    const auto p = provider();
    const std::pair<AlgId, std::uint32_t> ciphers[] = {
        {kAlgAes128, 128},  {kAlgAes192, 192}, {kAlgAes256, 256}, {kAlg3Des, 168},
        {kAlg3Des112, 112}, {kAlgDes, 56},     {kAlgRc2, 128},    {kAlgRc2, 40},
        {kAlgRc4, 128},     {kAlgRc4, 40},
    };
    std::vector<std::uint8_t> plain(100);
    for (std::size_t i = 0; i < plain.size(); ++i)
        plain[i] = std::uint8_t(i * 7 + 1);
    const auto iv = unhex("000102030405060708090a0b0c0d0e0f");
    for (const auto &[alg, bits] : ciphers) {
        SCOPED_TRACE(std::to_string(alg) + "/" + std::to_string(bits));
        auto hash = hashOf(*p, "k");
        auto key = p->DeriveKey(alg, *hash, kExportable | kNoSalt | (bits << 16), nullptr);
        ASSERT_TRUE(key);
        ASSERT_EQ(key->SetIv(iv.data(), iv.size()), Status::Ok);
        const std::size_t b = key->BlockSize();

        std::vector<std::uint8_t> whole(plain);
        whole.resize(plain.size() + b);
        std::size_t n = plain.size();
        ASSERT_EQ(key->Encrypt(true, whole.data(), &n, whole.size()), Status::Ok);
        EXPECT_EQ(n, b == 1 ? plain.size() : (plain.size() / b + 1) * b);
        whole.resize(n);

        // The same message again, in two non-final pieces and a final one: same bytes.
        std::vector<std::uint8_t> pieces(plain);
        pieces.resize(plain.size() + b);
        const std::size_t first = b == 1 ? 33 : 2 * b, second = b == 1 ? 20 : 3 * b;
        std::size_t s1 = first, s2 = second, s3 = plain.size() - first - second;
        ASSERT_EQ(key->Encrypt(false, pieces.data(), &s1, s1), Status::Ok);
        ASSERT_EQ(key->Encrypt(false, pieces.data() + first, &s2, s2), Status::Ok);
        ASSERT_EQ(
            key->Encrypt(true, pieces.data() + first + second, &s3, pieces.size() - first - second),
            Status::Ok);
        pieces.resize(first + second + s3);
        EXPECT_EQ(pieces, whole);

        std::vector<std::uint8_t> back(whole);
        std::size_t m = first;
        ASSERT_EQ(key->Decrypt(false, back.data(), &m), Status::Ok);
        m = back.size() - first;
        ASSERT_EQ(key->Decrypt(true, back.data() + first, &m), Status::Ok);
        back.resize(first + m);
        EXPECT_EQ(back, plain);

        if (b > 1) {
            // A partial block, or a final block whose padding is wrong, is bad data.
            std::vector<std::uint8_t> cut(whole.begin(), whole.end() - 1);
            m = cut.size();
            EXPECT_EQ(key->Decrypt(true, cut.data(), &m), Status::BadData);
            std::vector<std::uint8_t> bad(whole);
            bad[bad.size() - b - 1] ^= 0x80; // changes the last plain block's padding
            m = bad.size();
            EXPECT_EQ(key->Decrypt(true, bad.data(), &m), Status::BadData);
            m = 3;
            EXPECT_EQ(key->Decrypt(false, bad.data(), &m), Status::BadLength);
        }
    }
}

// RFC 2268 test vectors: one block, so CBC with a zero IV gives the bare cipher.
TEST(CryptoApiCipher, Rc2EffectiveKeyLengthFollowsTheSetting)
{
    const auto p = provider();
    auto hash = hashOf(*p, "unused");
    auto key = p->DeriveKey(kAlgRc2, *hash, kNoSalt | (128u << 16), nullptr);
    ASSERT_TRUE(key);
    EXPECT_EQ(key->EffectiveKeyLength(), 40u);
    // Replace the derived bytes with the vector's key through the value of a hash whose
    // first 16 bytes are that key.
    auto md5 = p->CreateHash(kAlgMd5, nullptr);
    const auto k = unhex("88bca90e90875a7f0f79c384627bafb2");
    ASSERT_EQ(md5->SetValue(k.data(), k.size()), Status::Ok);
    key = p->DeriveKey(kAlgRc2, *md5, kNoSalt | (128u << 16), nullptr);
    ASSERT_TRUE(key);
    ASSERT_EQ(key->Material(), k);
    ASSERT_EQ(key->SetEffectiveKeyLength(128), Status::Ok);
    std::vector<std::uint8_t> block(16, 0);
    std::size_t n = 8;
    ASSERT_EQ(key->Encrypt(false, block.data(), &n, 16), Status::Ok);
    block.resize(8);
    EXPECT_EQ(block, unhex("2269552ab0f85ca6"));

    // The same key at the 40-bit effective length of version 5.0 entries differs.
    ASSERT_EQ(key->SetEffectiveKeyLength(40), Status::Ok);
    std::vector<std::uint8_t> other(8, 0);
    n = 8;
    ASSERT_EQ(key->Encrypt(false, other.data(), &n, 8), Status::Ok);
    EXPECT_NE(other, block);
    EXPECT_EQ(
        p->DeriveKey(kAlgRc4, *md5, kNoSalt | (128u << 16), nullptr)->SetEffectiveKeyLength(40),
        Status::BadAlgorithm);
}

TEST(CryptoApiRandom, FillsWithUnpredictableBytes)
{
    const auto p = provider();
    std::vector<std::uint8_t> a(32), b(32);
    ASSERT_EQ(p->Random(a.data(), a.size()), Status::Ok);
    ASSERT_EQ(p->Random(b.data(), b.size()), Status::Ok);
    EXPECT_NE(a, b);
    EXPECT_NE(a, std::vector<std::uint8_t>(32, 0));
}

} // namespace
} // namespace zev::cryptoapi
