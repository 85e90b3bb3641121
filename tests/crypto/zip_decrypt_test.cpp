// The decryption entry point: the choice of filter, the password search over cache and listener
// with its error codes, the password cache, and whole archives of other writers (fixtures, zip
// and 7z at run time) decrypted through it.
#include "crypto/zip_decrypt.h"

#include "crypto/aes_filter.h"
#include "crypto/password_cache.h"
#include "crypto/traditional_cipher.h"
#include "crypto_test_util.h"
#include "io/memory_stream.h"
#include "io/window_stream.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace zev {
namespace {

using crypto::testutil::bytes;

struct Step {
    std::int32_t answer;
    std::string password;
};

struct Call {
    ZevObject *source;
    std::u16string name;
    std::int32_t purpose;
    std::int32_t reserved;
    std::int32_t attempt;
    void *reserved2;
};

// Answers from a script, then 3 (skip) once the script is used up; records every request.
class ScriptedPasswords final : public ZevImpl<ZevPasswordListener> {
public:
    explicit ScriptedPasswords(std::vector<Step> script) : m_script(std::move(script)) {}
    std::int32_t GetPassword(ZevObject *source, const char16_t *itemName, std::int32_t purpose,
                             std::int32_t reserved, std::int32_t attempt, ZevBuffer &password,
                             void *reserved2) override
    {
        // The request is logged before the script is consulted, so requests answered after the
        // script runs out are still counted; the tests compare the attempt numbers of these calls
        // against their expected lists.
        calls.push_back({source, itemName, purpose, reserved, attempt, reserved2});
        if (m_next >= m_script.size())
            return kAnswerSkip;
        // m_next only moves forward, so each step is used exactly once and in script order.
        const Step &step = m_script[m_next++];
        // An empty scripted password leaves the buffer untouched rather than assigning zero bytes.
        if (!step.password.empty())
            password.Assign(step.password.data(), std::uint32_t(step.password.size()));
        return step.answer;
    }
    std::vector<Call> calls;

private:
    std::vector<Step> m_script;
    std::size_t m_next = 0;
};

// Carries no behaviour; the tests use its instances only as distinct pointers to compare against
// what the listener receives.
class Dummy final : public ZevImpl<ZevObject> {};

ZevPtr<ZevArchiveContext> makeContext()
{
    return CreateArchiveContext(CreateRootObject(0, u"test").get());
}

// Copies the cache's entries by index from 0 to Count()-1, so the result keeps the cache's own
// order and the tests can check both contents and order.
std::vector<std::string> cachedPasswords(ZevArchiveContext *context)
{
    const ZevPtr<crypto::PasswordCache> cache = crypto::GetPasswordCache(context);
    std::vector<std::string> out;
    for (std::size_t i = 0; i < cache->Count(); ++i) {
        const crypto::SecretBytes pw = cache->Get(i);
        out.emplace_back(pw.data(), pw.data() + pw.size());
    }
    return out;
}

// Reads in fixed chunks until Read returns 0, so the result is everything the stream yields from
// its current position.
std::vector<std::uint8_t> readAll(ZevStream &stream)
{
    std::vector<std::uint8_t> out;
    std::uint8_t chunk[4093];
    while (std::uint32_t n = stream.Read(chunk, sizeof chunk))
        out.insert(out.end(), chunk, chunk + n);
    return out;
}

// Passwords the search tests give as wrong ones. The entries are built so that every one of them
// fails the entry's check (check byte or verifier), which a wrong password otherwise passes once
// in 256 (or 65536) tries.
const std::vector<std::string> kWrongPasswords = {"", "wrong", "w1", "w2", "bad", "other"};

// info is the directory metadata handed to OpenDecryptingStream, stored the entry's bytes as they
// sit in the archive, and plain the bytes decryption must give back.
struct TestEntry {
    EncryptedEntry info;
    std::vector<std::uint8_t> stored;
    std::vector<std::uint8_t> plain;
};

// A traditional entry with a fixed, reproducible header: the first header whose check byte every
// wrong password (other than the right one) misses.
TestEntry traditionalEntry(const std::string &password, std::uint16_t flags = 0x0001)
{
    TestEntry e;
    e.plain = zev::test::makeText(3000, 11);
    e.info = {};
    e.info.flags = flags;
    e.info.method = 0;
    e.info.crc32 = crypto::testutil::crc32Of(e.plain);
    // Packed DOS date and time fields (year offset from bit 25, month from 21, day from 16, hour
    // from 11, minute from 5), fixed so the time-based check byte is reproducible.
    e.info.dosDateTime = (44u << 25) | (3u << 21) | (9u << 16) | (17u << 11) | (5u << 5);
    // The two check-byte rules must give different bytes, so a test can tell them apart.
    EXPECT_NE(std::uint8_t(e.info.crc32 >> 24), std::uint8_t(e.info.dosDateTime >> 8));
    // traditionalCheckByte picks between the CRC rule and the time rule from flags; the EXPECT_NE
    // above guarantees the two candidates differ.
    const std::uint8_t check =
        crypto::traditionalCheckByte(flags, e.info.crc32, e.info.dosDateTime);
    // Tries headers filled with seed 0, 1, 2, … and stops at the first one that every listed wrong
    // password fails to decrypt to the check byte.
    for (std::uint8_t seed = 0;; ++seed) {
        std::vector<std::uint8_t> header(crypto::kTraditionalHeaderSize, seed);
        crypto::TraditionalCipher enc;
        enc.initKeys(bytes(password).data(), password.size());
        // enc is reused below for the data, so the data's key stream continues from the state left
        // after encrypting the header.
        enc.encryptHeader(header.data(), check);
        bool allMiss = true;
        for (const std::string &wrong : kWrongPasswords) {
            // The right password may itself appear in kWrongPasswords (the empty-password case),
            // so it is excluded from the miss check.
            if (wrong == password)
                continue;
            crypto::TraditionalCipher probe;
            probe.initKeys(bytes(wrong).data(), wrong.size());
            allMiss = allMiss && probe.decryptHeader(header.data()) != check;
        }
        // One wrong password hitting the check byte is enough to reject this seed.
        if (!allMiss)
            continue;
        e.stored = header;
        // The stored bytes are the encrypted header followed by the encrypted plaintext, so
        // compressedSize below counts both.
        e.stored.resize(header.size() + e.plain.size());
        enc.encrypt(e.plain.data(), e.stored.data() + header.size(), e.plain.size());
        break;
    }
    e.info.compressedSize = e.stored.size();
    return e;
}

// Builds a WinZip AES entry: method 99 marks AES, aesMethod 0 means the plaintext is stored, and
// vendor version 2 is used; the fixed 0x5A salt makes the output reproducible.
TestEntry aesEntry(const std::string &password, int strength = 3,
                   std::vector<std::uint8_t> plain = zev::test::makeText(3000, 12))
{
    TestEntry e;
    e.plain = std::move(plain);
    e.info = {};
    e.info.flags = 0x0001;
    e.info.method = 99;
    e.info.aesVendorVersion = 2;
    e.info.aesStrength = std::uint8_t(strength);
    e.info.aesMethod = 0;
    auto out = CreateMemoryStream();
    const std::vector<std::uint8_t> salt(crypto::aesZipSaltLength(strength), 0x5A);
    auto filter = crypto::CreateAesEncryptFilterWithSalt(
        out.get(), strength, bytes(password).data(), password.size(), salt.data());
    // With empty plaintext nothing is written, leaving only what the filter emits around the data;
    // FailsBeforeAnyRequest relies on this.
    if (!e.plain.empty())
        filter->Write(e.plain.data(), std::uint32_t(e.plain.size()));
    // Close comes before Bytes() so everything the filter produces is in the memory stream.
    filter->Close();
    e.stored = out->Bytes();
    e.info.compressedSize = e.stored.size();
    return e;
}

enum class Kind { Traditional, Aes };

// attempts lists the attempt argument of each listener request in order, and cachedAfter the cache
// contents in order after the open.
struct SearchCase {
    const char *name;
    std::string right;               // the entry's password
    std::vector<std::string> cached; // in the cache before the entry is opened
    bool listener;
    std::vector<Step> script;
    int error; // 0: the entry opens
    std::vector<std::int32_t> attempts;
    std::vector<std::string> cachedAfter;
};

// Trace of the third case: cached "bad" fails, then the listener gives "wrong" (attempt 0), "w1"
// (attempt 1) and "right" (attempt 2), and only "right" is appended after "bad". The expected
// error codes are 11 for skip or another answer on the first request, 6 for skip after a wrong
// password, 4 for cancel and 8 when there is no listener and nothing cached fits.
const SearchCase kSearchCases[] = {
    {"cached password opens without a request",
     "right",
     {"other", "right"},
     true,
     {},
     0,
     {},
     {"other", "right"}},
    {"listener's first password", "right", {}, true, {{0, "right"}}, 0, {0}, {"right"}},
    {"wrong passwords are asked again and never cached",
     "right",
     {"bad"},
     true,
     {{0, "wrong"}, {0, "w1"}, {0, "right"}},
     0,
     {0, 1, 2},
     {"bad", "right"}},
    {"empty password is a password", "", {}, true, {{0, ""}}, 0, {0}, {""}},
    {"skip on the first request", "right", {}, true, {{3, ""}}, 11, {0}, {}},
    {"other answer on the first request", "right", {}, true, {{1, ""}}, 11, {0}, {}},
    {"skip after a wrong password", "right", {}, true, {{0, "wrong"}, {3, ""}}, 6, {0, 1}, {}},
    {"cancel on the first request", "right", {}, true, {{4, ""}}, 4, {0}, {}},
    {"cancel on the third request",
     "right",
     {"bad"},
     true,
     {{0, "w1"}, {0, "w2"}, {4, ""}},
     4,
     {0, 1, 2},
     {"bad"}},
    {"no listener and nothing fits", "right", {"bad"}, false, {}, 8, {}, {"bad"}},
    {"no listener but the cache fits", "right", {"right"}, false, {}, 0, {}, {"right"}},
};

TEST(OpenDecryptingStream, PasswordSearch)
{
    // Every case runs against both a traditional and an AES entry, each with a fresh context so no
    // cache carries over between cases.
    for (Kind kind : {Kind::Traditional, Kind::Aes}) {
        for (const SearchCase &c : kSearchCases) {
            SCOPED_TRACE(std::string(kind == Kind::Aes ? "AES: " : "traditional: ") + c.name);
            const TestEntry e = kind == Kind::Aes ? aesEntry(c.right) : traditionalEntry(c.right);
            auto context = makeContext();
            // The listener is built even when it is not installed; its call list then stays empty,
            // which is what the no-listener cases expect for attempts.
            auto listener = ZevMake<ScriptedPasswords>(c.script);
            if (c.listener)
                context->SetPasswordListener(listener.get());
            // Preloaded in the listed order, which the expected cachedAfter lists depend on.
            for (const std::string &pw : c.cached)
                crypto::GetPasswordCache(context.get())->Add(bytes(pw).data(), pw.size());
            // Distinct archive and item objects let the loop below check that each request carries
            // the archive as source and the item in reserved2.
            auto archive = ZevMake<Dummy>();
            auto item = ZevMake<Dummy>();
            EncryptedEntry info = e.info;
            info.item = item.get();
            info.name = u"dir/entry.txt";
            auto raw = CreateMemoryStream(e.stored);

            int error = 0;
            ZevPtr<ZevStream> stream;
            try {
                // Failures arrive as ZevException; error stays 0 only when the open succeeds.
                stream = OpenDecryptingStream(context.get(), archive.get(), raw.get(), info);
            } catch (const ZevException &ex) {
                error = ex.Code();
            }
            EXPECT_EQ(error, c.error);
            std::vector<std::int32_t> attempts;
            // Besides the attempt number, every request must carry the archive, the entry's name,
            // purpose 1, reserved 1 and the item.
            for (const Call &call : listener->calls) {
                attempts.push_back(call.attempt);
                EXPECT_EQ(call.source, archive.get());
                EXPECT_EQ(call.name, u"dir/entry.txt");
                EXPECT_EQ(call.purpose, 1);
                EXPECT_EQ(call.reserved, 1);
                EXPECT_EQ(call.reserved2, item.get());
            }
            EXPECT_EQ(attempts, c.attempts);
            EXPECT_EQ(cachedPasswords(context.get()), c.cachedAfter);
            if (c.error == 0) {
                ASSERT_TRUE(stream);
                EXPECT_EQ(readAll(*stream), e.plain);
                // After a full read an AES stream reports 0, while a traditional stream reports
                // -1.
                EXPECT_EQ(AesAuthenticationResult(stream.get()), kind == Kind::Aes ? 0 : -1);
            }
        }
    }
}

TEST(OpenDecryptingStream, PlainEntryIsTheRawStreamItself)
{
    auto raw = CreateMemoryStream(bytes("plain bytes"));
    EncryptedEntry info{};
    // Bit 0 is clear, so the entry counts as unencrypted and neither a context nor a password is
    // involved.
    info.flags = 0x0008;
    info.method = 8;
    info.compressedSize = 11;
    // No context is needed when nothing is encrypted.
    const ZevPtr<ZevStream> stream = OpenDecryptingStream(nullptr, nullptr, raw.get(), info);
    // The raw stream comes back as the same object and is not read or moved, as Tell() == 0 shows.
    EXPECT_EQ(stream.get(), static_cast<ZevStream *>(raw.get()));
    EXPECT_EQ(raw->Tell(), 0u);
    EXPECT_EQ(AesAuthenticationResult(stream.get()), -1);
}

// Entries that no password can open fail before the listener is asked anything.
TEST(OpenDecryptingStream, FailsBeforeAnyRequest)
{
    struct Case {
        const char *name;
        TestEntry entry;
        int error;
    };
    std::vector<Case> cases;
    // These sizes are cut below the header and compressedSize is cut to match, so the directory
    // and the data agree on the short length.
    for (std::size_t size : {0u, 1u, 11u}) {
        TestEntry e = traditionalEntry("right");
        e.stored.resize(size);
        e.info.compressedSize = size;
        cases.push_back({"traditional data shorter than the header", e, 502});
    }
    {
        // The window ends before the header does although the directory says more.
        TestEntry e = traditionalEntry("right");
        // Only the bytes are trimmed while compressedSize still states the full length, so the
        // shortage shows only when reading.
        e.stored.resize(7);
        cases.push_back({"traditional data cut short", e, 502});
    }
    for (int strength = 1; strength <= 3; ++strength) {
        const std::size_t header = crypto::aesZipHeaderSize(strength);
        // Every size up to header+9 is expected to fail with 502, so even header+9 bytes do not
        // reach salt, verifier and authentication code together.
        for (std::size_t size : {std::size_t(0), header - 1, header, header + 9}) {
            // Empty plaintext makes the untrimmed data exactly the AES framing with no content.
            TestEntry e = aesEntry("right", strength, {});
            e.stored.resize(size);
            e.info.compressedSize = size;
            cases.push_back({"AES data shorter than salt, verifier and code", e, 502});
        }
    }
    // Strengths outside 1 to 3 give error 104.
    for (int strength : {0, 4, 255}) {
        TestEntry e = aesEntry("right");
        e.info.aesStrength = std::uint8_t(strength);
        cases.push_back({"AES strength unknown", e, 104});
    }
    {
        TestEntry e = traditionalEntry("right");
        // Bit 0 plus bit 6, the strong-encryption flag, so the traditional entry's bytes are read
        // as a decryption header and fail with 507.
        e.info.flags = 0x0041;
        // Read as a decryption header, its IV runs past the entry's data.
        cases.push_back({"strong encryption with a header cut short", e, 507});
    }
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.name << ", " << c.entry.stored.size() << " bytes");
        auto context = makeContext();
        // The listener would answer the right password, so an empty call list proves each failure
        // came before any request.
        auto listener = ZevMake<ScriptedPasswords>(std::vector<Step>{{0, "right"}});
        context->SetPasswordListener(listener.get());
        auto raw = CreateMemoryStream(c.entry.stored);
        try {
            OpenDecryptingStream(context.get(), nullptr, raw.get(), c.entry.info);
            ADD_FAILURE() << "opened";
        } catch (const ZevException &ex) {
            EXPECT_EQ(ex.Code(), c.error);
        }
        EXPECT_TRUE(listener->calls.empty());
    }
}

