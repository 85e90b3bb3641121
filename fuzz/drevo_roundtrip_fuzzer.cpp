// Round-trip target of the method-10 compressor. Byte 0 chooses the literal mode (bit 0), the
// dictionary size (bits 1-2) and the size of the pieces the input is written in (bits 3-7);
// the rest is the input. The decoder must give the input back.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "codecs/codec_engine.h"
#include "codecs/drevo.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

struct Io {
    const Bytes *in = nullptr;
    std::size_t pos = 0;
    Bytes out;
};

std::uint32_t readInput(std::uint8_t *buffer, std::uint32_t size, void *user)
{
    auto &io = *static_cast<Io *>(user);
    std::size_t n = io.in->size() - io.pos;
    if (n > size)
        n = size;
    if (n)
        std::memcpy(buffer, io.in->data() + io.pos, n);
    io.pos += n;
    return static_cast<std::uint32_t>(n);
}

void writeOutput(const std::uint8_t *buffer, std::uint32_t size, void *user)
{
    auto &out = static_cast<Io *>(user)->out;
    out.insert(out.end(), buffer, buffer + size);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size < 1)
        return 0;
    const std::uint32_t mode = data[0] & 1;
    const std::uint32_t dictionary = 1024u << ((data[0] >> 1) % 3);
    const std::size_t piece = (data[0] >> 3) * 97 + 1;
    const std::uint8_t *input = data + 1;
    const std::size_t length = size - 1;

    Bytes work(zev::CodecWorkSize(10));
    Io packed;
    if (zev::DrevoImplodeStart(writeOutput, work.data(), &packed, mode, dictionary) != 0)
        std::abort();
    for (std::size_t at = 0; at < length; at += piece) {
        std::size_t n = length - at < piece ? length - at : piece;
        if (zev::DrevoImplodeWrite(work.data(), input + at, n) != 0)
            std::abort();
    }
    if (zev::DrevoImplodeFinish(work.data()) != 0)
        std::abort();

    Bytes decoderWork(zev::CodecWorkSize(zev::kDecoderCode + 10));
    Io unpacked;
    unpacked.in = &packed.out;
    if (zev::DrevoExplode(readInput, writeOutput, decoderWork.data(), &unpacked) != 0)
        std::abort();
    if (unpacked.out.size() != length ||
        (length && std::memcmp(unpacked.out.data(), input, length) != 0))
        std::abort();
    return 0;
}
