// The decoder stream that runs the whole-entry codec engines.
#include "codecs/decoder_stream.h"

#include "codecs/arj_decode.h"
#include "codecs/codec_engine.h"
#include "codecs/drevo.h"
#include "codecs/explode.h"
#include "codecs/inflate.h"
#include "codecs/lzh.h"
#include "codecs/unshrink.h"

#include <algorithm>
#include <exception>

namespace zev {
namespace {

// The methods that runEngine has an engine for; through CreateCodecDecoder any other method fails
// with kBadArgument before a decoder exists.
bool supportedMethod(std::uint32_t method)
{
    switch (method) {
    case 1:
    case 6:
    case 8:
    case 9:
    case 10:
    case kCodecLh5:
    case kCodecLh6:
    case kCodecLh7:
    case kCodecArj:
    case kCodecArjFast:
        return true;
    default:
        return false;
    }
}

} // namespace

// kEngineBadCode also covers input that ended inside the data. Anything unlisted becomes
// kCodecFailed, including runEngine's -1 for a method it has no case for.
std::int32_t EngineResultError(int result)
{
    switch (result) {
    case 0:
        return 0;
    case 3:
    case kEngineBadTables:
    case kEngineBadBlockType:
        return err::kBadData;
    case kEngineBadCode:
        return err::kBadCode;
    default:
        return err::kCodecFailed;
    }
}

ZevCodecDecoder::ZevCodecDecoder(std::uint32_t method) : ZevCoderStreamBase(false), m_method(method)
{
}

std::uint32_t ZevCodecDecoder::Read(void *, std::uint32_t)
{
    // Output leaves this coder only through CopyTo, so a plain read is refused outright.
    throw ZevException(err::kReadOfWriter);
}

// The first error wins: after it, both callbacks return early, and CopyTo reports this cause
// rather than whatever the engine makes of the cut-off stream.
void ZevCodecDecoder::saveError(std::int32_t code) noexcept
{
    if (m_savedError == 0)
        m_savedError = code;
}

std::uint32_t ZevCodecDecoder::readInput(std::uint8_t *buffer, std::uint32_t size, void *user)
{
    auto *self = static_cast<ZevCodecDecoder *>(user);
    // After an error or the end of the source, every further call returns 0, which the engine
    // reads as end of input and runs down to its own result.
    if (self->m_savedError != 0 || self->m_inputEnded || !self->m_inner)
        return 0;
    try {
        // Filters may hand out fewer bytes than asked before their end (a decrypting filter at
        // a chunk boundary): only a read that brings nothing marks the end of the input.
        std::uint32_t got = 0;
        while (got < size) {
            const std::uint32_t n = self->m_inner->Read(buffer + got, size - got);
            if (n == 0) {
                self->m_inputEnded = true;
                break;
            }
            got += n;
        }
        self->m_bytesIn += got;
        return got;
    } catch (const ZevException &e) {
        self->saveError(e.code);
        // Kept so that CopyTo can rethrow the source's own exception with its details.
        self->m_pending = std::current_exception();
    } catch (...) {
        // Nothing may propagate through the engine, which does not expect exceptions, so other
        // exceptions are reduced to kUnexpected without a pending exception.
        self->saveError(err::kUnexpected);
    }
    return 0;
}

void ZevCodecDecoder::writeOutput(const std::uint8_t *buffer, std::uint32_t size, void *user)
{
    auto *self = static_cast<ZevCodecDecoder *>(user);
    if (self->m_savedError != 0 || !self->m_target)
        return;
    // Past the size the caller asked for, the output is decoded but not handed on.
    const auto n = static_cast<std::uint32_t>(std::min<std::uint64_t>(size, self->m_limit));
    if (n == 0)
        return;
    try {
        const std::uint32_t put = self->m_target->Write(buffer, n);
        self->m_bytesOut += put;
        // The limit and count follow what the target took, not what was offered.
        self->m_limit -= put;
        // The decoder cannot hand the rest to anyone: losing it silently would turn a full disk
        // into a truncated file reported as extracted.
        if (put < n)
            self->saveError(err::kShortWrite);
    } catch (const ZevException &e) {
        self->saveError(e.code);
        self->m_pending = std::current_exception();
    } catch (...) {
        self->saveError(err::kUnexpected);
    }
}

int ZevCodecDecoder::runEngine(void *work)
{
    switch (m_method) {
    case 1:
        return Unshrink(&readInput, &writeOutput, work, this, m_expectedSize);
    case 6:
        return Explode(&readInput, &writeOutput, work, this, m_param1, m_expectedSize);
    case 8:
    case 9:
        // Method 8 passes 1 and method 9 passes 0 as the last argument; nothing else separates
        // them here.
        return Inflate(&readInput, &writeOutput, work, this, m_method == 8 ? 1 : 0);
    case 10:
        return DrevoExplode(&readInput, &writeOutput, work, this);
    case kCodecLh5:
        return LzhDecode(&readInput, &writeOutput, work, this, LzhVariant::kLh5, m_expectedSize);
    case kCodecLh6:
        return LzhDecode(&readInput, &writeOutput, work, this, LzhVariant::kLh6, m_expectedSize);
    case kCodecLh7:
        return LzhDecode(&readInput, &writeOutput, work, this, LzhVariant::kLh7, m_expectedSize);
    case kCodecArj:
        return LzhDecode(&readInput, &writeOutput, work, this, LzhVariant::kArj, m_expectedSize);
    case kCodecArjFast:
        return ArjDecodeFast(&readInput, &writeOutput, work, this, m_expectedSize);
    default:
        return -1;
    }
}

void ZevCodecDecoder::CopyTo(ZevStream *target, std::uint64_t size, std::uint64_t *bytesRead,
                             std::uint64_t *bytesWritten)
{
    if (!target || !m_inner)
        throw ZevException(err::kBadArgument);
    // The counters accumulate over runs, so the reported counts are the differences for this call.
    const std::uint64_t inBefore = m_bytesIn;
    const std::uint64_t outBefore = m_bytesOut;
    // A size of 0 runs no engine and reports zero bytes read and written.
    if (size != 0) {
        // Holds a reference to the target for the run, since m_target itself holds none.
        ZevPtr<ZevStream> keep(target);
        m_target = target;
        m_limit = size;
        m_inputEnded = false;
        // These are reset per run so that an earlier run's error or exception cannot fail this
        // one.
        m_savedError = 0;
        m_pending = nullptr;
        ZevBuffer work;
        // The size is looked up by kDecoderCode + method, the decoder's work-area code.
        work.Allocate(CodecWorkSize(kDecoderCode + m_method), false);
        m_lastResult = runEngine(work.Data());
        // Cleared before any throw, so no target pointer outlives the call.
        m_target = nullptr;
        if (m_savedError != 0) {
            // Re-raise the original exception (a file error keeps its path) when there is one.
            std::exception_ptr pending = std::exchange(m_pending, nullptr);
            // A saved exception is rethrown only when it caused the saved code; a short write is
            // raised as its own code.
            if (pending && m_savedError != err::kShortWrite)
                std::rethrow_exception(pending);
            throw ZevException(m_savedError);
        }
        // This is checked only after callback errors, because a callback failure makes the engine
        // fail on truncated input with a misleading result.
        if (m_lastResult != 0)
            throw ZevException(EngineResultError(m_lastResult));
    }
    if (bytesRead)
        *bytesRead = m_bytesIn - inBefore;
    if (bytesWritten)
        *bytesWritten = m_bytesOut - outBefore;
}

ZevPtr<ZevCodecDecoder> CreateCodecDecoder(ZevStream *source, std::uint32_t method,
                                           std::uint16_t flags, std::uint64_t expectedSize)
{
    if (!supportedMethod(method))
        throw ZevException(err::kBadArgument);
    auto decoder = ZevMake<ZevCodecDecoder>(method);
    // The expected size is set before attaching. A null source leaves the decoder unattached, so
    // CopyTo fails with kBadArgument.
    decoder->SetExpectedSize(expectedSize);
    if (source)
        decoder->Attach(source, flags, 0);
    return decoder;
}

} // namespace zev
