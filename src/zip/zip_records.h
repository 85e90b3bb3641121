// The on-disk records of ZIP archives: signatures, the end records and their search, local and
// central headers (reading, checking and building), the ZIP64 rules and the version rules.
//
// Every integer is little-endian. Reading parses a record from bytes already fetched (one read
// per record, never per field) with the sticky cursor of zip_cursor.h; a short or wrong record
// is one of the errors below. Building returns the bytes of a record; writing them, and making
// room on a volume, is the writer's business.
#pragma once

#include "io/stream.h"
#include "zip/zip_end_search.h"
#include "zip/zip_item.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace zev::zip {

// Error codes of the ZIP format.
namespace zip_err {
constexpr int kBadLocalHeader = 1101;   // bad or short local header, or a failed strict check
constexpr int kBadCentralHeader = 1102; // bad or short central header, empty name, bad 0x0017
constexpr int kBadEndRecord = 1103;     // the located end record is not one
constexpr int kAuthenticity = 1104;     // the authenticity record did not verify
constexpr int kUnsupportedMethod = 1106;
constexpr int kAesAuthentication = 1107; // an AES entry's authentication code did not match
constexpr int kStrongEncryption = 103;   // a strong-encryption scheme this build cannot write
} // namespace zip_err

namespace signature {
constexpr std::uint32_t kLocal = 0x04034B50;
constexpr std::uint32_t kCentral = 0x02014B50;
constexpr std::uint32_t kDigitalSignature = 0x05054B50;
constexpr std::uint32_t kZip64End = 0x06064B50;
constexpr std::uint32_t kZip64Locator = 0x07064B50;
constexpr std::uint32_t kEnd = 0x06054B50;
constexpr std::uint32_t kSpanning = 0x08074B50;
constexpr std::uint32_t kSpanningTemporary = 0x30304B50;
} // namespace signature

constexpr std::uint32_t kLocalHeaderSize = 30;
constexpr std::uint32_t kCentralHeaderSize = 46;
constexpr std::uint32_t kEndRecordSize = 22;
constexpr std::uint32_t kZip64EndSize = 56;
constexpr std::uint32_t kZip64LocatorSize = 20;
// Versions needed of 7.1 and above describe features this reader does not know.
constexpr std::uint8_t kNewestVersionNeeded = 70;

// The end-of-directory data.
struct ZevZipEndRecords {
    std::uint32_t commentCodePage = 0; // ANSI
    std::uint32_t thisDisk = 0;
    std::uint64_t entriesOnDisk = 0;
    std::uint64_t totalEntries = 0;
    std::uint64_t directorySize = 0;
    std::uint64_t directoryOffset = 0;
    std::uint32_t directoryDisk = 0;
    std::vector<std::uint8_t> comment;
    std::uint32_t commentLength = 0;
};

// The end records read at `where`: the end record (1103 when its signature is wrong or it is
// cut short), and the ZIP64 record when one sits directly before it (behind its locator) or where
// the locator points; its six values replace the end record's. Entries on this disk are capped
// by the total, and the directory's disk by this disk. `zip64Offset` receives where the ZIP64
// record starts (or stays empty).
ZevZipEndRecords ReadEndRecords(ZevStream &stream, const EndRecordLocation &where,
                                std::optional<std::uint64_t> *zip64Offset = nullptr);

// The fixed part of a central header, parsed. Sizes and offsets still hold their 32-bit escapes.
struct CentralHeaderFields {
    std::uint16_t versionMadeBy = 0, versionNeeded = 0, flags = 0, method = 0;
    std::uint32_t dosDateTime = 0, crc = 0;
    std::uint32_t compressedSize = 0, uncompressedSize = 0;
    std::uint16_t nameLength = 0, extraLength = 0, commentLength = 0;
    std::uint16_t diskNumberStart = 0, internalAttributes = 0;
    std::uint32_t externalAttributes = 0, localHeaderOffset = 0;
};
// Parses 46 bytes (the signature included); false for a wrong signature or a short span.
bool ParseCentralHeader(std::span<const std::uint8_t> bytes, CentralHeaderFields &out) noexcept;

struct LocalHeaderFields {
    std::uint16_t versionNeeded = 0, flags = 0, method = 0;
    std::uint32_t dosDateTime = 0, crc = 0;
    std::uint32_t compressedSize = 0, uncompressedSize = 0;
    std::uint16_t nameLength = 0, extraLength = 0;
};
// Parses 30 bytes (the signature included); false for a wrong signature or a short span.
bool ParseLocalHeader(std::span<const std::uint8_t> bytes, LocalHeaderFields &out) noexcept;

