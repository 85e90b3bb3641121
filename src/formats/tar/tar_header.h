// tar header blocks: numeric fields, checksums, the four dialects and pax records.
//
// Pure record code: a 512-byte block in, decoded fields out. Nothing here reads a stream.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace zev::tar {

namespace tar_err {
constexpr int kUnsupportedEntry = 1201; // devices, FIFOs, continued and pax 0.0 sparse entries
constexpr int kBadChecksumField = 1202;
constexpr int kBadSize = 1203;
constexpr int kBadMode = 1204;
constexpr int kTruncated = 1205;
constexpr int kBadExtendedChecksum = 1206;
constexpr int kDoesNotFit = 1207; // a value the chosen dialect cannot hold (writing)
} // namespace tar_err

constexpr std::size_t kBlockSize = 512;

// The dialect numbers are the archive types that write them.
enum class Dialect : std::uint32_t { V7 = 4, Ustar = 5, Gnu = 6, Pax = 7 };

// Unix file-type bits of the mode word.
namespace unix_type {
constexpr std::uint32_t kMask = 0xF000;
constexpr std::uint32_t kFifo = 0x1000;
constexpr std::uint32_t kCharDevice = 0x2000;
constexpr std::uint32_t kDirectory = 0x4000;
constexpr std::uint32_t kBlockDevice = 0x6000;
constexpr std::uint32_t kRegular = 0x8000;
constexpr std::uint32_t kSymbolicLink = 0xA000;
} // namespace unix_type

// A numeric field: octal text (leading spaces skipped, digits up to the field's end or a space
// or zero byte; anything else, or no digit, is invalid) or a GNU base-256 number (first byte
// 0x80 for a positive, 0xFF for a negative value). False when invalid or out of range.
bool ParseNumber(const std::uint8_t *field, std::size_t size, std::int64_t &value);

// 256 plus the sum of the block's bytes, the checksum field left out.
std::uint32_t BlockChecksum(const std::uint8_t *block);
bool IsZeroBlock(const std::uint8_t *block);
Dialect DialectOf(const std::uint8_t *block);

// The fields of one header block, as stored (names are bytes in the archive's encoding).
struct HeaderFields {
    std::string name; // prefix + "/" + name for ustar and pax when the prefix is set
    std::string linkName;
    std::string userName;
    std::string groupName;
    std::uint32_t mode = 0;
    std::int64_t uid = 0;
    std::int64_t gid = 0;
    std::uint64_t size = 0;
    std::int64_t mtime = 0;
    char typeflag = '0';
    std::uint32_t deviceMajor = 0;
    std::uint32_t deviceMinor = 0;
    Dialect dialect = Dialect::V7;
    bool checksumMatches = false;
    // Old GNU sparse entries ('S'): the data regions (offset, size) of the header's map, the
    // file's real size, and whether extension blocks with more regions follow the header.
    std::vector<std::pair<std::uint64_t, std::uint64_t>> sparseMap;
    std::uint64_t sparseRealSize = 0;
    bool sparseExtended = false;
};

// The regions of an old GNU sparse extension block (21 of them, then the flag saying whether
// another block follows). False when a field is not a number.
bool ReadSparseExtension(const std::uint8_t *block,
                         std::vector<std::pair<std::uint64_t, std::uint64_t>> &map, bool &more);

// Decodes a header block that is not all zero. 1202 when the checksum field is not a number,
// 1204 for the mode, 1203 for the size (negative sizes included). uid, gid, mtime and device
// fields that are not numbers read as 0.
HeaderFields DecodeHeader(const std::uint8_t *block);

// The unix type bits the typeflag gives (0 when it leaves them to the mode).
std::uint32_t TypeBitsOf(char typeflag);

// What a pax extended header (typeflag 'x', or 'g' for all entries that follow) sets.
struct PaxRecords {
    std::optional<std::string> path;
    std::optional<std::string> linkPath;
    std::optional<std::uint64_t> size;
    std::optional<std::int64_t> mtime; // whole seconds, fractions dropped
    std::optional<std::int64_t> uid;
    std::optional<std::int64_t> gid;
    std::optional<std::string> userName;
    std::optional<std::string> groupName;
    // GNU sparse records. Version 1.0 keeps the region map at the start of the data, 0.1 in
    // the "map" record; 0.0 (a record per region) is not read (`sparseUnsupported`).
    std::optional<std::string> sparseName;
    std::optional<std::uint64_t> sparseRealSize;
    std::optional<std::string> sparseMap;
    std::optional<std::int64_t> sparseMajor;
    bool sparseUnsupported = false;

    // Values of `other` replace these where `other` has them.
    void Merge(const PaxRecords &other);
};

// The header blocks of one entry in `dialect`, ready to be followed by its data: for GNU a
// "././@LongLink" entry for a name of 99 bytes or more ('L') and for a link name of more than 100
// ('K'), and base-256 numbers for values octal cannot hold; for pax an extended header ('x')
// with the records of every value the ustar fields cannot hold (path, linkpath, size, mtime,
// uid, gid, uname, gname). ustar splits a long name at a "/" into prefix and name. V7 and ustar
// refuse what they cannot hold with 1207 instead of cutting it. A typeflag of 0 is taken from
// the mode's type bits ('1' for a regular file with a link name). Nothing is ever written past
// a field's end.
std::vector<std::uint8_t> WriteTarHeader(const HeaderFields &fields, Dialect dialect);

// Parses "<length> <key>=<value>\n" records. Parsing stops at the first malformed record; the
// records before it stay. An empty value removes the key (as the format says).
PaxRecords ParsePaxRecords(std::span<const std::uint8_t> bytes);

} // namespace zev::tar
