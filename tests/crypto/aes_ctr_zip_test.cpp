// The AES entry cipher: counter mode against libcrypto's block cipher, key derivation against
// libcrypto's PBKDF2, authentication against its HMAC, and whole entries written by other
// archivers (fixtures, 7z at run time) as well as entries we encrypt read back by 7z.
#include "crypto/aes_ctr_zip.h"

#include "crypto/random_bytes.h"
#include "crypto_test_util.h"
#include "support/test_support.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace zev::crypto {
namespace {

using testutil::bytes;
using testutil::hex;

// Pairs one AES implementation with one SHA-1 implementation, so each test loop runs key stream,
// key derivation and authentication through a single combination at a time.
struct Impls {
    AesImpl aes;
    Sha1Impl sha;
};

// Every combination worth running here: all portable, and the fast paths when present.
std::vector<Impls> implsToTest()
{
    // The all-portable pair always comes first; a second pair is added only when at least one best
    // implementation differs from the portable one, so a machine with no fast path runs every case
    // once.
    std::vector<Impls> impls = {{AesImpl::Portable, Sha1Impl::Portable}};
    if (aesBestImpl() != AesImpl::Portable || sha1BestImpl() != Sha1Impl::Portable)
        impls.push_back({aesBestImpl(), sha1BestImpl()});
    return impls;
}

// Joins both implementation names with a slash for traces and failure messages.
std::string implsName(const Impls &impls)
{
    return std::string(aesImplName(impls.aes)) + "/" + sha1ImplName(impls.sha);
}

// The key stream of the entry format built from libcrypto's raw block cipher: counters 1, 2, ...
// as 64-bit little-endian numbers in bytes 0..7 of the block.
std::vector<std::uint8_t> referenceCtr(const std::vector<std::uint8_t> &key,
                                       const std::vector<std::uint8_t> &data)
{
    // The cipher is picked by key length alone: 16 gives AES-128, 24 gives AES-192, and any other
    // length gives AES-256, so callers must pass 16, 24 or 32 bytes.
    const EVP_CIPHER *cipher = key.size() == 16   ? EVP_aes_128_ecb()
                               : key.size() == 24 ? EVP_aes_192_ecb()
                                                  : EVP_aes_256_ecb();
    // Blocks round up so a partial last block still gets key stream: 5000 bytes give (5000 + 15) /
    // 16 = 313 blocks, 5008 bytes of counters.
    const std::size_t blocks = (data.size() + 15) / 16;
    std::vector<std::uint8_t> counters(blocks * 16, 0), stream(blocks * 16);
    // Block i holds counter i + 1 little-endian in bytes 0..7, and bytes 8..15 stay zero; for
    // example block 256 carries counter 257, so byte 0 is 1 and byte 1 is 1.
    for (std::size_t i = 0; i < blocks; ++i)
        for (int b = 0; b < 8; ++b)
            counters[16 * i + std::size_t(b)] = std::uint8_t((i + 1) >> (8 * b));
    // The context is freed on every way out of the function, including after a failed expectation.
    std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(),
                                                                        EVP_CIPHER_CTX_free);
    int len = 0;
    // EXPECT rather than ASSERT because gtest's ASSERT macros only work in functions returning
    // void.
    EXPECT_EQ(EVP_EncryptInit_ex(ctx.get(), cipher, nullptr, key.data(), nullptr), 1);
    // With padding off, encrypting whole blocks yields exactly counters.size() bytes and no final
    // call is needed.
    EVP_CIPHER_CTX_set_padding(ctx.get(), 0);
    EXPECT_EQ(
        EVP_EncryptUpdate(ctx.get(), stream.data(), &len, counters.data(), int(counters.size())),
        1);
    // Only the first data.size() bytes of key stream are used; the rest of the last block is
    // dropped.
    std::vector<std::uint8_t> out(data.size());
    for (std::size_t i = 0; i < data.size(); ++i)
        out[i] = std::uint8_t(data[i] ^ stream[i]);
    return out;
}

