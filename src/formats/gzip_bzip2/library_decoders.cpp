// Reading decoders of bzip2 files (every stream, on the bzip2 decoder), xz files (liblzma) and
// zstd files (libzstd).
#include "formats/gzip_bzip2/single_file_archive.h"

#include "codecs/bzip2_stream.h"
#include "foundation/exception.h"
#include "io/coder_stream.h"

#include <lzma.h>
#include <zstd.h>
#include <zstd_errors.h>

#include <cstring>
#include <vector>

namespace zev {
namespace {

// Error code thrown when a library context cannot be created or initialised (xz and zstd Begin).
constexpr int kLibraryInitFailed = 401;
// Size of the compressed-input buffer that the xz and zstd decoders refill from the inner stream,
// 128 KiB per read.
constexpr std::uint32_t kInputSize = 128 * 1024;
// Above this a header's dictionary or window is taken for damage rather than allocated.
constexpr std::uint64_t kXzMemoryLimit = 1ull << 30;

// bzip2 streams one after the other (pbzip2 and lbzip2 write one per block group, and
// `cat a.bz2 b.bz2` makes one file of two).
class ZevBzip2FileDecoder final : public ZevCoderStreamBase {
public:
    ZevBzip2FileDecoder() : ZevCoderStreamBase(false) {}
    // 12 is the method number that the item's method table gives to BZip2.
    std::uint64_t GetCoderValue() override { return 12; }

    // Each Begin builds a fresh decoder over the inner stream and clears the end flag, so the
    // object can decode again after End.
    void Begin() override
    {
        ZevCoderStreamBase::Begin();
        m_stream = CreateBzip2Decoder(m_inner.get());
        m_done = false;
    }
    void End() override
    {
        if (m_stream)
            m_stream->Close();
        m_stream.reset();
        ZevCoderStreamBase::End();
    }

protected:
    std::uint32_t DoRead(void *buffer, std::uint32_t count) override
    {
        // A zero from the current decoder does not end the output by itself: only m_done does,
        // once no further stream header follows.
        while (!m_done) {
            const std::uint32_t n = m_stream->Read(buffer, count);
            if (n != 0) {
                m_bytesOut += n;
                return n;
            }
            // The decoder put the bytes after its stream back: another stream may start there.
            std::uint8_t magic[4];
            std::uint32_t got = 0;
            // Up to four bytes are gathered, in pieces if the inner stream returns fewer. At the
            // end of the input the loop stops early with got below 4.
            while (got < 4) {
                const std::uint32_t r = m_inner->Read(magic + got, 4 - got);
                if (r == 0)
                    break;
                got += r;
            }
            // A following stream starts with "BZh" and a block-size digit from '1' to '9'. The
            // four bytes are seeked back so the new decoder reads that header itself. Anything
            // else ends the output, including fewer than four bytes left, and the bytes read stay
            // consumed.
            if (got == 4 && std::memcmp(magic, "BZh", 3) == 0 && magic[3] >= '1' &&
                magic[3] <= '9') {
                m_inner->Seek(-4, kSeekCurrent, kCurrentVolume);
                m_stream->Close();
                m_stream = CreateBzip2Decoder(m_inner.get());
            } else {
                m_done = true;
            }
        }
        return 0;
    }

private:
    ZevPtr<ZevBzip2Decoder> m_stream;
    bool m_done = false;
};

class ZevXzDecoder final : public ZevCoderStreamBase {
public:
    ZevXzDecoder() : ZevCoderStreamBase(false), m_input(kInputSize) {}
    ~ZevXzDecoder() override { lzma_end(&m_lzma); }
    std::uint64_t GetCoderValue() override { return 14; }

