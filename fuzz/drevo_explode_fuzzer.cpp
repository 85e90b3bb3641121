// Fuzz target of the method-10 decoder: the input is the stream.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "codecs/codec_engine.h"
#include "codecs/drevo.h"
#include "engine_fuzz_io.h"

using engine_fuzz::Io;
using engine_fuzz::readInput;
using engine_fuzz::writeOutput;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    Io io{data, size, 0, 0};
    std::vector<std::uint8_t> work(zev::CodecWorkSize(zev::kDecoderCode + 10));
    int result = zev::DrevoExplode(readInput, writeOutput, work.data(), &io);
    if (result < zev::kDrevoOk || result > zev::kDrevoBadData)
        std::abort();
    // A match takes at least 1 + 2 + 2 + 2 bits and gives at most 518 bytes.
    if (io.produced > (size * 8 / 7 + 1) * 518)
        std::abort();
    return 0;
}
