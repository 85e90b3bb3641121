// Fuzz target: the bzip2 reading decoder over arbitrary bytes.
//
// The decoder reads the input through a memory stream and is drained in reads of the sizes the
// first input byte picks, so the library's refills meet every split of the input. Any input must
// end in decoded bytes or a ZevException, never a crash or a hang; the output is capped so that a
// tiny stream of long runs cannot take all the time.
#include "codecs/bzip2_stream.h"
#include "io/memory_stream.h"

#include <cstddef>
#include <cstdint>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size == 0)
        return 0;
    static constexpr std::uint32_t kChunks[] = {1, 31, 4093, 65536};
    const std::uint32_t chunk = kChunks[data[0] & 3];
    constexpr std::uint64_t kOutputCap = 8u << 20;
    try {
        auto source = zev::CreateMemoryStream(data + 1, size - 1);
        auto decoder = zev::CreateBzip2Decoder(source.get());
        std::vector<std::uint8_t> buffer(chunk);
        std::uint64_t total = 0;
        while (total < kOutputCap) {
            const std::uint32_t got = decoder->Read(buffer.data(), chunk);
            if (got == 0)
                break;
            total += got;
        }
        decoder->Close();
    } catch (const zev::ZevException &) {
    }
    return 0;
}
