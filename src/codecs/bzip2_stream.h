// The reading decoder and the writing encoder of bzip2 data (ZIP method 12, bzip2 files), on
// libbzip2.
//
// It reads the compressed data from its inner stream in 32 KB pieces. A stream of more than one
// block, on a machine with more than one usable core, is decoded block by block on up to four
// worker threads (libbzip2 decoding each block) and handed out in order; results and errors are
// those of decoding the stream in one piece. When the bzip2 stream ends it puts the inner stream
// back by the bytes it read but did not need, so whatever follows the bzip2 data (another
// member, the next header) is not lost.
#pragma once

#include "io/coder_stream.h"

#include <cstdint>
#include <memory>

namespace zev {

struct Bzip2Piece; // a piece of a stream that is decoded on its own

class ZevBzip2Decoder : public ZevCoderStreamBase {
public:
    static constexpr std::uint32_t kClassId = 225;
    static constexpr std::uint32_t kMethod = 12;

    // Use CreateBzip2Decoder.
    ZevBzip2Decoder();
    ~ZevBzip2Decoder() override;

    // Decoded bytes; 0 once the bzip2 stream has ended. Errors: 404 for corrupt data, 405 when
    // the input ends inside the stream, 402 for any other library failure; 101 when the library
    // runs out of memory. A failed decoder keeps failing until it is attached again.
    // The counters are the compressed bytes consumed (in) and the bytes decoded (out).
    // The library's first call (BZ2_bzDecompressInit) failing is 401.
    std::uint64_t GetCoderValue() override { return kMethod; }
    // Starts the library's state: 401 when it cannot.
    void Begin() override;
    // Ends the library's state: 403 when it reports a failure.
    void End() override;

    // True once the end of the bzip2 stream was decoded.
    bool StreamEnded() const noexcept { return m_streamEnded; }

protected:
    std::uint32_t OwnClassId() const override { return kClassId; }
    std::uint32_t DoRead(void *buffer, std::uint32_t count) override;

private:
    struct State;
    class Blocks;
    // Decides, from the stream's start, whether its blocks are decoded on several threads.
    void decide();
    std::uint32_t readSequential(void *buffer, std::uint32_t count);
    std::uint32_t readParallel(std::uint8_t *buffer, std::uint32_t count);
    void advance();
    void accept(State &state, const std::shared_ptr<Bzip2Piece> &piece);
    void finishStream(std::uint64_t endMagic);
    void retryJoined(const std::shared_ptr<Bzip2Piece> &failed);
    bool haveBits(std::uint64_t bits);
    std::uint64_t bitsAt(std::uint64_t bit, unsigned count) const;
    bool findMagic(std::uint64_t from, std::uint64_t limit, std::uint64_t &at, bool &isEnd);
    std::shared_ptr<Bzip2Piece> nextPiece(std::uint64_t start, std::uint64_t searchFrom);

    std::unique_ptr<State> m_state;
    bool m_streamEnded = false;
    bool m_inputEnded = false;
    std::int32_t m_failure = 0;
};

// A bzip2 decoder attached to `source` (null: unattached until Attach).
ZevPtr<ZevBzip2Decoder> CreateBzip2Decoder(ZevStream *source);

// The writing coder of bzip2 data (ZIP method 12). What is written into it is compressed into the
// stream below through a 64 KB output buffer; Close ends the bzip2 stream.
class ZevBzip2Encoder : public ZevCoderStreamBase {
public:
    static constexpr std::uint32_t kClassId = 228;

    // Use CreateBzip2Encoder.
    explicit ZevBzip2Encoder(std::uint32_t blockSize);
    ~ZevBzip2Encoder() override;

    // The block size in units of 100 KB (1 to 9).
    std::uint64_t GetCoderValue() override { return m_blockSize; }
    // Starts the library's state: 401 when it cannot, 101 without memory.
    void Begin() override;
    // Finishes the stream and writes its tail: 403 when the library fails, or the error the
    // stream below raised. The library's state is released in every case.
    void End() override;

protected:
    std::uint32_t OwnClassId() const override { return kClassId; }
    // 402 when the library fails; errors of the stream below pass through.
    std::uint32_t DoWrite(const void *buffer, std::uint32_t count) override;

private:
    struct State;
    // Runs the library with `action` until it has taken all input (or, finishing, until the
    // stream end), writing whatever it produced.
    void pump(int action);

    std::unique_ptr<State> m_state;
    std::uint32_t m_blockSize;
};

// A bzip2 encoder writing into `below` (null: 104) with block size `blockSize` x 100 KB (0 and
// values above 9 become 9). Attached at once and ready for writing.
ZevPtr<ZevBzip2Encoder> CreateBzip2Encoder(ZevStream *below, std::uint32_t blockSize);

} // namespace zev
