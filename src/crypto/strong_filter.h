// The stream filter that decrypts a strongly encrypted entry's data with its file key.
//
// A round decrypts up to 16384 bytes. The raw bytes are borrowed where the raw stream holds them
// when it can lend them (a window over memory or a file's buffer), else read into a buffer of
// the filter's, and decrypted from there straight into the caller's buffer (or the filter's own
// for small reads). A block is decrypted only once a byte after it is known to exist: the last
// block, and a piece of a block lent at the end of a piece, wait in a small stage, so that the
// last call to the cipher is the final one and removes the padding. A wrong length or padding at
// the end is error 508.
#pragma once

#include "crypto/strong_key.h"
#include "io/filter.h"

#include <memory>
#include <vector>

namespace zev::crypto {

class StrongDecryptFilter : public ZevFilter {
public:
    static constexpr std::uint32_t kClassId = 247;

    // `key` carries the cipher state that decrypted the validation data: the entry's data
    // continue that stream.
    StrongDecryptFilter(ZevStream *raw, std::unique_ptr<StrongKey> key,
                        std::size_t bufferSize = 16384);

    std::uint32_t Read(void *buffer, std::uint32_t count) override;
    // 208.
    std::uint32_t Write(const void *buffer, std::uint32_t count) override;
    // Only Seek(0, current), the count of bytes delivered; anything else 206.
    std::uint64_t Seek(std::int64_t offset, int origin, std::int32_t volume) override;
    void SetSize(std::uint64_t size) override;
    void SetSizeRelative(std::int64_t delta) override;
    // The raw stream's without 0x008, 0x010, 0x020, 0x040 and 0x100.
    std::uint32_t GetCapabilities(ZevStat *record) override;

protected:
    std::uint32_t OwnClassId() const override { return kClassId; }

private:
    // Decrypts a round into `target` (room for m_capacity bytes); returns the plain bytes it
    // holds.
    std::size_t refill(std::uint8_t *target);

    std::unique_ptr<StrongKey> m_key;
    std::vector<std::uint8_t> m_buffer;
    std::size_t m_capacity; // whole blocks read per round
    std::size_t m_outPos = 0;
    std::size_t m_outEnd = 0;
    ZevViewReader m_reader;
    std::uint8_t m_held[16] = {}; // raw bytes not yet decrypted: at most one block
    std::size_t m_heldSize = 0;
    std::uint64_t m_position = 0;
    bool m_ended = false;
};

// The writing side: entry data (after the decryption header a key set made) encrypted with the
// entry's file key, whose state runs on from the validation data. Whole blocks go out as they
// fill a 16384-byte buffer; Finish (or Close) encrypts the rest with the final, padded call.
class StrongEncryptFilter : public ZevFilter {
public:
    static constexpr std::uint32_t kClassId = 248;

    StrongEncryptFilter(ZevStream *out, std::unique_ptr<StrongKey> key,
                        std::size_t bufferSize = 16384);

    // 207.
    std::uint32_t Read(void *buffer, std::uint32_t count) override;
    // 202 when the output takes fewer bytes than given; 201 after Finish.
    std::uint32_t Write(const void *buffer, std::uint32_t count) override;
    // Only Seek(0, current), the count of plain bytes written; anything else 206.
    std::uint64_t Seek(std::int64_t offset, int origin, std::int32_t volume) override;
    void SetSize(std::uint64_t size) override;
    void SetSizeRelative(std::int64_t delta) override;
    // The output's without 0x008, 0x010, 0x020, 0x040 and 0x100.
    std::uint32_t GetCapabilities(ZevStat *record) override;
    // Encrypts and writes what is held with the final call (once).
    void Finish();
    // Finish when not yet done, then releases the output.
    void Close() override;

    // Encrypted bytes written so far (all of them once finished).
    std::uint64_t StoredBytes() const noexcept { return m_stored; }

protected:
    std::uint32_t OwnClassId() const override { return kClassId; }

private:
    void emit(std::size_t size, bool final);

    std::unique_ptr<StrongKey> m_key;
    std::vector<std::uint8_t> m_buffer;
    std::size_t m_capacity;
    std::size_t m_held = 0;
    std::uint64_t m_count = 0;
    std::uint64_t m_stored = 0;
    bool m_finished = false;
};

} // namespace zev::crypto
