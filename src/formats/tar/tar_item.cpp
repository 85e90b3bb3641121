// The tar item.
#include "formats/tar/tar_item.h"

#include "engine/archive.h"

namespace zev {

void *ZevTarItem::QueryInterface(std::uint32_t id)
{
    if (id == kClassId)
        return static_cast<ZevItemBase *>(this);
    if (id == ZevItemLink::kInterfaceId)
        return GetLinkKind() != 0 ? static_cast<ZevItemLink *>(this) : nullptr;
    return ZevItemBase::QueryInterface(id);
}

void ZevTarItem::SetFromHeader(const tar::HeaderFields &fields, ZevString name,
                               ZevString linkTarget, std::uint64_t dataOffset)
{
    m_typeflag = fields.typeflag;
    std::uint32_t type = tar::TypeBitsOf(fields.typeflag);
    if (type == 0)
        type = fields.mode & tar::unix_type::kMask;
    if (type == 0)
        type = tar::unix_type::kRegular;
    // Old archives mark folders only by the "/" that ends their name.
    const bool slash = name.Length() != 0 && name[name.Length() - 1] == u'/';
    if (slash && type == tar::unix_type::kRegular && fields.typeflag != '1')
        type = tar::unix_type::kDirectory;
    m_mode = (fields.mode & 0x0FFF) | type;
    const bool folder = type == tar::unix_type::kDirectory;
    if (folder && !slash)
        name.Append(u"/");
    m_name = std::move(name);
    m_linkTarget = std::move(linkTarget);
    m_uid = fields.uid;
    m_gid = fields.gid;
    m_userName = fields.userName;
    m_groupName = fields.groupName;
    m_deviceMajor = fields.deviceMajor;
    m_deviceMinor = fields.deviceMinor;
    m_checksumOk = fields.checksumMatches;
    // Hard links, symbolic links, folders and devices have no data of their own in the archive
    // whatever their size field says, except where a writer stored some anyway; GNU and POSIX
    // skip a size given for links and devices as well, so only files and unknown types count.
    const bool hasData = type == tar::unix_type::kRegular && fields.typeflag != '1';
    m_storedSize = fields.size;
    m_uncompressedSize = m_compressedSize = hasData ? fields.size : 0;
    m_lastWriteTime = ZevTime::FromUnixTime(fields.mtime);
    m_locationOffset = dataOffset;
    std::uint32_t dos = folder ? attr::kDirectory : attr::kArchive;
    if (!(m_mode & 0200))
        dos |= attr::kReadOnly;
    SetAttributes((m_mode << 16) | dos);
    if (GetLinkKind() != 0)
        m_properties |= item_prop::kLink;
}

void ZevTarItem::SetSparse(std::vector<std::pair<std::uint64_t, std::uint64_t>> map,
                           std::uint64_t realSize, bool mapInData)
{
    m_sparse = std::make_unique<Sparse>(Sparse{std::move(map), mapInData});
    m_uncompressedSize = realSize;
    m_compressedSize = m_storedSize;
}

bool ZevTarItem::Stat(ZevStat &record, bool fullName, std::uint32_t flags)
{
    const std::uint16_t wanted = record.Mask();
    if (!ZevItemBase::Stat(record, fullName, flags))
        return false;
    if (wanted & stat_mask::kUserId)
        record.SetUserId(static_cast<std::uint16_t>(m_uid));
    if (wanted & stat_mask::kGroupId)
        record.SetGroupId(static_cast<std::uint16_t>(m_gid));
    if ((wanted & stat_mask::kDevice) && (m_deviceMajor || m_deviceMinor))
        record.SetDevice(static_cast<std::uint16_t>(m_deviceMajor),
                         static_cast<std::uint16_t>(m_deviceMinor));
    if (const std::uint32_t kind = GetLinkKind()) {
        if (wanted & stat_mask::kLinkType)
            record.SetLinkType(static_cast<std::uint16_t>(kind));
        if ((wanted & stat_mask::kLinkTarget) && !m_linkTarget.Empty())
            record.SetLinkTarget(m_linkTarget);
    }
    return true;
}

std::uint32_t ZevTarItem::GetStatCapabilities()
{
    return kItemStatCapabilities | stat_mask::kUserId | stat_mask::kGroupId | stat_mask::kDevice |
           stat_mask::kLinkType | stat_mask::kLinkTarget;
}

std::uint32_t ZevTarItem::GetLinkKind()
{
    if (m_linkTarget.Empty())
        return 0;
    if (m_typeflag == '2')
        return 1;
    return m_typeflag == '1' ? 2 : 0;
}

std::uint32_t ZevTarItem::GetLinkTarget(ZevString &out)
{
    out = m_linkTarget;
    return GetLinkKind();
}

ZevItem *ZevTarItem::ResolveLink(bool)
{
    // A symbolic link's target is relative to its own folder, a hard link's to the top of the
    // archive; either is looked up there first, then at the other place. A chain that returns to
    // its start or runs on for too long has no end.
    constexpr int kMaxSteps = 64;
    ZevItem *current = this;
    for (int step = 0; step < kMaxSteps; ++step) {
        auto *link = static_cast<ZevTarItem *>(current->QueryInterface(kClassId));
        if (!link || link->GetLinkKind() == 0)
            return step == 0 ? nullptr : current;
        const ZevString &target = link->m_linkTarget;
        ZevItem *inFolder = nullptr;
        ZevItem *atTop = nullptr;
        if (ZevFolderItem *folder = ZevFolderItem::From(current->GetParent()))
            inFolder = folder->FindItem(target.c_str(), item_kind::kAll);
        if (ZevArchive *archive = current->GetArchive())
            atTop = archive->FindItem(target.c_str(), item_kind::kAll);
        ZevItem *found =
            link->GetLinkKind() == 2 ? (atTop ? atTop : inFolder) : (inFolder ? inFolder : atTop);
        if (!found || found == static_cast<ZevItem *>(this))
            return nullptr;
        current = found;
    }
    return nullptr;
}

} // namespace zev
