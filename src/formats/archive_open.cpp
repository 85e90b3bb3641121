// Opening an archive by its path.
#include "formats/archive_open.h"

#include "formats/archive_detect.h"
#include "formats/format_all.h"
#include "formats/tar/tar_reader.h"
#include "io/file_system.h"

namespace zev {

// Both detection and reading go through the same stream: the given one, rewound to the start, or
// the file opened twice.
ZevPtr<ZevArchiveHandle> OpenArchive(ZevObject *root, ZevArchiveContext *context,
                                     const char16_t *path, std::uint32_t type, ZevStream *stream,
                                     std::uint32_t flags)
{
    if (!path || !root)
        throw ZevException(err::kBadArgument);
    if (!root->QueryInterface(ZevRootObject::kClassId))
        throw ZevException(err::kBadArgument);
    // The probe is opened here because DetectArchiveType turns every failure into 255; opening it
    // here lets a missing file raise its own file error first.
    if (type == archive_type::kUnknown) {
        // A missing or unreadable file is reported as such, not as an unknown format.
        ZevPtr<ZevStream> probe(stream);
        if (!probe)
            probe = OpenFile(path, access::kRead, share::kRead, disposition::kOpenExisting);
        type = DetectArchiveType(root, path, probe.get());
        if (!stream)
            probe->Close();
        if (type == archive_type::kUnknown)
            throw ZevException(err::kUnknownType);
    }
    ZevPtr<ZevArchiveBase> reader = CreateArchiveReader(type, root);
    // Only a compressed tar reader takes the two open flags; every other reader ignores them.
    if (auto *compressedTar = dynamic_cast<ZevCompressedTarArchive *>(reader.get())) {
        if (flags & open_flag::kReadOnce)
            compressedTar->ListWhileWalking();
        if (flags & open_flag::kListOnly)
            compressedTar->SetDecodedCopyLimit(0);
    }
    ZevPtr<ZevStream> input(stream);
    if (!input)
        input = OpenFile(path, access::kRead, share::kRead, disposition::kOpenExisting);
    else
        input->Seek(0, kSeekBegin, kCurrentVolume);
    reader->AttachStream(context, input.get(), true);
    return CreateArchiveHandle(reader.get());
}

} // namespace zev
