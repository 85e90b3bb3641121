// Opening strongly encrypted ZIP entries: the key search over the context's caches, the
// certificate store and the password listener.
//
// The master keys that opened earlier entries ("zev_DecryptMethods") are tried first, newest
// first, then the cached passwords ("zev_PwdCache") when the header accepts a password, then the
// listener. A key is right only when the entry's validation data decrypt to a block whose CRC-32
// matches: a wrong password never produces output.
#pragma once

#include "crypto/strong_header.h"
#include "crypto/strong_key.h"
#include "crypto/zip_decrypt.h"

#include <memory>
#include <vector>

namespace zev::crypto {

// The master keys that opened entries, in the order they were added.
class DecryptMethodList : public ZevImpl<ZevObject> {
public:
    static constexpr std::uint32_t kClassId = 246;
    static constexpr const char16_t *kContextName = u"zev_DecryptMethods";

    struct Method {
        std::uint16_t algId;
        std::uint16_t bitLen;
        std::unique_ptr<StrongKey> master;
    };

    void *QueryInterface(std::uint32_t id) override;
    std::vector<Method> &Methods() noexcept { return m_methods; }

private:
    std::vector<Method> m_methods;
};

ZevPtr<DecryptMethodList> GetDecryptMethods(ZevArchiveContext *context);

// The file key of an entry from its master key: the ERD decrypted with the IV gives R, and the
// key is derived from SHA-1(IV || R). Null when the key does not pass the validation data (the
// returned key has decrypted them and continues into the entry's data). 103 when VData are
// too short to hold their CRC.
std::unique_ptr<StrongKey> StrongFileKey(const CryptoProvider &provider, StrongKey &master,
                                         const StrongHeader &header, const std::uint8_t *iv,
                                         std::size_t ivSize);

// The master key a password gives for `header` (3DES-168 when Flags has 0x4000).
std::unique_ptr<StrongKey> StrongPasswordMasterKey(const CryptoProvider &provider,
                                                   const StrongHeader &header,
                                                   const std::uint8_t *password, std::size_t size);

// Reads the decryption header from `raw` and returns the decrypting stream (see zip_decrypt.h
// for the arguments, and the error table of strong_header.h).
ZevPtr<ZevStream> OpenStrongDecryptingStream(ZevArchiveContext *context, ZevObject *archive,
                                             ZevStream *raw, const EncryptedEntry &entry);

} // namespace zev::crypto
