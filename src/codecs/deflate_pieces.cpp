// Deflate in pieces joined by sync flushes, compressed on worker threads and written in order.
#include "codecs/deflate_pieces.h"

#include "codecs/codec_engine.h"
#include "codecs/deflate.h"
#include "foundation/exception.h"
#include "io/filter.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace zev {
namespace {

// One cut of the input. `started`, `done` and `failed` are read and written under m_lock, because
// the writing thread and the workers both look at them. `last` is set only on the piece that Close
// dispatches.
struct Piece {
    std::vector<std::uint8_t> input;
    std::vector<std::uint8_t> output;
    bool last = false;
    bool started = false;
    bool done = false;
    bool failed = false;
};

// Output callback handed to DeflateStart. `user` is the piece's output vector, so each chunk the
// engine emits is appended to it in order.
void appendOutput(const std::uint8_t *buffer, std::uint32_t size, void *user)
{
    auto &out = *static_cast<std::vector<std::uint8_t> *>(user);
    out.insert(out.end(), buffer, buffer + size);
}

// One piece, with a fresh history, appended to `output`: the last one ends the stream, the
// others end with a sync flush.
void compressPiece(void *work, std::uint16_t method, int level, const std::uint8_t *input,
                   std::size_t size, bool last, std::vector<std::uint8_t> &output)
{
    // Every piece starts the engine afresh, so no history crosses a cut. The flag is 1 for method
    // 8 and 0 for method 9.
    DeflateStart(appendOutput, work, &output, level, method == 8 ? 1 : 0);
    DeflateWrite(work, input, size);
    if (last)
        DeflateFinish(work);
    else
        DeflateFinishSync(work);
}

int effectiveLevel(std::uint32_t level)
{
    // Only the low 16 bits count. For example, 0x10003 gives 3, 0 gives 5 and 12 gives 9.
    level &= 0xFFFF;
    return level == 0 ? 5 : static_cast<int>(std::min<std::uint32_t>(level, 9));
}

// One engine work area, reused for every piece a thread compresses.
class Compressor {
public:
    Compressor(std::uint16_t method, int level) : m_method(method), m_level(level) {}
    void run(Piece &piece)
    {
        // Clearing the output lets one Compressor serve many pieces. The reserve guesses half the
        // input plus 64 bytes; it is only a size hint.
        piece.output.clear();
        piece.output.reserve(piece.input.size() / 2 + 64);
        compressPiece(m_work.Get(), m_method, m_level, piece.input.data(), piece.input.size(),
                      piece.last, piece.output);
    }

private:
    DeflateWorkArea m_work;
    std::uint16_t m_method;
    int m_level;
};

class PieceDeflater final : public ZevFilter {
public:
    PieceDeflater(ZevStream *below, std::uint16_t method, int level, unsigned threads)
        : ZevFilter(below), m_method(method), m_level(level), m_threads(threads)
    {
        m_current = std::make_shared<Piece>();
    }
    ~PieceDeflater() override { stopWorkers(); }

    std::uint32_t Read(void *, std::uint32_t) override { throw ZevException(err::kReadOfWriter); }

    std::uint32_t Write(const void *buffer, std::uint32_t count) override
    {
        RequireInner();
        const auto *bytes = static_cast<const std::uint8_t *>(buffer);
        std::uint32_t left = count;
        // Bytes are copied in steps of at most what fills the current piece. Writing exactly
        // kDeflatePiece bytes fills the piece but does not dispatch it; Close then marks it last,
        // so it comes out as a single final piece.
        while (left > 0) {
            // A full piece is sent off only once more input shows it is not the last.
            if (m_current->input.size() == kDeflatePiece)
                dispatch();
            if (m_current->input.capacity() < kDeflatePiece)
                m_current->input.reserve(kDeflatePiece);
            const std::uint32_t n = std::min<std::uint32_t>(
                left, kDeflatePiece - static_cast<std::uint32_t>(m_current->input.size()));
            m_current->input.insert(m_current->input.end(), bytes, bytes + n);
            bytes += n;
            left -= n;
        }
        return count;
    }

    void Flush() override {}

    std::uint64_t Seek(std::int64_t, int, std::int32_t) override
    {
        throw ZevException(err::kBadSeek);
    }

    std::uint32_t GetCapabilities(ZevStat *) override { return cap::kWritable; }

    void Close() override
    {
        // A null m_inner means Close already ran, so a second Close does nothing.
        if (!m_inner)
            return;
        try {
            m_current->last = true;
            dispatch();
            while (!m_pending.empty())
                writeOldest();
        } catch (...) {
            // On an error the workers are still joined and `below` is released before rethrowing,
            // so the destructor has no threads left to wait for.
            stopWorkers();
            m_inner.reset();
            throw;
        }
        stopWorkers();
        m_inner.reset();
    }

private:
    void dispatch()
    {
        // The next piece is put in place before compressing, so Write can keep appending to
        // m_current afterwards.
        std::shared_ptr<Piece> piece = std::move(m_current);
        m_current = std::make_shared<Piece>();
        // A last piece with no workers started means the whole entry fit in one piece. It is
        // compressed here, which makes its bytes match the plain encoder.
        if (m_threads <= 1 || (piece->last && m_workers.empty())) {
            // One thread, or an entry of a single piece: compressed here, nothing to wait for.
            if (!m_own)
                m_own = std::make_unique<Compressor>(m_method, m_level);
            m_own->run(*piece);
            piece->input = {};
            emit(*piece);
            return;
        }
        startWorkers();
        {
            std::lock_guard lock(m_lock);
            m_pending.push_back(piece);
        }
        m_wake.notify_one();
        // Backpressure: with 4 threads, once 9 pieces are pending the oldest is waited for and
        // written, bringing the count back to 8.
        while (m_pending.size() > 2 * static_cast<std::size_t>(m_threads))
            writeOldest();
    }

