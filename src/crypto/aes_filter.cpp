// The AES entry filters: decrypt-and-authenticate on reading, encrypt-and-authenticate on writing.
#include "crypto/aes_filter.h"

#include "crypto/random_bytes.h"
#include "crypto/zip_decrypt.h"
#include "foundation/buffer.h"

#include <algorithm>
#include <cstring>

namespace zev::crypto {
namespace {

// Key derivation reads the password through a pointer even when it is empty; an empty password
// given as null reads from here instead.
const std::uint8_t kNoPassword = 0;

// A null pointer with a nonzero length is rejected. A null pointer with length 0 becomes
// &kNoPassword.
const std::uint8_t *passwordBytes(const std::uint8_t *password, std::size_t passwordLen)
{
    if (!password && passwordLen != 0)
        throw ZevException(err::kBadArgument);
    return password ? password : &kNoPassword;
}

} // namespace

// dataLength counts only the encrypted data, not the header or the 10-byte code; the factory works
// it out.
AesDecryptFilter::AesDecryptFilter(ZevStream *raw, std::uint64_t dataLength)
    : ZevFilter(raw), m_length(dataLength)
{
}

// Returns false when the strength or password length is refused, or when either verifier byte
// differs. The factory turns both cases into nullptr.
bool AesDecryptFilter::initKeys(int strength, const std::uint8_t *password, std::size_t passwordLen,
                                const std::uint8_t *salt,
                                const std::uint8_t storedVerifier[kAesZipVerifierSize])
{
    std::uint8_t verifier[kAesZipVerifierSize];
    if (!m_aes.init(strength, password, passwordLen, salt, verifier))
        return false;
    return verifier[0] == storedVerifier[0] && verifier[1] == storedVerifier[1];
}

// An entry with no data has its code right after the header. Reading and checking it here settles
// AuthenticationResult before any Read.
void AesDecryptFilter::checkIfEmpty()
{
    if (m_length == 0 && !m_checked)
        finish(RequireInner());
}

// Read may return short counts, so it is called in a loop. A zero read stops the loop, and fewer
// than 10 bytes counts as failure. The min guards against a Read that reports more than was asked.
void AesDecryptFilter::finish(ZevStream &raw)
{
    std::uint8_t stored[kAesZipAuthCodeSize];
    std::size_t got = 0;
    while (got < kAesZipAuthCodeSize) {
        const std::uint32_t want = std::uint32_t(kAesZipAuthCodeSize - got);
        // min guards against a Read that reports more bytes than were asked for.
        const std::uint32_t n = std::min(raw.Read(stored + got, want), want);
        if (n == 0)
            break;
        got += n;
    }
    // The status is 0 only when all 10 bytes arrived and the code matched.
    m_status = got == kAesZipAuthCodeSize && m_aes.verify(stored) ? 0 : kAesAuthenticationFailed;
    m_checked = true;
}

std::uint32_t AesDecryptFilter::Read(void *buffer, std::uint32_t count)
{
    ZevStream &raw = RequireInner();
    if (count == 0)
        return 0;
    if (!buffer)
        throw ZevException(err::kBadArgument);
    auto *out = static_cast<std::uint8_t *>(buffer);
    // Never more than the data: the code behind them must not be decrypted as data.
    const std::uint32_t want = std::uint32_t(std::min<std::uint64_t>(count, m_length - m_read));
    std::uint32_t done = 0;
    while (done < want) {
        const std::uint8_t *piece = nullptr;
        // A raw stream that does not lend reads straight into the output, decrypted in place.
        const std::uint32_t got =
            std::min(m_reader.Lend(raw, &piece, want - done, out + done), want - done);
        if (got == 0) {
            // The stored data end early: the code cannot be where it belongs.
            if (!m_checked) {
                m_status = kAesAuthenticationFailed;
                m_checked = true;
            }
            break;
        }
        // piece points either into the lender's buffer or at out + done itself. The second case is
        // an in-place decrypt, which decrypt allows.
        m_aes.decrypt(piece, out + done, got);
        done += got;
        m_read += got;
    }
    // The code is checked as soon as the last data byte is read, in the same call that returns it.
    if (m_read == m_length && !m_checked)
        finish(raw);
    return done;
}

std::uint32_t AesDecryptFilter::Write(const void *, std::uint32_t)
{
    throw ZevException(err::kWriteOfReader);
}

std::uint64_t AesDecryptFilter::Seek(std::int64_t offset, int origin, std::int32_t)
{
    RequireInner();
    // Only the tell form works, and it returns the count of plaintext bytes delivered so far.
    if (offset == 0 && origin == kSeekCurrent)
        return m_read;
    throw ZevException(err::kBadSeek);
}

void AesDecryptFilter::SetSize(std::uint64_t)
{
    throw ZevException(err::kCannotSetSize);
}

void AesDecryptFilter::SetSizeRelative(std::int64_t)
{
    throw ZevException(err::kCannotSetSize);
}

std::uint32_t AesDecryptFilter::GetCapabilities(ZevStat *record)
{
    // kAtEnd comes from the filter's own position, not the raw stream's.
    std::uint32_t caps = RequireInner().GetCapabilities(record) &
                         ~(cap::kAtEnd | cap::kWritable | cap::kTell | cap::kSeekable |
                           cap::kVolumes | cap::kSizable | cap::kShared);
    if (m_read == m_length)
        caps |= cap::kAtEnd;
    return caps;
}

std::int32_t AesDecryptFilter::AuthenticationResult()
{
    if (m_checked)
        return m_status;
    if (!m_inner)
        return kAesAuthenticationFailed;
    // If the code is not checked yet, the rest of the data is drained through Read in 1024-byte
    // pieces and then the scratch buffer is wiped. A stop before the check reports failure.
    std::uint8_t sink[1024];
    while (!m_checked && Read(sink, sizeof sink) != 0) {
    }
    SecureZero(sink, sizeof sink);
    return m_checked ? m_status : kAesAuthenticationFailed;
}

// Throws for a null argument or a stored size too small for the header plus the code. Returns
// nullptr for an unsupported strength or a wrong password. With a header of h bytes the data
// length is storedSize - h - 10.
ZevPtr<AesDecryptFilter> CreateAesDecryptFilter(ZevStream *raw, int strength,
                                                const std::uint8_t *header,
                                                const std::uint8_t *password,
                                                std::size_t passwordLen, std::uint64_t storedSize)
{
    if (!raw || !header)
        throw ZevException(err::kBadArgument);
    password = passwordBytes(password, passwordLen);
    const std::size_t headerSize = aesZipHeaderSize(strength);
    if (headerSize == 0)
        return nullptr;
    if (storedSize < headerSize + kAesZipAuthCodeSize)
        throw ZevException(kErrShortEncryptionHeader);
    ZevPtr<AesDecryptFilter> filter =
        ZevMake<AesDecryptFilter>(raw, storedSize - headerSize - kAesZipAuthCodeSize);
    // The salt starts the header and the stored verifier follows it.
    if (!filter->initKeys(strength, password, passwordLen, header,
                          header + aesZipSaltLength(strength)))
        return nullptr;
    filter->checkIfEmpty();
    return filter;
}

bool AesEncryptFilter::initKeys(int strength, const std::uint8_t *password, std::size_t passwordLen,
                                const std::uint8_t *salt,
                                std::uint8_t verifier[kAesZipVerifierSize])
{
    // m_headerSize is recorded even when init then fails.
    m_headerSize = aesZipHeaderSize(strength);
    return m_aes.init(strength, password, passwordLen, salt, verifier);
}

void AesEncryptFilter::EncryptChunk(const std::uint8_t *in, std::uint8_t *out, std::uint32_t size)
{
    // AesZipContext::encrypt works only in place, so the input is copied to out first.
    std::memcpy(out, in, size);
    m_aes.encrypt(out, size);
}

void AesEncryptFilter::Finish()
{
    ZevStream &out = RequireInner();
    if (m_finished)
        return;
    std::uint8_t code[kAesZipAuthCodeSize];
    m_aes.finish(code);
    // m_finished is set before the write, so a failed write does not lead to a second code being
    // computed from the same HMAC.
    m_finished = true;
    if (out.Write(code, kAesZipAuthCodeSize) != kAesZipAuthCodeSize)
        throw ZevException(err::kShortWrite);
}

void AesEncryptFilter::Close()
{
    if (!m_inner)
        return;
    try {
        Finish();
    } catch (...) {
        // If Finish fails, the inner stream is dropped before rethrowing, so a later Close returns
        // at the !m_inner test instead of retrying.
        m_inner.reset();
        throw;
    }
    ZevFilter::Close();
}

std::uint64_t AesEncryptFilter::StoredSize() const noexcept
{
    // Adds header bytes, data bytes counted in m_count, and the code once it has been written.
    return m_headerSize + m_count + (m_finished ? kAesZipAuthCodeSize : 0);
}

ZevPtr<AesEncryptFilter> CreateAesEncryptFilterWithSalt(ZevStream *out, int strength,
                                                        const std::uint8_t *password,
                                                        std::size_t passwordLen,
                                                        const std::uint8_t *salt)
{
    if (!out || !salt)
        throw ZevException(err::kBadArgument);
    password = passwordBytes(password, passwordLen);
    ZevPtr<AesEncryptFilter> filter = ZevMake<AesEncryptFilter>(out);
    std::uint8_t verifier[kAesZipVerifierSize];
    // A bad strength or an overlong password comes out as kBadArgument here, not nullptr.
    if (!filter->initKeys(strength, password, passwordLen, salt, verifier))
        throw ZevException(err::kBadArgument);
    const std::uint32_t saltLen = std::uint32_t(aesZipSaltLength(strength));
    // The salt and verifier are written at once, so all data the filter writes later follows this
    // header.
    if (out->Write(salt, saltLen) != saltLen ||
        out->Write(verifier, kAesZipVerifierSize) != kAesZipVerifierSize)
        throw ZevException(err::kShortWrite);
    return filter;
}

ZevPtr<AesEncryptFilter> CreateAesEncryptFilter(ZevStream *out, int strength,
                                                const std::uint8_t *password,
                                                std::size_t passwordLen)
{
    const std::size_t saltLen = aesZipSaltLength(strength);
    if (saltLen == 0)
        throw ZevException(err::kBadArgument);
    // The buffer is sized for the largest salt (16 bytes), and only saltLen bytes of it are filled
    // and used.
    std::uint8_t salt[kAesZipMaxSaltLength];
    RandomBytes(salt, saltLen);
    return CreateAesEncryptFilterWithSalt(out, strength, password, passwordLen, salt);
}

} // namespace zev::crypto
