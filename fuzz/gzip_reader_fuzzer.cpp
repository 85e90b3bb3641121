// Fuzz target of the gzip reader: the input is opened as a gzip archive (type 3) and every item is
// test-extracted, a tar inside it included.
#include "archive_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    archive_fuzz::openAndTest(data, size, u"fuzz.tgz", 3);
    return 0;
}
