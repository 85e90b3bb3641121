// Fuzz target of the six-bit decoder, variant 1 (uuencode with back-quote for zero).
#include "six_bit_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    return six_bit_fuzz::FuzzVariant(data, size, 1);
}
