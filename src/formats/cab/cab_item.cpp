// The cabinet entry.
#include "formats/cab/cab_item.h"

#include "foundation/code_page.h"
#include "foundation/file_status.h"

#include <algorithm>

namespace zev::cab {

namespace {

// This attribute bit marks a UTF-8 name. It lies outside kFileAttributes, so it is never passed on
// as a file attribute.
constexpr std::uint16_t kNameIsUtf8 = 0x80;
// Read-only, hidden, system and archive: the attributes a cabinet shares with the file system.
constexpr std::uint16_t kFileAttributes = 0x27;

ZevString decodeName(const std::string &bytes, std::uint16_t attributes)
{
    std::u16string wide;
    text::NarrowToWide((attributes & kNameIsUtf8) ? text::kCodePageUtf8 : text::kCodePageAnsi,
                       bytes.data(), bytes.size(), wide);
    return ZevString(std::u16string_view(wide));
}

std::string withBackslashes(std::string name)
{
    std::replace(name.begin(), name.end(), '/', '\\');
    return name;
}

} // namespace

// The name is turned to backslashes twice: once for the decoded display name, and once for the
// stored bytes. The reader compares the stored bytes with the names reported while walking the
// cabinet.
ZevCabItem::ZevCabItem(std::string name, std::uint32_t size, std::uint16_t date, std::uint16_t time,
                       std::uint16_t attributes, std::uint32_t index)
    : ZevItemBase(decodeName(withBackslashes(name), attributes).c_str()),
      m_storedName(withBackslashes(std::move(name))), m_index(index)
{
    // Only the attributes shared with the file system are kept, which drops the UTF-8 name bit.
    SetAttributes(attributes & kFileAttributes);
    m_uncompressedSize = size;
    m_compressedSize = size; // a cabinet compresses folders, not files
    m_lastWriteTime = ZevTime::FromDosDateTime(date, time);
    // The file's index stands in as the item's location offset.
    m_locationOffset = index;
}

void *ZevCabItem::QueryInterface(std::uint32_t id)
{
    return id == kClassId ? this : ZevItemBase::QueryInterface(id);
}

void ZevCabItem::GetMethodName(ZevString &out)
{
    out.Truncate(0);
    out.Append(std::u16string_view(u"CAB"));
}

ZevCabItem *ZevCabItem::From(ZevItem *item) noexcept
{
    return item ? static_cast<ZevCabItem *>(item->QueryInterface(kClassId)) : nullptr;
}

} // namespace zev::cab
