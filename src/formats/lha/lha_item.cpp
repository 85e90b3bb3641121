// The LHA entry.
#include "formats/lha/lha_item.h"

#include "foundation/code_page.h"
#include "foundation/file_status.h"

#include <string>

namespace zev::lha {

namespace {

// Widens the stored name bytes with the ANSI code page through NarrowToWide and wraps the UTF-16
// result.
ZevString decodeName(const std::string &bytes)
{
    std::u16string wide;
    text::NarrowToWide(text::kCodePageAnsi, bytes.data(), bytes.size(), wide);
    return ZevString(std::u16string_view(wide));
}

} // namespace

ZevLhaItem::ZevLhaItem(const LhaHeader &header)
    : ZevItemBase(decodeName(header.FullName()).c_str()), m_method(header.method),
      m_crc(header.crc), m_level(header.level), m_os(header.os), m_uid(header.uid),
      m_gid(header.gid), m_creation(header.creation), m_lastAccess(header.lastAccess)
{
    // The DOS attributes keep the low 16 bits, and a given Unix mode goes into the high 16: a mode
    // of 0x81A4 with DOS 0x20 gives 0x81A40020. A mode of 0 means none was given and adds nothing.
    std::uint32_t attributes = header.dosAttributes;
    if (header.unixMode != 0)
        attributes |= std::uint32_t{header.unixMode} << 16;
    if (header.IsDirectory())
        attributes |= attr::kDirectory;
    SetAttributes(attributes);
    m_compressedSize = header.compressedSize;
    // A directory reports size 0 whatever its header says.
    m_uncompressedSize = header.IsDirectory() ? 0 : header.uncompressedSize;
    m_lastWriteTime = header.lastWrite;
    m_locationOffset = header.dataOffset;
    // Only "-lh0-", "-lz4-" and "-lhd-" stay unmarked; every other method counts as compressed,
    // including ones the reader cannot decode.
    const std::string_view method = header.MethodString();
    if (method != "-lh0-" && method != "-lz4-" && method != "-lhd-")
        m_properties |= item_prop::kCompressed;
}

void *ZevLhaItem::QueryInterface(std::uint32_t id)
{
    return id == kClassId ? this : ZevItemBase::QueryInterface(id);
}

std::uint32_t ZevLhaItem::GetMethod()
{
    // Characters 2 and 3 of the method, cast through uint8_t so a high char does not sign-extend:
    // "-lh5-" gives ('h' << 8) | '5' = 0x6835.
    return (static_cast<std::uint32_t>(static_cast<std::uint8_t>(m_method[2])) << 8) |
           static_cast<std::uint8_t>(m_method[3]);
}

void ZevLhaItem::GetMethodName(ZevString &out)
{
    std::u16string name = u"LHA ";
    name.append(m_method.begin(), m_method.end());
    // Clears `out` first, so its old text is replaced, not extended.
    out.Truncate(0);
    out.Append(std::u16string_view(name));
}

ZevTime ZevLhaItem::GetTime(int kind)
{
    // Any kind but last access or creation, unknown kinds included, yields the last write time.
    switch (kind) {
    case kTimeLastAccess:
        return m_lastAccess;
    case kTimeCreation:
        return m_creation;
    default:
        return m_lastWriteTime;
    }
}

ZevLhaItem *ZevLhaItem::From(ZevItem *item) noexcept
{
    // Null stays null; QueryInterface answers kClassId only for an LHA entry, so other items also
    // give null.
    return item ? static_cast<ZevLhaItem *>(item->QueryInterface(kClassId)) : nullptr;
}

} // namespace zev::lha
