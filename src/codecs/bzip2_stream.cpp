// The bzip2 reading decoder and writing encoder on libbzip2.
#include "codecs/bzip2_stream.h"

#include <bzlib.h>
#include <sched.h>

#include <algorithm>
#include <array>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace zev {
namespace {

constexpr std::uint32_t kInputSize = 32768;
constexpr std::int32_t kInitFailed = 401; // the library could not start
constexpr std::int32_t kEndFailed = 403;  // the library reported a failure when ending

// Independent blocks. A bzip2 stream is "BZh" and a size digit, then blocks that each start with
// a 48-bit magic (on any bit boundary) and their own CRC, then a 48-bit end magic and the CRC of
// the whole stream. A block decodes on its own once it is given a header and an end of its
// own, so the blocks of a long stream are decoded by libbzip2 on every core and handed out in
// order. The magics can occur by chance inside compressed data: a piece cut at such a place
// fails to decode, and is then decoded again joined with the next piece, as often as needed;
// a piece that still fails gives the error libbzip2 gives for it, which is the error of decoding
// the stream from its start, since nothing in a block depends on the blocks before it.
constexpr std::uint64_t kBlockMagic = 0x314159265359ull;
constexpr std::uint64_t kEndMagic = 0x177245385090ull;
constexpr std::uint64_t kMagicMask = 0xFFFFFFFFFFFFull;
// No block of a valid stream comes near this many compressed bytes (900 KB of input at most):
// a piece that finds no magic this far is decoded as it is, and fails as libbzip2 decides.
constexpr std::uint64_t kPieceLimitBits = std::uint64_t{4} << 23;
constexpr std::uint32_t kRawChunk = kInputSize;
constexpr unsigned kMaxThreads = 4;

using Bytes = std::vector<std::uint8_t>;

// The cores this process may run on (a process confined to one core gains nothing from threads).
unsigned usableCores()
{
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof(set), &set) == 0)
        return static_cast<unsigned>(CPU_COUNT(&set));
    return std::thread::hardware_concurrency();
}

// Appends `count` bits of `src` starting at bit `from` (most significant bit first) to `out`,
// which holds `outBits` bits.
void appendBits(Bytes &out, std::uint64_t &outBits, const std::uint8_t *src, std::uint64_t from,
                std::uint64_t count)
{
    out.resize((outBits + count + 7) / 8, 0);
    auto putBit = [&](unsigned bit) {
        if (bit)
            out[outBits >> 3] |= static_cast<std::uint8_t>(0x80u >> (outBits & 7));
        ++outBits;
    };
    auto getBit = [&](std::uint64_t at) { return (src[at >> 3] >> (7 - (at & 7))) & 1u; };
    while (count != 0 && (outBits & 7) != 0) {
        putBit(getBit(from++));
        --count;
    }
    const unsigned shift = static_cast<unsigned>(from & 7);
    const std::uint8_t *in = src + (from >> 3);
    std::uint8_t *dst = out.data() + (outBits >> 3);
    const std::uint64_t whole = count / 8;
    if (shift == 0) {
        std::memcpy(dst, in, whole);
    } else {
        for (std::uint64_t i = 0; i < whole; ++i)
            dst[i] = static_cast<std::uint8_t>((in[i] << shift) | (in[i + 1] >> (8 - shift)));
    }
    outBits += whole * 8;
    from += whole * 8;
    count -= whole * 8;
    while (count-- != 0)
        putBit(getBit(from++));
}

void appendValue(Bytes &out, std::uint64_t &outBits, std::uint64_t value, unsigned bits)
{
    std::uint8_t be[8];
    for (unsigned i = 0; i < 8; ++i)
        be[i] = static_cast<std::uint8_t>(value >> (56 - 8 * i));
    appendBits(out, outBits, be, 64 - bits, bits);
}

std::int32_t resultError(int result)
{
    switch (result) {
    case BZ_DATA_ERROR:
        return err::kBadData;
    case BZ_MEM_ERROR:
        return err::kNoMemory;
    default:
        return err::kCodecFailed;
    }
}

