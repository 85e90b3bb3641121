// Choosing an entry's decryption and searching its password: cache first, then the listener.
#include "crypto/zip_decrypt.h"

#include "crypto/password_cache.h"
#include "crypto/strong_decrypt.h"
#include "crypto/traditional_filter.h"
#include "foundation/buffer.h"

#include <algorithm>
#include <limits>

namespace zev {
namespace {

using crypto::kTraditionalHeaderSize;

constexpr std::int32_t kPurposeDecrypt = 1;
// The value the listener receives in its first reserved argument for these entries.
constexpr std::int32_t kReservedValue = 1;
constexpr std::size_t kMaxHeaderSize = crypto::kAesZipMaxSaltLength + crypto::kAesZipVerifierSize;

// Reads exactly `size` bytes, following short reads; 502 when the stream ends first.
void readHeader(ZevStream &raw, std::uint8_t *out, std::size_t size)
{
    std::size_t got = 0;
    while (got < size) {
        const std::uint32_t want = std::uint32_t(size - got);
        const std::uint32_t n = std::min(raw.Read(out + got, want), want);
        if (n == 0)
            throw ZevException(crypto::kErrShortEncryptionHeader);
        got += n;
    }
}

// A password buffer filled by the listener, wiped before its memory goes back, however the
// attempt ends.
struct ListenerPassword {
    ZevBuffer bytes;
    ListenerPassword() = default;
    ListenerPassword(const ListenerPassword &) = delete;
    ListenerPassword &operator=(const ListenerPassword &) = delete;
    ~ListenerPassword() { bytes.Wipe(); }
};

// One entry's password attempts: the header is read once, each password is one filter factory
// call that reads nothing more.
class PasswordAttempts {
public:
    PasswordAttempts(ZevStream *raw, const EncryptedEntry &entry) : m_raw(raw), m_entry(entry)
    {
        m_aes = entry.method == 99;
        if (m_aes) {
            m_headerSize = crypto::aesZipHeaderSize(entry.aesStrength);
            // No password can ever open an entry of an unknown strength: asking for one again
            // and again would only hide the real fault.
            if (m_headerSize == 0)
                throw ZevException(err::kBadArgument);
            if (entry.compressedSize < m_headerSize + crypto::kAesZipAuthCodeSize)
                throw ZevException(crypto::kErrShortEncryptionHeader);
        } else {
            m_headerSize = kTraditionalHeaderSize;
        }
        readHeader(*raw, m_header, m_headerSize);
    }
    ~PasswordAttempts() { SecureZero(m_header, sizeof m_header); }
    PasswordAttempts(const PasswordAttempts &) = delete;
    PasswordAttempts &operator=(const PasswordAttempts &) = delete;

    // The decrypting stream when `password` fits, else null.
    ZevPtr<ZevStream> attempt(const std::uint8_t *password, std::size_t size) const
    {
        if (m_aes)
            return crypto::CreateAesDecryptFilter(m_raw, m_entry.aesStrength, m_header, password,
                                                  size, m_entry.compressedSize);
        return crypto::CreateTraditionalDecryptFilter(
            m_raw, m_header, password, size,
            crypto::traditionalCheckByte(m_entry.flags, m_entry.crc32, m_entry.dosDateTime));
    }

private:
    ZevStream *m_raw;
    const EncryptedEntry &m_entry;
    bool m_aes = false;
    std::size_t m_headerSize = 0;
    std::uint8_t m_header[kMaxHeaderSize] = {};
};

} // namespace

ZevPtr<ZevStream> OpenDecryptingStream(ZevArchiveContext *context, ZevObject *archive,
                                       ZevStream *raw, const EncryptedEntry &entry)
{
    if (!raw)
        throw ZevException(err::kBadArgument);
    if (!(entry.flags & 0x0001))
        return ZevPtr<ZevStream>(raw);
    if ((entry.flags & 0x0041) == 0x0041)
        return crypto::OpenStrongDecryptingStream(context, archive, raw, entry);
    if (!context)
        throw ZevException(err::kBadArgument);

    const PasswordAttempts attempts(raw, entry);
    ZevPtr<ZevPasswordListener> listener;
    context->GetPasswordListener(listener);
    const ZevPtr<crypto::PasswordCache> cache = crypto::GetPasswordCache(context);

    // Cached passwords first; the cache does not change when one of them fits.
    for (std::size_t i = 0; i < cache->Count(); ++i) {
        const crypto::SecretBytes password = cache->Get(i);
        if (ZevPtr<ZevStream> stream = attempts.attempt(password.data(), password.size()))
            return stream;
    }
    if (!listener)
        throw ZevException(crypto::kErrNoPasswordSource);

    // Only the listener ends this loop: it decides when the user has tried enough.
    const char16_t *name = entry.name ? entry.name : u"";
    for (std::int32_t t = 0;; t = t < std::numeric_limits<std::int32_t>::max() ? t + 1 : t) {
        ListenerPassword password;
        const std::int32_t answer = listener->GetPassword(
            archive, name, kPurposeDecrypt, kReservedValue, t, password.bytes, entry.item);
        if (answer == kAnswerCancel)
            throw ZevException(err::kCancelled);
        if (answer != kAnswerContinue)
            throw ZevException(t == 0 ? crypto::kErrPasswordRefused : crypto::kErrPasswordGivenUp);
        const std::uint8_t *bytes = password.bytes.Data();
        const std::size_t size = password.bytes.Size();
        if (ZevPtr<ZevStream> stream = attempts.attempt(bytes, size)) {
            cache->Add(bytes, size);
            return stream;
        }
    }
}

std::int32_t AesAuthenticationResult(ZevStream *decrypting)
{
    if (!decrypting)
        return -1;
    void *part = decrypting->QueryInterface(crypto::AesDecryptFilter::kClassId);
    if (!part)
        return -1;
    // A filter answers its class identifier with its stream part.
    auto *filter = static_cast<crypto::AesDecryptFilter *>(static_cast<ZevStream *>(part));
    return filter->AuthenticationResult();
}

} // namespace zev
