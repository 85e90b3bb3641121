// Reading LHA archives.
#include "formats/lha/lha_reader.h"

#include "codecs/decoder_stream.h"
#include "codecs/digest_filter.h"
#include "codecs/lzh.h"
#include "engine/listeners.h"
#include "formats/common/scanned_archive.h"
#include "formats/lha/lha_item.h"
#include "formats/lha/lha_records.h"
#include "foundation/exception.h"
#include "io/window_stream.h"

#include <algorithm>
#include <optional>

namespace zev::lha {

namespace {

// Unix file type bits of a mode, and the symbolic link's value.
constexpr std::uint16_t kTypeMask = 0xF000;
// A mode whose (mode & 0xF000) equals this value is a symbolic link.
constexpr std::uint16_t kTypeLink = 0xA000;

// Only the three Huffman methods map to a codec. Stored, directory and unsupported methods all
// give 0, so callers must tell them apart with isStored and the "-lhd-" test.
std::uint32_t codecOf(std::string_view method)
{
    if (method == "-lh5-")
        return kCodecLh5;
    if (method == "-lh6-")
        return kCodecLh6;
    if (method == "-lh7-")
        return kCodecLh7;
    return 0;
}

bool isStored(std::string_view method)
{
    return method == "-lh0-" || method == "-lz4-";
}

} // namespace

void *ZevLhaArchive::QueryInterface(std::uint32_t id)
{
    return id == kClassId ? this : ZevArchiveBase::QueryInterface(id);
}

void ZevLhaArchive::Load(ZevArchiveContext *context)
{
    ZevStream *stream = Stream();
    if (!stream)
        throw ZevException(err::kNullObject);
    // The offset found is kept as the prefix length; the listing starts there.
    const auto first = FindFirstHeader(*stream);
    if (!first)
        throw ZevException(err::kUnknownType);
    m_prefixLength = *first;
    // Seeking to the end yields the stream length, used for progress and to stop the walk at the
    // end.
    const std::uint64_t total = stream->Seek(0, kSeekEnd, kCurrentVolume);
    if (context)
        CheckCancel(context->NotifyBegin(this, nullptr, op::kLoadDirectory, nullptr, total));

    std::optional<zip::ReadAhead> in;
    in.emplace(*stream, *first);
    LhaHeader header;
    while (ReadLhaHeader(*in, header) == HeaderResult::Ok) {
        // For level 1 the compressed size has already had the extended-header chain taken off. So
        // a header with data at 100 and 5000 compressed bytes puts the next header at 5100.
        const std::uint64_t next = header.dataOffset + header.compressedSize;
        // Symbolic links ("name|target" directory entries) are not files to extract, and a
        // directory without a name (some level-0 writers drop it, "." archived as itself)
        // names nothing.
        const bool link = header.IsDirectory() && (header.unixMode & kTypeMask) == kTypeLink;
        const bool unnamed = header.IsDirectory() &&
                             header.FullName().find_first_not_of("./\\") == std::string::npos;
        if (!link && !unnamed) {
            auto item = ZevMake<ZevLhaItem>(header);
            formats::FileScannedEntry(*this, context, item.get(), next, total);
        }
        // Stops once the next header would lie at or past the end, so a last entry cut short ends
        // the listing instead of reading beyond the file.
        if (next >= total)
            break;
        formats::SkipTo(in, *stream, next);
    }
    // Filling the tree while loading is not an edit of the archive.
    Root().SetChanged(false);
    if (context)
        CheckCancel(context->NotifyEnd(this, nullptr, op::kLoadDirectory, nullptr, 0));
}

void ZevLhaArchive::OpenItemStream(ZevPtr<ZevStream> &out, ZevArchiveContext *, ZevItem *item,
                                   std::uint32_t)
{
    ZevLhaItem *entry = ZevLhaItem::From(item);
    if (!entry)
        throw ZevException(err::kBadArgument);
    ZevStream *stream = Stream();
    if (!stream)
        throw ZevException(err::kNullObject);
    const std::string_view method = entry->MethodString();
    const std::uint32_t codec = codecOf(method);
    // Reached only for a method that is neither stored, a directory nor one of the three decodable
    // ones.
    if (!isStored(method) && method != "-lhd-" && codec == 0) {
        const std::u16string text(method.begin(), method.end());
        throw ZevException(kErrUnsupportedMethod, text.c_str());
    }
    // A directory's window is empty whatever compressed size its header carries.
    const std::uint64_t length = method == "-lhd-" ? 0 : entry->GetCompressedSize();
    ZevPtr<ZevStream> raw(
        CreateWindowStream(stream, entry->GetLocationOffset(), length, kCurrentVolume).get());
    // Codec 0 past the check above means stored data or a directory: the raw window is the item's
    // data.
    if (codec == 0) {
        out = raw;
        return;
    }
    // The decoder is given the expected uncompressed size as the length of its output.
    out = ZevPtr<ZevStream>(
        CreateCodecDecoder(raw.get(), codec, 0, entry->GetUncompressedSize()).get());
}

void ZevLhaArchive::DecodeItem(ZevArchiveContext *context, ZevItem *item, ZevStream *input,
                               ZevStream *output)
{
    // A missing stream makes this a no-op, not an error.
    if (!input || !output)
        return;
    ZevLhaItem *entry = ZevLhaItem::From(item);
    // Items that are not LHA entries get the base class's handling.
    if (!entry) {
        ZevArchiveBase::DecodeItem(context, item, input, output);
        return;
    }
    // Checks the copied data against the CRC-16 from the entry's header.
    formats::CopyChecked(context, this, entry, input, output, hash_kind::kCrc16, entry->Crc16());
}

ZevPtr<ZevArchiveBase> CreateLhaReader(ZevObject *owner)
{
    return ZevPtr<ZevArchiveBase>(ZevMake<ZevLhaArchive>(owner).get());
}

} // namespace zev::lha
