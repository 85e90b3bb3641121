// Signed archives laid out here with certificates made by the openssl command line: the verdicts
// reported for the directory and for each entry, what one changed byte does to them, a store
// that lacks the signer, and the signature record's parser.
#include "zip/zip_signature.h"

#include "codecs/crc32.h"
#include "engine/archive_context.h"
#include "formats/archive_open.h"
#include "support/test_support.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace zev {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;
using cryptoapi::CertificatePtr;

// Writes the low 16 bits little-endian; callers pass sizes as uint32, so anything above 0xFFFF is
// cut.
void put16(Bytes &b, std::uint32_t v)
{
    b.push_back(std::uint8_t(v));
    b.push_back(std::uint8_t(v >> 8));
}
// Low half first, the byte order of every multi-byte ZIP field.
void put32(Bytes &b, std::uint32_t v)
{
    put16(b, v & 0xFFFF);
    put16(b, v >> 16);
}
// One extra field: id, 16-bit data length, then the data.
void putField(Bytes &b, std::uint16_t id, const Bytes &data)
{
    put16(b, id);
    put16(b, std::uint32_t(data.size()));
    b.insert(b.end(), data.begin(), data.end());
}

// Returns the 20-byte SHA-1 digest of the whole buffer.
Bytes sha1(const Bytes &data)
{
    Bytes out(20);
    unsigned int size = 0;
    EVP_Digest(data.data(), data.size(), out.data(), &size, EVP_sha1(), nullptr);
    return out;
}

// The certificate stores in a folder of the test's own.
using StoreHome = test::ConfigHome;

struct Signed {
    CertificatePtr signer;  // with its key
    CertificatePtr inStore; // what the archive's store holds (the signer, or another)
    bool signDirectory = true;
    bool signEntries = true;
    bool directoryRecord = true; // the digital-signature record after the directory
};

// a.txt comes first, so the first-entry offsets in Built and the fields written only for the first
// entry belong to it.
const std::vector<std::pair<std::string, Bytes>> kFiles = {{"a.txt", test::makeText(5000, 3)},
                                                           {"b.bin", test::makeBinary(9000, 4)}};

// Where the interesting bytes of a built archive are.
struct Built {
    Bytes bytes;
    std::size_t firstData = 0;      // first entry's data
    std::size_t firstSignature = 0; // the last byte of the first entry's 0x0015 signature
    std::size_t directoryByte = 0;  // an external-attribute byte of the last central header
};

