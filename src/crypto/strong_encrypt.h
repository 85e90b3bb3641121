// The writing side of strong encryption by password and by recipient certificates: a key set serves
// every entry written with the same algorithm, length and flags. Each entry gets its own IV and
// validation data; the encrypted random data (ERD) are made once, for the first entry, and every
// later entry's file key is derived from them exactly as a reader derives it.
#pragma once

#include "crypto/strong_header.h"
#include "crypto/strong_key.h"
#include "platform/cryptoapi/certificates.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace zev::crypto {

// The flags a writer's header carries for `flags` asked for: 104 for reserved bits or a low byte
// other than 1..3; 0x0100 stays only with certificates, 0x4000 only with certificates and AES.
std::uint16_t StrongWriteFlags(std::uint16_t flags, int row);

class StrongKeySet {
public:
    // A password key set for table row `row` (a cipher row the provider can use; 104 otherwise).
    // The password is kept (wiped on destruction) only until the master key is derived, which
    // happens here.
    StrongKeySet(ZevPtr<CryptoProvider> provider, int row, std::uint16_t flags,
                 const std::uint8_t *password, std::size_t passwordSize);
    // A key set by password and/or recipient certificates, as the low byte of `flags` says (1
    // password, 2 certificates, 3 either). With a password the master key is the password's,
    // else random; with certificates it is wrapped for each recipient (OAEP unless 0x0100).
    // Recipients that cannot take it are left out (and added to `failed`); when none remains
    // the certificate requirement is dropped, and a key set that then needs neither is by
    // password. 104 for a row without cipher or a password-only set without password; 103 when
    // neither a password nor a recipient is left.
    StrongKeySet(ZevPtr<CryptoProvider> provider, int row, std::uint16_t flags,
                 const std::uint8_t *password, std::size_t passwordSize,
                 const std::vector<cryptoapi::CertificatePtr> &recipients,
                 std::vector<cryptoapi::CertificatePtr> *failed = nullptr);
    ~StrongKeySet();
    StrongKeySet(const StrongKeySet &) = delete;
    StrongKeySet &operator=(const StrongKeySet &) = delete;

    int Row() const noexcept { return m_row; }
    std::uint16_t Flags() const noexcept { return m_flags; }

    struct Entry {
        std::vector<std::uint8_t> header;   // IVSize, IV, Size and the header bytes
        std::unique_ptr<StrongKey> fileKey; // has encrypted VData; the data continue its stream
    };
    // The next entry: a random 16-byte IV unless `iv` (`ivSize` bytes, at most 16; tests) is
    // given. Without `storeIv` the header's IVSize is 0, for an IV that a reader rebuilds from
    // the entry's CRC-32 and size.
    Entry NextEntry(const std::uint8_t *iv = nullptr, std::size_t ivSize = 16, bool storeIv = true);

private:
    ZevPtr<CryptoProvider> m_provider;
    int m_row;
    std::uint16_t m_flags;
    std::unique_ptr<StrongKey> m_master;
    std::vector<std::uint8_t> m_erd;
    std::vector<StrongRecipient> m_recipients;
};

} // namespace zev::crypto
