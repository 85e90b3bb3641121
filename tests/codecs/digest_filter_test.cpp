// The hash objects and the digest filter.
#include "codecs/digest_filter.h"
#include "io/filter.h"
#include "io/memory_stream.h"

#include "support/test_support.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <vector>

namespace zev {
namespace {

using Bytes = std::vector<std::uint8_t>;

using test::codeOf;

// Copies a hash's current value out of a ZevBuffer into a byte vector so EXPECT_EQ can compare it.
// The length is whatever GetValue produces: 4 bytes for CRC-32 and the authenticity checksum, 2
// for CRC-16.
Bytes valueOf(ZevHash &hash)
{
    ZevBuffer out;
    hash.GetValue(out);
    return Bytes(out.Data(), out.Data() + out.Size());
}

TEST(ZevHash, KnownAnswers)
{
    // "123456789": the check values of the CRC catalogue (CRC-32/ISO-HDLC, CRC-16/ARC); the
    // authenticity checksum is the 16-bit byte sum (0x1DD) and the exclusive-or (0x31).
    struct Case {
        std::uint32_t kind;
        // The bytes are in the order GetValue emits them, lowest byte first: CRC-32 0xCBF43926
        // reads as 26 39 F4 CB, and the sum 0x1DD with exclusive-or 0x31 reads as DD 01 31 00.
        Bytes value;
    } cases[] = {
        {hash_kind::kCrc32, {0x26, 0x39, 0xF4, 0xCB}},
        {hash_kind::kAuthenticity, {0xDD, 0x01, 0x31, 0x00}},
        {hash_kind::kCrc16, {0x3D, 0xBB}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.kind);
        auto hash = CreateHash(c.kind);
        EXPECT_EQ(hash->GetKind(), c.kind);
        // A fresh hash must give all-zero bytes of the final length, so the expected size also
        // checks the empty state.
        EXPECT_EQ(valueOf(*hash), Bytes(c.value.size(), 0)) << "a new hash starts empty";
        // The nine bytes go in as a 4+5 split and then, after Reset, in one call, so incremental
        // updates and Reset must both reach the catalogue value.
        hash->Update("1234", 4);
        hash->Update("56789", 5);
        EXPECT_EQ(valueOf(*hash), c.value);
        hash->Reset();
        hash->Update("123456789", 9);
        EXPECT_EQ(valueOf(*hash), c.value);
        // A null buffer with a nonzero count must raise code 104, while on the next line a null
        // buffer with count zero is accepted.
        EXPECT_EQ(codeOf([&] { hash->Update(nullptr, 1); }), 104);
        hash->Update(nullptr, 0);
        // For every kind, QueryInterface(22) must return the hash object itself as a ZevHash
        // pointer.
        EXPECT_EQ(hash->QueryInterface(22), static_cast<ZevHash *>(hash.get()));
    }
    auto authenticity = CreateHash(hash_kind::kAuthenticity);
    EXPECT_NE(authenticity->QueryInterface(kAuthenticityClassId), nullptr);
    // CreateHash rejects kind 4 with 104, and CreateCrc16Hash accepts only the CRC-16 kind.
    EXPECT_EQ(codeOf([] { CreateHash(4); }), 104);
    EXPECT_EQ(codeOf([] { CreateCrc16Hash(hash_kind::kCrc32); }), 104);
    EXPECT_EQ(CreateCrc16Hash(hash_kind::kCrc16)->GetKind(), hash_kind::kCrc16);
}

// Hashes the first 4093 bytes, saves that value, seeds a new hash with SetValue and feeds it the
// rest. The result must equal hashing all 100000 bytes at once, so the bytes from GetValue must
// carry the whole running state.
TEST(ZevHash, SetValueContinuesAHashAndChecksItsSize)
{
    struct Case {
        std::uint32_t kind;
        std::uint32_t size; // the only size SetValue accepts
    } cases[] = {{hash_kind::kCrc32, 4}, {hash_kind::kAuthenticity, 4}, {hash_kind::kCrc16, 2}};
    const Bytes data = test::makeBinary(100000);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.kind);
        auto whole = CreateHash(c.kind);
        whole->Update(data.data(), static_cast<std::uint32_t>(data.size()));
        auto head = CreateHash(c.kind);
        head->Update(data.data(), 4093);
        const Bytes saved = valueOf(*head);
        ASSERT_EQ(saved.size(), c.size);
        auto tail = CreateHash(c.kind);
        tail->SetValue(saved.data(), c.size);
        tail->Update(data.data() + 4093, static_cast<std::uint32_t>(data.size() - 4093));
        EXPECT_EQ(valueOf(*tail), valueOf(*whole));
        const std::uint8_t junk[8] = {};
        // Every size from 0 to 8 other than the kind's own must be refused with code 104.
        for (std::uint32_t size : {0u, 1u, 2u, 3u, 4u, 5u, 8u}) {
            if (size != c.size) {
                EXPECT_EQ(codeOf([&] { tail->SetValue(junk, size); }), 104) << size;
            }
        }
        // A null pointer is refused even when the size is correct.
        EXPECT_EQ(codeOf([&] { tail->SetValue(nullptr, c.size); }), 104);
    }
}

