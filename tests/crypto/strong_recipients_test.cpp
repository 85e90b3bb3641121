// Recipients of strong encryption and the certificate stores behind them, with certificates and
// keys made by the openssl command line: every cipher row through key sets for certificates and
// for either, the user's MY store as folder, and the store operations the format relies on.
#include "crypto/strong_recipients.h"

#include "crypto/password_cache.h"
#include "crypto/strong_decrypt.h"
#include "crypto/strong_encrypt.h"
#include "crypto/strong_filter.h"
#include "crypto_test_util.h"
#include "engine/archive_context.h"
#include "io/memory_stream.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace zev {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;
using cryptoapi::CertificatePtr;
using cryptoapi::CertificateStore;

// The certificate stores in a folder of the test's own.
using StoreHome = test::ConfigHome;

// A self-signed RSA certificate and its key, made by the openssl tool; `usage` is the
// key-usage extension's value (empty: none). Empty paths when openssl is missing.
struct MadeCertificate {
    fs::path cert, key;
};

MadeCertificate makeCertificate(const fs::path &dir, const std::string &name,
                                const std::string &usage, const std::string &keyType = "rsa:2048")
{
    const fs::path cert = dir / (name + ".pem");
    const fs::path key = dir / (name + ".key");
    std::string command = "openssl req -x509 -newkey " + keyType +
                          " -nodes -days 30 -subj '/CN=" + name + "/emailAddress=" + name +
                          "@example.org' -keyout '" + key.string() + "' -out '" + cert.string() +
                          "'";
    if (!usage.empty())
        command += " -addext 'keyUsage=" + usage + "'";
    command += " >/dev/null 2>&1";
    if (test::runCommand(command) != 0)
        return {};
    return {cert, key};
}

constexpr const char *kAllUsages = "digitalSignature,nonRepudiation,keyEncipherment";

ZevPtr<ZevArchiveContext> makeContext(ZevPtr<ZevRootObject> &root)
{
    root = CreateRootObject(0, u"recipients");
    return CreateArchiveContext(root.get());
}

class Passwords final : public ZevImpl<ZevPasswordListener> {
public:
    explicit Passwords(std::string password) : m_password(std::move(password)) {}
    std::int32_t GetPassword(ZevObject *, const char16_t *, std::int32_t, std::int32_t,
                             std::int32_t, ZevBuffer &password, void *) override
    {
        ++asked;
        password.Assign(m_password.data(), std::uint32_t(m_password.size()));
        return 0;
    }
    int asked = 0;

private:
    std::string m_password;
};

struct Stored {
    Bytes bytes;
    EncryptedEntry info{};
};

Stored encrypt(crypto::StrongKeySet &set, const Bytes &plain)
{
    Stored s;
    auto entry = set.NextEntry();
    auto out = CreateMemoryStream(entry.header);
    out->Seek(0, kSeekEnd, kCurrentVolume);
    auto filter = ZevMake<crypto::StrongEncryptFilter>(out.get(), std::move(entry.fileKey));
    EXPECT_EQ(filter->Write(plain.data(), std::uint32_t(plain.size())), plain.size());
    filter->Close();
    s.bytes = out->Bytes();
    s.info.flags = 0x0041;
    s.info.crc32 = crypto::testutil::crc32Of(plain);
    s.info.uncompressedSize = plain.size();
    s.info.compressedSize = s.bytes.size();
    return s;
}

// The decrypted bytes; `code` gets the error the opening failed with (0: none).
Bytes decrypt(ZevArchiveContext *context, const Stored &s, int *code)
{
    *code = 0;
    try {
        auto raw = CreateMemoryStream(s.bytes);
        auto stream = OpenDecryptingStream(context, nullptr, raw.get(), s.info);
        Bytes out, chunk(7000);
        while (std::uint32_t n = stream->Read(chunk.data(), std::uint32_t(chunk.size())))
            out.insert(out.end(), chunk.begin(), chunk.begin() + n);
        return out;
    } catch (const ZevException &e) {
        *code = e.Code();
    }
    return {};
}

class StrongRecipients : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!test::haveProgram("openssl"))
            GTEST_SKIP() << "openssl not installed";
        alice = makeCertificate(made.path(), "alice", kAllUsages);
        bob = makeCertificate(made.path(), "bob", kAllUsages);
        ASSERT_FALSE(alice.cert.empty());
        ASSERT_FALSE(bob.cert.empty());
    }

    // Alice's certificate (with her key) in MY.
    void aliceInMy()
    {
        std::string error;
        ASSERT_FALSE(
            cryptoapi::ImportIntoSystemStore(cryptoapi::kStoreMy, alice.cert, alice.key, &error)
                .empty())
            << error;
    }

    std::vector<CertificatePtr> publicOf(const MadeCertificate &m)
    {
        return cryptoapi::LoadCertificates(m.cert);
    }

    StoreHome home;
    test::ScratchDir made;
    MadeCertificate alice, bob;
};

