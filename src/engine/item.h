// Archive items: the item, folder, enumerator and link interfaces, the item base class that every
// format's entry refines, and folder items, the nodes of the item tree.
//
// Each interface declares its operations in slot order after AddRef, Release and QueryInterface;
// the order is shared by both deliverables, so new operations only ever go after the last one.
//
// Ownership: a folder holds one reference to each child; a child points back to its folder without
// a reference (GetParent). The root folder's parent is the archive object that owns it. Items
// handed out by GetItemAt, FindItem, InsertItem and enumerators carry no extra reference: they
// live as long as their folder keeps them, or as long as the caller holds a ZevPtr to them.
#pragma once

#include "foundation/file_status.h"
#include "foundation/file_time.h"
#include "foundation/object.h"
#include "foundation/utf16_string.h"

#include <cstdint>
#include <memory>

namespace zev {

class ZevArchive; // the archive interface: QueryInterface(kArchiveInterfaceId) of an archive

// The identifier an archive answers with its archive interface (GetArchive asks for it).
constexpr std::uint32_t kArchiveInterfaceId = 6;

// The item property word (GetProperties).
namespace item_prop {
constexpr std::uint16_t kFolder = 0x0010;
constexpr std::uint16_t kImplicit = 0x0020; // a folder made only to hold other items
constexpr std::uint16_t kFile = 0x0080;
constexpr std::uint16_t kCompressed = 0x0100;
constexpr std::uint16_t kEncrypted = 0x0200;
constexpr std::uint16_t kSigned = 0x0400;
constexpr std::uint16_t kText = 0x0800;
constexpr std::uint16_t kRenamed = 0x2000;    // given a new name, or altered while loading
constexpr std::uint16_t kLink = 0x4000;       // answers ZevItemLink::kInterfaceId
constexpr std::uint16_t kLinkTarget = 0x8000; // the target of a hard link
constexpr std::uint16_t kKindBits = kFolder | kFile;
} // namespace item_prop

// Kind masks of Count, GetItemAt, FindItem and Enumerate (property bits).
namespace item_kind {
constexpr std::uint32_t kFolders = 0x10;
constexpr std::uint32_t kFiles = 0x80;
constexpr std::uint32_t kAll = 0x90;
} // namespace item_kind

// InsertItem flags.
namespace insert_flag {
// Append at the end of the list, unordered and without any name check.
constexpr std::uint32_t kAppend = 0x01;
// A taken or empty name is retried as "name(1)" ... "name(999)" ("(0)" first for an empty name).
constexpr std::uint32_t kRename = 0x02;
// A namesake of the same kind is taken out and the new item put in its place.
constexpr std::uint32_t kReplace = 0x04;
} // namespace insert_flag

// GetStatCapabilities of the base item: name, attributes, last write time, size, comment, plus
// format capability bits in the high half.
constexpr std::uint32_t kItemStatCapabilities = 0x001E006B;

// Class identifiers of the classes defined here and in item_tree.h.
constexpr std::uint32_t kItemBaseClassId = 108;
constexpr std::uint32_t kFolderItemClassId = 103;
constexpr std::uint32_t kRootFolderClassId = 102;
constexpr std::uint32_t kRootFolderStateId = 106;

class ZevItem;

// A snapshot of items taken when the enumerator was made; it holds a reference to each.
class ZevItemEnumerator : public ZevObject {
public:
    virtual bool HasNext() = 0;
    // The next item, or null after the last. No reference is added: the enumerator keeps it.
    virtual ZevItem *Next() = 0;
    // Operations below are not in the shared slot order.
    virtual std::uint32_t GetCount() = 0;
    virtual void Rewind() = 0;
};

// Every archive entry. Base behaviour (ZevItemBase) in the comments; formats override what they
// store differently.
class ZevItem : public ZevObject {
public:
    static constexpr std::uint32_t kInterfaceId = 3;
    static constexpr std::uint32_t kDataInterfaceId = 4; // answered with this interface as well

