// Fuzz target of our RAR block-header reader (the one inside libzevunrar.so): the input is
// walked as a RAR 4 or RAR 5 volume. Any outcome but a scan result is a bug.
#include "platform/unrar/rar_headers.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const zev::unrar::RarHeaderScan scan = zev::unrar::ScanRarHeaders(data, size);
    // Every entry must have come from bytes of the input.
    if (scan.entries.size() > size)
        __builtin_trap();
    return 0;
}
