// The context's cryptographic provider and the keys of strong encryption.
#include "crypto/strong_key.h"

#include "engine/archive_context.h"
#include "foundation/error_codes.h"
#include "foundation/exception.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <algorithm>
#include <cstring>

namespace zev::crypto {
namespace {

// Error codes thrown below; they hold the same numbers as the kErr constants of the strong header.
constexpr int kErrService = 500;
constexpr int kErrHash = 501;
constexpr int kErrNoProvider = 503;
constexpr int kErrDerive = 504;
constexpr int kErrNoKey = 103;

// Only the three AES ids have a software cipher. The constructor reads null as "no fallback", so
// such a row is usable only when the service supports it.
const EVP_CIPHER *softwareCipher(std::uint32_t algId)
{
    switch (algId) {
    case cryptoapi::kAlgAes128:
        return EVP_aes_128_cbc();
    case cryptoapi::kAlgAes192:
        return EVP_aes_192_cbc();
    case cryptoapi::kAlgAes256:
        return EVP_aes_256_cbc();
    default:
        return nullptr;
    }
}

} // namespace

ZevPtr<CryptoProvider> CryptoProvider::Create(std::uint32_t flags)
{
    std::unique_ptr<cryptoapi::Provider> service;
    // The names the format's writers try, strongest first, then the type's default.
    static constexpr const char *kNames[] = {
        "Microsoft Enhanced RSA and AES Cryptographic Provider (Prototype)",
        "Microsoft Enhanced Cryptographic Provider v1.0",
        "Microsoft Strong Cryptographic Provider",
        "Microsoft Base Cryptographic Provider v1.0",
    };
    // Names are tried in order and the loop stops at the first that is acquired. Only the first
    // name asks for the RSA-and-AES provider type; the others ask for the full RSA type.
    for (std::size_t i = 0; i < std::size(kNames) && !service; ++i)
        service = cryptoapi::Provider::Acquire(
            kNames[i], i == 0 ? cryptoapi::kProvRsaAes : cryptoapi::kProvRsaFull, flags);
    // An empty name asks the service for its default provider of the type.
    if (!service)
        service = cryptoapi::Provider::Acquire("", cryptoapi::kProvRsaFull, flags);
    if (!service)
        throw ZevException(kErrNoProvider);
    return ZevMake<CryptoProvider>(std::move(service));
}

CryptoProvider::CryptoProvider(std::unique_ptr<cryptoapi::Provider> provider)
    : m_provider(std::move(provider))
{
    // A row the service supports sets only m_usable. A row it lacks, but that has a software
    // cipher, sets both bits. Any other row stays unusable, and Derive and FromBytes reject it
    // with 103.
    for (std::size_t i = 0; i < kStrongAlgorithmCount; ++i) {
        const StrongAlgorithm &row = kStrongAlgorithms[i];
        if (m_provider->Supports(ServiceAlgId(row), row.bits)) {
            m_usable.set(i);
        } else if (softwareCipher(row.algId)) {
            m_usable.set(i);
            m_software.set(i);
        }
    }
}

void *CryptoProvider::QueryInterface(std::uint32_t id)
{
    // Answers with the ZevObject base pointer. GetCryptoProvider casts that pointer back through
    // ZevObject, so the two casts must stay matched.
    if (id == kClassId)
        return static_cast<ZevObject *>(this);
    return ZevImpl<ZevObject>::QueryInterface(id);
}

std::unique_ptr<cryptoapi::Hash> CryptoProvider::CreateHash(std::uint32_t algId) const
{
    auto hash = m_provider->CreateHash(algId, nullptr);
    if (!hash)
        throw ZevException(kErrHash);
    return hash;
}

std::unique_ptr<cryptoapi::Hash> CryptoProvider::Sha1(const std::uint8_t *a, std::size_t aSize,
                                                      const std::uint8_t *b,
                                                      std::size_t bSize) const
{
    auto hash = CreateHash(cryptoapi::kAlgSha1);
    if (hash->Update(a, aSize) != cryptoapi::Status::Ok ||
        hash->Update(b, bSize) != cryptoapi::Status::Ok)
        throw ZevException(kErrHash);
    return hash;
}

void CryptoProvider::Random(std::uint8_t *out, std::size_t size) const
{
    if (m_provider->Random(out, size) != cryptoapi::Status::Ok)
        throw ZevException(kErrService);
}

// The first call stores a new provider under kContextName; later calls find it and return the same
// object. A stored object that does not answer kClassId is replaced.
ZevPtr<CryptoProvider> GetCryptoProvider(ZevArchiveContext *context)
{
    if (!context)
        throw ZevException(err::kBadArgument);
    ZevPtr<ZevObject> held;
    context->GetNamedObject(held, CryptoProvider::kContextName);
    if (held)
        if (void *part = held->QueryInterface(CryptoProvider::kClassId))
            return ZevPtr<CryptoProvider>(
                static_cast<CryptoProvider *>(static_cast<ZevObject *>(part)));
    ZevPtr<CryptoProvider> provider = CryptoProvider::Create();
    ZevPtr<ZevObject> previous;
    context->SetNamedObject(previous, CryptoProvider::kContextName, provider.get());
    return provider;
}

// ---- StrongKey ----

std::unique_ptr<StrongKey> StrongKey::Derive(const CryptoProvider &provider, int row,
                                             cryptoapi::Hash &hash)
{
    if (!provider.Usable(row))
        throw ZevException(kErrNoKey);
    const StrongAlgorithm &alg = kStrongAlgorithms[row];
    const std::uint32_t serviceId = ServiceAlgId(alg);
    std::unique_ptr<StrongKey> key(new StrongKey(row, cryptoapi::BlockSizeOf(serviceId)));
    // Software path: the hash value, at most 64 bytes, is turned into KeyBytesFor bytes of key
    // material. The value is wiped before any throw, so it never outlives the call.
    if (provider.Software(row)) {
        std::uint8_t value[64];
        std::size_t valueSize = 0;
        key->m_materialSize = cryptoapi::KeyBytesFor(serviceId, alg.bits);
        const bool ok =
            hash.GetValue(value, sizeof value, &valueSize) == cryptoapi::Status::Ok &&
            cryptoapi::DeriveKeyBytes(hash.Alg(), value, valueSize, serviceId, key->m_material,
                                      key->m_materialSize) == cryptoapi::Status::Ok;
        OPENSSL_cleanse(value, sizeof value);
        if (!ok)
            throw ZevException(kErrDerive);
        // The context is only allocated here. restartSoftware sets the cipher, key and IV on the
        // first encrypt or decrypt.
        key->m_ctx = EVP_CIPHER_CTX_new();
        if (!key->m_ctx)
            throw ZevException(err::kNoMemory);
        return key;
    }
    // For RC2 and RC4, the key length in bits goes into the upper 16 bits of the flags. For
    // example, 128 bits adds 128 << 16 = 0x00800000.
    std::uint32_t flags = cryptoapi::kExportable | cryptoapi::kNoSalt;
    if (serviceId == cryptoapi::kAlgRc2 || serviceId == cryptoapi::kAlgRc4)
        flags |= std::uint32_t(alg.bits) << 16;
    key->m_key = provider.Service().DeriveKey(serviceId, hash, flags, nullptr);
    if (!key->m_key)
        throw ZevException(kErrDerive);
    if (serviceId == cryptoapi::kAlgRc2 &&
        key->m_key->SetEffectiveKeyLength(alg.algId == 0x6702 ? alg.bits : 40) !=
            cryptoapi::Status::Ok)
        throw ZevException(kErrDerive);
    return key;
}

std::unique_ptr<StrongKey> StrongKey::FromBytes(const CryptoProvider &provider, int row,
                                                std::vector<std::uint8_t> bytes)
{
    // The guard wipes this function's copy of the key bytes on every exit, including each throw
    // below.
    struct Wipe {
        std::vector<std::uint8_t> &b;
        ~Wipe() { OPENSSL_cleanse(b.data(), b.size()); }
    } wipe{bytes};
    if (!provider.Usable(row))
        throw ZevException(kErrNoKey);
    const StrongAlgorithm &alg = kStrongAlgorithms[row];
    const std::uint32_t serviceId = ServiceAlgId(alg);
    // The byte count must match the row's key size exactly, so the copy into m_material is exactly
    // one key. For example, an AES-256 row needs 32 bytes.
    if (bytes.size() != cryptoapi::KeyBytesFor(serviceId, alg.bits))
        throw ZevException(kErrDerive);
    std::unique_ptr<StrongKey> key(new StrongKey(row, cryptoapi::BlockSizeOf(serviceId)));
    if (provider.Software(row)) {
        key->m_materialSize = bytes.size();
        std::copy(bytes.begin(), bytes.end(), key->m_material);
        key->m_ctx = EVP_CIPHER_CTX_new();
        if (!key->m_ctx)
            throw ZevException(err::kNoMemory);
        return key;
    }
    key->m_key = provider.Service().ImportKey(serviceId, bytes, nullptr);
    if (!key->m_key)
        throw ZevException(kErrDerive);
    if (serviceId == cryptoapi::kAlgRc2 &&
        key->m_key->SetEffectiveKeyLength(alg.algId == 0x6702 ? alg.bits : 40) !=
            cryptoapi::Status::Ok)
        throw ZevException(kErrDerive);
    return key;
}

// The context may still be null when no cipher context was made; EVP_CIPHER_CTX_free accepts null.
// The key material and IV are wiped either way.
StrongKey::~StrongKey()
{
    EVP_CIPHER_CTX_free(m_ctx);
    OPENSSL_cleanse(m_material, sizeof m_material);
    OPENSSL_cleanse(m_iv, sizeof m_iv);
}

const std::uint8_t *StrongKey::Material() const noexcept
{
    return m_key ? m_key->Material().data() : m_material;
}

std::size_t StrongKey::MaterialSize() const noexcept
{
    return m_key ? m_key->Material().size() : m_materialSize;
}

void StrongKey::SetIv(const std::uint8_t *iv, std::size_t size)
{
    if (m_key) {
        if (m_key->SetIv(iv, size) != cryptoapi::Status::Ok)
            throw ZevException(kErrService);
        return;
    }
    // A shorter IV is zero-filled. An 8-byte IV with a 16-byte block leaves the last 8 bytes 0,
    // and any bytes past one block are ignored. Clearing m_started makes the next call start again
    // from this IV.
    std::memset(m_iv, 0, sizeof m_iv);
    if (iv && size)
        std::memcpy(m_iv, iv, std::min(size, m_block));
    m_started = false;
}

void StrongKey::restartSoftware(bool encrypt)
{
    if (!EVP_CipherInit_ex(m_ctx, softwareCipher(kStrongAlgorithms[m_row].algId), nullptr,
                           m_material, m_iv, encrypt ? 1 : 0))
        throw ZevException(kErrService);
    // Padding is switched off because Decrypt strips it with StripPadding and Encrypt adds it
    // itself. The cipher therefore only ever sees whole blocks.
    EVP_CIPHER_CTX_set_padding(m_ctx, 0);
    m_started = true;
    m_encrypting = encrypt;
}

namespace {

// A service answer as the decrypting calls give it: false for bad data, 500 for a failure.
bool decryptAnswer(cryptoapi::Status status)
{
    switch (status) {
    case cryptoapi::Status::Ok:
        return true;
    case cryptoapi::Status::BadData:
    case cryptoapi::Status::BadLength:
        return false;
    default:
        throw ZevException(kErrService);
    }
}

} // namespace

bool StrongKey::Decrypt(bool final, std::uint8_t *data, std::size_t *size)
{
    if (m_key)
        return decryptAnswer(m_key->Decrypt(final, data, size));
    // A padded stream always ends in at least one block, so a final call with no data is bad data.
    if (final && *size == 0)
        return false;
    if (!DecryptBlocks(data, data, *size))
        return false;
    if (!final)
        return true;
    // Clearing m_started puts the next call back at the IV, as the service's final call does.
    m_started = false;
    return cryptoapi::StripPadding(data, size, m_block) == cryptoapi::Status::Ok;
}

bool StrongKey::DecryptBlocks(const std::uint8_t *in, std::uint8_t *out, std::size_t size)
{
    if (m_key)
        return decryptAnswer(m_key->DecryptBlocks(in, out, size));
    if (size % m_block != 0)
        return false;
    // The context restarts when it was never started or was last used to encrypt. Chaining goes on
    // only between calls in the same direction.
    if (!m_started || m_encrypting)
        restartSoftware(false);
    int done = 0;
    if (size && (!EVP_CipherUpdate(m_ctx, out, &done, in, int(size)) || std::size_t(done) != size))
        throw ZevException(kErrService);
    return true;
}

void StrongKey::Encrypt(bool final, std::uint8_t *data, std::size_t *size, std::size_t capacity)
{
    if (m_key) {
        if (m_key->Encrypt(final, data, size, capacity) != cryptoapi::Status::Ok)
            throw ZevException(kErrService);
        return;
    }
    std::size_t n = *size;
    if (final) {
        // pad is always 1 to m_block bytes, and each byte holds pad. With n = 20 and a 16-byte
        // block, pad is 12 and n becomes 32; with n = 32, a whole block of 16 is added. The check
        // is split in two so that n + pad cannot overflow.
        const std::size_t pad = m_block - n % m_block;
        if (capacity < n || capacity - n < pad)
            throw ZevException(err::kBadArgument);
        std::memset(data + n, int(pad), pad);
        n += pad;
    } else if (n % m_block != 0) {
        throw ZevException(err::kBadArgument);
    }
    if (!m_started || !m_encrypting)
        restartSoftware(true);
    int out = 0;
    if (n && (!EVP_CipherUpdate(m_ctx, data, &out, data, int(n)) || std::size_t(out) != n))
        throw ZevException(kErrService);
    // The next encryption starts again from the IV.
    if (final)
        m_started = false;
    *size = n;
}

} // namespace zev::crypto
