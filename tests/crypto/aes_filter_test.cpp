// The AES entry filters: both directions in odd chunks for every strength, the authentication
// status after changed, cut and empty data, wrong passwords, what the filters refuse, and an
// entry we write read back by 7z.
#include "crypto/aes_filter.h"

#include "crypto_test_util.h"
#include "io/memory_stream.h"
#include "io/window_stream.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

namespace zev::crypto {
namespace {

using testutil::bytes;

// Fills aesZipSaltLength(strength) bytes with seed + 17 * i, cut to 8 bits. Seed 1 gives 1, 18,
// 35, and so on, so the stored bytes of an entry repeat exactly for the same arguments.
std::vector<std::uint8_t> saltFor(int strength, std::uint8_t seed)
{
    std::vector<std::uint8_t> salt(aesZipSaltLength(strength));
    for (std::size_t i = 0; i < salt.size(); ++i)
        salt[i] = std::uint8_t(seed + 17 * i);
    return salt;
}

// The stored bytes of an entry: salt, verifier, `plain` encrypted (written in pieces of
// `chunk`), code.
std::vector<std::uint8_t> encryptEntry(int strength, const std::string &password,
                                       const std::vector<std::uint8_t> &plain,
                                       std::size_t chunk = 4096, std::uint8_t seed = 1)
{
    // Declared before the filter, so it outlives the filter that is given its raw pointer.
    auto out = CreateMemoryStream();
    const std::vector<std::uint8_t> salt = saltFor(strength, seed);
    auto filter = CreateAesEncryptFilterWithSalt(out.get(), strength, bytes(password).data(),
                                                 password.size(), salt.data());
    // The filter puts out salt and verifier when it is created, before any Write, so the stream
    // already holds exactly the header.
    EXPECT_EQ(out->Bytes().size(), aesZipHeaderSize(strength)) << "salt and verifier first";
    for (std::size_t at = 0; at < plain.size(); at += chunk) {
        // The last piece is the remainder: 9000 bytes in chunks of 4093 go as 4093, 4093 and 814.
        const auto n = std::uint32_t(std::min(chunk, plain.size() - at));
        EXPECT_EQ(filter->Write(plain.data() + at, n), n);
    }
    // Tell counts the plain bytes taken, not the header bytes written.
    EXPECT_EQ(filter->Tell(), plain.size());
    // Close appends the 10-byte code, so StoredSize then equals header plus data plus code.
    filter->Close();
    EXPECT_EQ(filter->StoredSize(), out->Bytes().size());
    return out->Bytes();
}

// Reads salt and verifier from `raw` (which may hand them out in pieces) and tries the password.
ZevPtr<AesDecryptFilter> openFilter(ZevStream *raw, int strength, const std::string &password,
                                    std::uint64_t storedSize)
{
    // The header is the salt followed by the verifier. Read may return fewer bytes than asked, so
    // the loop keeps asking until the buffer is full or a zero return marks the end of raw.
    std::vector<std::uint8_t> header(aesZipHeaderSize(strength));
    std::size_t got = 0;
    while (got < header.size())
        if (const std::uint32_t n =
                raw->Read(header.data() + got, std::uint32_t(header.size() - got)))
            got += n;
        else
            break;
    // A short header is only reported here; the filter is still asked for with whatever was read.
    EXPECT_EQ(got, header.size());
    // raw now stands just past the header, where the filter reads its data. storedSize is the
    // whole entry with its header, as the directory gives it.
    return CreateAesDecryptFilter(raw, strength, header.data(), bytes(password).data(),
                                  password.size(), storedSize);
}

// Asks for at most chunk bytes a call and stops at the first Read that returns 0.
std::vector<std::uint8_t> readInChunks(ZevStream &stream, std::size_t chunk)
{
    std::vector<std::uint8_t> out, buf(chunk);
    while (std::uint32_t n = stream.Read(buf.data(), std::uint32_t(chunk)))
        out.insert(out.end(), buf.begin(), buf.begin() + n);
    return out;
}

// Passes only when f throws a ZevException with the given code. Returning normally is a failure,
// and other exception types are not caught here.
void expectCode(const std::function<void()> &f, int code, const char *what)
{
    try {
        f();
        ADD_FAILURE() << what << ": no error";
    } catch (const ZevException &ex) {
        EXPECT_EQ(ex.Code(), code) << what;
    }
}

TEST(AesFilter, RoundTripsInOddChunks)
{
    const std::vector<std::uint8_t> plain = zev::test::makeBinary(9000, 51);
    for (int strength = 1; strength <= 3; ++strength) {
        // None of 1, 31 and 4093 is a multiple of 16, so writes and reads split the counter blocks
        // at varying offsets.
        for (std::size_t chunk : {1u, 31u, 4093u}) {
            SCOPED_TRACE(testing::Message() << "strength " << strength << ", chunks of " << chunk);
            const std::vector<std::uint8_t> stored = encryptEntry(strength, "pw", plain, chunk);
            // Counter mode adds no padding: the stored size is the header, exactly the plain
            // length and the 10-byte code.
            ASSERT_EQ(stored.size(), aesZipHeaderSize(strength) + plain.size() + 10);
            auto raw = CreateMemoryStream(stored);
            auto filter = openFilter(raw.get(), strength, "pw", stored.size());
            ASSERT_TRUE(filter);
            // DataLength is storedSize less the header and the code.
            EXPECT_EQ(filter->DataLength(), plain.size());
            // Nothing has been read yet, so the code cannot have been checked.
            EXPECT_FALSE(filter->Checked());
            // The code behind the data never comes out as data.
            EXPECT_EQ(readInChunks(*filter, chunk), plain);
            EXPECT_TRUE(filter->Checked()) << "checked with the last data byte";
            EXPECT_EQ(filter->AuthenticationResult(), 0);
            EXPECT_EQ(filter->Tell(), plain.size());
            // The filter took the code bytes from raw too, though it never returned them as data.
            EXPECT_EQ(raw->Tell(), stored.size());
        }
    }
}

// A changed or missing byte anywhere after the header: the data still come out, the status
// says 1107.
TEST(AesFilter, AuthenticationStatus)
{
    const std::vector<std::uint8_t> plain = zev::test::makeText(3000, 52);
    const std::vector<std::uint8_t> good = encryptEntry(2, "pw", plain);
    const std::size_t header = aesZipHeaderSize(2);
    // Each case changes a copy of the good entry. dataIntact says whether the output should still
    // equal plain, and status gives the expected verdict.
    struct Case {
        const char *name;
        std::function<void(std::vector<std::uint8_t> &)> change;
        bool dataIntact;
        std::int32_t status;
    };
    // The code is the last 10 bytes, so s.size() - 11 is the last data byte. Cutting 4 or 10 bytes
    // removes only code and leaves the data whole, while cutting 500 also drops 490 data bytes.
    const Case cases[] = {
        {"untouched", [](auto &) {}, true, 0},
        {"first data byte", [&](auto &s) { s[header] ^= 1; }, false, 1107},
        {"last data byte", [&](auto &s) { s[s.size() - 11] ^= 0x80; }, false, 1107},
        {"code byte", [](auto &s) { s[s.size() - 1] ^= 1; }, true, 1107},
        {"code cut short", [](auto &s) { s.resize(s.size() - 4); }, true, 1107},
        {"code missing", [](auto &s) { s.resize(s.size() - 10); }, true, 1107},
        {"data cut short", [](auto &s) { s.resize(s.size() - 500); }, false, 1107},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::uint8_t> stored = good;
        c.change(stored);
        auto raw = CreateMemoryStream(stored);
        // The directory still gives the original size: the raw stream ends early when cut.
        auto filter = openFilter(raw.get(), 2, "pw", good.size());
        ASSERT_TRUE(filter);
        const std::vector<std::uint8_t> out = readInChunks(*filter, 1000);
        if (c.dataIntact) {
            EXPECT_EQ(out, plain);
        } else {
            EXPECT_NE(out, plain);
            // A flipped byte gives as many bytes with different values, and a cut gives fewer;
            // neither gives more than plain.
            EXPECT_LE(out.size(), plain.size());
        }
        // Even when raw ended early, reading to the end leaves the filter checked, with the
        // failing status.
        EXPECT_TRUE(filter->Checked());
        EXPECT_EQ(filter->AuthenticationResult(), c.status);
    }
}

// The raw bytes lent in place or only read, in pieces that split the counter blocks and the code
// anywhere: the same data and the same verdict, and the code never comes out as data.
TEST(AesFilter, LentAndReadInputGiveTheSameDataAndVerdict)
{
    const std::vector<std::uint8_t> plain = zev::test::makeBinary(40000, 55);
    const std::vector<std::uint8_t> good = encryptEntry(3, "pw", plain);
    struct Case {
        const char *name;
        std::function<void(std::vector<std::uint8_t> &)> change;
        std::int32_t status;
    };
    const Case cases[] = {
        {"untouched", [](auto &) {}, 0},
        {"last data byte", [](auto &s) { s[s.size() - 11] ^= 0x80; }, 1107},
        {"code cut short", [](auto &s) { s.resize(s.size() - 4); }, 1107},
        {"data cut short", [](auto &s) { s.resize(s.size() - 500); }, 1107},
    };
    for (const Case &c : cases) {
        std::vector<std::uint8_t> stored = good;
        c.change(stored);
        std::vector<std::uint8_t> expected = plain;
        // When more than the code is missing, the filter hands out every byte raw had after the
        // header. Cutting 500 leaves 40000 + 10 - 500 = 39510 bytes, expected as the start of
        // plain.
        if (stored.size() + 10 < good.size())
            expected.resize(stored.size() - aesZipHeaderSize(3));
        // Flipping a stored data bit flips the same output bit. So only the changed-byte case
        // (failing status, length kept) expects its last byte xored with 0x80, and the cut cases
        // xor with 0.
        expected.back() ^= c.status && stored.size() == good.size() ? 0x80 : 0;
        // A piece of 1 << 30 exceeds any request, so that case never splits the input.
        for (std::uint32_t piece : {1u, 31u, 4093u, 1u << 30})
            for (bool lends : {true, false}) {
                SCOPED_TRACE(testing::Message()
                             << c.name << ", pieces of " << piece << (lends ? " lent" : " read"));
                auto raw =
                    ZevMake<testutil::Pieces>(CreateMemoryStream(stored).get(), piece, lends);
                // The directory size stays good.size() even when stored was cut.
                auto filter = openFilter(raw.get(), 3, "pw", good.size());
                ASSERT_TRUE(filter);
                EXPECT_EQ(readInChunks(*filter, 65536), expected);
                EXPECT_EQ(filter->AuthenticationResult(), c.status);
                // The counter shows which road the filter took: Lend is used at least once when
                // offered, and never otherwise.
                EXPECT_EQ(raw->lends > 0, lends);
            }
    }
}

TEST(AesFilter, EntryWithoutDataIsCheckedAtOnce)
{
    for (int strength = 1; strength <= 3; ++strength) {
        SCOPED_TRACE(strength);
        std::vector<std::uint8_t> stored = encryptEntry(strength, "pw", {});
        ASSERT_EQ(stored.size(), aesZipHeaderSize(strength) + 10);
        // The second pass flips a code byte of the same vector, which the first pass left
        // unchanged.
        for (bool tamper : {false, true}) {
            if (tamper)
                stored.back() ^= 1;
            auto raw = CreateMemoryStream(stored);
            auto filter = openFilter(raw.get(), strength, "pw", stored.size());
            ASSERT_TRUE(filter);
            // With no data to wait for, the code is checked as soon as the filter is created,
            // before any Read.
            EXPECT_TRUE(filter->Checked());
            EXPECT_EQ(filter->AuthenticationResult(), tamper ? 1107 : 0);
            std::uint8_t byte;
            EXPECT_EQ(filter->Read(&byte, 1), 0u);
            EXPECT_EQ(filter->GetCapabilities(nullptr) & cap::kAtEnd, cap::kAtEnd);
        }
    }
}

TEST(AesFilter, WrongPasswordsAndBadEntriesGiveNullWithoutReading)
{
    const std::vector<std::uint8_t> stored = encryptEntry(3, "right", bytes("some data"));
    const std::size_t header = aesZipHeaderSize(3);
    struct Case {
        const char *name;
        int strength;
        std::string password;
    };
    // A password one byte longer, an empty one, one over 128 bytes, and strengths outside 1..3 all
    // give null, like a wrong password.
    const Case cases[] = {
        {"wrong password", 3, "wrong"}, {"right password, one byte longer", 3, "right!"},
        {"empty password", 3, ""},      {"password over 128 bytes", 3, std::string(129, 'r')},
        {"strength 0", 0, "right"},     {"strength 4", 4, "right"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        auto raw = CreateMemoryStream(stored);
        // The stream is placed past the header, where openFilter would leave it, and the header
        // bytes are passed straight from stored.
        raw->Seek(std::int64_t(header), kSeekBegin, kCurrentVolume);
        EXPECT_FALSE(CreateAesDecryptFilter(raw.get(), c.strength, stored.data(),
                                            bytes(c.password).data(), c.password.size(),
                                            stored.size()));
        // Each refusal is decided from the header alone, so raw stays where it was put.
        EXPECT_EQ(raw->Tell(), header) << "a failed attempt reads nothing";
    }
    // A null empty password is the empty password.
    const std::vector<std::uint8_t> empty = encryptEntry(1, "", bytes("x"));
    auto raw = CreateMemoryStream(empty);
    raw->Seek(std::int64_t(aesZipHeaderSize(1)), kSeekBegin, kCurrentVolume);
    auto filter = CreateAesDecryptFilter(raw.get(), 1, empty.data(), nullptr, 0, empty.size());
    ASSERT_TRUE(filter);
    // Chunks of 8 are larger than the one data byte, so the first Read returns 1 and the second 0.
    EXPECT_EQ(readInChunks(*filter, 8), bytes("x"));
    EXPECT_EQ(filter->AuthenticationResult(), 0);
}

TEST(AesFilter, EarlyVerdictReadsTheRestFirst)
{
    const std::vector<std::uint8_t> plain = zev::test::makeRandom(5000, 53);
    for (bool tamper : {false, true}) {
        SCOPED_TRACE(tamper);
        std::vector<std::uint8_t> stored = encryptEntry(1, "pw", plain);
        if (tamper)
            stored[stored.size() - 100] ^= 4; // past the part read before the verdict
        auto raw = CreateMemoryStream(stored);
        auto filter = openFilter(raw.get(), 1, "pw", stored.size());
        ASSERT_TRUE(filter);
        std::vector<std::uint8_t> part(1000);
        // Only 1000 of the 5000 bytes have been read when the verdict is asked for.
        ASSERT_EQ(filter->Read(part.data(), 1000), 1000u);
        // AuthenticationResult reads and decrypts the rest itself before answering, which moves
        // Position to the data length.
        EXPECT_EQ(filter->AuthenticationResult(), tamper ? 1107 : 0);
        EXPECT_EQ(filter->Position(), plain.size());
    }
    // Closed before the end: the code was never checked, so it cannot be vouched for.
    const std::vector<std::uint8_t> stored = encryptEntry(1, "pw", plain);
    auto raw = CreateMemoryStream(stored);
    auto filter = openFilter(raw.get(), 1, "pw", stored.size());
    ASSERT_TRUE(filter);
    filter->Close();
    EXPECT_EQ(filter->AuthenticationResult(), 1107);
}

TEST(AesFilter, ReadsOnlyItsWindow)
{
    // The entry inside a larger stream, bounded by a window as the reader gives it.
    const std::vector<std::uint8_t> plain = zev::test::makeText(2000, 54);
    const std::vector<std::uint8_t> stored = encryptEntry(3, "pw", plain);
    // The file has 64 bytes of 0xAA on each side. The window starts at offset 64 and is
    // stored.size() long, so the filter finds the right code only if it stops at the end of the
    // window.
    std::vector<std::uint8_t> file(64 + stored.size() + 64, 0xAA);
    std::copy(stored.begin(), stored.end(), file.begin() + 64);
    auto inner = CreateMemoryStream(file);
    auto window = CreateWindowStream(inner.get(), 64, stored.size());
    auto filter = openFilter(window.get(), 3, "pw", stored.size());
    ASSERT_TRUE(filter);
    EXPECT_EQ(readInChunks(*filter, 4093), plain);
    EXPECT_EQ(filter->AuthenticationResult(), 0);
}

TEST(AesFilter, RefusesWhatItCannotDo)
{
    const std::vector<std::uint8_t> stored = encryptEntry(1, "pw", bytes("abcdef"));
    auto raw = CreateMemoryStream(stored);
    auto dec = openFilter(raw.get(), 1, "pw", stored.size());
    ASSERT_TRUE(dec);
    std::uint8_t buf[8];
    // The memory stream offers 0x25E: reading forward is all that is left.
    EXPECT_EQ(dec->GetCapabilities(nullptr), 0x202u);
    // A seek of 0 from the current place is a position query; it is allowed and answers 0.
    EXPECT_EQ(dec->Seek(0, kSeekCurrent, kCurrentVolume), 0u);
    expectCode([&] { dec->Seek(0, kSeekBegin, kCurrentVolume); }, 206, "rewind");
    expectCode([&] { dec->Seek(1, kSeekCurrent, kCurrentVolume); }, 206, "skip");
    expectCode([&] { dec->Write(buf, 1); }, 208, "write");
    expectCode([&] { dec->SetSize(1); }, 209, "set size");
    // A null buffer is refused with 104, here for a count of 1.
    expectCode([&] { dec->Read(nullptr, 1); }, 104, "null buffer");
    // An 8-byte read returns the 6 data bytes; the code behind them is not handed out.
    EXPECT_EQ(dec->Read(buf, 8), 6u);
    // Once the data are read to the end, bit 0x1 is added to the earlier 0x202.
    EXPECT_EQ(dec->GetCapabilities(nullptr), 0x203u);
    dec->Close();
    // After Close, Read throws 201 instead of returning 0.
    expectCode([&] { dec->Read(buf, 1); }, 201, "read after close");
    expectCode([&] { CreateAesDecryptFilter(nullptr, 1, stored.data(), nullptr, 0, 99); }, 104,
               "no stream");
    // A stored size of 19 leaves no room for the strength-1 header and the 10-byte code, so
    // creation throws 502 instead of returning null.
    expectCode([&] { CreateAesDecryptFilter(raw.get(), 1, stored.data(), nullptr, 0, 19); }, 502,
               "no room for the code");

    auto out = CreateMemoryStream();
    auto enc = CreateAesEncryptFilter(out.get(), 2, bytes("pw").data(), 2);
    EXPECT_EQ(enc->GetCapabilities(nullptr), 0x00Cu);
    expectCode([&] { enc->Read(buf, 1); }, 207, "read from the encrypter");
    expectCode([&] { enc->Seek(0, kSeekBegin, kCurrentVolume); }, 206, "rewind the encrypter");
    // Finish writes the code; after it, the encrypter takes no more data.
    enc->Finish();
    expectCode([&] { enc->Write(buf, 1); }, 201, "write after the code");
    // Close after Finish adds no second code, as the size check below shows.
    enc->Close();
    EXPECT_EQ(out->Bytes().size(), aesZipHeaderSize(2) + 10) << "one code only";
    // Strengths 0 and 4 throw 104 here, where the decrypter returned null for them.
    for (int strength : {0, 4})
        expectCode([&] { CreateAesEncryptFilter(out.get(), strength, nullptr, 0); }, 104,
                   "bad strength");
    // One byte over the 128-byte limit that the decrypter also refused.
    const std::string tooLong(129, 'x');
    expectCode([&] { CreateAesEncryptFilter(out.get(), 1, bytes(tooLong).data(), 129); }, 104,
               "password too long");
}

TEST(AesFilterInterop, SevenZipReadsWhatTheFilterWrites)
{
    if (!zev::test::haveProgram("7z"))
        GTEST_SKIP() << "7z not installed";
    zev::test::ScratchDir dir;
    const std::vector<std::uint8_t> plain = zev::test::makeBinary(30000, 55);
    testutil::Entry e;
    e.name = "data.bin";
    // Bit 0 of the general flags marks the entry encrypted, and method 99 marks AES, with the real
    // method carried in the extra field.
    e.flags = 0x0001;
    e.method = 99;
    e.crc = testutil::crc32Of(plain); // AE-1 keeps the CRC
    e.uncompressedSize = std::uint32_t(plain.size());
    // DOS layout: years since 1980 from bit 25, month from bit 21, day from bit 16, and a time of
    // zero.
    e.dosDateTime = (45u << 25) | (1u << 21) | (1u << 16);
    auto out = CreateMemoryStream();
    // The length 9 is the byte count of "Filter pw".
    auto filter = CreateAesEncryptFilter(out.get(), 3, bytes("Filter pw").data(), 9);
    filter->Write(plain.data(), std::uint32_t(plain.size()));
    filter->Close();
    e.data = out->Bytes();
    // 0x9901 extra field: version 1 (AE-1), vendor "AE", strength 3, inner method stored.
    const std::vector<std::uint8_t> extra = {0x01, 0x99, 7, 0, 1, 0, 'A', 'E', 3, 0, 0};
    const auto zip = dir / "ours.zip";
    const auto extracted = dir / "out.bin";
    zev::test::writeFile(zip, testutil::buildArchive(e, extra));
    // 7z writes the single entry to standard output with the password given. A zero exit status is
    // required before the bytes are compared.
    ASSERT_EQ(zev::test::runCommand("7z x -y -p'Filter pw' -so '" + zip.string() + "' > '" +
                                    extracted.string() + "' 2>/dev/null"),
              0);
    EXPECT_EQ(zev::test::readFile(extracted), plain);
}

} // namespace
} // namespace zev::crypto
