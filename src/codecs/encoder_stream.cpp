// The writing coder shared by the start / write / finish compressors.
#include "codecs/encoder_stream.h"

#include "codecs/codec_engine.h"

#include <utility>

namespace zev {

// The engine cannot carry an exception back, so any failure is stored and later output is dropped
// until throwSaved raises it.
void ZevEngineEncoder::writeOutput(const std::uint8_t *buffer, std::uint32_t size, void *user)
{
    auto *self = static_cast<ZevEngineEncoder *>(user);
    if (self->m_savedError != 0 || !self->m_inner)
        return;
    try {
        const std::uint32_t put = self->m_inner->Write(buffer, size);
        self->m_bytesOut += put;
        // Compressed bytes that the stream below refuses cannot be offered again: the entry
        // would be corrupt, so the write fails instead.
        if (put < size)
            self->m_savedError = err::kShortWrite;
    } catch (const ZevException &e) {
        self->m_savedError = e.code;
        self->m_pending = std::current_exception();
    } catch (...) {
        self->m_savedError = err::kUnexpected;
    }
}

void ZevEngineEncoder::throwSaved()
{
    if (m_savedError == 0)
        return;
    // Both are cleared before throwing, so each saved error is raised only once.
    const std::int32_t code = std::exchange(m_savedError, 0);
    std::exception_ptr pending = std::exchange(m_pending, nullptr);
    // A caught ZevException is rethrown as it was; other failures become a new exception with the
    // saved code.
    if (pending && code != err::kShortWrite)
        std::rethrow_exception(pending);
    throw ZevException(code);
}

void ZevEngineEncoder::Begin()
{
    m_savedError = 0;
    m_pending = nullptr;
    m_work.Allocate(WorkSize(), false);
    // `this` travels as `user`, so writeOutput can find this stream and the stream below.
    if (StartEngine(&writeOutput, m_work.Data(), this) != 0) {
        m_work.Free();
        throw ZevException(kEncoderStartFailed);
    }
    m_begun = true;
    ZevCoderStreamBase::Begin();
}

void ZevEngineEncoder::End()
{
    // The flag is cleared first, so a second End does not finish the engine again.
    const bool finish = m_begun && m_work.Data();
    m_begun = false;
    int result = 0;
    if (finish)
        result = FinishEngine(m_work.Data());
    // The work area is freed and the base stream ended before any error is thrown, so a failed
    // close still leaves the encoder closed.
    m_work.Free();
    ZevCoderStreamBase::End();
    if (result != 0)
        throw ZevException(kEncoderFinishFailed);
    throwSaved();
}

std::uint32_t ZevEngineEncoder::DoWrite(const void *buffer, std::uint32_t count)
{
    if (!buffer)
        throw ZevException(err::kBadArgument);
    if (!m_begun)
        throw ZevException(err::kStreamNotOpen);
    if (WriteEngine(m_work.Data(), static_cast<const std::uint8_t *>(buffer), count) != 0)
        throw ZevException(kEncoderWriteFailed);
    // When output from this call failed, the bytes are not added to m_bytesIn.
    throwSaved();
    m_bytesIn += count;
    return count;
}

} // namespace zev
