// The BinHex 4.0 reader (archive type 14): the data fork of a Macintosh file as one item.
//
// After the marker line "(This file must be converted with BinHex 4.0)" and the ":" start mark
// come six-bit characters (variant 5) that decode, through a run-length layer (0x90 escapes),
// to a header (name, type, creator, flags, fork lengths, CRC-16), the data fork and its CRC-16,
// and the resource fork and its CRC-16. The header's CRC is checked when the file is opened; the
// data fork's while it is read out, and reported as the item's check. The resource fork is not
// delivered.
#pragma once

#include "engine/archive.h"

#include <cstddef>
#include <cstdint>

namespace zev::text_encodings {

// Errors of the BinHex reader.
namespace binhex_err {
constexpr int kHeaderCrc = 1401; // the header's CRC does not match
} // namespace binhex_err

// The BinHex CRC-16 (polynomial 0x1021, most significant bit first, register initially 0): the
// value after `size` bytes starting from `crc`. Feeding the block and then two zero bytes bit by
// bit through the register gives the same check value.
std::uint16_t BinHexCrc(std::uint16_t crc, const std::uint8_t *bytes, std::size_t size) noexcept;

class ZevBinHexArchive final : public ZevArchiveBase {
public:
    static constexpr std::uint32_t kClassId = 0x4248;

    explicit ZevBinHexArchive(ZevObject *owner);

    void *QueryInterface(std::uint32_t id) override;
    std::uint32_t GetType() override { return 14; }
    // Finds the marker line (at most 100 bytes; the marker is the line or ends it, and the
    // variant "(This file must be converted; ...)" of other encoders is accepted) and the ":"
    // after it, reads and checks the header and makes the item: the name (UTF-8, or
    // Windows-1252), the data fork's length as size, the archive file's size and time. 1001
    // without a marker and start mark; 1401 for a header CRC that does not match; 405 for a text
    // that ends inside the header.
    void Load(ZevArchiveContext *context) override;
    // The data fork: exactly its length in bytes; 405 when the text ends before.
    void OpenItemStream(ZevPtr<ZevStream> &out, ZevArchiveContext *context, ZevItem *item,
                        std::uint32_t bufferSetting) override;
    // Copies the data fork and reports its CRC check (event 18): 0, or 1002 when the stored CRC
    // differs or is missing. 202 when the output takes fewer bytes than it is given.
    void DecodeItem(ZevArchiveContext *context, ZevItem *item, ZevStream *input,
                    ZevStream *output) override;

    std::uint64_t DataStart() const noexcept { return m_dataStart; }
    std::uint32_t HeaderLength() const noexcept { return m_headerLength; }
    std::uint32_t FileType() const noexcept { return m_fileType; }
    std::uint32_t Creator() const noexcept { return m_creator; }
    std::uint32_t ResourceLength() const noexcept { return m_resourceLength; }

private:
    // The run-length decoded bytes from the start of the header.
    ZevPtr<ZevStream> openDecoded();

    std::uint64_t m_dataStart = 0; // after the ":" start mark
    std::uint64_t m_fileSize = 0;
    std::uint32_t m_headerLength = 0; // name length + 22
    std::uint32_t m_dataLength = 0;
    std::uint32_t m_resourceLength = 0;
    std::uint32_t m_fileType = 0;
    std::uint32_t m_creator = 0;
};

// A new BinHex reader.
ZevPtr<ZevArchiveBase> CreateBinHexReader(ZevObject *owner);

} // namespace zev::text_encodings
