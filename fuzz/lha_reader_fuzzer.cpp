// Fuzz target of the LHA reader: the input is read as an LHA archive (type 9, so the header
// search runs on inputs that do not start with a header) and every entry is test-extracted.
#include "archive_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    archive_fuzz::openAndTest(data, size, u"fuzz.lzh", 9);
    return 0;
}