TEST(OpenDecryptingStream, ArgumentsAreChecked)
{
    const TestEntry e = traditionalEntry("right");
    auto raw = CreateMemoryStream(e.stored);
    auto context = makeContext();
    // The unary + turns each captureless lambda into a plain function pointer, so both share one
    // type in the initializer list; one passes a null context and the other a null raw stream, and
    // each must give 104.
    for (auto call : {+[](ZevArchiveContext *, ZevStream *r, const EncryptedEntry &i) {
                          OpenDecryptingStream(nullptr, nullptr, r, i);
                      },
                      +[](ZevArchiveContext *c, ZevStream *, const EncryptedEntry &i) {
                          OpenDecryptingStream(c, nullptr, nullptr, i);
                      }}) {
        try {
            call(context.get(), raw.get(), e.info);
            ADD_FAILURE() << "accepted";
        } catch (const ZevException &ex) {
            EXPECT_EQ(ex.Code(), 104);
        }
    }
}

// Bit 3 moves the check from the CRC's high byte to the DOS time's: with the wrong rule even the
// right password is refused.
TEST(OpenDecryptingStream, CheckByteFollowsFlagBitThree)
{
    // 0x0001 uses the CRC rule and 0x0009 sets bit 3 for the time rule.
    for (std::uint16_t flags : {std::uint16_t(0x0001), std::uint16_t(0x0009)}) {
        SCOPED_TRACE(flags);
        const TestEntry e = traditionalEntry("right", flags);
        for (bool swapRule : {false, true}) {
            auto context = makeContext();
            auto listener = ZevMake<ScriptedPasswords>(std::vector<Step>{{0, "right"}});
            context->SetPasswordListener(listener.get());
            EncryptedEntry info = e.info;
            // Flipping bit 3 makes the open compute the other check byte, so "right" is refused;
            // the single-step script then answers skip on the second request, giving 6.
            if (swapRule)
                info.flags ^= 0x0008;
            auto raw = CreateMemoryStream(e.stored);
            if (!swapRule) {
                auto stream = OpenDecryptingStream(context.get(), nullptr, raw.get(), info);
                EXPECT_EQ(readAll(*stream), e.plain);
                continue;
            }
            try {
                OpenDecryptingStream(context.get(), nullptr, raw.get(), info);
                ADD_FAILURE() << "opened with the other check-byte rule";
            } catch (const ZevException &ex) {
                EXPECT_EQ(ex.Code(), 6); // refused, asked again, then skipped
            }
        }
    }
}

