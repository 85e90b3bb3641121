// The gzip member header.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace zev {

namespace gzip_flag {
constexpr std::uint8_t kText = 0x01;
constexpr std::uint8_t kHeaderCrc = 0x02;
constexpr std::uint8_t kExtra = 0x04;
constexpr std::uint8_t kName = 0x08;
constexpr std::uint8_t kComment = 0x10;
} // namespace gzip_flag

struct GzipHeader {
    std::uint8_t flags = 0;
    std::uint32_t mtime = 0;
    std::uint8_t extraFlags = 0;
    std::uint8_t os = 0;
    std::vector<std::uint8_t> extra;
    std::string name; // the stored name's first 260 bytes
    std::string comment;
    std::uint64_t length = 0; // bytes the header takes
};

// `read` fills up to n bytes and returns the count, 0 at the end.
using GzipRead = std::function<std::uint32_t(std::uint8_t *, std::uint32_t)>;

// Reads one member header. 1301 when the magic is wrong or the header is cut short (or a name
// or comment runs on for more than 64 KB), 1302 for a method other than 8. The header CRC is
// skipped, not checked (some writers store a wrong one).
GzipHeader ReadGzipHeader(const GzipRead &read);

// The member header this program writes: Deflate, `name` (bytes; none when empty), `mtime` (Unix
// seconds, 0: none), the extra flags of the compression level, made on Unix.
std::vector<std::uint8_t> MakeGzipHeader(const std::string &name, std::uint32_t mtime,
                                         std::uint8_t extraFlags);

} // namespace zev