// The library's memory for one thread, kept from block to block: a fresh block state would
// otherwise cost a few megabytes of new pages for every block.
class LibraryMemory {
public:
    LibraryMemory() = default;
    LibraryMemory(const LibraryMemory &) = delete;
    LibraryMemory &operator=(const LibraryMemory &) = delete;
    ~LibraryMemory()
    {
        for (const Block &block : m_blocks)
            std::free(block.memory);
    }

    static void *allocate(void *opaque, int items, int size)
    {
        auto &self = *static_cast<LibraryMemory *>(opaque);
        const std::size_t bytes = static_cast<std::size_t>(items) * static_cast<std::size_t>(size);
        for (Block &block : self.m_blocks) {
            if (!block.used && block.size == bytes) {
                block.used = true;
                return block.memory;
            }
        }
        // Blocks of sizes no longer asked for (another block size) make room.
        if (self.m_blocks.size() >= 8) {
            std::erase_if(self.m_blocks, [](const Block &block) {
                if (!block.used)
                    std::free(block.memory);
                return !block.used;
            });
        }
        void *memory = std::malloc(bytes);
        if (memory) {
            try {
                self.m_blocks.push_back({memory, bytes, true});
            } catch (const std::bad_alloc &) {
                std::free(memory);
                return nullptr;
            }
        }
        return memory;
    }
    static void release(void *opaque, void *memory)
    {
        auto &self = *static_cast<LibraryMemory *>(opaque);
        for (Block &block : self.m_blocks) {
            if (block.memory == memory) {
                block.used = false;
                return;
            }
        }
        std::free(memory);
    }

private:
    struct Block {
        void *memory;
        std::size_t size;
        bool used;
    };
    std::vector<Block> m_blocks;
};

// Decodes one self-contained stream made of pieces; the error as the sequential decoder reports
// it (0 on success). What was decoded before a failure stays in `out`.
std::int32_t decodeWhole(const Bytes &in, Bytes &out, LibraryMemory &memory)
{
    bz_stream s{};
    s.bzalloc = &LibraryMemory::allocate;
    s.bzfree = &LibraryMemory::release;
    s.opaque = &memory;
    if (BZ2_bzDecompressInit(&s, 0, 0) != BZ_OK)
        return kInitFailed;
    std::int32_t error = 0;
    try {
        s.next_in = reinterpret_cast<char *>(const_cast<std::uint8_t *>(in.data()));
        s.avail_in = static_cast<unsigned>(in.size());
        std::size_t produced = 0;
        out.resize(std::max(out.capacity(), std::size_t{1} << 20));
        for (;;) {
            if (out.size() - produced < 65536)
                out.resize(out.size() * 2);
            s.next_out = reinterpret_cast<char *>(out.data() + produced);
            s.avail_out =
                static_cast<unsigned>(std::min<std::size_t>(out.size() - produced, 1u << 30));
            const unsigned inBefore = s.avail_in;
            const unsigned outBefore = s.avail_out;
            const int result = BZ2_bzDecompress(&s);
            produced += outBefore - s.avail_out;
            if (result == BZ_STREAM_END)
                break;
            if (result != BZ_OK) {
                error = resultError(result);
                break;
            }
            if (s.avail_in == inBefore && s.avail_out == outBefore) {
                error = s.avail_in == 0 ? err::kBadCode : err::kCodecFailed;
                break;
            }
        }
        out.resize(produced);
    } catch (const std::bad_alloc &) {
        error = err::kNoMemory;
    }
    BZ2_bzDecompressEnd(&s);
    return error;
}

} // namespace

// One piece of the stream: bits [start, end) of the compressed data, from a block magic to the
// next magic found (or to where the input or the search ended).
struct Bzip2Piece {
    std::uint64_t start = 0;
    std::uint64_t end = 0;
    bool endsStream = false; // `end` is an end magic
    bool open = false;       // no magic ends it: decoded without an end of its own
    std::uint32_t crc = 0;   // the block's CRC as stored after its magic
    Bytes input;             // the piece as a stream of its own
    Bytes output;
    std::int32_t error = 0;
    bool done = false;
};

// The worker threads and the pieces they decode, in stream order.
class ZevBzip2Decoder::Blocks {
public:
    explicit Blocks(unsigned threads) : m_threadCount(threads) {}
    ~Blocks() { stop(); }