    // 3: walks up through GetParent past every folder; the first ancestor that is not a folder
    // is asked for kArchiveInterfaceId. Null when there is none. No reference added.
    virtual ZevArchive *GetArchive() = 0;
    // 4
    virtual std::uint32_t GetAttributes() = 0;
    // 5: 0 (formats with a stored checksum return it)
    virtual std::uint32_t GetCRC() = 0;
    // 6: the comment text, or null when the item has none
    virtual const char16_t *GetComment() = 0;
    // 7: the compression method number (0)
    virtual std::uint32_t GetMethod() = 0;
    // 8: out = the method's display name ("Store")
    virtual void GetMethodName(ZevString &out) = 0;
    // 9: (uncompressed - compressed) / uncompressed x 100; 0 for an empty item
    virtual double GetRatio() = 0;
    // 10
    virtual std::uint64_t GetCompressedSize() = 0;
    // 11: the time of kind 1 (access), 2 (last write) or 4 (creation); the base keeps only the
    // last write time and returns it for every kind
    virtual ZevTime GetTime(int kind) = 0;
    // 12: returns the algorithm (0 none, 1 traditional, otherwise a cipher algorithm identifier)
    // and sets the key length and flags (base: all 0)
    virtual std::uint32_t GetEncryptionInfo(std::uint32_t &keyLength, std::uint32_t &flags) = 0;
    // 13: out = the algorithm's display name (empty)
    virtual void GetEncryptionName(ZevString &out) = 0;
    // 14
    virtual std::uint16_t GetProperties() = 0;
    // 15: appends the full name: the folders from the root down, each followed by "/", the own
    // name, and "/" for a folder. With `clear`, `out` is emptied first (room for 260 characters
    // kept). `flags` is reserved (0). False when an ancestor cannot give its name.
    virtual bool GetName(ZevString &out, std::uint32_t flags, bool clear) = 0;
    // 16: the own name (last path component)
    virtual const ZevString &GetOwnName() = 0;
    // 17: the containing folder's item part, or for the root folder the archive; null when
    // detached. No reference is held or added.
    virtual ZevObject *GetParent() = 0;
    // 18
    virtual std::uint64_t GetUncompressedSize() = 0;
    // 19: fills `record` with the fields its mask asks for: the mask is reset to the name bit, the
    // name is the full name (`fullName`) or the own name, then attributes, last write time (when
    // set), uncompressed size and comment (when there is one) are added as asked. `flags` is
    // reserved (0). False when the full name could not be built.
    virtual bool Stat(ZevStat &record, bool fullName, std::uint32_t flags) = 0;
    // 20, 21: where the item's data begins (format-specific use)
    virtual std::uint64_t GetLocationOffset() = 0;
    virtual std::uint32_t GetLocationVolume() = 0;
    // 22: kItemStatCapabilities; formats return their own value
    virtual std::uint32_t GetStatCapabilities() = 0;
    // 23: stores the attributes and recomputes the kind bits: folder when they hold 0x10 or
    // 0x40000000, file otherwise
    virtual void SetAttributes(std::uint32_t attributes) = 0;
    // 24: nothing in the base
    virtual void SetMethod(std::uint32_t method) = 0;
    // 25
    virtual void SetCompressedSize(std::uint64_t size) = 0;
    // 26: nothing in the base
    virtual void SetComment(const char16_t *text) = 0;
    // 27: the base stores kind 2 only
    virtual void SetTime(ZevTime time, int kind) = 0;
    // 28: 0 none, 1 traditional, higher values strong encryption; nothing in the base
    virtual void SetEncryption(std::uint32_t kind, std::uint32_t keyLength,
                               std::uint32_t flags) = 0;
    // 29: properties = set | (properties & ~clear)
    virtual void ChangeProperties(std::uint16_t set, std::uint16_t clear) = 0;
    // 30: null is the empty name. An item inside a folder stays findable under its new name, but
    // the folder does not check it: rename through the tree (take out, InsertItem) to keep names
    // unique.
    virtual void SetName(const char16_t *text) = 0;
    // 31: returns `text`; 104 for null
    virtual const char16_t *CheckName(const char16_t *text) = 0;
    // 32: stores the pointer without a reference (the tree sets it; see GetParent)
    virtual void SetParent(ZevObject *parent) = 0;
    // 33
    virtual void SetUncompressedSize(std::uint64_t size) = 0;
    // 34: attributes (slot 23), comment (slot 26), last write time, name and size, each when the
    // record's mask has it
    virtual void SetFromStat(const ZevStat &record) = 0;
    // 35
    virtual void SetLocation(std::uint64_t offset, std::uint32_t volume) = 0;
};

// A folder of the item tree: subfolders and files in two lists, each ordered by own name
// (case-sensitively when the archive's names are, see ZevRootFolder::SetCaseSensitive), followed by
// the items appended without ordering (insert_flag::kAppend). Names are always looked up exactly.
class ZevFolder : public ZevObject {
public:
    static constexpr std::uint32_t kInterfaceId = 2;

