// Writing gzip, bzip2, xz and zstd files.
#include "formats/gzip_bzip2/compressing_stream.h"

#include "codecs/bzip2_stream.h"
#include "codecs/codec_engine.h"
#include "codecs/crc32.h"
#include "codecs/deflate_pieces.h"
#include "formats/gzip_bzip2/gzip_header.h"
#include "foundation/exception.h"
#include "io/filter.h"

#include <lzma.h>
#include <zstd.h>

#include <algorithm>
#include <memory>
#include <new>
#include <thread>
#include <vector>

namespace zev {
namespace {

// Codes thrown by the xz and zstd coders: set-up failed, compressing failed, finishing failed.
constexpr int kInitFailed = 401;
constexpr int kCompressFailed = 402;
constexpr int kFinishFailed = 403;
// The buffer the xz coder fills before each write to the stream below.
constexpr std::uint32_t kOutputSize = 128 * 1024;

// 0 asks for one thread per core; hardware_concurrency may report 0, so the result is at least 1.
unsigned threadsOf(unsigned asked)
{
    return asked ? asked : std::max(1u, std::thread::hardware_concurrency());
}

// 0 means the default 6, and higher levels stop at 9; e.g. 12 becomes 9 and 1 stays 1.
std::uint32_t clampLevel(std::uint32_t level)
{
    return level == 0 ? 6 : std::min<std::uint32_t>(level, 9);
}

void writeAll(ZevStream &below, const void *bytes, std::size_t size)
{
    const auto *p = static_cast<const std::uint8_t *>(bytes);
    while (size > 0) {
        // Write takes a 32-bit count, so a large buffer goes down in pieces of at most 2^30 bytes;
        // any short write throws kShortWrite.
        const auto piece = static_cast<std::uint32_t>(std::min<std::size_t>(size, 1u << 30));
        if (below.Write(p, piece) != piece)
            throw ZevException(err::kShortWrite);
        p += piece;
        size -= piece;
    }
}

// Appends the value least significant byte first.
void putLe32(std::vector<std::uint8_t> &out, std::uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

// Counts what passes to the stream below: the compressed bytes the coder reports.
class CountingWriter final : public ZevFilter {
public:
    CountingWriter(ZevStream *below, std::uint64_t &count) : ZevFilter(below), m_count(count) {}
    std::uint32_t Write(const void *buffer, std::uint32_t count) override
    {
        // Counts what the stream below accepted, not what was offered.
        const std::uint32_t written = RequireInner().Write(buffer, count);
        m_count += written;
        return written;
    }

private:
    // Refers to the encoder's output counter, so the compressed bytes add to the same total as the
    // header and trailer.
    std::uint64_t &m_count;
};

// One gzip member: the header, the Deflate data cut into pieces that compress on every core and
// join into one stream (so the file is what gzip itself would call one member, with the size of
// the whole data in its trailer), then the CRC and size.
class GzipEncoder final : public ZevCoderStreamBase {
public:
    // Thread count and level are resolved once here, so each Begin reuses them.
    explicit GzipEncoder(const CompressionSetup &setup)
        : ZevCoderStreamBase(true), m_setup(setup), m_threads(threadsOf(setup.threads)),
          m_level(clampLevel(setup.level))
    {
    }
    std::uint64_t GetCoderValue() override { return 3; }

    void Begin() override
    {
        ZevCoderStreamBase::Begin();
        // Clearing the deflater, CRC and size makes a second Begin start a fresh member; the
        // header waits for the first write.
        m_deflater.reset();
        m_crc = 0;
        m_size = 0;
    }
    void End() override
    {
        // Only a started coder with a stream below writes anything; otherwise End just runs the
        // base End.
        if ((m_flags & coder_flag::kStarted) && m_inner) {
            try {
                // With no bytes written the header has not gone out yet; starting here makes empty
                // input still yield a header, empty Deflate data and a trailer.
                if (!m_deflater)
                    start();
                // Close flushes the last Deflate pieces before the trailer is written after them.
                m_deflater->Close();
                m_deflater.reset();
                std::vector<std::uint8_t> trailer;
                putLe32(trailer, m_crc);
                putLe32(trailer, static_cast<std::uint32_t>(m_size)); // the size modulo 2^32
                put(trailer);
            } catch (...) {
                m_deflater.reset();
                ZevCoderStreamBase::End();
                throw;
            }
        }
        ZevCoderStreamBase::End();
    }

protected:
    std::uint32_t DoWrite(const void *buffer, std::uint32_t count) override
    {
        if (!m_deflater)
            start();
        // CRC and size cover the uncompressed bytes; e.g. after writes of 3 and 5 bytes m_size is
        // 8.
        m_crc = Crc32(m_crc, static_cast<const std::uint8_t *>(buffer), count);
        m_size += count;
        writeAll(*m_deflater, buffer, count);
        m_bytesIn += count;
        return count;
    }

private:
    void start()
    {
        // The third argument is 2 at level 9, 4 at level 1 and 0 at every level between.
        put(MakeGzipHeader(m_setup.gzipName, m_setup.gzipTime,
                           m_level >= 9   ? 2
                           : m_level == 1 ? 4
                                          : 0));
        // The header goes straight down and is counted in put, the Deflate output through the
        // counting writer, so m_bytesOut covers both.
        auto counter = ZevMake<CountingWriter>(m_inner.get(), m_bytesOut);
        m_deflater = CreatePieceDeflater(counter.get(), 8, m_level, m_threads);
    }
    void put(const std::vector<std::uint8_t> &bytes)
    {
        writeAll(*m_inner, bytes.data(), bytes.size());
        m_bytesOut += bytes.size();
    }

    CompressionSetup m_setup;
    unsigned m_threads;
    std::uint32_t m_level;
    ZevPtr<ZevStream> m_deflater;
    std::uint32_t m_crc = 0;
    std::uint64_t m_size = 0;
};

class XzEncoder final : public ZevCoderStreamBase {
public:
    explicit XzEncoder(const CompressionSetup &setup)
        : ZevCoderStreamBase(true), m_setup(setup), m_output(kOutputSize)
    {
    }
    ~XzEncoder() override { release(); }
    std::uint64_t GetCoderValue() override { return 20; }

    void Begin() override
    {
        // Any earlier session is ended first, so Begin can run again on the same coder.
        release();
        m_stream = LZMA_STREAM_INIT;
        const auto preset = static_cast<std::uint32_t>(LibraryLevel(20, m_setup.level));
        const unsigned threads = threadsOf(m_setup.threads);
        lzma_ret result;
        // More than one thread selects the multithreaded encoder; both paths use the same preset
        // and a CRC64 check.
        if (threads > 1) {
            lzma_mt mt{};
            mt.threads = threads;
            mt.preset = preset;
            mt.check = LZMA_CHECK_CRC64;
            result = lzma_stream_encoder_mt(&m_stream, &mt);
        } else {
            result = lzma_easy_encoder(&m_stream, preset, LZMA_CHECK_CRC64);
        }
        if (result == LZMA_MEM_ERROR)
            throw ZevException(err::kNoMemory);
        if (result != LZMA_OK)
            throw ZevException(kInitFailed);
        // Set only once the encoder exists, so after a failed Begin both DoWrite and release treat
        // the coder as not running.
        m_running = true;
        ZevCoderStreamBase::Begin();
    }
    void End() override
    {
        // A finishing error is held until the lzma state is released and the base End has run,
        // then rethrown.
        std::exception_ptr failure;
        if (m_running && m_inner) {
            try {
                pump(nullptr, 0, LZMA_FINISH);
            } catch (...) {
                failure = std::current_exception();
            }
        }
        release();
        ZevCoderStreamBase::End();
        if (failure)
            std::rethrow_exception(failure);
    }

protected:
    std::uint32_t DoWrite(const void *buffer, std::uint32_t count) override
    {
        if (!m_running)
            throw ZevException(err::kStreamNotOpen);
        pump(static_cast<const std::uint8_t *>(buffer), count, LZMA_RUN);
        m_bytesIn += count;
        return count;
    }

private:
    void pump(const std::uint8_t *input, std::size_t size, lzma_action action)
    {
        // Each pass gives lzma a fresh output buffer and writes what it produced before judging
        // the result, so output from a failing call still reaches the stream below.
        m_stream.next_in = input;
        m_stream.avail_in = size;
        for (;;) {
            m_stream.next_out = m_output.data();
            m_stream.avail_out = m_output.size();
            const lzma_ret result = lzma_code(&m_stream, action);
            const std::size_t produced = m_output.size() - m_stream.avail_out;
            if (produced) {
                writeAll(*m_inner, m_output.data(), produced);
                m_bytesOut += produced;
            }
            // Only LZMA_FINISH reaches stream end, which ends the finishing loop.
            if (result == LZMA_STREAM_END)
                return;
            if (result == LZMA_MEM_ERROR)
                throw ZevException(err::kNoMemory);
            if (result != LZMA_OK)
                throw ZevException(action == LZMA_FINISH ? kFinishFailed : kCompressFailed);
            // While running, the loop stops once the input is consumed and the output buffer was
            // not filled; a full buffer may mean more output waits, so it loops again.
            if (action == LZMA_RUN && m_stream.avail_in == 0 && m_stream.avail_out != 0)
                return;
        }
    }
    void release()
    {
        // lzma_end runs only on a set-up state, and at most once per Begin since m_running is then
        // cleared.
        if (m_running)
            lzma_end(&m_stream);
        m_running = false;
    }

    CompressionSetup m_setup;
    lzma_stream m_stream = LZMA_STREAM_INIT;
    std::vector<std::uint8_t> m_output;
    bool m_running = false;
};

class ZstdEncoder final : public ZevCoderStreamBase {
public:
    explicit ZstdEncoder(const CompressionSetup &setup)
        : ZevCoderStreamBase(true), m_setup(setup), m_output(ZSTD_CStreamOutSize())
    {
    }
    ~ZstdEncoder() override { ZSTD_freeCCtx(m_context); }
    std::uint64_t GetCoderValue() override { return 21; }

    void Begin() override
    {
        // The context is created once and reused by later Begins; the reset clears both session
        // and parameters, so no earlier setting carries over.
        if (!m_context)
            m_context = ZSTD_createCCtx();
        if (!m_context)
            throw ZevException(err::kNoMemory);
        ZSTD_CCtx_reset(m_context, ZSTD_reset_session_and_parameters);
        const unsigned threads = threadsOf(m_setup.threads);
        if (ZSTD_isError(ZSTD_CCtx_setParameter(m_context, ZSTD_c_compressionLevel,
                                                LibraryLevel(21, m_setup.level))) ||
            ZSTD_isError(ZSTD_CCtx_setParameter(m_context, ZSTD_c_checksumFlag, 1)))
            throw ZevException(kInitFailed);
        // A library built without threads refuses workers: it then compresses on this thread.
        if (threads > 1)
            ZSTD_CCtx_setParameter(m_context, ZSTD_c_nbWorkers, static_cast<int>(threads));
        ZevCoderStreamBase::Begin();
    }
    void End() override
    {
        std::exception_ptr failure;
        // Finishing depends on the base class's started flag, as in the gzip coder.
        if ((m_flags & coder_flag::kStarted) && m_inner) {
            try {
                pump(nullptr, 0, ZSTD_e_end);
            } catch (...) {
                failure = std::current_exception();
            }
        }
        ZevCoderStreamBase::End();
        if (failure)
            std::rethrow_exception(failure);
    }

protected:
    std::uint32_t DoWrite(const void *buffer, std::uint32_t count) override
    {
        pump(buffer, count, ZSTD_e_continue);
        m_bytesIn += count;
        return count;
    }

private:
    void pump(const void *input, std::size_t size, ZSTD_EndDirective mode)
    {
        ZSTD_inBuffer in{input, size, 0};
        for (;;) {
            ZSTD_outBuffer out{m_output.data(), m_output.size(), 0};
            // The same buffer struct carries the input across passes, so in.pos keeps advancing
            // until the loop ends.
            const std::size_t left = ZSTD_compressStream2(m_context, &out, &in, mode);
            if (ZSTD_isError(left))
                throw ZevException(mode == ZSTD_e_end ? kFinishFailed : kCompressFailed);
            if (out.pos) {
                writeAll(*m_inner, m_output.data(), out.pos);
                m_bytesOut += out.pos;
            }
            // Ending repeats until the library reports nothing left to flush; continuing stops
            // once all input is taken, even if the library still holds data, which the ending pass
            // flushes.
            if (mode == ZSTD_e_end ? left == 0 : in.pos == in.size)
                return;
        }
    }

    CompressionSetup m_setup;
    ZSTD_CCtx *m_context = nullptr;
    std::vector<std::uint8_t> m_output;
};

} // namespace

int LibraryLevel(std::uint32_t type, std::uint32_t level)
{
    // The level is first clamped to 1 through 9, keeping the table index in range; e.g. 0 becomes
    // 6 and maps to 3, 9 maps to 19, 7 maps to 6.
    const std::uint32_t l = clampLevel(level);
    if (type == 21) {
        // 6, the usual default, is the library's own default (3); 9 its strongest usual level.
        static constexpr int kZstd[10] = {3, 1, 1, 2, 2, 3, 3, 6, 12, 19};
        return kZstd[l];
    }
    // Every other type uses the clamped level itself, e.g. 0 gives 6.
    return static_cast<int>(l);
}

ZevPtr<ZevCoderStream> CreateCompressingStream(ZevStream *below, const CompressionSetup &setup)
{
    if (!below)
        throw ZevException(err::kBadArgument);
    ZevPtr<ZevCoderStream> coder;
    switch (setup.type) {
    // The bzip2 encoder is built over below directly and returned without the Attach the other
    // coders get.
    case 1:
        return ZevPtr<ZevCoderStream>(
            CreateBzip2Encoder(below, static_cast<std::uint32_t>(LibraryLevel(1, setup.level)))
                .get());
    case 3:
        coder = ZevPtr<ZevCoderStream>(ZevMake<GzipEncoder>(setup).get());
        break;
    case 20:
        coder = ZevPtr<ZevCoderStream>(ZevMake<XzEncoder>(setup).get());
        break;
    case 21:
        coder = ZevPtr<ZevCoderStream>(ZevMake<ZstdEncoder>(setup).get());
        break;
    default:
        throw ZevException(err::kUnknownType);
    }
    // The gzip, xz and zstd coders are built unattached and joined to below here, before any
    // Begin.
    coder->Attach(below, 0, 0);
    return coder;
}

} // namespace zev
