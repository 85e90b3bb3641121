// The item tree: the root folder and the rules by which items are filed into folders.
//
// InsertItem(item, flags) on a folder files `item` under its own name, read as a path:
//   1. The path is made canonical: "/" and "\\" both separate, empty and "." components are
//      dropped, ".." removes the component before it, a trailing separator and a drive prefix
//      ("C:") are dropped. A path that began with a separator starts at the root; ".." that climb
//      above the starting folder move the start up, never above the root. So no item of the tree
//      is ever named "." or "..", and nothing lands outside the root: "../x", "a/../../x",
//      "/etc/x" and "a\\..\\..\\x" file "x" (or "etc/x") under the root. A name whose ".." would
//      have climbed above the root gets property kRenamed, as does one whose characters the
//      canonical form replaced or cut.
//   2. Every missing folder on the way is made as an implicit folder (kImplicit). A folder on the
//      way whose name a file already has: with kRename the numbered names "name(1)" ... are tried
//      for it (an existing folder of such a name is used); otherwise nothing is inserted.
//   3. An item with property kFolder, or whose name ended with a separator, goes into the folder
//      list; any other into the file list. A folder-kind item that is not a folder item is
//      wrapped in a new folder item that keeps it as its entry (the wrapper is the result).
//   4. kAppend: appended at the end of its list with no name check. Otherwise the name is looked
//      up among files and folders, exactly (letter case included, as the file system compares):
//      - a folder whose namesake is an implicit folder merges into it: the implicit folder takes
//        over the new folder's data (and children) and is the result;
//      - kReplace: a namesake of the same kind is taken out and the item takes its place;
//      - otherwise the name is taken. A file and a folder never share a name.
//   5. A taken or empty name: with kRename the item is filed as "name(1)" ... "name(999)" (an
//      empty name starts at "(0)") and gets kRenamed; otherwise, or when all are taken, nothing
//      is inserted and the result is null.
//   6. A folder entry whose name is empty once "." and ".." are resolved ("./", ".", "a/..")
//      names the folder the path resolved to, which is already there: nothing is inserted (no
//      "(0)" folder), the result is null, and the entry's data (times, attributes) go nowhere.
//
// Names are looked up exactly, so "README" and "readme", "dir/" and "DIR/" are distinct items, as
// they are distinct files on this platform. The case rule (SetCaseSensitive) only orders each
// folder's lists: without it names sort without regard to case, names equal but for case in
// ordinal order.
//
// Cost: a folder keeps its children in one array (ordered part sorted lazily, on first read)
// with an open-addressing name index, so filing an item costs O(1) expected per path component
// plus O(log n) amortised for the ordering; reading a folder after a burst of inserts sorts only
// the newcomers and merges them in. The index hashes names with a key drawn once per process from
// the kernel's generator, so names crafted to collide cannot make a load quadratic. Nothing
// recurses per level: a name of 32,767 components inserts, walks and is taken down in loops. Per
// child: one array slot (8 bytes) and, in folders of more than 16 children, two index slots of 8
// bytes (the load stays at most one half).
#pragma once

