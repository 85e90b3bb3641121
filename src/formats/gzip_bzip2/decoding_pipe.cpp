// The decoding pipe: a decoder that can only push its output, read as a stream.
//
// A thread runs the decoder's CopyTo into a bounded buffer; Read takes from it. Only the thread
// touches the decoder (and the streams below it) until it has ended, so the plain reference
// counts of those objects are never shared between threads; the buffer is the only meeting
// point, under one mutex.
#include "formats/gzip_bzip2/single_file_archive.h"

#include "foundation/exception.h"

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

namespace zev {
namespace {

constexpr std::size_t kPipeSize = 1 << 20;
// A decoder waiting for room is woken only once this much is free: a reader taking small pieces
// (the headers and small files of a tar) would otherwise wake it for every piece, and each
// hand-over between the threads costs more than the copy it allows.
constexpr std::size_t kRoomToWake = kPipeSize / 4;

struct PipeState {
    std::mutex lock;
    std::condition_variable roomFreed; // the decoder's wait
    std::condition_variable dataAdded; // the reader's wait
    bool writerWaiting = false;
    bool readerWaiting = false;
    std::vector<std::uint8_t> ring = std::vector<std::uint8_t>(kPipeSize);
    std::size_t head = 0, count = 0; // first unread byte, bytes unread
    bool producerDone = false;
    bool readerGone = false;
    std::exception_ptr error;
};

// The decoder's target: hands every write to the ring, waiting for room.
class PipeWriter final : public ZevImpl<ZevStream> {
public:
    explicit PipeWriter(PipeState &state) : m_state(state) {}
    void *QueryInterface(std::uint32_t id) override
    {
        return id == kInterfaceId ? static_cast<ZevStream *>(this) : nullptr;
    }
    std::uint32_t Read(void *, std::uint32_t) override { throw ZevException(err::kReadOfWriter); }
    std::uint32_t Write(const void *buffer, std::uint32_t count) override
    {
        const auto *bytes = static_cast<const std::uint8_t *>(buffer);
        std::uint32_t done = 0;
        std::unique_lock guard(m_state.lock);
        while (done < count) {
            if (!m_state.readerGone && m_state.count == kPipeSize) {
                m_state.writerWaiting = true;
                m_state.roomFreed.wait(guard, [&] {
                    return m_state.readerGone || kPipeSize - m_state.count >= kRoomToWake;
                });
                m_state.writerWaiting = false;
            }
            if (m_state.readerGone)
                throw ZevException(err::kCancelled);
            const std::size_t tail = (m_state.head + m_state.count) % kPipeSize;
            const std::size_t n = std::min({static_cast<std::size_t>(count - done),
                                            kPipeSize - m_state.count, kPipeSize - tail});
            // The free part is the decoder's alone: the copy needs no lock, and the reader is
            // not held up meanwhile.
            guard.unlock();
            std::memcpy(m_state.ring.data() + tail, bytes + done, n);
            guard.lock();
            m_state.count += n;
            done += static_cast<std::uint32_t>(n);
            if (m_state.readerWaiting)
                m_state.dataAdded.notify_one();
        }
        return count;
    }
    void Flush() override {}
    std::uint64_t Seek(std::int64_t, int, std::int32_t) override
    {
        throw ZevException(err::kBadSeek);
    }
    std::uint64_t Tell() override { throw ZevException(err::kBadSeek); }
    std::int32_t GetVolumeIndex() override { return 0; }
    std::int32_t GetVolumeCount() override { return 1; }
    bool IsOpen() override { return true; }
    void Reopen(ZevPtr<ZevStream> &out) override { out.reset(); }
    void Close() override {}
    void SetSize(std::uint64_t) override { throw ZevException(err::kCannotSetSize); }
    std::uint32_t GetCapabilities(ZevStat *record) override
    {
        if (record)
            record->SetMask(0);
        return cap::kWritable;
    }
    void SetSizeRelative(std::int64_t) override { throw ZevException(err::kCannotSetSize); }
    void CopyTo(ZevStream *, std::uint64_t, std::uint64_t *, std::uint64_t *) override
    {
        throw ZevException(err::kReadOfWriter);
    }

private:
    PipeState &m_state;
};

class ZevDecodingPipe final : public ZevImpl<ZevStream> {
public:
    explicit ZevDecodingPipe(ZevStream *decoder) : m_decoder(decoder) {}
    ~ZevDecodingPipe() override { stop(); }

    void *QueryInterface(std::uint32_t id) override
    {
        return id == kInterfaceId ? static_cast<ZevStream *>(this) : nullptr;
    }

