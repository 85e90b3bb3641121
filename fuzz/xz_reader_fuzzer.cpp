// Fuzz target of the xz reader: the input is opened as a xz archive (type 20) and every item is
// test-extracted, a tar inside it included.
#include "archive_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    archive_fuzz::openAndTest(data, size, u"fuzz.txz", 20);
    return 0;
}