#include "engine/item.h"

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace zev {

// The top of an archive's item tree. Its parent is the archive that owns it (set with
// SetParent), and it carries what the archive keeps about the tree as a whole. Answers
// kClassId and kStateId besides the folder identifiers. It has no name of its own: full names of
// its children start below it.
//
// The archive must call SetParent(nullptr) before it goes away if the root may outlive it, and
// must set the case rule (SetCaseSensitive, from its flag 0x1) before items are inserted.
class ZevRootFolder : public ZevFolderItem {
public:
    static constexpr std::uint32_t kClassId = kRootFolderClassId;
    static constexpr std::uint32_t kStateId = kRootFolderStateId;

    ZevRootFolder() = default;

    void *QueryInterface(std::uint32_t id) override;
    bool GetName(ZevString &out, std::uint32_t flags, bool clear) override;

    // Whether each folder's lists order names case-sensitively, in the whole tree (lookups are
    // always exact). Changing it re-sorts every folder.
    void SetCaseSensitive(bool caseSensitive) { SetCaseSensitiveTree(caseSensitive); }

    // The archive comment (set by the loader, or by a writer's SetArchiveComment).
    const ZevString &GetArchiveComment() const { return m_comment; }
    void SetArchiveComment(const char16_t *text);

    // A word of flags a format keeps for the tree (the archive reports it as is).
    std::uint32_t GetTreeFlags() const { return m_treeFlags; }
    void SetTreeFlags(std::uint32_t flags) { m_treeFlags = flags; }

    // A format-specific object kept with the tree (one reference held).
    ZevObject *GetFormatObject() const { return m_formatObject.get(); }
    void SetFormatObject(ZevObject *object) { m_formatObject = object; }

    // Set by every insertion or removal anywhere in the tree; the loader clears it when done.
    bool IsChanged() const { return m_changed; }
    void SetChanged(bool changed) { m_changed = changed; }

private:
    ZevString m_comment;
    std::uint32_t m_treeFlags = 0;
    ZevPtr<ZevObject> m_formatObject;
    bool m_changed = false;
};

// The root folder of `item`'s tree (the topmost folder above it, which is a ZevRootFolder in an
// archive), or null when `item` is not in a folder and is no folder itself.
ZevFolderItem *TopFolderOf(ZevItem *item);

namespace detail {

// The hash of a child name in the folder index and in the numbered-name hints: SipHash-1-3 of
// the UTF-16 code units under the process's key.
std::uint64_t HashName(std::u16string_view name) noexcept;
// The same under a given 128-bit key (for tests of the keyed hash).
std::uint64_t HashName(std::u16string_view name, std::uint64_t k0, std::uint64_t k1) noexcept;

struct NameHasher {
    std::size_t operator()(const std::u16string &name) const noexcept
    {
        return static_cast<std::size_t>(HashName(name));
    }
};

// The children of one folder: one array holding, once sorted, the ordered subfolders, the
// appended subfolders, the ordered files and the appended files, followed by the items added
// since the last sort; removed items leave empty slots until then. The name index maps names to
// array positions (positions only change when the array is sorted, which rebuilds the index).
class FolderChildren {
public:
    explicit FolderChildren(ZevFolderItem &owner) : m_owner(owner) {}
    FolderChildren(const FolderChildren &) = delete;
    FolderChildren &operator=(const FolderChildren &) = delete;

    static constexpr std::size_t kNoPosition = SIZE_MAX;

    std::uint32_t LiveFolders() const { return m_liveFolders; }
    std::uint32_t LiveFiles() const { return m_liveFiles; }
    ZevItem *At(std::size_t position) const { return m_items[position].get(); }
    bool IsFolderAt(std::size_t position) const;

    // The position of a child named `name` of a kind in `kindMask` (the first one met when
    // there are several), or kNoPosition.
    std::size_t Find(std::u16string_view name, std::uint32_t kindMask) const;
    // The position of `item`, or kNoPosition.
    std::size_t PositionOf(ZevItem *item) const;

    void Add(ZevPtr<ZevItem> item, bool isFolder, bool append);
    // Puts `item` in place of the child at `position`, which must have an equal name and the
    // same kind; returns the child taken out.
    ZevPtr<ZevItem> Replace(std::size_t position, ZevPtr<ZevItem> item);
    ZevPtr<ZevItem> Remove(std::size_t position);

    // Name bookkeeping around a rename of the child at `position`.
    void Unindex(std::size_t position);
    void Reindex(std::size_t position);

    // Sorts what was added since the last call and drops empty slots.
    void Materialise();
    // After Materialise: the subfolders and the files, each ordered part then appended part.
    std::span<const ZevPtr<ZevItem>> Folders() const;
    std::span<const ZevPtr<ZevItem>> Files() const;

    // Re-sorts every name after the case rule changed.
    void Resort();
    // Calls `f` with every subfolder (also before the next sort).
    template <class F> void ForEachFolder(F &&f) const
    {
        for (std::size_t p = 0; p < m_items.size(); ++p) {
            if (m_items[p] && IsFolderAt(p))
                f(m_items[p].get());
        }
    }
    // Clears the parent of every child, then calls `f` with it (the folder is going away).
    template <class F> void DetachAll(F &&f)
    {
        for (auto &item : m_items) {
            if (item) {
                item->SetParent(nullptr);
                f(item.get());
            }
        }
    }

    // Numbered-name search state: the next number worth trying for `base` (numbers below it
    // are known to be taken), for any kind and for folders on the way (files only block those).
    struct NumberHint {
        std::uint16_t any = 0;
        std::uint16_t files = 0;
    };
    NumberHint &Hint(std::u16string_view base);

private:
    enum Tag : std::uint8_t { kTagFolder = 1, kTagAppend = 2 };

    bool caseSensitive() const { return m_owner.IsCaseSensitive(); }
    std::u16string_view nameAt(std::size_t position) const;
    static std::uint32_t hashName(std::u16string_view name);
    bool useIndex() const { return !m_table.empty(); }
    void indexInsert(std::size_t position);
    void indexPut(std::uint32_t position, std::uint32_t hash);
    bool indexErase(std::size_t position);
    void rebuildIndex();
    void growIndex();
    void noteFreed(std::size_t position);

    // An index slot: the child's position + 1 (0 = free) and its name's hash, so that probing
    // and growing rarely need to reach the child itself.
    struct Slot {
        std::uint32_t position = 0;
        std::uint32_t hash = 0;
    };

    ZevFolderItem &m_owner;
    std::vector<ZevPtr<ZevItem>> m_items;
    std::vector<std::uint8_t> m_pendingTags; // one per item added since the last sort
    std::vector<Slot> m_table;
    std::uint32_t m_tableCount = 0;
    std::uint32_t m_orderedFoldersEnd = 0; // group boundaries of the sorted part
    std::uint32_t m_foldersEnd = 0;
    std::uint32_t m_orderedFilesEnd = 0;
    std::uint32_t m_sortedEnd = 0;
    std::uint32_t m_liveFolders = 0;
    std::uint32_t m_liveFiles = 0;
    bool m_dirty = false;       // something was added, removed or renamed since the last sort
    bool m_needsResort = false; // a rename broke the order of the sorted part
    std::unique_ptr<std::unordered_map<std::u16string, NumberHint, NameHasher>> m_hints;
};

} // namespace detail
} // namespace zev