    void submit(const std::shared_ptr<Bzip2Piece> &piece)
    {
        if (m_threads.empty()) {
            for (unsigned i = 0; i < m_threadCount; ++i)
                m_threads.emplace_back([this] { work(); });
        }
        {
            std::lock_guard lock(m_mutex);
            m_queue.push_back(piece);
        }
        m_wake.notify_one();
    }
    void wait(const Bzip2Piece &piece)
    {
        std::unique_lock lock(m_mutex);
        m_doneSignal.wait(lock, [&] { return piece.done; });
    }
    // Takes back the memory of output handed out, for the pieces to come.
    void recycle(Bytes &&output)
    {
        if (output.capacity() == 0)
            return;
        std::lock_guard lock(m_mutex);
        if (m_spare.size() < m_threadCount + 1)
            m_spare.push_back(std::move(output));
    }
    // Forgets the pieces not yet started (the running ones finish on their own copies).
    void drop()
    {
        std::lock_guard lock(m_mutex);
        m_queue.clear();
    }
    void stop()
    {
        {
            std::lock_guard lock(m_mutex);
            m_stopping = true;
            m_queue.clear();
        }
        m_wake.notify_all();
        for (std::thread &t : m_threads)
            t.join();
        m_threads.clear();
        m_stopping = false;
    }

private:
    void work()
    {
        LibraryMemory memory;
        for (;;) {
            std::shared_ptr<Bzip2Piece> piece;
            {
                std::unique_lock lock(m_mutex);
                m_wake.wait(lock, [&] { return m_stopping || !m_queue.empty(); });
                if (m_stopping)
                    return;
                piece = std::move(m_queue.front());
                m_queue.pop_front();
                if (!m_spare.empty()) {
                    piece->output = std::move(m_spare.back());
                    m_spare.pop_back();
                }
            }
            const std::int32_t error = decodeWhole(piece->input, piece->output, memory);
            {
                std::lock_guard lock(m_mutex);
                piece->error = error;
                piece->done = true;
            }
            m_doneSignal.notify_all();
        }
    }

    unsigned m_threadCount;
    std::vector<std::thread> m_threads;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::condition_variable m_doneSignal;
    std::deque<std::shared_ptr<Bzip2Piece>> m_queue;
    std::vector<Bytes> m_spare;
    bool m_stopping = false;
};

namespace {
} // namespace

struct ZevBzip2Decoder::State {
    bz_stream stream{};
    bool running = false;
    std::vector<std::uint8_t> input;

    enum class Mode { kUndecided, kSequential, kParallel } mode = Mode::kUndecided;
    // Compressed bytes read from the stream's start, from absolute byte rawStart on: while
    // deciding, then the bits of the pieces not yet decoded.
    Bytes raw;
    std::uint64_t rawStart = 0;
    char level = '9';
    std::uint64_t nextStart = 0;  // bit where the next piece to hand out starts
    bool dispatchStopped = false; // the last piece handed to the workers ends the stream
    std::deque<std::shared_ptr<Bzip2Piece>> inFlight;
    Bytes current; // decoded bytes being handed out
    std::size_t currentPos = 0;
    std::uint32_t combined = 0;    // the stream CRC of the blocks handed out
    std::int32_t pendingError = 0; // reported once `current` is handed out
    bool finished = false;
    std::unique_ptr<Blocks> blocks;
    unsigned threads = 0;

    void resetBlocks()
    {
        blocks.reset();
        mode = Mode::kUndecided;
        raw.clear();
        raw.shrink_to_fit();
        rawStart = 0;
        nextStart = 0;
        dispatchStopped = false;
        inFlight.clear();
        current.clear();
        currentPos = 0;
        combined = 0;
        pendingError = 0;
        finished = false;
    }
};

ZevBzip2Decoder::ZevBzip2Decoder() : ZevCoderStreamBase(false) {}

ZevBzip2Decoder::~ZevBzip2Decoder()
{
    if (m_state && m_state->running)
        BZ2_bzDecompressEnd(&m_state->stream);
    if (m_state)
        m_state->resetBlocks();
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
    m_state->resetBlocks();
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
    if (m_state)
        m_state->resetBlocks();
    ZevCoderStreamBase::End();
    if (result != BZ_OK)
        throw ZevException(kEndFailed);
}