    // 3: a snapshot of the children of the kinds asked for; with `recursive` each subfolder is
    // followed by its own contents (depth first), its files after its subfolders. Then sorted by
    // `sortCode` (see SortItems in item_list.h; 0 keeps this order).
    virtual void Enumerate(ZevPtr<ZevItemEnumerator> &out, std::uint32_t kindMask, bool recursive,
                           std::uint32_t sortCode) = 0;
    // 4: subfolders when the mask has 0x10, plus files when it has 0x80, plus with `recursive`
    // the same count for every subfolder
    virtual std::uint32_t Count(std::uint32_t kindMask, bool recursive) = 0;
    // 5: with 0x10 the index first selects among the subfolders; past them (or without 0x10) it
    // selects among the files when the mask has 0x80. Null when out of range.
    virtual ZevItem *GetItemAt(std::uint32_t index, std::uint32_t kindMask) = 0;
    // 6: resolves `path` from this folder ("/" or "\\" separate; a leading separator starts at
    // the root; "." is the folder itself, ".." its parent, never above the root) and looks the
    // last component up among the children of the kinds asked for, letter case included. Null
    // when absent; 104 for null.
    virtual ZevItem *FindItem(const char16_t *path, std::uint32_t kindMask) = 0;

    // Operations below are not in the shared slot order.

    // Inserts `item` under its own name taken as a path from this folder (see item_tree.h
    // for the rules). Returns the item now in the tree (the item itself, the folder item that
    // wraps it, or the implicit folder it merged into), or null when the name is taken and
    // cannot be changed, or when a folder entry names the folder it resolves to ("./"). The item
    // is first taken out of the folder it is in. 104 for null.
    virtual ZevItem *InsertItem(ZevItem *item, std::uint32_t flags) = 0;
    // Takes a direct child out of this folder (its parent becomes null); false when it is not one.
    virtual bool RemoveItem(ZevItem *item) = 0;
};

// The link interface of link items (property kLink). Formats implement it.
class ZevItemLink : public ZevObject {
public:
    static constexpr std::uint32_t kInterfaceId = 51;

    // 3: 0 not a link, 1 symbolic link, 2 hard link
    virtual std::uint32_t GetLinkKind() = 0;
    // 4: out = the stored target name; returns 0 when there is none, else the link kind
    virtual std::uint32_t GetLinkTarget(ZevString &out) = 0;
    // 5: follows the chain of targets by name and returns the item at its end; null when a
    // target is missing, the chain loops, or (unless `allowOutside`) the target lies inside the
    // link's own folder tree. No reference added.
    virtual ZevItem *ResolveLink(bool allowOutside) = 0;
};

class ZevFolderItem;

// The item base class: the state every entry has, and the base behaviour of every slot.
// Answers ZevItem::kInterfaceId, kDataInterfaceId and kClassId. A format's item derives from it
// and adds its own class identifier in QueryInterface, falling back to this one; a format item
// that implements another interface overrides AddRef, Release and QueryInterface once for all
// its bases (each forwarding to ZevItemBase). Overrides of SetName must call ZevItemBase::SetName.
class ZevItemBase : public ZevImpl<ZevItem> {
public:
    static constexpr std::uint32_t kClassId = kItemBaseClassId;