// One listener request serves every later entry of the context, in any archive; a new context
// starts with an empty cache.
TEST(OpenDecryptingStream, CacheLivesWithTheContext)
{
    auto context = makeContext();
    // The second "right" step is consumed only by the second context at the end.
    auto listener = ZevMake<ScriptedPasswords>(std::vector<Step>{{0, "right"}, {0, "right"}});
    context->SetPasswordListener(listener.get());
    // Both ciphers, both check-byte rules and two AES strengths; after the first request the
    // cached password opens the other three without asking.
    const TestEntry entries[] = {traditionalEntry("right"), aesEntry("right", 1),
                                 traditionalEntry("right", 0x0009), aesEntry("right", 3)};
    for (const TestEntry &e : entries) {
        auto raw = CreateMemoryStream(e.stored);
        auto stream = OpenDecryptingStream(context.get(), nullptr, raw.get(), e.info);
        EXPECT_EQ(readAll(*stream), e.plain);
    }
    EXPECT_EQ(listener->calls.size(), 1u);

    ZevPtr<ZevObject> named;
    // The cache is stored in the context under this name, which is how it outlives each single
    // open.
    context->GetNamedObject(named, u"zev_PwdCache");
    ASSERT_TRUE(named);
    EXPECT_NE(named->QueryInterface(crypto::PasswordCache::kClassId), nullptr);

    auto other = makeContext();
    other->SetPasswordListener(listener.get());
    auto raw = CreateMemoryStream(entries[0].stored);
    // A fresh context has an empty cache, so the listener is asked again and uses its second step.
    OpenDecryptingStream(other.get(), nullptr, raw.get(), entries[0].info);
    EXPECT_EQ(listener->calls.size(), 2u);
}

