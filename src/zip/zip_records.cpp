// Reading and checking ZIP records: end records, central and local headers, ZIP64 values.
#include "zip/zip_records.h"

#include "foundation/exception.h"
#include "zip/zip_cursor.h"
#include "zip/zip_extra.h"

#include <algorithm>

namespace zev::zip {

namespace {

// The value a 32-bit size or offset field holds when its real value is kept in the ZIP64 extra
// field instead. FillFromCentral and FillFromLocal test for it. CheckLocalHeader accepts it as a
// compressed size that agrees with any value.
constexpr std::uint32_t kEscape32 = 0xFFFFFFFF;
// The 16-bit counterpart of kEscape32, used only for the starting disk number of a central header.
constexpr std::uint16_t kEscape16 = 0xFFFF;
// The ZIP64 end record and its locator, when they sit directly before the end record.
constexpr std::uint32_t kZip64Tail = kZip64EndSize + kZip64LocatorSize;

// The ZIP64 record's six values, when `bytes` holds one.
bool parseZip64End(std::span<const std::uint8_t> bytes, ZevZipEndRecords &records) noexcept
{
    // Every value is read into a local before any check, so a record that is too short or badly
    // signed leaves `records` as the 32-bit end record set it.
    ZipCursor c(bytes);
    if (c.U32() != signature::kZip64End)
        return false;
    const std::uint64_t restSize = c.U64();
    c.Skip(4); // versions made by and needed
    const std::uint32_t thisDisk = c.U32();
    const std::uint32_t directoryDisk = c.U32();
    const std::uint64_t entriesOnDisk = c.U64();
    const std::uint64_t totalEntries = c.U64();
    const std::uint64_t directorySize = c.U64();
    const std::uint64_t directoryOffset = c.U64();
    // The rest size counts the bytes after the signature and the size field itself, 12 in all. A
    // record claiming less than the fixed part is rejected even if the bytes were read.
    if (!c.Ok() || restSize < kZip64EndSize - 12)
        return false;
    // Assignments happen only after all checks pass, so the caller sees either all six ZIP64
    // values or none of them.
    records.thisDisk = thisDisk;
    records.directoryDisk = directoryDisk;
    records.entriesOnDisk = entriesOnDisk;
    records.totalEntries = totalEntries;
    records.directorySize = directorySize;
    records.directoryOffset = directoryOffset;
    return true;
}

// The ZIP64 values of `block` applied to the escaped fields; the ZIP64 field itself is left in
// the block (the caller drops it).
void applyZip64(std::span<const std::uint8_t> block, bool escapedUncompressed,
                bool escapedCompressed, bool escapedOffset, bool escapedDisk,
                std::uint64_t &uncompressed, std::uint64_t &compressed, std::uint64_t &offset,
                std::uint32_t &disk) noexcept
{
    // A missing ZIP64 field, or one shorter than 4 bytes, changes nothing: the caller's 32-bit
    // values, escapes included, stand.
    std::span<const std::uint8_t> data;
    if (!FindExtraField(block, extra_id::kZip64, data) || data.size() < 4)
        return;
    ZipCursor c(data);
    // Each value is present only when its header field is escaped, in this order; a value that
    // does not fit is not taken (and nothing after it).
    if (escapedUncompressed && c.Remaining() >= 8)
        uncompressed = c.U64();
    // The cursor only advances for escaped fields. For example, with only the compressed size
    // escaped, the field's first 8 bytes are that size and the uncompressed value keeps its header
    // value.
    if (escapedCompressed && c.Remaining() >= 8)
        compressed = c.U64();
    if (escapedOffset && c.Remaining() >= 8)
        offset = c.U64();
    if (escapedDisk && c.Remaining() >= 4)
        disk = c.U32();
}

// The ZIP64 field has been consumed by applyZip64, so the item keeps every other extra field but
// not that one. A block without it is stored unchanged.
void setExtraWithoutZip64(ZevZipItem &item, std::span<const std::uint8_t> block)
{
    std::span<const std::uint8_t> data;
    if (FindExtraField(block, extra_id::kZip64, data))
        item.SetExtra(ExtraWithout(block, extra_id::kZip64));
    else
        item.SetExtra(block);
}

} // namespace

ZevZipEndRecords ReadEndRecords(ZevStream &stream, const EndRecordLocation &where,
                                std::optional<std::uint64_t> *zip64Offset)
{
    if (zip64Offset)
        zip64Offset->reset();
    // The tail holds the record and its comment; a comment length that runs past the end of the
    // file only shortens the comment.
    const std::uint64_t tail = std::min<std::uint64_t>(where.tailLength, kEndRecordSize + 0xFFFF);
    // The end record and up to kZip64Tail bytes before it are taken in one read. When the end
    // record starts within kZip64Tail bytes of the file start, no ZIP64 record can precede it and
    // none is looked for.
    const bool lookBack = where.offset > kZip64Tail;
    const std::uint64_t start = lookBack ? where.offset - kZip64Tail : where.offset;
    const std::uint32_t before = lookBack ? kZip64Tail : 0;
    std::vector<std::uint8_t> bytes(before + tail);
    stream.Seek(static_cast<std::int64_t>(start), kSeekBegin, kCurrentVolume);
    const std::uint32_t got =
        ReadFully(stream, bytes.data(), static_cast<std::uint32_t>(bytes.size()));
    // Too few bytes for the look-back part plus a full fixed end record means the located record
    // is unusable.
    if (got < before + kEndRecordSize)
        throw ZevException(zip_err::kBadEndRecord);
    bytes.resize(got);

    ZevZipEndRecords records;
    // The cursor skips the look-back bytes, so it starts exactly at the end record's signature.
    ZipCursor c{std::span<const std::uint8_t>(bytes).subspan(before)};
    const std::uint32_t sig = c.U32();
    records.thisDisk = c.U16();
    records.directoryDisk = c.U16();
    records.entriesOnDisk = c.U16();
    records.totalEntries = c.U16();
    records.directorySize = c.U32();
    records.directoryOffset = c.U32();
    const std::uint16_t commentLength = c.U16();
    if (!c.Ok() || sig != signature::kEnd)
        throw ZevException(zip_err::kBadEndRecord);
    // The comment is cut to the bytes actually read. A length of 300 with 120 bytes left yields a
    // 120-byte comment, and commentLength records 120.
    const auto comment = std::min<std::size_t>(commentLength, c.Remaining());
    const auto commentBytes = c.Bytes(comment);
    records.comment.assign(commentBytes.begin(), commentBytes.end());
    records.commentLength = static_cast<std::uint32_t>(comment);

    // First guess: a ZIP64 record ending right where the locator begins, at `start`. If it parses,
    // its values replace the 32-bit ones and its offset is reported.
    if (lookBack &&
        parseZip64End(std::span<const std::uint8_t>(bytes).first(kZip64EndSize), records)) {
        if (zip64Offset)
            *zip64Offset = start;
    } else if (lookBack) {
        // A ZIP64 record with an extensible data sector does not end where the locator begins:
        // the locator (directly before the end record) says where it is.
        ZipCursor locator{
            std::span<const std::uint8_t>(bytes).subspan(kZip64EndSize, kZip64LocatorSize)};
        const std::uint32_t locatorSig = locator.U32();
        const std::uint32_t recordDisk = locator.U32();
        const std::uint64_t recordOffset = locator.U64();
        if (locator.Ok() && locatorSig == signature::kZip64Locator &&
            recordDisk == records.thisDisk && recordOffset < start) {
            std::uint8_t record[kZip64EndSize];
            stream.Seek(static_cast<std::int64_t>(recordOffset), kSeekBegin, kCurrentVolume);
            if (ReadFully(stream, record, kZip64EndSize) == kZip64EndSize &&
                parseZip64End(record, records) && zip64Offset)
                *zip64Offset = recordOffset;
        }
    }
    // Clamping keeps later code, such as LoadDirectory's directoryDisk == thisDisk test and
    // VolumeFor, from meeting a directory disk past the last disk or more entries on a disk than
    // in total.
    if (records.entriesOnDisk > records.totalEntries)
        records.entriesOnDisk = records.totalEntries;
    if (records.directoryDisk > records.thisDisk)
        records.directoryDisk = records.thisDisk;
    return records;
}

bool ParseCentralHeader(std::span<const std::uint8_t> bytes, CentralHeaderFields &out) noexcept
{
    // All fields are read even when the bytes run short. `out` is then partly filled, so callers
    // must ignore it on false.
    ZipCursor c(bytes);
    const std::uint32_t sig = c.U32();
    out.versionMadeBy = c.U16();
    out.versionNeeded = c.U16();
    out.flags = c.U16();
    out.method = c.U16();
    const std::uint16_t time = c.U16();
    const std::uint16_t date = c.U16();
    // Date goes in the high half and time in the low half. For example, date 0x5A21 and time
    // 0x6000 give 0x5A216000.
    out.dosDateTime = (static_cast<std::uint32_t>(date) << 16) | time;
    out.crc = c.U32();
    out.compressedSize = c.U32();
    out.uncompressedSize = c.U32();
    out.nameLength = c.U16();
    out.extraLength = c.U16();
    out.commentLength = c.U16();
    out.diskNumberStart = c.U16();
    out.internalAttributes = c.U16();
    out.externalAttributes = c.U32();
    out.localHeaderOffset = c.U32();
    return c.Ok() && sig == signature::kCentral;
}

bool ParseLocalHeader(std::span<const std::uint8_t> bytes, LocalHeaderFields &out) noexcept
{
    // Like ParseCentralHeader: `out` is written before the verdict, and false means the bytes were
    // short or the signature differed.
    ZipCursor c(bytes);
    const std::uint32_t sig = c.U32();
    out.versionNeeded = c.U16();
    out.flags = c.U16();
    out.method = c.U16();
    const std::uint16_t time = c.U16();
    const std::uint16_t date = c.U16();
    out.dosDateTime = (static_cast<std::uint32_t>(date) << 16) | time;
    out.crc = c.U32();
    out.compressedSize = c.U32();
    out.uncompressedSize = c.U32();
    out.nameLength = c.U16();
    out.extraLength = c.U16();
    return c.Ok() && sig == signature::kLocal;
}

void FillFromCentral(ZevZipItem &item, const CentralHeaderFields &f,
                     std::span<const std::uint8_t> variable)
{
    // The three 16-bit lengths are summed in size_t, so the total cannot wrap. A short `variable`
    // throws before any span is cut.
    if (f.nameLength == 0 ||
        variable.size() < std::size_t{f.nameLength} + f.extraLength + f.commentLength)
        throw ZevException(zip_err::kBadCentralHeader);
    // The variable part is laid out as name, extra block, comment, with no gaps.
    const auto name = variable.first(f.nameLength);
    const auto extra = variable.subspan(f.nameLength, f.extraLength);
    const auto comment = variable.subspan(f.nameLength + f.extraLength, f.commentLength);

    item.SetVersions(f.versionMadeBy, f.versionNeeded);
    item.SetFlags(f.flags);
    item.SetRawMethod(f.method);
    item.SetDosDateTime(f.dosDateTime);
    item.SetCrc(f.crc);
    item.SetInternalAttributes(f.internalAttributes);
    item.SetExternalAttributes(f.externalAttributes);
    // The name's decoding is given the extra block; the comment's decoding gets an empty one.
    item.SetStoredName(DecodeEntryText(name, f.flags, f.versionMadeBy, extra, true));
    if (!comment.empty())
        item.SetCommentText(DecodeEntryText(comment, f.flags, f.versionMadeBy, {}, false));

    // The raw 32-bit values are copied before applyZip64 so that only escaped ones are
    // overwritten, and the escape tests see the original header fields.
    std::uint64_t uncompressed = f.uncompressedSize;
    std::uint64_t compressed = f.compressedSize;
    std::uint64_t offset = f.localHeaderOffset;
    std::uint32_t disk = f.diskNumberStart;
    applyZip64(extra, f.uncompressedSize == kEscape32, f.compressedSize == kEscape32,
               f.localHeaderOffset == kEscape32, f.diskNumberStart == kEscape16, uncompressed,
               compressed, offset, disk);
    item.SetUncompressedSize(uncompressed);
    item.SetCompressedSize(compressed);
    // Location and sizes are set only after applyZip64, so 64-bit offsets and disk numbers from
    // the ZIP64 field reach the item.
    item.SetLocation(offset, disk);
    setExtraWithoutZip64(item, extra);
    // Classification runs last, after the attributes and the name it may depend on are set.
    item.ClassifyFromAttributes();
}

void FillFromLocal(ZevZipItem &item, const LocalHeaderFields &f,
                   std::span<const std::uint8_t> variable)
{
    if (variable.size() < std::size_t{f.nameLength} + f.extraLength)
        throw ZevException(zip_err::kBadLocalHeader);
    const auto name = variable.first(f.nameLength);
    const auto extra = variable.subspan(f.nameLength, f.extraLength);
    // A local header has no version-made-by field, so the value already on the item, from a
    // central header or the default, is kept.
    item.SetVersions(item.VersionMadeBy(), f.versionNeeded);
    item.SetFlags(f.flags);
    item.SetRawMethod(f.method);
    item.SetDosDateTime(f.dosDateTime);
    item.SetCrc(f.crc);
    // A local header does not say which system made it; names that are valid UTF-8 are taken as
    // such (as for entries made on Unix), the rest as IBM 850.
    item.SetStoredName(
        DecodeEntryText(name, f.flags, static_cast<std::uint16_t>(kHostUnix << 8), extra, true));
    std::uint64_t uncompressed = f.uncompressedSize;
    std::uint64_t compressed = f.compressedSize;
    // The local header has no offset or disk field. Both are passed with their escapes false, so
    // the item's location is returned unchanged.
    std::uint64_t offset = item.LocalHeaderOffset();
    std::uint32_t disk = item.DiskNumberStart();
    applyZip64(extra, f.uncompressedSize == kEscape32, f.compressedSize == kEscape32, false, false,
               uncompressed, compressed, offset, disk);
    item.SetUncompressedSize(uncompressed);
    item.SetCompressedSize(compressed);
    setExtraWithoutZip64(item, extra);
    item.RecomputeProperties();
}

void ReadCentralHeader(ZevStream &stream, ZevZipItem &item, bool signatureConsumed,
                       ZevStream *hashSink)
{
    std::uint8_t fixed[kCentralHeaderSize];
    // When the caller already consumed the signature, the signature is written into the buffer so
    // parsing sees a whole header. The recorded position also backs up 4 bytes to the header's
    // first byte.
    const std::uint32_t skip = signatureConsumed ? 4 : 0;
    const std::uint64_t position = stream.Tell() - skip;
    const std::int32_t volume = stream.GetVolumeIndex();
    PutU32(fixed, signature::kCentral);
    if (ReadFully(stream, fixed + skip, kCentralHeaderSize - skip) != kCentralHeaderSize - skip)
        throw ZevException(zip_err::kBadCentralHeader);
    CentralHeaderFields fields;
    if (!ParseCentralHeader(fixed, fields) || fields.nameLength == 0)
        throw ZevException(zip_err::kBadCentralHeader);
    std::vector<std::uint8_t> variable(std::size_t{fields.nameLength} + fields.extraLength +
                                       fields.commentLength);
    if (ReadFully(stream, variable.data(), static_cast<std::uint32_t>(variable.size())) !=
        variable.size())
        throw ZevException(zip_err::kBadCentralHeader);
    // The hash sink receives the header exactly as stored, signature included, and only after both
    // reads succeeded.
    if (hashSink) {
        hashSink->Write(fixed, kCentralHeaderSize);
        hashSink->Write(variable.data(), static_cast<std::uint32_t>(variable.size()));
    }
    // A stream reporting a negative volume index is recorded as volume 0.
    item.SetRecordLocation(position, volume < 0 ? 0 : static_cast<std::uint32_t>(volume));
    FillFromCentral(item, fields, variable);
}

void ReadLocalHeader(ZevStream &stream, ZevZipItem &item, bool signatureConsumed)
{
    std::uint8_t fixed[kLocalHeaderSize];
    const std::uint32_t skip = signatureConsumed ? 4 : 0;
    PutU32(fixed, signature::kLocal);
    if (ReadFully(stream, fixed + skip, kLocalHeaderSize - skip) != kLocalHeaderSize - skip)
        throw ZevException(zip_err::kBadLocalHeader);
    LocalHeaderFields fields;
    if (!ParseLocalHeader(fixed, fields))
        throw ZevException(zip_err::kBadLocalHeader);
    // A local header has no comment, so only name and extra follow the fixed part. The item's
    // record location is not touched.
    std::vector<std::uint8_t> variable(std::size_t{fields.nameLength} + fields.extraLength);
    if (ReadFully(stream, variable.data(), static_cast<std::uint32_t>(variable.size())) !=
        variable.size())
        throw ZevException(zip_err::kBadLocalHeader);
    FillFromLocal(item, fields, variable);
}

std::int32_t VolumeFor(ZevStream &stream, std::uint32_t disk)
{
    // Only a volume stream can honour a disk number. On a single stream every disk maps to the
    // current volume, so disk numbers are ignored.
    if (stream.GetCapabilities(nullptr) & cap::kVolumes)
        return static_cast<std::int32_t>(disk);
    return kCurrentVolume;
}

std::uint64_t CheckLocalHeader(ZevStream &stream, ZevZipItem &item, bool strict)
{
    const std::uint64_t offset = item.LocalHeaderOffset();
    // Seek takes a signed offset, so an offset above INT64_MAX cannot be reached and counts as a
    // bad local header.
    if (offset > static_cast<std::uint64_t>(INT64_MAX))
        throw ZevException(zip_err::kBadLocalHeader);
    stream.Seek(static_cast<std::int64_t>(offset), kSeekBegin,
                VolumeFor(stream, item.DiskNumberStart()));
    std::uint8_t fixed[kLocalHeaderSize];
    LocalHeaderFields fields;
    if (ReadFully(stream, fixed, kLocalHeaderSize) != kLocalHeaderSize ||
        !ParseLocalHeader(fixed, fields))
        throw ZevException(zip_err::kBadLocalHeader);
    if (strict) {
        constexpr std::uint16_t kCompared =
            gp_flag::kEncrypted | gp_flag::kPatch | gp_flag::kStrong;
        // A compressed size of 0 or the escape value is accepted, since an entry written with a
        // data descriptor (flag bit 3) or with ZIP64 need not hold its real size here.
        const bool sizeAgrees = fields.compressedSize == 0 || fields.compressedSize == kEscape32 ||
                                fields.compressedSize == item.GetCompressedSize();
        if ((fields.versionNeeded & 0xFF) > kNewestVersionNeeded ||
            ((fields.flags ^ item.Flags()) & kCompared) != 0 || fields.method != item.Method() ||
            !sizeAgrees)
            throw ZevException(zip_err::kBadLocalHeader);
    }
    // The result is where the entry's data begins. For example, offset 100 with an 8-byte name and
    // a 4-byte extra gives 100 + kLocalHeaderSize + 12.
    return offset + kLocalHeaderSize + fields.nameLength + fields.extraLength;
}

std::uint32_t WindowsAttributes(std::uint32_t external, std::uint16_t internal) noexcept
{
    // With internal bit 0x0004 set, only the low byte of the external attributes is returned.
    if (internal & 0x0004)
        return external & 0xFF;
    if ((external >> 16) == 0)
        return external;
    // When the top four bits are 0xC, the top two are cleared; bits 8 to 15 are then always
    // cleared. For example, 0xC1ED1220 becomes 0x01ED1220 and then 0x01ED0020.
    if ((external >> 28) == 0xC)
        external &= ~0xC0000000u;
    return external & ~0x0000FF00u;
}

} // namespace zev::zip
