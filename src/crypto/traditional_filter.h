// The stream filters of the traditional ZIP cipher: one decrypts an entry's data as it is read,
// the other encrypts what a writer puts through it.
//
// The decrypting filter sits between an entry's raw data (after its 12-byte encryption header)
// and the decompressor; it can be read forward and rewound to its start, nothing else. The
// encrypting filter sits between the compressor and the archive file and writes the encryption
// header as it is made. Neither allocates after creation: decryption works in the caller's buffer,
// encryption through a fixed 1 KB work buffer (the caller's bytes are const).
#pragma once

#include "crypto/traditional_cipher.h"
#include "crypto/zip_encrypt_filter.h"
#include "io/filter.h"

#include <cstddef>
#include <cstdint>

namespace zev::crypto {

class TraditionalDecryptFilter : public ZevFilter {
public:
    static constexpr std::uint32_t kClassId = 241;

    // Use CreateTraditionalDecryptFilter. `cipher` holds the keys as they stand after the
    // header; `dataStart` is the raw stream's position of the first data byte, valid when
    // `canRewind` is set.
    TraditionalDecryptFilter(ZevStream *raw, const TraditionalCipher &cipher,
                             std::uint64_t dataStart, bool canRewind);
    ~TraditionalDecryptFilter() override;

    // Reads from the raw stream until `count` bytes came or it ends, decrypting in the caller's
    // buffer. 201 once closed; 104 for a null buffer with a non-zero count.
    std::uint32_t Read(void *buffer, std::uint32_t count) override;
    // 208: the filter only reads.
    std::uint32_t Write(const void *buffer, std::uint32_t count) override;
    // Seek(0, current) gives the count of plain bytes delivered. Seek(0, begin) rewinds to the
    // first data byte (raw stream seek to the data start, keys back to their state after the
    // header) when the raw stream could report its position at creation. Anything else 206;
    // 201 once closed. Errors of the raw stream's seek pass through.
    std::uint64_t Seek(std::int64_t offset, int origin, std::int32_t volume) override;
    // 209: the size of an entry's data is fixed.
    void SetSize(std::uint64_t size) override;
    void SetSizeRelative(std::int64_t delta) override;
    // The raw stream's capabilities without 0x004, 0x010, 0x020, 0x040 and 0x100: read forward
    // or rewind, nothing else.
    std::uint32_t GetCapabilities(ZevStat *record) override;

    std::uint64_t Position() const noexcept { return m_position; }

protected:
    std::uint32_t OwnClassId() const override { return kClassId; }

private:
    TraditionalCipher m_cipher;
    TraditionalKeys m_startKeys;
    std::uint64_t m_dataStart;
    bool m_canRewind;
    std::uint64_t m_position = 0;
};

// One password attempt on an entry whose 12 encryption-header bytes were already read from
// `raw` into `header` (the raw stream stands at the first data byte). `checkByte` is
// traditionalCheckByte() of the entry. Returns the filter, or null when the decrypted header
// byte 11 differs from the check byte (a wrong password; about one wrong password in 256
// passes, and then the decompressor or the CRC check reports the damage). Nothing is read, so
// a failed attempt costs no data. 104 for a null stream or header, or a null password with a
// non-zero length; 101 when the filter cannot be made.
ZevPtr<TraditionalDecryptFilter>
CreateTraditionalDecryptFilter(ZevStream *raw, const std::uint8_t header[kTraditionalHeaderSize],
                               const std::uint8_t *password, std::size_t passwordLen,
                               std::uint8_t checkByte);

class TraditionalEncryptFilter : public ZipEncryptFilter {
public:
    static constexpr std::uint32_t kClassId = 242;

    // Use CreateTraditionalEncryptFilter; `cipher` holds the keys after the header.
    TraditionalEncryptFilter(ZevStream *out, const TraditionalCipher &cipher);

protected:
    std::uint32_t OwnClassId() const override { return kClassId; }
    void EncryptChunk(const std::uint8_t *in, std::uint8_t *out, std::uint32_t size) override;

private:
    TraditionalCipher m_cipher;
};

// Makes the 12-byte encryption header (11 bytes from the kernel's random source, then
// `checkByte`, which is traditionalCheckByte() of the entry being written: with flag bit 3 the
// DOS time's high byte, since the CRC is not known yet), encrypts it, writes it to `out` and
// flushes. Returns the filter for the entry's data. 104 for a null stream or a null password
// with a non-zero length; 202 when the header is not written whole; 101 when the filter cannot
// be made.
ZevPtr<TraditionalEncryptFilter> CreateTraditionalEncryptFilter(ZevStream *out,
                                                                const std::uint8_t *password,
                                                                std::size_t passwordLen,
                                                                std::uint8_t checkByte);

} // namespace zev::crypto