TEST(OpenDecryptingStream, TraditionalStreamRewindsInsideItsWindow)
{
    const TestEntry e = traditionalEntry("right");
    // The entry sits between other bytes of an archive, as the reader hands it over.
    std::vector<std::uint8_t> archive(100 + e.stored.size() + 50, 0xEE);
    std::copy(e.stored.begin(), e.stored.end(), archive.begin() + 100);
    auto file = CreateMemoryStream(archive);
    // The window starts at offset 100 and is exactly as long as the stored entry.
    auto window = CreateWindowStream(file.get(), 100, e.stored.size());
    auto context = makeContext();
    // Preloading the cache opens the entry with no listener installed.
    crypto::GetPasswordCache(context.get())->Add(bytes("right").data(), 5);
    auto stream = OpenDecryptingStream(context.get(), nullptr, window.get(), e.info);
    std::vector<std::uint8_t> part(777);
    ASSERT_EQ(stream->Read(part.data(), 777), 777u);
    // Seeking to 0 rewinds to the start of the plaintext; position and Tell() count plaintext
    // bytes, not stored ones.
    EXPECT_EQ(stream->Seek(0, kSeekBegin, kCurrentVolume), 0u);
    EXPECT_EQ(readAll(*stream), e.plain);
    EXPECT_EQ(stream->Tell(), e.plain.size());
}

