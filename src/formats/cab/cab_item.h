// The cabinet entry: the engine's item with the fields of a cabinet's file record.
#pragma once

#include "engine/item.h"

#include <cstdint>
#include <string>

namespace zev::cab {

class ZevCabItem final : public ZevItemBase {
public:
    static constexpr std::uint32_t kClassId = 0x4341; // this format's own item identifier

    // `name` as stored (UTF-8 when attribute 0x80 says so, else the ANSI code page; "/" becomes
    // "\"); `date` and `time` in MS-DOS form; `index` is the file's place in the cabinet set.
    ZevCabItem(std::string name, std::uint32_t size, std::uint16_t date, std::uint16_t time,
               std::uint16_t attributes, std::uint32_t index);

    void *QueryInterface(std::uint32_t id) override;
    // "CAB".
    void GetMethodName(ZevString &out) override;

    std::uint32_t Index() const noexcept { return m_index; }
    // The name's bytes as the cabinet stores them, separators turned into "\".
    const std::string &StoredName() const noexcept { return m_storedName; }

    // The cabinet entry behind an item, or null.
    static ZevCabItem *From(ZevItem *item) noexcept;

private:
    std::string m_storedName;
    std::uint32_t m_index;
};

} // namespace zev::cab
