// Shared body of the archive-reader fuzz targets: the input is opened as an archive of one type
// under a name that gives the inner name, and every item is test-extracted. Any outcome but an
// engine error code is a bug.
#pragma once

#include "engine/archive_context.h"
#include "engine/extract.h"
#include "formats/archive_open.h"
#include "foundation/exception.h"
#include "io/memory_stream.h"

#include <cstddef>
#include <cstdint>

namespace archive_fuzz {

// Twice: listed when opened, then opened to be read once (a compressed tar is then listed by
// the test itself).
inline void openAndTest(const std::uint8_t *data, std::size_t size, const char16_t *name,
                        std::uint32_t type)
{
    using namespace zev;
    for (const std::uint32_t openFlags : {0u, open_flag::kReadOnce}) {
        try {
            ZevPtr<ZevRootObject> root = CreateRootObject(0, u"fuzz");
            ZevPtr<ZevArchiveContext> context = CreateArchiveContext(root.get());
            ZevPtr<ZevMemoryStream> stream = CreateMemoryStream(data, size);
            ZevPtr<ZevArchiveHandle> archive =
                OpenArchive(root.get(), context.get(), name, type, stream.get(), openFlags);
            archive->Extract(context.get(), u"*", nullptr, nullptr, nullptr, nullptr,
                             extract_flag::kKeepFolders | extract_flag::kRecursive |
                                 extract_flag::kTestOnly);
        } catch (const ZevException &) {
            // Bad input ends in an error code.
        }
    }
}

} // namespace archive_fuzz
