// Fuzz target: the inflate engine over arbitrary Deflate64 data (see inflate_fuzz.h).
#include "inflate_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    return inflate_fuzz::FuzzInflate(data, size, 0);
}
