// The tar item: an engine item with the fields of a tar header and its link interface.
#pragma once

#include "engine/item.h"
#include "formats/tar/tar_header.h"

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

namespace zev {

// A tar entry. Answers the item identifiers, 51 (link) for symbolic and hard links, and 159.
// Its location offset is the position of its data in the archive (or the decoded stream).
class ZevTarItem final : public ZevItemBase, public ZevItemLink {
public:
    static constexpr std::uint32_t kClassId = 159;

    ZevTarItem() = default;

    std::uint32_t AddRef() override { return ZevItemBase::AddRef(); }
    std::uint32_t Release() override { return ZevItemBase::Release(); }
    void *QueryInterface(std::uint32_t id) override;

    // Name, attributes (Unix mode in the high half), last write time, size, owner numbers and
    // the link type and target of link entries.
    bool Stat(ZevStat &record, bool fullName, std::uint32_t flags) override;
    std::uint32_t GetStatCapabilities() override;

    // ZevItemLink: 1 for a symbolic link ('2'), 2 for a hard link ('1'), else 0. Targets are
    // looked up from the link's folder, then from the top of the archive (at most 64 steps).
    std::uint32_t GetLinkKind() override;
    std::uint32_t GetLinkTarget(ZevString &out) override;
    ZevItem *ResolveLink(bool allowOutside) override;

    // Fills the item from decoded header fields (pax values already applied) and the data
    // offset: name, mode, type, owner, size, time, kind bits and link property.
    void SetFromHeader(const tar::HeaderFields &fields, ZevString name, ZevString linkTarget,
                       std::uint64_t dataOffset);

    std::uint32_t Mode() const noexcept { return m_mode; }
    std::uint32_t TypeBits() const noexcept { return m_mode & tar::unix_type::kMask; }
    char Typeflag() const noexcept { return m_typeflag; }
    std::int64_t Uid() const noexcept { return m_uid; }
    std::int64_t Gid() const noexcept { return m_gid; }
    const std::string &UserName() const noexcept { return m_userName; }
    const std::string &GroupName() const noexcept { return m_groupName; }
    std::uint32_t DeviceMajor() const noexcept { return m_deviceMajor; }
    std::uint32_t DeviceMinor() const noexcept { return m_deviceMinor; }
    const ZevString &LinkTarget() const noexcept { return m_linkTarget; }
    std::uint64_t DataOffset() const noexcept { return m_locationOffset; }
    // The data stored in the archive after the header (0 for links, folders and devices).
    std::uint64_t StoredSize() const noexcept { return m_storedSize; }
    // Whether the engine can write this entry's data as a file (not a device, FIFO, continued
    // entry or sparse entry of a map it cannot read).
    bool HasExtractableData() const noexcept { return m_extractable; }
    void SetExtractable(bool value) noexcept { m_extractable = value; }
    bool HeaderChecksumMatches() const noexcept { return m_checksumOk; }

    // Sparse entries: the data stored are the regions of the map, the file is `realSize`
    // bytes with zeros elsewhere. With `mapInData` the map heads the stored data (pax 1.0).
    void SetSparse(std::vector<std::pair<std::uint64_t, std::uint64_t>> map, std::uint64_t realSize,
                   bool mapInData);
    bool IsSparse() const noexcept { return m_sparse != nullptr; }
    const std::vector<std::pair<std::uint64_t, std::uint64_t>> &SparseMap() const
    {
        return m_sparse->map;
    }
    bool SparseMapInData() const noexcept { return m_sparse && m_sparse->mapInData; }

private:
    std::uint32_t m_mode = 0;
    std::int64_t m_uid = 0;
    std::int64_t m_gid = 0;
    std::uint32_t m_deviceMajor = 0;
    std::uint32_t m_deviceMinor = 0;
    std::uint64_t m_storedSize = 0;
    std::string m_userName;
    std::string m_groupName;
    ZevString m_linkTarget;
    struct Sparse {
        std::vector<std::pair<std::uint64_t, std::uint64_t>> map;
        bool mapInData = false;
    };
    std::unique_ptr<Sparse> m_sparse; // rare: kept out of the item's own size
    char m_typeflag = '0';
    bool m_extractable = true;
    bool m_checksumOk = true;
};

} // namespace zev