TEST(PasswordCache, KeepsFirstAcceptedOrderWithoutDuplicates)
{
    auto context = makeContext();
    auto cache = crypto::GetPasswordCache(context.get());
    // Each call returns the same cache object for one context.
    EXPECT_EQ(cache.get(), crypto::GetPasswordCache(context.get()).get());
    // Add returns true for a new password and false for one already present; a null pointer with
    // length 0 adds the empty password.
    EXPECT_TRUE(cache->Add(bytes("b").data(), 1));
    EXPECT_TRUE(cache->Add(nullptr, 0));
    const std::string longer(300, 'x'); // longer than the 8-bit mask period
    EXPECT_TRUE(cache->Add(bytes(longer).data(), longer.size()));
    EXPECT_FALSE(cache->Add(bytes("b").data(), 1));
    EXPECT_TRUE(cache->Contains(nullptr, 0));
    EXPECT_FALSE(cache->Contains(bytes("c").data(), 1));
    EXPECT_EQ(cachedPasswords(context.get()), (std::vector<std::string>{"b", "", longer}));
    // Three entries are held, so index 3 is out of range and throws.
    EXPECT_THROW(cache->Get(3), ZevException);

    // Something else under the cache's name is replaced by a fresh cache.
    ZevPtr<ZevObject> previous;
    // With a Dummy under the cache's name, GetPasswordCache does not reuse it and the new cache is
    // empty.
    context->SetNamedObject(previous, u"zev_PwdCache", ZevMake<Dummy>().get());
    EXPECT_EQ(crypto::GetPasswordCache(context.get())->Count(), 0u);
}

