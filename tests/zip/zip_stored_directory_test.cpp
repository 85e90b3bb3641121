// Central directories stored encrypted and/or compressed behind a version-2 ZIP64 end record:
// archives laid out here around a directory we encrypted with our own key set, their damage, and
// the peers' archives of that kind.
#include "zip/zip_stored_directory.h"

#include "codecs/crc32.h"
#include "crypto/strong_algorithms.h"
#include "crypto/strong_encrypt.h"
#include "crypto/strong_filter.h"
#include "engine/archive_context.h"
#include "formats/archive_open.h"
#include "io/memory_stream.h"
#include "support/test_support.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace zev {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

// One scripted reply: the answer code returned to the caller, and the password handed over when it
// is not empty.
struct Step {
    std::int32_t answer;
    std::string password;
};

class Passwords final : public ZevImpl<ZevPasswordListener> {
public:
    // Replies from the script in order and logs every attempt number it is asked with; once the
    // script runs out it answers kAnswerSkip. An empty password leaves the buffer as it came.
    explicit Passwords(std::vector<Step> script) : m_script(std::move(script)) {}
    std::int32_t GetPassword(ZevObject *, const char16_t *, std::int32_t, std::int32_t,
                             std::int32_t attempt, ZevBuffer &password, void *) override
    {
        attempts.push_back(attempt);
        if (m_next >= m_script.size())
            return kAnswerSkip;
        const Step &step = m_script[m_next++];
        if (!step.password.empty())
            password.Assign(step.password.data(), std::uint32_t(step.password.size()));
        return step.answer;
    }
    std::vector<std::int32_t> attempts;

private:
    std::vector<Step> m_script;
    std::size_t m_next = 0;
};

void put16(Bytes &b, std::uint32_t v)
{
    b.push_back(std::uint8_t(v));
    b.push_back(std::uint8_t(v >> 8));
}
void put32(Bytes &b, std::uint32_t v)
{
    put16(b, v & 0xFFFF);
    put16(b, v >> 16);
}
void put64(Bytes &b, std::uint64_t v)
{
    put32(b, std::uint32_t(v));
    put32(b, std::uint32_t(v >> 32));
}

