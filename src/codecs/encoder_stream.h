// The writing coder shared by the compressors that run as a start / write / finish engine
// (Deflate and Deflate64, method 10): the work area, the output callback into the stream below,
// and the error that callback saw, raised by the next write or by close.
#pragma once

#include "codecs/codec_engine.h"
#include "foundation/buffer.h"
#include "io/coder_stream.h"

#include <cstdint>
#include <exception>

namespace zev {

// Errors of the writing engines.
constexpr std::int32_t kEncoderStartFailed = 401;
constexpr std::int32_t kEncoderWriteFailed = 402;
constexpr std::int32_t kEncoderFinishFailed = 403;

class ZevEngineEncoder : public ZevCoderStreamBase {
public:
    ZevEngineEncoder() : ZevCoderStreamBase(true) {}

    // Allocates the work area and starts the engine: 101 when the work area cannot be
    // allocated, 401 when the engine refuses.
    void Begin() override;
    // Finishes the engine and releases the work area: 403 when the engine fails, or the error
    // the stream below raised while taking the output.
    void End() override;

protected:
    // Compresses the bytes: 104 for a null buffer, 201 when the encoder has ended, 402 when the
    // engine fails, or the error the stream below raised while taking output from this call.
    std::uint32_t DoWrite(const void *buffer, std::uint32_t count) override;

    // The engine: bytes of work area, and its three calls (0 success).
    virtual std::uint32_t WorkSize() const = 0;
    virtual int StartEngine(WriteOutput write, void *work, void *user) = 0;
    virtual int WriteEngine(void *work, const std::uint8_t *bytes, std::uint32_t count) = 0;
    virtual int FinishEngine(void *work) = 0;

private:
    static void writeOutput(const std::uint8_t *buffer, std::uint32_t size, void *user);
    void throwSaved();

    ZevBuffer m_work;
    bool m_begun = false;
    std::int32_t m_savedError = 0;
    std::exception_ptr m_pending;
};

} // namespace zev
