// Opening an archive for changes.
#include "formats/archive_update_open.h"

#include "formats/archive_open.h"
#include "formats/archive_type_names.h"
#include "formats/gzip_bzip2/single_file_writer.h"
#include "formats/tar/tar_writer.h"
#include "formats/text_encodings/encoded_writer.h"
#include "foundation/exception.h"
#include "io/file_system.h"
#include "zip/zip_writer.h"

namespace zev {

// The order of the checks decides the writer. Types 11 and 12 come first, then any type
// TarDialectOf accepts, plain or compressed, then the four single-file compressors. Every other
// type is handed to the ZIP writer factory.
ZevPtr<ZevArchiveWriter> CreateArchiveWriter(std::uint32_t type, ZevArchiveContext *context,
                                             ZevObject *owner)
{
    if (type == 11 || type == 12)
        return text_encodings::CreateEncodedArchiveWriter(type, context, owner);
    if (const std::uint32_t dialect = archive_type::TarDialectOf(type))
        return CreateTarWriter(context, owner, dialect, archive_type::CompressionOf(type));
    if (type == 1 || type == 3 || type == 20 || type == 21)
        return CreateSingleFileWriter(context, owner, type);
    return zip::CreateZipArchiveWriter(type, context, owner);
}

ZevPtr<ZevWritableArchive> OpenArchiveForUpdate(ZevObject *root, ZevArchiveContext *context,
                                                const char16_t *path, std::uint32_t type)
{
    // An empty path is refused the same way as a null one.
    if (!root || !path || !*path)
        throw ZevException(err::kBadArgument);
    ZevString full;
    // The full path serves both as the name checked for existence and as the archive's name, so a
    // relative path is resolved only once.
    FileSystem().GetFullPath(full, path);
    ZevStat status;
    status.SetMask(stat_mask::kAttributes);
    // A failed Stat is taken as a missing file. A new, empty archive of `type` is made, with no
    // reader.
    if (!FileSystem().Stat(status, full.c_str(), nullptr))
        return CreateWritableArchive(root, full, type, nullptr, CreateArchiveWriter);
    // For an existing file `type` is not used. The file is opened with 255 for detection, and the
    // type it is written back in comes from WriteTypeOf, with the reader's own type as the
    // fallback.
    auto handle = OpenArchive(root, context, full.c_str(), 255);
    ZevArchive *reader = handle->GetReader();
    return CreateWritableArchive(root, full, WriteTypeOf(reader, reader->GetType()), reader,
                                 CreateArchiveWriter);
}

} // namespace zev
