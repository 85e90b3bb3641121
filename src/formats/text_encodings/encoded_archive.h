// The uuencode and xxencode reader (archive types 11 and 12): one item per "begin" section.
//
// A text (a mail, a news article, a .uue file) holds any number of sections, each a header line
// "begin <octal mode> <name>" (or "begin-base64 ..." for base64), the encoded lines, and an end
// line; whatever lies around them (headers, signatures, prose) is ignored. Loading reads the text
// once: each section becomes an item whose data offset is its first encoded line and whose size
// is learnt by decoding it. An item's data is decoded again from that offset when it is opened.
#pragma once

#include "engine/archive.h"

#include <cstdint>

namespace zev::text_encodings {

// A section of an encoded text.
class ZevEncodedItem final : public ZevItemBase {
public:
    static constexpr std::uint32_t kClassId = 0x5545;

    ZevEncodedItem(int variant, std::uint64_t dataOffset) : m_variant(variant)
    {
        m_locationOffset = dataOffset;
    }
    void *QueryInterface(std::uint32_t id) override;

    // The six-bit variant of the section's lines: 1 uuencode, 3 xxencode, 2 base64.
    int Variant() const noexcept { return m_variant; }

private:
    int m_variant;
};

class ZevEncodedArchive final : public ZevArchiveBase {
public:
    static constexpr std::uint32_t kClassId = 0x5546;

    // `type` 11 (uuencode, variant 1) or 12 (xxencode, variant 3).
    ZevEncodedArchive(ZevObject *owner, std::uint32_t type);

    void *QueryInterface(std::uint32_t id) override;
    std::uint32_t GetType() override { return m_type; }
    // Reads the sections into items. Each item: the name of its header (UTF-8, or Windows-1252
    // when that is not valid UTF-8), its mode as Unix permission bits (without set-uid, set-gid
    // and sticky, which are never restored), the archive file's time, the decoded size, and the
    // length of the section's text as packed size. 1001 when the text has no section.
    void Load(ZevArchiveContext *context) override;
    // The decoded data of a section, up to its end line. 104 for an item of another archive.
    void OpenItemStream(ZevPtr<ZevStream> &out, ZevArchiveContext *context, ZevItem *item,
                        std::uint32_t bufferSetting) override;
    // Copies the section; 202 when the output takes fewer bytes than it was given (a full disk).
    void DecodeItem(ZevArchiveContext *context, ZevItem *item, ZevStream *input,
                    ZevStream *output) override;

    // The section behind an item, or null.
    static ZevEncodedItem *SectionOf(ZevItem *item) noexcept;

private:
    std::uint32_t m_type;
    std::uint64_t m_fileSize = 0;
};

// Copies all of `input` into `output`; 202 when the output takes fewer bytes than it is given
// (a stream's Write says so only by its count). Returns the bytes copied.
std::uint64_t CopyAll(ZevStream &input, ZevStream &output);

// A new reader for type 11 or 12 (104 for another type).
ZevPtr<ZevArchiveBase> CreateEncodedReader(ZevObject *owner, std::uint32_t type);

} // namespace zev::text_encodings
