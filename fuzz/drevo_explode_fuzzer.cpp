// Fuzz target of the method-10 decoder: the input is the stream.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "codecs/codec_engine.h"
#include "codecs/drevo.h"

namespace {

struct Io {
    const std::uint8_t *data;
    std::size_t size;
    std::size_t pos;
    std::uint64_t produced;
};

std::uint32_t readInput(std::uint8_t *buffer, std::uint32_t size, void *user)
{
    auto &io = *static_cast<Io *>(user);
    std::size_t n = io.size - io.pos;
    if (n > size)
        n = size;
    for (std::size_t i = 0; i < n; ++i)
        buffer[i] = io.data[io.pos + i];
    io.pos += n;
    return static_cast<std::uint32_t>(n);
}

void writeOutput(const std::uint8_t *, std::uint32_t size, void *user)
{
    static_cast<Io *>(user)->produced += size;
}

} // namespace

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
