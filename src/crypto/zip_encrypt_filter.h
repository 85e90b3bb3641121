// The base of the ZIP entry encrypting filters: a write-only filter that encrypts through a
// 1 KB work buffer into the stream below and counts the plain bytes written.
#pragma once

#include "io/filter.h"

#include <cstdint>

namespace zev::crypto {

class ZipEncryptFilter : public ZevFilter {
public:
    static constexpr std::uint32_t kWorkSize = 1024;

    ~ZipEncryptFilter() override;

    // 207: the filter only writes.
    std::uint32_t Read(void *buffer, std::uint32_t count) override;
    // Encrypts in chunks of at most 1 KB and writes each; 202 when the output takes fewer bytes
    // than given (the count written so far still grows by what it took). 201 once closed or once
    // writing ended; 104 for a null buffer with a non-zero count.
    std::uint32_t Write(const void *buffer, std::uint32_t count) override;
    // Seek(0, current) gives the count of plain bytes written; anything else 206.
    std::uint64_t Seek(std::int64_t offset, int origin, std::int32_t volume) override;
    // 209.
    void SetSize(std::uint64_t size) override;
    void SetSizeRelative(std::int64_t delta) override;
    // The output's capabilities without 0x002, 0x010, 0x020, 0x040, 0x100 and 0x200: write
    // forward only.
    std::uint32_t GetCapabilities(ZevStat *record) override;

    std::uint64_t BytesWritten() const noexcept { return m_count; }

protected:
    explicit ZipEncryptFilter(ZevStream *out) : ZevFilter(out) {}

    // Encrypts `size` (at most kWorkSize) bytes of `in` into `out`.
    virtual void EncryptChunk(const std::uint8_t *in, std::uint8_t *out, std::uint32_t size) = 0;
    // True once the filter takes no more data (the AES filter after its code was written).
    virtual bool WritingEnded() const { return false; }

    std::uint64_t m_count = 0;

private:
    std::uint8_t m_work[kWorkSize];
};

} // namespace zev::crypto
