// Strongly encrypted entries: every cipher of the table written by our key sets and read back,
// the key search over caches and listener with its error codes, header damage, the software AES
// path, and the archives of other writers opened through the engine.
#include "crypto/strong_decrypt.h"

#include "crypto/password_cache.h"
#include "crypto/strong_encrypt.h"
#include "crypto/strong_filter.h"
#include "crypto_test_util.h"
#include "engine/archive_context.h"
#include "engine/extract.h"
#include "formats/archive_open.h"
#include "io/memory_stream.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace zev {
namespace {

namespace fs = std::filesystem;
using crypto::testutil::bytes;
using Bytes = std::vector<std::uint8_t>;

// One scripted listener reply: the code to return and, when not empty, the password to hand back.
struct Step {
    std::int32_t answer;
    std::string password;
};

// Answers from a script, then 3 (skip); records the attempt number and reserved argument.
class Passwords final : public ZevImpl<ZevPasswordListener> {
public:
    explicit Passwords(std::vector<Step> script) : m_script(std::move(script)) {}
    // Every request in these tests must carry purpose 1; the attempt number and reserved argument
    // are logged in call order for later checks.
    std::int32_t GetPassword(ZevObject *, const char16_t *, std::int32_t purpose,
                             std::int32_t reserved, std::int32_t attempt, ZevBuffer &password,
                             void *) override
    {
        EXPECT_EQ(purpose, 1);
        attempts.push_back(attempt);
        reserveds.push_back(reserved);
        // Once the script is used up, every further request is answered with kAnswerSkip.
        if (m_next >= m_script.size())
            return kAnswerSkip;
        const Step &step = m_script[m_next++];
        // An empty password leaves the caller's buffer untouched, which is what the cancel steps
        // rely on.
        if (!step.password.empty())
            password.Assign(step.password.data(), std::uint32_t(step.password.size()));
        return step.answer;
    }
    std::vector<std::int32_t> attempts, reserveds;

private:
    std::vector<Step> m_script;
    std::size_t m_next = 0;
};

// Members initialise in declaration order, so root exists before the archive context is created
// from root.get().
struct Context {
    ZevPtr<ZevRootObject> root = CreateRootObject(0, u"strong");
    ZevPtr<ZevArchiveContext> context = CreateArchiveContext(root.get());
    ZevPtr<Passwords> listener;

