// HMAC-SHA1 with precomputed pad-key states, and PBKDF2 on its register-resident chain.
#include "crypto/hmac_sha1.h"

#include <algorithm>
#include <cstring>
#include <string.h> // explicit_bzero

namespace zev::crypto {

namespace {

// The SHA-1 initial chaining values; each pad-key state starts from them, so a pad block is
// compressed as the first block of a fresh hash.
constexpr std::uint32_t kInitialState[5] = {0x67452301u, 0xEFCDAB89u, 0x98BADCFEu, 0x10325476u,
                                            0xC3D2E1F0u};

// Big-endian, as PBKDF2 encodes its block counter and SHA-1 its digest words.
inline void storeBe32(std::uint8_t *p, std::uint32_t v)
{
    p[0] = std::uint8_t(v >> 24);
    p[1] = std::uint8_t(v >> 16);
    p[2] = std::uint8_t(v >> 8);
    p[3] = std::uint8_t(v);
}

inline std::uint32_t loadBe32(const std::uint8_t *p)
{
    return (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[2]) << 8) |
           std::uint32_t(p[3]);
}

} // namespace

HmacSha1::HmacSha1(const std::uint8_t *key, std::size_t keyLen, Sha1Impl impl) : m_inner(impl)
{
    setKey(key, keyLen, impl);
}

HmacSha1::~HmacSha1()
{
    explicit_bzero(m_innerKeyState, sizeof m_innerKeyState);
    explicit_bzero(m_outerKeyState, sizeof m_outerKeyState);
}

void HmacSha1::setKey(const std::uint8_t *key, std::size_t keyLen, Sha1Impl impl)
{
    m_inner = Sha1(impl);
    // The implementation actually in use, since Sha1 falls back to Portable when the requested one
    // is unavailable; both pad blocks are compressed with it.
    const Sha1Impl used = m_inner.impl();
    // Zero-filled, so a short key is zero-padded to 64 bytes, a longer one becomes its 20-byte
    // digest plus zeros, and an empty key leaves 64 zeros without reading `key`.
    std::uint8_t block[kSha1BlockSize] = {};
    if (keyLen > kSha1BlockSize)
        Sha1::digest(key, keyLen, block, used);
    else if (keyLen != 0)
        std::memcpy(block, key, keyLen);

    for (std::uint8_t &b : block)
        b ^= 0x36;
    std::memcpy(m_innerKeyState, kInitialState, sizeof m_innerKeyState);
    sha1Compress(used, m_innerKeyState, block, 1);
    // 0x36 ^ 0x5C turns the inner pad into the outer one without keeping the plain key around.
    for (std::uint8_t &b : block)
        b ^= 0x36 ^ 0x5C;
    std::memcpy(m_outerKeyState, kInitialState, sizeof m_outerKeyState);
    sha1Compress(used, m_outerKeyState, block, 1);
    explicit_bzero(block, sizeof block);
    reset();
}

void HmacSha1::reset()
{
    // Resumes from the inner pad state with 64 bytes already counted, so finish() encodes the full
    // inner length: a 20-byte message hashes as 84 bytes, 672 bits.
    m_inner.resume(m_innerKeyState, kSha1BlockSize);
}

void HmacSha1::update(const std::uint8_t *data, std::size_t size)
{
    m_inner.update(data, size);
}

void HmacSha1::finish(std::uint8_t mac[kHmacSha1Size])
{
    std::uint8_t innerDigest[kSha1DigestSize];
    m_inner.finish(innerDigest);
    Sha1 outer(m_inner.impl());
    outer.resume(m_outerKeyState, kSha1BlockSize);
    outer.update(innerDigest, sizeof innerDigest);
    outer.finish(mac);
    explicit_bzero(innerDigest, sizeof innerDigest);
    // Needed because Sha1::finish() left m_inner at the plain SHA-1 initial state; without this
    // the next message would be hashed unkeyed.
    reset();
}

void HmacSha1::mac(const std::uint8_t *key, std::size_t keyLen, const std::uint8_t *data,
                   std::size_t size, std::uint8_t out[kHmacSha1Size], Sha1Impl impl)
{
    HmacSha1 hmac(key, keyLen, impl);
    hmac.update(data, size);
    hmac.finish(out);
}

void Pbkdf2HmacSha1(const std::uint8_t *password, std::size_t passwordLen, const std::uint8_t *salt,
                    std::size_t saltLen, std::uint32_t iterations, std::uint8_t *out,
                    std::size_t outLen, Sha1Impl impl)
{
    // Zero iterations still yield U1 alone, the same as one.
    if (iterations == 0)
        iterations = 1;
    HmacSha1 prf(password, passwordLen, impl);
    // Output blocks are independent, so they go through the iteration chain together: four
    // cover the 66 bytes of the largest AES entry key in one pass.
    constexpr std::size_t kBatch = 4;
    detail::Sha1ChainLane lanes[kBatch];
    std::uint8_t block[kHmacSha1Size];
    std::uint32_t index = 1;
    while (outLen != 0) {
        // Blocks this pass are ceil(outLen / 20), at most four: 66 bytes give (66 + 19) / 20 = 4
        // in one pass; 100 bytes give 4, then 1 in a second pass with index running on from 5.
        const std::size_t blocks = std::min(kBatch, (outLen + kHmacSha1Size - 1) / kHmacSha1Size);
        for (std::size_t l = 0; l < blocks; ++l, ++index) {
            std::uint8_t counter[4];
            storeBe32(counter, index);
            prf.update(salt, saltLen);
            prf.update(counter, sizeof counter);
            prf.finish(block);
            // U1 seeds both the running U and the XOR accumulator, as host-order words for the
            // chain.
            for (int i = 0; i < 5; ++i)
                lanes[l].u[i] = lanes[l].acc[i] = loadBe32(block + 4 * i);
        }
        // The remaining iterations - 1 rounds of U_j = HMAC(U_{j-1}) on the raw pad-key states,
        // each XORed into acc; with 1000 iterations, 999 run here.
        detail::sha1HmacChain(prf.impl(), prf.m_innerKeyState, prf.m_outerKeyState, lanes, blocks,
                              iterations - 1);
        for (std::size_t l = 0; l < blocks; ++l) {
            for (int i = 0; i < 5; ++i)
                storeBe32(block + 4 * i, lanes[l].acc[i]);
            // Only the last block is cut: 66 bytes are taken as 20, 20, 20 and 6.
            const std::size_t take = std::min(outLen, kHmacSha1Size);
            std::memcpy(out, block, take);
            out += take;
            outLen -= take;
        }
    }
    explicit_bzero(block, sizeof block);
    explicit_bzero(lanes, sizeof lanes);
}

} // namespace zev::crypto
