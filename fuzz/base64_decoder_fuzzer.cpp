// Fuzz target of the six-bit decoder, variant 4 (continuous base64).
#include "six_bit_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    return six_bit_fuzz::FuzzVariant(data, size, 4);
}
