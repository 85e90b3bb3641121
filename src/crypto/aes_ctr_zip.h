// The cipher of AES-encrypted ZIP entries (the AE-1 and AE-2 formats): key derivation from the
// password and salt, the little-endian counter mode, the password verifier and the truncated
// HMAC-SHA1 authentication code.
//
// Entry data layout: salt (8, 12 or 16 bytes for strength 1, 2, 3), 2-byte password verifier,
// encrypted data, 10-byte authentication code. The code covers the encrypted data only.
//
// These are buffer-in, buffer-out primitives with no I/O and no allocation; the stream filters
// call them for each chunk. Key material is wiped on destruction.
#pragma once

#include "crypto/aes.h"
#include "crypto/hmac_sha1.h"

#include <cstddef>
#include <cstdint>

namespace zev::crypto {

inline constexpr std::uint32_t kAesZipIterations = 1000; // fixed by the entry format
inline constexpr std::size_t kAesZipVerifierSize = 2;
inline constexpr std::size_t kAesZipAuthCodeSize = 10;
inline constexpr std::size_t kAesZipMaxKeyLength = 32;
inline constexpr std::size_t kAesZipMaxSaltLength = 16;
// Longer passwords are refused by AesZipContext::init, as by the format's original tools.
inline constexpr std::size_t kAesZipMaxPasswordLength = 128;

// Key length in bytes for strength 1, 2, 3 (AES-128, -192, -256); 0 for any other strength.
constexpr std::size_t aesZipKeyLength(int strength)
{
    return strength >= 1 && strength <= 3 ? std::size_t(8 + 8 * strength) : 0;
}
// Salt length in bytes for strength 1, 2, 3 (8, 12, 16); 0 for any other strength.
constexpr std::size_t aesZipSaltLength(int strength)
{
    return strength >= 1 && strength <= 3 ? std::size_t(4 + 4 * strength) : 0;
}

// What PBKDF2 yields for one entry: the AES key, the HMAC key (both keyLength bytes) and the
// password verifier, in that order in the derived stream.
struct AesZipKeyMaterial {
    std::size_t keyLength = 0;
    std::uint8_t encryptionKey[kAesZipMaxKeyLength] = {};
    std::uint8_t authenticationKey[kAesZipMaxKeyLength] = {};
    std::uint8_t verifier[kAesZipVerifierSize] = {};

    AesZipKeyMaterial() = default;
    ~AesZipKeyMaterial();
    AesZipKeyMaterial(const AesZipKeyMaterial &) = default;
    AesZipKeyMaterial &operator=(const AesZipKeyMaterial &) = default;
};

// Derives the key material of an entry: PBKDF2-HMAC-SHA1 over the password and the salt of
// aesZipSaltLength(strength) bytes, 1000 iterations, 2 * keyLength + 2 bytes. Returns false
// (and leaves `out` cleared) for a strength other than 1..3. No limit on the password length.
bool AesZipDeriveKey(int strength, const std::uint8_t *password, std::size_t passwordLen,
                     const std::uint8_t *salt, AesZipKeyMaterial &out,
                     Sha1Impl impl = sha1BestImpl());

// AES in the counter mode of the entry format: the counter block is a 64-bit little-endian
// integer in bytes 0..7 and zeros in bytes 8..15; it starts at 0 and is incremented before each
// block is encrypted, so the first key-stream block encrypts 1. Encryption and decryption are
// the same operation. Any split of the data into apply() calls gives the same result.
class AesCtrZip {
public:
    AesCtrZip() = default;
    ~AesCtrZip();
    AesCtrZip(const AesCtrZip &) = default;
    AesCtrZip &operator=(const AesCtrZip &) = default;

    // Sets a 16-, 24- or 32-byte key and rewinds the counter; false for any other length.
    bool init(const std::uint8_t *key, std::size_t keyLen, AesImpl impl = aesBestImpl());
    // XORs the next n key-stream bytes into buf. Must be initialised.
    void apply(std::uint8_t *buf, std::size_t n) { apply(buf, buf, n); }
    // Same, from in to out; in == out is allowed, other overlaps are not.
    void apply(const std::uint8_t *in, std::uint8_t *out, std::size_t n);

    AesImpl impl() const { return m_aes.impl(); }

private:
    void bulk(const std::uint8_t *in, std::uint8_t *out, std::size_t nblocks);

    Aes m_aes;
    std::uint64_t m_counter = 0;
    std::uint8_t m_keystream[kAesBlockSize] = {};
    std::size_t m_used = kAesBlockSize; // bytes of m_keystream already consumed
};

// The per-entry state: counter-mode cipher plus the running HMAC over the encrypted data.
// One object serves one entry in one direction.
class AesZipContext {
public:
    AesZipContext() = default;

    // Derives the keys, sets up the cipher and the authentication, and writes the password
    // verifier the keys imply. Returns false, leaving the object unusable, for a strength other
    // than 1..3 or a password longer than kAesZipMaxPasswordLength bytes. `salt` holds
    // aesZipSaltLength(strength) bytes. The caller compares `verifier` with the stored one (a
    // wrong password matches it once in 65536 tries).
    bool init(int strength, const std::uint8_t *password, std::size_t passwordLen,
              const std::uint8_t *salt, std::uint8_t verifier[kAesZipVerifierSize],
              AesImpl aesImpl = aesBestImpl(), Sha1Impl shaImpl = sha1BestImpl());
    bool ready() const { return m_ready; }

    // Reading: authenticates the ciphertext, then decrypts it in place.
    void decrypt(std::uint8_t *data, std::size_t size) { decrypt(data, data, size); }
    // The same from `in` to `out` (the same memory or apart).
    void decrypt(const std::uint8_t *in, std::uint8_t *out, std::size_t size);
    // Writing: encrypts in place, then authenticates the ciphertext.
    void encrypt(std::uint8_t *data, std::size_t size);
    // The 10-byte authentication code of all data seen so far.
    void finish(std::uint8_t code[kAesZipAuthCodeSize]);
    // finish() compared in constant time with the code stored after the data.
    bool verify(const std::uint8_t stored[kAesZipAuthCodeSize]);

private:
    AesCtrZip m_ctr;
    HmacSha1 m_hmac;
    bool m_ready = false;
};

} // namespace zev::crypto