// A fresh context per chunk size restarts the counter at 1; sizes such as 15, 17 and 31 make apply
// keep its place inside a block across calls.
TEST(AesCtrZip, KeyStreamMatchesLibcryptoBlocksForAnySplit)
{
    // Chunk sizes that start and end inside blocks, on block edges, and past the eight-block
    // fast loop.
    const std::vector<std::uint8_t> data = zev::test::makeRandom(5000, 31);
    for (const Impls &impls : implsToTest()) {
        for (std::size_t keyLen : {16u, 24u, 32u}) {
            const std::vector<std::uint8_t> key = zev::test::makeRandom(keyLen, 32);
            const std::vector<std::uint8_t> expected = referenceCtr(key, data);
            for (std::size_t chunk : {1u, 15u, 16u, 17u, 31u, 129u, 4093u, 5000u}) {
                SCOPED_TRACE(testing::Message() << aesImplName(impls.aes) << ", " << keyLen * 8
                                                << "-bit key, chunks of " << chunk);
                AesCtrZip ctr;
                ASSERT_TRUE(ctr.init(key.data(), key.size(), impls.aes));
                EXPECT_EQ(ctr.impl(), impls.aes);
                std::vector<std::uint8_t> buf = data;
                // The last piece is cut to what remains: 5000 bytes in chunks of 4093 give calls
                // of 4093 and 907 bytes.
                for (std::size_t at = 0; at < buf.size(); at += chunk)
                    ctr.apply(buf.data() + at, std::min(chunk, buf.size() - at));
                ASSERT_EQ(buf, expected);
            }
        }
    }
}

// A key length outside 16, 24 and 32 is refused, and a second init rewinds the counter: after 21
// bytes of stream were used, re-initialising makes b start at counter 1 again, so its first 21
// bytes match a's.
TEST(AesCtrZip, InitRewindsAndRejectsBadKeys)
{
    const std::vector<std::uint8_t> key(32, 7), data = zev::test::makeRandom(40, 33);
    AesCtrZip ctr;
    EXPECT_FALSE(ctr.init(key.data(), 20));
    ASSERT_TRUE(ctr.init(key.data(), 32));
    std::vector<std::uint8_t> a = data, b = data;
    ctr.apply(a.data(), 21);
    ASSERT_TRUE(ctr.init(key.data(), 32));
    ctr.apply(b.data(), b.size());
    EXPECT_EQ(std::vector<std::uint8_t>(a.begin(), a.begin() + 21),
              std::vector<std::uint8_t>(b.begin(), b.begin() + 21));
}

// Derivation is PBKDF2-HMAC-SHA1 with 1000 iterations and 2 * keyLen + 2 output bytes, split in
// order into encryption key, authentication key and a 2-byte verifier; for strength 2, 50 bytes
// give 0..23, 24..47 and 48..49.
TEST(AesZipDeriveKey, SplitsPbkdf2OutputIntoKeysAndVerifier)
{
    const std::vector<std::uint8_t> password = bytes("correct horse");
    for (int strength = 1; strength <= 3; ++strength) {
        SCOPED_TRACE("strength " + std::to_string(strength));
        const std::size_t keyLen = aesZipKeyLength(strength);
        // Strengths 1, 2 and 3 give 16, 24 and 32-byte keys.
        ASSERT_EQ(keyLen, std::size_t(8 + 8 * strength));
        const std::vector<std::uint8_t> salt =
            zev::test::makeRandom(aesZipSaltLength(strength), std::uint32_t(strength));
        std::vector<std::uint8_t> expected(2 * keyLen + 2);
        ASSERT_EQ(PKCS5_PBKDF2_HMAC_SHA1(reinterpret_cast<const char *>(password.data()),
                                         int(password.size()), salt.data(), int(salt.size()), 1000,
                                         int(expected.size()), expected.data()),
                  1);
        // Each implementation pair must reproduce the same libcrypto split, which keeps the fast
        // SHA-1 path tied to the portable one.
        for (const Impls &impls : implsToTest()) {
            AesZipKeyMaterial keys;
            ASSERT_TRUE(AesZipDeriveKey(strength, password.data(), password.size(), salt.data(),
                                        keys, impls.sha));
            EXPECT_EQ(keys.keyLength, keyLen);
            EXPECT_EQ(hex(keys.encryptionKey, keyLen), hex(expected.data(), keyLen));
            EXPECT_EQ(hex(keys.authenticationKey, keyLen), hex(expected.data() + keyLen, keyLen));
            EXPECT_EQ(hex(keys.verifier, 2), hex(expected.data() + 2 * keyLen, 2));
        }
    }
    AesZipKeyMaterial keys;
    const std::uint8_t salt[16] = {};
    // Strengths outside 1..3 must fail and leave keyLength at 0.
    for (int strength : {0, 4, -1}) {
        EXPECT_FALSE(AesZipDeriveKey(strength, password.data(), password.size(), salt, keys));
        EXPECT_EQ(keys.keyLength, 0u);
    }
}

