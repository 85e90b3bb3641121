// Deciding which format a file holds, from its extension and its first bytes.
#pragma once

#include "foundation/object.h"
#include "io/stream.h"

#include <cstdint>
#include <functional>

namespace zev {

// Archive type codes.
namespace archive_type {
constexpr std::uint32_t kZip = 0;
constexpr std::uint32_t kBzip2 = 1;
constexpr std::uint32_t kCab = 2;
constexpr std::uint32_t kGzip = 3;
constexpr std::uint32_t kTar = 4;
constexpr std::uint32_t kRar = 8;
constexpr std::uint32_t kLha = 9;
constexpr std::uint32_t kArj = 10;
constexpr std::uint32_t kUuencode = 11;
constexpr std::uint32_t kXxencode = 12;
constexpr std::uint32_t kBinHex = 14;
constexpr std::uint32_t kZipScan = 17; // local headers without a central directory
constexpr std::uint32_t kCompressZ = 19;
constexpr std::uint32_t kXz = 20;
constexpr std::uint32_t kZstd = 21;
constexpr std::uint32_t kUnknown = 255;
} // namespace archive_type

// The type the extension of the last path component names (255 for none or an unknown one;
// extensions of 10 or more characters are ignored).
std::uint32_t TypeFromExtension(const char16_t *path);

// The type of the file: extension first, then the ZIP, signature and text tests in the order the
// extension calls for; a file without a known extension, or with an ARJ or LHA one, that none of
// them recognises is searched for an ARJ, then an LHA archive behind other data. Uses `stream` when
// given, else opens the file. 104 for a null path; every other failure gives 255.
std::uint32_t DetectArchiveType(ZevObject *root, const char16_t *path, ZevStream *stream);

// The individual tests (exposed for tests and fuzzing).
std::uint32_t ZipTest(ZevStream &stream);
std::uint32_t SignatureTest(const std::uint8_t *bytes, std::uint32_t count);
// `read` fills a buffer and returns the count, 0 at the end.
using DetectRead = std::function<std::uint32_t(std::uint8_t *, std::uint32_t)>;
std::uint32_t TextTest(const DetectRead &read, std::uint32_t candidate);
// True when the 512-byte block is a tar header: octal checksum matching the block's sum.
bool IsTarHeader(const std::uint8_t *block);

} // namespace zev
