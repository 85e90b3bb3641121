// Shared pieces of the header-by-header readers.
#include "formats/common/scanned_archive.h"

#include "codecs/digest_filter.h"
#include "engine/listeners.h"
#include "foundation/exception.h"

#include <algorithm>

namespace zev::formats {

ZevItem *FileScannedEntry(ZevArchiveBase &archive, ZevArchiveContext *context, ZevItem *entry,
                          std::uint64_t done, std::uint64_t total)
{
    // kRename lets the tree give the entry a new name when its name is taken; the result can still
    // be null.
    ZevItem *filed = archive.Root().InsertItem(entry, insert_flag::kRename);
    if (!context)
        return filed;
    // When nothing was filed the name stays empty, and the progress step below still goes out,
    // with a null item.
    ZevString name;
    if (filed)
        filed->GetName(name, 0, true);
    if (filed && (filed->GetProperties() & item_prop::kRenamed))
        CheckCancel(context->NotifyEvent(&archive, filed, op::kNameChanged, name.c_str(),
                                         err::kInvalidName));
    // done is clamped to total so that a listener never sees progress beyond the whole.
    CheckCancel(context->NotifyProgress(&archive, filed, op::kLoadDirectory, name.c_str(),
                                        std::min(done, total), total));
    return filed;
}

void SkipTo(std::optional<zip::ReadAhead> &in, ZevStream &stream, std::uint64_t next)
{
    constexpr std::uint64_t kReadThrough = 16384;
    // The gap is measured from the read-ahead's own position; next must not lie before it.
    const std::uint64_t gap = next - in->Position();
    // Up to 16384 bytes are read into a stack buffer and dropped, keeping what the read-ahead has
    // buffered; a longer gap replaces the read-ahead with one that starts at next.
    if (gap <= kReadThrough) {
        std::uint8_t scratch[kReadThrough];
        in->Read(scratch, static_cast<std::uint32_t>(gap));
        return;
    }
    in.emplace(stream, next);
}

void CopyChecked(ZevArchiveContext *context, ZevArchive *archive, ZevItem *item, ZevStream *input,
                 ZevStream *output, std::uint32_t hashKind, std::uint32_t expected)
{
    // The digest sits between input and output, so every copied byte is both hashed and passed on.
    ZevPtr<ZevDigestFilter> digest = CreateDigestFilter(output, hashKind);
    std::uint64_t written = 0;
    input->CopyTo(digest.get(), kCopyAll, nullptr, &written);
    // An entry cut short delivers fewer bytes than its size: that is a failed check too.
    const bool good =
        digest->GetDigestValue(hashKind) == expected && written == item->GetUncompressedSize();
    // Without a context the verdict is computed but reported to no one.
    if (context) {
        ZevString name;
        item->GetName(name, 0, true);
        CheckCancel(context->NotifyEvent(archive, item, op::kCrcCheck, name.c_str(),
                                         good ? 0 : err::kCheckFailed));
    }
}

} // namespace zev::formats
