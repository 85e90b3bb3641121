// The cryptographic service on libcrypto.
#include "platform/cryptoapi/cryptoapi.h"

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/params.h>
#include <openssl/provider.h>
#include <openssl/rand.h>

#include <algorithm>
#include <array>
#include <cstring>

namespace zev::cryptoapi {

// Owns a private libcrypto library context and the two providers loaded into it. Provider and
// every Key it makes hold it through a shared_ptr, so the context outlives any key still using
// ciphers fetched from it.
struct Library {
    OSSL_LIB_CTX *ctx = nullptr;
    OSSL_PROVIDER *base = nullptr;
    OSSL_PROVIDER *legacy = nullptr;
    // The providers are unloaded before the context is freed, because they were loaded into that
    // context. Each pointer may still be null when Acquire stopped part way.
    ~Library()
    {
        if (legacy)
            OSSL_PROVIDER_unload(legacy);
        if (base)
            OSSL_PROVIDER_unload(base);
        OSSL_LIB_CTX_free(ctx);
    }
};

namespace {

// The names under which the format's writers ask for the service's providers.
constexpr std::array<std::string_view, 4> kProviderNames = {
    "Microsoft Enhanced RSA and AES Cryptographic Provider (Prototype)",
    "Microsoft Enhanced Cryptographic Provider v1.0",
    "Microsoft Strong Cryptographic Provider",
    "Microsoft Base Cryptographic Provider v1.0",
};

// These are digest names for EVP_MD_fetch. A null result for any other id makes CreateHash answer
// BadAlgorithm.
const char *mdName(AlgId alg)
{
    switch (alg) {
    case kAlgSha1:
        return "SHA1";
    case kAlgMd5:
        return "MD5";
    default:
        return nullptr;
    }
}

// Cipher names for EVP_CIPHER_fetch in Key::restart: CBC for the block ciphers, and the plain
// stream cipher for RC4. keySizeFor treats a null result as an algorithm it cannot make keys for.
const char *cipherName(AlgId alg)
{
    switch (alg) {
    case kAlgDes:
        return "DES-CBC";
    case kAlg3Des:
        return "DES-EDE3-CBC";
    case kAlg3Des112:
        return "DES-EDE-CBC";
    case kAlgAes128:
        return "AES-128-CBC";
    case kAlgAes192:
        return "AES-192-CBC";
    case kAlgAes256:
        return "AES-256-CBC";
    case kAlgRc2:
        return "RC2-CBC";
    case kAlgRc4:
        return "RC4";
    default:
        return nullptr;
    }
}

// Only these two ciphers take a key whose length is not fixed. For them, restart sets the
// context's key length from the material's size before the key is loaded.
bool variableLength(AlgId alg)
{
    return alg == kAlgRc2 || alg == kAlgRc4;
}

} // namespace

// Returns the key length in bytes, with 0 meaning refused. Example for RC2 or RC4: 128 bits gives
// 16 and 40 gives 5, while 44 (not a multiple of 8) and 256 (above 128) both give 0. The bit count
// is ignored for the fixed-size ciphers.
std::size_t KeyBytesFor(AlgId alg, std::uint32_t bits)
{
    switch (alg) {
    case kAlgDes:
        return 8;
    case kAlg3Des112:
        return 16;
    case kAlg3Des:
        return 24;
    case kAlgAes128:
        return 16;
    case kAlgAes192:
        return 24;
    case kAlgAes256:
        return 32;
    case kAlgRc2:
    case kAlgRc4:
        return bits >= 40 && bits <= 128 && bits % 8 == 0 ? bits / 8 : 0;
    default:
        return 0;
    }
}

// A block size of 1 marks the stream cipher. That means no padding, no IV and no whole-block
// length checks in Key. An unknown id gives 0, which Key also treats as unpadded.
std::size_t BlockSizeOf(AlgId alg)
{
    switch (alg) {
    case kAlgDes:
    case kAlg3Des:
    case kAlg3Des112:
    case kAlgRc2:
        return 8;
    case kAlgAes128:
    case kAlgAes192:
    case kAlgAes256:
        return 16;
    case kAlgRc4:
        return 1;
    default:
        return 0;
    }
}

// Turns a finished hash value into key bytes. A short key is the value's leading bytes. Otherwise
// two 64-byte blocks, one per pad byte, are each XORed with the value and hashed, and the two
// digests joined end to end supply the key.
Status DeriveKeyBytes(AlgId hashAlg, const std::uint8_t *value, std::size_t valueSize, AlgId keyAlg,
                      std::uint8_t *out, std::size_t keySize)
{
    const EVP_MD *md = hashAlg == kAlgSha1 ? EVP_sha1() : hashAlg == kAlgMd5 ? EVP_md5() : nullptr;
    if (!md)
        return Status::BadAlgorithm;
    const std::size_t n = std::size_t(EVP_MD_get_size(md));
    // The value must be exactly one digest long, and the key can be at most two digests. For SHA-1
    // (n = 20), keys of 1 to 40 bytes are accepted, so a 32-byte AES-256 key is allowed and 48
    // bytes is BadLength.
    if (!value || valueSize != n || keySize == 0 || keySize > 2 * n)
        return Status::BadLength;
    // Example with SHA-1: a 16-byte RC4 key is the first 16 hash bytes. AES-128 always goes
    // through the two-block path even though 16 <= 20. A 24-byte 3DES key also takes that path,
    // since 24 > 20.
    if (keySize <= n && keyAlg != kAlgAes128) {
        std::memcpy(out, value, keySize);
        return Status::Ok;
    }
    std::uint8_t block[64];
    std::uint8_t both[2 * EVP_MAX_MD_SIZE];
    Status status = Status::Ok;
    // Each pass fills the block with its pad byte, XORs the value over the first n bytes and
    // hashes all 64 bytes into both at offset half * n. After a failed digest the loop stops.
    for (int half = 0; half < 2 && status == Status::Ok; ++half) {
        const std::uint8_t pad = half == 0 ? 0x36 : 0x5C;
        std::memset(block, pad, sizeof block);
        for (std::size_t i = 0; i < n; ++i)
            block[i] ^= value[i];
        unsigned int len = 0;
        if (!EVP_Digest(block, sizeof block, both + half * n, &len, md, nullptr))
            status = Status::Failed;
    }
    // out is written only when both digests succeeded. The scratch buffers are wiped whether or
    // not they did.
    if (status == Status::Ok)
        std::memcpy(out, both, keySize);
    OPENSSL_cleanse(block, sizeof block);
    OPENSSL_cleanse(both, sizeof both);
    return status;
}

// Checks and removes block padding in which every pad byte equals the pad count. Example with
// block 8: data ending in 03 03 03 loses three bytes. A last byte of 0 or 9 is BadData, as is 02
// preceded by anything but 02.
Status StripPadding(const std::uint8_t *data, std::size_t *size, std::size_t blockSize)
{
    if (blockSize <= 1)
        return Status::Ok;
    const std::size_t n = *size;
    if (n == 0 || n % blockSize != 0)
        return Status::BadData;
    const std::size_t pad = data[n - 1];
    if (pad == 0 || pad > blockSize)
        return Status::BadData;
    for (std::size_t i = n - pad; i < n; ++i)
        if (data[i] != pad)
            return Status::BadData;
    *size = n - pad;
    return Status::Ok;
}

// ---- Hash ----

Hash::Hash(AlgId alg, EVP_MD_CTX *ctx, std::size_t size) : m_alg(alg), m_ctx(ctx), m_size(size) {}

// The cached digest is wiped along with the context.
Hash::~Hash()
{
    EVP_MD_CTX_free(m_ctx);
    OPENSSL_cleanse(m_value, sizeof m_value);
}

// Once the value is fixed, by GetValue or SetValue, the hash refuses more data.
Status Hash::Update(const std::uint8_t *data, std::size_t size)
{
    if (m_final)
        return Status::BadState;
    if (size && !data)
        return Status::BadLength;
    return EVP_DigestUpdate(m_ctx, data, size) ? Status::Ok : Status::Failed;
}

// Finalizes at most once and caches the digest in m_value, so repeated GetValue calls return the
// same bytes.
void Hash::finish()
{
    if (m_final)
        return;
    unsigned int len = 0;
    EVP_DigestFinal_ex(m_ctx, m_value, &len);
    m_final = true;
}

// The size is reported even when the buffer is missing or too small. A caller can therefore ask
// for the size first and then fetch the value, and only that second call finalizes the hash.
Status Hash::GetValue(std::uint8_t *out, std::size_t capacity, std::size_t *size)
{
    if (size)
        *size = m_size;
    if (!out || capacity < m_size)
        return Status::BadLength;
    finish();
    std::memcpy(out, m_value, m_size);
    return Status::Ok;
}

// Replaces the digest with a supplied value of exactly the hash's size and marks the hash final.
// DeriveKey then uses this value, and Update is refused.
Status Hash::SetValue(const std::uint8_t *value, std::size_t size)
{
    if (!value || size != m_size)
        return Status::BadLength;
    std::memcpy(m_value, value, size);
    m_final = true;
    return Status::Ok;
}

// ---- Key ----

Key::Key(AlgId alg, std::uint32_t bits, std::vector<std::uint8_t> material,
         std::shared_ptr<Library> library)
    : m_alg(alg), m_bits(bits), m_block(BlockSizeOf(alg)), m_material(std::move(material)),
      m_library(std::move(library))
{
    // RC2 starts with 40 effective key bits whatever the key's length, until SetEffectiveKeyLength
    // changes it.
    if (alg == kAlgRc2)
        m_effectiveBits = 40;
}

Key::~Key()
{
    EVP_CIPHER_CTX_free(m_ctx);
    EVP_CIPHER_free(m_cipher);
    OPENSSL_cleanse(m_material.data(), m_material.size());
    OPENSSL_cleanse(m_iv, sizeof m_iv);
}

// Zero-fills the IV and then copies at most one block, so a 3-byte IV for DES becomes those 3
// bytes and 5 zeros. Clearing m_started makes the next operation reinitialize with the new IV and
// discard any chaining state.
Status Key::SetIv(const std::uint8_t *iv, std::size_t size)
{
    if (!iv && size)
        return Status::BadLength;
    std::memset(m_iv, 0, sizeof m_iv);
    if (size)
        std::memcpy(m_iv, iv, std::min(size, m_block > 1 ? m_block : sizeof m_iv));
    m_started = false;
    return Status::Ok;
}

// The change takes effect at the next restart, which passes it to the cipher as the RC2 key-bits
// parameter.
Status Key::SetEffectiveKeyLength(std::uint32_t bits)
{
    if (m_alg != kAlgRc2)
        return Status::BadAlgorithm;
    if (bits < 1 || bits > 1024)
        return Status::BadLength;
    m_effectiveBits = bits;
    m_started = false;
    return Status::Ok;
}

// The cipher and context are fetched once, on first use, from the shared library context.
// Initialization takes two calls: the first selects the cipher alone, so the key length and RC2
// bits can be set before the second call loads the key.
Status Key::restart()
{
    if (!m_cipher) {
        m_cipher = EVP_CIPHER_fetch(m_library->ctx, cipherName(m_alg), nullptr);
        m_ctx = EVP_CIPHER_CTX_new();
        if (!m_cipher || !m_ctx)
            return Status::Failed;
    }
    const int enc = m_encrypting ? 1 : 0;
    if (!EVP_CipherInit_ex2(m_ctx, m_cipher, nullptr, nullptr, enc, nullptr))
        return Status::Failed;
    if (variableLength(m_alg) && !EVP_CIPHER_CTX_set_key_length(m_ctx, int(m_material.size())))
        return Status::Failed;
    if (m_alg == kAlgRc2) {
        unsigned int bits = m_effectiveBits;
        const OSSL_PARAM params[] = {
            OSSL_PARAM_construct_uint(OSSL_CIPHER_PARAM_RC2_KEYBITS, &bits), OSSL_PARAM_END};
        if (!EVP_CIPHER_CTX_set_params(m_ctx, params))
            return Status::Failed;
    }
    // Only the block ciphers receive the IV. Padding is then switched off, because Encrypt adds
    // padding itself and StripPadding removes it.
    if (!EVP_CipherInit_ex2(m_ctx, nullptr, m_material.data(), m_block > 1 ? m_iv : nullptr, enc,
                            nullptr))
        return Status::Failed;
    EVP_CIPHER_CTX_set_padding(m_ctx, 0);
    m_started = true;
    return Status::Ok;
}

// Restarts when nothing is running or the direction changed, so switching between encrypting and
// decrypting starts again from the IV. Input is fed in pieces of at most 2^30 bytes because the
// EVP calls take int lengths. With padding off, each piece must come out the same length.
Status Key::run(bool encrypt, const std::uint8_t *in, std::uint8_t *out, std::size_t size)
{
    if (!m_started || m_encrypting != encrypt) {
        m_encrypting = encrypt;
        if (const Status s = restart(); s != Status::Ok)
            return s;
    }
    while (size > 0) {
        const int chunk = int(std::min<std::size_t>(size, 1u << 30));
        int done = 0;
        if (!EVP_CipherUpdate(m_ctx, out, &done, in, chunk) || done != chunk)
            return Status::Failed;
        in += chunk;
        out += chunk;
        size -= std::size_t(chunk);
    }
    return Status::Ok;
}

// Decrypts whole blocks without removing padding and without ending the chain. The next call
// continues from the same cipher state.
Status Key::DecryptBlocks(const std::uint8_t *in, std::uint8_t *out, std::size_t size)
{
    if (size && (!in || !out))
        return Status::BadLength;
    if (m_block > 1 && size % m_block != 0)
        return Status::BadLength;
    return run(false, in, out, size);
}

// Decrypts in place. A final call with a length that is not whole blocks, or with zero bytes on a
// block cipher, is BadData, because padding always adds at least one byte. After the final call
// the next operation starts again from the IV.
Status Key::Decrypt(bool final, std::uint8_t *data, std::size_t *size)
{
    if (!size || (*size && !data))
        return Status::BadLength;
    std::size_t n = *size;
    if (m_block > 1 && n % m_block != 0)
        return final ? Status::BadData : Status::BadLength;
    if (final && m_block > 1 && n == 0)
        return Status::BadData;
    if (const Status s = run(false, data, data, n); s != Status::Ok)
        return s;
    if (!final)
        return Status::Ok;
    m_started = false;
    *size = n;
    return StripPadding(data, size, m_block);
}

// Encrypts in place. The final call always pads with 1 to block bytes of the pad count. For
// example, AES with n = 16 adds 16 bytes of 0x10, giving 32, so the capacity must leave room for
// them. Non-final calls need whole blocks.
Status Key::Encrypt(bool final, std::uint8_t *data, std::size_t *size, std::size_t capacity)
{
    if (!size || (*size && !data) || capacity < *size)
        return Status::BadLength;
    std::size_t n = *size;
    if (m_block > 1) {
        if (final) {
            const std::size_t pad = m_block - n % m_block;
            if (capacity - n < pad)
                return Status::BadLength;
            std::memset(data + n, int(pad), pad);
            n += pad;
        } else if (n % m_block != 0) {
            return Status::BadLength;
        }
    }
    if (const Status s = run(true, data, data, n); s != Status::Ok)
        return s;
    if (final)
        m_started = false;
    *size = n;
    return Status::Ok;
}

// ---- Provider ----

std::unique_ptr<Provider> Provider::Acquire(std::string_view name, std::uint32_t type,
                                            std::uint32_t flags)
{
    // Only the two RSA provider types are accepted. An empty name means any, and any other name
    // must be one of the known provider names.
    if (type != kProvRsaFull && type != kProvRsaAes)
        return nullptr;
    if (!name.empty() &&
        std::find(kProviderNames.begin(), kProviderNames.end(), name) == kProviderNames.end())
        return nullptr;
    auto library = std::make_shared<Library>();
    library->ctx = OSSL_LIB_CTX_new();
    if (!library->ctx)
        return nullptr;
    // The legacy provider supplies older ciphers such as RC2, RC4 and single DES. If either load
    // fails the result is null, and Library's destructor unloads whatever did load.
    library->base = OSSL_PROVIDER_load(library->ctx, "default");
    library->legacy = OSSL_PROVIDER_load(library->ctx, "legacy");
    if (!library->base || !library->legacy)
        return nullptr;
    std::unique_ptr<Provider> provider(new Provider);
    provider->m_library = std::move(library);
    auto &algs = provider->m_algorithms;
    // Supports and makeKey read these entries. RC2 and RC4 are the only ones whose sizes vary, and
    // every other cipher and hash has a single size.
    algs = {
        {kAlgSha1, 160, 160, 160, "SHA-1"}, {kAlgMd5, 128, 128, 128, "MD5"},
        {kAlgRc2, 128, 40, 128, "RC2"},     {kAlgRc4, 128, 40, 128, "RC4"},
        {kAlgDes, 56, 56, 56, "DES"},       {kAlg3Des112, 112, 112, 112, "3DES TWO KEY"},
        {kAlg3Des, 168, 168, 168, "3DES"},
    };
    // Without the AES entries, Supports refuses the AES ids, so no AES hash key, derived key or
    // imported key can be made.
    if (!(flags & kWithoutAes)) {
        algs.push_back({kAlgAes128, 128, 128, 128, "AES 128"});
        algs.push_back({kAlgAes192, 192, 192, 192, "AES 192"});
        algs.push_back({kAlgAes256, 256, 256, 256, "AES 256"});
    }
    return provider;
}

Provider::~Provider() = default;

// A bits value of 0 asks only whether the algorithm is offered, at any size.
bool Provider::Supports(AlgId alg, std::uint32_t bits) const
{
    for (const AlgorithmInfo &info : m_algorithms)
        if (info.id == alg && (bits == 0 || (bits >= info.minBits && bits <= info.maxBits)))
            return true;
    return false;
}

// The status pointer is optional, with a local standing in when it is null. The digest size is
// read before the fetched digest is released.
std::unique_ptr<Hash> Provider::CreateHash(AlgId alg, Status *status) const
{
    Status dummy;
    Status &st = status ? *status : dummy;
    const char *name = mdName(alg);
    if (!name || !Supports(alg, 0)) {
        st = Status::BadAlgorithm;
        return nullptr;
    }
    EVP_MD *md = EVP_MD_fetch(m_library->ctx, name, nullptr);
    EVP_MD_CTX *ctx = EVP_MD_CTX_new();
    const bool ok = md && ctx && EVP_DigestInit_ex2(ctx, md, nullptr);
    const std::size_t size = md ? std::size_t(EVP_MD_get_size(md)) : 0;
    EVP_MD_free(md);
    if (!ok) {
        EVP_MD_CTX_free(ctx);
        st = Status::Failed;
        return nullptr;
    }
    st = Status::Ok;
    return std::unique_ptr<Hash>(new Hash(alg, ctx, size));
}

// The bit count comes from the high 16 bits of flags, so 0x00800000 gives 128. When those bits are
// 0, the algorithm's default entry is used. This helper never reports failure.
std::unique_ptr<Key> Provider::makeKey(AlgId alg, std::uint32_t flags,
                                       std::vector<std::uint8_t> bytes, Status *status) const
{
    *status = Status::Ok;
    std::uint32_t bits = flags >> 16;
    if (bits == 0)
        for (const AlgorithmInfo &info : m_algorithms)
            if (info.id == alg)
                bits = info.defaultBits;
    return std::unique_ptr<Key>(new Key(alg, bits, std::move(bytes), m_library));
}

namespace {
// The key length asked for, checked against what the provider offers; 0 when refused.
std::size_t keySizeFor(const Provider &provider, AlgId alg, std::uint32_t flags, Status *status)
{
    // Example: RC4 with flags 0x00800000 asks for 128 bits, which gives 16 bytes. With flags 0 the
    // table's default size is used. A hash id is refused here because it has no cipher name.
    std::uint32_t bits = flags >> 16;
    if (!cipherName(alg) || !provider.Supports(alg, 0)) {
        *status = Status::BadAlgorithm;
        return 0;
    }
    if (bits != 0 && !provider.Supports(alg, bits)) {
        *status = Status::BadLength;
        return 0;
    }
    if (bits == 0)
        for (const AlgorithmInfo &info : provider.Algorithms())
            if (info.id == alg)
                bits = info.defaultBits;
    const std::size_t size = KeyBytesFor(alg, bits);
    if (size == 0)
        *status = Status::BadLength;
    return size;
}
} // namespace

// GetValue finalizes the hash if it was not final yet. Both the digest copy and the key bytes are
// wiped when derivation fails.
std::unique_ptr<Key> Provider::DeriveKey(AlgId alg, Hash &hash, std::uint32_t flags,
                                         Status *status) const
{
    Status dummy;
    Status &st = status ? *status : dummy;
    const std::size_t size = keySizeFor(*this, alg, flags, &st);
    if (size == 0)
        return nullptr;
    std::uint8_t value[64];
    std::size_t valueSize = 0;
    if ((st = hash.GetValue(value, sizeof value, &valueSize)) != Status::Ok)
        return nullptr;
    std::vector<std::uint8_t> bytes(size);
    st = DeriveKeyBytes(hash.Alg(), value, valueSize, alg, bytes.data(), size);
    OPENSSL_cleanse(value, sizeof value);
    if (st != Status::Ok) {
        OPENSSL_cleanse(bytes.data(), bytes.size());
        return nullptr;
    }
    return makeKey(alg, flags, std::move(bytes), &st);
}

std::unique_ptr<Key> Provider::GenerateKey(AlgId alg, std::uint32_t flags, Status *status) const
{
    Status dummy;
    Status &st = status ? *status : dummy;
    const std::size_t size = keySizeFor(*this, alg, flags, &st);
    if (size == 0)
        return nullptr;
    std::vector<std::uint8_t> bytes(size);
    if ((st = Random(bytes.data(), size)) != Status::Ok)
        return nullptr;
    return makeKey(alg, flags, std::move(bytes), &st);
}

// A zero-length request succeeds without touching the generator.
Status Provider::Random(std::uint8_t *out, std::size_t size) const
{
    if (size && !out)
        return Status::BadLength;
    return size == 0 || RAND_bytes_ex(m_library->ctx, out, size, 0) == 1 ? Status::Ok
                                                                         : Status::Failed;
}

} // namespace zev::cryptoapi

