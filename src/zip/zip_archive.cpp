// The ZIP readers.
#include "zip/zip_archive.h"

namespace zev::zip {

ZevPtr<ZevArchiveBase> CreateZipReader(ZevObject *, bool)
{
    throw ZevException(err::kUnknownType);
}

} // namespace zev::zip
