// AES block encryption (FIPS-197) with 128-, 192- and 256-bit keys: portable 32-bit table code
// and an AES-NI path chosen at run time. Only the forward cipher exists, because counter mode
// decrypts by encrypting the counter.
//
// The portable path indexes tables with secret bytes, so its timing depends on the key and data
// through the cache; the AES-NI path runs in constant time. Both give identical results.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zev::crypto {

enum class AesImpl { Portable, AesNi };

// True when `impl` can run on this processor (checked once, then cached).
bool aesImplAvailable(AesImpl impl);
// The fastest available implementation.
AesImpl aesBestImpl();
// "portable" or "aesni", for test and benchmark names.
const char *aesImplName(AesImpl impl);

inline constexpr std::size_t kAesBlockSize = 16;
inline constexpr int kAesMaxRounds = 14;

// An expanded encryption key. Not thread-affine: a keyed object may encrypt from several threads
// at once. The round keys are wiped on destruction and when a new key is set.
class Aes {
public:
    Aes() = default;
    ~Aes();
    Aes(const Aes &) = default;
    Aes &operator=(const Aes &) = default;

    // Expands a 16-, 24- or 32-byte key. Any other length returns false and leaves the object
    // unkeyed. An unavailable `impl` falls back to Portable; impl() tells which one runs.
    bool setKey(const std::uint8_t *key, std::size_t keyLen, AesImpl impl = aesBestImpl());
    bool keyed() const { return m_rounds != 0; }
    // 10, 12 or 14; 0 when unkeyed.
    int rounds() const { return m_rounds; }
    AesImpl impl() const { return m_impl; }
    // The (rounds() + 1) round keys, 16 bytes each, in the byte order of the standard's state.
    const std::uint8_t *roundKeys() const { return m_roundKeys; }

    // Encrypts one block; `in` may equal `out`. The object must be keyed.
    void encryptBlock(const std::uint8_t in[kAesBlockSize], std::uint8_t out[kAesBlockSize]) const;
    // Encrypts `nblocks` independent blocks (ECB); `in` may equal `out`. The object must be keyed.
    void encryptBlocks(const std::uint8_t *in, std::uint8_t *out, std::size_t nblocks) const;

private:
    alignas(16) std::uint8_t m_roundKeys[(kAesMaxRounds + 1) * kAesBlockSize] = {};
    int m_rounds = 0;
    AesImpl m_impl = AesImpl::Portable;
};

} // namespace zev::crypto
