// The Deflate and Deflate64 writing coder.
#include "codecs/zev_deflate_encoder.h"

#include "codecs/codec_engine.h"
#include "codecs/deflate.h"

#include <utility>

namespace zev {
namespace {

// Errors of the Deflate engine itself, for starting, writing and finishing.
constexpr std::int32_t kStartFailed = 401;
constexpr std::int32_t kWriteFailed = 402;
constexpr std::int32_t kFinishFailed = 403;

} // namespace

ZevDeflateEncoder::ZevDeflateEncoder(std::uint32_t method)
    : ZevCoderStreamBase(true), m_method(method)
{
}

// The engine calls this with compressed output, passing the encoder as `user`. Once an error is
// saved, later output is dropped, so the first error is the one reported.
void ZevDeflateEncoder::writeOutput(const std::uint8_t *buffer, std::uint32_t size, void *user)
{
    auto *self = static_cast<ZevDeflateEncoder *>(user);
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
        // The exception object is kept so that throwSaved can rethrow the original. Any other
        // exception is recorded as kUnexpected and does not escape through the engine.
        self->m_savedError = e.code;
        self->m_pending = std::current_exception();
    } catch (...) {
        self->m_savedError = err::kUnexpected;
    }
}

void ZevDeflateEncoder::throwSaved()
{
    // Both saved fields are cleared before throwing, so each error is reported once. A short write
    // is thrown as a fresh exception.
    if (m_savedError == 0)
        return;
    const std::int32_t code = std::exchange(m_savedError, 0);
    std::exception_ptr pending = std::exchange(m_pending, nullptr);
    if (pending && code != err::kShortWrite)
        std::rethrow_exception(pending);
    throw ZevException(code);
}

void ZevDeflateEncoder::Begin()
{
    // The level is taken from Attach's first parameter: 0 becomes 5, and anything above 9 becomes
    // 9.
    m_level = m_param1 == 0 ? 5u : (m_param1 > 9 ? 9u : m_param1);
    m_savedError = 0;
    m_pending = nullptr;
    m_work.Allocate(CodecWorkSize(m_method), false);
    // The final argument is 1 for method 8 (Deflate) and 0 for method 9.
    if (DeflateStart(&writeOutput, m_work.Data(), this, static_cast<int>(m_level),
                     m_method == 8 ? 1 : 0) != 0) {
        // The work area is freed when the engine refuses to start, so a failed Begin holds no
        // memory.
        m_work.Free();
        throw ZevException(kStartFailed);
    }
    m_begun = true;
    ZevCoderStreamBase::Begin();
}

void ZevDeflateEncoder::End()
{
    // DeflateFinish runs only after a successful Begin. m_begun is cleared first, so a later
    // DoWrite throws kStreamNotOpen.
    const bool finish = m_begun && m_work.Data();
    m_begun = false;
    int result = 0;
    if (finish)
        result = DeflateFinish(m_work.Data());
    m_work.Free();
    // The base End runs before anything is thrown, so the stream ends even when finishing fails.
    // An engine failure takes precedence over a saved output error.
    ZevCoderStreamBase::End();
    if (result != 0)
        throw ZevException(kFinishFailed);
    throwSaved();
}

std::uint32_t ZevDeflateEncoder::DoWrite(const void *buffer, std::uint32_t count)
{
    if (!buffer)
        throw ZevException(err::kBadArgument);
    if (!m_begun)
        throw ZevException(err::kStreamNotOpen);
    if (DeflateWrite(m_work.Data(), static_cast<const std::uint8_t *>(buffer), count) != 0)
        throw ZevException(kWriteFailed);
    // Errors that the stream below raised during DeflateWrite surface here, and in that case the
    // bytes are not counted.
    throwSaved();
    m_bytesIn += count;
    return count;
}

ZevPtr<ZevDeflateEncoder> CreateDeflateEncoder(ZevStream *below, std::uint32_t method,
                                               std::uint32_t level)
{
    if ((method != 8 && method != 9) || !below)
        throw ZevException(err::kBadArgument);
    auto encoder = ZevMake<ZevDeflateEncoder>(method);
    // The low 16 bits of level become Attach's first parameter, which Begin reads as m_param1.
    encoder->Attach(below, static_cast<std::uint16_t>(level & 0xFFFF), 0);
    return encoder;
}

} // namespace zev
