// The cryptographic provider of an archive context and the keys of strong encryption.
//
// A context has one provider ("zev_CryptoProvider"), made on first use. A table row is usable
// when the provider offers its algorithm at its length; the AES rows stay usable on a provider
// without AES through a software cipher (libcrypto's AES-CBC directly, keyed with the bytes the
// service's derivation would give), so such entries open everywhere.
#pragma once

#include "crypto/strong_algorithms.h"
#include "foundation/object.h"
#include "platform/cryptoapi/cryptoapi.h"

#include <openssl/types.h>

#include <bitset>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace zev {
class ZevArchiveContext;
}

namespace zev::crypto {

class CryptoProvider : public ZevImpl<ZevObject> {
public:
    static constexpr std::uint32_t kClassId = 245;
    static constexpr const char16_t *kContextName = u"zev_CryptoProvider";

    // `flags` are the service's acquisition flags (cryptoapi::kWithoutAes for tests). 503 when
    // no provider can be acquired.
    static ZevPtr<CryptoProvider> Create(std::uint32_t flags = cryptoapi::kVerifyContext);
    explicit CryptoProvider(std::unique_ptr<cryptoapi::Provider> provider);

    void *QueryInterface(std::uint32_t id) override;

    cryptoapi::Provider &Service() const { return *m_provider; }
    bool Usable(int row) const { return row >= 0 && m_usable.test(std::size_t(row)); }
    // Whether the row runs on the software cipher.
    bool Software(int row) const { return row >= 0 && m_software.test(std::size_t(row)); }
    // A hash object of the service; 501 when it cannot be made.
    std::unique_ptr<cryptoapi::Hash> CreateHash(std::uint32_t algId) const;
    // SHA-1 of the concatenated pieces.
    std::unique_ptr<cryptoapi::Hash> Sha1(const std::uint8_t *a, std::size_t aSize,
                                          const std::uint8_t *b = nullptr,
                                          std::size_t bSize = 0) const;
    // 500 when the service fails.
    void Random(std::uint8_t *out, std::size_t size) const;

private:
    std::unique_ptr<cryptoapi::Provider> m_provider;
    std::bitset<kStrongAlgorithmCount> m_usable;
    std::bitset<kStrongAlgorithmCount> m_software;
};

// The context's provider, made and stored on first use. 104 for a null context.
ZevPtr<CryptoProvider> GetCryptoProvider(ZevArchiveContext *context);

// A key of one table row: a key of the service, or the software AES cipher.
class StrongKey {
public:
    // Derives the row's key from the hash's value as the service does; for RC2 the effective
    // length is the key length for 0x6702 and 40 for 0x6602. 103 for a row the provider cannot
    // use, 504 when derivation fails.
    static std::unique_ptr<StrongKey> Derive(const CryptoProvider &provider, int row,
                                             cryptoapi::Hash &hash);
    // The row's key made of `bytes` (a master key unwrapped from a recipient's key blob), with
    // the effective RC2 length Derive gives. 103 for a row the provider cannot use, 504 when the
    // count of bytes is not the row's key size.
    static std::unique_ptr<StrongKey> FromBytes(const CryptoProvider &provider, int row,
                                                std::vector<std::uint8_t> bytes);
    ~StrongKey();
    StrongKey(const StrongKey &) = delete;
    StrongKey &operator=(const StrongKey &) = delete;

    int Row() const noexcept { return m_row; }
    std::size_t BlockSize() const noexcept { return m_block; }
    bool Software() const noexcept { return !m_key; }
    // The key bytes (tests).
    const std::uint8_t *Material() const noexcept;
    std::size_t MaterialSize() const noexcept;

    void SetIv(const std::uint8_t *iv, std::size_t size);
    // In place, with the service's rule: not final, whole blocks in and out, the chaining goes
    // on; final, the padding is removed and the state goes back to the IV. False for bad data
    // (wrong length or padding); 500 when the cipher fails otherwise.
    bool Decrypt(bool final, std::uint8_t *data, std::size_t *size);
    // Not final, from `in` to `out` (the same memory or apart): whole blocks, the chaining goes
    // on, as Decrypt(false, ...) in place. False for a size that is not whole blocks; 500 when
    // the cipher fails otherwise.
    bool DecryptBlocks(const std::uint8_t *in, std::uint8_t *out, std::size_t size);
    // In place; the final call pads and needs room for one more block. 500 on failure.
    void Encrypt(bool final, std::uint8_t *data, std::size_t *size, std::size_t capacity);

private:
    StrongKey(int row, std::size_t block) : m_row(row), m_block(block) {}
    void restartSoftware(bool encrypt);

    int m_row;
    std::size_t m_block;
    std::unique_ptr<cryptoapi::Key> m_key;
    // Software path.
    std::uint8_t m_material[32] = {};
    std::size_t m_materialSize = 0;
    std::uint8_t m_iv[16] = {};
    EVP_CIPHER_CTX *m_ctx = nullptr;
    bool m_started = false;
    bool m_encrypting = false;
};

} // namespace zev::crypto
