// Wrapping and unwrapping the master key of strong encryption for recipient certificates.
#include "crypto/strong_recipients.h"

#include "engine/archive_context.h"
#include "foundation/error_codes.h"
#include "foundation/exception.h"

#include <openssl/crypto.h>

#include <algorithm>

namespace zev::crypto {
namespace {

// The error thrown when an entry's identifier matches one of the user's certificates but its blob
// does not import with that certificate's private key.
constexpr int kErrKeyImport = 506;

// The bit length of a key of `alg` that is `size` bytes long.
std::uint32_t bitsOf(std::uint32_t alg, std::size_t size)
{
    // For the DES family the bit length is fixed by the algorithm and does not follow from the
    // byte count. Any other algorithm counts eight bits per byte: a 32-byte key gives 256.
    switch (alg) {
    case cryptoapi::kAlgDes:
        return 56;
    case cryptoapi::kAlg3Des:
        return 168;
    case cryptoapi::kAlg3Des112:
        return 112;
    default:
        return std::uint32_t(size * 8);
    }
}

} // namespace

void *CertificateStoreObject::QueryInterface(std::uint32_t id)
{
    // Only kClassId is answered here, with the ZevObject part. Other identifiers go to the base
    // implementation.
    if (id == kClassId)
        return static_cast<ZevObject *>(this);
    return ZevImpl<ZevObject>::QueryInterface(id);
}

ZevPtr<CertificateStoreObject> GetMyStore(ZevArchiveContext *context)
{
    if (!context)
        throw ZevException(err::kBadArgument);
    // A store already kept under kMyStoreName is reused. A named object that does not answer
    // kClassId falls through and is replaced below.
    ZevPtr<ZevObject> held;
    context->GetNamedObject(held, CertificateStoreObject::kMyStoreName);
    if (held)
        if (void *part = held->QueryInterface(CertificateStoreObject::kClassId))
            return ZevPtr<CertificateStoreObject>(
                static_cast<CertificateStoreObject *>(static_cast<ZevObject *>(part)));
    // Failing to open the MY store throws rather than returning null, so callers always receive a
    // store.
    auto store = cryptoapi::CertificateStore::OpenSystem(cryptoapi::kStoreMy);
    if (!store)
        throw ZevException(1600);
    ZevPtr<CertificateStoreObject> object = ZevMake<CertificateStoreObject>(std::move(store));
    if (!object)
        throw ZevException(err::kNoMemory);
    ZevPtr<ZevObject> previous;
    // Registering the new store under kMyStoreName lets later calls with the same context return
    // it from the branch above.
    context->SetNamedObject(previous, CertificateStoreObject::kMyStoreName, object.get());
    return object;
}

std::vector<StrongRecipient> WrapForRecipients(const StrongKey &master,
                                               const std::vector<cryptoapi::CertificatePtr> &to,
                                               bool oaep,
                                               std::vector<cryptoapi::CertificatePtr> *failed)
{
    std::vector<StrongRecipient> recipients;
    // The algorithm comes from the master key's row, so every entry wraps the same algorithm.
    const std::uint32_t alg = ServiceAlgId(kStrongAlgorithms[master.Row()]);
    for (const auto &cert : to) {
        StrongRecipient r;
        // A null certificate leaves both fields empty, so it fails the check below and is reported
        // as null in `failed`.
        if (cert) {
            r.keyHash = cert->PublicKeyHash(cryptoapi::kAlgSha1);
            r.blob = cryptoapi::ExportSimpleBlob(alg, master.Material(), master.MaterialSize(),
                                                 *cert, oaep);
        }
        // An entry's size is a 16-bit field: a key too large for it cannot be a recipient.
        if (r.keyHash.empty() || r.blob.empty() || r.keyHash.size() + r.blob.size() > 0xFFFF) {
            // A 20-byte SHA-1 hash with a 65,515-byte blob fits in 0xFFFF; a 65,516-byte blob does
            // not. Without `failed` the rejected certificates are only visible as a shorter
            // result.
            if (failed)
                failed->push_back(cert);
            continue;
        }
        recipients.push_back(std::move(r));
    }
    return recipients;
}

std::unique_ptr<StrongKey> RecipientMasterKey(const CryptoProvider &provider,
                                              const cryptoapi::CertificateStore &mine,
                                              const StrongHeader &header)
{
    // With no entries nothing can match, so the store is not scanned.
    if (header.recipients.empty())
        return nullptr;
    const bool oaep = !(header.flags & kStrongNoOaep);
    // With kStrong3DesMaster the master key is expected to be 168-bit 3DES, whatever row the
    // header names.
    const int masterRow = (header.flags & kStrong3DesMaster) ? kRow3Des168 : header.row;
    // Certificates are scanned in store order, and for each one the entries in order. The first
    // identifier match decides. A failed import throws instead of trying later entries or
    // certificates.
    for (const auto &cert : mine.Certificates()) {
        if (!cert->HasPrivateKey())
            continue;
        // Identifiers use the header's hash algorithm, as the entries were made. A certificate
        // whose hash comes back empty is skipped.
        const auto id = cert->PublicKeyHash(header.hashAlg);
        if (id.empty())
            continue;
        for (const StrongRecipient &r : header.recipients) {
            // Sizes are compared first so std::equal never reads past a shorter keyHash.
            if (r.keyHash.size() != id.size() ||
                !std::equal(id.begin(), id.end(), r.keyHash.begin()))
                continue;
            cryptoapi::AlgId alg = 0;
            std::vector<std::uint8_t> bytes;
            if (!cryptoapi::ImportSimpleBlob(r.blob.data(), r.blob.size(), *cert, oaep, &alg,
                                             &bytes)) {
                // The import may have left key material in `bytes`, so it is wiped before the
                // throw frees the vector.
                OPENSSL_cleanse(bytes.data(), bytes.size());
                throw ZevException(kErrKeyImport);
            }
            // The expected row is kept only when both cipher and length match. Otherwise the row
            // is looked up from what the blob held: for example, 16 bytes of an algorithm outside
            // bitsOf's cases are searched as 128 bits.
            int row = masterRow;
            const StrongAlgorithm &expected = kStrongAlgorithms[masterRow];
            if (!SameStrongCipher(alg, expected.algId) ||
                bytes.size() != cryptoapi::KeyBytesFor(ServiceAlgId(expected), expected.bits))
                row = FindStrongAlgorithm(alg, bitsOf(alg, bytes.size()));
            // Key bytes are wiped before the throw, for no row and for an algorithm identifier at
            // or above 0x8000 alike.
            if (row < 0 || kStrongAlgorithms[row].algId >= 0x8000) {
                OPENSSL_cleanse(bytes.data(), bytes.size());
                throw ZevException(kErrNoStrongKey);
            }
            // The key bytes move into the StrongKey.
            return StrongKey::FromBytes(provider, row, std::move(bytes));
        }
    }
    // Null also when the store holds no certificate with a private key.
    return nullptr;
}

} // namespace zev::crypto
