// The gzip decoder: every member of a gzip file through our inflate engine.
#include "formats/gzip_bzip2/gzip_header.h"
#include "formats/gzip_bzip2/single_file_archive.h"

#include "codecs/codec_engine.h"
#include "codecs/crc32.h"
#include "codecs/decoder_stream.h"
#include "codecs/inflate.h"
#include "foundation/exception.h"
#include "io/coder_stream.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <memory>
#include <vector>

namespace zev {
namespace {

// Each refill asks the source for up to this many bytes, minus the bytes kept at the front of the
// buffer.
constexpr std::uint32_t kBufferSize = 256 * 1024;
// Bytes kept in front of a refilled buffer, so that the engine's unused input (at most what
// its bit buffer holds besides the last chunk) can always be handed back.
constexpr std::uint32_t kKeep = 64;

// Input over the source stream that can give back what the engine did not use.
class GzipInput {
public:
    explicit GzipInput(ZevStream &source) : m_source(source), m_buffer(kBufferSize) {}

    std::uint32_t Read(std::uint8_t *out, std::uint32_t max)
    {
        // A refill happens only once every byte in the buffer has been given out. After the source
        // has ended, every later call returns 0 at once.
        if (m_pos == m_end && !refill())
            return 0;
        // A call returns at most what is left in the buffer, even when `max` is larger, so callers
        // that need an exact count must loop as ReadExact does.
        const std::uint32_t n = std::min(max, m_end - m_pos);
        std::memcpy(out, m_buffer.data() + m_pos, n);
        m_pos += n;
        return n;
    }
    // Returns false when the source ends early; the bytes already copied into `out` stay consumed.
    bool ReadExact(std::uint8_t *out, std::uint32_t count)
    {
        std::uint32_t done = 0;
        while (done < count) {
            const std::uint32_t n = Read(out + done, count - done);
            if (n == 0)
                return false;
            done += n;
        }
        return true;
    }
    // Hands back the last `count` bytes given.
    void Unread(std::uint32_t count)
    {
        // After a refill, only the kept bytes lie before m_pos, so at most 64 can be handed back.
        // A larger count is a codec failure rather than a read before the buffer's start.
        if (count > m_pos)
            throw ZevException(err::kCodecFailed);
        m_pos -= count;
    }

private:
    bool refill()
    {
        if (m_ended)
            return false;
        // With m_end = 262144, bytes 262080 to 262143 move to 0 to 63, new data land from 64, and
        // m_pos = 64 treats the kept bytes as already given.
        const std::uint32_t keep = std::min(m_end, kKeep);
        std::memmove(m_buffer.data(), m_buffer.data() + m_end - keep, keep);
        m_pos = m_end = keep;
        const std::uint32_t n = m_source.Read(m_buffer.data() + keep, kBufferSize - keep);
        if (n == 0) {
            m_ended = true;
            return false;
        }
        m_end += n;
        return true;
    }

    ZevStream &m_source;
    std::vector<std::uint8_t> m_buffer;
    std::uint32_t m_pos = 0, m_end = 0;
    bool m_ended = false;
};

class ZevGzipDecoder final : public ZevCoderStreamBase {
public:
    // The id GzipCrcMismatches passes to QueryInterface to tell whether a stream is this decoder.
    static constexpr std::uint32_t kClassId = 0x475B;

    ZevGzipDecoder() : ZevCoderStreamBase(false) {}

    void *QueryInterface(std::uint32_t id) override
    {
        return id == kClassId ? static_cast<ZevCoderStreamBase *>(this)
                              : ZevCoderStreamBase::QueryInterface(id);
    }
    std::uint32_t Read(void *, std::uint32_t) override { throw ZevException(err::kReadOfWriter); }
    std::uint64_t GetCoderValue() override { return 8; }

