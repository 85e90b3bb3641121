// The cryptographic service: providers, hash objects, keys and random bytes, with the operations
// and results of the platform service that the ZIP format's strong encryption was defined on.
//
// Everything an archive's bytes depend on behaves exactly like that service: key derivation from
// a hash value (DeriveKeyBytes), block ciphers in CBC mode whose final call adds or removes the
// padding, and a key's chaining state that runs on from one non-final call to the next and goes
// back to the IV after a final one. Every provider name the format's writers ask for is
// accepted; all of them are the one provider here, backed by libcrypto (its "legacy" provider
// supplies RC2, RC4 and DES). A provider can be opened without AES (kWithoutAes) so that the
// callers' software AES path can be exercised.
//
// Objects are used by one thread at a time. Keys and hash values are wiped when they go.
#pragma once

#include <openssl/types.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

namespace zev::cryptoapi {

using AlgId = std::uint32_t;

inline constexpr AlgId kAlgMd5 = 0x8003;
inline constexpr AlgId kAlgSha1 = 0x8004;
inline constexpr AlgId kAlgDes = 0x6601;
inline constexpr AlgId kAlgRc2 = 0x6602;
inline constexpr AlgId kAlg3Des = 0x6603;
inline constexpr AlgId kAlg3Des112 = 0x6609;
inline constexpr AlgId kAlgAes128 = 0x660E;
inline constexpr AlgId kAlgAes192 = 0x660F;
inline constexpr AlgId kAlgAes256 = 0x6610;
inline constexpr AlgId kAlgRc4 = 0x6801;

// Provider types and acquisition flags.
inline constexpr std::uint32_t kProvRsaFull = 1;
inline constexpr std::uint32_t kProvRsaAes = 24;
inline constexpr std::uint32_t kVerifyContext = 0xF0000000;
// The stand-in's own flag: a provider that offers no AES (tests of the software fallback).
inline constexpr std::uint32_t kWithoutAes = 0x00010000;

// Key flags: the key length in bits sits in the high 16 bits (0: the algorithm's default).
inline constexpr std::uint32_t kExportable = 0x0001;
inline constexpr std::uint32_t kNoSalt = 0x0010;

enum class Status {
    Ok,
    BadData,      // a ciphertext whose length or final padding is wrong
    BadAlgorithm, // the provider has no such algorithm
    BadLength,    // a key length, value length or buffer size that does not fit
    BadState,     // e.g. setting the value of a hash that already took data
    Failed,       // libcrypto refused
};

// One algorithm the provider offers, as the enumeration of its algorithms lists it.
struct AlgorithmInfo {
    AlgId id;
    std::uint32_t defaultBits;
    std::uint32_t minBits;
    std::uint32_t maxBits;
    const char *name;
};

// The key bytes the service derives from a hash value: the first `keySize` bytes of the value
// when they suffice (never for AES-128), otherwise the first `keySize` bytes of
// hash(B ^ 0x36...) || hash(B ^ 0x5C...), B being the value padded with zeros to 64 bytes.
// `hashAlg` is kAlgSha1 or kAlgMd5; `out` holds `keySize` bytes (at most 2 digests).
Status DeriveKeyBytes(AlgId hashAlg, const std::uint8_t *value, std::size_t valueSize, AlgId keyAlg,
                      std::uint8_t *out, std::size_t keySize);
// The key size in bytes of a cipher with that bit length (DES 8, 3DES 16 or 24 with parity, the
// others bits / 8); 0 for an unknown algorithm.
std::size_t KeyBytesFor(AlgId alg, std::uint32_t bits);
// The cipher's block size (1 for RC4); 0 for an unknown algorithm.
std::size_t BlockSizeOf(AlgId alg);

// Checks and removes the padding of a final block (BadData when it is wrong).
Status StripPadding(const std::uint8_t *data, std::size_t *size, std::size_t blockSize);

class Provider;
struct Library; // libcrypto context with its providers, shared by a provider and its keys

class Hash {
public:
    ~Hash();
    Hash(const Hash &) = delete;
    Hash &operator=(const Hash &) = delete;

    AlgId Alg() const noexcept { return m_alg; }
    std::size_t Size() const noexcept { return m_size; }
    // BadState once the value was read or set.
    Status Update(const std::uint8_t *data, std::size_t size);
    // The value (finishing the hash on the first call); BadLength when `capacity` is too small.
    Status GetValue(std::uint8_t *out, std::size_t capacity, std::size_t *size);
    // Replaces the value by one computed elsewhere; BadLength unless `size` is the hash's size.
    Status SetValue(const std::uint8_t *value, std::size_t size);

private:
    friend class Provider;
    Hash(AlgId alg, EVP_MD_CTX *ctx, std::size_t size);
    void finish();

