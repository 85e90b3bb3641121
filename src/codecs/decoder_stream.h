// ZevCodecDecoder: runs a whole-entry codec engine from a source stream into a destination.
//
// The decoders of ZIP methods 1 (unshrink), 6 (explode), 8 and 9 (inflate) and 10 (Drevo
// explode), and of the LHA and ARJ methods (codec codes of codecs/lzh.h), are plain functions that
// decode one entry per call through read and write callbacks. This reading coder binds one of them
// to the stream chain: CopyTo runs the engine with the coder's inner stream (the entry's bounded,
// possibly decrypted data) as input and the target as output. It has no Read of its own.
#pragma once

#include "foundation/buffer.h"
#include "io/coder_stream.h"

#include <cstdint>
#include <exception>

namespace zev {

constexpr std::uint64_t kUnknownSize = 0xFFFFFFFFFFFFFFFFull;

class ZevCodecDecoder : public ZevCoderStreamBase {
public:
    static constexpr std::uint32_t kClassId = 224;

    // Use CreateCodecDecoder.
    explicit ZevCodecDecoder(std::uint32_t method);

    // 207: the decoder produces its output only through CopyTo.
    std::uint32_t Read(void *buffer, std::uint32_t count) override;
    // Decodes the whole entry into `target`. `size` limits the bytes handed to the target (the
    // rest is decoded and dropped; 0 decodes nothing); kCopyAll takes everything. Reports the
    // bytes read from the source and the bytes written to the target.
    //
    // Errors: 104 for a null target or no source; 101 when the work area cannot be allocated;
    // engine results 3, 5 and 6 -> 404, 7 -> 405, any other failure -> 402; 202 when the target
    // takes only part of a write (the rest of the entry would be lost); an exception raised by
    // the source or the target, with its own code (109 when it was not a ZevException). Output
    // handed to the target before an error stays there.
    void CopyTo(ZevStream *target, std::uint64_t size, std::uint64_t *bytesRead,
                std::uint64_t *bytesWritten) override;
    // The method.
    std::uint64_t GetCoderValue() override { return m_method; }

    std::uint32_t Method() const noexcept { return m_method; }
    // The entry's uncompressed size, which methods 1 and 6 and the LHA and ARJ methods need to
    // know where their data ends
    // (kUnknownSize: decode until the input ends).
    void SetExpectedSize(std::uint64_t size) noexcept { m_expectedSize = size; }
    // The engine result of the last run (0 before any).
    int LastResult() const noexcept { return m_lastResult; }

protected:
    std::uint32_t OwnClassId() const override { return kClassId; }

private:
    static std::uint32_t readInput(std::uint8_t *buffer, std::uint32_t size, void *user);
    static void writeOutput(const std::uint8_t *buffer, std::uint32_t size, void *user);
    void saveError(std::int32_t code) noexcept;
    int runEngine(void *work);

    std::uint32_t m_method;
    std::uint64_t m_expectedSize = kUnknownSize;
    ZevStream *m_target = nullptr; // held by CopyTo's own reference while it runs
    std::uint64_t m_limit = 0;
    bool m_inputEnded = false;
    std::int32_t m_savedError = 0;
    // The exception behind m_savedError when it was a ZevException, rethrown as it was.
    std::exception_ptr m_pending;
    int m_lastResult = 0;
};

// A decoder for `method` (1, 6, 8, 9, 10 or an LHA/ARJ codec code of codecs/lzh.h; anything
// else 104) over `source`, attached with
// `flags` as its first parameter (the entry's general-purpose flags, which method 6 reads).
// `expectedSize` is the entry's uncompressed size or kUnknownSize. A null source leaves the
// decoder unattached (CopyTo then fails with 104 until Attach).
ZevPtr<ZevCodecDecoder> CreateCodecDecoder(ZevStream *source, std::uint32_t method,
                                           std::uint16_t flags = 0,
                                           std::uint64_t expectedSize = kUnknownSize);

// The error code of an engine result: 0 for 0; 3, 5, 6 -> 404; 7 -> 405; others -> 402.
std::int32_t EngineResultError(int result);

} // namespace zev
