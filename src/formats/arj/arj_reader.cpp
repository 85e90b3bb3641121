// Reading ARJ archives.
#include "formats/arj/arj_reader.h"

#include "codecs/decoder_stream.h"
#include "codecs/digest_filter.h"
#include "codecs/lzh.h"
#include "engine/listeners.h"
#include "formats/arj/arj_item.h"
#include "formats/arj/arj_records.h"
#include "formats/common/scanned_archive.h"
#include "foundation/code_page.h"
#include "foundation/exception.h"
#include "io/window_stream.h"

#include <algorithm>
#include <optional>

namespace zev::arj {

void *ZevArjArchive::QueryInterface(std::uint32_t id)
{
    return id == kClassId ? this : ZevArchiveBase::QueryInterface(id);
}

void ZevArjArchive::Load(ZevArchiveContext *context)
{
    ZevStream *stream = Stream();
    if (!stream)
        throw ZevException(err::kNullObject);
    // The main header may sit after a self-extractor's code, and its offset is kept as the prefix
    // length.
    const auto main = FindMainHeader(*stream);
    if (!main)
        throw ZevException(err::kUnknownType);
    m_prefixLength = *main;
    // Seeking to the end gives the stream's length. It is the progress total and also the point
    // where listing stops.
    const std::uint64_t total = stream->Seek(0, kSeekEnd, kCurrentVolume);

    // Held in an optional so that SkipTo can re-seat the reader at the next entry when it jumps
    // over entry data.
    std::optional<zip::ReadAhead> in;
    in.emplace(*stream, *main);
    ArjHeader header;
    // The main header is read again in full. A failure here after FindMainHeader found it is
    // reported as an unknown type.
    if (ReadArjHeader(*in, header) != HeaderResult::Ok)
        throw ZevException(err::kUnknownType);
    // Its flags are kept for ArchiveFlags. Its comment is decoded with the ANSI code page,
    // whatever the host.
    m_archiveFlags = header.flags;
    if (!header.comment.empty()) {
        std::u16string comment;
        text::NarrowToWide(text::kCodePageAnsi, header.comment.data(), header.comment.size(),
                           comment);
        Root().SetArchiveComment(ZevString(std::u16string_view(comment)).c_str());
    }
    if (context)
        CheckCancel(context->NotifyBegin(this, nullptr, op::kLoadDirectory, nullptr, total));

    // Ends on a size-0 header and also, with no error, on a bad one. A damaged header after good
    // entries keeps the entries read so far.
    while (ReadArjHeader(*in, header) == HeaderResult::Ok) {
        auto item = ZevMake<ZevArjItem>(header);
        // An entry's data follow its extended headers, so the next header starts at dataOffset
        // plus compressedSize. This also holds for directories, whose stored size is still
        // skipped.
        const std::uint64_t next = header.dataOffset + header.compressedSize;
        formats::FileScannedEntry(*this, context, item.get(), next, total);
        // An entry that reaches or passes the end of the stream stops the loop, so nothing is read
        // past it.
        if (next >= total)
            break;
        formats::SkipTo(in, *stream, next);
    }
    // The tree built by loading counts as unchanged.
    Root().SetChanged(false);
    if (context)
        CheckCancel(context->NotifyEnd(this, nullptr, op::kLoadDirectory, nullptr, 0));
}

void ZevArjArchive::OpenItemStream(ZevPtr<ZevStream> &out, ZevArchiveContext *, ZevItem *item,
                                   std::uint32_t)
{
    ZevArjItem *entry = ZevArjItem::From(item);
    if (!entry)
        throw ZevException(err::kBadArgument);
    ZevStream *stream = Stream();
    if (!stream)
        throw ZevException(err::kNullObject);
    // The header is read again: the data are taken from what it says now.
    ArjHeader header;
    {
        zip::ReadAhead in(*stream, entry->HeaderOffset());
        if (ReadArjHeader(in, header) != HeaderResult::Ok)
            throw ZevException(kErrHeaderUnreadable);
    }
    // The flags tested here are those of the header just read, not the copy kept in the item.
    if (header.flags & flag::kGarbled)
        throw ZevException(kErrEncrypted);
    if (header.flags & (flag::kVolume | flag::kExtendedFile))
        throw ZevException(err::kNoVolume);
    // Methods 1 to 3 share one codec and method 4 has another. Method 0 leaves codec 0, which
    // means stored.
    std::uint32_t codec = 0;
    switch (header.method) {
    case 0:
        break;
    case 1:
    case 2:
    case 3:
        codec = kCodecArj;
        break;
    case 4:
        codec = kCodecArjFast;
        break;
    default:
        throw ZevException(err::kCheckFailed); // nothing decodes it, so nothing can match
    }
    // A directory gives an empty window, whatever compressed size its header holds.
    const std::uint64_t length =
        header.fileType == file_type::kDirectory ? 0 : header.compressedSize;
    ZevPtr<ZevStream> raw(
        CreateWindowStream(stream, header.dataOffset, length, kCurrentVolume).get());
    // Stored data and empty windows are handed out raw. A decoder is only built for real data and
    // is told the original size.
    if (codec == 0 || length == 0) {
        out = raw;
        return;
    }
    out = ZevPtr<ZevStream>(CreateCodecDecoder(raw.get(), codec, 0, header.originalSize).get());
}

void ZevArjArchive::DecodeItem(ZevArchiveContext *context, ZevItem *item, ZevStream *input,
                               ZevStream *output)
{
    if (!input || !output)
        return;
    ZevArjItem *entry = ZevArjItem::From(item);
    if (!entry) {
        ZevArchiveBase::DecodeItem(context, item, input, output);
        return;
    }
    // Streams the data through and checks its CRC-32 against the value from the entry's header.
    formats::CopyChecked(context, this, entry, input, output, hash_kind::kCrc32, entry->GetCRC());
}

ZevPtr<ZevArchiveBase> CreateArjReader(ZevObject *owner)
{
    return ZevPtr<ZevArchiveBase>(ZevMake<ZevArjArchive>(owner).get());
}

} // namespace zev::arj
