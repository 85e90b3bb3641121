// The bzip2 reading decoder and writing encoder on libbzip2.
#include "codecs/bzip2_stream.h"

#include <bzlib.h>

#include <cstring>
#include <exception>
#include <vector>

namespace zev {
namespace {

constexpr std::uint32_t kInputSize = 32768;
constexpr std::int32_t kInitFailed = 401; // the library could not start
constexpr std::int32_t kEndFailed = 403;  // the library reported a failure when ending

} // namespace

struct ZevBzip2Decoder::State {
    bz_stream stream{};
    bool running = false;
    std::vector<std::uint8_t> input;
};

ZevBzip2Decoder::ZevBzip2Decoder() : ZevCoderStreamBase(false) {}

ZevBzip2Decoder::~ZevBzip2Decoder()
{
    if (m_state && m_state->running)
        BZ2_bzDecompressEnd(&m_state->stream);
}

void ZevBzip2Decoder::Begin()
{
    if (!m_state) {
        try {
            m_state = std::make_unique<State>();
            m_state->input.resize(kInputSize);
        } catch (const std::bad_alloc &) {
            m_state.reset();
            throw ZevException(err::kNoMemory);
        }
    }
    if (m_state->running) {
        BZ2_bzDecompressEnd(&m_state->stream);
        m_state->running = false;
    }
    std::memset(&m_state->stream, 0, sizeof(m_state->stream));
    if (BZ2_bzDecompressInit(&m_state->stream, 0, 0) != BZ_OK)
        throw ZevException(kInitFailed);
    m_state->running = true;
    m_streamEnded = false;
    m_inputEnded = false;
    m_failure = 0;
    ZevCoderStreamBase::Begin();
}

void ZevBzip2Decoder::End()
{
    int result = BZ_OK;
    if (m_state && m_state->running) {
        result = BZ2_bzDecompressEnd(&m_state->stream);
        m_state->running = false;
    }
    ZevCoderStreamBase::End();
    if (result != BZ_OK)
        throw ZevException(kEndFailed);
}

std::uint32_t ZevBzip2Decoder::DoRead(void *buffer, std::uint32_t count)
{
    if (m_failure != 0)
        throw ZevException(m_failure);
    if (count == 0 || m_streamEnded)
        return 0;
    if (!buffer)
        throw ZevException(err::kBadArgument);
    if (!m_state || !m_state->running)
        throw ZevException(err::kStreamNotOpen);
    bz_stream &s = m_state->stream;
    s.next_out = static_cast<char *>(buffer);
    s.avail_out = count;
    auto fail = [&](std::int32_t code) {
        m_failure = code;
        throw ZevException(code);
    };
    while (s.avail_out > 0) {
        if (s.avail_in == 0 && !m_inputEnded) {
            const std::uint32_t got = m_inner->Read(m_state->input.data(), kInputSize);
            if (got == 0) {
                m_inputEnded = true;
            } else {
                s.next_in = reinterpret_cast<char *>(m_state->input.data());
                s.avail_in = got;
            }
        }
        const unsigned inBefore = s.avail_in;
        const unsigned outBefore = s.avail_out;
        const int result = BZ2_bzDecompress(&s);
        m_bytesIn += inBefore - s.avail_in;
        if (result == BZ_STREAM_END) {
            m_streamEnded = true;
            if (s.avail_in > 0) {
                // Hand the bytes after the bzip2 data back to the stream below. One that cannot
                // move back loses them, as any sequential reader would.
                try {
                    m_inner->Seek(-static_cast<std::int64_t>(s.avail_in), kSeekCurrent,
                                  kCurrentVolume);
                } catch (const ZevException &e) {
                    if (e.code != err::kBadSeek)
                        throw;
                }
                s.avail_in = 0;
            }
            break;
        }
        if (result == BZ_DATA_ERROR)
            fail(err::kBadData);
        if (result == BZ_MEM_ERROR)
            fail(err::kNoMemory);
        if (result != BZ_OK)
            fail(err::kCodecFailed);
        if (s.avail_in == inBefore && s.avail_out == outBefore) {
            // No progress: either the input is exhausted inside the stream, or the library is
            // stuck, which must not become an endless loop.
            if (m_inputEnded) {
                // Hand out what this call decoded; the next call reports the truncation.
                if (s.avail_out != count)
                    break;
                fail(err::kBadCode);
            }
            if (s.avail_in != 0)
                fail(err::kCodecFailed);
        }
    }
    const std::uint32_t produced = count - s.avail_out;
    m_bytesOut += produced;
    return produced;
}

ZevPtr<ZevBzip2Decoder> CreateBzip2Decoder(ZevStream *source)
{
    auto decoder = ZevMake<ZevBzip2Decoder>();
    if (source)
        decoder->Attach(source, 0, 0);
    return decoder;
}

// The encoder hands libbzip2 the caller's bytes directly and drains its output through one
// buffer; a block is compressed only when the library has gathered a whole one, so most calls
// only copy.
struct ZevBzip2Encoder::State {
    bz_stream stream{};
    bool running = false;
    std::vector<char> output;
};

ZevBzip2Encoder::ZevBzip2Encoder(std::uint32_t blockSize)
    : ZevCoderStreamBase(true), m_blockSize(blockSize == 0 || blockSize > 9 ? 9 : blockSize)
{
}

ZevBzip2Encoder::~ZevBzip2Encoder()
{
    if (m_state && m_state->running)
        BZ2_bzCompressEnd(&m_state->stream);
}

void ZevBzip2Encoder::Begin()
{
    if (!m_state) {
        try {
            m_state = std::make_unique<State>();
            m_state->output.resize(65536);
        } catch (const std::bad_alloc &) {
            m_state.reset();
            throw ZevException(err::kNoMemory);
        }
    }
    if (m_state->running) {
        BZ2_bzCompressEnd(&m_state->stream);
        m_state->running = false;
    }
    std::memset(&m_state->stream, 0, sizeof(m_state->stream));
    const int result = BZ2_bzCompressInit(&m_state->stream, static_cast<int>(m_blockSize), 0, 0);
    if (result == BZ_MEM_ERROR)
        throw ZevException(err::kNoMemory);
    if (result != BZ_OK)
        throw ZevException(kInitFailed);
    m_state->running = true;
    ZevCoderStreamBase::Begin();
}

void ZevBzip2Encoder::pump(int action)
{
    bz_stream &s = m_state->stream;
    for (;;) {
        s.next_out = m_state->output.data();
        s.avail_out = static_cast<unsigned>(m_state->output.size());
        const int result = BZ2_bzCompress(&s, action);
        const std::uint32_t produced =
            static_cast<std::uint32_t>(m_state->output.size()) - s.avail_out;
        if (produced) {
            if (RequireInner().Write(m_state->output.data(), produced) != produced)
                throw ZevException(err::kShortWrite);
            m_bytesOut += produced;
        }
        if (action == BZ_RUN) {
            if (result != BZ_RUN_OK)
                throw ZevException(err::kCodecFailed);
            if (s.avail_in == 0)
                return;
        } else {
            if (result == BZ_STREAM_END)
                return;
            if (result != BZ_FINISH_OK)
                throw ZevException(kEndFailed);
        }
    }
}

std::uint32_t ZevBzip2Encoder::DoWrite(const void *buffer, std::uint32_t count)
{
    if (count == 0)
        return 0;
    if (!buffer)
        throw ZevException(err::kBadArgument);
    if (!m_state || !m_state->running)
        throw ZevException(err::kStreamNotOpen);
    // The library takes a non-const pointer but never writes through next_in.
    m_state->stream.next_in = const_cast<char *>(static_cast<const char *>(buffer));
    m_state->stream.avail_in = count;
    pump(BZ_RUN);
    m_bytesIn += count;
    return count;
}

void ZevBzip2Encoder::End()
{
    const bool running = m_state && m_state->running;
    std::exception_ptr failure;
    if (running && m_inner) {
        try {
            m_state->stream.next_in = nullptr;
            m_state->stream.avail_in = 0;
            pump(BZ_FINISH);
        } catch (...) {
            failure = std::current_exception();
        }
    }
    if (running) {
        BZ2_bzCompressEnd(&m_state->stream);
        m_state->running = false;
    }
    ZevCoderStreamBase::End();
    if (failure)
        std::rethrow_exception(failure);
}

ZevPtr<ZevBzip2Encoder> CreateBzip2Encoder(ZevStream *below, std::uint32_t blockSize)
{
    if (!below)
        throw ZevException(err::kBadArgument);
    auto encoder = ZevMake<ZevBzip2Encoder>(blockSize);
    encoder->Attach(below, static_cast<std::uint16_t>(blockSize), 0);
    return encoder;
}

} // namespace zev
