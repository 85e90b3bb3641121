// Signature records, verdicts and their reports.
#include "zip/zip_signature.h"

#include "engine/listeners.h"
#include "foundation/error_codes.h"
#include "foundation/exception.h"
#include "foundation/little_endian.h"
#include "io/filter.h"
#include "zip/zip_cursor.h"
#include "zip/zip_extra.h"

#include <openssl/evp.h>

namespace zev::zip {
namespace {

// Only SHA-1 and MD5 map to a digest; any other id gives null, which the callers use to skip a
// record before any hashing starts.
const EVP_MD *digestOf(std::uint16_t alg)
{
    if (alg == cryptoapi::kAlgSha1)
        return EVP_sha1();
    if (alg == cryptoapi::kAlgMd5)
        return EVP_md5();
    return nullptr;
}

struct MdFree {
    void operator()(EVP_MD_CTX *c) const { EVP_MD_CTX_free(c); }
};

// A hash of one algorithm over bytes given in pieces.
class Digest {
public:
    // Throws when the context cannot be made, the algorithm is not one digestOf knows, or
    // initialisation fails, so a constructed Digest is always ready for Update.
    explicit Digest(std::uint16_t alg) : m_ctx(EVP_MD_CTX_new())
    {
        const EVP_MD *md = digestOf(alg);
        if (!m_ctx || !md || EVP_DigestInit_ex(m_ctx.get(), md, nullptr) != 1)
            throw ZevException(500);
    }
    void Update(const void *data, std::size_t size)
    {
        // Empty pieces skip the OpenSSL call.
        if (size && EVP_DigestUpdate(m_ctx.get(), data, size) != 1)
            throw ZevException(500);
    }
    std::vector<std::uint8_t> Value()
    {
        // Sized for the largest digest, then cut to what OpenSSL wrote: 20 bytes for SHA-1, 16 for
        // MD5.
        std::vector<std::uint8_t> out(EVP_MAX_MD_SIZE);
        unsigned int size = 0;
        if (EVP_DigestFinal_ex(m_ctx.get(), out.data(), &size) != 1)
            throw ZevException(500);
        out.resize(size);
        return out;
    }

private:
    std::unique_ptr<EVP_MD_CTX, MdFree> m_ctx;
};

std::vector<std::uint8_t> hashOf(std::uint16_t alg, std::span<const std::uint8_t> bytes)
{
    Digest d(alg);
    d.Update(bytes.data(), bytes.size());
    return d.Value();
}

} // namespace

// Layout: version; for version 0 or 1 also hash id, id block with its 16-bit size, and signature
// with its 16-bit size. Versions above 1 return with only the version set, and callers treat them
// as unverifiable; a record cut short gives nullopt.
std::optional<SignatureInfo> ParseSignatureInfo(std::span<const std::uint8_t> bytes)
{
    ZipCursor c(bytes);
    SignatureInfo info;
    info.version = c.U16();
    if (!c.Ok())
        return std::nullopt;
    if (info.version > 1)
        return info;
    info.hashAlg = c.U16();
    const std::uint16_t idSize = c.U16();
    const auto id = c.Bytes(idSize);
    const std::uint16_t sigSize = c.U16();
    const auto signature = c.Bytes(sigSize);
    if (!c.Ok())
        return std::nullopt;
    ZipCursor ids(id);
    // The 8 skipped bytes are the two 32-bit values BuildSignatureInfo writes before the issuer
    // length.
    ids.Skip(8);
    const std::uint32_t issuerLength = ids.U32();
    const auto issuer = ids.Bytes(issuerLength);
    const std::uint32_t serialLength = ids.U32();
    const auto serial = ids.Bytes(serialLength);
    // An id block without both an issuer and a serial number names no certificate, so the record
    // is rejected.
    if (!ids.Ok() || issuer.empty() || serial.empty())
        return std::nullopt;
    info.issuer.assign(issuer.begin(), issuer.end());
    info.serial.assign(serial.begin(), serial.end());
    info.signature.assign(signature.begin(), signature.end());
    return info;
}

std::vector<std::uint8_t> BuildSignatureInfo(std::uint16_t hashAlg,
                                             const cryptoapi::Certificate &signer,
                                             const std::vector<std::uint8_t> &signature)
{
    const auto issuer = signer.EncodedIssuer();
    const auto serial = signer.Serial();
    // 16 bytes of lengths (two leading values, issuer length, serial length) plus the two blobs.
    // Example: a 100-byte issuer and a 16-byte serial give 132, and both leading values are 128.
    const std::size_t idSize = 16 + issuer.size() + serial.size();
    if (issuer.empty() || serial.empty() || idSize > 0xFFFF || signature.size() > 0xFFFF)
        throw ZevException(err::kBadArgument);
    std::vector<std::uint8_t> out;
    AppendLe16(out, 1);
    AppendLe16(out, hashAlg);
    AppendLe16(out, std::uint32_t(idSize));
    AppendLe32(out, std::uint32_t(idSize - 4));
    AppendLe32(out, std::uint32_t(idSize - 4));
    AppendLe32(out, std::uint32_t(issuer.size()));
    out.insert(out.end(), issuer.begin(), issuer.end());
    AppendLe32(out, std::uint32_t(serial.size()));
    out.insert(out.end(), serial.begin(), serial.end());
    AppendLe16(out, std::uint32_t(signature.size()));
    out.insert(out.end(), signature.begin(), signature.end());
    return out;
}

Verdict VerifySignatureInfo(const SignatureInfo &info, const std::uint8_t *hash,
                            std::size_t hashSize, const cryptoapi::CertificateStore *store)
{
    Verdict verdict;
    verdict.present = true;
    // present is set even when nothing can be checked, so the report still tells of a signature
    // with no signer.
    if (!store || info.version > 1)
        return verdict;
    verdict.signer = store->FindByIssuerSerial(info.issuer, info.serial);
    if (!verdict.signer)
        return verdict;
    if (cryptoapi::VerifyHashValue(*verdict.signer, info.hashAlg, hash, hashSize,
                                   info.signature.data(), info.signature.size()))
        verdict.bits |= sig_state::kVerified;
    // The chain status is taken even when the hash did not verify; 0 is the only value that sets
    // kChainOk.
    verdict.chain = cryptoapi::ChainStatus(*verdict.signer);
    if (verdict.chain == 0)
        verdict.bits |= sig_state::kChainOk;
    return verdict;
}

void ReportVerdict(ZevArchiveContext *context, ZevObject *archive, ZevObject *item,
                   const Verdict &verdict)
{
    if (!context || !verdict.present)
        return;
    // No signer found: a single event with kErrNoSigner, with no begin or end around it.
    if (!verdict.signer) {
        CheckCancel(
            context->NotifyEvent(archive, item, op::kSignatureFirst, nullptr, kErrNoSigner));
        return;
    }
    const ZevString name = ZevString::FromUtf8(verdict.signer->DisplayName());
    CheckCancel(context->NotifyBegin(archive, item, op::kSignatureFirst, name.c_str(), 0));
    std::int32_t ended = 0;
    // Errors from the two events other than cancellation are caught and become the end result, so
    // NotifyEnd still follows NotifyBegin; a cancellation propagates without NotifyEnd.
    try {
        CheckCancel(
            context->NotifyEvent(archive, item, op::kSignatureFirst + 1, name.c_str(),
                                 (verdict.bits & sig_state::kVerified) ? 0 : kSignatureFailed));
        CheckCancel(context->NotifyEvent(archive, item, op::kSignatureFirst + 2, name.c_str(),
                                         std::int32_t(verdict.chain)));
    } catch (const ZevException &e) {
        if (e.Code() == err::kCancelled)
            throw;
        ended = e.Code();
    } catch (const std::exception &) {
        ended = err::kUnexpected;
    }
    CheckCancel(context->NotifyEnd(archive, item, op::kSignatureFirst, name.c_str(), ended));
}

void DirectorySignature::Check(std::span<const std::uint8_t> signerField,
                               std::span<const std::uint8_t> storeField,
                               std::span<const std::uint8_t> headers,
                               std::span<const std::uint8_t> after)
{
    // State and verdict are reset first, so a second call reports only the new fields; a store
    // from an earlier call stays when storeField is empty.
    m_state = 0;
    m_verdict = {};
    if (!storeField.empty()) {
        m_store = cryptoapi::CertificateStore::OpenPkcs7(storeField.data(), storeField.size());
        if (m_store)
            m_state |= sig_state::kStoreRead;
    }
    if (signerField.empty())
        return;
    auto signer = ParseSignatureInfo(signerField);
    // kSignerRead and present are set even when the field does not parse; each early return then
    // leaves a verdict with no signer.
    m_state |= sig_state::kSignerRead;
    m_verdict.present = true;
    if (!signer || signer->version > 1 || !digestOf(signer->hashAlg) || !m_store)
        return;
    // The record after the directory carries the signature; without it the signer named in
    // 0x0016 stands alone, and nothing can verify.
    SignatureInfo info = *signer;
    info.signature.clear();
    ZipCursor c(after);
    if (c.U32() == kDigitalSignatureRecord) {
        const std::uint16_t size = c.U16();
        const auto record = c.Bytes(size);
        // A short or empty record leaves the 0x0016 signer with an empty signature; a parsed
        // record replaces the signer entirely, hash id included, which is why the id is checked
        // again below.
        if (c.Ok() && size != 0)
            if (auto parsed = ParseSignatureInfo(record); parsed && parsed->version <= 1)
                info = *parsed;
    }
    if (!digestOf(info.hashAlg))
        return;
    // The hash covers the directory bytes passed in as `headers`.
    const auto hash = hashOf(info.hashAlg, headers);
    m_verdict = VerifySignatureInfo(info, hash.data(), hash.size(), m_store.get());
    m_state |= m_verdict.bits;
}

void DirectorySignature::Report(ZevArchiveContext *context, ZevObject *archive) const
{
    if (Signed())
        ReportVerdict(context, archive, nullptr, m_verdict);
}

struct EntrySignatures::Record {
    SignatureInfo info;
    Digest digest;
    // Built only from records that already passed digestOf, so the Digest constructor does not
    // throw here.
    explicit Record(SignatureInfo i) : info(std::move(i)), digest(info.hashAlg) {}
};

namespace {

// Passes everything on and feeds what the destination took to every record's hash.
class SignatureHashFilter final : public ZevFilter {
public:
    SignatureHashFilter(ZevStream *destination,
                        std::vector<std::unique_ptr<EntrySignatures::Record>> &records)
        : ZevFilter(destination), m_records(records)
    {
    }
    std::uint32_t Write(const void *buffer, std::uint32_t count) override
    {
        // Each record hashes only the bytes the destination accepted, so a short write is not
        // counted.
        const std::uint32_t put = RequireInner().Write(buffer, count);
        for (auto &record : m_records)
            record->digest.Update(buffer, std::min(put, count));
        return put;
    }
    // Closing belongs to whoever gave the destination.
    void Close() override { m_inner.reset(); }

private:
    // Refers to the owning EntrySignatures' vector, which must outlive the filter's writes.
    std::vector<std::unique_ptr<EntrySignatures::Record>> &m_records;
};

} // namespace

EntrySignatures::EntrySignatures(ZevZipItem &entry, const cryptoapi::CertificateStore *store)
    : m_store(store)
{
    std::uint16_t id = 0;
    std::span<const std::uint8_t> data;
    // NextExtra returns 0 when no field is left; every signature field of version 0 or 1 with a
    // known hash becomes its own record, and the rest are passed over without error.
    for (std::uint32_t at = 0; (at = entry.NextExtra(at, id, data)) != 0;) {
        if (id != extra_id::kFileSignature)
            continue;
        auto info = ParseSignatureInfo(data);
        if (info && info->version <= 1 && digestOf(info->hashAlg))
            m_records.push_back(std::make_unique<Record>(std::move(*info)));
    }
}

EntrySignatures::~EntrySignatures() = default;

ZevPtr<ZevStream> EntrySignatures::Wrap(ZevStream *destination)
{
    // With no records the destination is handed back as it is and nothing is hashed.
    if (m_records.empty())
        return ZevPtr<ZevStream>(destination);
    // m_filter keeps the filter alive as long as this object, so its reference to m_records stays
    // valid.
    m_filter = ZevPtr<ZevStream>(ZevMake<SignatureHashFilter>(destination, m_records).get());
    return m_filter;
}

void EntrySignatures::Finish(ZevArchiveContext *context, ZevObject *archive, ZevObject *item)
{
    for (auto &record : m_records) {
        // Finalises each digest, so this is called after all the entry's data went through the
        // stream from Wrap; every record gets its own report.
        const auto hash = record->digest.Value();
        ReportVerdict(context, archive, item,
                      VerifySignatureInfo(record->info, hash.data(), hash.size(), m_store));
    }
}

} // namespace zev::zip
