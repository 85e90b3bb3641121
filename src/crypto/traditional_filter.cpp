// The traditional cipher's decrypting and encrypting filters.
#include "crypto/traditional_filter.h"

#include "crypto/random_bytes.h"
#include "foundation/buffer.h"

#include <algorithm>

namespace zev::crypto {

TraditionalDecryptFilter::TraditionalDecryptFilter(ZevStream *raw, const TraditionalCipher &cipher,
                                                   std::uint64_t dataStart, bool canRewind)
    : ZevFilter(raw), m_cipher(cipher), m_startKeys(cipher.keys()), m_dataStart(dataStart),
      m_canRewind(canRewind)
{
}

TraditionalDecryptFilter::~TraditionalDecryptFilter()
{
    // The snapshot could decrypt the entry from its start, so it is wiped here.
    SecureZero(&m_startKeys, sizeof m_startKeys);
}

std::uint32_t TraditionalDecryptFilter::Read(void *buffer, std::uint32_t count)
{
    // RequireInner runs before the zero-count check, so a closed filter throws even for an empty
    // read.
    ZevStream &raw = RequireInner();
    if (count == 0)
        return 0;
    if (!buffer)
        throw ZevException(err::kBadArgument);
    auto *out = static_cast<std::uint8_t *>(buffer);
    std::uint32_t done = 0;
    // The ciphertext lands in the caller's buffer and is decrypted there: no copy, and the key
    // schedule advances only over bytes that were really delivered.
    while (done < count) {
        // The min keeps decryption and the position within the caller's buffer even if the raw
        // stream reports more than was asked.
        const std::uint32_t got = std::min(raw.Read(out + done, count - done), count - done);
        // A zero read ends the loop, and the call returns fewer bytes than asked once the raw data
        // runs out.
        if (got == 0)
            break;
        // Chunks are decrypted in arrival order because each key update depends on every earlier
        // plaintext byte.
        m_cipher.decrypt(out + done, got);
        done += got;
        m_position += got;
    }
    return done;
}

std::uint32_t TraditionalDecryptFilter::Write(const void *, std::uint32_t)
{
    throw ZevException(err::kWriteOfReader);
}

std::uint64_t TraditionalDecryptFilter::Seek(std::int64_t offset, int origin, std::int32_t)
{
    ZevStream &raw = RequireInner();
    // This reports plain bytes delivered, not the raw stream's position.
    if (offset == 0 && origin == kSeekCurrent)
        return m_position;
    // The raw position and the start keys are restored together; either one alone would decrypt
    // the following bytes wrongly. After 100 bytes read, the raw stream returns to dataStart, the
    // keys to their post-header state and the position to 0.
    if (offset == 0 && origin == kSeekBegin && m_canRewind) {
        raw.Seek(static_cast<std::int64_t>(m_dataStart), kSeekBegin, kCurrentVolume);
        m_cipher.setKeys(m_startKeys);
        m_position = 0;
        return 0;
    }
    throw ZevException(err::kBadSeek);
}

void TraditionalDecryptFilter::SetSize(std::uint64_t)
{
    throw ZevException(err::kCannotSetSize);
}

void TraditionalDecryptFilter::SetSizeRelative(std::int64_t)
{
    throw ZevException(err::kCannotSetSize);
}

std::uint32_t TraditionalDecryptFilter::GetCapabilities(ZevStat *record)
{
    // Only forward reading survives the mask.
    return RequireInner().GetCapabilities(record) &
           ~(cap::kWritable | cap::kSeekable | cap::kVolumes | cap::kSizable | cap::kShared);
}

ZevPtr<TraditionalDecryptFilter>
CreateTraditionalDecryptFilter(ZevStream *raw, const std::uint8_t header[kTraditionalHeaderSize],
                               const std::uint8_t *password, std::size_t passwordLen,
                               std::uint8_t checkByte)
{
    // A null password with length zero is accepted and leaves the initial keys, as the empty
    // password does.
    if (!raw || !header || (!password && passwordLen != 0))
        throw ZevException(err::kBadArgument);
    TraditionalCipher cipher;
    cipher.initKeys(password, passwordLen);
    // A mismatch returns null rather than throwing, so the caller can try another password on the
    // same header.
    if (cipher.decryptHeader(header) != checkByte)
        return nullptr;
    // The data start is taken now, not when the header was read: a failed attempt reads
    // nothing, so the raw stream still stands right after the header.
    const bool canRewind = (raw->GetCapabilities(nullptr) & cap::kTell) != 0;
    // Without kTell the filter still reads forward. Only the rewind is lost, and dataStart stays
    // unused.
    const std::uint64_t dataStart = canRewind ? raw->Tell() : 0;
    return ZevMake<TraditionalDecryptFilter>(raw, cipher, dataStart, canRewind);
}

TraditionalEncryptFilter::TraditionalEncryptFilter(ZevStream *out, const TraditionalCipher &cipher)
    : ZipEncryptFilter(out), m_cipher(cipher)
{
}

void TraditionalEncryptFilter::EncryptChunk(const std::uint8_t *in, std::uint8_t *out,
                                            std::uint32_t size)
{
    m_cipher.encrypt(in, out, size);
}

ZevPtr<TraditionalEncryptFilter> CreateTraditionalEncryptFilter(ZevStream *out,
                                                                const std::uint8_t *password,
                                                                std::size_t passwordLen,
                                                                std::uint8_t checkByte)
{
    if (!out || (!password && passwordLen != 0))
        throw ZevException(err::kBadArgument);
    TraditionalCipher cipher;
    // The keys come from the password before the header, which is the first thing encrypted.
    cipher.initKeys(password, passwordLen);
    std::uint8_t header[kTraditionalHeaderSize];
    // Unpredictable bytes are all the header needs; the kernel's generator is the strongest
    // source at hand.
    RandomBytes(header, kTraditionalHeaderSize - 1);
    // After this call the keys stand past the header, the state the filter's data encryption must
    // start from.
    cipher.encryptHeader(header, checkByte);
    // The filter copies the cipher before the header is written, so if it cannot be made nothing
    // reaches `out`.
    ZevPtr<TraditionalEncryptFilter> filter = ZevMake<TraditionalEncryptFilter>(out, cipher);
    // On a short write `out` may already hold part of the header.
    if (out->Write(header, kTraditionalHeaderSize) != kTraditionalHeaderSize)
        throw ZevException(err::kShortWrite);
    // Flushing puts the header into the output before any entry data passes through the filter.
    out->Flush();
    return filter;
}

} // namespace zev::crypto
