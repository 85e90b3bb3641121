// The archive interface every format's reader implements, the reader base class, and the archive
// handle that opening returns (which adds extraction).
//
// Operations follow AddRef, Release and QueryInterface in slot order. Slots 3 to 25 are shared by
// readers and handles (ZevArchiveCommon); a reader adds Load (26), a handle the three extraction
// operations (26 to 28).
#pragma once

#include "engine/archive_context.h"
#include "engine/item.h"
#include "engine/item_tree.h"
#include "io/stream.h"

#include <cstdint>
#include <mutex>

namespace zev {

class ZevArchiveOptions;
class ZevSelector;
class ZevItemList;

// Archive flags.
namespace archive_flag {
constexpr std::uint32_t kCaseSensitive = 0x1;
constexpr std::uint32_t kSequentialOnly = 0x4;
constexpr std::uint32_t kTreeChanged = 0x10;
// Nothing is listed yet: the first ReadSequentially reads the directory as it goes, handing
// each item over as soon as it is listed (one pass over an archive that can only be decoded
// from its start). The flag goes once that walk has begun.
constexpr std::uint32_t kListsWhileWalking = 0x20;
} // namespace archive_flag

// Called by ReadSequentially for each item met: 0 go on, 4 cancel (thrown as 4), 3 stop the walk,
// another value skips the item. The archive's OpenItemStream gives the item's data while the
// callback runs.
using SequentialCallback = std::int32_t (*)(void *user, ZevItem *item);

class ZevArchiveCommon : public ZevObject {
public:
    // 3-6: forwarded to the root folder.
    virtual void Enumerate(ZevPtr<ZevItemEnumerator> &out, std::uint32_t kindMask, bool recursive,
                           std::uint32_t sortCode) = 0;
    virtual std::uint32_t Count(std::uint32_t kindMask, bool recursive) = 0;
    virtual ZevItem *GetItemAt(std::uint32_t index, std::uint32_t kindMask) = 0;
    virtual ZevItem *FindItem(const char16_t *name, std::uint32_t kindMask) = 0;
    virtual std::uint32_t GetFlags() = 0;                 // 7
    virtual void SetFlags(std::uint32_t flags) = 0;       // 8
    virtual std::uint32_t GetStoredValue9() = 0;          // 9
    virtual std::uint32_t GetType() = 0;                  // 10
    virtual const char16_t *GetArchiveComment() = 0;      // 11
    virtual std::uint64_t GetTotalCompressedSize() = 0;   // 12
    virtual std::uint32_t GetStoredValue13() = 0;         // 13
    virtual std::uint32_t GetTreeFlags() = 0;             // 14
    virtual std::uint32_t GetStoredValue15() = 0;         // 15
    virtual std::uint64_t GetTotalUncompressedSize() = 0; // 16
    // 17: the archive stream's capabilities, the record filled with the archive file's name and
    // the requested fields; without a stream the mask is cleared and 0 returned.
    virtual std::uint32_t GetStatus(ZevStat *record) = 0;
    // 18: the decoding chain (decryption, decompression) of one item.
    virtual void OpenItemStream(ZevPtr<ZevStream> &out, ZevArchiveContext *context, ZevItem *item,
                                std::uint32_t bufferSetting) = 0;
    // 19: opens the item stream and copies (or with flags 0x4 and 0x8, decodes) it into `output`.
    virtual void ExtractItemTo(ZevArchiveContext *context, ZevItem *item, ZevStream *output,
                               std::uint32_t flags) = 0;
    // 20: copies `input` to `output`; formats add their checks (CRC reports).
    virtual void DecodeItem(ZevArchiveContext *context, ZevItem *item, ZevStream *input,
                            ZevStream *output) = 0;
    // 21: walks every item once in archive order, calling `callback` for those with data.
    virtual void ReadSequentially(ZevArchiveContext *context, SequentialCallback callback,
                                  void *user, std::uint32_t flags) = 0;
    virtual ZevObject *GetFormatObject() = 0; // 22
    // 23-25: mode 0 readers, 1 writers (a second writer only over a reopenable stream), 2 refused.
    virtual bool AcquireAccess(ZevObject *context, std::uint32_t mode) = 0;
    virtual bool ReleaseAccess(ZevObject *context, std::uint32_t mode) = 0;
    virtual std::uint32_t GetAccessCount(std::uint32_t mode) = 0;
};

// A format's reader.
class ZevArchive : public ZevArchiveCommon {
public:
    static constexpr std::uint32_t kInterfaceId = kArchiveInterfaceId; // 6
    static constexpr std::uint32_t kObjectId = 1;
    static constexpr std::uint32_t kReaderId = 20;
    static constexpr std::uint32_t kReaderClassId = 137;

