// The ZIP readers.
#include "zip/zip_archive.h"

#include "zip/zip_reader.h"

namespace zev::zip {

ZevPtr<ZevArchiveBase> CreateZipReader(ZevObject *owner, bool scan)
{
    return ZevPtr<ZevArchiveBase>(ZevMake<ZevZipArchive>(owner, scan).get());
}

} // namespace zev::zip
