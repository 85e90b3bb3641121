// Fuzz target of the zstd reader: the input is opened as a zstd archive (type 21) and every item is
// test-extracted, a tar inside it included.
#include "archive_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    archive_fuzz::openAndTest(data, size, u"fuzz.tzst", 21);
    return 0;
}