    void Begin() override
    {
        ZevCoderStreamBase::Begin();
        // Releases any state from an earlier decode before the reinitialisation, so Begin can run
        // again after a previous pass.
        lzma_end(&m_lzma);
        m_lzma = LZMA_STREAM_INIT;
        // LZMA_CONCATENATED lets one decoder run through xz streams laid back to back instead of
        // stopping after the first.
        if (lzma_stream_decoder(&m_lzma, kXzMemoryLimit, LZMA_CONCATENATED) != LZMA_OK)
            throw ZevException(kLibraryInitFailed);
        m_inputEnded = m_finished = false;
    }
    void End() override
    {
        lzma_end(&m_lzma);
        m_lzma = LZMA_STREAM_INIT;
        ZevCoderStreamBase::End();
    }

protected:
    std::uint32_t DoRead(void *buffer, std::uint32_t count) override
    {
        if (m_finished || count == 0)
            return 0;
        m_lzma.next_out = static_cast<std::uint8_t *>(buffer);
        m_lzma.avail_out = count;
        // The loop ends once at least one byte has come out, so a call returns partial output
        // rather than filling the buffer.
        while (m_lzma.avail_out == count) {
            // Input is refilled only when all of it has been consumed. A zero-byte read marks the
            // end of the input for good.
            if (m_lzma.avail_in == 0 && !m_inputEnded) {
                const std::uint32_t n = m_inner->Read(m_input.data(), kInputSize);
                m_bytesIn += n;
                m_inputEnded = n == 0;
                m_lzma.next_in = m_input.data();
                m_lzma.avail_in = n;
            }
            // Once the input has ended, the action switches to LZMA_FINISH. With
            // LZMA_CONCATENATED, only then can the decoder tell that no further stream follows and
            // return LZMA_STREAM_END.
            const lzma_ret r = lzma_code(&m_lzma, m_inputEnded ? LZMA_FINISH : LZMA_RUN);
            if (r == LZMA_STREAM_END) {
                m_finished = true;
                break;
            }
            if (r == LZMA_OK)
                continue;
            if (r == LZMA_MEM_ERROR || r == LZMA_MEMLIMIT_ERROR)
                throw ZevException(err::kNoMemory);
            if (r == LZMA_BUF_ERROR)
                throw ZevException(err::kBadCode); // the input ends inside the stream
            throw ZevException(err::kBadData);
        }
        // The bytes produced are count minus the unused room. For example, count 4096 with
        // avail_out 96 gives 4000.
        const std::uint32_t n = count - static_cast<std::uint32_t>(m_lzma.avail_out);
        m_bytesOut += n;
        return n;
    }

private:
    lzma_stream m_lzma = LZMA_STREAM_INIT;
    std::vector<std::uint8_t> m_input;
    bool m_inputEnded = false;
    bool m_finished = false;
};

class ZevZstdDecoder final : public ZevCoderStreamBase {
public:
    ZevZstdDecoder() : ZevCoderStreamBase(false), m_input(kInputSize) {}
    ~ZevZstdDecoder() override { ZSTD_freeDCtx(m_context); }
    std::uint64_t GetCoderValue() override { return 93; }

    void Begin() override
    {
        ZevCoderStreamBase::Begin();
        // The context is created once and kept across Begin calls. The reset clears both the
        // session and the parameters, so nothing carries over from a previous decode.
        if (!m_context)
            m_context = ZSTD_createDCtx();
        if (!m_context)
            throw ZevException(kLibraryInitFailed);
        ZSTD_DCtx_reset(m_context, ZSTD_reset_session_and_parameters);
        // An empty input window, so the first DoRead refills it.
        m_in = {m_input.data(), 0, 0};
        m_inputEnded = false;
        m_frameOpen = false;
    }

protected:
    std::uint32_t DoRead(void *buffer, std::uint32_t count) override
    {
        ZSTD_outBuffer out{buffer, count, 0};
        // The loop repeats until some output appears. One call can consume several buffers of
        // input that decode to nothing yet.
        while (out.pos == 0 && count != 0) {
            if (m_in.pos == m_in.size) {
                if (m_inputEnded)
                    break;
                const std::uint32_t n = m_inner->Read(m_input.data(), kInputSize);
                m_bytesIn += n;
                m_in = {m_input.data(), n, 0};
                // The end of the input is accepted only between frames. An empty file decodes to
                // zero bytes without an error.
                if (n == 0) {
                    m_inputEnded = true;
                    if (m_frameOpen)
                        throw ZevException(err::kBadCode); // the input ends inside a frame
                    break;
                }
            }
            const std::size_t r = ZSTD_decompressStream(m_context, &out, &m_in);
            if (ZSTD_isError(r)) {
                if (ZSTD_getErrorCode(r) == ZSTD_error_memory_allocation)
                    throw ZevException(err::kNoMemory);
                throw ZevException(err::kBadData);
            }
            // 0: a frame ended exactly here; anything else: more of the frame is to come.
            m_frameOpen = r != 0;
        }
        m_bytesOut += out.pos;
        return static_cast<std::uint32_t>(out.pos);
    }

private:
    ZSTD_DCtx *m_context = nullptr;
    std::vector<std::uint8_t> m_input;
    ZSTD_inBuffer m_in{nullptr, 0, 0};
    bool m_inputEnded = false;
    bool m_frameOpen = false;
};

// Shared by the three public factories. Each one creates the decoder and attaches `source` as its
// inner stream.
template <class Decoder> ZevPtr<ZevStream> make(ZevStream *source)
{
    auto decoder = ZevMake<Decoder>();
    decoder->Attach(source, 0, 0);
    return ZevPtr<ZevStream>(decoder.get());
}

} // namespace

ZevPtr<ZevStream> CreateBzip2FileDecoder(ZevStream *source)
{
    return make<ZevBzip2FileDecoder>(source);
}

ZevPtr<ZevStream> CreateXzDecoder(ZevStream *source)
{
    return make<ZevXzDecoder>(source);
}

ZevPtr<ZevStream> CreateZstdDecoder(ZevStream *source)
{
    return make<ZevZstdDecoder>(source);
}

} // namespace zev