    explicit Context(std::vector<Step> script = {}, std::uint32_t providerFlags = 0)
    {
        listener = ZevMake<Passwords>(std::move(script));
        context->SetPasswordListener(listener.get());
        // A providerFlags value of 0 leaves the context without a named provider; any other value
        // installs a provider built with those flags under kContextName, and previous receives
        // whatever object it replaced.
        if (providerFlags) {
            auto provider = crypto::CryptoProvider::Create(providerFlags);
            ZevPtr<ZevObject> previous;
            context->SetNamedObject(previous, crypto::CryptoProvider::kContextName, provider.get());
        }
    }
};

// stored holds the decryption header followed by the encrypted data, plain holds the expected
// output, and info holds what the archive directory would report.
struct Entry {
    Bytes stored;
    Bytes plain;
    EncryptedEntry info{};
};

Entry encryptEntry(crypto::StrongKeySet &set, const Bytes &plain, bool storeIv = true)
{
    Entry e;
    e.plain = plain;
    e.info.flags = 0x0041;
    e.info.crc32 = crypto::testutil::crc32Of(plain);
    e.info.uncompressedSize = plain.size();
    e.info.name = u"entry";
    // The 12-byte IV holds the CRC-32 in bytes 0-3 and the size as 64 bits in bytes 4-11, both
    // little-endian; a 1000-byte entry puts E8 03 then six zeros in bytes 4-11. It is only passed
    // in when storeIv is false.
    Bytes iv(12);
    for (int i = 0; i < 4; ++i)
        iv[std::size_t(i)] = std::uint8_t(e.info.crc32 >> (8 * i));
    for (int i = 0; i < 8; ++i)
        iv[std::size_t(4 + i)] = std::uint8_t(std::uint64_t(plain.size()) >> (8 * i));
    auto entry = storeIv ? set.NextEntry() : set.NextEntry(iv.data(), iv.size(), false);
    // The data go through the writing filter in uneven pieces.
    auto out = CreateMemoryStream(entry.header);
    out->Seek(0, kSeekEnd, kCurrentVolume);
    auto filter = ZevMake<crypto::StrongEncryptFilter>(out.get(), std::move(entry.fileKey));
    // Piece sizes grow as 1, 4, 13, 40, 121, and so on, each capped at what remains: 16 bytes are
    // written as 1 + 4 + 11.
    for (std::size_t at = 0, piece = 1; at < plain.size(); at += piece, piece = piece * 3 + 1) {
        piece = std::min(piece, plain.size() - at);
        EXPECT_EQ(filter->Write(plain.data() + at, std::uint32_t(piece)), piece);
    }
    // Tell() counts plain bytes written, not stored ones.
    EXPECT_EQ(filter->Tell(), plain.size());
    filter->Close();
    // The bytes are taken only after Close(), and the StoredBytes check below ties the filter's
    // count to what landed after the header.
    e.stored = out->Bytes();
    // compressedSize includes the header, as the directory size of an encrypted entry would.
    e.info.compressedSize = e.stored.size();
    EXPECT_EQ(filter->StoredBytes(), e.stored.size() - entry.header.size());
    return e;
}

Bytes readAll(ZevStream &stream, std::size_t chunkSize)
{
    Bytes out, chunk(chunkSize);
    // Reads until Read returns 0, keeping only the n bytes each call filled.
    while (std::uint32_t n = stream.Read(chunk.data(), std::uint32_t(chunk.size())))
        out.insert(out.end(), chunk.begin(), chunk.begin() + n);
    return out;
}

// Small reads go through the filter's buffer, reads of 16384 bytes or more straight into the
// caller's.
Bytes open(Context &c, const Entry &e, std::size_t chunkSize = 5000)
{
    auto raw = CreateMemoryStream(e.stored);
    auto stream = OpenDecryptingStream(c.context.get(), nullptr, raw.get(), e.info);
    return readAll(*stream, chunkSize);
}

// Returns the ZevException code, or 0 when the whole entry reads back; any other exception type
// propagates.
int errorOf(Context &c, const Entry &e)
{
    try {
        open(c, e);
    } catch (const ZevException &ex) {
        return ex.Code();
    }
    return 0;
}

ZevPtr<crypto::CryptoProvider> serviceProvider()
{
    return crypto::CryptoProvider::Create();
}

crypto::StrongKeySet passwordSet(int row, const std::string &password,
                                 std::uint16_t flags = crypto::kStrongPassword)
{
    const Bytes pw = bytes(password);
    return crypto::StrongKeySet(serviceProvider(), row, flags, pw.data(), pw.size());
}

// Every cipher row, a few sizes around the block boundaries, a wrong password first: the wrong
// one is refused by the validation data, the listener is asked again, the data come back whole.
TEST(StrongDecrypt, EveryCipherRoundTripsByPassword)
{
    // Every table row from 2 to the last; rows 0 and 1 are not tried.
    for (int row = 2; row < int(crypto::kStrongAlgorithmCount); ++row) {
        SCOPED_TRACE(crypto::kStrongAlgorithms[row].name + std::string(" ") +
                     std::to_string(crypto::kStrongAlgorithms[row].algId));
        auto set = passwordSet(row, "right");
        for (std::size_t size : {std::size_t(0), std::size_t(7), std::size_t(16),
                                 std::size_t(16384), std::size_t(40001)}) {
            const Entry e = encryptEntry(set, test::makeBinary(size, std::uint32_t(row)));
            // A new Context for each size, so the wrong-then-right script starts over and no
            // cached key carries across sizes.
            Context c({{0, "wrong"}, {0, "right"}});
            EXPECT_EQ(open(c, e), e.plain) << size;
            EXPECT_EQ(open(c, e, 20000), e.plain) << size;
            EXPECT_EQ(open(c, e, 16384), e.plain) << size;
            // All three opens share one context, yet only two requests are logged, both from the
            // first open; the second and third opens are served from the caches.
            EXPECT_EQ(c.listener->attempts, (std::vector<std::int32_t>{0, 1}));
            // The reserved argument carries the header's flags value, as the listener-answer test
            // checks by patching that byte.
            EXPECT_EQ(c.listener->reserveds, (std::vector<std::int32_t>{1, 1}));
        }
    }
}

TEST(StrongDecrypt, LaterEntriesOpenFromTheCachesWithoutAsking)
{
    auto set = passwordSet(2, "pw");
    const Entry a = encryptEntry(set, test::makeText(3000, 1));
    const Entry b = encryptEntry(set, test::makeText(5000, 2));
    // One key set: same ERD, different IV and validation data.
    EXPECT_NE(Bytes(a.stored.begin(), a.stored.begin() + 18),
              Bytes(b.stored.begin(), b.stored.begin() + 18));
    EXPECT_EQ(Bytes(a.stored.begin() + 32, a.stored.begin() + 32 + 144),
              Bytes(b.stored.begin() + 32, b.stored.begin() + 32 + 144));

    // The script has a single answer, so any second request would get kAnswerSkip and fail the
    // open.
    Context c({{0, "pw"}});
    EXPECT_EQ(open(c, a), a.plain);
    EXPECT_EQ(open(c, b), b.plain); // the listener would skip a second request
    EXPECT_EQ(c.listener->attempts.size(), 1u);
    // After two entries of one key set, the decrypt-method list still holds one method, and the
    // 2-byte password "pw" is in the password cache.
    EXPECT_EQ(crypto::GetDecryptMethods(c.context.get())->Methods().size(), 1u);
    EXPECT_TRUE(crypto::GetPasswordCache(c.context.get())->Contains(bytes("pw").data(), 2));

    // Another key set of the same password: its master key is the same, found in the list.
    auto other = passwordSet(2, "pw");
    EXPECT_EQ(open(c, encryptEntry(other, a.plain)), a.plain);
    // A cached password opens another algorithm without a request either.
    auto des = passwordSet(5, "pw");
    EXPECT_EQ(open(c, encryptEntry(des, a.plain)), a.plain);
    EXPECT_EQ(c.listener->attempts.size(), 1u);
}

TEST(StrongDecrypt, RebuildsTheIvFromCrcAndSize)
{
    for (int row : {2, 5, 14}) {
        auto set = passwordSet(row, "pw");
        const Entry e = encryptEntry(set, test::makeText(1000, 3), false);
        // A zero IVSize field, so decryption has to rebuild the IV from the CRC-32 and size in
        // info.
        ASSERT_EQ(e.stored[0] | e.stored[1], 0);
        Context c({{0, "pw"}});
        EXPECT_EQ(open(c, e), e.plain);
    }
}

TEST(StrongDecrypt, ListenerAnswersGiveTheirCodes)
{
    auto set = passwordSet(4, "pw");
    Entry e = encryptEntry(set, test::makeText(100, 4));
    struct Case {
        std::vector<Step> script;
        std::uint16_t flags;
        int code;
    };
    // An empty script makes the listener skip at once; answer 4 cancels.
    const Case cases[] = {
        {{{4, ""}}, 1, err::kCancelled},
        {{}, 1, 11},
        {{{0, "bad"}}, 1, 6},
        {{{0, "bad"}, {0, "worse"}, {4, ""}}, 1, err::kCancelled},
        // Password or certificate: no certificate is usable, so a password is asked for.
        {{{0, "bad"}}, 3, 9},
        // Certificates only: no request at all.
        {{{0, "pw"}}, 2, 7},
    };
    // Flags sit after IVSize, IV, Size, Format, AlgID and BitLen.
    const std::size_t flagsAt = 2 + 16 + 4 + 6;
    for (const Case &k : cases) {
        Entry patched = e;
        // Only the low byte of Flags is patched; the rest of the header is untouched.
        patched.stored[flagsAt] = std::uint8_t(k.flags);
        Context c(k.script);
        EXPECT_EQ(errorOf(c, patched), k.code) << k.flags;
        // Flags value 2 must produce no request at all; for the other values the first request's
        // reserved argument must equal the patched flags.
        if (k.flags == 2)
            EXPECT_TRUE(c.listener->attempts.empty());
        else
            EXPECT_EQ(c.listener->reserveds.front(), k.flags);
    }
    Context none;
    // Removing the listener leaves no way to get a password.
    none.context->SetPasswordListener(nullptr);
    EXPECT_EQ(errorOf(none, e), 8);
}

TEST(StrongDecrypt, DamagedHeadersGiveTheirCodes)
{
    auto set = passwordSet(2, "pw");
    const Entry e = encryptEntry(set, test::makeText(100, 5));
    // Offset 22 is where Format begins, after IVSize (2), IV (16) and Size (4).
    const std::size_t body = 2 + 16 + 4;
    struct Case {
        const char *what;
        std::size_t at;
        std::uint8_t value;
        int code;
    };
    const Case cases[] = {
        {"format 4", body, 4, err::kDecryptHeader},
        {"reserved flag", body + 7, 0x02, err::kBadArgument},
        {"flags low byte 0", body + 6, 0, err::kBadArgument},
        {"unknown algorithm", body + 2, 0x11, err::kBadArgument},
        {"hash as cipher", body + 3, 0x80, err::kBadArgument},
        {"ERD past the end", body + 9, 0xFF, err::kBadArgument},
        {"ERD not whole blocks", body + 8, 143, err::kBadArgument},
        {"no ERD", body + 8, 0, err::kBadArgument},
        {"size past the entry", body - 1, 0x7F, 507},
        {"IV past the entry", 1, 0xFF, 507},
    };
    for (const Case &k : cases) {
        Entry damaged = e;
        damaged.stored[k.at] = k.value;
        Context c({{0, "pw"}});
        EXPECT_EQ(errorOf(c, damaged), k.code) << k.what;
        // The listener is never asked, so each of these single-byte damages must be caught before
        // any password request.
        EXPECT_TRUE(c.listener->attempts.empty()) << k.what;
    }
    // A header cut short, and a damaged last block (bad padding) after a right password.
    Entry cut = e;
    // Thirty bytes end the header just before the ERD size field at offset 30.
    cut.stored.resize(30);
    cut.info.compressedSize = 30;
    Context c1({{0, "pw"}});
    EXPECT_EQ(errorOf(c1, cut), 507);
    Entry tail = e;
    tail.stored.back() ^= 1;
    Context c2({{0, "pw"}});
    EXPECT_EQ(errorOf(c2, tail), 508);
    // A directory that claims gigabytes for an entry whose header then says it is that long:
    // the bytes are not there, and nothing near that size is taken from memory.
    Entry lying = e;
    // The directory claims about 17 GB and the patched Size field, the 4 bytes before body, reads
    // 0xF0F0F0F0.
    lying.info.compressedSize = 0xFFFFFFFFull * 4;
    for (std::size_t i = 0; i < 4; ++i)
        lying.stored[body - 4 + i] = 0xF0;
    Context c3({{0, "pw"}});
    EXPECT_EQ(errorOf(c3, lying), 507);
    EXPECT_TRUE(c3.listener->attempts.empty());
}

TEST(StrongDecrypt, SoftwareAesMatchesTheServiceAndOpensItsEntries)
{
    const auto service = serviceProvider();
    // On the kWithoutAes provider, AES rows 2 to 4 must go through the software cipher, while on
    // the default provider they must not.
    const auto software = crypto::CryptoProvider::Create(cryptoapi::kWithoutAes);
    for (int row : {2, 3, 4}) {
        ASSERT_TRUE(software->Software(row));
        ASSERT_FALSE(service->Software(row));
        const Bytes value = bytes("0123456789abcdefghij");
        auto h1 = service->CreateHash(cryptoapi::kAlgSha1);
        auto h2 = software->CreateHash(cryptoapi::kAlgSha1);
        ASSERT_EQ(h1->SetValue(value.data(), value.size()), cryptoapi::Status::Ok);
        ASSERT_EQ(h2->SetValue(value.data(), value.size()), cryptoapi::Status::Ok);
        // Both hashes are given the same 20-byte value, so the derived key material must match
        // byte for byte.
        auto k1 = crypto::StrongKey::Derive(*service, row, *h1);
        auto k2 = crypto::StrongKey::Derive(*software, row, *h2);
        ASSERT_TRUE(k2->Software());
        EXPECT_EQ(Bytes(k1->Material(), k1->Material() + k1->MaterialSize()),
                  Bytes(k2->Material(), k2->Material() + k2->MaterialSize()));

        auto set = passwordSet(row, "pw");
        const Entry e = encryptEntry(set, test::makeBinary(33333, 6));
        // The provider built with kWithoutAes must also reject the wrong password and then decrypt
        // with the right one.
        Context c({{0, "nope"}, {0, "pw"}}, cryptoapi::kWithoutAes);
        EXPECT_EQ(open(c, e), e.plain);
        // And the other way: written on the software path, read by the service.
        const Bytes pw = bytes("sw");
        // Flags of 1 are passed directly instead of through passwordSet.
        crypto::StrongKeySet softSet(software, row, 1, pw.data(), pw.size());
        const Entry s = encryptEntry(softSet, e.plain);
        Context d({{0, "sw"}});
        EXPECT_EQ(open(d, s), e.plain);
    }
}

TEST(StrongEncrypt, WriterFlagsKeepOnlyWhatApplies)
{
    EXPECT_EQ(crypto::StrongWriteFlags(0x4101, 2), 0x0001);
    EXPECT_EQ(crypto::StrongWriteFlags(0x4103, 2), 0x4103);
    EXPECT_EQ(crypto::StrongWriteFlags(0x4102, 5), 0x0102); // 3DES carries the master itself
    for (std::uint16_t bad : {0x0000, 0x0004, 0x0201, 0x8001})
        EXPECT_THROW(crypto::StrongWriteFlags(bad, 2), ZevException) << bad;
    // A header read with 0x4000 takes a 3DES (168-bit) master key from the password.
    crypto::StrongHeader h;
    h.row = 2;
    h.flags = 0x4003;
    const Bytes pw = bytes("pw");
    const auto provider = serviceProvider();
    EXPECT_EQ(crypto::StrongPasswordMasterKey(*provider, h, pw.data(), pw.size())->Row(),
              crypto::kRow3Des168);
}

// The archives of other writers, through the whole engine, with the peers' CRC-32s.
TEST(StrongDecryptFixtures, ExtractByteForByte)
{
    struct Fixture {
        const char *path;
        const char *password;
        std::map<std::string, std::uint32_t> crcs;
    };
    const std::map<std::string, std::uint32_t> jpegs = {
        {"ducati-panigale-1199.jpg", 0xedf5f6ab},
        {"honda-cbr600rr.jpg", 0x3424afa6},
        {"kawasaki-ninja-300.jpg", 0x5c89f301},
        {"suzuki-gsxr750.jpg", 0xac4b6c8c},
    };
    const std::map<std::string, std::uint32_t> texts = {{"bar.txt", 0xa1992ae8},
                                                        {"foo.txt", 0x5206ccff}};
    const Fixture fixtures[] = {
        {"zip-strong/store_solid_aes128_strong.zip", "1", jpegs},
        {"zip-strong/deflate_solid_aes256_strong.zip", "1", jpegs},
        {"zip-strong/store_solid_3des168_strong.zip", "1", jpegs},
        {"zip-strong/strong_encrypted.zip", "12345678", {{"test.txt", 0x0972d361}}},
        {"zip-strong/test_read_format_zip_encryption_data.zip", "12345678", texts},
        {"zip-strong/test_read_format_zip_encryption_partially.zip", "12345678", texts},
    };
    // Counts how many fixtures exist; the test is skipped only when none are present.
    std::size_t found = 0;
    for (const Fixture &f : fixtures) {
        const fs::path path = test::fixture(f.path);
        if (path.empty())
            continue;
        ++found;
        // Each fixture is extracted twice, once with the default provider and once with software
        // AES.
        for (std::uint32_t flags : {0u, cryptoapi::kWithoutAes}) {
            SCOPED_TRACE(std::string(f.path) + (flags ? " (software AES)" : ""));
            test::ScratchDir out;
            // A wrong password first: refused, then the right one opens every entry.
            Context c({{0, "wrong"}, {0, f.password}}, flags);
            auto handle = OpenArchive(c.root.get(), c.context.get(),
                                      ZevString::FromUtf8(path.string()).c_str(), 255);
            handle->Extract(c.context.get(), u"*", ZevString::FromUtf8(out.path().string()).c_str(),
                            nullptr, nullptr, nullptr, 0x03);
            std::map<std::string, std::uint32_t> got;
            // Results are keyed by file name alone, so the directory layout of the archive is
            // ignored.
            for (const auto &entry : fs::recursive_directory_iterator(out.path()))
                if (entry.is_regular_file())
                    got[entry.path().filename().string()] =
                        crypto::testutil::crc32Of(test::readFile(entry.path()));
            EXPECT_EQ(got, f.crcs);
            // Exactly one wrong and one right request for the whole archive: every later entry
            // opens from the caches.
            EXPECT_EQ(c.listener->attempts, (std::vector<std::int32_t>{0, 1}));
        }
    }
    if (found == 0)
        GTEST_SKIP() << "fixtures not present";
}

TEST(StrongDecryptFixtures, WrongPasswordWritesNothing)
{
    const fs::path path = test::fixture("zip-strong/store_solid_3des168_strong.zip");
    if (path.empty())
        GTEST_SKIP() << "fixtures not present";
    test::ScratchDir out;
    // After the wrong answer, the listener skips every further request.
    Context c({{0, "wrong"}});
    auto handle =
        OpenArchive(c.root.get(), c.context.get(), ZevString::FromUtf8(path.string()).c_str(), 255);
    handle->Extract(c.context.get(), u"*", ZevString::FromUtf8(out.path().string()).c_str(),
                    nullptr, nullptr, nullptr, 0x03);
    // Any path left under the output directory, file or directory, fails the test.
    for (const auto &entry : fs::recursive_directory_iterator(out.path()))
        ADD_FAILURE() << "written: " << entry.path();
}

} // namespace
} // namespace zev
