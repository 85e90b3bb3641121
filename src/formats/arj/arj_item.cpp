// The ARJ entry.
#include "formats/arj/arj_item.h"

#include "foundation/code_page.h"
#include "foundation/file_status.h"

#include <algorithm>
#include <string>

namespace zev::arj {

namespace {

// Separators become '\' before decoding. Every host other than MS-DOS and OS/2, including hosts
// with no constant here, is decoded with the ANSI code page.
ZevString decodeName(std::string bytes, std::uint8_t hostOs)
{
    std::replace(bytes.begin(), bytes.end(), '/', '\\');
    const std::uint32_t codePage =
        (hostOs == host::kMsDos || hostOs == host::kOs2) ? text::kCodePage850 : text::kCodePageAnsi;
    std::u16string wide;
    text::NarrowToWide(codePage, bytes.data(), bytes.size(), wide);
    return ZevString(std::u16string_view(wide));
}

} // namespace

ZevArjItem::ZevArjItem(const ArjHeader &header)
    : ZevItemBase(decodeName(header.name, header.hostOs).c_str()),
      m_headerOffset(header.headerOffset), m_crc(header.crc), m_method(header.method),
      m_flags(header.flags), m_hostOs(header.hostOs)
{
    // Unix hosts store the Unix mode, the others the MS-DOS attributes.
    std::uint32_t attributes =
        header.hostOs == host::kUnix ? std::uint32_t{header.fileMode} << 16 : header.fileMode;
    // A directory file type adds the directory attribute whatever the host stored. Its
    // uncompressed size then reads 0, while the compressed size stays as stored.
    if (header.fileType == file_type::kDirectory)
        attributes |= attr::kDirectory;
    SetAttributes(attributes);
    m_compressedSize = header.compressedSize;
    m_uncompressedSize = header.fileType == file_type::kDirectory ? 0 : header.originalSize;
    // Unix hosts store seconds since 1970 in the time field, the others a DOS date and time.
    if (header.hostOs == host::kUnix || header.hostOs == host::kNext)
        m_lastWriteTime = ZevTime::FromUnixTime(header.dosDateTime);
    else
        m_lastWriteTime =
            ZevTime::FromDosDateTime(static_cast<std::uint16_t>(header.dosDateTime >> 16),
                                     static_cast<std::uint16_t>(header.dosDateTime));
    // The offset of the entry's data doubles as the item's location.
    m_locationOffset = header.dataOffset;
    // Method 0 is stored data, so only a non-zero method marks the entry compressed.
    if (header.method != 0)
        m_properties |= item_prop::kCompressed;
    if (header.flags & flag::kGarbled)
        m_properties |= item_prop::kEncrypted;
    if (header.fileType == file_type::kText)
        m_properties |= item_prop::kText;
}

void *ZevArjItem::QueryInterface(std::uint32_t id)
{
    return id == kClassId ? this : ZevItemBase::QueryInterface(id);
}

void ZevArjItem::GetMethodName(ZevString &out)
{
    std::u16string name = u"ARJ ";
    // Methods above 9 show as 9, so the name keeps one digit. Method 4 gives "ARJ 4", and method
    // 12 gives "ARJ 9".
    name.push_back(static_cast<char16_t>(u'0' + std::min<std::uint8_t>(m_method, 9)));
    out.Truncate(0);
    out.Append(std::u16string_view(name));
}

std::uint32_t ZevArjItem::GetEncryptionInfo(std::uint32_t &keyLength, std::uint32_t &flags)
{
    keyLength = 0;
    flags = 0;
    // A garbled entry has no key length or flags to give; only the answer 1 or 0 comes from the
    // flag.
    return (m_flags & flag::kGarbled) ? 1 : 0;
}

ZevArjItem *ZevArjItem::From(ZevItem *item) noexcept
{
    // Asks the item for this class id, so items of other formats give null as well as a null item
    // does.
    return item ? static_cast<ZevArjItem *>(item->QueryInterface(kClassId)) : nullptr;
}

} // namespace zev::arj
