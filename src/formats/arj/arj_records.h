// ARJ headers: the framing (id, size, basic header, CRC-32, extended headers), the fields of the
// basic header, and the search for the main header.
//
// Layout (little-endian): 0x60 0xEA, the basic header's size (0 ends the archive; above 2600 is
// no header), the basic header, its CRC-32, then extended headers as [size (2)] [data] [CRC-32
// (4)] until a size of 0. The basic header: first-header size (the offset of the name), archiver
// version, version needed, host system, flags, method, file type, reserved, DOS time and date,
// compressed size, original size, CRC-32 of the data, entry position, file mode, host data;
// then the name and the comment, each ending in a zero byte. The archive's first header is its
// main header; every following one describes an entry, whose data follow its extended headers.
#pragma once

#include "foundation/file_time.h"
#include "io/stream.h"
#include "zip/zip_reader.h"

#include <cstdint>
#include <optional>
#include <string>

namespace zev::arj {

// The result of an extraction whose entry header can no longer be read.
constexpr int kErrHeaderUnreadable = 5;
// Encrypted (garbled) entries cannot be read by this build (the code ZIP uses for encryption it
// does not support).
constexpr int kErrEncrypted = 103;

constexpr std::uint16_t kHeaderId = 0xEA60;
constexpr std::uint32_t kMaxHeaderSize = 2600;
// How far into a file the main header is looked for (self-extracting archives).
constexpr std::uint64_t kSearchLimit = 500000;

namespace flag {
constexpr std::uint8_t kGarbled = 0x01;
constexpr std::uint8_t kVolume = 0x04;       // the entry continues in the next volume
constexpr std::uint8_t kExtendedFile = 0x08; // the entry continues one from the previous volume
} // namespace flag

namespace host {
constexpr std::uint8_t kMsDos = 0;
constexpr std::uint8_t kUnix = 2;
constexpr std::uint8_t kOs2 = 5;
constexpr std::uint8_t kNext = 8;
} // namespace host

namespace file_type {
constexpr std::uint8_t kText = 1;
constexpr std::uint8_t kDirectory = 3;
} // namespace file_type

struct ArjHeader {
    std::uint8_t version = 0;
    std::uint8_t versionNeeded = 0;
    std::uint8_t hostOs = 0;
    std::uint8_t flags = 0;
    std::uint8_t method = 0;
    std::uint8_t fileType = 0;
    // DOS time in the low half and date in the high half; Unix time for Unix and NeXT hosts.
    std::uint32_t dosDateTime = 0;
    std::uint32_t compressedSize = 0;
    std::uint32_t originalSize = 0;
    std::uint32_t crc = 0;
    std::uint16_t fileMode = 0;
    std::string name;    // bytes as stored, at most 512
    std::string comment; // bytes as stored, at most 2048
    std::uint64_t headerOffset = 0;
    std::uint64_t dataOffset = 0;
};

enum class HeaderResult {
    Ok,
    End, // a header of size 0: the archive ends
    Bad, // no header id, a size above the limit, a short read or a CRC-32 mismatch
};

// Reads the header at the reader's position, then skips its extended headers; on Ok the reader
// stands at the entry's data.
HeaderResult ReadArjHeader(zip::ReadAhead &in, ArjHeader &header);

// The offset of the main header: the first position below kSearchLimit (and the end of the
// stream less 2) where the id is followed by a header of at most 2600 bytes with a matching
// CRC-32. None: the stream holds no ARJ archive.
std::optional<std::uint64_t> FindMainHeader(ZevStream &stream);

} // namespace zev::arj