    AlgId m_alg;
    EVP_MD_CTX *m_ctx = nullptr;
    std::size_t m_size;
    std::uint8_t m_value[64] = {};
    bool m_final = false;
};

class Key {
public:
    ~Key();
    Key(const Key &) = delete;
    Key &operator=(const Key &) = delete;

    AlgId Alg() const noexcept { return m_alg; }
    std::uint32_t Bits() const noexcept { return m_bits; }
    std::size_t BlockSize() const noexcept { return m_block; }
    // The IV (block-size bytes; a shorter one is padded with zeros); resets the chaining state.
    Status SetIv(const std::uint8_t *iv, std::size_t size);
    // RC2 only (BadAlgorithm otherwise): 40 after derivation.
    Status SetEffectiveKeyLength(std::uint32_t bits);
    std::uint32_t EffectiveKeyLength() const noexcept { return m_effectiveBits; }

    // In place. Not final: `*size` must be whole blocks, all of them come back decrypted and the
    // chaining goes on. Final: the padding of the last block is checked and removed (BadData
    // when it is wrong or `*size` is not whole blocks), then the state goes back to the IV.
    Status Decrypt(bool final, std::uint8_t *data, std::size_t *size);
    // Not final, from `in` to `out` (the same or not overlapping): `size` whole blocks, the
    // chaining goes on. BadLength for a size that is not whole blocks.
    Status DecryptBlocks(const std::uint8_t *in, std::uint8_t *out, std::size_t size);
    // In place; the final call pads, so `capacity` must leave room for one more block.
    Status Encrypt(bool final, std::uint8_t *data, std::size_t *size, std::size_t capacity);
    // The plain key bytes (tests and key export).
    const std::vector<std::uint8_t> &Material() const noexcept { return m_material; }

private:
    friend class Provider;
    Key(AlgId alg, std::uint32_t bits, std::vector<std::uint8_t> material,
        std::shared_ptr<Library> library);
    Status restart();
    Status run(bool encrypt, const std::uint8_t *in, std::uint8_t *out, std::size_t size);

    AlgId m_alg;
    std::uint32_t m_bits;
    std::uint32_t m_effectiveBits = 0;
    std::size_t m_block;
    std::vector<std::uint8_t> m_material;
    std::uint8_t m_iv[16] = {};
    std::shared_ptr<Library> m_library;
    EVP_CIPHER *m_cipher = nullptr;
    EVP_CIPHER_CTX *m_ctx = nullptr;
    bool m_started = false;
    bool m_encrypting = false;
};

class Provider {
public:
    // `name` may be empty (the type's default provider); every name of the service's providers is
    // accepted. `flags` may hold kVerifyContext and kWithoutAes. Null when libcrypto or its
    // legacy provider cannot be loaded.
    static std::unique_ptr<Provider> Acquire(std::string_view name, std::uint32_t type,
                                             std::uint32_t flags);
    ~Provider();
    Provider(const Provider &) = delete;
    Provider &operator=(const Provider &) = delete;

    // Every algorithm offered, hashes first, with its key lengths.
    const std::vector<AlgorithmInfo> &Algorithms() const noexcept { return m_algorithms; }
    // Whether the algorithm is offered with that key length (0: any).
    bool Supports(AlgId alg, std::uint32_t bits) const;

    std::unique_ptr<Hash> CreateHash(AlgId alg, Status *status) const;
    // Derives a key of `alg` (length from the high 16 bits of `flags`, else the default) from
    // the hash's value; RC2 keys start with an effective length of 40 bits.
    std::unique_ptr<Key> DeriveKey(AlgId alg, Hash &hash, std::uint32_t flags,
                                   Status *status) const;
    // A key of random bytes.
    std::unique_ptr<Key> GenerateKey(AlgId alg, std::uint32_t flags, Status *status) const;
    // A key of `alg` made of `bytes` (a key unwrapped from a key blob): BadAlgorithm for a
    // cipher the provider lacks, BadLength when the count fits none of its lengths.
    std::unique_ptr<Key> ImportKey(AlgId alg, std::vector<std::uint8_t> bytes,
                                   Status *status) const;
    Status Random(std::uint8_t *out, std::size_t size) const;

private:
    Provider() = default;
    std::unique_ptr<Key> makeKey(AlgId alg, std::uint32_t flags, std::vector<std::uint8_t> bytes,
                                 Status *status) const;

    std::shared_ptr<Library> m_library;
    std::vector<AlgorithmInfo> m_algorithms;
};

} // namespace zev::cryptoapi