// Encrypts `plain` as an entry of the given strength and returns salt, verifier, ciphertext and
// authentication code laid out as the entry stores them.
std::vector<std::uint8_t> encryptEntry(int strength, const std::vector<std::uint8_t> &password,
                                       const std::vector<std::uint8_t> &plain,
                                       const Impls &impls = {aesBestImpl(), sha1BestImpl()})
{
    // The entry is salt, verifier, ciphertext and authentication code in that order; init writes
    // the verifier straight into the slot after the salt.
    const std::size_t saltLen = aesZipSaltLength(strength);
    std::vector<std::uint8_t> out(saltLen + kAesZipVerifierSize);
    // A fresh random salt per call means no test may rely on a fixed ciphertext, only on round
    // trips and recomputed codes.
    RandomBytes(out.data(), saltLen);
    AesZipContext ctx;
    EXPECT_TRUE(ctx.init(strength, password.data(), password.size(), out.data(),
                         out.data() + saltLen, impls.aes, impls.sha));
    std::vector<std::uint8_t> body = plain;
    ctx.encrypt(body.data(), body.size());
    out.insert(out.end(), body.begin(), body.end());
    std::uint8_t code[kAesZipAuthCodeSize];
    // finish is called only after all ciphertext has gone through encrypt, since the code it
    // writes covers that ciphertext.
    ctx.finish(code);
    out.insert(out.end(), code, code + sizeof code);
    return out;
}

// The defaults false, false and empty are what the early returns in decryptEntry hand back.
struct Opened {
    bool verifierMatches = false;
    bool authentic = false;
    std::vector<std::uint8_t> plain;
};

// Reads an entry laid out as encryptEntry writes it, feeding the ciphertext in `chunk`-byte
// pieces the way a filter would.
Opened decryptEntry(int strength, const std::vector<std::uint8_t> &password,
                    const std::vector<std::uint8_t> &stored, const Impls &impls,
                    std::size_t chunk = 1024)
{
    Opened result;
    const std::size_t saltLen = aesZipSaltLength(strength);
    // An entry shorter than salt, verifier and code together is reported as neither matching nor
    // authentic.
    if (stored.size() < saltLen + kAesZipVerifierSize + kAesZipAuthCodeSize)
        return result;
    AesZipContext ctx;
    std::uint8_t verifier[kAesZipVerifierSize];
    if (!ctx.init(strength, password.data(), password.size(), stored.data(), verifier, impls.aes,
                  impls.sha))
        return result;
    // The verifier derived from the password is compared with the two bytes stored after the salt;
    // on mismatch nothing is decrypted and plain stays empty.
    result.verifierMatches = std::equal(verifier, verifier + 2, stored.data() + saltLen);
    if (!result.verifierMatches)
        return result;
    // The ciphertext is what lies between the verifier and the trailing code; it is decrypted in
    // place in this copy.
    result.plain.assign(stored.begin() + long(saltLen + kAesZipVerifierSize),
                        stored.end() - long(kAesZipAuthCodeSize));
    for (std::size_t at = 0; at < result.plain.size(); at += chunk)
        ctx.decrypt(result.plain.data() + at, std::min(chunk, result.plain.size() - at));
    // The stored code is checked only after every piece has passed through decrypt.
    result.authentic = ctx.verify(stored.data() + stored.size() - kAesZipAuthCodeSize);
    return result;
}