    void writeOldest()
    {
        // Callers make sure m_pending is not empty. Only the front piece is waited for, so output
        // keeps input order even when later pieces finish first.
        std::shared_ptr<Piece> piece;
        {
            std::unique_lock lock(m_lock);
            m_done.wait(lock, [&] { return m_pending.front()->done; });
            piece = m_pending.front();
            m_pending.pop_front();
        }
        // The piece is already off the queue. Any exception on the worker is reported here as
        // kNoMemory.
        if (piece->failed)
            throw ZevException(err::kNoMemory);
        emit(*piece);
    }

    void emit(const Piece &piece)
    {
        const std::uint8_t *p = piece.output.data();
        std::size_t left = piece.output.size();
        while (left > 0) {
            // Write takes a 32-bit count, so output goes down in chunks of at most 1 MiB. Any
            // short write is an error.
            const auto n = static_cast<std::uint32_t>(std::min<std::size_t>(left, 1u << 20));
            if (RequireInner().Write(p, n) != n)
                throw ZevException(err::kShortWrite);
            p += n;
            left -= n;
        }
    }

    void startWorkers()
    {
        // Workers are started once, on the first dispatch that needs them. All m_threads are
        // created together.
        if (!m_workers.empty())
            return;
        for (unsigned i = 0; i < m_threads; ++i)
            m_workers.emplace_back([this] { work(); });
    }

    void stopWorkers()
    {
        {
            std::lock_guard lock(m_lock);
            // m_stop is set under the lock, so a worker cannot check its wait predicate between
            // the store and the notify and then sleep forever. A worker in the middle of a piece
            // finishes it before it sees m_stop.
            m_stop = true;
        }
        m_wake.notify_all();
        for (auto &t : m_workers)
            t.join();
        m_workers.clear();
        m_pending.clear();
    }

    // Runs on a worker: takes the oldest piece nobody started, touches only that piece.
    void work()
    {
        std::unique_ptr<Compressor> compressor;
        for (;;) {
            std::shared_ptr<Piece> piece;
            {
                std::unique_lock lock(m_lock);
                // A worker wakes on stop or when any pending piece is unstarted. The scan below
                // takes the first such piece, so the oldest pieces, the ones writeOldest waits on,
                // start first.
                m_wake.wait(lock, [&] {
                    if (m_stop)
                        return true;
                    return std::any_of(m_pending.begin(), m_pending.end(),
                                       [](const auto &p) { return !p->started; });
                });
                if (m_stop)
                    return;
                for (auto &p : m_pending) {
                    if (!p->started) {
                        piece = p;
                        break;
                    }
                }
                // Marking the piece under the lock keeps two workers from taking the same one.
                piece->started = true;
            }
            bool failed = false;
            try {
                if (!compressor)
                    compressor = std::make_unique<Compressor>(m_method, m_level);
                compressor->run(*piece);
                piece->input = {};
            } catch (...) {
                failed = true;
            }
            {
                // notify_all is used because the writer waits only for the front piece, and the
                // piece finished here may be a later one.
                std::lock_guard lock(m_lock);
                piece->failed = failed;
                piece->done = true;
            }
            m_done.notify_all();
        }
    }

    std::uint16_t m_method;
    int m_level;
    unsigned m_threads;
    std::shared_ptr<Piece> m_current;
    std::unique_ptr<Compressor> m_own;
    std::mutex m_lock;
    std::condition_variable m_wake;
    std::condition_variable m_done;
    std::deque<std::shared_ptr<Piece>> m_pending; // in input order, written from the front
    std::vector<std::thread> m_workers;
    bool m_stop = false;
};

} // namespace

ZevPtr<ZevStream> CreatePieceDeflater(ZevStream *below, std::uint16_t method, std::uint32_t level,
                                      unsigned threads)
{
    // Only methods 8 and 9 are accepted. The level is normalised by effectiveLevel before the
    // filter sees it.
    if ((method != 8 && method != 9) || !below)
        throw ZevException(err::kBadArgument);
    return ZevPtr<ZevStream>(
        ZevMake<PieceDeflater>(below, method, effectiveLevel(level), threads).get());
}

void *DeflateWorkArea::Get()
{
    if (!m_area) {
        // One area serves both methods, sized for the larger need. The size is in bytes and
        // rounded up to whole 32-bit words: 10 bytes gives 3 words.
        const std::uint32_t size = std::max(CodecWorkSize(8), CodecWorkSize(9));
        m_area = std::make_unique_for_overwrite<std::uint32_t[]>(size / 4 + 1);
    }
    return m_area.get();
}

void DeflateInPieces(std::uint16_t method, std::uint32_t level, const std::uint8_t *input,
                     std::size_t size, std::vector<std::uint8_t> &output, DeflateWorkArea &work)
{
    if (method != 8 && method != 9)
        throw ZevException(err::kBadArgument);
    // As the stream cuts: full pieces, the last one possibly full as well, and one empty piece
    // for an empty input.
    std::size_t at = 0;
    // The do-while runs at least once, so empty input still gives one empty final piece. For 2.5
    // MiB the pieces are 1 MiB, 1 MiB and 0.5 MiB, and only the third is marked last.
    do {
        const std::size_t n = std::min<std::size_t>(kDeflatePiece, size - at);
        compressPiece(work.Get(), method, effectiveLevel(level), input + at, n, at + n == size,
                      output);
        at += n;
    } while (at < size);
}

} // namespace zev