namespace zev::cryptoapi {

// Infers the key's bit count from its byte length. The DES family counts without parity bits, so 8
// bytes gives 56 and 24 gives 168, while any other length there gives 0. Other ciphers count 8
// bits per byte, so a 5-byte RC2 key is 40 bits.
std::unique_ptr<Key> Provider::ImportKey(AlgId alg, std::vector<std::uint8_t> bytes,
                                         Status *status) const
{
    Status dummy;
    Status &st = status ? *status : dummy;
    std::uint32_t bits = 0;
    switch (alg) {
    case kAlgDes:
        bits = bytes.size() == 8 ? 56 : 0;
        break;
    case kAlg3Des:
        bits = bytes.size() == 24 ? 168 : 0;
        break;
    case kAlg3Des112:
        bits = bytes.size() == 16 ? 112 : 0;
        break;
    default:
        bits = std::uint32_t(bytes.size() * 8);
        break;
    }
    if (!Supports(alg, 0)) {
        OPENSSL_cleanse(bytes.data(), bytes.size());
        st = Status::BadAlgorithm;
        return nullptr;
    }
    // The length must be offered by this provider and match KeyBytesFor exactly. A refused key's
    // bytes are wiped before returning. The checked bits are passed in the high 16 bits so makeKey
    // records them.
    if (bits == 0 || !Supports(alg, bits) || KeyBytesFor(alg, bits) != bytes.size()) {
        OPENSSL_cleanse(bytes.data(), bytes.size());
        st = Status::BadLength;
        return nullptr;
    }
    return makeKey(alg, bits << 16, std::move(bytes), &st);
}

} // namespace zev::cryptoapi