    // 26: reads the archive's directory into the root folder.
    virtual void Load(ZevArchiveContext *context) = 0;

    // Not in the shared slot order: the top of the item tree (no reference added).
    virtual ZevFolder *GetRootFolder() = 0;
};

// What opening an archive returns: one reference to the reader, plus extraction.
class ZevArchiveHandle : public ZevArchiveCommon {
public:
    static constexpr std::uint32_t kInterfaceId = 11;
    static constexpr std::uint32_t kClassId = 138;

    // 26: one item, as extraction does it; returns the item's result.
    virtual std::int32_t ExtractItem(ZevArchiveContext *context, ZevItem *item,
                                     const char16_t *destination, ZevArchiveOptions *options,
                                     std::uint32_t flags) = 0;
    // 27: the items matching `pattern` (104 for null); returns the number extracted.
    virtual std::uint32_t Extract(ZevArchiveContext *context, const char16_t *pattern,
                                  const char16_t *destination, ZevFolder *startFolder,
                                  ZevArchiveOptions *options, ZevSelector *selector,
                                  std::uint32_t flags) = 0;
    // 28: a ready list of items.
    virtual std::uint32_t ExtractList(ZevArchiveContext *context, ZevItemList *list,
                                      const char16_t *destination, ZevArchiveOptions *options,
                                      ZevSelector *selector, std::uint32_t flags) = 0;

    // The reader behind the handle (no reference added; 102 when there is none).
    virtual ZevArchive *GetReader() = 0;
};

// The base class of every reader: the root folder, flags, archive stream and access counts.
// A format derives from it and provides GetType, OpenItemStream and Load (and DecodeItem's
// checks, ReadSequentially for sequential formats).
class ZevArchiveBase : public ZevImpl<ZevArchive> {
public:
    explicit ZevArchiveBase(ZevObject *owner, std::uint32_t flags = 0);
    ~ZevArchiveBase() override;

    void *QueryInterface(std::uint32_t id) override;

    void Enumerate(ZevPtr<ZevItemEnumerator> &out, std::uint32_t kindMask, bool recursive,
                   std::uint32_t sortCode) override;
    std::uint32_t Count(std::uint32_t kindMask, bool recursive) override;
    ZevItem *GetItemAt(std::uint32_t index, std::uint32_t kindMask) override;
    ZevItem *FindItem(const char16_t *name, std::uint32_t kindMask) override;
    std::uint32_t GetFlags() override;
    void SetFlags(std::uint32_t flags) override;
    std::uint32_t GetStoredValue9() override { return m_value9; }
    const char16_t *GetArchiveComment() override;
    std::uint64_t GetTotalCompressedSize() override;
    std::uint32_t GetStoredValue13() override { return m_value13; }
    std::uint32_t GetTreeFlags() override;
    std::uint32_t GetStoredValue15() override { return m_value15; }
    std::uint64_t GetTotalUncompressedSize() override;
    std::uint32_t GetStatus(ZevStat *record) override;
    void ExtractItemTo(ZevArchiveContext *context, ZevItem *item, ZevStream *output,
                       std::uint32_t flags) override;
    void DecodeItem(ZevArchiveContext *context, ZevItem *item, ZevStream *input,
                    ZevStream *output) override;
    void ReadSequentially(ZevArchiveContext *context, SequentialCallback callback, void *user,
                          std::uint32_t flags) override;
    ZevObject *GetFormatObject() override;
    ZevFolder *GetRootFolder() override { return m_root.get(); }
    bool AcquireAccess(ZevObject *context, std::uint32_t mode) override;
    bool ReleaseAccess(ZevObject *context, std::uint32_t mode) override;
    std::uint32_t GetAccessCount(std::uint32_t mode) override;

    // Replaces the archive stream; with `load` runs Load.
    void AttachStream(ZevArchiveContext *context, ZevStream *stream, bool load);
    ZevStream *Stream() const { return m_stream.get(); }
    ZevRootFolder &Root() { return *m_root; }
    ZevObject *Owner() const { return m_owner.get(); }

protected:
    std::uint32_t m_value9 = 0, m_value13 = 0, m_value15 = 0;

private:
    std::uint64_t sumSizes(bool compressed);

    ZevPtr<ZevObject> m_owner;
    ZevPtr<ZevRootFolder> m_root;
    ZevPtr<ZevStream> m_stream;
    std::uint32_t m_flags = 0;
    std::mutex m_accessLock;
    std::uint32_t m_readers = 0;
    std::uint32_t m_writers = 0;
};

// A handle over `reader` (holds one reference).
ZevPtr<ZevArchiveHandle> CreateArchiveHandle(ZevArchive *reader);

} // namespace zev
