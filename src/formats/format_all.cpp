// The one table that knows every format.
#include "formats/format_all.h"

#include "formats/archive_detect.h"
#include "formats/arj/arj_reader.h"
#include "formats/cab/cab_reader.h"
#include "formats/lha/lha_reader.h"
#include "formats/rar/rar_reader.h"
#include "formats/tar/tar_reader.h"
#include "formats/text_encodings/binhex_archive.h"
#include "formats/text_encodings/encoded_archive.h"
#include "zip/zip_archive.h"

namespace zev {

ZevPtr<ZevArchiveBase> CreateArchiveReader(std::uint32_t type, ZevObject *owner)
{
    // Each call builds a new reader; types that share a reader pass along what tells them apart,
    // e.g. true for kZipScan.
    switch (type) {
    case archive_type::kZip:
        return zip::CreateZipReader(owner, false);
    case archive_type::kZipScan:
        return zip::CreateZipReader(owner, true);
    case archive_type::kLha:
        return lha::CreateLhaReader(owner);
    case archive_type::kArj:
        return arj::CreateArjReader(owner);
    case archive_type::kUuencode:
    case archive_type::kXxencode:
        return text_encodings::CreateEncodedReader(owner, type);
    case archive_type::kBinHex:
        return text_encodings::CreateBinHexReader(owner);
    case archive_type::kCab:
        return cab::CreateCabReader(owner);
    case archive_type::kRar:
        return rar::CreateRarReader(owner);
    case archive_type::kBzip2:
    case archive_type::kGzip:
    case archive_type::kXz:
    case archive_type::kZstd:
        return CreateCompressedReader(owner, type);
    // These codes all go to the tar reader, which receives the code itself to tell them apart.
    case 4:
    case 5:
    case 6:
    case 7:
    case 13:
        return CreateTarReader(owner, type);
    // A known type without a reader gets kUnknownType, while the default case answers kBadArgument
    // for any code that names no format.
    case archive_type::kCompressZ:
        // Formats whose readers are not part of this build yet.
        throw ZevException(err::kUnknownType);
    default:
        throw ZevException(err::kBadArgument);
    }
}

} // namespace zev
