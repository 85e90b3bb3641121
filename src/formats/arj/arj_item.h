// The ARJ entry: the engine's item with the fields of an ARJ header.
#pragma once

#include "engine/item.h"
#include "formats/arj/arj_records.h"

#include <cstdint>

namespace zev::arj {

class ZevArjItem final : public ZevItemBase {
public:
    static constexpr std::uint32_t kClassId = 0x4152; // this format's own item identifier

    // Takes name, sizes, time, attributes and offsets from `header`. "/" in the name becomes
    // "\"; names from Unix and Windows hosts are decoded with the ANSI code page, names from
    // MS-DOS and OS/2 hosts with the OEM code page (IBM 850).
    explicit ZevArjItem(const ArjHeader &header);

    void *QueryInterface(std::uint32_t id) override;
    // The CRC-32 of the data from the header.
    std::uint32_t GetCRC() override { return m_crc; }
    std::uint32_t GetMethod() override { return m_method; }
    // "ARJ " and the method number.
    void GetMethodName(ZevString &out) override;
    // 1 for an encrypted (garbled) entry, which this build cannot read.
    std::uint32_t GetEncryptionInfo(std::uint32_t &keyLength, std::uint32_t &flags) override;

    std::uint8_t Flags() const noexcept { return m_flags; }
    std::uint8_t HostOs() const noexcept { return m_hostOs; }
    // Where the entry's header starts (extraction reads it again).
    std::uint64_t HeaderOffset() const noexcept { return m_headerOffset; }
    // A piece of an entry split over volumes (continued from the previous or into the next).
    bool IsSplit() const noexcept { return (m_flags & (flag::kVolume | flag::kExtendedFile)) != 0; }

    // The ARJ entry behind an item (or the entry a folder item stands for), or null.
    static ZevArjItem *From(ZevItem *item) noexcept;

private:
    std::uint64_t m_headerOffset;
    std::uint32_t m_crc;
    std::uint8_t m_method;
    std::uint8_t m_flags;
    std::uint8_t m_hostOs;
};

} // namespace zev::arj
