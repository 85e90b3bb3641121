// Fuzz target of the ARJ decoders: bit 0 of byte 0 picks method 4 (the fast method) or methods
// 1-3, bytes 1-3 give the uncompressed size; the rest is the stream.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "codecs/arj_decode.h"
#include "codecs/codec_engine.h"
#include "codecs/lzh.h"
#include "engine_fuzz_io.h"

using engine_fuzz::Io;
using engine_fuzz::readInput;
using engine_fuzz::writeOutput;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size < 4)
        return 0;
    const bool fast = (data[0] & 1) != 0;
    const std::uint64_t expected = data[1] | data[2] << 8 | data[3] << 16;
    Io io{data + 4, size - 4, 0, 0};
    std::vector<std::uint8_t> work(
        zev::CodecWorkSize(zev::kDecoderCode + (fast ? zev::kCodecArjFast : zev::kCodecArj)));
    const int result = fast ? zev::ArjDecodeFast(readInput, writeOutput, work.data(), &io, expected)
                            : zev::LzhDecode(readInput, writeOutput, work.data(), &io,
                                             zev::LzhVariant::kArj, expected);
    if (result != zev::kEngineOk && result != zev::kEngineBadTables &&
        result != zev::kEngineBadCode)
        std::abort();
    if (io.produced > expected || (result == zev::kEngineOk && io.produced != expected))
        std::abort();
    return 0;
}