// Every cipher row, for certificates only and for either: Alice opens with her key and no
// question, a stranger's "either" entry opens by password, a stranger cannot open the other.
TEST_F(StrongRecipients, EveryCipherRowRoundTripsByCertificate)
{
    aliceInMy();
    const auto provider = crypto::CryptoProvider::Create();
    std::vector<CertificatePtr> to = publicOf(bob);
    for (auto &c : publicOf(alice))
        to.push_back(c);
    const Bytes plain = test::makeBinary(40000, 5);
    const std::string password = "either way";
    for (int row = 2; row < int(crypto::kStrongAlgorithmCount); ++row) {
        for (std::uint16_t flags :
             {std::uint16_t(0x4002), std::uint16_t(0x4003), std::uint16_t(0x0102)}) {
            SCOPED_TRACE("row " + std::to_string(row) + " flags " + std::to_string(flags));
            crypto::StrongKeySet set(provider, row, flags,
                                     reinterpret_cast<const std::uint8_t *>(password.data()),
                                     password.size(), to);
            const Stored s = encrypt(set, plain);
            ZevPtr<ZevRootObject> root;
            auto context = makeContext(root);
            auto asker = ZevMake<Passwords>(password);
            context->SetPasswordListener(asker.get());
            int code = 0;
            EXPECT_EQ(decrypt(context.get(), s, &code), plain);
            EXPECT_EQ(code, 0);
            EXPECT_EQ(asker->asked, 0);
        }
    }
    // Without Alice in MY.
    fs::remove_all(home.path() / "certs");
    for (std::uint16_t flags : {std::uint16_t(2), std::uint16_t(3)}) {
        crypto::StrongKeySet set(provider, 2, flags,
                                 reinterpret_cast<const std::uint8_t *>(password.data()),
                                 password.size(), to);
        const Stored s = encrypt(set, plain);
        ZevPtr<ZevRootObject> root;
        auto context = makeContext(root);
        auto asker = ZevMake<Passwords>(password);
        context->SetPasswordListener(asker.get());
        int code = 0;
        const Bytes got = decrypt(context.get(), s, &code);
        if (flags == 2) {
            EXPECT_EQ(code, 7);
            EXPECT_EQ(asker->asked, 0);
        } else {
            EXPECT_EQ(got, plain);
            EXPECT_EQ(asker->asked, 1);
        }
    }
}

// A recipient that cannot take the key is left out; with none left a certificates-only set
// cannot be made, and "either" becomes a password set.
TEST_F(StrongRecipients, RecipientsThatCannotTakeTheKeyAreLeftOut)
{
    const MadeCertificate curve = makeCertificate(made.path(), "curve", kAllUsages,
                                                  "ec -pkeyopt ec_paramgen_curve:prime256v1");
    ASSERT_FALSE(curve.cert.empty());
    const auto provider = crypto::CryptoProvider::Create();
    const auto ec = publicOf(curve);
    std::vector<CertificatePtr> failed;
    try {
        crypto::StrongKeySet set(provider, 2, 2, nullptr, 0, ec, &failed);
        ADD_FAILURE() << "made without any recipient";
    } catch (const ZevException &e) {
        EXPECT_EQ(e.Code(), 103);
    }
    EXPECT_EQ(failed.size(), 1u);
    const Bytes pw = {'p', 'w'};
    crypto::StrongKeySet either(provider, 2, 0x4003, pw.data(), pw.size(), ec);
    EXPECT_EQ(either.Flags(), 1);
    failed.clear();
    std::vector<CertificatePtr> mixed = ec;
    for (auto &c : publicOf(bob))
        mixed.push_back(c);
    crypto::StrongKeySet some(provider, 2, 2, nullptr, 0, mixed, &failed);
    EXPECT_EQ(some.Flags() & 0xFF, 2);
    EXPECT_EQ(failed.size(), 1u);
}

