// The writer's strong encryption and signing, read back by our reader: every cipher row by
// password, by certificate and by either, one key set shared by the entries of a save, signing
// on write and what a signer without a usable key gives.
#include "zip/zip_strong_writer.h"

#include "crypto/strong_algorithms.h"
#include "zip/zip_extra.h"
#include "zip/zip_test_util.h"
#include "zip/zip_writer.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace zev {
namespace {

namespace fs = std::filesystem;
using namespace ziptest;
using cryptoapi::CertificatePtr;

// The certificate stores in a folder of the test's own.
using StoreHome = test::ConfigHome;

ZevStat fileRecord(const std::string &name, std::uint64_t size)
{
    ZevStat record;
    record.SetMask(0);
    record.SetName(ZevString::FromUtf8(name));
    record.SetAttributes(0100644u << 16);
    record.SetSize(size);
    record.SetTime(kTimeLastWrite, ZevTime::FromUnixTime(1700000000));
    return record;
}

const Bytes kText = test::makeText(20000, 11);
const Bytes kBinary = test::makeRandom(3001, 12);

// An archive of two entries written with `writing` in the context (and `password` from the
// listener when not empty); the events of the save in `recorder` when given.
Bytes writeArchive(ZevPtr<zip::StrongWriting> writing, const std::string &password,
                   Recorder *recorder = nullptr)
{
    auto root = CreateRootObject(0, u"writer");
    auto context = CreateArchiveContext(root.get());
    ZevPtr<ZevObject> previous;
    context->SetNamedObject(previous, zip::StrongWriting::kContextName, writing.get());
    auto listener = ZevMake<FixedPassword>(password);
    context->SetPasswordListener(listener.get());
    if (recorder)
        context->AddProgressListener(recorder);
    auto out = CreateMemoryStream();
    auto writer = ZevMake<zip::ZevZipWriter>(context.get(), root.get());
    writer->Begin(out.get());
    zip::ZipEntrySettings settings;
    settings.encryption = 1;
    for (const auto &[name, data] : {std::pair{"text.txt", kText}, std::pair{"bin.dat", kBinary}}) {
        auto source = CreateMemoryStream(data);
        writer->AddEntry(fileRecord(name, data.size()), source.get(), settings);
    }
    writer->WriteDirectory(false);
    return out->Bytes();
}

std::map<std::string, Bytes> readBack(const Bytes &archive, const std::string &password,
                                      Opened *into = nullptr)
{
    Opened own(password);
    Opened &opened = into ? *into : own;
    opened.open(archive);
    test::ScratchDir out;
    opened.extract(out.path());
    return filesBelow(out.path());
}

class StrongWriter : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!test::haveProgram("openssl"))
            GTEST_SKIP() << "openssl not installed";
        const fs::path cert = made.path() / "alice.pem", key = made.path() / "alice.key";
        ASSERT_EQ(
            test::runCommand("openssl req -x509 -newkey rsa:2048 -nodes -days 30 -subj '/CN=alice' "
                             "-addext 'keyUsage=digitalSignature,nonRepudiation,keyEncipherment' "
                             "-keyout '" +
                             key.string() + "' -out '" + cert.string() + "' >/dev/null 2>&1"),
            0);
        alice = cryptoapi::LoadCertificates(cert, key).front();
        alicePublic = cryptoapi::LoadCertificates(cert).front();
        certFile = cert;
        keyFile = key;
    }
    void aliceInMy()
    {
        std::string error;
        ASSERT_FALSE(
            cryptoapi::ImportIntoSystemStore(cryptoapi::kStoreMy, certFile, keyFile, &error)
                .empty());
    }

    StoreHome home;
    test::ScratchDir made;
    CertificatePtr alice, alicePublic;
    fs::path certFile, keyFile;
};

TEST_F(StrongWriter, EveryCipherRowByPasswordCertificateAndEither)
{
    const std::map<std::string, Bytes> expected = {{"text.txt", kText}, {"bin.dat", kBinary}};
    for (int row = 2; row < int(crypto::kStrongAlgorithmCount); ++row) {
        for (std::uint16_t flags : {std::uint16_t(1), std::uint16_t(2), std::uint16_t(3)}) {
            SCOPED_TRACE("row " + std::to_string(row) + " flags " + std::to_string(flags));
            auto writing = ZevMake<zip::StrongWriting>();
            writing->row = row;
            writing->flags = flags;
            if (flags & 2)
                writing->recipients.push_back(alicePublic);
            const Bytes archive = writeArchive(writing, (flags & 1) ? "pw" : "");
            fs::remove_all(cryptoapi::CertificateStore::SystemFolder(cryptoapi::kStoreMy));
            if (flags & 1) {
                EXPECT_EQ(readBack(archive, "pw"), expected) << "by password";
            }
            if (flags & 2) {
                aliceInMy();
                EXPECT_EQ(readBack(archive, ""), expected) << "by certificate";
                fs::remove_all(cryptoapi::CertificateStore::SystemFolder(cryptoapi::kStoreMy));
            }
            // Neither: nothing comes out.
            EXPECT_TRUE(readBack(archive, "wrong").empty());
        }
    }
}

