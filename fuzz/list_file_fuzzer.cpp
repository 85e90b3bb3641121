// Fuzz target of Brevant's list file reader and of the naming of a new archive from its first
// item: any bytes end in a list or a refusal, never a crash or a large allocation.
#include "shell/list_file.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    using namespace zev::shell;
    const ListFile list =
        ParseListFile(std::string_view(reinterpret_cast<const char *>(data), size));
    if (list.status == ListFile::Status::Ok) {
        // Names from outside: the first one names the archive, on the desktop or beside itself.
        (void)NewArchiveName(list.names.front(), false, u"");
        (void)NewArchiveName(list.names.front(), true, u"/bureau");
    }
    return 0;
}
