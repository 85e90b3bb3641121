// Fuzz target of the method-1 decoder. With bit 0 of byte 0 set, bytes 1-2 give a known
// uncompressed size; the rest is the stream.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "codecs/codec_engine.h"
#include "codecs/unshrink.h"
#include "engine_fuzz_io.h"

using engine_fuzz::Io;
using engine_fuzz::readInput;
using engine_fuzz::writeOutput;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size < 3)
        return 0;
    const std::uint64_t expected = (data[0] & 1) ? (data[1] | data[2] << 8) : UINT64_MAX;
    Io io{data + 3, size - 3, 0, 0};
    std::vector<std::uint8_t> work(zev::CodecWorkSize(zev::kDecoderCode + 1));
    int result = zev::Unshrink(readInput, writeOutput, work.data(), &io, expected);
    if (result != zev::kUnshrinkOk && result != zev::kUnshrinkBadData &&
        result != zev::kEngineBadCode)
        std::abort();
    // A 9-bit or wider code gives at most 8,191 bytes.
    if (io.produced > (io.size * 8 / 9 + 1) * 8191 ||
        (expected != UINT64_MAX && io.produced > expected))
        std::abort();
    // Success with a known size means exactly that size.
    if (result == zev::kUnshrinkOk && expected != UINT64_MAX && io.produced != expected)
        std::abort();
    return 0;
}
