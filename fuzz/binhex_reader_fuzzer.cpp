// Fuzz target of the BinHex reader: the input is opened as a BinHex file and its data fork
// test-extracted. Any outcome but an engine error code is a bug.
#include "engine/archive_context.h"
#include "engine/extract.h"
#include "formats/archive_open.h"
#include "foundation/exception.h"
#include "io/memory_stream.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    using namespace zev;
    try {
        ZevPtr<ZevRootObject> root = CreateRootObject(0, u"fuzz");
        ZevPtr<ZevArchiveContext> context = CreateArchiveContext(root.get());
        ZevPtr<ZevMemoryStream> stream = CreateMemoryStream(data, size);
        ZevPtr<ZevArchiveHandle> archive =
            OpenArchive(root.get(), context.get(), u"fuzz.hqx", 14, stream.get());
        archive->Extract(context.get(), u"*", nullptr, nullptr, nullptr, nullptr,
                         extract_flag::kKeepFolders | extract_flag::kRecursive |
                             extract_flag::kTestOnly);
    } catch (const ZevException &) {
        // Bad input ends in an error code.
    }
    return 0;
}
