// Fuzz target of the method-6 decoder. Byte 0 chooses the variant (bits 1 and 2, as the entry
// flags) and, with bit 0, that bytes 1-2 give a known uncompressed size; the rest is the stream.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "codecs/codec_engine.h"
#include "codecs/explode.h"
#include "engine_fuzz_io.h"

using engine_fuzz::Io;
using engine_fuzz::readInput;
using engine_fuzz::writeOutput;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size < 3)
        return 0;
    const std::uint32_t flags = data[0] & 0x06;
    const std::uint64_t expected = (data[0] & 1) ? (data[1] | data[2] << 8) : UINT64_MAX;
    Io io{data + 3, size - 3, 0, 0};
    std::vector<std::uint8_t> work(zev::CodecWorkSize(zev::kDecoderCode + 6));
    int result = zev::Explode(readInput, writeOutput, work.data(), &io, flags, expected);
    if (result != zev::kEngineOk && result != zev::kEngineBadTables &&
        result != zev::kEngineBadCode)
        std::abort();
    // An item takes at least 9 bits (a match: flag, 6 low bits, two codes) and gives at most
    // 321 bytes; a known size is never passed, and success with one means exactly that size.
    if (io.produced > (io.size * 8 / 9 + 1) * 321 ||
        (expected != UINT64_MAX && io.produced > expected))
        std::abort();
    if (result == zev::kEngineOk && expected != UINT64_MAX && io.produced != expected)
        std::abort();
    return 0;
}