// Fills `item` from a central header's fields and its variable part (name, extra, comment):
// names and comments decoded (see DecodeEntryText), the ZIP64 values applied and the ZIP64 field
// dropped from the kept block, the kind and property bits set. 1102 for an empty name.
void FillFromCentral(ZevZipItem &item, const CentralHeaderFields &fields,
                     std::span<const std::uint8_t> variable);
// Fills `item` from a local header (scanning without a directory).
void FillFromLocal(ZevZipItem &item, const LocalHeaderFields &fields,
                   std::span<const std::uint8_t> variable);

// Reads a central header at the stream's position into `item` (recordOffset and recordDisk are
// the position and volume where it starts). `signatureConsumed`: the caller already read the 4
// signature bytes. `hashSink`, when given, receives the header's bytes unchanged. 1102 for a
// short read, a wrong signature or an empty name.
void ReadCentralHeader(ZevStream &stream, ZevZipItem &item, bool signatureConsumed,
                       ZevStream *hashSink = nullptr);
// Reads a local header at the stream's position into `item`. 1101 for a short read or a wrong
// signature.
void ReadLocalHeader(ZevStream &stream, ZevZipItem &item, bool signatureConsumed);

// Positions `stream` on the entry's local header (its offset and disk; on the current volume
// when the stream has no volumes), checks it and returns the offset of the entry's first data
// byte. 1101 for a wrong signature or, when `strict`, a local version needed above 70, flags
// that differ in bits 0x0061, another method, or a compressed size that is neither 0, nor
// 0xFFFFFFFF, nor the central one.
std::uint64_t CheckLocalHeader(ZevStream &stream, ZevZipItem &item, bool strict);
// The volume argument for seeking `stream` to volume `disk`: the disk itself when the stream
// has volumes, otherwise the current one (a single file holds every "disk").
std::int32_t VolumeFor(ZevStream &stream, std::uint32_t disk);

// Text of names and comments: general-purpose bit 11 means UTF-8; else, for names, a 0x7075
// field whose CRC matches the stored bytes gives the UTF-8 name; else text made on a Unix host
// (host byte 3) that is valid UTF-8 is UTF-8; else IBM 850.
ZevString DecodeEntryText(std::span<const std::uint8_t> bytes, std::uint16_t flags,
                          std::uint16_t versionMadeBy, std::span<const std::uint8_t> extra,
                          bool isName);
// The archive comment (the ANSI page: UTF-8, or Windows-1252 when it is not valid UTF-8).
ZevString DecodeArchiveComment(std::span<const std::uint8_t> bytes);
// The stored form of a name or comment: IBM 850 when every character fits, else UTF-8 (and
// true: the entry then needs general-purpose bit 11); a name that holds bytes which were never
// UTF-8 (a file name on disk) is stored as those bytes, without the flag.
bool EncodeEntryText(const ZevString &text, std::string &out);

// Windows attributes of an entry: with internal attribute bit 2 the low byte; else the
// attributes as stored when the high half is 0; else (a Unix mode in the high half) bits 8 to
// 15 cleared, and bits 30 and 31 cleared too for a socket (type 0xC) so it is not taken for a
// folder.
std::uint32_t WindowsAttributes(std::uint32_t external, std::uint16_t internal) noexcept;

// Writing rules.
// Sets versionNeeded from the entry's features (never below `minimum`) and versionMadeBy 0x0046;
// a folder gets method 0 and both sizes 0.
void ComputeVersionNeeded(ZevZipItem &item, std::uint16_t minimum);
// Flag bits 1 and 2 from a level, for methods 8, 9 and 12 (cleared for every method first).
void SetCompressionLevelBits(ZevZipItem &item, std::uint32_t level);
// 0 clears bits 0 and 6; 1 sets bit 0 only; anything else sets both.
void SetEncryptionKind(ZevZipItem &item, std::uint32_t kind);

// Record building. `copyExtra`: the entry's extra block goes into the header. `reserve`: how
// much the uncompressed size may still grow (decides the local ZIP64 field).
std::vector<std::uint8_t> BuildLocalHeader(ZevZipItem &item, bool copyExtra, std::uint64_t reserve);
std::vector<std::uint8_t> BuildCentralHeader(ZevZipItem &item, bool copyExtra);
// The end records for `records` written by a stream standing at `position` on disk
// `records.thisDisk`: the ZIP64 record and locator when any value needs them, then the end
// record with the comment.
std::vector<std::uint8_t> BuildEndRecords(const ZevZipEndRecords &records, std::uint64_t position);

} // namespace zev::zip