std::uint32_t ZevBzip2Decoder::DoRead(void *buffer, std::uint32_t count)
{
    if (m_failure != 0)
        throw ZevException(m_failure);
    if (count == 0)
        return 0;
    if (!buffer)
        throw ZevException(err::kBadArgument);
    if (!m_state || !m_state->running)
        throw ZevException(err::kStreamNotOpen);
    if (m_state->mode == State::Mode::kUndecided)
        decide();
    if (m_state->mode == State::Mode::kParallel)
        return readParallel(static_cast<std::uint8_t *>(buffer), count);
    if (m_streamEnded)
        return 0;
    return readSequential(buffer, count);
}

std::uint32_t ZevBzip2Decoder::readSequential(void *buffer, std::uint32_t count)
{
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

bool ZevBzip2Decoder::haveBits(std::uint64_t bits)
{
    State &st = *m_state;
    while ((st.rawStart + st.raw.size()) * 8 < bits) {
        if (m_inputEnded)
            return false;
        const std::size_t had = st.raw.size();
        st.raw.resize(had + kRawChunk);
        const std::uint32_t got = m_inner->Read(st.raw.data() + had, kRawChunk);
        st.raw.resize(had + got);
        if (got == 0)
            m_inputEnded = true;
    }
    return true;
}

// `count` (at most 57) bits from absolute bit `bit`, which must be buffered.
std::uint64_t ZevBzip2Decoder::bitsAt(std::uint64_t bit, unsigned count) const
{
    const State &st = *m_state;
    const std::uint64_t first = bit / 8 - st.rawStart;
    const std::uint64_t last = (bit + count - 1) / 8 - st.rawStart;
    std::uint64_t v = 0;
    for (std::uint64_t i = first; i <= last; ++i)
        v = (v << 8) | st.raw[i];
    const unsigned tail = static_cast<unsigned>(8 * (last - first + 1) - (bit % 8) - count);
    return (v >> tail) & ((std::uint64_t{1} << count) - 1);
}

// The first block or end magic at a bit position in [from, limit); false when the input ends
// or the limit comes first.
bool ZevBzip2Decoder::findMagic(std::uint64_t from, std::uint64_t limit, std::uint64_t &at,
                                bool &isEnd)
{
    // The third and fourth bytes of a magic that starts at bit `shift` of a byte are fully
    // inside the magic: two tables of those bytes rule out all but about one byte in two
    // thousand with two look-ups per byte (the third byte alone left one in sixteen).
    struct Tables {
        std::array<std::uint8_t, 256> third{};
        std::array<std::uint8_t, 256> fourth{};
    };
    static constexpr Tables kTables = [] {
        Tables t;
        for (unsigned shift = 0; shift < 8; ++shift) {
            const auto bit = static_cast<std::uint8_t>(1u << shift);
            for (const std::uint64_t magic : {kBlockMagic, kEndMagic}) {
                t.third[(magic >> (24 + shift)) & 0xFF] |= bit;
                t.fourth[(magic >> (16 + shift)) & 0xFF] |= bit;
            }
        }
        return t;
    }();
    State &st = *m_state;
    std::uint64_t p = from;
    while (p < limit) {
        // A run of places whose 48 bits are all buffered (reading one chunk more at most).
        if (!haveBits(p + 48 + 8 * 64) && !haveBits(p + 48))
            return false;
        const std::uint64_t buffered = (st.rawStart + st.raw.size()) * 8;
        const std::uint64_t stop = std::min(limit, buffered - 47);
        // Every byte scanned starts a place below `stop`, so its fourth byte is buffered.
        const std::uint8_t *data = st.raw.data();
        const std::uint64_t base = st.rawStart;
        for (std::uint64_t byte = p / 8; byte * 8 < stop; ++byte) {
            const std::uint8_t *bytes = data + (byte - base);
            const unsigned shifts = kTables.third[bytes[2]] & kTables.fourth[bytes[3]];
            if (shifts == 0)
                continue;
            for (unsigned shift = 0; shift < 8; ++shift) {
                const std::uint64_t q = byte * 8 + shift;
                if (!(shifts & (1u << shift)) || q < p)
                    continue;
                if (q >= stop)
                    break;
                const std::uint64_t v = bitsAt(q, 48);
                if (v == kBlockMagic || v == kEndMagic) {
                    at = q;
                    isEnd = v == kEndMagic;
                    return true;
                }
            }
        }
        p = stop;
        if (stop == limit)
            return false;
    }
    return false;
}

// The piece that starts at the block magic at `start`, ended by the first magic found from
// `searchFrom` on, as a stream of its own.
std::shared_ptr<Bzip2Piece> ZevBzip2Decoder::nextPiece(std::uint64_t start,
                                                       std::uint64_t searchFrom)
{
    State &st = *m_state;
    auto piece = std::make_shared<Bzip2Piece>();
    piece->start = start;
    std::uint64_t at = 0;
    bool isEnd = false;
    const std::uint64_t limit = start + kPieceLimitBits;
    if (findMagic(searchFrom, limit, at, isEnd)) {
        piece->end = at;
        piece->endsStream = isEnd;
    } else {
        piece->open = true;
        piece->end = std::min(limit, (st.rawStart + st.raw.size()) * 8);
    }
    if (haveBits(start + 80) && piece->end >= start + 80)
        piece->crc = static_cast<std::uint32_t>(bitsAt(start + 48, 32));
    Bytes &in = piece->input;
    in.reserve((piece->end - start) / 8 + 20);
    in = {'B', 'Z', 'h', static_cast<std::uint8_t>(st.level)};
    std::uint64_t bits = 32;
    const std::uint64_t from = start - st.rawStart * 8;
    appendBits(in, bits, st.raw.data(), from, piece->end - start);
    if (!piece->open) {
        appendValue(in, bits, kEndMagic, 48);
        appendValue(in, bits, piece->crc, 32);
    }
    return piece;
}

void ZevBzip2Decoder::decide()
{
    State &st = *m_state;
    st.mode = State::Mode::kSequential;
    const unsigned threads = std::min(usableCores(), kMaxThreads);
    if (threads >= 2 && haveBits(32) && std::memcmp(st.raw.data(), "BZh", 3) == 0 &&
        st.raw[3] >= '1' && st.raw[3] <= '9' && haveBits(80) && bitsAt(32, 48) == kBlockMagic) {
        st.level = static_cast<char>(st.raw[3]);
        std::uint64_t at = 0;
        bool isEnd = false;
        // A stream of one block gains nothing: it is decoded as it comes.
        if (findMagic(80, 32 + kPieceLimitBits, at, isEnd) && !isEnd) {
            st.mode = State::Mode::kParallel;
            st.nextStart = 32;
            st.threads = threads;
            st.blocks = std::make_unique<Blocks>(threads);
            return;
        }
    }
    // The bytes read while deciding are the sequential decoder's first input.
    if (!st.raw.empty()) {
        st.stream.next_in = reinterpret_cast<char *>(st.raw.data());
        st.stream.avail_in = static_cast<unsigned>(st.raw.size());
    }
}

std::uint32_t ZevBzip2Decoder::readParallel(std::uint8_t *buffer, std::uint32_t count)
{
    State &st = *m_state;
    std::uint32_t total = 0;
    while (total < count) {
        if (st.currentPos < st.current.size()) {
            const auto n = static_cast<std::uint32_t>(
                std::min<std::size_t>(count - total, st.current.size() - st.currentPos));
            std::memcpy(buffer + total, st.current.data() + st.currentPos, n);
            st.currentPos += n;
            total += n;
            continue;
        }
        if (st.pendingError != 0) {
            // What was decoded before the failure goes out first.
            if (total != 0)
                break;
            m_failure = st.pendingError;
            throw ZevException(m_failure);
        }
        if (st.finished)
            break;
        advance();
    }
    m_bytesOut += total;
    return total;
}

// Makes the next piece's output current, or records the end or the failure.
void ZevBzip2Decoder::advance()
{
    State &st = *m_state;
    // One piece per thread and the one being handed out keep every core busy. They bound the
    // memory: a piece is at most kPieceLimitBits of input and one block's output (900,000
    // symbols, which runs of equal bytes can make about 46 MB in the worst case).
    while (!st.dispatchStopped && st.inFlight.size() < st.threads + 1) {
        auto piece = nextPiece(st.nextStart, st.nextStart + 80);
        st.inFlight.push_back(piece);
        st.blocks->submit(piece);
        if (piece->endsStream || piece->open)
            st.dispatchStopped = true;
        else
            st.nextStart = piece->end;
    }
    if (st.inFlight.empty()) {
        // Nothing ended the stream: its input ran out.
        st.pendingError = err::kBadCode;
        return;
    }
    std::shared_ptr<Bzip2Piece> front = st.inFlight.front();
    st.inFlight.pop_front();
    st.blocks->wait(*front);
    if (front->error == 0) {
        accept(st, front);
        return;
    }
    if (front->error == err::kNoMemory || front->error == kInitFailed || front->open) {
        st.current = std::move(front->output);
        st.currentPos = 0;
        st.pendingError = front->error;
        return;
    }
    retryJoined(front);
}

void ZevBzip2Decoder::accept(State &st, const std::shared_ptr<Bzip2Piece> &piece)
{
    st.blocks->recycle(std::move(st.current));
    st.current = std::move(piece->output);
    st.currentPos = 0;
    st.combined = ((st.combined << 1) | (st.combined >> 31)) ^ piece->crc;
    m_bytesIn = piece->end / 8;
    if (piece->endsStream) {
        finishStream(piece->end);
        return;
    }
    st.nextStart = std::max(st.nextStart, piece->end);
    // Bytes before the oldest piece still needed are dropped now and then, not at every piece.
    const std::uint64_t keep =
        (st.inFlight.empty() ? st.nextStart : st.inFlight.front()->start) / 8;
    if (keep - st.rawStart > (std::uint64_t{4} << 20)) {
        st.raw.erase(st.raw.begin(),
                     st.raw.begin() + static_cast<std::ptrdiff_t>(keep - st.rawStart));
        st.rawStart = keep;
    }
}

void ZevBzip2Decoder::finishStream(std::uint64_t endMagic)
{
    State &st = *m_state;
    if (!haveBits(endMagic + 80)) {
        st.pendingError = err::kBadCode;
        return;
    }
    if (static_cast<std::uint32_t>(bitsAt(endMagic + 48, 32)) != st.combined) {
        st.pendingError = err::kBadData;
        return;
    }
    const std::uint64_t endByte = (endMagic + 80 + 7) / 8;
    m_bytesIn = endByte;
    st.finished = true;
    m_streamEnded = true;
    const std::uint64_t unused = st.rawStart + st.raw.size() - endByte;
    if (unused != 0) {
        // As the sequential decoder does: whatever follows the stream goes back.
        try {
            m_inner->Seek(-static_cast<std::int64_t>(unused), kSeekCurrent, kCurrentVolume);
        } catch (const ZevException &e) {
            if (e.code != err::kBadSeek)
                throw;
        }
    }
    st.raw.clear();
}

// A piece that failed may have been cut at a magic that was only data: it is decoded again
// joined with the pieces after it until it decodes or no magic is left within reach.
void ZevBzip2Decoder::retryJoined(const std::shared_ptr<Bzip2Piece> &failed)
{
    State &st = *m_state;
    st.blocks->drop();
    st.inFlight.clear();
    st.dispatchStopped = false;
    std::shared_ptr<Bzip2Piece> last = failed;
    LibraryMemory memory;
    while (!last->open) {
        auto joined = nextPiece(failed->start, last->end + 1);
        joined->error = decodeWhole(joined->input, joined->output, memory);
        if (joined->error == 0) {
            st.nextStart = joined->end;
            if (joined->endsStream || joined->open)
                st.dispatchStopped = true;
            accept(st, joined);
            return;
        }
        last = joined;
        if (joined->error == err::kNoMemory || joined->error == kInitFailed)
            break;
    }
    st.current = std::move(last->output);
    st.currentPos = 0;
    st.pendingError = last->error;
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
