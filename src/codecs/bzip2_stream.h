// The reading decoder of bzip2 data (ZIP method 12, bzip2 files), on libbzip2.
//
// It reads the compressed data from its inner stream through a 32 KB buffer. When the bzip2
// stream ends it puts the inner stream back by the bytes it read but did not need, so whatever
// follows the bzip2 data (another member, the next header) is not lost.
#pragma once

#include "io/coder_stream.h"

#include <cstdint>
#include <memory>

namespace zev {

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
    std::unique_ptr<State> m_state;
    bool m_streamEnded = false;
    bool m_inputEnded = false;
    std::int32_t m_failure = 0;
};

// A bzip2 decoder attached to `source` (null: unattached until Attach).
ZevPtr<ZevBzip2Decoder> CreateBzip2Decoder(ZevStream *source);

} // namespace zev