TEST(AesZipContext, RoundTripsAndAuthenticatesTheCiphertext)
{
    const std::vector<std::uint8_t> password = bytes("pa55word");
    for (const Impls &impls : implsToTest()) {
        for (int strength = 1; strength <= 3; ++strength) {
            for (std::size_t size : {0u, 17u, 20000u}) {
                SCOPED_TRACE(testing::Message() << implsName(impls) << ", strength " << strength
                                                << ", " << size << " bytes");
                const std::vector<std::uint8_t> plain = zev::test::makeText(size, 3);
                const std::vector<std::uint8_t> stored =
                    encryptEntry(strength, password, plain, impls);
                // Stored size is salt plus 2 verifier bytes, the ciphertext (the same length as
                // the plaintext in counter mode) and a 10-byte code.
                ASSERT_EQ(stored.size(), aesZipSaltLength(strength) + 2 + size + 10);

                // The code is HMAC-SHA1 of the ciphertext under the derived key, cut to 10 bytes.
                AesZipKeyMaterial keys;
                // The salt leads the stored entry, so its start doubles as the salt argument.
                ASSERT_TRUE(AesZipDeriveKey(strength, password.data(), password.size(),
                                            stored.data(), keys));
                const std::size_t dataAt = aesZipSaltLength(strength) + 2;
                std::uint8_t mac[EVP_MAX_MD_SIZE];
                unsigned macLen = 0;
                // The HMAC covers exactly the size ciphertext bytes after salt and verifier; only
                // the first 10 of its 20 bytes are kept.
                HMAC(EVP_sha1(), keys.authenticationKey, int(keys.keyLength),
                     stored.data() + dataAt, size, mac, &macLen);
                EXPECT_EQ(hex(stored.data() + stored.size() - 10, 10), hex(mac, 10));

                // Pieces of 777 bytes do not line up with 16-byte blocks, so decryption is also
                // tested across block edges.
                const Opened opened = decryptEntry(strength, password, stored, impls, 777);
                EXPECT_TRUE(opened.verifierMatches);
                EXPECT_TRUE(opened.authentic);
                EXPECT_EQ(opened.plain, plain);
            }
        }
    }
}

TEST(AesZipContext, ChangedCiphertextFailsAuthenticationButStillDecrypts)
{
    const std::vector<std::uint8_t> password = bytes("pw"), plain = zev::test::makeText(3000, 4);
    std::vector<std::uint8_t> stored = encryptEntry(3, password, plain);
    // For strength 3 the ciphertext starts after 16 salt bytes and 2 verifier bytes; counter mode
    // maps one flipped ciphertext bit onto the same bit of plaintext byte 1234 alone.
    stored[16 + 2 + 1234] ^= 0x01;
    const Opened opened = decryptEntry(3, password, stored, {aesBestImpl(), sha1BestImpl()});
    ASSERT_TRUE(opened.verifierMatches);
    EXPECT_FALSE(opened.authentic);
    ASSERT_EQ(opened.plain.size(), plain.size());
    for (std::size_t i = 0; i < plain.size(); ++i)
        ASSERT_EQ(opened.plain[i] ^ plain[i], i == 1234 ? 1 : 0) << "byte " << i;

    // A changed code is caught as well.
    stored = encryptEntry(1, password, plain);
    // Flipping a bit in the last byte changes the stored code itself rather than the ciphertext.
    stored.back() ^= 0x80;
    EXPECT_FALSE(decryptEntry(1, password, stored, {aesBestImpl(), sha1BestImpl()}).authentic);
}

TEST(AesZipContext, RefusesBadStrengthAndOverlongPassword)
{
    const std::uint8_t salt[16] = {};
    std::uint8_t verifier[2];
    AesZipContext ctx;
    const std::vector<std::uint8_t> longest(kAesZipMaxPasswordLength, 'x');
    // A password of exactly kAesZipMaxPasswordLength bytes is accepted; one more byte is refused
    // and also leaves the context not ready.
    EXPECT_TRUE(ctx.init(3, longest.data(), longest.size(), salt, verifier));
    EXPECT_TRUE(ctx.ready());
    const std::vector<std::uint8_t> tooLong(kAesZipMaxPasswordLength + 1, 'x');
    EXPECT_FALSE(ctx.init(3, tooLong.data(), tooLong.size(), salt, verifier));
    EXPECT_FALSE(ctx.ready());
    // Strengths 0 and 4 are refused even with a short valid password.
    EXPECT_FALSE(ctx.init(0, longest.data(), 4, salt, verifier));
    EXPECT_FALSE(ctx.init(4, longest.data(), 4, salt, verifier));
    // The empty password is a password like any other.
    EXPECT_TRUE(ctx.init(1, nullptr, 0, salt, verifier));
}

// Size and CRC-32 of an entry's fully expanded content.
struct Expected {
    std::size_t size;
    std::uint32_t crc;
};

