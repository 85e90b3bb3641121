// LHA headers: levels 0, 1 and 2 with their extended headers, read into one record.
//
// Layout (little-endian). Every level starts with the same 21 bytes: header size (0 ends the
// archive), checksum or high size byte, the five-byte method "-lxy-", compressed and
// uncompressed size, time, attribute byte (level 0) and the level. Levels 0 and 1 then hold the
// name's length and bytes and the data's CRC-16; level 0 may end with a 12-byte Unix block
// ("U", version, time, mode, uid, gid); level 1 adds an operating-system byte and a chain of
// extended headers after the basic header, whose bytes the compressed size includes; level 2
// keeps the CRC-16, the operating-system byte and the whole extended-header chain inside a
// header of 16-bit total size. An extended header is [size H (2)] [type (1)] [H - 3 data bytes]
// in the chain, the first size ending the basic header; a size of 0 ends the chain.
#pragma once

#include "foundation/file_time.h"
#include "zip/zip_reader.h"

#include <array>
#include <cstdint>
#include <span>
#include <string>

namespace zev::lha {

// Engine error of a method this reader lists but cannot extract.
constexpr int kErrUnsupportedMethod = 1277;

// How far into a file the first header is looked for when the file does not start with one
// (self-extracting archives, archives behind other data).
constexpr std::uint64_t kSearchLimit = 500000;

struct LhaHeader {
    std::array<char, 5> method{};
    std::uint8_t level = 0;
    std::uint8_t os = 0;
    std::uint64_t compressedSize = 0;
    std::uint64_t uncompressedSize = 0;
    std::uint16_t crc = 0;
    ZevTime lastWrite, creation, lastAccess;
    std::uint16_t dosAttributes = 0;
    std::uint16_t unixMode = 0; // 0: none given
    std::uint16_t uid = 0, gid = 0;
    std::string name;      // bytes as stored
    std::string directory; // bytes as stored, 0xFF already turned into "\"
    std::uint64_t headerOffset = 0;
    std::uint64_t dataOffset = 0;
    bool headerCrcPresent = false;
    bool headerCrcMatches = false;
    bool checksumMatches = false; // levels 0 and 1: the header's byte sum

    std::string_view MethodString() const { return {method.data(), method.size()}; }
    bool IsDirectory() const { return MethodString() == "-lhd-"; }
    // The full name: directory, then name.
    std::string FullName() const;
};

// True for a method string this format defines: "-lh0-" to "-lh8-", "-lhd-", "-lzs-", "-lz4-",
// "-lz5-" (listed, so that an archive of such entries opens; only some of them decode).
bool IsLhaMethod(const std::uint8_t *bytes) noexcept;

enum class HeaderResult {
    Ok,
    End, // a zero size byte or the end of the file: the archive ends here
    Bad, // not a header this reader accepts, or one cut short: the listing ends too
};

// Reads the header at the reader's position; on Ok the reader stands at the entry's data.
HeaderResult ReadLhaHeader(zip::ReadAhead &in, LhaHeader &header);

// The offset of the first header: 0 when the stream starts with one, else the first position
// below kSearchLimit where a header with a correct checksum (levels 0, 1) or header CRC (level
// 2, when it carries one) starts. None: the stream holds no LHA archive.
std::optional<std::uint64_t> FindFirstHeader(ZevStream &stream);

} // namespace zev::lha