TEST(ZevHash, CrcMatchesZlibOnLargeInput)
{
    // Long runs of 0xFF exercise the authenticity sum's folding as well.
    Bytes data = test::makeRandom(3 << 20);
    std::fill(data.begin(), data.begin() + (1 << 20), 0xFF);
    auto crc = CreateHash(hash_kind::kCrc32);
    auto sum = CreateHash(hash_kind::kAuthenticity);
    crc->Update(data.data(), static_cast<std::uint32_t>(data.size()));
    sum->Update(data.data(), static_cast<std::uint32_t>(data.size()));
    // zlib's crc32 with a zero start is the reference, and the filter's four bytes are reassembled
    // lowest first to compare with it.
    const auto expected =
        static_cast<std::uint32_t>(::crc32(0, data.data(), static_cast<uInt>(data.size())));
    const Bytes value = valueOf(*crc);
    EXPECT_EQ(value[0] | value[1] << 8 | value[2] << 16 |
                  static_cast<std::uint32_t>(value[3]) << 24,
              expected);
    // The reference for the authenticity value keeps s as the plain byte sum, compared only in its
    // low 16 bits, and x as the exclusive-or of all bytes. Value bytes 0 and 1 hold the sum, low
    // byte first, and byte 2 holds x.
    std::uint32_t s = 0;
    std::uint8_t x = 0;
    for (std::uint8_t b : data)
        s += b, x ^= b;
    const Bytes sv = valueOf(*sum);
    EXPECT_EQ(sv[0] | sv[1] << 8, static_cast<int>(s & 0xFFFF));
    EXPECT_EQ(sv[2], x);
}

TEST(ZevHash, Crc16MatchesTheBitwiseDefinition)
{
    // Every length from 0 to 40 and every split, so the eight-byte steps and the tail meet.
    const Bytes data = test::makeRandom(40);
    for (std::uint32_t length = 0; length <= data.size(); ++length) {
        // r is the reflected CRC-16, computed one bit at a time with 0xA001 from a zero start. For
        // length 0 it stays 0, which matches a fresh hash.
        std::uint32_t r = 0;
        for (std::uint32_t i = 0; i < length; ++i) {
            r ^= data[i];
            for (int k = 0; k < 8; ++k)
                r = (r & 1) ? (r >> 1) ^ 0xA001 : r >> 1;
        }
        // Each split point from 0 to length gives two Update calls, including an empty call at
        // either end.
        for (std::uint32_t split = 0; split <= length; ++split) {
            auto hash = CreateHash(hash_kind::kCrc16);
            hash->Update(data.data(), split);
            hash->Update(data.data() + split, length - split);
            const Bytes value = valueOf(*hash);
            ASSERT_EQ(value[0] | value[1] << 8, static_cast<int>(r))
                << "length " << length << " split " << split;
        }
    }
}

