// The archive handle: what opening returns; forwards to the reader and adds extraction.
#include "engine/archive.h"

#include "engine/extract.h"

namespace zev {
namespace {

// Wraps a reader and adds extraction. Each reading call passes its arguments to the reader
// unchanged and returns its answer, while ExtractItem, Extract and ExtractList hand the reader to
// the free extraction functions. The handle keeps no state besides the reader, so flags, access
// counts and items seen through it are the reader's own.
class ArchiveHandle final : public ZevImpl<ZevArchiveHandle> {
public:
    explicit ArchiveHandle(ZevArchive *reader) : m_reader(reader) {}

    // Its own two identifiers give the handle. Any other identifier goes to the reader, so asking
    // the handle for an interface the reader implements returns the reader's object rather than
    // the handle. Without a reader, such a query answers null.
    void *QueryInterface(std::uint32_t id) override
    {
        if (id == kInterfaceId || id == kClassId)
            return static_cast<ZevArchiveHandle *>(this);
        return m_reader ? m_reader->QueryInterface(id) : nullptr;
    }

    void Enumerate(ZevPtr<ZevItemEnumerator> &out, std::uint32_t kindMask, bool recursive,
                   std::uint32_t sortCode) override
    {
        m_reader->Enumerate(out, kindMask, recursive, sortCode);
    }
    std::uint32_t Count(std::uint32_t kindMask, bool recursive) override
    {
        return m_reader->Count(kindMask, recursive);
    }
    ZevItem *GetItemAt(std::uint32_t index, std::uint32_t kindMask) override
    {
        return m_reader->GetItemAt(index, kindMask);
    }
    ZevItem *FindItem(const char16_t *name, std::uint32_t kindMask) override
    {
        return m_reader->FindItem(name, kindMask);
    }
    std::uint32_t GetFlags() override { return m_reader->GetFlags(); }
    void SetFlags(std::uint32_t flags) override { m_reader->SetFlags(flags); }
    std::uint32_t GetStoredValue9() override { return m_reader->GetStoredValue9(); }
    std::uint32_t GetType() override { return m_reader->GetType(); }
    const char16_t *GetArchiveComment() override { return m_reader->GetArchiveComment(); }
    std::uint64_t GetTotalCompressedSize() override { return m_reader->GetTotalCompressedSize(); }
    std::uint32_t GetStoredValue13() override { return m_reader->GetStoredValue13(); }
    std::uint32_t GetTreeFlags() override { return m_reader->GetTreeFlags(); }
    std::uint32_t GetStoredValue15() override { return m_reader->GetStoredValue15(); }
    std::uint64_t GetTotalUncompressedSize() override
    {
        return m_reader->GetTotalUncompressedSize();
    }
    std::uint32_t GetStatus(ZevStat *record) override { return m_reader->GetStatus(record); }
    void OpenItemStream(ZevPtr<ZevStream> &out, ZevArchiveContext *context, ZevItem *item,
                        std::uint32_t bufferSetting) override
    {
        m_reader->OpenItemStream(out, context, item, bufferSetting);
    }
    void ExtractItemTo(ZevArchiveContext *context, ZevItem *item, ZevStream *output,
                       std::uint32_t flags) override
    {
        m_reader->ExtractItemTo(context, item, output, flags);
    }
    void DecodeItem(ZevArchiveContext *context, ZevItem *item, ZevStream *input,
                    ZevStream *output) override
    {
        m_reader->DecodeItem(context, item, input, output);
    }
    void ReadSequentially(ZevArchiveContext *context, SequentialCallback callback, void *user,
                          std::uint32_t flags) override
    {
        m_reader->ReadSequentially(context, callback, user, flags);
    }
    ZevObject *GetFormatObject() override { return m_reader->GetFormatObject(); }
    // The reader does the counting, so acquiring through the handle and releasing through the
    // reader, or the other way round, act on the same counts.
    bool AcquireAccess(ZevObject *context, std::uint32_t mode) override
    {
        return m_reader->AcquireAccess(context, mode);
    }
    bool ReleaseAccess(ZevObject *context, std::uint32_t mode) override
    {
        return m_reader->ReleaseAccess(context, mode);
    }
    std::uint32_t GetAccessCount(std::uint32_t mode) override
    {
        return m_reader->GetAccessCount(mode);
    }

    // The reader is passed as a plain pointer taken from m_reader, and whatever the extraction
    // function returns is passed back unchanged.
    std::int32_t ExtractItem(ZevArchiveContext *context, ZevItem *item, const char16_t *destination,
                             ZevArchiveOptions *options, std::uint32_t flags) override
    {
        return ExtractSingleItem(m_reader.operator->(), context, item, destination, options, flags);
    }
    // Which items match, where they go and how the selector narrows them is left to ExtractItems;
    // the handle only supplies its reader.
    std::uint32_t Extract(ZevArchiveContext *context, const char16_t *pattern,
                          const char16_t *destination, ZevFolder *startFolder,
                          ZevArchiveOptions *options, ZevSelector *selector,
                          std::uint32_t flags) override
    {
        return ExtractItems(m_reader.operator->(), context, pattern, destination, startFolder,
                            options, selector, flags);
    }
    std::uint32_t ExtractList(ZevArchiveContext *context, ZevItemList *list,
                              const char16_t *destination, ZevArchiveOptions *options,
                              ZevSelector *selector, std::uint32_t flags) override
    {
        return ExtractItemList(m_reader.operator->(), context, list, destination, options, selector,
                               flags);
    }
    // Returns the reader held in m_reader as a plain pointer. The caller gets no ZevPtr of its
    // own, and the handle keeps its own.
    ZevArchive *GetReader() override { return m_reader.operator->(); }

private:
    ZevPtr<ZevArchive> m_reader;
};

} // namespace

// The class sits in an anonymous namespace, so this is the only way to build a handle; the reader
// is passed on as given.
ZevPtr<ZevArchiveHandle> CreateArchiveHandle(ZevArchive *reader)
{
    return ZevMake<ArchiveHandle>(reader);
}

} // namespace zev
