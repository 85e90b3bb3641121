// Recipients of strong encryption: the master key wrapped for each recipient certificate's
// public key, and unwrapped with the private key of one of the user's own certificates.
//
// A recipient entry is the hash of the recipient's public-key info (its identifier) followed by
// the master key as a simple key blob. The user's certificates with private keys are the "MY"
// store, kept in the archive context as "zev_MyStore" once an entry that accepts certificates
// has been met.
#pragma once

#include "crypto/strong_header.h"
#include "crypto/strong_key.h"
#include "platform/cryptoapi/certificates.h"

#include <memory>
#include <vector>

namespace zev::crypto {

class CertificateStoreObject : public ZevImpl<ZevObject> {
public:
    static constexpr std::uint32_t kClassId = 249;
    static constexpr const char16_t *kMyStoreName = u"zev_MyStore";

    explicit CertificateStoreObject(std::unique_ptr<cryptoapi::CertificateStore> store)
        : m_store(std::move(store))
    {
    }
    void *QueryInterface(std::uint32_t id) override;
    cryptoapi::CertificateStore &Store() noexcept { return *m_store; }

private:
    std::unique_ptr<cryptoapi::CertificateStore> m_store;
};

// The context's "zev_MyStore", opened from the MY folder on first use. 104 for a null context.
ZevPtr<CertificateStoreObject> GetMyStore(ZevArchiveContext *context);

// The recipient entries of `master` for each certificate that can take it (an RSA public key),
// in order; certificates that fail are left out and put in `failed` when given.
std::vector<StrongRecipient> WrapForRecipients(const StrongKey &master,
                                               const std::vector<cryptoapi::CertificatePtr> &to,
                                               bool oaep,
                                               std::vector<cryptoapi::CertificatePtr> *failed);

// The master key one of `mine` (certificates with private keys, in store order) unwraps from
// the header's recipients: the first certificate whose identifier matches an entry. Null when
// none matches. 506 when a matching entry cannot be unwrapped; 103 for a key of an algorithm or
// length the provider cannot use.
std::unique_ptr<StrongKey> RecipientMasterKey(const CryptoProvider &provider,
                                              const cryptoapi::CertificateStore &mine,
                                              const StrongHeader &header);

} // namespace zev::crypto
