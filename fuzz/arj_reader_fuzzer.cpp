// Fuzz target of the ARJ reader: the input is read as an ARJ archive (type 10, so the main-header
// search runs) and every entry is test-extracted.
#include "archive_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    archive_fuzz::openAndTest(data, size, u"fuzz.arj", 10);
    return 0;
}
