// SHA-1 (FIPS 180-4): a portable compression function and one on the x86 SHA extensions,
// chosen at run time, under an incremental hasher.
//
// SHA-1 is kept for the keyed uses of the AES entries (HMAC-SHA1 and PBKDF2), where its
// collision weakness does not matter. Every function here is thread-safe on distinct objects;
// nothing allocates.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zev::crypto {

// The compression function behind a hasher. Portable always exists; ShaNi needs the SHA, SSSE3
// and SSE4.1 instructions.
enum class Sha1Impl { Portable, ShaNi };

// True when `impl` can run on this processor (checked once, then cached).
bool sha1ImplAvailable(Sha1Impl impl);
// The fastest available implementation.
Sha1Impl sha1BestImpl();
// "portable" or "shani", for test and benchmark names.
const char *sha1ImplName(Sha1Impl impl);

inline constexpr std::size_t kSha1DigestSize = 20;
inline constexpr std::size_t kSha1BlockSize = 64;

// Runs the raw compression function over `nblocks` whole 64-byte blocks (message words read
// big-endian, as the standard defines them) and updates the five chaining words in place. An
// unavailable `impl` falls back to Portable.
void sha1Compress(Sha1Impl impl, std::uint32_t state[5], const std::uint8_t *blocks,
                  std::size_t nblocks);

// Incremental SHA-1. Feed any number of update() calls of any size, then finish(); the hasher
// is then back at its initial state and may hash another message.
class Sha1 {
public:
    // An unavailable `impl` falls back to Portable; impl() tells which one runs.
    explicit Sha1(Sha1Impl impl = sha1BestImpl());
    ~Sha1();
    Sha1(const Sha1 &) = default;
    Sha1 &operator=(const Sha1 &) = default;

    void update(const std::uint8_t *data, std::size_t size);
    // Writes the 20-byte digest and resets.
    void finish(std::uint8_t digest[kSha1DigestSize]);
    // Discards the message so far.
    void reset();

    Sha1Impl impl() const { return m_impl; }

    // One-shot digest.
    static void digest(const std::uint8_t *data, std::size_t size,
                       std::uint8_t out[kSha1DigestSize], Sha1Impl impl = sha1BestImpl());

private:
    friend class HmacSha1;
    // Continues a message whose first `processed` bytes (a multiple of 64) are already in
    // `state`; HMAC resumes from its precomputed padded-key states this way.
    void resume(const std::uint32_t state[5], std::uint64_t processed);

    std::uint32_t m_state[5];
    std::uint64_t m_length = 0; // bytes hashed so far, buffered ones included
    std::uint8_t m_buffer[kSha1BlockSize];
    std::size_t m_buffered = 0;
    Sha1Impl m_impl;
};

namespace detail {

// One PBKDF2 output block in progress: the last U and the XOR of all U so far, as big-endian
// digest words in host order.
struct Sha1ChainLane {
    std::uint32_t u[5];
    std::uint32_t acc[5];
};

// The PBKDF2-HMAC-SHA1 iteration loop, kept beside the compression functions so each
// implementation can hold both pad-key states in registers and run independent output blocks
// side by side. `inner` and `outer` are the chaining words after the 64-byte blocks key XOR
// ipad and key XOR opad. For each lane, repeats `count` times: u = SHA1(outer, SHA1(inner, u))
// over 20-byte messages; acc ^= u. Used by hmac_sha1.cpp only.
void sha1HmacChain(Sha1Impl impl, const std::uint32_t inner[5], const std::uint32_t outer[5],
                   Sha1ChainLane *lanes, std::size_t nlanes, std::uint32_t count);

} // namespace detail

} // namespace zev::crypto
