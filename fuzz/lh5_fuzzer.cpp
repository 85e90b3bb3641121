// Fuzz target of the static-Huffman LZ decoder. Byte 0 picks the variant (-lh5-, -lh6-, -lh7-,
// ARJ methods 1-3), bytes 1-3 give the uncompressed size (0xFFFFFF: unknown); the rest is the
// stream.
#include <cstdint>
#include <cstdlib>
#include <vector>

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
    static const zev::LzhVariant kVariants[] = {zev::LzhVariant::kLh5, zev::LzhVariant::kLh6,
                                                zev::LzhVariant::kLh7, zev::LzhVariant::kArj};
    const zev::LzhVariant variant = kVariants[data[0] & 3];
    const std::uint32_t field = data[1] | data[2] << 8 | data[3] << 16;
    const std::uint64_t expected = field == 0xFFFFFF ? UINT64_MAX : field;
    Io io{data + 4, size - 4, 0, 0};
    std::vector<std::uint8_t> work(zev::CodecWorkSize(zev::kDecoderCode + zev::kCodecLh5));
    const int result = zev::LzhDecode(readInput, writeOutput, work.data(), &io, variant, expected);
    if (result != zev::kEngineOk && result != zev::kEngineBadTables &&
        result != zev::kEngineBadCode)
        std::abort();
    if (expected != UINT64_MAX && io.produced > expected)
        std::abort();
    // Success with a known size means exactly that size.
    if (result == zev::kEngineOk && expected != UINT64_MAX && io.produced != expected)
        std::abort();
    return 0;
}