// ---- Archives written by other programs, through the entry point ----

struct Expected {
    // Expected plaintext length and CRC-32 of a file the test wrote itself.
    std::size_t size;
    std::uint32_t crc;
};

// Opens every entry of `zip` with one listener that knows `password`, checks each entry's
// plaintext (size and CRC), and that the listener was asked once: the cache serves the rest.
void checkArchive(const std::vector<std::uint8_t> &zip, const std::string &password,
                  const std::map<std::string, Expected> &expected = {})
{
    // ASSERT_TRUE returns from this helper at once when the archive cannot be parsed.
    const auto entries = crypto::testutil::readEntries(zip);
    ASSERT_TRUE(entries.has_value());
    auto context = makeContext();
    // "nope" is tried first, so every archive takes exactly one refused request before the real
    // password is cached.
    auto listener = ZevMake<ScriptedPasswords>(std::vector<Step>{{0, "nope"}, {0, password}});
    context->SetPasswordListener(listener.get());
    std::size_t encrypted = 0;
    for (const crypto::testutil::Entry &e : *entries) {
        // Entries with empty names or names ending in '/' are directories or carry no file data,
        // and are skipped.
        if (e.name.empty() || e.name.back() == '/')
            continue;
        SCOPED_TRACE(e.name);
        EncryptedEntry info{};
        info.flags = e.flags;
        info.method = e.method;
        info.crc32 = e.crc;
        info.dosDateTime = e.dosDateTime;
        // The whole of the entry's data is given as the compressed size; unencrypted entries come
        // straight back as this raw stream.
        info.compressedSize = e.data.size();
        info.aesVendorVersion = e.aesVersion;
        info.aesStrength = std::uint8_t(e.aesStrength);
        info.aesMethod = e.aesMethod;
        auto raw = CreateMemoryStream(e.data);
        auto stream = OpenDecryptingStream(context.get(), nullptr, raw.get(), info);
        const std::vector<std::uint8_t> stored = readAll(*stream);
        // Counts entries with bit 0 set; the final checks need at least one, or the request count
        // would prove nothing.
        encrypted += (e.flags & 1) ? 1 : 0;
        const auto plain =
            crypto::testutil::expand(e.method == 99 ? e.aesMethod : e.method, stored);
        ASSERT_TRUE(plain.has_value());
        EXPECT_EQ(plain->size(), e.uncompressedSize);
        if (e.method == 99) {
            EXPECT_EQ(AesAuthenticationResult(stream.get()), 0);
        }
        // CRC is checked for non-AES entries and AES version 1 only; version 2 entries rely on the
        // authentication result above.
        if (e.method != 99 || e.aesVersion == 1) {
            EXPECT_EQ(crypto::testutil::crc32Of(*plain), e.crc);
        }
        // Named files get an extra check against sizes and CRCs known from the files written by
        // the test.
        const auto want = expected.find(e.name);
        if (want != expected.end()) {
            EXPECT_EQ(plain->size(), want->second.size);
            EXPECT_EQ(crypto::testutil::crc32Of(*plain), want->second.crc);
        }
    }
    EXPECT_GT(encrypted, 0u);
    // A wrong password first, then the right one: two requests for the whole archive.
    EXPECT_EQ(listener->calls.size(), 2u);
}

