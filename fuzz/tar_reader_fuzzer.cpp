// Fuzz target of the tar reader: the input is opened as a tar archive (type 4) and every item is
// test-extracted.
#include "archive_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    archive_fuzz::openAndTest(data, size, u"fuzz.tar", 4);
    return 0;
}
