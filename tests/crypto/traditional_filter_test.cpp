// The traditional cipher's filters: both directions in odd chunks, the header they write and
// check, rewinding, what they refuse, and an entry we write read back by unzip.
#include "crypto/traditional_filter.h"

#include "crypto/random_bytes.h"
#include "crypto_test_util.h"
#include "io/memory_stream.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace zev::crypto {
namespace {

using testutil::bytes;

// Passes everything through but hides the capabilities named, or takes at most `limit` bytes
// in all, to stand in for streams that cannot tell their position or that run out of room.
class Restricted final : public ZevFilter {
public:
    Restricted(ZevStream *inner, std::uint32_t hiddenCaps, std::uint64_t limit = ~0ull)
        : ZevFilter(inner), m_hidden(hiddenCaps), m_limit(limit)
    {
    }
    std::uint32_t GetCapabilities(ZevStat *record) override
    {
        // The inner filter's capability bits with the hidden ones cleared; hiding cap::kTell this
        // way is what makes the decrypting filter below refuse to rewind.
        return ZevFilter::GetCapabilities(record) & ~m_hidden;
    }
    std::uint32_t Write(const void *buffer, std::uint32_t count) override
    {
        // Clamps each write to what is left of the budget and spends it before passing on; once
        // the budget is zero the inner stream is never called and 0 comes back, a short write the
        // encrypter must report.
        const auto n = std::uint32_t(std::min<std::uint64_t>(count, m_limit));
        m_limit -= n;
        return n ? ZevFilter::Write(buffer, n) : 0;
    }

private:
    std::uint32_t m_hidden;
    std::uint64_t m_limit;
};

// Keeps reading until Read returns 0, appending only the n bytes each call gave, so a last short
// read adds no stale bytes from the buffer.
std::vector<std::uint8_t> readInChunks(ZevStream &stream, std::size_t chunk)
{
    std::vector<std::uint8_t> out, buf(chunk);
    while (std::uint32_t n = stream.Read(buf.data(), std::uint32_t(chunk)))
        out.insert(out.end(), buf.begin(), buf.begin() + n);
    return out;
}

// Encrypts `plain` through the filter, written in pieces of `chunk` bytes.
std::vector<std::uint8_t> encryptThroughFilter(const std::string &password,
                                               const std::vector<std::uint8_t> &plain,
                                               std::uint8_t checkByte, std::size_t chunk)
{
    auto out = CreateMemoryStream();
    // Creating the filter writes the encrypted header at once, so the output holds exactly the
    // header before any data is written.
    auto filter = CreateTraditionalEncryptFilter(out.get(), bytes(password).data(), password.size(),
                                                 checkByte);
    EXPECT_EQ(out->Bytes().size(), kTraditionalHeaderSize) << "header written at creation";
    for (std::size_t at = 0; at < plain.size(); at += chunk) {
        const auto n = std::uint32_t(std::min(chunk, plain.size() - at));
        EXPECT_EQ(filter->Write(plain.data() + at, n), n);
    }
    // Tell and BytesWritten count plaintext bytes only, not the header that precedes them in the
    // output.
    EXPECT_EQ(filter->Tell(), plain.size());
    EXPECT_EQ(filter->BytesWritten(), plain.size());
    filter->Close();
    return out->Bytes();
}

// Reads the header from `raw` and tries the password.
ZevPtr<TraditionalDecryptFilter> openFilter(ZevStream *raw, const std::string &password,
                                            std::uint8_t checkByte)
{
    std::uint8_t header[kTraditionalHeaderSize];
    // The header is read first, leaving raw just past it, and is then handed over separately; the
    // filter reads data from raw's current position.
    EXPECT_EQ(raw->Read(header, sizeof header), sizeof header);
    return CreateTraditionalDecryptFilter(raw, header, bytes(password).data(), password.size(),
                                          checkByte);
}

TEST(TraditionalFilter, RoundTripsInOddChunks)
{
    const std::vector<std::uint8_t> plain = zev::test::makeBinary(10000, 31);
    const std::uint32_t crc = testutil::crc32Of(plain);
    // The low 16 bits are (8 << 11) = 0x4000, so with flag bit 3 the check byte is
    // uint8_t(dosDateTime >> 8) = 0x40; without it the check byte is the CRC's high byte.
    const std::uint32_t dosDateTime = (43u << 25) | (2u << 21) | (1u << 16) | (8u << 11);
    for (std::uint16_t flags : {std::uint16_t(0x0001), std::uint16_t(0x0009)}) {
        // An empty password leaves the initial keys, and 200 bytes of 0xE9 cover long passwords
        // with the high bit set.
        for (const std::string &password :
             std::vector<std::string>{"", "secret", std::string(200, '\xE9')}) {
            // Neither 31 nor 4093 divides 10000 (10000 = 2 × 4093 + 1814), so the last write and
            // read are short.
            for (std::size_t chunk : {1u, 31u, 4093u}) {
                SCOPED_TRACE(testing::Message() << "flags " << flags << ", password length "
                                                << password.size() << ", chunks of " << chunk);
                const std::uint8_t check = traditionalCheckByte(flags, crc, dosDateTime);
                const std::vector<std::uint8_t> stored =
                    encryptThroughFilter(password, plain, check, chunk);
                ASSERT_EQ(stored.size(), kTraditionalHeaderSize + plain.size());

                // Header byte 11 carries the check byte of the flag's rule, under the cipher.
                TraditionalCipher probe;
                probe.initKeys(bytes(password).data(), password.size());
                EXPECT_EQ(probe.decryptHeader(stored.data()), check);
                // Checks the flag rule directly against the inputs, independent of
                // traditionalCheckByte.
                EXPECT_EQ(check,
                          flags & 8 ? std::uint8_t(dosDateTime >> 8) : std::uint8_t(crc >> 24));

                auto raw = CreateMemoryStream(stored);
                auto filter = openFilter(raw.get(), password, check);
                ASSERT_TRUE(filter);
                EXPECT_EQ(readInChunks(*filter, chunk), plain);
                EXPECT_EQ(filter->Tell(), plain.size());
            }
        }
    }
}

TEST(TraditionalFilter, RewindYieldsTheSamePlaintext)
{
    const std::vector<std::uint8_t> plain = zev::test::makeText(5000, 32);
    const std::vector<std::uint8_t> stored = encryptThroughFilter("pw", plain, 0x42, 5000);
    auto raw = CreateMemoryStream(stored);
    auto filter = openFilter(raw.get(), "pw", 0x42);
    ASSERT_TRUE(filter);
    for (std::size_t partial : {0u, 1u, 1234u, 5000u}) {
        SCOPED_TRACE(partial);
        // One spare byte keeps buf.data() valid when partial is 0.
        std::vector<std::uint8_t> buf(partial + 1);
        EXPECT_EQ(filter->Read(buf.data(), std::uint32_t(partial)), partial);
        // Seek returns the new position; the second rewind at the end of the loop lets each pass
        // start again from byte 0.
        EXPECT_EQ(filter->Seek(0, kSeekBegin, kCurrentVolume), 0u);
        EXPECT_EQ(filter->Tell(), 0u);
        EXPECT_EQ(readInChunks(*filter, 777), plain);
        EXPECT_EQ(filter->Seek(0, kSeekBegin, kCurrentVolume), 0u);
    }
}

TEST(TraditionalFilter, WrongPasswordGivesNullAndReadsNothing)
{
    const std::vector<std::uint8_t> stored = encryptThroughFilter("right", bytes("data"), 0x99, 4);
    // Find wrong passwords that miss the check byte (most do; one in 256 passes it).
    int refused = 0;
    // Each wrong password passes the check byte with chance 1/256, so requiring 17 refusals out of
    // 20 leaves room for up to three chance passes.
    for (int i = 0; i < 20; ++i) {
        auto raw = CreateMemoryStream(stored);
        const std::string wrong = "wrong" + std::to_string(i);
        auto filter = openFilter(raw.get(), wrong, 0x99);
        // A refused or accepted attempt leaves raw just past the header; opening reads nothing
        // more.
        EXPECT_EQ(raw->Tell(), kTraditionalHeaderSize);
        refused += filter ? 0 : 1;
    }
    EXPECT_GE(refused, 17);
    // The right password still opens after failed attempts on the same header.
    auto raw = CreateMemoryStream(stored);
    std::uint8_t header[kTraditionalHeaderSize];
    raw->Read(header, sizeof header);
    // The right password with the expected byte 0x98 instead of 0x99 is refused, so the comparison
    // is against the caller's byte; the header is left intact, since the next call on the same
    // bytes opens.
    EXPECT_FALSE(CreateTraditionalDecryptFilter(raw.get(), header, bytes("right").data(), 5, 0x98));
    auto filter = CreateTraditionalDecryptFilter(raw.get(), header, bytes("right").data(), 5, 0x99);
    ASSERT_TRUE(filter);
    EXPECT_EQ(readInChunks(*filter, 10), bytes("data"));
}

void expectCode(const std::function<void()> &f, int code, const char *what)
{
    try {
        f();
        ADD_FAILURE() << what << ": no error";
    } catch (const ZevException &ex) {
        EXPECT_EQ(ex.Code(), code) << what;
    }
}

TEST(TraditionalFilter, RefusesWhatItCannotDo)
{
    const std::vector<std::uint8_t> stored = encryptThroughFilter("pw", bytes("abcdef"), 1, 6);
    auto raw = CreateMemoryStream(stored);
    auto dec = openFilter(raw.get(), "pw", 1);
    ASSERT_TRUE(dec);
    std::uint8_t buf[8];
    // The memory stream offers 0x25E; reading forward and rewinding is all that is left.
    EXPECT_EQ(dec->GetCapabilities(nullptr), 0x20Au);
    // The class id hands back the object as a ZevStream pointer, compared through the same cast.
    EXPECT_EQ(dec->QueryInterface(TraditionalDecryptFilter::kClassId),
              static_cast<void *>(static_cast<ZevStream *>(dec.get())));
    expectCode([&] { dec->Write(buf, 1); }, 208, "write");
    expectCode([&] { dec->Seek(1, kSeekCurrent, kCurrentVolume); }, 206, "seek forward");
    expectCode([&] { dec->Seek(2, kSeekBegin, kCurrentVolume); }, 206, "seek to 2");
    expectCode([&] { dec->Seek(0, kSeekEnd, kCurrentVolume); }, 206, "seek to the end");
    expectCode([&] { dec->SetSize(3); }, 209, "set size");
    expectCode([&] { dec->Read(nullptr, 1); }, 104, "null buffer");
    // After Close every further Read or Tell throws 201.
    dec->Close();
    expectCode([&] { dec->Read(buf, 1); }, 201, "read after close");
    expectCode([&] { dec->Tell(); }, 201, "tell after close");

    // A raw stream that cannot tell its position: reading works, rewinding does not.
    auto raw2 = CreateMemoryStream(stored);
    // Only cap::kTell is hidden: forward reads still work, while rewinding is refused with 206.
    auto blind = ZevMake<Restricted>(raw2.get(), cap::kTell);
    auto dec2 = openFilter(blind.get(), "pw", 1);
    ASSERT_TRUE(dec2);
    EXPECT_EQ(readInChunks(*dec2, 3), bytes("abcdef"));
    expectCode([&] { dec2->Seek(0, kSeekBegin, kCurrentVolume); }, 206, "rewind without tell");

    auto out = CreateMemoryStream();
    // A null password of length 0 is accepted by the encrypter, and the header is still written.
    auto enc = CreateTraditionalEncryptFilter(out.get(), nullptr, 0, 0);
    EXPECT_EQ(enc->GetCapabilities(nullptr), 0x00Cu);
    expectCode([&] { enc->Read(buf, 1); }, 207, "read from the encrypting filter");
    expectCode([&] { enc->Seek(0, kSeekBegin, kCurrentVolume); }, 206, "rewind the encrypter");
    expectCode([&] { enc->SetSizeRelative(1); }, 209, "set size of the encrypter");
    expectCode([&] { CreateTraditionalEncryptFilter(nullptr, nullptr, 0, 0); }, 104, "no output");
    // Both factories check their required pointers and throw 104 before doing anything else.
    expectCode([&] { CreateTraditionalDecryptFilter(raw.get(), nullptr, nullptr, 0, 0); }, 104,
               "no header");
}

TEST(TraditionalFilter, ShortWriteIsAnError)
{
    auto out = CreateMemoryStream();
    // Room for the header and 1500 data bytes: the second 1 KB chunk is cut.
    auto limited = ZevMake<Restricted>(out.get(), 0, kTraditionalHeaderSize + 1500);
    auto enc = CreateTraditionalEncryptFilter(limited.get(), bytes("pw").data(), 2, 7);
    const std::vector<std::uint8_t> plain(3000, 'a');
    expectCode([&] { enc->Write(plain.data(), 3000); }, 202, "full output");
    // BytesWritten counts the 1500 plaintext bytes that got through before the failure.
    EXPECT_EQ(enc->BytesWritten(), 1500u);

    // Five bytes are less than a header, so creating the encrypter already fails with 202 and no
    // filter is returned.
    auto tiny = ZevMake<Restricted>(out.get(), 0, 5);
    expectCode([&] { CreateTraditionalEncryptFilter(tiny.get(), nullptr, 0, 0); }, 202,
               "header cut");
}

TEST(TraditionalFilterInterop, UnzipReadsWhatTheFilterWrites)
{
    if (!zev::test::haveProgram("unzip"))
        GTEST_SKIP() << "unzip not installed";
    zev::test::ScratchDir dir;
    const std::vector<std::uint8_t> plain = zev::test::makeText(40000, 33);
    testutil::Entry e;
    e.name = "text.txt";
    e.flags = 0x0009; // check byte from the time, as a streaming writer must
    e.method = 0;
    e.crc = testutil::crc32Of(plain);
    e.uncompressedSize = std::uint32_t(plain.size());
    // The low 16 bits are (23 << 11) | (59 << 5) | 29 = 0xBF7D, so the time rule gives check byte
    // 0xBF.
    e.dosDateTime = (45u << 25) | (6u << 21) | (30u << 16) | (23u << 11) | (59u << 5) | 29u;
    e.data = encryptThroughFilter("s3cr3t pw", plain,
                                  traditionalCheckByte(e.flags, e.crc, e.dosDateTime), 4093);
    const auto zip = dir / "ours.zip";
    const auto out = dir / "out.txt";
    zev::test::writeFile(zip, testutil::buildArchive(e, {}));
    // unzip -p sends the entry to standard output, captured in out; a check-byte or CRC mismatch
    // would make it exit nonzero.
    ASSERT_EQ(zev::test::runCommand("unzip -p -P 's3cr3t pw' '" + zip.string() + "' > '" +
                                    out.string() + "'"),
              0);
    EXPECT_EQ(zev::test::readFile(out), plain);
}

} // namespace
} // namespace zev::crypto