// Lays out stored entries whose local headers carry no extra field, then a central directory whose
// headers carry the signature fields, then the optional digital-signature record and the end
// record. Offsets into the directory are taken relative to its own buffer and shifted once its
// position in the archive is known.
Built build(const Signed &how)
{
    Built out;
    Bytes &archive = out.bytes;
    Bytes directory;
    cryptoapi::CertificateStore store;
    store.Add(how.inStore);
    // The store holds only inStore, so an archive can name a signer its store does not contain.
    const Bytes storeBlob = store.SavePkcs7();
    bool first = true;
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
        if (first)
            out.firstData = archive.size();
        archive.insert(archive.end(), data.begin(), data.end());

        Bytes extra;
        // Only the first entry carries the directory's fields: 0x0014 with a 16-bit certificate
        // count of 1 followed by the saved store, then 0x0016 with the signer's info and an empty
        // signature, the signature itself going in the record after the directory.
        if (first && how.signDirectory) {
            Bytes count = {1, 0};
            count.insert(count.end(), storeBlob.begin(), storeBlob.end());
            putField(extra, 0x0014, count);
            putField(extra, 0x0016, zip::BuildSignatureInfo(0x8004, *how.signer, {}));
        }
        std::size_t signatureEnd = 0;
        if (how.signEntries) {
            // Each entry is signed over the SHA-1 of its stored data, so changing one data byte
            // touches only that entry's verdict.
            const Bytes hash = sha1(data);
            const Bytes signature =
                cryptoapi::SignHashValue(*how.signer, 0x8004, hash.data(), hash.size());
            EXPECT_FALSE(signature.empty());
            putField(extra, 0x0015, zip::BuildSignatureInfo(0x8004, *how.signer, signature));
            // Index of the last byte of the 0x0015 field within extra, appended just before.
            signatureEnd = extra.size() - 1;
        }
        // With entries signed but not the directory, the store still has to travel in the first
        // entry, placed after its 0x0015 field.
        if (first && how.signEntries && !how.signDirectory) {
            Bytes count = {1, 0};
            count.insert(count.end(), storeBlob.begin(), storeBlob.end());
            putField(extra, 0x0014, count);
        }
        const std::size_t headerStart = directory.size();
        put32(directory, 0x02014B50);
        for (std::uint32_t v : {20u, 20u, 0u, 0u, 0u, 0x21u})
            put16(directory, v);
        put32(directory, crc);
        put32(directory, std::uint32_t(data.size()));
        put32(directory, std::uint32_t(data.size()));
        for (std::uint32_t v :
             {std::uint32_t(name.size()), std::uint32_t(extra.size()), 0u, 0u, 0u})
            put16(directory, v);
        put32(directory, 0);
        put32(directory, offset);
        directory.insert(directory.end(), name.begin(), name.end());
        if (first && how.signEntries)
            out.firstSignature = headerStart + 46 + name.size() + signatureEnd;
        // Offset 38 of a central header is the external attributes; each pass overwrites this,
        // leaving the last entry's header.
        out.directoryByte = headerStart + 38;
        directory.insert(directory.end(), extra.begin(), extra.end());
        first = false;
    }
    const std::size_t directoryOffset = archive.size();
    out.firstSignature += directoryOffset;
    out.directoryByte += directoryOffset;
    archive.insert(archive.end(), directory.begin(), directory.end());
    std::size_t directorySize = directory.size();
    if (how.signDirectory && how.directoryRecord) {
        // The record signs the SHA-1 of the central headers alone, and the size in the end record
        // grows by the record's 4-byte signature, its 2-byte length and its body.
        const Bytes hash = sha1(directory);
        const Bytes record = zip::BuildSignatureInfo(
            0x8004, *how.signer,
            cryptoapi::SignHashValue(*how.signer, 0x8004, hash.data(), hash.size()));
        put32(archive, zip::kDigitalSignatureRecord);
        put16(archive, std::uint32_t(record.size()));
        archive.insert(archive.end(), record.begin(), record.end());
        directorySize += 6 + record.size();
    }
    put32(archive, 0x06054B50);
    for (std::uint32_t v : {0u, 0u, std::uint32_t(kFiles.size()), std::uint32_t(kFiles.size())})
        put16(archive, v);
    put32(archive, std::uint32_t(directorySize));
    put32(archive, std::uint32_t(directoryOffset));
    put16(archive, 0);
    return out;
}

// The signature reports of a run, one line each: "<item or archive> <op> <result> <text>".
class Reports final : public ZevImpl<ZevProgressListener> {
public:
    // Begin and end calls go through add; progress calls are ignored.
    std::int32_t OnBegin(ZevObject *, ZevObject *item, std::int32_t op, const char16_t *text,
                         std::uint64_t) override
    {
        add("begin", item, op, 0, text);
        return 0;
    }
    std::int32_t OnProgress(ZevObject *, ZevObject *, std::int32_t, const char16_t *, std::uint64_t,
                            std::uint64_t) override
    {
        return 0;
    }
    std::int32_t OnEnd(ZevObject *, ZevObject *item, std::int32_t op, const char16_t *text,
                       std::int32_t result) override
    {
        add("end", item, op, result, text);
        return 0;
    }
    // Per item ("" for the archive), its signature reports in order.
    std::map<std::string, std::vector<std::string>> lines;

private:
    // Keeps operations 20 to 22 in the low 16 bits. Items that are no ZevItem, such as the
    // archive, are filed under "". Each line holds what, op, result and the text when one is
    // given.
    void add(const char *what, ZevObject *item, std::int32_t op, std::int32_t result,
             const char16_t *text)
    {
        op &= 0xFFFF;
        if (op < 20 || op > 22)
            return;
        std::string name;
        if (ZevItem *it = ZevQuery<ZevItem>(item)) {
            ZevString n;
            it->GetName(n, 0, true);
            name = n.Utf8();
        }
        lines[name].push_back(std::string(what) + " " + std::to_string(op) + " " +
                              std::to_string(result) + (text ? " " + ZevString(text).Utf8() : ""));
    }
};