// Raw deflate: window bits -15 drop the zlib header and checksum. The output is sized by
// deflateBound, so one Z_FINISH call must end the stream, and it is then cut to total_out.
Bytes deflateRaw(const Bytes &plain)
{
    z_stream z{};
    EXPECT_EQ(deflateInit2(&z, 9, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY), Z_OK);
    Bytes out(deflateBound(&z, uLong(plain.size())));
    z.next_in = const_cast<Bytef *>(plain.data());
    z.avail_in = uInt(plain.size());
    z.next_out = out.data();
    z.avail_out = uInt(out.size());
    EXPECT_EQ(::deflate(&z, Z_FINISH), Z_STREAM_END);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

struct Layout {
    std::uint16_t method = 0; // how the directory is compressed
    int row = 2;              // AES-256; -1: not encrypted
    std::uint16_t flags = crypto::kStrongPassword;
    const char *password = "directory pw";
    std::int64_t plainSizeDelta = 0; // added to the true plain size in the record
    bool badHash = false;
    std::uint64_t cutStored = 0;   // bytes of the stored directory the record leaves out
    std::uint16_t storedFlags = 0; // replaces the flags of the directory's decryption header
};

const std::map<std::string, Bytes> kFiles = {{"a.txt", test::makeText(3000, 7)},
                                             {"sub/b.bin", test::makeBinary(70000, 8)}};

// Stored plain entries, then the directory transformed as `layout` asks, the version-2 ZIP64
// record, its locator and an end record whose every field is escaped.
Bytes buildArchive(const Layout &layout)
{
    Bytes archive, directory;
    for (const auto &[name, data] : kFiles) {
        const std::uint32_t offset = std::uint32_t(archive.size());
        const std::uint32_t crc = Crc32(0, data.data(), data.size());
        put32(archive, 0x04034B50);
        for (std::uint32_t v : {20u, 0u, 0u, 0u, 0x21u})
            put16(archive, v);
        put32(archive, crc);
        put32(archive, std::uint32_t(data.size()));
        put32(archive, std::uint32_t(data.size()));
        put16(archive, std::uint32_t(name.size()));
        put16(archive, 0);
        archive.insert(archive.end(), name.begin(), name.end());
        archive.insert(archive.end(), data.begin(), data.end());

        put32(directory, 0x02014B50);
        for (std::uint32_t v : {20u, 20u, 0u, 0u, 0u, 0x21u})
            put16(directory, v);
        put32(directory, crc);
        put32(directory, std::uint32_t(data.size()));
        put32(directory, std::uint32_t(data.size()));
        for (std::uint32_t v : {std::uint32_t(name.size()), 0u, 0u, 0u, 0u})
            put16(directory, v);
        put32(directory, 0);
        put32(directory, offset);
        directory.insert(directory.end(), name.begin(), name.end());
    }
    // Compression comes before encryption, so a deflated directory is encrypted as deflated bytes.
    Bytes stored = layout.method == 8 ? deflateRaw(directory) : directory;
    if (layout.row >= 0) {
        const std::string pwText = layout.password;
        const Bytes pw(pwText.begin(), pwText.end());
        // The key set's first entry supplies the decryption header and the file key. The stream
        // starts with that header and is sought to its end so the ciphertext follows it; its bytes
        // are taken only after Close.
        crypto::StrongKeySet set(crypto::CryptoProvider::Create(), layout.row, layout.flags,
                                 pw.data(), pw.size());
        auto entry = set.NextEntry();
        auto out = CreateMemoryStream(entry.header);
        out->Seek(0, kSeekEnd, kCurrentVolume);
        auto filter = ZevMake<crypto::StrongEncryptFilter>(out.get(), std::move(entry.fileKey));
        EXPECT_EQ(filter->Write(stored.data(), std::uint32_t(stored.size())), stored.size());
        filter->Close();
        stored = out->Bytes();
        if (layout.storedFlags) {
            // IVSize, the 16-byte IV, Size, Format, AlgID, BitLen, then Flags.
            stored[2 + 16 + 4 + 6] = std::uint8_t(layout.storedFlags);
            stored[2 + 16 + 4 + 7] = std::uint8_t(layout.storedFlags >> 8);
        }
    }
    const std::uint64_t directoryOffset = archive.size();
    archive.insert(archive.end(), stored.begin(), stored.end());
    // The record claims cutStored bytes fewer than were written, while all the bytes stay in the
    // file.
    const std::uint64_t storedSize = stored.size() - layout.cutStored;

    const std::uint64_t zip64Offset = archive.size();
    // The hash covers the plain directory, not the stored bytes; badHash flips its low bit.
    std::uint32_t crc = Crc32(0, directory.data(), directory.size());
    if (layout.badHash)
        crc ^= 1;
    put32(archive, 0x06064B50);
    // The record is 56 bytes plus 28 of transform fields plus a 4-byte hash, 88 in all; its size
    // field counts all but the first 12: 44 + 28 + 4 = 76.
    put64(archive, 44 + 28 + 4);
    // Made-by and needed are both 62.
    put16(archive, 62);
    put16(archive, 62);
    put32(archive, 0);
    put32(archive, 0);
    put64(archive, kFiles.size());
    put64(archive, kFiles.size());
    put64(archive, storedSize);
    put64(archive, directoryOffset);
    // Method, stored size, plain size (shifted by plainSizeDelta), algorithm id, bit length,
    // flags, hash id and hash length, then the hash: 28 bytes of fields and 4 of hash. An
    // unencrypted directory writes 0 for algorithm, bits and flags.
    put16(archive, layout.method);
    put64(archive, storedSize);
    put64(archive, std::uint64_t(std::int64_t(directory.size()) + layout.plainSizeDelta));
    const crypto::StrongAlgorithm *algorithm =
        layout.row >= 0 ? &crypto::kStrongAlgorithms[layout.row] : nullptr;
    put16(archive, algorithm ? algorithm->algId : 0);
    put16(archive, algorithm ? algorithm->bits : 0);
    put16(archive, layout.row >= 0 ? layout.flags : 0);
    put16(archive, 1); // CRC-32
    put16(archive, 4);
    put32(archive, crc);

    put32(archive, 0x07064B50);
    put32(archive, 0);
    put64(archive, zip64Offset);
    put32(archive, 1);

    // Every count, size and offset is escaped, so the ZIP64 record alone describes the directory.
    put32(archive, 0x06054B50);
    for (std::uint32_t v : {0u, 0u, 0xFFFFu, 0xFFFFu})
        put16(archive, v);
    put32(archive, 0xFFFFFFFF);
    put32(archive, 0xFFFFFFFF);
    put16(archive, 0);
    return archive;
}

struct Outcome {
    int code = 0; // of the open, or of the first failed item
    std::map<std::string, Bytes> files;
    std::vector<std::int32_t> attempts;
};

// Keeps the first non-zero result reported at any operation's end; nothing else is recorded.
class Results final : public ZevImpl<ZevProgressListener> {
public:
    std::int32_t OnBegin(ZevObject *, ZevObject *, std::int32_t, const char16_t *,
                         std::uint64_t) override
    {
        return 0;
    }
    std::int32_t OnProgress(ZevObject *, ZevObject *, std::int32_t, const char16_t *, std::uint64_t,
                            std::uint64_t) override
    {
        return 0;
    }
    std::int32_t OnEnd(ZevObject *, ZevObject *, std::int32_t, const char16_t *,
                       std::int32_t result) override
    {
        if (result != 0 && firstFailure == 0)
            firstFailure = result;
        return 0;
    }
    std::int32_t firstFailure = 0;
};

// Opens and extracts into a scratch folder, then reads back every file there by its relative path.
// A throw from opening or extracting gives its code; otherwise the code is the first failed
// item's, or 0. With listener false no password listener is set.
Outcome openAndExtract(const fs::path &archive, std::vector<Step> script, bool listener = true)
{
    Outcome outcome;
    auto root = CreateRootObject(0, u"directory");
    auto context = CreateArchiveContext(root.get());
    auto passwords = ZevMake<Passwords>(std::move(script));
    if (listener)
        context->SetPasswordListener(passwords.get());
    auto results = ZevMake<Results>();
    context->AddProgressListener(results.get());
    test::ScratchDir out;
    try {
        auto handle = OpenArchive(root.get(), context.get(),
                                  ZevString::FromUtf8(archive.string()).c_str(), 255);
        handle->Extract(context.get(), u"*", ZevString::FromUtf8(out.path().string()).c_str(),
                        nullptr, nullptr, nullptr, 0x03);
        outcome.code = results->firstFailure;
    } catch (const ZevException &e) {
        outcome.code = e.Code();
    }
    for (const auto &entry : fs::recursive_directory_iterator(out.path()))
        if (entry.is_regular_file())
            outcome.files[fs::relative(entry.path(), out.path()).string()] =
                test::readFile(entry.path());
    outcome.attempts = passwords->attempts;
    return outcome;
}

TEST(StoredDirectory, OpensByPasswordAndEntriesFollowWithoutAsking)
{
    struct Case {
        const char *what;
        Layout layout;
    };
    const Case cases[] = {
        {"AES-256, stored", {}},
        {"AES-256, deflated", {.method = 8}},
        {"3DES-168, deflated", {.method = 8, .row = crypto::kRow3Des168}},
        {"AES-128, password or certificate", {.row = 4, .flags = 3}},
        {"deflated, not encrypted", {.method = 8, .row = -1}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        test::ScratchDir dir;
        const fs::path path = dir.path() / "a.zip";
        test::writeFile(path, buildArchive(c.layout));
        // A wrong password first: refused by the validation data, asked again.
        const Outcome got = openAndExtract(path, {{0, "wrong"}, {0, c.layout.password}});
        EXPECT_EQ(got.code, 0);
        EXPECT_EQ(got.files, kFiles);
        // An encrypted directory asks twice, attempts 0 and 1; the entries themselves are plain so
        // nothing more is asked, and an unencrypted directory asks nothing.
        if (c.layout.row >= 0)
            EXPECT_EQ(got.attempts, (std::vector<std::int32_t>{0, 1}));
        else
            EXPECT_TRUE(got.attempts.empty());
    }
}

TEST(StoredDirectory, FailuresOpenNothing)
{
    struct Case {
        const char *what;
        Layout layout;
        std::vector<Step> script;
        bool listener;
        int code;
    };
    // Each case must open nothing: answer 4 gives 4, answer 3 at once 11, a wrong password then 3
    // gives 6, no listener 8, a header whose flags allow certificates only 7, a plain size off by
    // one either way or a wrong hash 1102, and a record that leaves out 16 stored bytes 508.
    const Case cases[] = {
        {"cancelled", {}, {{4, ""}}, true, 4},
        {"refused at once", {}, {{3, ""}}, true, 11},
        {"given up after a wrong one", {}, {{0, "wrong"}, {3, ""}}, true, 6},
        {"no listener", {}, {}, false, 8},
        {"certificates only", {.storedFlags = 2}, {{0, "directory pw"}}, true, 7},
        {"plain size one short", {.plainSizeDelta = -1}, {{0, "directory pw"}}, true, 1102},
        {"plain size one long", {.plainSizeDelta = 1}, {{0, "directory pw"}}, true, 1102},
        {"hash differs", {.method = 8, .badHash = true}, {{0, "directory pw"}}, true, 1102},
        {"stored directory cut", {.cutStored = 16}, {{0, "directory pw"}}, true, 508},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        test::ScratchDir dir;
        const fs::path path = dir.path() / "a.zip";
        test::writeFile(path, buildArchive(c.layout));
        const Outcome got = openAndExtract(path, c.script, c.listener);
        EXPECT_EQ(got.code, c.code);
        EXPECT_TRUE(got.files.empty());
    }
}

// The peers' archives whose directory is encrypted (one of them deflated as well).
TEST(StoredDirectory, FixturesExtractByteForByte)
{
    struct Fixture {
        const char *path;
        const char *password;
        std::map<std::string, std::uint32_t> crcs;
    };
    const Fixture fixtures[] = {
        {"zip-strong/store_solid_aes256_strong_ecd.zip",
         "1",
         {{"ducati-panigale-1199.jpg", 0xedf5f6ab},
          {"honda-cbr600rr.jpg", 0x3424afa6},
          {"kawasaki-ninja-300.jpg", 0x5c89f301},
          {"suzuki-gsxr750.jpg", 0xac4b6c8c}}},
        {"zip-strong/test_read_format_zip_encryption_header.zip",
         "12345678",
         {{"bar.txt", 0xa1992ae8}, {"foo.txt", 0x5206ccff}}},
    };
    std::size_t found = 0;
    for (const Fixture &f : fixtures) {
        const fs::path path = test::fixture(f.path);
        // A fixture absent from this machine is passed over; the test skips only when none is
        // found. Extracted files are compared by their CRC-32.
        if (path.empty())
            continue;
        ++found;
        SCOPED_TRACE(f.path);
        const Outcome got = openAndExtract(path, {{0, "wrong"}, {0, f.password}});
        EXPECT_EQ(got.code, 0);
        std::map<std::string, std::uint32_t> crcs;
        for (const auto &[name, data] : got.files)
            crcs[name] = Crc32(0, data.data(), data.size());
        EXPECT_EQ(crcs, f.crcs);
        EXPECT_EQ(got.attempts, (std::vector<std::int32_t>{0, 1}));
    }
    if (found == 0)
        GTEST_SKIP() << "fixtures not present";
}

// A record of version 6.2 whose directory is neither compressed nor encrypted, or one too short
// for the fields, is an ordinary ZIP64 record.
TEST(StoredDirectory, OrdinaryRecordsDescribeNoTransform)
{
    Bytes archive = buildArchive({});
    // The archive ends with the 22-byte end record, the 20-byte locator and the 88-byte ZIP64
    // record, so this is where the record starts.
    const std::size_t record = archive.size() - 22 - 20 - (56 + 28 + 4);
    auto stream = CreateMemoryStream(archive);
    // The unchanged record describes an encrypted directory, so the reader returns one.
    ASSERT_TRUE(zip::ReadStoredDirectory(*stream, record));
    Bytes plain = archive;
    // Offsets 56 and 57 hold the method; 56 + 18 to 56 + 21 hold the algorithm id and bit length,
    // which i from 2 to 5 reach as 16 + i.
    for (std::size_t i = 0; i < 6; ++i) // method 0, algorithm 0
        plain[record + 56 + (i < 2 ? i : 16 + i)] = 0;
    auto plainStream = CreateMemoryStream(plain);
    EXPECT_FALSE(zip::ReadStoredDirectory(*plainStream, record));
    Bytes old = archive;
    // Offset 14 is the version needed; 45 is below 6.2.
    old[record + 14] = 45; // version needed 4.5
    auto oldStream = CreateMemoryStream(old);
    EXPECT_FALSE(zip::ReadStoredDirectory(*oldStream, record));
    Bytes shortRecord = archive;
    // Offset 4 is the low byte of the size field; 71 is one short of the 44 + 28 = 72 bytes the
    // fixed part and transform fields need.
    shortRecord[record + 4] = 44 + 27;
    auto shortStream = CreateMemoryStream(shortRecord);
    EXPECT_FALSE(zip::ReadStoredDirectory(*shortStream, record));
}

} // namespace
} // namespace zev
