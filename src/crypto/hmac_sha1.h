// HMAC-SHA1 (RFC 2104) and PBKDF2 over it (RFC 8018, formerly RFC 2898), as the AES entries of
// ZIP archives use them for key derivation and authentication.
#pragma once

#include "crypto/sha1.h"

#include <cstddef>
#include <cstdint>

namespace zev::crypto {

inline constexpr std::size_t kHmacSha1Size = kSha1DigestSize;

// PBKDF2 with HMAC-SHA1 as its pseudo-random function: fills out[0..outLen) from the password
// and salt (either may be empty) with `iterations` rounds per 20-byte block; an iteration count
// of 0 counts as 1. The pad-key states are computed once, so each iteration costs two SHA-1
// compressions. An unavailable `impl` falls back to Portable. No allocation; intermediate key
// material is wiped before returning.
void Pbkdf2HmacSha1(const std::uint8_t *password, std::size_t passwordLen, const std::uint8_t *salt,
                    std::size_t saltLen, std::uint32_t iterations, std::uint8_t *out,
                    std::size_t outLen, Sha1Impl impl = sha1BestImpl());

// Incremental HMAC-SHA1. The key is absorbed once (the inner and outer pad blocks are compressed
// at setKey), so every later message costs only its own blocks plus two. finish() leaves the
// object keyed and ready for the next message. Key-derived state is wiped on destruction.
class HmacSha1 {
public:
    // Keyed with the empty key.
    HmacSha1() : HmacSha1(nullptr, 0) {}
    HmacSha1(const std::uint8_t *key, std::size_t keyLen, Sha1Impl impl = sha1BestImpl());
    ~HmacSha1();
    HmacSha1(const HmacSha1 &) = default;
    HmacSha1 &operator=(const HmacSha1 &) = default;

    // Replaces the key (keys longer than 64 bytes are hashed first) and starts a new message.
    void setKey(const std::uint8_t *key, std::size_t keyLen, Sha1Impl impl = sha1BestImpl());
    void update(const std::uint8_t *data, std::size_t size);
    // Writes the 20-byte code of the message so far and starts a new one under the same key.
    void finish(std::uint8_t mac[kHmacSha1Size]);
    // Discards the message so far.
    void reset();

    Sha1Impl impl() const { return m_inner.impl(); }

    // One-shot code.
    static void mac(const std::uint8_t *key, std::size_t keyLen, const std::uint8_t *data,
                    std::size_t size, std::uint8_t out[kHmacSha1Size],
                    Sha1Impl impl = sha1BestImpl());

private:
    friend void Pbkdf2HmacSha1(const std::uint8_t *, std::size_t, const std::uint8_t *, std::size_t,
                               std::uint32_t, std::uint8_t *, std::size_t, Sha1Impl);

    std::uint32_t m_innerKeyState[5]; // after compressing key XOR ipad
    std::uint32_t m_outerKeyState[5]; // after compressing key XOR opad
    Sha1 m_inner;                     // the running inner hash
};

} // namespace zev::crypto