// Writes the archive to a scratch file, opens it with the listener attached and runs Extract over
// "*" so every entry is verified, then returns the collected lines by item.
std::map<std::string, std::vector<std::string>> verify(const Bytes &archive)
{
    test::ScratchDir dir;
    const fs::path path = dir.path() / "signed.zip";
    test::writeFile(path, archive);
    auto root = CreateRootObject(0, u"signatures");
    auto context = CreateArchiveContext(root.get());
    auto reports = ZevMake<Reports>();
    context->AddProgressListener(reports.get());
    auto handle =
        OpenArchive(root.get(), context.get(), ZevString::FromUtf8(path.string()).c_str(), 255);
    handle->Extract(context.get(), u"*", nullptr, nullptr, nullptr, nullptr, 0x03 | 0x10);
    return reports->lines;
}

class ZipSignatures : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Runs only where openssl exists. Alice's certificate is copied into the ROOT folder of
        // the test's own store home, which is what sets a trusted signer apart from bob.
        if (!test::haveProgram("openssl"))
            GTEST_SKIP() << "openssl not installed";
        alice = make("alice");
        bob = make("bob");
        ASSERT_TRUE(alice && bob);
        // Alice is trusted: her certificate is in ROOT.
        const fs::path root = cryptoapi::CertificateStore::SystemFolder(cryptoapi::kStoreRoot);
        fs::create_directories(root);
        fs::copy_file(made.path() / "alice.pem", root / "alice.pem");
    }

    // Makes a self-signed RSA 2048 certificate with an unencrypted key in the scratch folder, then
    // loads both as one certificate with its key; any failure gives nullptr, which SetUp asserts
    // against.
    CertificatePtr make(const std::string &name)
    {
        const fs::path cert = made.path() / (name + ".pem"), key = made.path() / (name + ".key");
        if (test::runCommand(
                "openssl req -x509 -newkey rsa:2048 -nodes -days 30 -subj '/CN=" + name +
                "' -addext 'keyUsage=digitalSignature,nonRepudiation' -keyout '" + key.string() +
                "' -out '" + cert.string() + "' >/dev/null 2>&1") != 0)
            return nullptr;
        auto certs = cryptoapi::LoadCertificates(cert, key);
        return certs.empty() ? nullptr : certs.front();
    }

    StoreHome home;
    test::ScratchDir made;
    CertificatePtr alice, bob;
};

// An event is a begin and an end with the same operation.
const std::vector<std::string> kValid = {"begin 20 0 alice", "begin 21 0 alice", "end 21 0 alice",
                                         "begin 22 0 alice", "end 22 0 alice",   "end 20 0 alice"};
// Operation 20 encloses 21 and 22. A bad signature shows as result 5 on the end of 21, while a
// store without the signer ends 20 with 1105 and reports no signer name.
const std::vector<std::string> kBadSignature = {"begin 20 0 alice", "begin 21 0 alice",
                                                "end 21 5 alice",   "begin 22 0 alice",
                                                "end 22 0 alice",   "end 20 0 alice"};
const std::vector<std::string> kNoSigner = {"begin 20 0", "end 20 1105"};

TEST_F(ZipSignatures, ValidArchiveAndEntries)
{
    const auto lines = verify(build({alice, alice}).bytes);
    EXPECT_EQ(lines.at(""), kValid);
    EXPECT_EQ(lines.at("a.txt"), kValid);
    EXPECT_EQ(lines.at("b.bin"), kValid);
}

TEST_F(ZipSignatures, OneChangedByteInvalidatesWhatItBelongsTo)
{
    {
        // Only a.txt fails: the directory signature covers central headers, not entry data.
        SCOPED_TRACE("entry data");
        Built b = build({alice, alice});
        b.bytes[b.firstData + 10] ^= 0x01;
        const auto lines = verify(b.bytes);
        EXPECT_EQ(lines.at(""), kValid);
        EXPECT_EQ(lines.at("a.txt"), kBadSignature);
        EXPECT_EQ(lines.at("b.bin"), kValid);
    }
    {
        SCOPED_TRACE("entry signature");
        Built b = build({alice, alice});
        b.bytes[b.firstSignature] ^= 0x01;
        const auto lines = verify(b.bytes);
        EXPECT_EQ(lines.at("a.txt"), kBadSignature);
        EXPECT_EQ(lines.at("b.bin"), kValid);
        // The signature sits in the directory, which is signed as well.
        EXPECT_EQ(lines.at(""), kBadSignature);
    }
    {
        SCOPED_TRACE("directory");
        Built b = build({alice, alice});
        // directoryByte belongs to b.bin's header, which only the directory signature covers; the
        // entries' own signatures hash their data.
        b.bytes[b.directoryByte] ^= 0x01;
        const auto lines = verify(b.bytes);
        EXPECT_EQ(lines.at(""), kBadSignature);
        EXPECT_EQ(lines.at("a.txt"), kValid);
    }
    {
        SCOPED_TRACE("no digital-signature record");
        // Directory fields are present but there is no record after the directory and no entry
        // signature: the archive fails and a.txt reports nothing.
        const auto lines = verify(build({alice, alice, true, false, false}).bytes);
        EXPECT_EQ(lines.at(""), kBadSignature);
        EXPECT_EQ(lines.count("a.txt"), 0u);
    }
}