// One key set serves every entry: the same ERD and recipients, each entry its own IV and
// validation data; the version needed follows the table.
TEST_F(StrongWriter, EntriesShareTheirKeySet)
{
    auto writing = ZevMake<zip::StrongWriting>();
    writing->row = 2;
    writing->flags = 3;
    writing->recipients.push_back(alicePublic);
    Opened opened("pw");
    opened.open(writeArchive(writing, "pw"));
    std::vector<ZevZipItem *> entries;
    for (const std::string name : {"text.txt", "bin.dat"}) {
        ZevItem *item =
            opened.handle->FindItem(ZevString::FromUtf8(name).c_str(), item_kind::kFiles);
        ASSERT_TRUE(item);
        entries.push_back(zip::ZevZipArchive::EntryOf(item));
    }
    std::vector<Bytes> headers;
    for (auto *entry : entries) {
        EXPECT_EQ(entry->Flags() & 0x41, 0x41);
        EXPECT_EQ(entry->VersionNeeded(), 51);
        std::span<const std::uint8_t> field;
        ASSERT_TRUE(zip::FindExtraField(entry->Extra(), zip::extra_id::kStrongEncryption, field));
        ASSERT_GE(field.size(), 8u);
        EXPECT_EQ(field[2] | field[3] << 8, 0x6610);
        EXPECT_EQ(field[6] | field[7] << 8, 0x4003); // 3DES master key for AES with certificates
        auto raw = opened.zip().OpenEntryStream(nullptr, *entry, zip::entry_option::kRaw);
        Bytes bytes(600);
        bytes.resize(raw->Read(bytes.data(), std::uint32_t(bytes.size())));
        headers.push_back(bytes);
    }
    // IVSize 16, then the IV: different; then Size and the header up to the validation data.
    ASSERT_EQ(headers[0][0], 16);
    EXPECT_NE(Bytes(headers[0].begin() + 2, headers[0].begin() + 18),
              Bytes(headers[1].begin() + 2, headers[1].begin() + 18));
    const std::size_t size = std::size_t(headers[0][18] | headers[0][19] << 8);
    ASSERT_LT(22 + size, headers[0].size());
    EXPECT_EQ(Bytes(headers[0].begin() + 18, headers[0].begin() + 22 + size - 130),
              Bytes(headers[1].begin() + 18, headers[1].begin() + 22 + size - 130));
    EXPECT_NE(Bytes(headers[0].begin() + 22 + size - 128, headers[0].begin() + 22 + size),
              Bytes(headers[1].begin() + 22 + size - 128, headers[1].begin() + 22 + size));
}

TEST_F(StrongWriter, SignedOnWriteVerifies)
{
    // Alice is trusted.
    const fs::path root = cryptoapi::CertificateStore::SystemFolder(cryptoapi::kStoreRoot);
    fs::create_directories(root);
    fs::copy_file(certFile, root / "alice.pem");
    for (int row : {-1, 2}) {
        SCOPED_TRACE(row);
        auto writing = ZevMake<zip::StrongWriting>();
        writing->row = row;
        writing->signer = alice;
        const Bytes archive = writeArchive(writing, "pw");
        Opened opened("pw");
        EXPECT_EQ(readBack(archive, "pw", &opened).size(), 2u);
        // The directory and both entries: verified, trusted.
        EXPECT_EQ(opened.recorder->count(21, 0), 3);
        EXPECT_EQ(opened.recorder->count(22, 0), 3);
        EXPECT_EQ(opened.recorder->count(21, 5), 0);
    }
}

TEST_F(StrongWriter, ASignerWithoutKeyIsReportedAndTheArchiveStillWritten)
{
    auto writing = ZevMake<zip::StrongWriting>();
    writing->signer = alicePublic;
    auto saved = ZevMake<Recorder>();
    const Bytes archive = writeArchive(writing, "", saved.get());
    EXPECT_EQ(saved->count(30, 103), 2);
    EXPECT_EQ(saved->count(29, 103), 1);
    Opened opened("");
    EXPECT_EQ(readBack(archive, "", &opened).size(), 2u);
    // The directory names its signer but carries no signature: it cannot verify.
    EXPECT_EQ(opened.recorder->count(21, 5), 1);
}

} // namespace
} // namespace zev
