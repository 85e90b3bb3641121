// Fuzz target of the cabinet reader: the input is read as a cabinet (type 2) through the
// cabinet interface, and every file is test-extracted.
#include "archive_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    archive_fuzz::openAndTest(data, size, u"fuzz.cab", 2);
    return 0;
}
