// The traditional cipher: its key schedule and check byte against archives other tools wrote
// (fixtures, zip at run time), our encryption read back by unzip, and the byte-loop contracts.
// Also the random source of the encryption headers.
#include "crypto/traditional_cipher.h"

#include "crypto/random_bytes.h"
#include "crypto_test_util.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace zev::crypto {
namespace {

using testutil::bytes;

TEST(TraditionalCipher, EmptyPasswordLeavesInitialKeys)
{
    TraditionalCipher cipher;
    EXPECT_EQ(cipher.keys(), kTraditionalInitialKeys);
    cipher.initKeys(bytes("something").data(), 9);
    EXPECT_NE(cipher.keys(), kTraditionalInitialKeys);
    cipher.initKeys(nullptr, 0);
    EXPECT_EQ(cipher.keys(), kTraditionalInitialKeys);
}

TEST(TraditionalCipher, RoundTripsForAnySplit)
{
    const std::vector<std::uint8_t> password = bytes("secret"), plain = zev::test::makeText(5000);
    TraditionalCipher enc;
    enc.initKeys(password.data(), password.size());
    std::vector<std::uint8_t> cipherText(plain.size());
    enc.encrypt(plain.data(), cipherText.data(), plain.size());
    EXPECT_NE(cipherText, plain);

    for (std::size_t chunk : {1u, 11u, 1024u, 5000u}) {
        SCOPED_TRACE("chunks of " + std::to_string(chunk));
        TraditionalCipher dec;
        dec.initKeys(password.data(), password.size());
        std::vector<std::uint8_t> buf = cipherText;
        for (std::size_t at = 0; at < buf.size(); at += chunk)
            dec.decrypt(buf.data() + at, std::min(chunk, buf.size() - at));
        EXPECT_EQ(buf, plain);
        // Both directions advance the keys by the plaintext, so they end in the same state.
        EXPECT_EQ(dec.keys(), enc.keys());

        TraditionalCipher again;
        again.initKeys(password.data(), password.size());
        std::vector<std::uint8_t> inPlace = plain;
        for (std::size_t at = 0; at < inPlace.size(); at += chunk)
            again.encrypt(inPlace.data() + at, std::min(chunk, inPlace.size() - at));
        EXPECT_EQ(inPlace, cipherText);
    }
}

TEST(TraditionalCipher, CopyRewindsToTheSavedKeys)
{
    const std::vector<std::uint8_t> password = bytes("pw"), data = zev::test::makeRandom(300);
    TraditionalCipher cipher;
    cipher.initKeys(password.data(), password.size());
    const TraditionalCipher start = cipher;
    std::vector<std::uint8_t> first = data, second = data;
    cipher.decrypt(first.data(), first.size());
    cipher = start;
    cipher.decrypt(second.data(), second.size());
    EXPECT_EQ(first, second);
}

TEST(TraditionalCipher, HeaderCarriesTheCheckByte)
{
    const std::vector<std::uint8_t> password = bytes("hunter2");
    std::uint8_t header[kTraditionalHeaderSize];
    RandomBytes(header, 11);
    TraditionalCipher enc;
    enc.initKeys(password.data(), password.size());
    enc.encryptHeader(header, 0xA7);

    const std::vector<std::uint8_t> stored(header, header + sizeof header);
    TraditionalCipher dec;
    dec.initKeys(password.data(), password.size());
    EXPECT_EQ(dec.decryptHeader(header), 0xA7);
    EXPECT_EQ(std::vector<std::uint8_t>(header, header + sizeof header), stored)
        << "decryptHeader must not touch the caller's bytes";
    EXPECT_EQ(dec.keys(), enc.keys()) << "the keys advance past the header";
}

TEST(TraditionalCipher, CheckByteFollowsTheDataDescriptorFlag)
{
    struct Case {
        std::uint16_t flags;
        std::uint32_t crc;
        std::uint32_t dosDateTime;
        std::uint8_t check;
    };
    const Case cases[] = {
        {0x0001, 0xA1B2C3D4, 0x5A6B7C8D, 0xA1}, // CRC known up front: its high byte
        {0x0009, 0xA1B2C3D4, 0x5A6B7C8D, 0x7C}, // bit 3: high byte of the DOS time
        {0x0008, 0x00000000, 0x0000FF00, 0xFF},
        {0x0801, 0xFF000000, 0x12345678, 0xFF}, // other flag bits do not matter
    };
    for (const Case &c : cases)
        EXPECT_EQ(traditionalCheckByte(c.flags, c.crc, c.dosDateTime), c.check)
            << std::hex << c.flags;
}

// Decrypts every encrypted entry of an archive written by another tool and checks the header's
// check byte, the size and the CRC-32 of the expanded data.
void checkArchive(const std::vector<std::uint8_t> &zip, const std::string &password)
{
    const auto entries = testutil::readEntries(zip);
    ASSERT_TRUE(entries.has_value()) << "archive layout not understood";
    std::size_t encrypted = 0;
    for (const testutil::Entry &e : *entries) {
        if (!(e.flags & 1))
            continue;
        SCOPED_TRACE(e.name);
        ++encrypted;
        ASSERT_GE(e.data.size(), kTraditionalHeaderSize);
        TraditionalCipher cipher;
        cipher.initKeys(bytes(password).data(), password.size());
        EXPECT_EQ(cipher.decryptHeader(e.data.data()),
                  traditionalCheckByte(e.flags, e.crc, e.dosDateTime));
        std::vector<std::uint8_t> body(e.data.begin() + long(kTraditionalHeaderSize), e.data.end());
        cipher.decrypt(body.data(), body.size());
        const auto plain = testutil::expand(e.method, body);
        ASSERT_TRUE(plain.has_value()) << "method " << e.method;
        EXPECT_EQ(plain->size(), e.uncompressedSize);
        EXPECT_EQ(testutil::crc32Of(*plain), e.crc);
    }
    EXPECT_GT(encrypted, 0u);
}

TEST(TraditionalInterop, DecryptsFixtureArchives)
{
    struct Fixture {
        const char *path;
        const char *password;
    };
    // With and without data descriptors (the two check-byte rules), stored and deflated,
    // from several writers.
    const Fixture fixtures[] = {
        {"zip-zipcrypto/test_read_format_zip_traditional_encryption_data.zip", "12345678"},
        {"zip-zipcrypto/zipcrypto.zip", "test"},
        {"zip-zipcrypto/encrypt.zip", "foo"},
        {"zip-zipcrypto/encrypt-1234.zip", "1234"},
        {"zip-zipcrypto/zip-zipcrypto-infozip.zip", "secret"},
        {"zip-zipcrypto/zip-zipcrypto-infozip-streamed-dd.zip", "secret"},
        {"zip-zipcrypto/zip-zipcrypto-bsdtar-dd.zip", "secret"},
    };
    std::size_t found = 0;
    for (const Fixture &f : fixtures) {
        const auto path = zev::test::fixture(f.path);
        if (path.empty())
            continue;
        ++found;
        SCOPED_TRACE(f.path);
        checkArchive(zev::test::readFile(path), f.password);
    }
    if (found == 0)
        GTEST_SKIP() << "fixtures not present";
}

TEST(TraditionalInterop, DecryptsWhatZipWrites)
{
    if (!zev::test::haveProgram("zip"))
        GTEST_SKIP() << "zip not installed";
    zev::test::ScratchDir dir;
    zev::test::writeFile(dir / "text.txt", zev::test::makeText(30000, 5));
    zev::test::writeFile(dir / "random.bin", zev::test::makeRandom(4000, 6));
    zev::test::writeFile(dir / "empty.txt", std::string());
    for (const char *level : {"-0", "-6"}) {
        SCOPED_TRACE(level);
        const std::string zip = (dir / (std::string("t") + level + ".zip")).string();
        ASSERT_EQ(zev::test::runCommand("cd '" + dir.path().string() + "' && zip -q " + level +
                                        " -P 'pass word' '" + zip +
                                        "' text.txt random.bin empty.txt"),
                  0);
        checkArchive(zev::test::readFile(zip), "pass word");
    }
}

TEST(TraditionalInterop, UnzipReadsWhatWeEncrypt)
{
    if (!zev::test::haveProgram("unzip"))
        GTEST_SKIP() << "unzip not installed";
    zev::test::ScratchDir dir;
    const std::vector<std::uint8_t> password = bytes("Tr4d!tional");
    const std::vector<std::uint8_t> plain = zev::test::makeBinary(50000, 8);
    for (std::uint16_t flags : {std::uint16_t(0x0001), std::uint16_t(0x0009)}) {
        SCOPED_TRACE(flags);
        testutil::Entry e;
        e.name = "data.bin";
        e.flags = flags;
        e.method = 0;
        e.crc = testutil::crc32Of(plain);
        e.uncompressedSize = std::uint32_t(plain.size());
        e.dosDateTime = (44u << 25) | (7u << 21) | (14u << 16) | (13u << 11) | (37u << 5);
        // The sizes and CRC are in the headers even with bit 3 set, which readers accept; only
        // the check byte changes.
        e.data.resize(kTraditionalHeaderSize);
        RandomBytes(e.data.data(), kTraditionalHeaderSize - 1);
        TraditionalCipher cipher;
        cipher.initKeys(password.data(), password.size());
        cipher.encryptHeader(e.data.data(), traditionalCheckByte(flags, e.crc, e.dosDateTime));
        e.data.resize(kTraditionalHeaderSize + plain.size());
        cipher.encrypt(plain.data(), e.data.data() + kTraditionalHeaderSize, plain.size());

        const auto zip = dir / "ours.zip";
        const auto out = dir / "out.bin";
        zev::test::writeFile(zip, testutil::buildArchive(e, {}));
        std::filesystem::remove(out);
        ASSERT_EQ(zev::test::runCommand("unzip -p -P 'Tr4d!tional' '" + zip.string() + "' > '" +
                                        out.string() + "'"),
                  0);
        EXPECT_EQ(zev::test::readFile(out), plain);
        // A wrong password fails the check byte here (unzip tests the same byte we set).
        EXPECT_NE(
            zev::test::runCommand("unzip -p -P 'wrong' '" + zip.string() + "' > /dev/null 2>&1"),
            0);
    }
}

TEST(RandomBytes, FillsEveryByteAndDiffersBetweenCalls)
{
    // 1000 bytes exceed one getrandom request's guaranteed size (256) on some kernels.
    std::vector<std::uint8_t> a(1000, 0), b(1000, 0);
    RandomBytes(a.data(), a.size());
    RandomBytes(b.data(), b.size());
    EXPECT_NE(a, b);
    // A zero tail would show a short read left unfilled; 32 zero bytes by chance is 2^-256.
    EXPECT_NE(std::vector<std::uint8_t>(a.end() - 32, a.end()), std::vector<std::uint8_t>(32, 0));
    RandomBytes(nullptr, 0);
}

} // namespace
} // namespace zev::crypto
