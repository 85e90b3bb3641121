// Fuzz target of the bzip2 reader: the input is opened as a bzip2 archive (type 1) and every item
// is test-extracted, a tar inside it included.
#include "archive_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    archive_fuzz::openAndTest(data, size, u"fuzz.tbz2", 1);
    return 0;
}