// Decrypts, authenticates and expands every AES entry of an archive and checks it against
// `expected` (name to size and CRC-32; every name there must be met). Also checks that a wrong
// password is turned away by the verifier.
void checkArchive(const std::vector<std::uint8_t> &zip, const std::string &password,
                  const std::map<std::string, Expected> &expected, const Impls &impls)
{
    const auto entries = testutil::readEntries(zip);
    ASSERT_TRUE(entries.has_value()) << "archive layout not understood";
    std::size_t seen = 0;
    for (const testutil::Entry &e : *entries) {
        // Method 99 marks AES entries; entries of any other method are skipped and not counted.
        if (e.method != 99)
            continue;
        SCOPED_TRACE(e.name);
        const auto want = expected.find(e.name);
        ASSERT_NE(want, expected.end()) << "unexpected AES entry";
        ++seen;
        // Bit 0 of the general purpose flags marks the entry as encrypted.
        ASSERT_TRUE(e.flags & 1);
        ASSERT_GE(e.aesStrength, 1);
        ASSERT_LE(e.aesStrength, 3);
        const Opened opened = decryptEntry(e.aesStrength, bytes(password), e.data, impls);
        ASSERT_TRUE(opened.verifierMatches);
        EXPECT_TRUE(opened.authentic);
        // The decrypted bytes are still packed by the inner method named in the AES extra field
        // and are expanded before checking size and CRC.
        const auto plain = testutil::expand(e.aesMethod, opened.plain);
        ASSERT_TRUE(plain.has_value()) << "inner method " << e.aesMethod;
        EXPECT_EQ(plain->size(), want->second.size);
        EXPECT_EQ(testutil::crc32Of(*plain), want->second.crc);
        // AE-1 keeps the CRC-32 in the directory; AE-2 leaves it 0.
        if (e.aesVersion == 1) {
            EXPECT_EQ(e.crc, want->second.crc);
        }
        // The same stored bytes opened with another password must be turned away at the verifier.
        EXPECT_FALSE(
            decryptEntry(e.aesStrength, bytes("not-the-password"), e.data, impls).verifierMatches);
    }
    // Every expected name must have been met among the AES entries.
    EXPECT_EQ(seen, expected.size());
}

TEST(AesZipInterop, DecryptsFixtureArchives)
{
    struct Fixture {
        const char *path;
        const char *password;
        std::map<std::string, Expected> entries;
    };
    // One expected value per file that recurs in several fixtures.
    const Expected readme = {6818, 0x864d90bb}, secret = {26, 0x5f29d461},
                   gpl = {18092, 0x4e46f4a1};
    const Fixture fixtures[] = {
        {"zip-aes/test_read_format_zip_winzip_aes128.zip", "password", {{"README", readme}}},
        {"zip-aes/test_read_format_zip_winzip_aes256.zip", "password", {{"README", readme}}},
        {"zip-aes/test_read_format_zip_winzip_aes256_stored.zip", "password", {{"README", readme}}},
        {"zip-aes/aes_archive.zip",
         "helloworld",
         {{"secret_data_128", secret},
          {"secret_data_192", secret},
          {"secret_data_256", secret},
          {"secret_data_256_uncompressed", secret}}},
        {"zip-aes/encrypt-aes192.zip", "foofoofoo", {{"encrypted", {10, 0xfb8c5e55}}}},
        {"zip-aes/Zip.deflate.WinzipAES.zip",
         "test",
         {{"\xD1\x82\xD0\xB5\xD1\x81\xD1\x82.txt", {15498, 0x9bd160fa}},
          {"exe/test.exe", {45056, 0xcfb109c8}},
          {"jpg/test.jpg", {40372, 0x088814e3}}}},
        {"zip-aes/deflate_solid_aes.zip",
         "1",
         {{"ducati-panigale-1199.jpg", {293823, 0xedf5f6ab}},
          {"honda-cbr600rr.jpg", {154591, 0x3424afa6}},
          {"kawasaki-ninja-300.jpg", {167026, 0x5c89f301}},
          {"suzuki-gsxr750.jpg", {287349, 0xac4b6c8c}}}},
        {"zip-aes/zip-aes-ae1-bsdtar.zip",
         "secret",
         {{"gpl-2.txt", gpl}, {"hello.txt", {23, 0x038b7131}}}},
        {"zip-aes/zip-aes128-ae1-bsdtar.zip", "secret", {{"gpl-2.txt", gpl}}},
    };
    // Missing fixtures are skipped one by one; the whole test is skipped only when none is
    // present.
    std::size_t found = 0;
    for (const Fixture &f : fixtures) {
        const auto path = zev::test::fixture(f.path);
        if (path.empty())
            continue;
        ++found;
        const std::vector<std::uint8_t> zip = zev::test::readFile(path);
        for (const Impls &impls : implsToTest()) {
            // The portable paths are held to libcrypto above; one large archive through them
            // would only slow the sanitizer runs.
            if (zip.size() > 256 * 1024 && impls.aes == AesImpl::Portable &&
                implsToTest().size() > 1)
                continue;
            SCOPED_TRACE(std::string(f.path) + " " + implsName(impls));
            checkArchive(zip, f.password, f.entries, impls);
        }
    }
    if (found == 0)
        GTEST_SKIP() << "fixtures not present";
}

