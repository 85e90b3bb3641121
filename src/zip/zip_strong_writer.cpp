// Strong encryption and signing in the ZIP writer.
#include "zip/zip_strong_writer.h"

#include "crypto/strong_filter.h"
#include "crypto/strong_key.h"
#include "engine/listeners.h"
#include "foundation/error_codes.h"
#include "foundation/exception.h"
#include "foundation/little_endian.h"
#include "zip/zip_extra.h"
#include "zip/zip_records.h"
#include "zip/zip_signature.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <algorithm>

namespace zev::zip {
namespace {

// Operation codes passed to the listener with each report, followed by the error codes this file
// reports itself.
constexpr std::int32_t kOpSignDirectory = 29;
constexpr std::int32_t kOpSignEntry = 30;
constexpr std::int32_t kOpEncryptionSetup = 33;
constexpr std::int32_t kErrKeyExport = 506;
constexpr std::int32_t kErrNoSigningKey = 103;

// MD5 is used only for its own identifier; every other value, SHA-1's included, hashes with SHA-1.
const EVP_MD *digestOf(std::uint16_t alg)
{
    return alg == cryptoapi::kAlgMd5 ? EVP_md5() : EVP_sha1();
}

} // namespace

// Owns one OpenSSL digest context. Copying is deleted so the context is freed exactly once, and
// every OpenSSL failure becomes ZevException 500.
struct StrongWriterState::Hash {
    EVP_MD_CTX *ctx;
    std::uint16_t alg;
    explicit Hash(std::uint16_t a) : ctx(EVP_MD_CTX_new()), alg(a)
    {
        if (!ctx || EVP_DigestInit_ex(ctx, digestOf(alg), nullptr) != 1)
            throw ZevException(500);
    }
    ~Hash() { EVP_MD_CTX_free(ctx); }
    Hash(const Hash &) = delete;
    Hash &operator=(const Hash &) = delete;
    void Update(const void *data, std::size_t size)
    {
        // Zero-length updates are skipped before they reach OpenSSL.
        if (size && EVP_DigestUpdate(ctx, data, size) != 1)
            throw ZevException(500);
    }
    // Finalizes the context, so each Hash yields one value. The buffer then shrinks to the real
    // length: 20 bytes for SHA-1, 16 for MD5.
    std::vector<std::uint8_t> Value()
    {
        std::vector<std::uint8_t> out(EVP_MAX_MD_SIZE);
        unsigned int size = 0;
        if (EVP_DigestFinal_ex(ctx, out.data(), &size) != 1)
            throw ZevException(500);
        out.resize(size);
        return out;
    }
};

void *StrongWriting::QueryInterface(std::uint32_t id)
{
    // Answers kClassId with the object as ZevObject. FindStrongWriting casts that pointer back
    // through ZevObject, so both casts must go through the same base.
    if (id == kClassId)
        return static_cast<ZevObject *>(this);
    return ZevImpl<ZevObject>::QueryInterface(id);
}

// Starts at 50 and rises to the algorithm's own version. The field needs at least 8 bytes: format,
// algorithm identifier, bit length and flags, 2 each, little-endian.
std::uint16_t StrongVersionNeeded(ZevZipItem &item)
{
    std::uint16_t version = 50;
    std::span<const std::uint8_t> field;
    if (FindExtraField(item.Extra(), extra_id::kStrongEncryption, field) && field.size() >= 8) {
        const int row = crypto::FindStrongAlgorithm(std::uint32_t(field[2] | field[3] << 8),
                                                    std::uint32_t(field[4] | field[5] << 8));
        if (row >= 0)
            version =
                std::max<std::uint16_t>(version, crypto::kStrongAlgorithms[row].versionNeeded);
        // field[7] is the high byte of the flags, hence the shifted mask. Without OAEP a version
        // of 60 or less becomes 61 (50 gives 61), while 63 stays 63.
        if ((field[7] & (crypto::kStrongNoOaep >> 8)) && version <= 60)
            version = 61;
    }
    return version;
}

// Null without a context, without an object under kContextName, or when that object does not
// answer kClassId.
ZevPtr<StrongWriting> FindStrongWriting(ZevArchiveContext *context)
{
    if (!context)
        return nullptr;
    ZevPtr<ZevObject> held;
    context->GetNamedObject(held, StrongWriting::kContextName);
    if (!held)
        return nullptr;
    void *part = held->QueryInterface(StrongWriting::kClassId);
    return part
               ? ZevPtr<StrongWriting>(static_cast<StrongWriting *>(static_cast<ZevObject *>(part)))
               : nullptr;
}

StrongWriterState::StrongWriterState(ZevArchiveContext *context, ZevObject *source)
    : m_context(context), m_source(source), m_writing(FindStrongWriting(context))
{
}

StrongWriterState::~StrongWriterState() = default;

void StrongWriterState::report(std::int32_t operation, ZevZipItem *item, std::int32_t code)
{
    if (!m_context)
        return;
    // Events carry the signer's display name, or an empty one when there is no signer; CheckCancel
    // receives the listener's answer to each event.
    const ZevString name =
        ZevString::FromUtf8(m_writing && m_writing->signer ? m_writing->signer->DisplayName() : "");
    CheckCancel(m_context->NotifyEvent(m_source, item ? static_cast<ZevItem *>(item) : nullptr,
                                       operation, name.c_str(), code));
}

bool StrongWriterState::PrepareEntry(ZevZipItem &item,
                                     const std::function<bool(std::string &)> &askPassword)
{
    if (!Encrypts())
        return false;
    const int row = m_writing->row;
    // The 3DES master key is always asked for; the key set keeps it only where it applies.
    const std::uint16_t asked = std::uint16_t(m_writing->flags | crypto::kStrong3DesMaster);
    m_current = nullptr;
    for (const KeySet &k : m_keySets)
        if (k.row == row && k.flags == asked)
            m_current = k.set.get();
    if (!m_current) {
        if (!m_provider)
            m_provider = crypto::GetCryptoProvider(m_context.get());
        std::string password;
        std::uint16_t flags = asked;
        // Declining the password drops its flag from the set that gets built. The cache still
        // files that set under `asked`, so later entries reuse the recipient-only set without
        // asking again.
        if (flags & crypto::kStrongPassword) {
            if (!askPassword(password)) {
                // No password: with recipients the entry is for them alone, else it stays plain.
                if (!(flags & crypto::kStrongCertificate))
                    return false;
                flags = std::uint16_t(flags & ~crypto::kStrongPassword);
            }
        }
        std::vector<cryptoapi::CertificatePtr> failed;
        std::unique_ptr<crypto::StrongKeySet> set;
        // The password is wiped on both paths: after the key set is built, and when its
        // constructor throws.
        try {
            set = std::make_unique<crypto::StrongKeySet>(
                m_provider, row, flags, reinterpret_cast<const std::uint8_t *>(password.data()),
                password.size(), m_writing->recipients, &failed);
        } catch (...) {
            OPENSSL_cleanse(password.data(), password.size());
            throw;
        }
        OPENSSL_cleanse(password.data(), password.size());
        // Each recipient whose key export failed gets its own event, and the key set is kept with
        // the other recipients.
        for (const auto &cert : failed) {
            const ZevString name = ZevString::FromUtf8(cert ? cert->DisplayName() : "");
            if (m_context)
                CheckCancel(m_context->NotifyEvent(m_source, static_cast<ZevItem *>(&item),
                                                   kOpEncryptionSetup, name.c_str(),
                                                   kErrKeyExport));
        }
        m_keySets.push_back({row, asked, std::move(set)});
        m_current = m_keySets.back().set.get();
    }

    const crypto::StrongAlgorithm &alg = crypto::kStrongAlgorithms[row];
    // The field records the flags the key set actually uses, which may lack the password bit,
    // rather than the asked flags.
    const std::uint16_t flags = m_current->Flags();
    std::vector<std::uint8_t> field;
    AppendLe16(field, 2);
    AppendLe16(field, alg.algId);
    AppendLe16(field, alg.bits);
    AppendLe16(field, flags);
    SetEncryptionKind(item, 2);
    item.SetExtraField(extra_id::kStrongEncryption, field.data(),
                       static_cast<std::uint32_t>(field.size()));
    // Version needed only grows: it becomes the larger of the item's current value and the one the
    // new field calls for.
    item.SetVersions(item.VersionMadeBy(),
                     std::max(item.VersionNeeded(), StrongVersionNeeded(item)));
    return true;
}

// Requires PrepareEntry to have chosen a key set. The per-entry header goes straight to the sink,
// and the filter then encrypts everything written after it with that entry's file key.
ZevPtr<ZevStream> StrongWriterState::OpenEntry(ZevStream *sink)
{
    if (!m_current || !sink)
        throw ZevException(err::kBadArgument);
    auto entry = m_current->NextEntry();
    if (sink->Write(entry.header.data(), static_cast<std::uint32_t>(entry.header.size())) !=
        entry.header.size())
        throw ZevException(err::kShortWrite);
    return ZevPtr<ZevStream>(
        ZevMake<crypto::StrongEncryptFilter>(sink, std::move(entry.fileKey)).get());
}

// The fixed parts add up to 346 bytes, plus 1024 per recipient; two recipients give 346 + 2048 =
// 2394.
std::uint64_t StrongWriterState::Overhead() const noexcept
{
    if (!m_current)
        return 0;
    // IVSize, IV, Size, the fixed words, ERD, recipients and validation data, then padding.
    return 2 + 16 + 4 + 10 + 160 + 4 + 4 + 1024 * m_writing->recipients.size() + 2 + 128 + 16;
}

// Hashes the whole source from its start, then rewinds it so the writer reads it from the start
// again. The flag is cleared first, so a read or seek that throws leaves the entry unhashed.
void StrongWriterState::HashSource(ZevStream &source)
{
    m_entryHashed = false;
    if (!Signs())
        return;
    Hash hash(m_writing->hashAlg);
    std::vector<std::uint8_t> buffer(1 << 16);
    source.Seek(0, kSeekBegin, kCurrentVolume);
    while (const std::uint32_t n = source.Read(buffer.data(), std::uint32_t(buffer.size())))
        hash.Update(buffer.data(), n);
    source.Seek(0, kSeekBegin, kCurrentVolume);
    m_entryValue = hash.Value();
    m_entryHashed = true;
}

// Signing failures are reported rather than thrown, and the entry then gets no 0x0015 field. The
// flag is reset afterwards, so every entry needs its own HashSource.
void StrongWriterState::SignEntry(ZevZipItem &item)
{
    if (!Signs())
        return;
    std::int32_t failure = 0;
    try {
        if (!m_entryHashed) {
            failure = err::kBadArgument; // a source that could not be read twice
        } else {
            const auto signature = cryptoapi::SignHashValue(
                *m_writing->signer, m_writing->hashAlg, m_entryValue.data(), m_entryValue.size());
            if (signature.empty()) {
                failure = kErrNoSigningKey;
            } else {
                const auto record =
                    BuildSignatureInfo(m_writing->hashAlg, *m_writing->signer, signature);
                item.AppendExtraField(extra_id::kFileSignature, record.data(),
                                      static_cast<std::uint32_t>(record.size()));
            }
        }
    } catch (const ZevException &e) {
        failure = e.Code();
    } catch (const std::exception &) {
        failure = err::kUnexpected;
    }
    m_entryHashed = false;
    if (failure != 0)
        report(kOpSignEntry, &item, failure);
}

// The directory hash is reset first, so a directory that stays unsigned yields no record later.
void StrongWriterState::BeforeDirectory(ZevZipItem &first)
{
    m_directoryHash.reset();
    if (!Signs())
        return;
    cryptoapi::CertificateStore store;
    store.Add(m_writing->signer);
    const auto blob = store.SavePkcs7();
    // A little-endian count of 1, then the PKCS#7 store holding only the signer.
    std::vector<std::uint8_t> field = {1, 0};
    field.insert(field.end(), blob.begin(), blob.end());
    // Built with an empty signature, so this record only names the signer, with SigSize 0.
    const auto signer = BuildSignatureInfo(m_writing->hashAlg, *m_writing->signer, {});
    // Fields of an earlier signature go: the directory has one signer.
    first.RemoveExtraField(extra_id::kCertificateStore);
    first.RemoveExtraField(extra_id::kDirectorySigner);
    // Extra data is capped at 0xFFFF bytes. The 8 covers the 4-byte id-and-size headers of the two
    // new fields.
    if (blob.empty() || field.size() + signer.size() + first.GetExtraLength() + 8 > 0xFFFF) {
        report(kOpSignDirectory, nullptr, 1601);
        return;
    }
    first.AppendExtraField(extra_id::kCertificateStore, field.data(),
                           static_cast<std::uint32_t>(field.size()));
    first.AppendExtraField(extra_id::kDirectorySigner, signer.data(),
                           static_cast<std::uint32_t>(signer.size()));
    // The hash is created only after both fields are in, so HashDirectory and DirectoryRecord act
    // only for a directory that names its signer.
    m_directoryHash = std::make_unique<Hash>(m_writing->hashAlg);
}

void StrongWriterState::HashDirectory(const std::uint8_t *bytes, std::size_t size)
{
    if (m_directoryHash)
        m_directoryHash->Update(bytes, size);
}

// Returns the digital-signature record: 50 4B 05 05 (kDigitalSignatureRecord, little-endian), a
// 16-bit little-endian length, then the SignatureInfo. The result is empty when nothing is signed
// or signing fails.
std::vector<std::uint8_t> StrongWriterState::DirectoryRecord()
{
    if (!m_directoryHash)
        return {};
    std::int32_t failure = 0;
    std::vector<std::uint8_t> out;
    try {
        const auto value = m_directoryHash->Value();
        const auto signature = cryptoapi::SignHashValue(*m_writing->signer, m_writing->hashAlg,
                                                        value.data(), value.size());
        if (signature.empty()) {
            failure = kErrNoSigningKey;
        } else {
            const auto record =
                BuildSignatureInfo(m_writing->hashAlg, *m_writing->signer, signature);
            out.resize(6);
            out[0] = 0x50;
            out[1] = 0x4B;
            out[2] = 0x05;
            out[3] = 0x05;
            out[4] = std::uint8_t(record.size());
            out[5] = std::uint8_t(record.size() >> 8);
            out.insert(out.end(), record.begin(), record.end());
        }
    } catch (const ZevException &e) {
        failure = e.Code();
    } catch (const std::exception &) {
        failure = err::kUnexpected;
    }
    // The hash is dropped after one use, so a second call returns an empty record.
    m_directoryHash.reset();
    if (failure != 0) {
        report(kOpSignDirectory, nullptr, failure);
        return {};
    }
    return out;
}

} // namespace zev::zip