// MY as a folder: a PEM pair and a PKCS #12 file give certificates with keys; a certificate
// whose key is another's has none; what a store lookup and a PKCS #7 round trip give.
TEST_F(StrongRecipients, StoresAsFoldersAndBlobs)
{
    const fs::path p12 = made.path() / "bob.p12";
    ASSERT_EQ(test::runCommand("openssl pkcs12 -export -passout pass: -in '" + bob.cert.string() +
                               "' -inkey '" + bob.key.string() + "' -out '" + p12.string() +
                               "' >/dev/null 2>&1"),
              0);
    std::string error;
    EXPECT_TRUE(
        cryptoapi::ImportIntoSystemStore(cryptoapi::kStoreMy, alice.cert, bob.key, &error).empty());
    EXPECT_FALSE(error.empty());
    aliceInMy();
    EXPECT_FALSE(cryptoapi::ImportIntoSystemStore(cryptoapi::kStoreMy, p12, {}, &error).empty())
        << error;
    EXPECT_FALSE(
        cryptoapi::ImportIntoSystemStore(cryptoapi::kStoreAddressBook, bob.cert, {}, &error)
            .empty());
    // Keys are the owner's alone.
    const auto perms = fs::status(home.path() / "certs" / "MY" / "alice.key").permissions();
    EXPECT_EQ(perms & (fs::perms::group_all | fs::perms::others_all), fs::perms::none);

    auto my = CertificateStore::OpenSystem(cryptoapi::kStoreMy);
    ASSERT_TRUE(my);
    ASSERT_EQ(my->Certificates().size(), 2u);
    for (const auto &c : my->Certificates())
        EXPECT_TRUE(c->HasPrivateKey()) << c->DisplayName();
    EXPECT_EQ(my->FindByName("ALICE", false)->DisplayName(), "alice");
    EXPECT_EQ(my->FindByName("bob@example.org", true)->DisplayName(), "bob");
    EXPECT_FALSE(my->FindByName("carol", false));
    const auto aliceCert = my->FindByName("alice", false);
    const auto hash = aliceCert->PublicKeyHash(cryptoapi::kAlgSha1);
    ASSERT_EQ(hash.size(), 20u);
    EXPECT_EQ(my->FindByKeyHash(cryptoapi::kAlgSha1, hash.data(), hash.size()), aliceCert);
    EXPECT_EQ(aliceCert->PublicKeyHash(cryptoapi::kAlgMd5).size(), 16u);
    EXPECT_EQ(my->FindByIssuerSerial(aliceCert->EncodedIssuer(), aliceCert->Serial()), aliceCert);
    EXPECT_TRUE(aliceCert->CanEncrypt());
    EXPECT_TRUE(aliceCert->CanSign());

    // Into an archive's store and back: the same certificates, without keys.
    const Bytes blob = my->SavePkcs7();
    auto back = CertificateStore::OpenPkcs7(blob.data(), blob.size());
    ASSERT_TRUE(back);
    ASSERT_EQ(back->Certificates().size(), 2u);
    EXPECT_TRUE(back->FindByIssuerSerial(aliceCert->EncodedIssuer(), aliceCert->Serial()));
    EXPECT_FALSE(back->Certificates().front()->HasPrivateKey());
    EXPECT_FALSE(back->Add(back->Certificates().front()));
    const Bytes empty = CertificateStore().SavePkcs7();
    EXPECT_FALSE(empty.empty());
    auto none = CertificateStore::OpenPkcs7(empty.data(), empty.size());
    ASSERT_TRUE(none);
    EXPECT_TRUE(none->Certificates().empty());
    const Bytes junk = {0x30, 0x03, 0x02, 0x01, 0x01};
    EXPECT_FALSE(CertificateStore::OpenPkcs7(junk.data(), junk.size()));
}

TEST_F(StrongRecipients, KeyUsageDecidesWhatACertificateMayDo)
{
    const auto none = makeCertificate(made.path(), "plain", "");
    const auto signOnly = makeCertificate(made.path(), "signer", "digitalSignature,nonRepudiation");
    const auto halfSign = makeCertificate(made.path(), "half", "digitalSignature,keyEncipherment");
    const auto check = [&](const MadeCertificate &m, bool encrypt, bool sign) {
        SCOPED_TRACE(m.cert.string());
        const auto c = publicOf(m);
        ASSERT_EQ(c.size(), 1u);
        EXPECT_EQ(c.front()->CanEncrypt(), encrypt);
        EXPECT_EQ(c.front()->CanSign(), sign);
    };
    check(none, false, false);
    check(signOnly, false, true);
    check(halfSign, true, false);
}

// Simple key blobs in their stored layout, with and without OAEP; a blob unwrapped with the
// another key is refused.
TEST_F(StrongRecipients, SimpleKeyBlobs)
{
    const auto mine = cryptoapi::LoadCertificates(alice.cert, alice.key);
    const auto other = cryptoapi::LoadCertificates(bob.cert, bob.key);
    ASSERT_EQ(mine.size(), 1u);
    ASSERT_TRUE(mine.front()->HasPrivateKey());
    const Bytes key = test::makeRandom(24, 9);
    for (bool oaep : {true, false}) {
        const Bytes blob = cryptoapi::ExportSimpleBlob(cryptoapi::kAlg3Des, key.data(), key.size(),
                                                       *mine.front(), oaep);
        ASSERT_EQ(blob.size(), 12u + 256u);
        EXPECT_EQ(Bytes(blob.begin(), blob.begin() + 12),
                  (Bytes{1, 2, 0, 0, 0x03, 0x66, 0, 0, 0x00, 0xA4, 0, 0}));
        cryptoapi::AlgId alg = 0;
        Bytes got;
        ASSERT_TRUE(
            cryptoapi::ImportSimpleBlob(blob.data(), blob.size(), *mine.front(), oaep, &alg, &got));
        EXPECT_EQ(alg, cryptoapi::kAlg3Des);
        EXPECT_EQ(got, key);
        // Without OAEP a failed unwrap may give random bytes (libcrypto's implicit rejection):
        // the validation data refuse such a key, so only OAEP is asked to refuse here.
        if (oaep) {
            EXPECT_FALSE(cryptoapi::ImportSimpleBlob(blob.data(), blob.size(), *other.front(), oaep,
                                                     &alg, &got));
        }
    }
}

} // namespace
} // namespace zev