TEST(OpenDecryptingStreamInterop, DecryptsFixtureArchives)
{
    struct Fixture {
        const char *path;
        const char *password;
    };
    const Fixture fixtures[] = {
        {"zip-zipcrypto/test_read_format_zip_traditional_encryption_data.zip", "12345678"},
        {"zip-zipcrypto/zipcrypto.zip", "test"},
        {"zip-zipcrypto/encrypt.zip", "foo"},
        {"zip-zipcrypto/zip-zipcrypto-infozip.zip", "secret"},
        {"zip-zipcrypto/zip-zipcrypto-bsdtar-dd.zip", "secret"},
        {"zip-aes/test_read_format_zip_winzip_aes128.zip", "password"},
        {"zip-aes/aes_archive.zip", "helloworld"},
        {"zip-aes/encrypt-aes192.zip", "foofoofoo"},
        {"zip-aes/zip-aes-ae1-bsdtar.zip", "secret"},
    };
    std::size_t found = 0;
    // A fixture whose path comes back empty is not present and is skipped; the test is skipped
    // only when none is found.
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

TEST(OpenDecryptingStreamInterop, DecryptsWhatZipAnd7zWrite)
{
    zev::test::ScratchDir dir;
    // Text, random bytes and an empty file cover compressible, incompressible and zero-length
    // content; the empty file's CRC-32 is 0.
    const std::vector<std::uint8_t> text = zev::test::makeText(20000, 21),
                                    random = zev::test::makeRandom(3000, 22);
    zev::test::writeFile(dir / "text.txt", text);
    zev::test::writeFile(dir / "random.bin", random);
    zev::test::writeFile(dir / "empty.txt", std::string());
    const std::map<std::string, Expected> expected = {
        {"text.txt", {text.size(), crypto::testutil::crc32Of(text)}},
        {"random.bin", {random.size(), crypto::testutil::crc32Of(random)}},
        {"empty.txt", {0, 0}},
    };
    struct Peer {
        const char *program;
        const char *command;
    };
    const Peer peers[] = {
        {"zip", "zip -q -P 'pass word' out.zip text.txt random.bin empty.txt"},
        {"7z", "7z a -tzip -mem=AES256 -p'pass word' out.zip text.txt random.bin empty.txt"},
        {"7z", "7z a -tzip -mem=AES128 -mx=0 -p'pass word' out.zip text.txt random.bin empty.txt"},
    };
    std::size_t ran = 0;
    for (const Peer &p : peers) {
        // A peer whose program is not installed is skipped; the test is skipped only when none
        // ran.
        if (!zev::test::haveProgram(p.program))
            continue;
        ++ran;
        SCOPED_TRACE(p.command);
        // The old archive is removed so each peer writes a fresh one rather than updating the
        // previous peer's output.
        std::filesystem::remove(dir / "out.zip");
        // Runs inside the scratch directory so the archive holds bare file names, and the exit
        // status must be 0; the password contains a space and is therefore quoted.
        ASSERT_EQ(zev::test::runCommand("cd '" + dir.path().string() + "' && " + p.command +
                                        " >/dev/null"),
                  0);
        checkArchive(zev::test::readFile(dir / "out.zip"), "pass word", expected);
    }
    if (ran == 0)
        GTEST_SKIP() << "neither zip nor 7z installed";
}

} // namespace
} // namespace zev
