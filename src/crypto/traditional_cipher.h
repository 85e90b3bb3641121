// The traditional ZIP password cipher: a key schedule of three 32-bit words driven by the
// plaintext, and a byte-wise stream cipher over it.
//
// This cipher is weak (known-plaintext attacks recover the keys); it is kept only because
// archives use it. The per-entry encryption header is 12 bytes: 11 random bytes and one check
// byte, all encrypted; only the check byte can reject a wrong password, so about one wrong
// password in 256 passes it.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zev::crypto {

inline constexpr std::size_t kTraditionalHeaderSize = 12;

struct TraditionalKeys {
    std::uint32_t key0;
    std::uint32_t key1;
    std::uint32_t key2;
    friend bool operator==(const TraditionalKeys &, const TraditionalKeys &) = default;
};

// The initial key state, also the state after the empty password.
inline constexpr TraditionalKeys kTraditionalInitialKeys = {0x12345678u, 0x23456789u, 0x34567890u};

// The check byte stored (encrypted) as header byte 11: with general-purpose flag bit 3 set
// (sizes and CRC in a data descriptor, so the CRC is not known when the header is written) it is
// bits 8..15 of the DOS date/time (date in the high 16 bits, time in the low 16), that is the
// high byte of the DOS time; otherwise the high byte of the entry's CRC-32.
constexpr std::uint8_t traditionalCheckByte(std::uint16_t generalFlags, std::uint32_t crc32,
                                            std::uint32_t dosDateTime)
{
    return (generalFlags & 0x0008) ? std::uint8_t(dosDateTime >> 8) : std::uint8_t(crc32 >> 24);
}

// The cipher state of one entry. Copying it copies the position in the key stream (a filter
// keeps a copy taken after the header, to rewind). Keys are wiped on destruction.
class TraditionalCipher {
public:
    TraditionalCipher() = default;
    explicit TraditionalCipher(const TraditionalKeys &keys) : m_keys(keys) {}
    ~TraditionalCipher();
    TraditionalCipher(const TraditionalCipher &) = default;
    TraditionalCipher &operator=(const TraditionalCipher &) = default;

    // Resets to the initial keys and feeds each password byte through updateKeys.
    void initKeys(const std::uint8_t *password, std::size_t passwordLen);
    // Advances the keys by one plaintext byte.
    void updateKeys(std::uint8_t plain);
    // The key-stream byte for the current keys (does not advance them).
    std::uint8_t keystreamByte() const;

    // In place, or from in to out (in == out allowed). The keys always advance by the plaintext.
    void decrypt(std::uint8_t *buf, std::size_t n) { decrypt(buf, buf, n); }
    void decrypt(const std::uint8_t *in, std::uint8_t *out, std::size_t n);
    void encrypt(std::uint8_t *buf, std::size_t n) { encrypt(buf, buf, n); }
    void encrypt(const std::uint8_t *in, std::uint8_t *out, std::size_t n);

    // Decrypts a copy of the 12-byte header (the caller's bytes are untouched), advancing the
    // keys past it, and returns the decrypted check byte for comparison with
    // traditionalCheckByte().
    std::uint8_t decryptHeader(const std::uint8_t header[kTraditionalHeaderSize]);
    // Sets header byte 11 to `checkByte` and encrypts the 12 bytes in place; bytes 0..10 should
    // come from RandomBytes.
    void encryptHeader(std::uint8_t header[kTraditionalHeaderSize], std::uint8_t checkByte);

    const TraditionalKeys &keys() const { return m_keys; }
    void setKeys(const TraditionalKeys &keys) { m_keys = keys; }

private:
    TraditionalKeys m_keys = kTraditionalInitialKeys;
};

} // namespace zev::crypto