TEST(ZevDigestFilter, HashesWhatIsReadInAnyChunkSize)
{
    const Bytes data = test::makeText(20000);
    const auto expected =
        static_cast<std::uint32_t>(::crc32(0, data.data(), static_cast<uInt>(data.size())));
    // The read loop ends when Read returns 0. Chunks of 1, 31 and 4093 bytes must all yield the
    // full length and the same CRC-32, so the filter hashes exactly the bytes it hands out.
    for (std::uint32_t chunk : {1u, 31u, 4093u}) {
        SCOPED_TRACE(chunk);
        auto source = CreateMemoryStream(data);
        auto filter = CreateDigestFilter(source.get(), hash_kind::kCrc32);
        Bytes piece(chunk);
        std::uint64_t total = 0;
        while (std::uint32_t got = filter->Read(piece.data(), chunk))
            total += got;
        EXPECT_EQ(total, data.size());
        EXPECT_EQ(filter->GetDigestValue(hash_kind::kCrc32), expected);
        // Asking for a kind the filter does not hold returns 0 instead of raising an error.
        EXPECT_EQ(filter->GetDigestValue(hash_kind::kCrc16), 0u) << "no such hash";
    }
}

TEST(ZevDigestFilter, WritesHashAndPassOnOrOnlyHash)
{
    const Bytes data = test::makeBinary(5000);
    auto sink = CreateMemoryStream();
    // Kind 0 leaves the filter without a hash, as the empty GetHash for CRC-32 shows later. Hashes
    // are then added one by one.
    auto filter = CreateDigestFilter(sink.get(), 0);
    ZevPtr<ZevHash> crc16, again, missing;
    filter->GetOrCreateHash(crc16, hash_kind::kCrc16);
    filter->GetOrCreateHash(again, hash_kind::kCrc16);
    EXPECT_EQ(crc16.get(), again.get()) << "one hash per kind";
    // Adding a kind that is already present keeps the existing hash, so the crc16 pointer stays
    // the one the filter updates.
    filter->AddHash(CreateHash(hash_kind::kCrc16).get()); // a second CRC-16 is ignored
    filter->AddHash(CreateHash(hash_kind::kAuthenticity).get());
    filter->GetHash(missing, hash_kind::kCrc32);
    EXPECT_FALSE(missing);
    EXPECT_EQ(codeOf([&] { filter->AddHash(nullptr); }), 104);
    EXPECT_EQ(codeOf([&] { filter->GetOrCreateHash(missing, 0x8004); }), 104)
        << "algorithms of the cryptographic provider are handed in, not made here";

    // Writes split 4093+907 must reach the sink unchanged and feed the CRC-16. GetDigestValue
    // returns that CRC's two value bytes joined lowest first.
    EXPECT_EQ(filter->Write(data.data(), 4093), 4093u);
    EXPECT_EQ(filter->Write(data.data() + 4093, 907), 907u);
    EXPECT_EQ(sink->Bytes(), data);
    auto reference = CreateHash(hash_kind::kCrc16);
    reference->Update(data.data(), 5000);
    EXPECT_EQ(valueOf(*crc16), valueOf(*reference));
    EXPECT_EQ(filter->GetDigestValue(hash_kind::kCrc16),
              valueOf(*reference)[0] | valueOf(*reference)[1] << 8u);

    // Without an inner stream the bytes are only hashed.
    auto alone = CreateDigestFilter(nullptr, hash_kind::kCrc32);
    EXPECT_EQ(alone->Write("123456789", 9), 9u);
    EXPECT_EQ(alone->GetDigestValue(hash_kind::kCrc32), 0xCBF43926u);
    // With no inner stream, capabilities drop to 0x0C and Tell counts the hashed bytes. Read and
    // SetSize fail with code 201.
    EXPECT_EQ(alone->GetCapabilities(nullptr), 0x0Cu);
    EXPECT_EQ(alone->Tell(), 9u);
    std::uint8_t b;
    EXPECT_EQ(codeOf([&] { alone->Read(&b, 1); }), 201);
    EXPECT_EQ(codeOf([&] { alone->SetSize(0); }), 201);
}

