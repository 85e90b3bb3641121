// Writing gzip, bzip2, xz and zstd files.
#include "formats/gzip_bzip2/compressing_stream.h"

#include "codecs/bzip2_stream.h"
#include "codecs/codec_engine.h"
#include "codecs/crc32.h"
#include "codecs/deflate.h"
#include "foundation/exception.h"

#include <lzma.h>
#include <zstd.h>

#include <algorithm>
#include <deque>
#include <future>
#include <memory>
#include <new>
#include <thread>
#include <vector>

namespace zev {
namespace {

constexpr int kInitFailed = 401;
constexpr int kCompressFailed = 402;
constexpr int kFinishFailed = 403;
constexpr std::uint32_t kOutputSize = 128 * 1024;

unsigned threadsOf(unsigned asked)
{
    return asked ? asked : std::max(1u, std::thread::hardware_concurrency());
}

std::uint32_t clampLevel(std::uint32_t level)
{
    return level == 0 ? 6 : std::min<std::uint32_t>(level, 9);
}

void writeAll(ZevStream &below, const void *bytes, std::size_t size)
{
    const auto *p = static_cast<const std::uint8_t *>(bytes);
    while (size > 0) {
        const auto piece = static_cast<std::uint32_t>(std::min<std::size_t>(size, 1u << 30));
        if (below.Write(p, piece) != piece)
            throw ZevException(err::kShortWrite);
        p += piece;
        size -= piece;
    }
}

void putLe32(std::vector<std::uint8_t> &out, std::uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

// One whole gzip member of `input`: header, deflate data, trailer.
std::vector<std::uint8_t> gzipMember(const std::vector<std::uint8_t> &input, int level,
                                     const std::string &name, std::uint32_t time)
{
    std::vector<std::uint8_t> out;
    out.reserve(input.size() / 2 + 64 + name.size());
    const std::uint8_t extraFlags = level >= 9 ? 2 : level == 1 ? 4 : 0;
    out.insert(out.end(), {0x1F, 0x8B, 8, static_cast<std::uint8_t>(name.empty() ? 0 : 0x08)});
    putLe32(out, time);
    out.push_back(extraFlags);
    out.push_back(3); // Unix
    if (!name.empty()) {
        out.insert(out.end(), name.begin(), name.end());
        out.push_back(0);
    }
    const std::uint32_t words = (CodecWorkSize(8) + 3) / 4;
    std::unique_ptr<std::uint32_t[]> work;
    try {
        work = std::make_unique_for_overwrite<std::uint32_t[]>(words);
    } catch (const std::bad_alloc &) {
        throw ZevException(err::kNoMemory);
    }
    auto sink = [](const std::uint8_t *bytes, std::uint32_t size, void *user) {
        auto *target = static_cast<std::vector<std::uint8_t> *>(user);
        target->insert(target->end(), bytes, bytes + size);
    };
    DeflateStart(sink, work.get(), &out, level, 1);
    DeflateWrite(work.get(), input.data(), input.size());
    DeflateFinish(work.get());
    putLe32(out, Crc32(0, input.data(), input.size()));
    putLe32(out, static_cast<std::uint32_t>(input.size()));
    return out;
}

class GzipEncoder final : public ZevCoderStreamBase {
public:
    explicit GzipEncoder(const CompressionSetup &setup)
        : ZevCoderStreamBase(true), m_setup(setup), m_threads(threadsOf(setup.threads)),
          m_level(static_cast<int>(clampLevel(setup.level)))
    {
    }
    ~GzipEncoder() override
    {
        for (auto &pending : m_pending)
            if (pending.valid())
                pending.wait();
    }
    std::uint64_t GetCoderValue() override { return 3; }

    void Begin() override
    {
        ZevCoderStreamBase::Begin();
        m_chunk.clear();
        m_pending.clear();
        m_members = 0;
    }
    void End() override
    {
        if ((m_flags & coder_flag::kStarted) && m_inner) {
            try {
                if (!m_chunk.empty() || m_members == 0)
                    submit();
                while (!m_pending.empty())
                    writeOldest();
            } catch (...) {
                m_pending.clear();
                ZevCoderStreamBase::End();
                throw;
            }
        }
        ZevCoderStreamBase::End();
    }

protected:
    std::uint32_t DoWrite(const void *buffer, std::uint32_t count) override
    {
        const auto *p = static_cast<const std::uint8_t *>(buffer);
        std::uint32_t left = count;
        while (left > 0) {
            if (m_chunk.capacity() < kGzipMemberInput)
                m_chunk.reserve(kGzipMemberInput);
            const std::uint32_t room =
                kGzipMemberInput - static_cast<std::uint32_t>(m_chunk.size());
            const std::uint32_t take = std::min(room, left);
            m_chunk.insert(m_chunk.end(), p, p + take);
            p += take;
            left -= take;
            if (m_chunk.size() == kGzipMemberInput)
                submit();
        }
        m_bytesIn += count;
        return count;
    }

private:
    void submit()
    {
        // The first member carries the name and time; the others only what they must.
        const bool first = m_members++ == 0;
        std::string name = first ? m_setup.gzipName : std::string();
        const std::uint32_t time = first ? m_setup.gzipTime : 0;
        auto input = std::make_shared<std::vector<std::uint8_t>>(std::move(m_chunk));
        m_chunk = std::vector<std::uint8_t>();
        const int level = m_level;
        if (m_threads <= 1) {
            const auto member = gzipMember(*input, level, name, time);
            put(member);
            return;
        }
        // Enough members in flight to keep every thread busy while the oldest is written.
        while (m_pending.size() >= 2 * m_threads)
            writeOldest();
        m_pending.push_back(std::async(std::launch::async, [input, level, name, time] {
            return gzipMember(*input, level, name, time);
        }));
    }
    void writeOldest()
    {
        auto member = m_pending.front().get();
        m_pending.pop_front();
        put(member);
    }
    void put(const std::vector<std::uint8_t> &member)
    {
        writeAll(*m_inner, member.data(), member.size());
        m_bytesOut += member.size();
    }

    CompressionSetup m_setup;
    unsigned m_threads;
    int m_level;
    std::vector<std::uint8_t> m_chunk;
    std::deque<std::future<std::vector<std::uint8_t>>> m_pending;
    std::uint64_t m_members = 0;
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
        release();
        m_stream = LZMA_STREAM_INIT;
        const auto preset = static_cast<std::uint32_t>(LibraryLevel(20, m_setup.level));
        const unsigned threads = threadsOf(m_setup.threads);
        lzma_ret result;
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
        m_running = true;
        ZevCoderStreamBase::Begin();
    }
    void End() override
    {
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
            if (result == LZMA_STREAM_END)
                return;
            if (result == LZMA_MEM_ERROR)
                throw ZevException(err::kNoMemory);
            if (result != LZMA_OK)
                throw ZevException(action == LZMA_FINISH ? kFinishFailed : kCompressFailed);
            if (action == LZMA_RUN && m_stream.avail_in == 0 && m_stream.avail_out != 0)
                return;
        }
    }
    void release()
    {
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
            const std::size_t left = ZSTD_compressStream2(m_context, &out, &in, mode);
            if (ZSTD_isError(left))
                throw ZevException(mode == ZSTD_e_end ? kFinishFailed : kCompressFailed);
            if (out.pos) {
                writeAll(*m_inner, m_output.data(), out.pos);
                m_bytesOut += out.pos;
            }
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
    const std::uint32_t l = clampLevel(level);
    if (type == 21) {
        // 6, the usual default, is the library's own default (3); 9 its strongest usual level.
        static constexpr int kZstd[10] = {3, 1, 1, 2, 2, 3, 3, 6, 12, 19};
        return kZstd[l];
    }
    return static_cast<int>(l);
}

ZevPtr<ZevCoderStream> CreateCompressingStream(ZevStream *below, const CompressionSetup &setup)
{
    if (!below)
        throw ZevException(err::kBadArgument);
    ZevPtr<ZevCoderStream> coder;
    switch (setup.type) {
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
    coder->Attach(below, 0, 0);
    return coder;
}

} // namespace zev
