// The reader base class.
#include "engine/archive.h"

namespace zev {

// The root folder takes its case sensitivity from the flags and points back at this archive as its
// parent.
ZevArchiveBase::ZevArchiveBase(ZevObject *owner, std::uint32_t flags)
    : m_owner(owner), m_root(ZevMake<ZevRootFolder>()), m_flags(flags)
{
    m_root->SetCaseSensitive((flags & archive_flag::kCaseSensitive) != 0);
    m_root->SetParent(static_cast<ZevArchive *>(this));
}

ZevArchiveBase::~ZevArchiveBase()
{
    // Items may outlive the archive in a caller's hands: they must not point at it any more.
    m_root->SetParent(nullptr);
    if (m_stream) {
        try {
            // Close errors are swallowed so that the destructor never throws.
            m_stream->Close();
        } catch (...) {
        }
    }
}

void *ZevArchiveBase::QueryInterface(std::uint32_t id)
{
    switch (id) {
    case ZevArchive::kInterfaceId:
    case kObjectId:
    case kReaderId:
    case kReaderClassId:
        return static_cast<ZevArchive *>(this);
    // Stream interface requests go to the archive stream, null while none is attached.
    case ZevStream::kInterfaceId:
        return m_stream ? m_stream->QueryInterface(id) : nullptr;
    case ZevRootFolder::kClassId:
    case ZevRootFolder::kStateId:
        return m_root->QueryInterface(id);
    default:
        return nullptr;
    }
}

void ZevArchiveBase::Enumerate(ZevPtr<ZevItemEnumerator> &out, std::uint32_t kindMask,
                               bool recursive, std::uint32_t sortCode)
{
    m_root->Enumerate(out, kindMask, recursive, sortCode);
}

std::uint32_t ZevArchiveBase::Count(std::uint32_t kindMask, bool recursive)
{
    return m_root->Count(kindMask, recursive);
}

ZevItem *ZevArchiveBase::GetItemAt(std::uint32_t index, std::uint32_t kindMask)
{
    return m_root->GetItemAt(index, kindMask);
}

ZevItem *ZevArchiveBase::FindItem(const char16_t *name, std::uint32_t kindMask)
{
    return m_root->FindItem(name, kindMask);
}

std::uint32_t ZevArchiveBase::GetFlags()
{
    // The changed bit is never taken from the stored flags but from the root folder: stored 0x11
    // with an unchanged tree gives 0x01.
    std::uint32_t flags = m_flags & ~archive_flag::kTreeChanged;
    if (m_root->IsChanged())
        flags |= archive_flag::kTreeChanged;
    return flags;
}

void ZevArchiveBase::SetFlags(std::uint32_t flags)
{
    const bool caseSensitive = (flags & archive_flag::kCaseSensitive) != 0;
    // The root is told only when the case-sensitivity bit actually changes; the whole value is
    // stored, though GetFlags recomputes the changed bit.
    if (caseSensitive != ((m_flags & archive_flag::kCaseSensitive) != 0))
        m_root->SetCaseSensitive(caseSensitive);
    m_flags = flags;
}

const char16_t *ZevArchiveBase::GetArchiveComment()
{
    const ZevString &comment = m_root->GetArchiveComment();
    // An empty comment is reported as null.
    return comment.Empty() ? nullptr : comment.c_str();
}

std::uint64_t ZevArchiveBase::sumSizes(bool compressed)
{
    ZevPtr<ZevItemEnumerator> items;
    // Every kind of item is walked recursively, unsorted, and each item's reported size is added.
    m_root->Enumerate(items, item_kind::kAll, true, 0);
    std::uint64_t total = 0;
    while (items->HasNext()) {
        ZevItem *item = items->Next();
        total += compressed ? item->GetCompressedSize() : item->GetUncompressedSize();
    }
    return total;
}

std::uint64_t ZevArchiveBase::GetTotalCompressedSize()
{
    return sumSizes(true);
}

std::uint64_t ZevArchiveBase::GetTotalUncompressedSize()
{
    return sumSizes(false);
}

std::uint32_t ZevArchiveBase::GetTreeFlags()
{
    return m_root->GetTreeFlags();
}

std::uint32_t ZevArchiveBase::GetStatus(ZevStat *record)
{
    if (!m_stream) {
        if (record)
            record->SetMask(0);
        return 0;
    }
    return m_stream->GetCapabilities(record);
}

void ZevArchiveBase::ExtractItemTo(ZevArchiveContext *context, ZevItem *item, ZevStream *output,
                                   std::uint32_t flags)
{
    if (!item || !output)
        throw ZevException(err::kBadArgument);
    ZevPtr<ZevStream> input;
    // The high 16 bits of flags carry the buffer setting for the item stream: flags 0x0004000C
    // give setting 4 and, since both 0x4 and 0x8 are set, decoding through DecodeItem.
    OpenItemStream(input, context, item, flags >> 16);
    if (!input)
        throw ZevException(err::kNullObject);
    if ((flags & 0x0C) == 0x0C)
        DecodeItem(context, item, input.get(), output);
    else
        input->CopyTo(output, kCopyAll, nullptr, nullptr);
    input->Close();
}

void ZevArchiveBase::DecodeItem(ZevArchiveContext *, ZevItem *, ZevStream *input, ZevStream *output)
{
    // Null streams make the base decode a no-op instead of an error.
    if (!input || !output)
        return;
    input->CopyTo(output, kCopyAll, nullptr, nullptr);
}

void ZevArchiveBase::ReadSequentially(ZevArchiveContext *, SequentialCallback callback, void *user,
                                      std::uint32_t)
{
    if (!callback)
        throw ZevException(err::kBadArgument);
    ZevPtr<ZevItemEnumerator> items;
    m_root->Enumerate(items, item_kind::kAll, true, 0);
    while (items->HasNext()) {
        ZevItem *item = items->Next();
        // Items that do not answer the data interface are passed over without calling back.
        if (!item->QueryInterface(ZevItem::kDataInterfaceId))
            continue;
        const std::int32_t answer = callback(user, item);
        if (answer == kAnswerCancel)
            throw ZevException(err::kCancelled);
        // An answer equal to kAnswerSkip ends the walk; any answer other than cancel goes on to
        // the next item.
        if (answer == kAnswerSkip)
            break;
    }
}

ZevObject *ZevArchiveBase::GetFormatObject()
{
    return m_root->GetFormatObject();
}

bool ZevArchiveBase::AcquireAccess(ZevObject *context, std::uint32_t mode)
{
    // Only an archive context may take access; anything else, null included, throws kBadArgument.
    if (!context || !context->QueryInterface(ZevArchiveContext::kClassId))
        throw ZevException(err::kBadArgument);
    std::lock_guard guard(m_accessLock);
    if (mode == 0) {
        ++m_readers;
        return true;
    }
    if (mode == 1) {
        // Readers are never limited and the first writer is always admitted; each further writer
        // needs a stream that reports itself reopenable, else false without counting.
        if (m_writers > 0) {
            // A further writer needs its own copy of the stream.
            if (!m_stream || !(m_stream->GetCapabilities(nullptr) & cap::kReopenable))
                return false;
        }
        ++m_writers;
        return true;
    }
    // Modes above 1 are refused.
    return false;
}

bool ZevArchiveBase::ReleaseAccess(ZevObject *, std::uint32_t mode)
{
    std::lock_guard guard(m_accessLock);
    std::uint32_t &count = mode == 0 ? m_readers : m_writers;
    // A release with no matching acquire returns false, so the counts never wrap below zero; modes
    // above 1 fail here too.
    if (mode > 1 || count == 0)
        return false;
    --count;
    return true;
}

std::uint32_t ZevArchiveBase::GetAccessCount(std::uint32_t mode)
{
    std::lock_guard guard(m_accessLock);
    return mode == 0 ? m_readers : mode == 1 ? m_writers : 0;
}

void ZevArchiveBase::AttachStream(ZevArchiveContext *context, ZevStream *stream, bool load)
{
    // The stream is replaced before Load runs, so Load reads from the new stream.
    m_stream = stream;
    if (load)
        Load(context);
}

} // namespace zev
