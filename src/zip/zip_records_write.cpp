// Building ZIP records: version rules, flag rules, local and central headers, end records.
#include "zip/zip_records.h"
#include "zip/zip_strong_writer.h"

#include "foundation/exception.h"
#include "zip/zip_cursor.h"
#include "zip/zip_extra.h"

namespace zev::zip {

namespace {

// Largest 32-bit value and the ZIP64 escape. The headers move values at or above it (>=) to a
// ZIP64 field, while BuildEndRecords moves only values strictly above it (>).
constexpr std::uint64_t kMax32 = 0xFFFFFFFF;
constexpr std::uint64_t kMax16 = 0xFFFF;

// The DOS value to write: the stored one while the modification time still is the time it
// gives (so a rewrite keeps it bit for bit), else the time converted anew.
std::uint32_t dosForWriting(const ZevZipItem &item)
{
    const std::uint32_t stored = item.DosDateTime();
    // A DOS stamp keeps the date in its high 16 bits and the time in its low 16 bits, which is the
    // order FromDosDateTime takes them in.
    const ZevTime fromStored = ZevTime::FromDosDateTime(static_cast<std::uint16_t>(stored >> 16),
                                                        static_cast<std::uint16_t>(stored));
    if (item.Modified() == fromStored)
        return stored;
    return item.Modified().IsSet() ? item.Modified().ToDosDateTime() : 0;
}

// Each variable part of a ZIP header has a 16-bit length, so more than 65535 bytes is refused here
// rather than cut short by the uint16 casts later.
void checkLength(std::size_t length)
{
    if (length > 0xFFFF)
        throw ZevException(err::kBadArgument);
}

// The stored name, setting general-purpose bit 11 when it needs UTF-8.
std::string storedName(ZevZipItem &item)
{
    ZevString full;
    item.GetName(full, 0, true);
    std::string out;
    // EncodeEntryText returns true when the name needed UTF-8. The bit is only ever added here,
    // never cleared, and it reaches the header because the callers write Flags() after calling
    // storedName.
    if (EncodeEntryText(full, out))
        item.SetFlags(item.Flags() | gp_flag::kUtf8);
    checkLength(out.size());
    return out;
}

} // namespace

void ComputeVersionNeeded(ZevZipItem &item, std::uint16_t minimum)
{
    // Starts at 10 or the caller's minimum and only rises, ending at the highest level any feature
    // asks for. Example: a 5,000,000,000-byte Deflate entry gets 20 from method 8, then 45 from
    // its size.
    std::uint16_t v = std::max<std::uint16_t>(minimum, 10);
    auto raise = [&v](std::uint16_t to) { v = std::max(v, to); };
    if ((item.VersionMadeBy() >> 8) == kHostDos && (item.ExternalAttributes() & 0x08))
        raise(11);
    // A folder is reset to store with zero sizes before the method switch, so the switch sees
    // method 0 and the size check below never asks for ZIP64.
    if (item.GetProperties() & item_prop::kFolder) {
        raise(20);
        item.SetMethod(kMethodStore);
        item.SetCompressedSize(0);
        item.SetUncompressedSize(0);
    }
    switch (item.Method()) {
    case 0:
        raise(10);
        break;
    case 8:
        raise(20);
        break;
    case 9:
        raise(21);
        break;
    case 10:
        raise(25);
        break;
    case 11:
        raise(50);
        break;
    case 12:
        raise(46);
        break;
    default:
        break;
    }
    if (item.IsStrongEncrypted())
        raise(StrongVersionNeeded(item));
    else if (item.Flags() & gp_flag::kEncrypted)
        raise(20);
    if (item.Flags() & gp_flag::kPatch)
        raise(27);
    if (item.GetCompressedSize() >= kMax32 || item.GetUncompressedSize() >= kMax32)
        raise(45);
    item.SetVersions(0x0046, v);
}

void SetCompressionLevelBits(ZevZipItem &item, std::uint32_t level)
{
    // Both level bits are cleared first, so a method other than 8, 9 or 12, or a level other than
    // 1, 2 or 9, leaves them clear: level 1 sets 0x0006, level 2 sets 0x0004, level 9 sets 0x0002.
    std::uint16_t flags = item.Flags() & static_cast<std::uint16_t>(~gp_flag::kLevelBits);
    const std::uint16_t method = item.Method();
    if (method == 8 || method == 9 || method == 12) {
        if (level == 1)
            flags |= 0x0006;
        else if (level == 2)
            flags |= 0x0004;
        else if (level == 9)
            flags |= 0x0002;
    }
    item.SetFlags(flags);
}

void SetEncryptionKind(ZevZipItem &item, std::uint32_t kind)
{
    std::uint16_t flags =
        item.Flags() & static_cast<std::uint16_t>(~(gp_flag::kEncrypted | gp_flag::kStrong));
    if (kind == 1)
        flags |= gp_flag::kEncrypted;
    else if (kind > 1)
        flags |= gp_flag::kEncrypted | gp_flag::kStrong;
    item.SetFlags(flags);
}

std::vector<std::uint8_t> BuildLocalHeader(ZevZipItem &item, bool copyExtra, std::uint64_t reserve)
{
    // Changes the item before anything is written: versions are recomputed, and a folder is
    // switched to store with zero sizes, so those are the values the header below carries.
    ComputeVersionNeeded(item, 0);
    const std::string name = storedName(item);
    const std::uint64_t size = item.GetUncompressedSize();
    // The sizes are not known yet when the header is first written: a ZIP64 field is reserved
    // whenever the entry may still reach the 32-bit limit.
    const bool zip64 = size + reserve >= kMax32 || size + reserve < size;
    const std::size_t zip64Length = zip64 ? 20 : 0;
    const auto extra = copyExtra ? item.Extra() : std::span<const std::uint8_t>();
    checkLength(zip64Length + extra.size());
    std::vector<std::uint8_t> out(kLocalHeaderSize + name.size() + zip64Length + extra.size());
    std::uint8_t *p = out.data();
    const std::uint32_t dos = dosForWriting(item);
    PutU32(p, signature::kLocal);
    PutU16(p + 4, item.VersionNeeded());
    PutU16(p + 6, item.Flags());
    // An entry with no uncompressed bytes is written as stored whatever its method; the item's own
    // method stays unchanged.
    PutU16(p + 8, size == 0 ? kMethodStore : item.Method());
    PutU16(p + 10, static_cast<std::uint16_t>(dos));
    PutU16(p + 12, static_cast<std::uint16_t>(dos >> 16));
    PutU32(p + 14, item.Crc());
    PutU32(p + 18, zip64 ? 0xFFFFFFFF : static_cast<std::uint32_t>(item.GetCompressedSize()));
    PutU32(p + 22, zip64 ? 0xFFFFFFFF : static_cast<std::uint32_t>(size));
    PutU16(p + 26, static_cast<std::uint16_t>(name.size()));
    PutU16(p + 28, static_cast<std::uint16_t>(zip64Length + extra.size()));
    p += kLocalHeaderSize;
    std::copy(name.begin(), name.end(), p);
    p += name.size();
    if (zip64) {
        // ZIP64 field: id, data length 16, then the uncompressed size before the compressed size.
        PutU16(p, extra_id::kZip64);
        PutU16(p + 2, 16);
        PutU64(p + 4, size);
        PutU64(p + 12, item.GetCompressedSize());
        p += 20;
    }
    std::copy(extra.begin(), extra.end(), p);
    return out;
}

std::vector<std::uint8_t> BuildCentralHeader(ZevZipItem &item, bool copyExtra)
{
    const std::string name = storedName(item);
    std::string comment;
    if (const ZevString *text = item.CommentText()) {
        // The comment may add bit 11 after a local header was built without it; bit 11 is not
        // among the 0x0061 bits that a strict CheckLocalHeader compares.
        if (EncodeEntryText(*text, comment))
            item.SetFlags(item.Flags() | gp_flag::kUtf8);
    }
    checkLength(comment.size());
    const std::uint64_t compressed = item.GetCompressedSize();
    const std::uint64_t uncompressed = item.GetUncompressedSize();
    const std::uint64_t offset = item.LocalHeaderOffset();
    const std::uint32_t disk = item.DiskNumberStart();
    std::vector<std::uint8_t> zip64;
    auto put64 = [&zip64](std::uint64_t value) {
        std::uint8_t bytes[8];
        PutU64(bytes, value);
        zip64.insert(zip64.end(), bytes, bytes + 8);
    };
    // Only values that overflow their field go into the ZIP64 field, always in the order
    // uncompressed size, compressed size, offset, disk. Example: compressed 5,000,000,000,
    // uncompressed 6,000,000,000 and offset 100 give 16 data bytes and a 20-byte field, while the
    // offset stays in its 32-bit slot.
    if (uncompressed >= kMax32)
        put64(uncompressed);
    if (compressed >= kMax32)
        put64(compressed);
    if (offset >= kMax32)
        put64(offset);
    if (disk >= kMax16) {
        std::uint8_t bytes[4];
        PutU32(bytes, disk);
        zip64.insert(zip64.end(), bytes, bytes + 4);
    }
    const std::size_t zip64Length = zip64.empty() ? 0 : 4 + zip64.size();
    std::vector<std::uint8_t> extra;
    if (copyExtra) {
        const auto block = item.Extra();
        extra.assign(block.begin(), block.end());
        // The status byte of a signature field lives in memory only.
        std::span<const std::uint8_t> rest = extra;
        ExtraField field;
        while (NextExtraField(rest, field)) {
            // field.data points into the copy `extra`, because `rest` spans it, so the pointer
            // difference gives the index of the field's second data byte. Only the copy is zeroed;
            // the item's block stays as it was.
            if (field.id == extra_id::kFileSignature && field.data.size() >= 2)
                extra[static_cast<std::size_t>(field.data.data() - extra.data()) + 1] = 0;
        }
    }
    checkLength(zip64Length + extra.size());
    std::vector<std::uint8_t> out(kCentralHeaderSize + name.size() + zip64Length + extra.size() +
                                  comment.size());
    std::uint8_t *p = out.data();
    const std::uint32_t dos = dosForWriting(item);
    PutU32(p, signature::kCentral);
    PutU16(p + 4, item.VersionMadeBy());
    PutU16(p + 6, item.VersionNeeded());
    PutU16(p + 8, item.Flags());
    PutU16(p + 10, item.Method());
    PutU16(p + 12, static_cast<std::uint16_t>(dos));
    PutU16(p + 14, static_cast<std::uint16_t>(dos >> 16));
    PutU32(p + 16, item.Crc());
    PutU32(p + 20, static_cast<std::uint32_t>(std::min(compressed, kMax32)));
    PutU32(p + 24, static_cast<std::uint32_t>(std::min(uncompressed, kMax32)));
    PutU16(p + 28, static_cast<std::uint16_t>(name.size()));
    PutU16(p + 30, static_cast<std::uint16_t>(zip64Length + extra.size()));
    PutU16(p + 32, static_cast<std::uint16_t>(comment.size()));
    PutU16(p + 34, static_cast<std::uint16_t>(std::min<std::uint64_t>(disk, kMax16)));
    PutU16(p + 36, item.InternalAttributes());
    PutU32(p + 38, item.ExternalAttributes());
    PutU32(p + 42, static_cast<std::uint32_t>(std::min(offset, kMax32)));
    p += kCentralHeaderSize;
    p = std::copy(name.begin(), name.end(), p);
    if (!zip64.empty()) {
        PutU16(p, extra_id::kZip64);
        PutU16(p + 2, static_cast<std::uint16_t>(zip64.size()));
        p = std::copy(zip64.begin(), zip64.end(), p + 4);
    }
    p = std::copy(extra.begin(), extra.end(), p);
    std::copy(comment.begin(), comment.end(), p);
    item.RecomputeProperties();
    return out;
}

std::vector<std::uint8_t> BuildEndRecords(const ZevZipEndRecords &records, std::uint64_t position)
{
    // ZIP64 records are needed only when some value is strictly above its field, so exactly 65535
    // entries still fit the plain record, while 70,000 entries make zip64 true.
    const bool zip64 = records.thisDisk > kMax16 || records.entriesOnDisk > kMax16 ||
                       records.totalEntries > kMax16 || records.directorySize > kMax32 ||
                       records.directoryOffset > kMax32 || records.directoryDisk > kMax16;
    checkLength(records.comment.size());
    std::vector<std::uint8_t> out((zip64 ? kZip64EndSize + kZip64LocatorSize : 0) + kEndRecordSize +
                                  records.comment.size());
    std::uint8_t *p = out.data();
    if (zip64) {
        PutU32(p, signature::kZip64End);
        PutU64(p + 4, kZip64EndSize - 12);
        PutU16(p + 12, 0x0046);
        PutU16(p + 14, 45);
        PutU32(p + 16, records.thisDisk);
        PutU32(p + 20, records.directoryDisk);
        PutU64(p + 24, records.entriesOnDisk);
        PutU64(p + 32, records.totalEntries);
        PutU64(p + 40, records.directorySize);
        PutU64(p + 48, records.directoryOffset);
        p += kZip64EndSize;
        PutU32(p, signature::kZip64Locator);
        PutU32(p + 4, records.thisDisk);
        PutU64(p + 8, position);
        // The total number of disks counts disks 0 to thisDisk, so the disk being written is taken
        // to be the last. Example: thisDisk 2 writes 3.
        PutU32(p + 16, records.thisDisk + 1);
        p += kZip64LocatorSize;
    }
    PutU32(p, signature::kEnd);
    // Each value is clamped to its field, so one that went to the ZIP64 record reads as 0xFFFF or
    // 0xFFFFFFFF here; 70,000 entries give 0xFFFF in both entry counts.
    PutU16(p + 4, static_cast<std::uint16_t>(std::min<std::uint64_t>(records.thisDisk, kMax16)));
    PutU16(p + 6,
           static_cast<std::uint16_t>(std::min<std::uint64_t>(records.directoryDisk, kMax16)));
    PutU16(p + 8, static_cast<std::uint16_t>(std::min(records.entriesOnDisk, kMax16)));
    PutU16(p + 10, static_cast<std::uint16_t>(std::min(records.totalEntries, kMax16)));
    PutU32(p + 12, static_cast<std::uint32_t>(std::min(records.directorySize, kMax32)));
    PutU32(p + 16, static_cast<std::uint32_t>(std::min(records.directoryOffset, kMax32)));
    PutU16(p + 20, static_cast<std::uint16_t>(records.comment.size()));
    std::copy(records.comment.begin(), records.comment.end(), p + kEndRecordSize);
    return out;
}

} // namespace zev::zip