    ZevItemBase() = default;
    explicit ZevItemBase(const char16_t *name) : m_name(name) {}

    void *QueryInterface(std::uint32_t id) override;

    ZevArchive *GetArchive() override;
    std::uint32_t GetAttributes() override { return m_attributes; }
    std::uint32_t GetCRC() override { return 0; }
    const char16_t *GetComment() override { return nullptr; }
    std::uint32_t GetMethod() override { return 0; }
    void GetMethodName(ZevString &out) override;
    double GetRatio() override;
    std::uint64_t GetCompressedSize() override { return m_compressedSize; }
    ZevTime GetTime(int kind) override;
    std::uint32_t GetEncryptionInfo(std::uint32_t &keyLength, std::uint32_t &flags) override;
    void GetEncryptionName(ZevString &out) override;
    std::uint16_t GetProperties() override { return m_properties; }
    bool GetName(ZevString &out, std::uint32_t flags, bool clear) override;
    const ZevString &GetOwnName() override { return m_name; }
    ZevObject *GetParent() override { return m_parent; }
    std::uint64_t GetUncompressedSize() override { return m_uncompressedSize; }
    bool Stat(ZevStat &record, bool fullName, std::uint32_t flags) override;
    std::uint64_t GetLocationOffset() override { return m_locationOffset; }
    std::uint32_t GetLocationVolume() override { return m_locationVolume; }
    std::uint32_t GetStatCapabilities() override { return kItemStatCapabilities; }
    void SetAttributes(std::uint32_t attributes) override;
    void SetMethod(std::uint32_t) override {}
    void SetCompressedSize(std::uint64_t size) override { m_compressedSize = size; }
    void SetComment(const char16_t *) override {}
    void SetTime(ZevTime time, int kind) override;
    void SetEncryption(std::uint32_t, std::uint32_t, std::uint32_t) override {}
    void ChangeProperties(std::uint16_t set, std::uint16_t clear) override;
    void SetName(const char16_t *text) override;
    const char16_t *CheckName(const char16_t *text) override;
    void SetParent(ZevObject *parent) override { m_parent = parent; }
    void SetUncompressedSize(std::uint64_t size) override { m_uncompressedSize = size; }
    void SetFromStat(const ZevStat &record) override;
    void SetLocation(std::uint64_t offset, std::uint32_t volume) override;

protected:
    // Kept small on purpose: an archive may hold a million items. The first member fills the
    // tail padding of the reference-count base.
    std::uint32_t m_attributes = 0;
    ZevObject *m_parent = nullptr;
    ZevTime m_lastWriteTime;
    ZevString m_name;
    std::uint64_t m_compressedSize = 0;
    std::uint64_t m_uncompressedSize = 0;
    std::uint64_t m_locationOffset = 0;
    std::uint32_t m_locationVolume = 0;
    std::uint16_t m_properties = 0;
};

namespace detail {
class FolderChildren; // the child lists and their name index (item_tree.h)
}

// A folder of the item tree. Answers ZevFolder::kInterfaceId and kClassId besides the item
// identifiers. Its kind bits always say "folder". A folder that stands for a stored folder entry
// of a format (say a ZIP directory entry) keeps that entry as its data: the entry's checksum,
// comment, method, times and encryption are answered from it, setters reach it too, and
// identifiers the folder does not know are passed on to it (so a ZIP folder still answers the
// ZIP item's identifiers). Folders without an entry are made implicitly by the tree.
class ZevFolderItem : public ZevItemBase, public ZevFolder {
public:
    static constexpr std::uint32_t kClassId = kFolderItemClassId;

