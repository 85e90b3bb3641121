// ZevDeflateEncoder: the writing coder that compresses with Deflate or Deflate64.
//
// What is written into it is compressed into the stream below (the ZIP writer's entry data, the
// gzip writer's member). Close writes the last block; without Close the compressed data is
// incomplete.
#pragma once

#include "foundation/zev_buffer.h"
#include "io/zev_coder_stream.h"

#include <cstdint>
#include <exception>

namespace zev {

class ZevDeflateEncoder : public ZevCoderStreamBase {
public:
    static constexpr std::uint32_t kClassId = 226;

    // Use CreateDeflateEncoder.
    explicit ZevDeflateEncoder(std::uint32_t method);

    // The method (8 or 9).
    std::uint64_t GetCoderValue() override { return m_method; }
    // Allocates the work area and starts the engine with the level of Attach's first
    // parameter: 101 when the work area cannot be allocated, 401 when the engine refuses.
    void Begin() override;
    // Writes the last block and releases the work area: 403 when the engine fails, or the error
    // the stream below raised while taking the output.
    void End() override;

    std::uint32_t Level() const noexcept { return m_level; }

protected:
    std::uint32_t OwnClassId() const override { return kClassId; }
    // Compresses the bytes: 104 for a null buffer, 201 when the encoder has ended, 402 when the
    // engine fails, or the error the stream below raised while taking output from this call.
    std::uint32_t DoWrite(const void *buffer, std::uint32_t count) override;

private:
    static void writeOutput(const std::uint8_t *buffer, std::uint32_t size, void *user);
    void throwSaved();

    std::uint32_t m_method;
    std::uint32_t m_level = 5;
    ZevBuffer m_work;
    bool m_begun = false;
    std::int32_t m_savedError = 0;
    std::exception_ptr m_pending;
};

// An encoder for `method` (8 Deflate, 9 Deflate64; anything else 104) writing into `below` (null:
// 104). Of `level` the low 16 bits count; 0 becomes 5 and anything above 9 becomes 9. The encoder
// is attached at once and ready for writing.
ZevPtr<ZevDeflateEncoder> CreateDeflateEncoder(ZevStream *below, std::uint32_t method,
                                               std::uint32_t level);

} // namespace zev