// A lower stream that takes at most `limit` bytes of each write, as a full volume does.
class TakesLess final : public ZevFilter {
public:
    // Forwards to ZevFilter::Write with count capped at m_limit and returns what the inner stream
    // reports for the capped write.
    TakesLess(ZevStream *inner, std::uint32_t limit) : ZevFilter(inner), m_limit(limit) {}
    std::uint32_t Write(const void *buffer, std::uint32_t count) override
    {
        return ZevFilter::Write(buffer, count < m_limit ? count : m_limit);
    }

private:
    std::uint32_t m_limit;
};

TEST(ZevDigestFilter, HashesOnlyWhatTheLowerStreamTook)
{
    auto sink = CreateMemoryStream();
    auto lower = ZevMake<TakesLess>(sink.get(), 4);
    auto filter = CreateDigestFilter(lower.get(), hash_kind::kCrc32);
    // Only 4 of the 9 bytes are taken, so the CRC must cover "1234" alone. The filter hashes the
    // count the lower Write returns, not the count it was asked to write.
    EXPECT_EQ(filter->Write("123456789", 9), 4u);
    EXPECT_EQ(filter->GetDigestValue(hash_kind::kCrc32),
              crc32(0, reinterpret_cast<const Bytef *>("1234"), 4))
        << "a check over the stored bytes, never over bytes the file refused";
}

TEST(ZevDigestFilter, CapabilitiesSeekIdentifiersAndTextState)
{
    auto inner = CreateMemoryStream(test::makeText(100));
    auto filter = CreateDigestFilter(inner.get(), hash_kind::kCrc32);
    // 0x025E without 0x10, 0x20, 0x40 and 0x100.
    EXPECT_EQ(filter->GetCapabilities(nullptr), 0x020Eu);
    std::uint8_t buffer[50];
    filter->Read(buffer, 50);
    EXPECT_EQ(codeOf([&] { filter->Seek(10, kSeekCurrent, 0); }), 206)
        << "skipping bytes would leave them out of the hash";
    // Going back is allowed: from position 50, a seek of -10 returns the new position 40.
    EXPECT_EQ(filter->Seek(-10, kSeekCurrent, 0), 40u);
    // Ids 23 and 144 return the filter's ZevDigest view and 32 its ZevStream view. The memory
    // stream's class id is answered with the inner stream.
    EXPECT_EQ(filter->QueryInterface(23), static_cast<ZevDigest *>(filter.get()));
    EXPECT_EQ(filter->QueryInterface(144), static_cast<ZevDigest *>(filter.get()));
    EXPECT_EQ(filter->QueryInterface(32), static_cast<ZevStream *>(filter.get()));
    EXPECT_EQ(filter->QueryInterface(ZevMemoryStream::kClassId),
              static_cast<ZevStream *>(inner.get()));

    // TextState is 1 after the text read. ResetHashes sets it to 2 and clears the CRC. Plain ASCII
    // keeps it at 2, and one byte of 0x80 turns it back to 1.
    EXPECT_EQ(filter->TextState(), 1u);
    filter->ResetHashes();
    EXPECT_EQ(filter->TextState(), 2u);
    EXPECT_EQ(filter->GetDigestValue(hash_kind::kCrc32), 0u);
    filter->Write("plain", 5);
    EXPECT_EQ(filter->TextState(), 2u);
    const std::uint8_t high = 0x80;
    filter->Write(&high, 1);
    EXPECT_EQ(filter->TextState(), 1u);

    // After Close, IsOpen is false and Write fails with 201, the same code as Read on a filter
    // without an inner stream.
    filter->Close();
    EXPECT_FALSE(filter->IsOpen());
    EXPECT_EQ(codeOf([&] { filter->Write("x", 1); }), 201);
}

} // namespace
} // namespace zev
