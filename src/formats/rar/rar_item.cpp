// The RAR entry.
#include "formats/rar/rar_item.h"

#include "foundation/code_page.h"
#include "foundation/file_status.h"

#include <algorithm>
#include <cstring>

namespace zev::rar {

namespace {

constexpr std::uint32_t kHostUnix = 3;

// Copies the record's fixed-size narrow name up to its first zero byte, or the whole array when no
// zero ends it, so reading never runs past the record.
std::string narrowOf(const unrar::RARHeaderDataEx &record)
{
    return std::string(record.FileName, strnlen(record.FileName, sizeof record.FileName));
}

ZevString decodeName(std::string bytes)
{
    // Every '/' becomes the engine's '\' separator and trailing separators are dropped, so a
    // folder stored as "a/b/" is named "a\b"; the bytes are then decoded from the ANSI code page.
    std::replace(bytes.begin(), bytes.end(), '/', '\\');
    while (!bytes.empty() && bytes.back() == '\\')
        bytes.pop_back();
    std::u16string wide;
    text::NarrowToWide(text::kCodePageAnsi, bytes.data(), bytes.size(), wide);
    return ZevString(std::u16string_view(wide));
}

} // namespace

ZevRarItem::ZevRarItem(const unrar::RARHeaderDataEx &record, std::uint32_t index)
    : ZevItemBase(decodeName(narrowOf(record)).c_str()), m_narrow(narrowOf(record)),
      m_crc(record.FileCRC), m_method(record.Method), m_index(index),
      m_encrypted((record.Flags & unrar::rar_header_flag::kEncrypted) != 0),
      m_directory((record.Flags & unrar::rar_header_flag::kDirectory) != 0),
      // Hash type 1 is CRC-32, 2 BLAKE2sp; libraries that leave the field clear give a CRC-32
      // whenever they give a non-zero one.
      m_hasCrc(record.HashType == 1 || (record.HashType == 0 && record.FileCRC != 0))
{
    // The wide name is taken up to its first zero or 1024 characters at most, each unit widened to
    // char32_t as given.
    for (std::size_t i = 0; i < 1024 && record.FileNameW[i]; ++i)
        m_wide.push_back(static_cast<char32_t>(record.FileNameW[i]));
    // A Unix host's mode bits move into the high 16 bits, so 0x41ED becomes 0x41ED0000; other
    // hosts' low 16 bits are used as they stand.
    std::uint32_t attributes =
        record.HostOS == kHostUnix ? (record.FileAttr & 0xFFFF) << 16 : (record.FileAttr & 0xFFFF);
    if (m_directory)
        attributes |= attr::kDirectory;
    SetAttributes(attributes);
    // Sizes arrive as two 32-bit halves: high 1 and low 5 give 4294967301.
    m_compressedSize = std::uint64_t{record.PackSizeHigh} << 32 | record.PackSize;
    // A directory reports an uncompressed size of 0 whatever the record holds.
    m_uncompressedSize =
        m_directory ? 0 : (std::uint64_t{record.UnpSizeHigh} << 32 | record.UnpSize);
    // FileTime holds the MS-DOS date in its high 16 bits and the time in its low 16 bits.
    m_lastWriteTime = ZevTime::FromDosDateTime(static_cast<std::uint16_t>(record.FileTime >> 16),
                                               static_cast<std::uint16_t>(record.FileTime));
    // The header's position in listing order also serves as the location offset.
    m_locationOffset = index;
    // 0x30 is the character '0'; any other method code marks the entry compressed.
    if (record.Method != 0x30)
        m_properties |= item_prop::kCompressed;
    if (m_encrypted)
        m_properties |= item_prop::kEncrypted;
}

void *ZevRarItem::QueryInterface(std::uint32_t id)
{
    return id == kClassId ? this : ZevItemBase::QueryInterface(id);
}

void ZevRarItem::GetMethodName(ZevString &out)
{
    std::u16string name = u"RAR ";
    // Only the method's low byte is appended, as one UTF-16 unit, so method 0x33 reads "RAR 3".
    name.push_back(static_cast<char16_t>(m_method & 0xFF));
    out.Truncate(0);
    out.Append(std::u16string_view(name));
}

std::uint32_t ZevRarItem::GetEncryptionInfo(std::uint32_t &keyLength, std::uint32_t &flags)
{
    keyLength = 0;
    flags = 0;
    return m_encrypted ? 1 : 0;
}

ZevRarItem *ZevRarItem::From(ZevItem *item) noexcept
{
    // A null item gives null; otherwise the result is whatever the item's QueryInterface answers
    // for this class id.
    return item ? static_cast<ZevRarItem *>(item->QueryInterface(kClassId)) : nullptr;
}

} // namespace zev::rar
