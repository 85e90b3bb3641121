// Counter mode, key derivation and authentication of AES-encrypted ZIP entries.
#include "crypto/aes_ctr_zip.h"

#include <algorithm>
#include <cstring>
#include <string.h> // explicit_bzero

#if defined(__x86_64__) || defined(__i386__)
#define ZEV_CTR_X86 1
#include <immintrin.h>
#endif

namespace zev::crypto {

namespace {

// Reading decrypts in slices of this size so the HMAC pass and the cipher pass over the same
// bytes both hit the first-level cache.
constexpr std::size_t kSlice = 8192;

// Writes the counter least significant byte first into bytes 0..7 and zeroes bytes 8..15. Counter
// 1 gives 01 00 ... 00, and counter 256 gives 00 01 00 ... 00. The portable loop in bulk and the
// tail in apply both build key stream from this layout, and ctrAesNi must produce the same layout
// in its 64-bit lanes.
void counterBlock(std::uint64_t counter, std::uint8_t block[kAesBlockSize])
{
    for (int i = 0; i < 8; ++i)
        block[i] = std::uint8_t(counter >> (8 * i));
    std::memset(block + 8, 0, 8);
}

#ifdef ZEV_CTR_X86

// Key stream for counters counter+1 .. counter+nblocks XORed into whole blocks, eight blocks in
// flight. The counter lives in the low 64-bit lane, so _mm_add_epi64 wraps it exactly as the
// format's carry that stops at byte 8.
__attribute__((target("aes,sse4.1"))) void ctrAesNi(const std::uint8_t *rk, int rounds,
                                                    std::uint64_t counter, const std::uint8_t *in,
                                                    std::uint8_t *out, std::size_t nblocks)
{
    // Every round key is loaded once per call. The aligned load relies on the alignas(16) of the
    // round-key buffer in Aes.
    __m128i k[kAesMaxRounds + 1];
    for (int r = 0; r <= rounds; ++r)
        k[r] = _mm_load_si128(reinterpret_cast<const __m128i *>(rk + 16 * r));
    // The 1 sits in the low lane and 0 in the high lane, so each add changes only bytes 0..7 and
    // leaves the zero bytes 8..15 alone.
    const __m128i one = _mm_set_epi64x(0, 1);
    // ctr starts at the last counter already used. Each block adds one before encrypting, so the
    // first block here encrypts counter+1, the same as ++m_counter in the portable path.
    __m128i ctr = _mm_set_epi64x(0, static_cast<long long>(counter));
    auto load = [in](std::size_t i) {
        return _mm_loadu_si128(reinterpret_cast<const __m128i *>(in + 16 * i));
    };
    auto store = [out](std::size_t i, __m128i v) {
        _mm_storeu_si128(reinterpret_cast<__m128i *>(out + 16 * i), v);
    };
    std::size_t i = 0;
    for (; i + 8 <= nblocks; i += 8) {
        __m128i x[8];
        for (int j = 0; j < 8; ++j) {
            ctr = _mm_add_epi64(ctr, one);
            x[j] = _mm_xor_si128(ctr, k[0]);
        }
        for (int r = 1; r < rounds; ++r)
            for (int j = 0; j < 8; ++j)
                x[j] = _mm_aesenc_si128(x[j], k[r]);
        // Each input block is loaded just before its own output block is stored, and no block is
        // read after another block's store. That is why in == out gives the right result.
        for (int j = 0; j < 8; ++j)
            store(i + std::size_t(j),
                  _mm_xor_si128(_mm_aesenclast_si128(x[j], k[rounds]), load(i + std::size_t(j))));
    }
    // This handles what the batches leave over. With 11 blocks, one batch of eight runs and then
    // three blocks run here, and the counter carries on from where the batch stopped.
    for (; i < nblocks; ++i) {
        ctr = _mm_add_epi64(ctr, one);
        __m128i x = _mm_xor_si128(ctr, k[0]);
        for (int r = 1; r < rounds; ++r)
            x = _mm_aesenc_si128(x, k[r]);
        store(i, _mm_xor_si128(_mm_aesenclast_si128(x, k[rounds]), load(i)));
    }
}

#endif // ZEV_CTR_X86

} // namespace

// keyLength is not wiped, only the three byte arrays.
AesZipKeyMaterial::~AesZipKeyMaterial()
{
    explicit_bzero(encryptionKey, sizeof encryptionKey);
    explicit_bzero(authenticationKey, sizeof authenticationKey);
    explicit_bzero(verifier, sizeof verifier);
}

bool AesZipDeriveKey(int strength, const std::uint8_t *password, std::size_t passwordLen,
                     const std::uint8_t *salt, AesZipKeyMaterial &out, Sha1Impl impl)
{
    // Clearing out first means the false return below leaves out zeroed.
    out = AesZipKeyMaterial();
    const std::size_t keyLen = aesZipKeyLength(strength);
    if (keyLen == 0)
        return false;
    // The buffer is sized for the largest strength, 2 * 32 + 2 = 66 bytes. Strength 1 fills only 2
    // * 16 + 2 = 34 of them.
    std::uint8_t derived[2 * kAesZipMaxKeyLength + kAesZipVerifierSize];
    const std::size_t derivedLen = 2 * keyLen + kAesZipVerifierSize;
    Pbkdf2HmacSha1(password, passwordLen, salt, aesZipSaltLength(strength), kAesZipIterations,
                   derived, derivedLen, impl);
    out.keyLength = keyLen;
    // For strength 1 the derived stream splits into bytes 0..15 (AES key), 16..31 (HMAC key) and
    // 32..33 (verifier).
    std::memcpy(out.encryptionKey, derived, keyLen);
    std::memcpy(out.authenticationKey, derived + keyLen, keyLen);
    std::memcpy(out.verifier, derived + 2 * keyLen, kAesZipVerifierSize);
    explicit_bzero(derived, sizeof derived);
    return true;
}

// Only the buffered key stream is wiped here, because m_aes wipes its own round keys in its
// destructor.
AesCtrZip::~AesCtrZip()
{
    explicit_bzero(m_keystream, sizeof m_keystream);
}

// Setting m_used to the block size marks the buffer as used up, so the first apply never XORs
// leftover bytes. The reset happens before setKey, so a rejected key length also leaves no stale
// stream.
bool AesCtrZip::init(const std::uint8_t *key, std::size_t keyLen, AesImpl impl)
{
    m_counter = 0;
    m_used = kAesBlockSize;
    explicit_bzero(m_keystream, sizeof m_keystream);
    return m_aes.setKey(key, keyLen, impl);
}

// Encrypts nblocks whole blocks from consecutive counters. Both branches advance m_counter by
// exactly nblocks, so the next counter is the same whichever path ran.
void AesCtrZip::bulk(const std::uint8_t *in, std::uint8_t *out, std::size_t nblocks)
{
#ifdef ZEV_CTR_X86
    if (m_aes.impl() == AesImpl::AesNi) {
        ctrAesNi(m_aes.roundKeys(), m_aes.rounds(), m_counter, in, out, nblocks);
        // ctrAesNi takes the counter by value, so the object's counter is advanced here.
        m_counter += nblocks;
        return;
    }
#endif
    std::uint8_t block[kAesBlockSize];
    for (std::size_t i = 0; i < nblocks; ++i, in += kAesBlockSize, out += kAesBlockSize) {
        // The pre-increment means that after init the first block encrypts counter 1.
        counterBlock(++m_counter, block);
        m_aes.encryptBlock(block, block);
        for (std::size_t j = 0; j < kAesBlockSize; ++j)
            out[j] = std::uint8_t(in[j] ^ block[j]);
    }
    explicit_bzero(block, sizeof block);
}

// Runs in three phases: drain leftover key stream, handle whole blocks through bulk, then keep the
// key stream of a final partial block. After init, apply(20) uses counter 1 for bytes 0..15, then
// counter 2 for 4 bytes, leaving m_used at 4. A following apply(12) uses the other 12 bytes of
// that block without touching the counter.
void AesCtrZip::apply(const std::uint8_t *in, std::uint8_t *out, std::size_t n)
{
    // Leftover key stream from a previous call that ended inside a block.
    while (m_used < kAesBlockSize && n != 0) {
        *out++ = std::uint8_t(*in++ ^ m_keystream[m_used++]);
        --n;
    }
    const std::size_t whole = n / kAesBlockSize;
    if (whole != 0) {
        bulk(in, out, whole);
        in += whole * kAesBlockSize;
        out += whole * kAesBlockSize;
        n -= whole * kAesBlockSize;
    }
    // This is reached only with 1..15 bytes left and m_used equal to 16, because a nonempty
    // leftover would have taken bytes until n reached 0.
    if (n != 0) {
        counterBlock(++m_counter, m_keystream);
        m_aes.encryptBlock(m_keystream, m_keystream);
        // m_used ends at n, so the next call starts at byte n of this block.
        for (m_used = 0; m_used < n; ++m_used)
            out[m_used] = std::uint8_t(in[m_used] ^ m_keystream[m_used]);
    }
}

bool AesZipContext::init(int strength, const std::uint8_t *password, std::size_t passwordLen,
                         const std::uint8_t *salt, std::uint8_t verifier[kAesZipVerifierSize],
                         AesImpl aesImpl, Sha1Impl shaImpl)
{
    // Clearing m_ready first means any false return, including on a re-init, leaves the object not
    // ready.
    m_ready = false;
    // This is checked before derivation, so an overlong password costs no PBKDF2 run.
    if (passwordLen > kAesZipMaxPasswordLength)
        return false;
    // keys is local, and its destructor wipes the derived material once the cipher and HMAC are
    // keyed.
    AesZipKeyMaterial keys;
    if (!AesZipDeriveKey(strength, password, passwordLen, salt, keys, shaImpl))
        return false;
    if (!m_ctr.init(keys.encryptionKey, keys.keyLength, aesImpl))
        return false;
    m_hmac.setKey(keys.authenticationKey, keys.keyLength, shaImpl);
    std::memcpy(verifier, keys.verifier, kAesZipVerifierSize);
    m_ready = true;
    return true;
}

// The HMAC reads each slice before apply overwrites it. With in == out, the opposite order would
// authenticate plaintext. A 20000-byte call runs slices of 8192, 8192 and 3616.
void AesZipContext::decrypt(const std::uint8_t *in, std::uint8_t *out, std::size_t size)
{
    while (size != 0) {
        const std::size_t n = std::min(size, kSlice);
        m_hmac.update(in, n);
        m_ctr.apply(in, out, n);
        in += n;
        out += n;
        size -= n;
    }
}

// Encrypts first and then MACs the ciphertext in place, the reverse of decrypt, so the code always
// covers ciphertext.
void AesZipContext::encrypt(std::uint8_t *data, std::size_t size)
{
    while (size != 0) {
        const std::size_t n = std::min(size, kSlice);
        m_ctr.apply(data, n);
        m_hmac.update(data, n);
        data += n;
        size -= n;
    }
}

// The full HMAC is truncated to its first kAesZipAuthCodeSize (10) bytes, and the whole local copy
// is wiped.
void AesZipContext::finish(std::uint8_t code[kAesZipAuthCodeSize])
{
    std::uint8_t mac[kHmacSha1Size];
    m_hmac.finish(mac);
    std::memcpy(code, mac, kAesZipAuthCodeSize);
    explicit_bzero(mac, sizeof mac);
}

bool AesZipContext::verify(const std::uint8_t stored[kAesZipAuthCodeSize])
{
    std::uint8_t code[kAesZipAuthCodeSize];
    finish(code);
    // No early exit: the time taken says nothing about how many leading bytes matched.
    unsigned diff = 0;
    // Every differing bit is ORed into diff, so diff stays 0 only when all 10 bytes match.
    for (std::size_t i = 0; i < kAesZipAuthCodeSize; ++i)
        diff |= unsigned(code[i] ^ stored[i]);
    return diff == 0;
}

} // namespace zev::crypto
