// The LHA entry: the engine's item with the fields of an LHA header.
#pragma once

#include "engine/item.h"
#include "formats/lha/lha_records.h"

#include <array>
#include <cstdint>

namespace zev::lha {

class ZevLhaItem final : public ZevItemBase {
public:
    static constexpr std::uint32_t kClassId = 0x4C48; // this format's own item identifier

    // Takes name, sizes, times, attributes and data offset from `header`. The name is decoded
    // with the ANSI code page (UTF-8, or Windows-1252 for bytes that are not UTF-8).
    explicit ZevLhaItem(const LhaHeader &header);

    void *QueryInterface(std::uint32_t id) override;
    // The CRC-16 of the data from the header.
    std::uint32_t GetCRC() override { return m_crc; }
    // The two letters that tell the method ("h5" for "-lh5-") as (x << 8) | y.
    std::uint32_t GetMethod() override;
    // "LHA " and the method string.
    void GetMethodName(ZevString &out) override;
    // 1 last access, 2 last write, 4 creation (the two others only when a header gave them).
    ZevTime GetTime(int kind) override;

    std::string_view MethodString() const { return {m_method.data(), m_method.size()}; }
    std::uint16_t Crc16() const noexcept { return m_crc; }
    std::uint8_t Level() const noexcept { return m_level; }
    std::uint8_t OperatingSystem() const noexcept { return m_os; }
    std::uint16_t Uid() const noexcept { return m_uid; }
    std::uint16_t Gid() const noexcept { return m_gid; }

    // The LHA entry behind an item (or the entry a folder item stands for), or null.
    static ZevLhaItem *From(ZevItem *item) noexcept;

private:
    std::array<char, 5> m_method;
    std::uint16_t m_crc;
    std::uint8_t m_level;
    std::uint8_t m_os;
    std::uint16_t m_uid, m_gid;
    ZevTime m_creation, m_lastAccess;
};

} // namespace zev::lha
