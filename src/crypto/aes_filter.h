// The stream filters of AES-encrypted ZIP entries (the AE-1 and AE-2 formats): one decrypts and
// authenticates an entry's data as it is read, the other encrypts what a writer puts through it.
//
// An entry's stored data are: salt (8, 12 or 16 bytes), 2-byte password verifier, encrypted
// data, 10-byte authentication code. The raw stream given to the decrypting filter is bounded to
// those stored bytes and already stands after salt and verifier; the filter delivers exactly the
// encrypted part, decrypted, and reads the code behind it itself as soon as the last data byte
// has been read. A mismatching code does not stop the data: it is a status, read with
// AuthenticationResult() once the data are through, which the entry check reports before any CRC
// mismatch (AE-2 entries have no CRC, so the code is their only check).
#pragma once

#include "crypto/aes_ctr_zip.h"
#include "crypto/zip_encrypt_filter.h"
#include "io/filter.h"

#include <cstddef>
#include <cstdint>

namespace zev::crypto {

// The status of an entry whose authentication code did not match.
inline constexpr std::int32_t kAesAuthenticationFailed = 1107;

class AesDecryptFilter : public ZevFilter {
public:
    static constexpr std::uint32_t kClassId = 243;

    // Use CreateAesDecryptFilter. `dataLength` is the count of encrypted bytes.
    AesDecryptFilter(ZevStream *raw, std::uint64_t dataLength);

    // Reads at most the encrypted bytes not yet read, decrypting them into the caller's buffer
    // from where the raw stream holds them when it lends them (else from a read); the
    // read that delivers the last one also reads and checks the code. When the raw stream ends
    // before the data do, the status becomes 1107 (the entry is cut short, so nothing can vouch
    // for it). 201 once closed; 104 for a null buffer with a non-zero count.
    std::uint32_t Read(void *buffer, std::uint32_t count) override;
    // 208: the filter only reads.
    std::uint32_t Write(const void *buffer, std::uint32_t count) override;
    // Only Seek(0, current), which gives the count of bytes delivered; anything else 206.
    std::uint64_t Seek(std::int64_t offset, int origin, std::int32_t volume) override;
    // 209.
    void SetSize(std::uint64_t size) override;
    void SetSizeRelative(std::int64_t delta) override;
    // The raw stream's capabilities without 0x004, 0x008, 0x010, 0x020, 0x040 and 0x100, with
    // 0x001 once every data byte was delivered.
    std::uint32_t GetCapabilities(ZevStat *record) override;

    // 0 when the code matched, 1107 when it did not. Called before the last data byte was read,
    // it first reads (and drops) the rest of the data, so the verdict always covers the whole
    // entry; errors of the raw stream then pass through. A filter closed before its data were
    // through answers 1107: its code was never checked.
    std::int32_t AuthenticationResult();
    bool Checked() const noexcept { return m_checked; }

    std::uint64_t DataLength() const noexcept { return m_length; }
    std::uint64_t Position() const noexcept { return m_read; }

    // Set up by CreateAesDecryptFilter: derives the keys and compares the verifier.
    bool initKeys(int strength, const std::uint8_t *password, std::size_t passwordLen,
                  const std::uint8_t *salt, const std::uint8_t storedVerifier[kAesZipVerifierSize]);
    // Reads the code when there are no data at all.
    void checkIfEmpty();

protected:
    std::uint32_t OwnClassId() const override { return kClassId; }

private:
    // Reads the 10 stored bytes after the data and compares them with the computed code.
    void finish(ZevStream &raw);

    AesZipContext m_aes;
    ZevViewReader m_reader;
    std::uint64_t m_length;
    std::uint64_t m_read = 0;
    std::int32_t m_status = 0;
    bool m_checked = false;
};

// The stored bytes in front of the data: salt and verifier (10, 14 or 18 bytes); 0 for a
// strength other than 1..3.
constexpr std::size_t aesZipHeaderSize(int strength)
{
    return aesZipSaltLength(strength) ? aesZipSaltLength(strength) + kAesZipVerifierSize : 0;
}

// One password attempt on an entry of the given strength (1..3) whose salt and verifier
// (aesZipHeaderSize(strength) bytes) were already read from `raw` into `header`, the raw stream
// standing at the first encrypted byte. `storedSize` is the entry's compressed size: everything
// stored, header and code included. Returns the filter, or null when the password is wrong (the
// verifier differs; a wrong password passes it once in 65536 tries) or refused (longer than 128
// bytes), or when the strength is not 1..3. No data are read by a failed attempt; an entry
// without data has its code checked at once. 502 when `storedSize` cannot hold header and code;
// 104 for a null stream or header, or a null password with a non-zero length; 101 when the
// filter cannot be made.
ZevPtr<AesDecryptFilter> CreateAesDecryptFilter(ZevStream *raw, int strength,
                                                const std::uint8_t *header,
                                                const std::uint8_t *password,
                                                std::size_t passwordLen, std::uint64_t storedSize);

class AesEncryptFilter : public ZipEncryptFilter {
public:
    static constexpr std::uint32_t kClassId = 244;

    // Use CreateAesEncryptFilter.
    explicit AesEncryptFilter(ZevStream *out) : ZipEncryptFilter(out) {}

    // Writes the 10-byte authentication code (once); 202 when it is not written whole. Later
    // writes are refused with 201.
    void Finish();
    // Finish() when not yet done, then releases the output. The code is written only here or
    // by Finish(): a filter destroyed without either leaves the entry without its code.
    void Close() override;

    // Salt plus verifier plus data plus code: the entry's compressed size once finished.
    std::uint64_t StoredSize() const noexcept;

    // Set up by CreateAesEncryptFilter.
    bool initKeys(int strength, const std::uint8_t *password, std::size_t passwordLen,
                  const std::uint8_t *salt, std::uint8_t verifier[kAesZipVerifierSize]);

protected:
    std::uint32_t OwnClassId() const override { return kClassId; }
    void EncryptChunk(const std::uint8_t *in, std::uint8_t *out, std::uint32_t size) override;
    bool WritingEnded() const override { return m_finished; }

private:
    AesZipContext m_aes;
    std::size_t m_headerSize = 0;
    bool m_finished = false;
};

// Writes salt (from the kernel's random source) and verifier for `strength` (1..3) and returns
// the filter for the entry's data. 104 for a null stream, a strength other than 1..3, a null
// password with a non-zero length or a password longer than 128 bytes; 202 when salt and
// verifier are not written whole; 101 when the filter cannot be made.
ZevPtr<AesEncryptFilter> CreateAesEncryptFilter(ZevStream *out, int strength,
                                                const std::uint8_t *password,
                                                std::size_t passwordLen);
// The same with a salt of aesZipSaltLength(strength) bytes chosen by the caller (tests and
// reproducible fuzzing only: a salt must never repeat under one password).
ZevPtr<AesEncryptFilter> CreateAesEncryptFilterWithSalt(ZevStream *out, int strength,
                                                        const std::uint8_t *password,
                                                        std::size_t passwordLen,
                                                        const std::uint8_t *salt);

} // namespace zev::crypto