TEST(AesZipInterop, DecryptsWhat7zWrites)
{
    if (!zev::test::haveProgram("7z"))
        GTEST_SKIP() << "7z not installed";
    zev::test::ScratchDir dir;
    const std::vector<std::uint8_t> big = zev::test::makeRandom(100000, 41);
    zev::test::writeFile(dir / "big.bin", big);
    zev::test::writeFile(dir / "small.txt", std::string("hello"));
    zev::test::writeFile(dir / "empty.txt", std::string());
    // An empty file is stored as salt, verifier and code with no ciphertext, so its code covers
    // zero bytes.
    const std::map<std::string, Expected> expected = {
        {"big.bin", {big.size(), testutil::crc32Of(big)}},
        {"small.txt", {5, testutil::crc32Of(bytes("hello"))}},
        {"empty.txt", {0, 0}}, // data exactly salt + verifier + code: authenticated at once
    };
    for (const char *method : {"AES256", "AES128"}) {
        SCOPED_TRACE(method);
        const std::string zip = (dir / (std::string(method) + ".zip")).string();
        // -mx=0 stores the files, -mem picks the AES strength, and the shell command must exit 0.
        ASSERT_EQ(zev::test::runCommand("cd '" + dir.path().string() +
                                        "' && 7z a -tzip -mem=" + method + " -mx=0 -pSECRET '" +
                                        zip + "' big.bin small.txt empty.txt >/dev/null"),
                  0);
        checkArchive(zev::test::readFile(zip), "SECRET", expected, {aesBestImpl(), sha1BestImpl()});
    }
}

TEST(AesZipInterop, SevenZipReadsWhatWeEncrypt)
{
    if (!zev::test::haveProgram("7z"))
        GTEST_SKIP() << "7z not installed";
    zev::test::ScratchDir dir;
    const std::vector<std::uint8_t> plain = zev::test::makeBinary(70000, 42);
    for (int strength = 1; strength <= 3; ++strength) {
        for (bool tamper : {false, true}) {
            SCOPED_TRACE(testing::Message()
                         << "strength " << strength << (tamper ? ", tampered" : ""));
            testutil::Entry e;
            e.name = "data.bin";
            e.flags = 0x0001;
            e.method = 99;
            e.crc = 0; // AE-2: the authentication code replaces the CRC
            e.uncompressedSize = std::uint32_t(plain.size());
            e.dosDateTime = (45u << 25) | (1u << 21) | (1u << 16); // 2025-01-01 00:00
            e.data = encryptEntry(strength, bytes("Our Secret"), plain);
            if (tamper)
                e.data[aesZipSaltLength(strength) + 2 + 500] ^= 0x10;
            // 0x9901 extra field: version 2 (AE-2), vendor "AE", strength, inner method stored.
            const std::vector<std::uint8_t> extra = {
                0x01, 0x99, 7, 0, 2, 0, 'A', 'E', std::uint8_t(strength), 0, 0};
            const auto zip = dir / "ours.zip";
            const auto out = dir / "out.bin";
            zev::test::writeFile(zip, testutil::buildArchive(e, extra));
            // Removing the old output keeps a file from an earlier pass from passing for this
            // run's result.
            std::filesystem::remove(out);
            // -so sends the extracted content to standard output, which is redirected into out.
            const int rc = zev::test::runCommand("7z x -y -p'Our Secret' -so '" + zip.string() +
                                                 "' > '" + out.string() + "' 2>/dev/null");
            // A changed ciphertext byte must make 7z fail on the authentication code; otherwise
            // the output must equal the plaintext.
            if (tamper) {
                EXPECT_NE(rc, 0) << "7z accepted a changed ciphertext";
            } else {
                EXPECT_EQ(rc, 0);
                EXPECT_EQ(zev::test::readFile(out), plain);
            }
        }
    }
}

} // namespace
} // namespace zev::crypto