    void CopyTo(ZevStream *target, std::uint64_t size, std::uint64_t *bytesRead,
                std::uint64_t *bytesWritten) override
    {
        if (!target)
            throw ZevException(err::kBadArgument);
        ZevPtr<ZevStream> keepTarget(target);
        GzipInput input(RequireInner());
        m_target = target;
        m_limit = size;
        m_written = 0;
        // The engine's work area is allocated in whole 8-byte words, so a workSize of 100 gets 13
        // words, or 104 bytes.
        const std::uint32_t workSize = CodecWorkSize(kDecoderCode + 8);
        std::unique_ptr<std::uint64_t[]> work(new std::uint64_t[(workSize + 7) / 8]);
        std::uint64_t produced = 0;
        for (std::uint32_t member = 0;; ++member) {
            // The first member is always read, so input without a valid header throws from
            // ReadGzipHeader. Later members are read only when the gzip magic follows.
            if (member > 0 && !nextMemberFollows(input))
                break;
            // Only the header's bytes are consumed; its fields are not used.
            ReadGzipHeader([&](std::uint8_t *out, std::uint32_t n) { return input.Read(out, n); });
            m_crc = 0;
            m_memberSize = 0;
            m_input = &input;
            m_error = nullptr;
            std::uint32_t unused = 0;
            // The engine pulls input through readInput and pushes output through writeOutput, with
            // this decoder as the user pointer. `unused` counts input it took beyond the Deflate
            // data; that input is handed back so the trailer is read from its true start.
            const int result =
                InflateWithTail(&readInput, &writeOutput, work.get(), this, 1, &unused);
            // The callbacks store errors from the source or target instead of throwing inside the
            // engine. A stored error is rethrown before the engine's result is looked at.
            if (m_error)
                std::rethrow_exception(m_error);
            if (result != 0)
                throw ZevException(EngineResultError(result));
            input.Unread(unused);
            std::uint8_t trailer[8];
            if (!input.ReadExact(trailer, 8))
                throw ZevException(err::kBadCode); // the file ends inside the member
            // The trailer holds the CRC-32 and then the member's size modulo 2^32, both low byte
            // first. A 5 GiB member (5368709120 bytes) stores 1073741824.
            const std::uint32_t crc = trailer[0] | trailer[1] << 8 | trailer[2] << 16 |
                                      static_cast<std::uint32_t>(trailer[3]) << 24;
            const std::uint32_t isize = trailer[4] | trailer[5] << 8 | trailer[6] << 16 |
                                        static_cast<std::uint32_t>(trailer[7]) << 24;
            // A mismatch is counted, not thrown. The decoding pipe turns a nonzero count into a
            // check failure once the copy ends.
            if (crc != m_crc || isize != static_cast<std::uint32_t>(m_memberSize))
                ++m_mismatches;
            // `produced` includes bytes decoded past the limit, so bytesRead can exceed
            // bytesWritten.
            produced += m_memberSize;
        }
        m_bytesOut = produced;
        if (bytesRead)
            *bytesRead = produced;
        if (bytesWritten)
            *bytesWritten = m_written;
    }

    std::uint32_t Mismatches() const noexcept { return m_mismatches; }

private:
    // Another member starts here (gzip ignores what follows the last member when it is not
    // one: zero padding of tape blocks, or trailing garbage).
    static bool nextMemberFollows(GzipInput &input)
    {
        std::uint8_t magic[2];
        // On a short read or a wrong magic, the bytes read are not handed back, since decoding
        // ends there.
        const std::uint32_t n = input.Read(magic, 2);
        if (n == 2 && magic[0] == 0x1F && magic[1] == 0x8B) {
            input.Unread(2);
            return true;
        }
        return false;
    }

    static std::uint32_t readInput(std::uint8_t *buffer, std::uint32_t size, void *user)
    {
        auto *self = static_cast<ZevGzipDecoder *>(user);
        // Returning 0 after an error looks like the end of input to the engine.
        if (self->m_error)
            return 0;
        try {
            return self->m_input->Read(buffer, size);
        } catch (...) {
            self->m_error = std::current_exception();
            return 0;
        }
    }

    static void writeOutput(const std::uint8_t *buffer, std::uint32_t size, void *user)
    {
        auto *self = static_cast<ZevGzipDecoder *>(user);
        // The CRC and size cover every decoded byte, including bytes past the limit or after an
        // error, so the trailer check is of the whole member.
        self->m_crc = Crc32(self->m_crc, buffer, size);
        self->m_memberSize += size;
        if (self->m_error)
            return;
        try {
            // Output past m_limit is dropped: with a limit of 100, 90 written and size 32, only 10
            // bytes are written.
            const std::uint64_t room = self->m_limit - self->m_written;
            const auto n = static_cast<std::uint32_t>(std::min<std::uint64_t>(room, size));
            if (n != 0) {
                if (self->m_target->Write(buffer, n) != n)
                    throw ZevException(err::kShortWrite);
                self->m_written += n;
            }
        } catch (...) {
            self->m_error = std::current_exception();
        }
    }

    GzipInput *m_input = nullptr;
    ZevStream *m_target = nullptr;
    std::uint64_t m_limit = 0;
    std::uint64_t m_written = 0;
    std::uint64_t m_memberSize = 0;
    std::uint32_t m_crc = 0;
    std::uint32_t m_mismatches = 0;
    std::exception_ptr m_error;
};

} // namespace

ZevPtr<ZevStream> CreateGzipDecoder(ZevStream *source)
{
    auto decoder = ZevMake<ZevGzipDecoder>();
    decoder->Attach(source, 0, 0);
    return ZevPtr<ZevStream>(decoder.get());
}

std::uint32_t GzipCrcMismatches(ZevStream *gzipDecoder)
{
    // A null stream or any stream other than this decoder gives 0.
    auto *decoder = gzipDecoder ? static_cast<ZevCoderStreamBase *>(
                                      gzipDecoder->QueryInterface(ZevGzipDecoder::kClassId))
                                : nullptr;
    return decoder ? static_cast<ZevGzipDecoder *>(decoder)->Mismatches() : 0;
}

} // namespace zev
