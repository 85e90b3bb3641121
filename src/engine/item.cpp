// The item base class and the data side of folder items (the tree side is item_tree.cpp).
#include "engine/item.h"

#include "engine/compression_method.h"
#include "engine/item_tree.h"
#include "foundation/exception.h"

#include <string>
#include <vector>

namespace zev {
namespace {

// Bounds the walk up a parent chain: a tree never gets this deep (a stored name has at most 260
// components), so a longer chain can only be a cycle made through SetParent.
constexpr std::size_t kMaxDepth = 65536;

// Either directory bit is enough to make SetAttributes file an item as a folder rather than a
// file.
bool isDirectoryAttributes(std::uint32_t attributes)
{
    return (attributes & (attr::kDirectory | attr::kDirectoryAlt)) != 0;
}

} // namespace

// ---------------------------------------------------------------------------------------------
// ZevItemBase

void *ZevItemBase::QueryInterface(std::uint32_t id)
{
    // Both the item id and the data id answer with the same ZevItem pointer, and the class id
    // answers with the concrete base. Any other id gives null, so callers must test the result.
    switch (id) {
    case ZevItem::kInterfaceId:
    case ZevItem::kDataInterfaceId:
        return static_cast<ZevItem *>(this);
    case kClassId:
        return static_cast<ZevItemBase *>(this);
    default:
        return nullptr;
    }
}

// Walks up through folder ancestors that are also items. The first ancestor that is not a folder
// is asked for the archive interface, so a non-archive owner yields null.
ZevArchive *ZevItemBase::GetArchive()
{
    ZevObject *ancestor = m_parent;
    for (std::size_t depth = 0; ancestor && depth < kMaxDepth; ++depth) {
        if (!ancestor->QueryInterface(ZevFolder::kInterfaceId))
            return static_cast<ZevArchive *>(ancestor->QueryInterface(kArchiveInterfaceId));
        auto *item = static_cast<ZevItem *>(ancestor->QueryInterface(ZevItem::kInterfaceId));
        // A folder that exposes no item interface cannot be stepped through, so the walk gives up
        // without an archive.
        if (!item)
            return nullptr;
        ancestor = item->GetParent();
    }
    // Reached when the chain ends in a null parent, or when the chain runs past kMaxDepth.
    return nullptr;
}

void ZevItemBase::GetMethodName(ZevString &out)
{
    out.Truncate(0);
    // Qualified so that it reaches the free function that maps a method number to a name, not this
    // member.
    out.Append(zev::GetMethodName(GetMethod()));
}

// Gives the percentage saved. For example, 200 uncompressed and 50 compressed gives
// (200-50)/200*100 = 75. A stored size larger than the original goes negative: 100 and 120 give
// -20.
double ZevItemBase::GetRatio()
{
    const std::uint64_t uncompressed = GetUncompressedSize();
    if (uncompressed == 0)
        return 0.0; // nothing to compress: neither gain nor loss
    const double u = static_cast<double>(uncompressed);
    return (u - static_cast<double>(GetCompressedSize())) / u * 100.0;
}

// Only the last write time is stored, so every kind of time returns it.
ZevTime ZevItemBase::GetTime(int)
{
    return m_lastWriteTime;
}

// The base reports no encryption: both outputs are zeroed and 0 is returned.
std::uint32_t ZevItemBase::GetEncryptionInfo(std::uint32_t &keyLength, std::uint32_t &flags)
{
    keyLength = 0;
    flags = 0;
    return 0;
}

void ZevItemBase::GetEncryptionName(ZevString &out)
{
    out.Truncate(0);
}

// With clear false the name is appended to whatever `out` already holds. A false return means a
// folder ancestor had no item interface or the chain passed kMaxDepth. In that case nothing has
// been appended.
bool ZevItemBase::GetName(ZevString &out, std::uint32_t, bool clear)
{
    if (clear) {
        out.Truncate(0);
        out.Reserve(260);
    }
    // Collect the named ancestors nearest first; the root folder (and whatever owns it) adds
    // nothing to the name.
    std::vector<ZevItem *> ancestors;
    // The walk stops at the first ancestor that is not a folder, or that is the root folder. For
    // example, "c.txt" in "b" in "a" under the root collects [b, a]. Reversed, that gives
    // "a/b/c.txt".
    for (ZevObject *ancestor = m_parent; ancestor;) {
        if (!ancestor->QueryInterface(ZevFolder::kInterfaceId) ||
            ancestor->QueryInterface(kRootFolderClassId))
            break;
        auto *item = static_cast<ZevItem *>(ancestor->QueryInterface(ZevItem::kInterfaceId));
        if (!item || ancestors.size() >= kMaxDepth)
            return false;
        ancestors.push_back(item);
        ancestor = item->GetParent();
    }
    // Built apart and appended once: a ZevString grows to the exact size and finds its end by
    // scanning on every append, which is quadratic for long names.
    std::size_t length = GetOwnName().Length() + 1;
    for (ZevItem *ancestor : ancestors)
        length += ancestor->GetOwnName().Length() + 1;
    std::u16string name;
    name.reserve(length);
    for (auto it = ancestors.rbegin(); it != ancestors.rend(); ++it) {
        name += (*it)->GetOwnName().View();
        name += u'/';
    }
    name += GetOwnName().View();
    // A folder's name ends in "/", so "a/b/c" as a folder reads "a/b/c/".
    if (GetProperties() & item_prop::kFolder)
        name += u'/';
    out.Append(name);
    return true;
}

bool ZevItemBase::Stat(ZevStat &record, bool fullName, std::uint32_t)
{
    // On entry the record's mask is read as the list of fields wanted, and then reset to name
    // only. The getters below fill only the fields that were asked for.
    const std::uint16_t wanted = record.Mask();
    record.SetMask(stat_mask::kName);
    bool ok = true;
    if (fullName) {
        ok = GetName(record.name, 0, true);
    } else {
        record.name.Truncate(0);
        record.name.Append(GetOwnName());
    }
    if (wanted & stat_mask::kAttributes)
        record.SetAttributes(GetAttributes());
    if (wanted & stat_mask::kLastWriteTime) {
        const ZevTime written = GetTime(kTimeLastWrite);
        // An unset time and a null comment are left out rather than written as empty values.
        if (written.IsSet())
            record.SetTime(kTimeLastWrite, written);
    }
    if (wanted & stat_mask::kSize)
        record.SetSize(GetUncompressedSize());
    if (wanted & stat_mask::kComment) {
        if (const char16_t *comment = GetComment())
            record.SetComment(ZevString(comment));
    }
    // Only the name build can fail, so the result reflects the name alone.
    return ok;
}

void ZevItemBase::SetAttributes(std::uint32_t attributes)
{
    m_attributes = attributes;
    // Only the kind bits are replaced; every other property bit is kept.
    m_properties = static_cast<std::uint16_t>(
        (m_properties & ~item_prop::kKindBits) |
        (isDirectoryAttributes(attributes) ? item_prop::kFolder : item_prop::kFile));
}

void ZevItemBase::SetTime(ZevTime time, int kind)
{
    // Times of any other kind are dropped.
    if (kind == kTimeLastWrite)
        m_lastWriteTime = time;
}

void ZevItemBase::ChangeProperties(std::uint16_t set, std::uint16_t clear)
{
    // A bit present in both masks ends up set. For example, properties 0110 with set 0001 and
    // clear 0100 give 0011.
    m_properties = static_cast<std::uint16_t>(set | (m_properties & ~clear));
}

void ZevItemBase::SetName(const char16_t *text)
{
    // A folder finds its children by name: let it re-file this one under the new name.
    ZevFolderItem *folder = ZevFolderItem::From(m_parent);
    // The child is removed under its old name before the name changes, because the folder looks
    // children up by name. SIZE_MAX marks that there was no folder to re-file it in.
    const std::size_t position = folder ? folder->ForgetChildName(this) : SIZE_MAX;
    m_name.Truncate(0);
    m_name.Append(text);
    if (position != SIZE_MAX)
        folder->LearnChildName(this, position);
}

const char16_t *ZevItemBase::CheckName(const char16_t *text)
{
    // A null name is rejected by exception. Any other pointer is passed through unchanged.
    if (!text)
        throw ZevException(err::kBadArgument);
    return text;
}

// Only the fields whose mask bits are present are applied. The name goes through SetName, so the
// parent folder re-files the item.
void ZevItemBase::SetFromStat(const ZevStat &record)
{
    if (record.Has(stat_mask::kAttributes))
        SetAttributes(record.attributes);
    if (record.Has(stat_mask::kComment))
        SetComment(record.comment.c_str());
    if (record.Has(stat_mask::kLastWriteTime))
        SetTime(record.lastWriteTime, kTimeLastWrite);
    if (record.Has(stat_mask::kName))
        SetName(record.name.c_str());
    if (record.Has(stat_mask::kSize))
        SetUncompressedSize(record.size);
}

void ZevItemBase::SetLocation(std::uint64_t offset, std::uint32_t volume)
{
    m_locationOffset = offset;
    m_locationVolume = volume;
}

// ---------------------------------------------------------------------------------------------
// ZevFolderItem: the data side

ZevFolderItem::ZevFolderItem()
{
    m_attributes = attr::kDirectory;
    m_properties = item_prop::kFolder;
}

// The name is appended directly: a new folder has no parent that would need to re-file it.
ZevFolderItem::ZevFolderItem(const char16_t *name) : ZevFolderItem()
{
    m_name.Append(name);
}

ZevFolderItem::~ZevFolderItem()
{
    // The entry is detached only if it still sits where this folder sits. An entry that has been
    // moved elsewhere is left alone.
    if (m_entry && m_entry->GetParent() == m_parent)
        m_entry->SetParent(nullptr);
    // Children may outlive their folder (a caller may hold them), so none may keep pointing at
    // it. A deep tree is taken down level by level rather than by recursion: a subfolder whose
    // last reference is ours hands its children over before it goes.
    std::vector<std::unique_ptr<detail::FolderChildren>> work;
    // The work list starts with this folder's children and grows with those of subfolders that die
    // alongside it.
    work.push_back(std::move(m_children));
    while (!work.empty()) {
        std::unique_ptr<detail::FolderChildren> children = std::move(work.back());
        work.pop_back();
        if (!children)
            continue;
        children->DetachAll([&](ZevItem *child) {
            ZevFolderItem *folder = From(child);
            // Taking the children of a subfolder that holds no other reference leaves its
            // m_children null. Its own destructor then has nothing left to walk, so the depth of
            // the tree never turns into recursion.
            if (folder && folder->RefCount() == 1 && folder->m_children)
                work.push_back(std::move(folder->m_children));
        });
    }
}

void ZevFolderItem::SetParent(ZevObject *parent)
{
    // The stored entry sits where its folder sits, so that its own full name and archive agree.
    ZevItemBase::SetParent(parent);
    // The entry follows the folder to each new parent.
    if (m_entry)
        m_entry->SetParent(parent);
}

void *ZevFolderItem::QueryInterface(std::uint32_t id)
{
    switch (id) {
    case ZevFolder::kInterfaceId:
        return static_cast<ZevFolder *>(this);
    case kClassId:
        return this;
    default:
        break;
    }
    // The base answers the item ids with this folder, not the entry. Only ids unknown to both fall
    // through to the entry.
    if (void *found = ZevItemBase::QueryInterface(id))
        return found;
    return m_entry ? m_entry->QueryInterface(id) : nullptr;
}

ZevFolderItem *ZevFolderItem::From(ZevObject *object)
{
    // Gives null both for a null object and for one that is not a folder item.
    return object ? static_cast<ZevFolderItem *>(object->QueryInterface(kClassId)) : nullptr;
}

ZevFolderItem *ZevFolderItem::From(ZevItem *item)
{
    return item ? static_cast<ZevFolderItem *>(item->QueryInterface(kClassId)) : nullptr;
}

ZevFolderItem *ZevFolderItem::ParentFolder() const
{
    return From(m_parent);
}

std::uint32_t ZevFolderItem::GetCRC()
{
    // Getters like this one report the entry's data when there is one, and otherwise the base's.
    return m_entry ? m_entry->GetCRC() : ZevItemBase::GetCRC();
}

const char16_t *ZevFolderItem::GetComment()
{
    return m_entry ? m_entry->GetComment() : ZevItemBase::GetComment();
}

std::uint32_t ZevFolderItem::GetMethod()
{
    return m_entry ? m_entry->GetMethod() : ZevItemBase::GetMethod();
}

void ZevFolderItem::GetMethodName(ZevString &out)
{
    if (m_entry)
        m_entry->GetMethodName(out);
    else
        ZevItemBase::GetMethodName(out);
}

ZevTime ZevFolderItem::GetTime(int kind)
{
    return m_entry ? m_entry->GetTime(kind) : ZevItemBase::GetTime(kind);
}

std::uint32_t ZevFolderItem::GetEncryptionInfo(std::uint32_t &keyLength, std::uint32_t &flags)
{
    return m_entry ? m_entry->GetEncryptionInfo(keyLength, flags)
                   : ZevItemBase::GetEncryptionInfo(keyLength, flags);
}

void ZevFolderItem::GetEncryptionName(ZevString &out)
{
    if (m_entry)
        m_entry->GetEncryptionName(out);
    else
        ZevItemBase::GetEncryptionName(out);
}

std::uint32_t ZevFolderItem::GetStatCapabilities()
{
    return m_entry ? m_entry->GetStatCapabilities() : ZevItemBase::GetStatCapabilities();
}

void ZevFolderItem::SetAttributes(std::uint32_t attributes)
{
    ZevItemBase::SetAttributes(attributes);
    // A folder item stays a folder whatever its attributes say: the tree files it as one.
    m_properties =
        static_cast<std::uint16_t>((m_properties & ~item_prop::kKindBits) | item_prop::kFolder);
    if (m_entry)
        m_entry->SetAttributes(attributes);
}

void ZevFolderItem::SetMethod(std::uint32_t method)
{
    // Method, comment and encryption are held only by the entry, so without an entry they are
    // dropped.
    if (m_entry)
        m_entry->SetMethod(method);
}

void ZevFolderItem::SetCompressedSize(std::uint64_t size)
{
    ZevItemBase::SetCompressedSize(size);
    if (m_entry)
        m_entry->SetCompressedSize(size);
}

void ZevFolderItem::SetComment(const char16_t *text)
{
    if (m_entry)
        m_entry->SetComment(text);
}

void ZevFolderItem::SetTime(ZevTime time, int kind)
{
    ZevItemBase::SetTime(time, kind);
    if (m_entry)
        m_entry->SetTime(time, kind);
}

void ZevFolderItem::SetEncryption(std::uint32_t kind, std::uint32_t keyLength, std::uint32_t flags)
{
    if (m_entry)
        m_entry->SetEncryption(kind, keyLength, flags);
}

void ZevFolderItem::ChangeProperties(std::uint16_t set, std::uint16_t clear)
{
    ZevItemBase::ChangeProperties(set, clear);
    // Only kFile is cleared before kFolder is forced; other kind bits survive.
    m_properties =
        static_cast<std::uint16_t>((m_properties & ~item_prop::kFile) | item_prop::kFolder);
    if (m_entry) {
        // Kind bits are masked out of what is passed to the entry, so the entry keeps its own
        // kind.
        const std::uint16_t notKind = static_cast<std::uint16_t>(~item_prop::kKindBits);
        m_entry->ChangeProperties(static_cast<std::uint16_t>(set & notKind),
                                  static_cast<std::uint16_t>(clear & notKind));
    }
}

void ZevFolderItem::SetUncompressedSize(std::uint64_t size)
{
    ZevItemBase::SetUncompressedSize(size);
    if (m_entry)
        m_entry->SetUncompressedSize(size);
}

void ZevFolderItem::SetLocation(std::uint64_t offset, std::uint32_t volume)
{
    ZevItemBase::SetLocation(offset, volume);
    if (m_entry)
        m_entry->SetLocation(offset, volume);
}

// Copies the entry's data into this folder so the base getters agree with it; the folder's own
// name is kept.
void ZevFolderItem::AdoptEntry(ZevItem &entry)
{
    m_attributes = entry.GetAttributes();
    m_lastWriteTime = entry.GetTime(kTimeLastWrite);
    m_compressedSize = entry.GetCompressedSize();
    m_uncompressedSize = entry.GetUncompressedSize();
    m_locationOffset = entry.GetLocationOffset();
    m_locationVolume = entry.GetLocationVolume();
    // A rename mark on this folder survives the adoption. kFile and kImplicit are removed from the
    // entry's properties, and the folder kind is forced.
    const std::uint16_t kept = m_properties & item_prop::kRenamed;
    m_properties = static_cast<std::uint16_t>(
        ((entry.GetProperties() | kept) & ~(item_prop::kFile | item_prop::kImplicit)) |
        item_prop::kFolder);
    if (ZevFolderItem *folder = From(&entry))
        m_entry = std::move(folder->m_entry); // an explicit folder item: take what it stood for
    else
        m_entry = &entry;
}

} // namespace zev