    ZevFolderItem();
    explicit ZevFolderItem(const char16_t *name);
    ~ZevFolderItem() override;

    std::uint32_t AddRef() override { return ZevItemBase::AddRef(); }
    std::uint32_t Release() override { return ZevItemBase::Release(); }
    void *QueryInterface(std::uint32_t id) override;

    // Item operations answered from the stored entry when there is one.
    std::uint32_t GetCRC() override;
    const char16_t *GetComment() override;
    std::uint32_t GetMethod() override;
    void GetMethodName(ZevString &out) override;
    ZevTime GetTime(int kind) override;
    std::uint32_t GetEncryptionInfo(std::uint32_t &keyLength, std::uint32_t &flags) override;
    void GetEncryptionName(ZevString &out) override;
    std::uint32_t GetStatCapabilities() override;
    void SetAttributes(std::uint32_t attributes) override;
    void SetMethod(std::uint32_t method) override;
    void SetCompressedSize(std::uint64_t size) override;
    void SetComment(const char16_t *text) override;
    void SetTime(ZevTime time, int kind) override;
    void SetEncryption(std::uint32_t kind, std::uint32_t keyLength, std::uint32_t flags) override;
    void ChangeProperties(std::uint16_t set, std::uint16_t clear) override;
    void SetParent(ZevObject *parent) override;
    void SetUncompressedSize(std::uint64_t size) override;
    void SetLocation(std::uint64_t offset, std::uint32_t volume) override;

    // Folder operations (item_tree.cpp).
    void Enumerate(ZevPtr<ZevItemEnumerator> &out, std::uint32_t kindMask, bool recursive,
                   std::uint32_t sortCode) override;
    std::uint32_t Count(std::uint32_t kindMask, bool recursive) override;
    ZevItem *GetItemAt(std::uint32_t index, std::uint32_t kindMask) override;
    ZevItem *FindItem(const char16_t *path, std::uint32_t kindMask) override;
    ZevItem *InsertItem(ZevItem *item, std::uint32_t flags) override;
    bool RemoveItem(ZevItem *item) override;

    // The stored entry this folder stands for, or null.
    ZevItem *GetEntry() const { return m_entry.get(); }
    // The folder this one is in, or null for the top of a tree.
    ZevFolderItem *ParentFolder() const;
    // Whether own names in this folder are ordered case-sensitively (inherited from the root).
    bool IsCaseSensitive() const { return m_caseSensitive; }

    // The folder item part of `object`, or null when it is none.
    static ZevFolderItem *From(ZevObject *object);
    static ZevFolderItem *From(ZevItem *item);

    // Takes over the data of `entry`, a stored folder entry or an explicit folder item: its
    // attributes, time, sizes, location and properties, and the entry itself (or the one the
    // folder item stood for) as this folder's entry. The folder is explicit afterwards.
    void AdoptEntry(ZevItem &entry);

protected:
    friend class detail::FolderChildren;
    friend class ZevItemBase;
    friend class ZevRootFolder;
    // Sets the case rule of this folder and of every folder below it.
    void SetCaseSensitiveTree(bool caseSensitive);
    // The tree's bookkeeping when a child's name changes (see ZevItemBase::SetName).
    std::size_t ForgetChildName(ZevItem *child);
    void LearnChildName(ZevItem *child, std::size_t position);

private:
    detail::FolderChildren &Children();
    ZevItem *PlaceChild(ZevPtr<ZevItem> item, const ZevString &name, bool isFolder,
                        std::uint32_t flags, bool renamed);
    ZevFolderItem *DescendOrCreate(std::u16string_view name, std::uint32_t flags, bool &renamed);
    ZevItem *Attach(ZevPtr<ZevItem> item, const ZevString &name, bool isFolder, bool append,
                    bool renamed);
    void MarkChanged();

    std::unique_ptr<detail::FolderChildren> m_children; // null until the first child
    ZevPtr<ZevItem> m_entry;
    bool m_caseSensitive = false;
};

} // namespace zev
