// The key search of strongly encrypted entries.
#include "crypto/strong_decrypt.h"

#include "codecs/crc32.h"
#include "crypto/password_cache.h"
#include "crypto/strong_filter.h"
#include "crypto/strong_recipients.h"
#include "engine/archive_context.h"
#include "foundation/buffer.h"

#include <openssl/crypto.h>

#include <algorithm>
#include <limits>

namespace zev::crypto {
namespace {

constexpr std::int32_t kPurposeDecrypt = 1;
constexpr std::size_t kFilterBuffer = 16384;

// Fills exactly `size` bytes in requests of at most 1 MiB, so each request fits the stream's
// 32-bit count; a zero-byte read before the end means a truncated header.
void readExactly(ZevStream &raw, std::uint8_t *out, std::size_t size)
{
    std::size_t got = 0;
    while (got < size) {
        const std::uint32_t want = std::uint32_t(std::min<std::size_t>(size - got, 1u << 20));
        // Clamping to `want` keeps a stream that reports more than it was asked for from pushing
        // `got` past `size`.
        const std::uint32_t n = std::min(raw.Read(out + got, want), want);
        if (n == 0)
            throw ZevException(kErrStrongHeaderRead);
        got += n;
    }
}

// Owns a copy of secret bytes and cleanses it on destruction, also when a throw unwinds; copying
// is deleted so no second, uncleansed copy comes from it.
struct Wiped {
    std::vector<std::uint8_t> bytes;
    explicit Wiped(std::vector<std::uint8_t> b) : bytes(std::move(b)) {}
    explicit Wiped(std::size_t n) : bytes(n) {}
    Wiped(const Wiped &) = delete;
    Wiped &operator=(const Wiped &) = delete;
    ~Wiped() { OPENSSL_cleanse(bytes.data(), bytes.size()); }
};

// Each listener attempt gets a fresh one, wiped when that loop pass ends, whether the password
// worked or not.
struct ListenerPassword {
    ZevBuffer bytes;
    ListenerPassword() = default;
    ListenerPassword(const ListenerPassword &) = delete;
    ListenerPassword &operator=(const ListenerPassword &) = delete;
    ~ListenerPassword() { bytes.Wipe(); }
};

} // namespace

// Answering kClassId with this object is how GetDecryptMethods recognises a list already stored in
// the context.
void *DecryptMethodList::QueryInterface(std::uint32_t id)
{
    if (id == kClassId)
        return static_cast<ZevObject *>(this);
    return ZevImpl<ZevObject>::QueryInterface(id);
}

// Creates the list and stores it under kContextName on first use, so master keys found for one
// entry are tried first for every later entry of the context. A named object that does not answer
// kClassId is overwritten.
ZevPtr<DecryptMethodList> GetDecryptMethods(ZevArchiveContext *context)
{
    if (!context)
        throw ZevException(err::kBadArgument);
    ZevPtr<ZevObject> held;
    context->GetNamedObject(held, DecryptMethodList::kContextName);
    if (held)
        if (void *part = held->QueryInterface(DecryptMethodList::kClassId))
            return ZevPtr<DecryptMethodList>(
                static_cast<DecryptMethodList *>(static_cast<ZevObject *>(part)));
    ZevPtr<DecryptMethodList> list = ZevMake<DecryptMethodList>();
    if (!list)
        throw ZevException(err::kNoMemory);
    ZevPtr<ZevObject> previous;
    context->SetNamedObject(previous, DecryptMethodList::kContextName, list.get());
    return list;
}

std::unique_ptr<StrongKey> StrongFileKey(const CryptoProvider &provider, StrongKey &master,
                                         const StrongHeader &header, const std::uint8_t *iv,
                                         std::size_t ivSize)
{
    // VData must hold more than their 4-byte CRC, or the body length computed below would be zero
    // or wrap.
    if (header.vdata.size() <= 4)
        throw ZevException(kErrNoStrongKey);
    // Decrypting a wiped copy keeps header.erd intact for the next candidate master and cleanses
    // the recovered random data R.
    Wiped random(header.erd);
    std::size_t size = random.bytes.size();
    // One master serves many entries, so it is re-keyed with this entry's IV on every attempt.
    master.SetIv(iv, ivSize);
    // A failed decryption marks a wrong candidate master; null lets the caller try the next one.
    if (!master.Decrypt(true, random.bytes.data(), &size))
        return nullptr;
    auto hash = provider.Sha1(iv, ivSize, random.bytes.data(), size);
    auto key = StrongKey::Derive(provider, header.row, *hash);
    key->SetIv(iv, ivSize);

    Wiped check(header.vdata);
    std::size_t checkSize = check.bytes.size();
    // VData are decrypted with the same false flag the writer encrypts them with. The key's stream
    // then continues into the entry data, so the key is returned without further use.
    if (!key->Decrypt(false, check.bytes.data(), &checkSize))
        return nullptr;
    // The last four bytes are the little-endian CRC-32 of the rest: for example, 128 bytes of
    // VData give a 124-byte body.
    const std::size_t body = checkSize - 4;
    const std::uint32_t crc = Crc32(0, check.bytes.data(), body);
    const std::uint8_t computed[4] = {std::uint8_t(crc), std::uint8_t(crc >> 8),
                                      std::uint8_t(crc >> 16), std::uint8_t(crc >> 24)};
    if (CRYPTO_memcmp(computed, check.bytes.data() + body, 4) != 0)
        return nullptr;
    return key;
}

std::unique_ptr<StrongKey> StrongPasswordMasterKey(const CryptoProvider &provider,
                                                   const StrongHeader &header,
                                                   const std::uint8_t *password, std::size_t size)
{
    // kNone gives Sha1 a valid pointer when the password is null.
    static const std::uint8_t kNone = 0;
    auto hash = provider.Sha1(password ? password : &kNone, size);
    // With kStrong3DesMaster the master is derived for the 3DES-168 row, whatever cipher the entry
    // uses.
    const int row = (header.flags & kStrong3DesMaster) ? kRow3Des168 : header.row;
    return StrongKey::Derive(provider, row, *hash);
}

ZevPtr<ZevStream> OpenStrongDecryptingStream(ZevArchiveContext *context, ZevObject *archive,
                                             ZevStream *raw, const EncryptedEntry &entry)
{
    if (!context || !raw)
        throw ZevException(err::kBadArgument);
    const ZevPtr<CryptoProvider> provider = GetCryptoProvider(context);
    const ZevPtr<PasswordCache> cache = GetPasswordCache(context);

    // IVSize, IV (or CRC-32 and size), Size and the header bytes.
    std::uint8_t word[4];
    readExactly(*raw, word, 2);
    // `used` counts the 2-byte IVSize, the IV and the 4-byte Size; checking it first keeps
    // `entry.compressedSize - used` below from wrapping.
    std::size_t ivSize = std::size_t(word[0] | word[1] << 8);
    std::uint64_t used = 2 + ivSize + 4;
    if (used > entry.compressedSize)
        throw ZevException(kErrStrongHeaderRead);
    // IVSize 0 means no stored IV: 12 bytes are rebuilt from the little-endian CRC-32 and the
    // 64-bit uncompressed size, and `used` has counted no IV bytes.
    std::vector<std::uint8_t> iv(ivSize ? ivSize : 12);
    if (ivSize) {
        readExactly(*raw, iv.data(), ivSize);
    } else {
        for (int i = 0; i < 4; ++i)
            iv[std::size_t(i)] = std::uint8_t(entry.crc32 >> (8 * i));
        for (int i = 0; i < 8; ++i)
            iv[std::size_t(4 + i)] = std::uint8_t(entry.uncompressedSize >> (8 * i));
        ivSize = 12;
    }
    readExactly(*raw, word, 4);
    const std::uint32_t size = std::uint32_t(word[0]) | std::uint32_t(word[1]) << 8 |
                               std::uint32_t(word[2]) << 16 | std::uint32_t(word[3]) << 24;
    // The header lies inside the entry's stored bytes: a larger size is a damaged entry. The
    // stored size is the directory's word, not what the file holds, so memory grows only with
    // the bytes that really come.
    if (size > entry.compressedSize - used)
        throw ZevException(kErrStrongHeaderRead);
    std::vector<std::uint8_t> bytes;
    while (bytes.size() < size) {
        const std::size_t at = bytes.size();
        bytes.resize(at + std::min<std::size_t>(size - at, 1u << 16));
        readExactly(*raw, bytes.data() + at, bytes.size() - at);
    }
    const StrongHeader header = ParseStrongHeader(bytes.data(), bytes.size());
    if (header.vdata.size() <= 4 || !provider->Usable(header.row))
        throw ZevException(kErrNoStrongKey);
    // Data that are not whole blocks cannot be what any key encrypted: no password could ever
    // open the entry, so none is asked for.
    const std::size_t block = cryptoapi::BlockSizeOf(ServiceAlgId(kStrongAlgorithms[header.row]));
    // The ERD are under the master key, so they are checked against its block size, which is 8 for
    // a 3DES master; empty ERD are refused too.
    const std::size_t masterBlock = (header.flags & kStrong3DesMaster) ? 8 : block;
    if (header.vdata.size() % block != 0 || header.erd.empty() ||
        header.erd.size() % masterBlock != 0)
        throw ZevException(err::kBadArgument);
    const ZevPtr<DecryptMethodList> methods = GetDecryptMethods(context);

    // Wraps `raw` in a decrypting filter that takes over the file key, which has already consumed
    // the VData.
    auto open = [&](std::unique_ptr<StrongKey> fileKey) {
        ZevPtr<StrongDecryptFilter> filter =
            ZevMake<StrongDecryptFilter>(raw, std::move(fileKey), kFilterBuffer);
        if (!filter)
            throw ZevException(err::kNoMemory);
        return ZevPtr<ZevStream>(filter.get());
    };
    // Records the master under the header's algId and bitLen, the pair the cache loop matches on.
    auto remember = [&](std::unique_ptr<StrongKey> master) {
        methods->Methods().push_back({header.algId, header.bitLen, std::move(master)});
    };

    // Master keys that opened earlier entries, newest first.
    auto &known = methods->Methods();
    // SameStrongCipher lets a key stored under 0x6602 serve a 0x6702 header and the reverse; a key
    // that fails validation is skipped.
    for (auto it = known.rbegin(); it != known.rend(); ++it)
        if (SameStrongCipher(it->algId, header.algId) && it->bitLen == header.bitLen)
            if (auto fileKey = StrongFileKey(*provider, *it->master, header, iv.data(), ivSize))
                return open(std::move(fileKey));

    const unsigned low = header.flags & 0xFF;
    if (low & kStrongPassword) {
        // A cached password that validates has its master remembered, so later entries find it
        // without hashing again.
        for (std::size_t i = 0; i < cache->Count(); ++i) {
            const SecretBytes password = cache->Get(i);
            auto master =
                StrongPasswordMasterKey(*provider, header, password.data(), password.size());
            if (auto fileKey = StrongFileKey(*provider, *master, header, iv.data(), ivSize)) {
                remember(std::move(master));
                return open(std::move(fileKey));
            }
        }
    }
    // The user's own certificates: the first one named among the recipients unwraps the master
    // key. None named gives up the certificate; a header that also takes a password asks for one.
    if (low & kStrongCertificate) {
        const ZevPtr<CertificateStoreObject> mine = GetMyStore(context);
        if (auto master = RecipientMasterKey(*provider, mine->Store(), header)) {
            auto fileKey = StrongFileKey(*provider, *master, header, iv.data(), ivSize);
            // The recipient's key unwrapped but failed validation; this ends the search with no
            // fallback to passwords.
            if (!fileKey)
                throw ZevException(kErrNoCertificate);
            remember(std::move(master));
            return open(std::move(fileKey));
        }
        if (low == kStrongCertificate)
            throw ZevException(kErrNoCertificate);
    }

    ZevPtr<ZevPasswordListener> listener;
    context->GetPasswordListener(listener);
    // The listener is the last source; without one the search ends here.
    if (!listener)
        throw ZevException(kErrNoPasswordSource);
    const char16_t *name = entry.name ? entry.name : u"";
    // `t` counts attempts for the listener and stops at INT32_MAX instead of overflowing. The loop
    // ends only by returning a stream or throwing.
    for (std::int32_t t = 0;; t = t < std::numeric_limits<std::int32_t>::max() ? t + 1 : t) {
        ListenerPassword password;
        const std::int32_t answer = listener->GetPassword(
            archive, name, kPurposeDecrypt, std::int32_t(low), t, password.bytes, entry.item);
        if (answer == kAnswerCancel)
            throw ZevException(err::kCancelled);
        // Any other answer ends the search: it counts as refused on the first request and as given
        // up after that, with its own code when a certificate was also acceptable (low byte 3).
        if (answer != kAnswerContinue)
            throw ZevException(t == 0     ? kErrPasswordRefused
                               : low == 3 ? kErrPasswordOrCertGivenUp
                                          : kErrPasswordGivenUp);
        const std::uint8_t *data = password.bytes.Data();
        const std::size_t n = password.bytes.Size();
        auto master = StrongPasswordMasterKey(*provider, header, data, n);
        if (auto fileKey = StrongFileKey(*provider, *master, header, iv.data(), ivSize)) {
            // Only a password that validates is cached, and its master is remembered for later
            // entries.
            cache->Add(data, n);
            remember(std::move(master));
            return open(std::move(fileKey));
        }
    }
}

} // namespace zev::crypto
