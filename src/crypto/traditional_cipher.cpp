// The traditional cipher's key schedule and byte loops.
//
// The loop is one serial dependency chain per byte (key stream from key2, plaintext, key0,
// key1, key2), so it cannot be vectorised; what matters is keeping the CRC step inline with a
// local table rather than a call, and the three keys in registers for the whole buffer.
#include "crypto/traditional_cipher.h"

#include <array>
#include <string.h> // explicit_bzero

namespace zev::crypto {

namespace {

constexpr std::array<std::uint32_t, 256> makeCrcTable()
{
    std::array<std::uint32_t, 256> t{};
    for (std::uint32_t n = 0; n < 256; ++n) {
        std::uint32_t c = n;
        for (int k = 0; k < 8; ++k)
            c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        t[n] = c;
    }
    return t;
}

// The reflected CRC-32 table (polynomial 0xEDB88320), one raw step without pre- or
// post-inversion, as the key schedule uses it.
constexpr std::array<std::uint32_t, 256> kCrcTable = makeCrcTable();

inline std::uint32_t crcStep(std::uint32_t reg, std::uint8_t b)
{
    return kCrcTable[(reg ^ b) & 0xFF] ^ (reg >> 8);
}

inline void update(std::uint32_t &k0, std::uint32_t &k1, std::uint32_t &k2, std::uint8_t plain)
{
    k0 = crcStep(k0, plain);
    k1 = (k1 + (k0 & 0xFF)) * 134775813u + 1;
    k2 = crcStep(k2, std::uint8_t(k1 >> 24));
}

inline std::uint8_t keystream(std::uint32_t k2)
{
    // t | 2 keeps the product away from the degenerate low values; only 16 bits of k2 matter.
    const std::uint32_t t = (k2 & 0xFFFF) | 2;
    return std::uint8_t((t * (t ^ 1)) >> 8);
}

} // namespace

TraditionalCipher::~TraditionalCipher()
{
    explicit_bzero(&m_keys, sizeof m_keys);
}

void TraditionalCipher::initKeys(const std::uint8_t *password, std::size_t passwordLen)
{
    m_keys = kTraditionalInitialKeys;
    for (std::size_t i = 0; i < passwordLen; ++i)
        updateKeys(password[i]);
}

void TraditionalCipher::updateKeys(std::uint8_t plain)
{
    update(m_keys.key0, m_keys.key1, m_keys.key2, plain);
}

std::uint8_t TraditionalCipher::keystreamByte() const
{
    return keystream(m_keys.key2);
}

void TraditionalCipher::decrypt(const std::uint8_t *in, std::uint8_t *out, std::size_t n)
{
    std::uint32_t k0 = m_keys.key0, k1 = m_keys.key1, k2 = m_keys.key2;
    for (std::size_t i = 0; i < n; ++i) {
        const std::uint8_t p = std::uint8_t(in[i] ^ keystream(k2));
        out[i] = p;
        update(k0, k1, k2, p);
    }
    m_keys = {k0, k1, k2};
}

void TraditionalCipher::encrypt(const std::uint8_t *in, std::uint8_t *out, std::size_t n)
{
    std::uint32_t k0 = m_keys.key0, k1 = m_keys.key1, k2 = m_keys.key2;
    for (std::size_t i = 0; i < n; ++i) {
        const std::uint8_t p = in[i];
        out[i] = std::uint8_t(p ^ keystream(k2));
        update(k0, k1, k2, p);
    }
    m_keys = {k0, k1, k2};
}

std::uint8_t TraditionalCipher::decryptHeader(const std::uint8_t header[kTraditionalHeaderSize])
{
    std::uint8_t plain[kTraditionalHeaderSize];
    decrypt(header, plain, kTraditionalHeaderSize);
    const std::uint8_t check = plain[kTraditionalHeaderSize - 1];
    explicit_bzero(plain, sizeof plain);
    return check;
}

void TraditionalCipher::encryptHeader(std::uint8_t header[kTraditionalHeaderSize],
                                      std::uint8_t checkByte)
{
    header[kTraditionalHeaderSize - 1] = checkByte;
    encrypt(header, kTraditionalHeaderSize);
}

} // namespace zev::crypto
