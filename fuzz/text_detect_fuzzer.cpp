// Fuzz target: the text test of archive type detection over arbitrary bytes.
#include "formats/archive_detect.h"

#include <algorithm>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    // Runs the text test once for each candidate, each pass reading the input again from the start
    // because pos is reset.
    for (std::uint32_t candidate : {11u, 255u}) {
        std::size_t pos = 0;
        zev::TextTest(
            [&](std::uint8_t *out, std::uint32_t n) {
                // Clamps each read to what is left, so reads give 0 once pos reaches size: with
                // size 5 and n 4, they give 4, then 1, then 0.
                const std::size_t take = std::min<std::size_t>(n, size - pos);
                if (take)
                    std::memcpy(out, data + pos, take);
                pos += take;
                return static_cast<std::uint32_t>(take);
            },
            candidate);
    }
    // The 1024-byte cap also keeps the cast to 32 bits lossless.
    zev::SignatureTest(data, static_cast<std::uint32_t>(std::min<std::size_t>(size, 1024)));
    return 0;
}
