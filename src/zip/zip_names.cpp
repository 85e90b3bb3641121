// Text of ZIP names and comments: which code page applies, and the conversions.
#include "zip/zip_records.h"

#include "codecs/crc32.h"
#include "foundation/code_page.h"
#include "zip/zip_extra.h"

#include <string>

namespace zev::zip {

namespace {

bool isAscii(std::span<const std::uint8_t> bytes) noexcept
{
    for (const std::uint8_t b : bytes) {
        if (b >= 0x80)
            return false;
    }
    return true;
}

// ASCII is the same in every code page used here: most names take this path and never reach
// the converter.
ZevString widenAscii(std::span<const std::uint8_t> bytes)
{
    std::u16string wide(bytes.begin(), bytes.end());
    return ZevString(std::u16string_view(wide));
}

ZevString convert(std::uint32_t codePage, std::span<const std::uint8_t> bytes)
{
    std::u16string wide;
    text::NarrowToWide(codePage, reinterpret_cast<const char *>(bytes.data()), bytes.size(), wide);
    return ZevString(std::u16string_view(wide));
}

bool isUtf8(std::span<const std::uint8_t> bytes) noexcept
{
    return text::IsValidUtf8(reinterpret_cast<const char *>(bytes.data()), bytes.size());
}

// The name of a Unicode Path field (version 1, CRC-32 of the stored name, UTF-8 name) that
// belongs to `stored`; empty when there is none or it is stale (the name was changed by a tool
// that did not know the field).
bool unicodePath(std::span<const std::uint8_t> extra, std::span<const std::uint8_t> stored,
                 std::span<const std::uint8_t> &name) noexcept
{
    std::span<const std::uint8_t> data;
    if (!FindExtraField(extra, extra_id::kUnicodePath, data) || data.size() < 6 || data[0] != 1)
        return false;
    const std::uint32_t crc =
        data[1] | (data[2] << 8) | (data[3] << 16) | (static_cast<std::uint32_t>(data[4]) << 24);
    if (crc != Crc32(0, stored.data(), stored.size()))
        return false;
    name = data.subspan(5);
    return isUtf8(name);
}

} // namespace

ZevString DecodeEntryText(std::span<const std::uint8_t> bytes, std::uint16_t flags,
                          std::uint16_t versionMadeBy, std::span<const std::uint8_t> extra,
                          bool isName)
{
    if (isName) {
        std::span<const std::uint8_t> unicode;
        if (unicodePath(extra, bytes, unicode))
            return isAscii(unicode) ? widenAscii(unicode) : convert(text::kCodePageUtf8, unicode);
    }
    if (isAscii(bytes))
        return widenAscii(bytes);
    if (flags & gp_flag::kUtf8)
        return convert(text::kCodePageUtf8, bytes);
    // Unix tools write names in their user's locale, which is UTF-8 nearly everywhere today;
    // bytes that do not form UTF-8 come from an older, single-byte locale.
    if ((versionMadeBy >> 8) == kHostUnix && isUtf8(bytes))
        return convert(text::kCodePageUtf8, bytes);
    return convert(text::kCodePage850, bytes);
}

ZevString DecodeArchiveComment(std::span<const std::uint8_t> bytes)
{
    if (isAscii(bytes))
        return widenAscii(bytes);
    return convert(text::kCodePageAnsi, bytes);
}

bool EncodeEntryText(const ZevString &text, std::string &out)
{
    out.clear();
    if (text::WideToNarrow(text::kCodePage850, text.c_str(), text.Length(), out) ==
        text::ConvertResult::Ok)
        return false;
    out.clear();
    text::WideToNarrow(text::kCodePageUtf8, text.c_str(), text.Length(), out);
    // A name read from disk that was never UTF-8 comes back as its own bytes: they are stored as
    // they are, without the UTF-8 flag, as Unix tools store their locale's names (a flagged name
    // that is not UTF-8 makes some readers refuse the whole archive).
    return isUtf8(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t *>(out.data()),
                                                out.size()));
}

} // namespace zev::zip