    std::uint32_t Read(void *buffer, std::uint32_t count) override
    {
        if (m_closed)
            throw ZevException(err::kStreamNotOpen);
        start();
        auto *out = static_cast<std::uint8_t *>(buffer);
        std::unique_lock guard(m_state.lock);
        if (m_state.count == 0 && !m_state.producerDone) {
            m_state.readerWaiting = true;
            m_state.dataAdded.wait(guard,
                                   [&] { return m_state.count != 0 || m_state.producerDone; });
            m_state.readerWaiting = false;
        }
        if (m_state.count == 0) {
            if (m_state.error) {
                const std::exception_ptr error = m_state.error;
                m_state.error = nullptr;
                std::rethrow_exception(error);
            }
            m_atEnd = true;
            return 0;
        }
        std::uint32_t done = 0;
        while (done < count && m_state.count != 0) {
            const std::size_t n = std::min(
                {static_cast<std::size_t>(count - done), m_state.count, kPipeSize - m_state.head});
            // The unread part is the reader's alone until it gives it back.
            const std::uint8_t *from = m_state.ring.data() + m_state.head;
            guard.unlock();
            std::memcpy(out + done, from, n);
            guard.lock();
            m_state.head = (m_state.head + n) % kPipeSize;
            m_state.count -= n;
            done += static_cast<std::uint32_t>(n);
        }
        m_position += done;
        if (m_state.writerWaiting && kPipeSize - m_state.count >= kRoomToWake)
            m_state.roomFreed.notify_one();
        return done;
    }
    std::uint32_t Write(const void *, std::uint32_t) override
    {
        throw ZevException(err::kWriteOfReader);
    }
    void Flush() override {}
    // Only the position can be asked for; the pipe cannot move.
    std::uint64_t Seek(std::int64_t offset, int origin, std::int32_t) override
    {
        if (offset == 0 && origin == kSeekCurrent)
            return m_position;
        throw ZevException(err::kBadSeek);
    }
    std::uint64_t Tell() override { return m_position; }
    std::int32_t GetVolumeIndex() override { return 0; }
    std::int32_t GetVolumeCount() override { return 1; }
    bool IsOpen() override { return !m_closed; }
    void Reopen(ZevPtr<ZevStream> &out) override { out.reset(); }
    void Close() override
    {
        stop();
        m_closed = true;
    }
    void SetSize(std::uint64_t) override { throw ZevException(err::kCannotSetSize); }
    std::uint32_t GetCapabilities(ZevStat *record) override
    {
        if (record)
            record->SetMask(0);
        return cap::kReadable | cap::kTell | (m_atEnd ? cap::kAtEnd : 0);
    }
    void SetSizeRelative(std::int64_t) override { throw ZevException(err::kCannotSetSize); }
    void CopyTo(ZevStream *target, std::uint64_t size, std::uint64_t *bytesRead,
                std::uint64_t *bytesWritten) override
    {
        CopyStream(*this, target, size, bytesRead, bytesWritten);
    }

private:
    void start()
    {
        if (m_started)
            return;
        m_started = true;
        m_thread = std::thread([this] {
            std::exception_ptr error;
            try {
                ZevPtr<PipeWriter> writer = ZevMake<PipeWriter>(m_state);
                m_decoder->CopyTo(writer.get(), kCopyAll, nullptr, nullptr);
                if (GzipCrcMismatches(m_decoder.get()) != 0)
                    throw ZevException(err::kCheckFailed);
            } catch (...) {
                error = std::current_exception();
            }
            std::lock_guard guard(m_state.lock);
            m_state.error = error;
            m_state.producerDone = true;
            m_state.dataAdded.notify_one();
        });
    }

    void stop() noexcept
    {
        if (m_thread.joinable()) {
            {
                std::lock_guard guard(m_state.lock);
                m_state.readerGone = true;
                m_state.roomFreed.notify_one();
            }
            m_thread.join();
        }
        // The decoder was the thread's alone; it is let go here, on the reader's thread.
        if (m_decoder) {
            try {
                m_decoder->Close();
            } catch (...) {
            }
            m_decoder.reset();
        }
    }

    PipeState m_state;
    ZevPtr<ZevStream> m_decoder;
    std::thread m_thread;
    std::uint64_t m_position = 0;
    bool m_started = false;
    bool m_closed = false;
    bool m_atEnd = false;
};

} // namespace

ZevPtr<ZevStream> CreateDecodingPipe(ZevStream *decoder)
{
    if (!decoder)
        throw ZevException(err::kBadArgument);
    return ZevPtr<ZevStream>(ZevMake<ZevDecodingPipe>(decoder).get());
}

} // namespace zev
