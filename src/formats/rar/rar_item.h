// The RAR entry: the engine's item with the fields of the RAR library's header record.
#pragma once

#include "engine/item.h"
#include "platform/unrar/unrar_api.h"

#include <cstdint>
#include <string>

namespace zev::rar {

class ZevRarItem final : public ZevItemBase {
public:
    static constexpr std::uint32_t kClassId = 0x5241; // this format's own item identifier

    // Name from the narrow name (ANSI code page, "/" turned into "\"), sizes from their halves,
    // CRC-32, MS-DOS time, attributes (a Unix host's mode in the high half), method and flags.
    ZevRarItem(const unrar::RARHeaderDataEx &record, std::uint32_t index);

    void *QueryInterface(std::uint32_t id) override;
    std::uint32_t GetCRC() override { return m_crc; }
    std::uint32_t GetMethod() override { return m_method; }
    // "RAR " and the library's method code as one character ("0" to "5").
    void GetMethodName(ZevString &out) override;
    // 1 for an encrypted entry, which is never decrypted here.
    std::uint32_t GetEncryptionInfo(std::uint32_t &keyLength, std::uint32_t &flags) override;

    std::uint32_t Index() const noexcept { return m_index; }
    bool IsEncrypted() const noexcept { return m_encrypted; }
    bool IsDirectory() const noexcept { return m_directory; }
    // Whether the library gave a CRC-32 to check the data against (RAR 5 may carry a BLAKE2sp
    // hash in its place, or none).
    bool HasCrc() const noexcept { return m_hasCrc; }
    // The narrow and wide names as the library gave them (separators as stored).
    const std::string &NarrowName() const noexcept { return m_narrow; }
    const std::u32string &WideName() const noexcept { return m_wide; }

    static ZevRarItem *From(ZevItem *item) noexcept;

private:
    std::string m_narrow;
    std::u32string m_wide;
    std::uint32_t m_crc;
    std::uint32_t m_method;
    std::uint32_t m_index;
    bool m_encrypted;
    bool m_directory;
    bool m_hasCrc;
};

} // namespace zev::rar