TEST_F(ZipSignatures, AStoreWithoutTheSignerGivesNoSigner)
{
    // Only bob is in the store while alice signs, so neither the archive nor a.txt finds its
    // signer.
    const auto lines = verify(build({alice, bob}).bytes);
    EXPECT_EQ(lines.at(""), kNoSigner);
    EXPECT_EQ(lines.at("a.txt"), kNoSigner);
}

TEST_F(ZipSignatures, AnUntrustedSignerVerifiesWithAChainError)
{
    // bob signs and is in the archive's store but not in ROOT: operation 21 ends with 0 while 22
    // ends with something else.
    const auto lines = verify(build({bob, bob}).bytes);
    ASSERT_EQ(lines.at("").size(), 6u);
    EXPECT_EQ(lines.at("")[2], "end 21 0 bob");
    EXPECT_NE(lines.at("")[4], "end 22 0 bob");
}

TEST_F(ZipSignatures, EntriesSignedWithoutDirectory)
{
    const auto lines = verify(build({alice, alice, false, true}).bytes);
    // No directory fields and no record, so the archive reports nothing while each entry verifies.
    EXPECT_EQ(lines.count(""), 0u);
    EXPECT_EQ(lines.at("a.txt"), kValid);
}

TEST(SignatureInfo, ParsesWhatItBuildsAndRefusesDamage)
{
    // Version, hash algorithm, then a 16-bit length of 23 covering the four 32-bit fields (16
    // bytes), the 5-byte issuer and the 2-byte serial; two 32-bit values of 19, the issuer length
    // and issuer, the serial length and serial, then a 16-bit signature length and 3 signature
    // bytes.
    const Bytes issuer = {0x30, 0x03, 0x31, 0x01, 0x00};
    Bytes record;
    put16(record, 1);
    put16(record, 0x8004);
    put16(record, 16 + 5 + 2);
    put32(record, 16 + 5 + 2 - 4);
    put32(record, 16 + 5 + 2 - 4);
    put32(record, 5);
    record.insert(record.end(), issuer.begin(), issuer.end());
    put32(record, 2);
    record.push_back(0x34);
    record.push_back(0x12);
    put16(record, 3);
    record.insert(record.end(), {7, 8, 9});
    const auto info = zip::ParseSignatureInfo(record);
    ASSERT_TRUE(info);
    EXPECT_EQ(info->hashAlg, 0x8004);
    EXPECT_EQ(info->issuer, issuer);
    EXPECT_EQ(info->serial, (Bytes{0x34, 0x12}));
    EXPECT_EQ(info->signature, (Bytes{7, 8, 9}));
    // Every proper prefix, the empty one included, must be refused.
    for (std::size_t cut = 0; cut < record.size(); ++cut)
        EXPECT_FALSE(zip::ParseSignatureInfo(std::span(record).first(cut))) << cut;
    Bytes later = record;
    // A version above 1 still parses its header but leaves the signature empty.
    later[0] = 2;
    const auto skipped = zip::ParseSignatureInfo(later);
    ASSERT_TRUE(skipped);
    EXPECT_EQ(skipped->version, 2);
    EXPECT_TRUE(skipped->signature.empty());
    Bytes lying = record;
    // Offset 14 is the low byte of the issuer length.
    lying[14] = 200; // IssuerLen past the identification
    EXPECT_FALSE(zip::ParseSignatureInfo(lying));
}

} // namespace
} // namespace zev
