// ZevDeflateEncoder: the writing coder that compresses with Deflate or Deflate64.
//
// What is written into it is compressed into the stream below (the ZIP writer's entry data, the
// gzip writer's member). Close writes the last block; without Close the compressed data is
// incomplete.
#pragma once

#include "codecs/encoder_stream.h"

#include <cstdint>

namespace zev {

class ZevDeflateEncoder : public ZevEngineEncoder {
public:
    static constexpr std::uint32_t kClassId = 226;

    // Use CreateDeflateEncoder.
    explicit ZevDeflateEncoder(std::uint32_t method) : m_method(method) {}

    // The method (8 or 9).
    std::uint64_t GetCoderValue() override { return m_method; }
    // Starts with the level of Attach's first parameter (0 becomes 5, above 9 becomes 9).
    void Begin() override;

    std::uint32_t Level() const noexcept { return m_level; }

protected:
    std::uint32_t OwnClassId() const override { return kClassId; }
    std::uint32_t WorkSize() const override;
    int StartEngine(WriteOutput write, void *work, void *user) override;
    int WriteEngine(void *work, const std::uint8_t *bytes, std::uint32_t count) override;
    int FinishEngine(void *work) override;

private:
    std::uint32_t m_method;
    std::uint32_t m_level = 5;
};

// An encoder for `method` (8 Deflate, 9 Deflate64; anything else 104) writing into `below` (null:
// 104). Of `level` the low 16 bits count; 0 becomes 5 and anything above 9 becomes 9. The encoder
// is attached at once and ready for writing.
ZevPtr<ZevDeflateEncoder> CreateDeflateEncoder(ZevStream *below, std::uint32_t method,
                                               std::uint32_t level);

} // namespace zev
