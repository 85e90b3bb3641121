// The ZIP entry: fields, header and link interfaces, and the rules computed from its fields.
#include "zip/zip_item.h"

#include "engine/archive.h"
#include "foundation/exception.h"
#include "zip/zip_cursor.h"
#include "zip/zip_extra.h"
#include "zip/zip_records.h"

#include <cstring>

namespace zev {

namespace zip {

// Methods beyond the table (13 and up) are shown as "Unknown".
void MethodDisplayName(ZevString &out, std::uint32_t method, std::uint16_t flags)
{
    static constexpr const char16_t *kNames[] = {
        u"Store",    u"Shrunk",  u"Reduce",    u"Reduce",        u"Reduce", u"Reduce", u"Implode",
        u"Tokenize", u"Deflate", u"Deflate64", u"Drevo Implode", u"BUCC",   u"BZip2",  u"X3"};
    out.Truncate(0);
    out.Append(method < std::size(kNames) ? kNames[method] : u"Unknown");
    if (method == 8 || method == 9) {
        static constexpr char16_t kLevel[] = u"NXFS";
        // For Deflate and Deflate64, bits 1–2 of the flags pick one letter from kLevel, which is
        // appended after the name.
        out.Append(&kLevel[(flags >> 1) & 3], 1);
    }
}

void EncryptionDisplayName(ZevString &out, std::uint32_t algorithm, std::uint32_t bits)
{
    struct Row {
        std::uint32_t id;
        std::uint32_t bits; // 0: the identifier has one fixed length
        const char16_t *name;
    };
    // The names of the cipher table, first match by identifier and length.
    static constexpr Row kRows[] = {
        {0x6610, 0, u"AES (256-bit)"},   {0x660F, 0, u"AES (192-bit)"},
        {0x660E, 0, u"AES (128-bit)"},   {0x6603, 0, u"3DES (168-bit)"},
        {0x6609, 0, u"3DES (112-bit)"},  {0x6601, 0, u"DES"},
        {0x6702, 128, u"RC2 (128-bit)"}, {0x6702, 64, u"RC2 (64-bit)"},
        {0x6702, 40, u"RC2 (40-bit)"},   {0x6602, 128, u"RC2 (128-bit)"},
        {0x6602, 64, u"RC2 (64-bit)"},   {0x6602, 40, u"RC2 (40-bit)"},
        {0x6801, 128, u"RC4 (128-bit)"}, {0x6801, 64, u"RC4 (64-bit)"},
        {0x6801, 40, u"RC4 (40-bit)"}};
    out.Truncate(0);
    // Algorithm 0 leaves the name empty, and so does an identifier with no matching row.
    if (algorithm == 0)
        return;
    if (algorithm == 1) {
        out.Append(u"Traditional");
        return;
    }
    for (const Row &row : kRows) {
        // Rows with 0 bits match on the identifier alone. Example: 0x6702 with 64 bits gives "RC2
        // (64-bit)", while 0x6702 with 56 bits matches no row and leaves the name empty.
        if (row.id == algorithm && (row.bits == 0 || row.bits == bits)) {
            out.Append(row.name);
            return;
        }
    }
}

} // namespace zip

using namespace zip;

namespace {

std::uint32_t le32(const std::uint8_t *p) noexcept
{
    return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

// The ids whose changes do not count as the user's changes to the entry.
bool isBookkeepingId(std::uint16_t id) noexcept
{
    // Changes to the ZIP64, certificate-store and directory-signer fields do not set the renamed
    // bit in replaceExtra.
    return id == extra_id::kZip64 || id == extra_id::kCertificateStore ||
           id == extra_id::kDirectorySigner;
}

// An AES field of the expected 7 bytes: vendor version, "AE", strength, real method.
bool aesField(std::span<const std::uint8_t> extra, std::span<const std::uint8_t> &data) noexcept
{
    // An AES field of any other length is treated as absent, so callers may index bytes 0–6
    // without further checks.
    return FindExtraField(extra, extra_id::kAes, data) && data.size() == 7;
}

} // namespace

ZevZipItem::ZevZipItem() = default;
ZevZipItem::~ZevZipItem() = default;

void *ZevZipItem::QueryInterface(std::uint32_t id)
{
    switch (id) {
    // Both header interface ids map to the same interface.
    case ZevZipHeader::kInterfaceId:
    case ZevZipHeader::kInterfaceIdAlt:
        return static_cast<ZevZipHeader *>(this);
    case ZevItemLink::kInterfaceId:
        return static_cast<ZevItemLink *>(this);
    case kClassId:
        return this;
    default:
        return ZevItemBase::QueryInterface(id);
    }
}

const char16_t *ZevZipItem::GetComment()
{
    // An empty comment is reported as null, the same as a missing one.
    return m_comment && !m_comment->Empty() ? m_comment->c_str() : nullptr;
}

void ZevZipItem::GetMethodName(ZevString &out)
{
    // The real method is used, so an AES entry shows its inner compression method.
    MethodDisplayName(out, RealMethod(), m_flags);
}

ZevTime ZevZipItem::GetTime(int kind)
{
    return EntryTime(kind);
}

std::uint32_t ZevZipItem::GetAttributes()
{
    return WindowsAttributes();
}

void ZevZipItem::SetAttributes(std::uint32_t attributes)
{
    ZevItemBase::SetAttributes(attributes);
    // A folder is forced to the store method with its compressed bit cleared, because a folder has
    // no data to compress.
    if (m_properties & item_prop::kFolder) {
        m_method = kMethodStore;
        m_properties &= static_cast<std::uint16_t>(~item_prop::kCompressed);
    }
}

std::uint32_t ZevZipItem::GetEncryptionInfo(std::uint32_t &keyLength, std::uint32_t &flags)
{
    return EncryptionInfo(keyLength, flags);
}

void ZevZipItem::GetEncryptionName(ZevString &out)
{
    std::uint32_t bits = 0, third = 0;
    // The third value is not needed for the name.
    const std::uint32_t algorithm = EncryptionInfo(bits, third);
    EncryptionDisplayName(out, algorithm, bits);
}

std::uint32_t ZevZipItem::GetStatCapabilities()
{
    // Besides the base fields: access and creation times, owner ids, link type and target.
    return kItemStatCapabilities | stat_mask::kLastAccessTime | stat_mask::kCreationTime |
           stat_mask::kUserId | stat_mask::kGroupId | stat_mask::kLinkType | stat_mask::kLinkTarget;
}

bool ZevZipItem::Stat(ZevStat &record, bool fullName, std::uint32_t flags)
{
    // The wanted mask is saved, and the record's mask is cleared before filling.
    const std::uint16_t wanted = record.Mask();
    record.SetMask(0);
    if (fullName) {
        ZevString name;
        // When the full name cannot be built, Stat fails without filling anything else.
        if (!GetName(name, 0, true))
            return false;
        record.SetName(name);
    } else {
        record.SetName(m_name);
    }
    if (wanted & stat_mask::kAttributes)
        record.SetAttributes(WindowsAttributes());
    if (wanted & stat_mask::kSize)
        record.SetSize(m_uncompressedSize);
    if ((wanted & stat_mask::kComment) && m_comment && !m_comment->Empty())
        record.SetComment(*m_comment);

    auto setTime = [&](std::uint16_t bit, int kind, ZevTime value) {
        if ((wanted & bit) && value.IsSet())
            record.SetTime(kind, value);
    };
    // Flag 0x4 asks for the DOS time only: the extra fields are not read, and no owner ids or link
    // data are returned.
    if (flags & 0x4) {
        setTime(stat_mask::kLastWriteTime, kTimeLastWrite, m_lastWriteTime);
        return true;
    }
    ZevTime times[3]; // modification, access, creation
    bool fromUnix = false;
    const bool fromExtra = timesFromExtra(times, fromUnix);
    // Owner ids and link data are reported only when the Unix field is present. User and group ids
    // are taken from bytes 8–11 when the field has at least 12 bytes.
    if (fromUnix) {
        std::span<const std::uint8_t> unix;
        FindExtraField(Extra(), extra_id::kUnix, unix);
        if (unix.size() >= 12) {
            if (wanted & stat_mask::kUserId)
                record.SetUserId(static_cast<std::uint16_t>(unix[8] | (unix[9] << 8)));
            if (wanted & stat_mask::kGroupId)
                record.SetGroupId(static_cast<std::uint16_t>(unix[10] | (unix[11] << 8)));
        }
        const std::uint32_t kind = GetLinkKind();
        if ((wanted & stat_mask::kLinkType) && kind != 0)
            record.SetLinkType(static_cast<std::uint16_t>(kind));
        ZevString target;
        if ((wanted & stat_mask::kLinkTarget) && GetLinkTarget(target) != 0)
            record.SetLinkTarget(target);
    }
    if (!fromExtra)
        times[0] = m_lastWriteTime;
    // Flag 0x2 corrects the extra-field times against the DOS time. Example: a difference of 3,600
    // s shifts every set time back by 3,600 s. A difference of 1,800 s gives 0 whole hours and
    // changes nothing. A difference of 3,700 s shifts by the full 3,700 s, because the whole
    // difference is taken back, not just the hours.
    if ((flags & 0x2) && fromExtra && times[0].IsSet() && (wanted & stat_mask::kLastWriteTime)) {
        // Some writers stored a time that is off by the daylight-saving hour; a difference of a
        // whole hour or more from the DOS time is taken back.
        const std::int64_t seconds = times[0].Difference(m_lastWriteTime) /
                                     static_cast<std::int64_t>(ZevTime::kTicksPerSecond);
        if (seconds / 3600 != 0) {
            const std::int64_t ticks =
                seconds * static_cast<std::int64_t>(ZevTime::kTicksPerSecond);
            for (ZevTime &t : times) {
                if (t.IsSet())
                    t = ZevTime(t.Get() - static_cast<std::uint64_t>(ticks));
            }
        }
    }
    setTime(stat_mask::kLastWriteTime, kTimeLastWrite, times[0]);
    setTime(stat_mask::kLastAccessTime, kTimeLastAccess, times[1]);
    setTime(stat_mask::kCreationTime, kTimeCreation, times[2]);
    return true;
}

// The sources are tried in order: NTFS times, then the Unix field, then the extended timestamp.
// The first one found decides, and `fromUnix` marks the Unix case for Stat.
bool ZevZipItem::timesFromExtra(ZevTime times[3], bool &fromUnix) const noexcept
{
    fromUnix = false;
    const auto extra = Extra();
    std::span<const std::uint8_t> data;
    if (FindExtraField(extra, extra_id::kNtfsTimes, data) && data.size() > 4) {
        // The first 4 bytes of the NTFS data are skipped, and the tagged records that follow are
        // walked.
        std::span<const std::uint8_t> tags = data.subspan(4);
        while (tags.size() >= 4) {
            const std::uint16_t tag = static_cast<std::uint16_t>(tags[0] | (tags[1] << 8));
            const std::size_t size = tags[2] | (tags[3] << 8);
            if (size > tags.size() - 4)
                break;
            // Only tag 1 with exactly 24 bytes is used: it holds three 64-bit times, namely
            // modification, access and creation.
            if (tag == 1 && size == 24) {
                ZipCursor c(tags.subspan(4, 24));
                times[0] = ZevTime(c.U64());
                times[1] = ZevTime(c.U64());
                times[2] = ZevTime(c.U64());
                return true;
            }
            // The size was already bounded by the check above, so this subspan stays inside
            // `tags`.
            tags = tags.subspan(4 + size);
        }
    }
    if (FindExtraField(extra, extra_id::kUnix, data)) {
        fromUnix = true;
        // A Unix field shorter than 8 bytes still counts as found, but with every time left unset,
        // so callers fall back to the DOS time.
        if (data.size() >= 8) {
            times[1] = ZevTime::FromUnixTime(le32(data.data()));
            // In the Unix field the access time comes first (offset 0) and the modification time
            // second (offset 4).
            times[0] = ZevTime::FromUnixTime(le32(data.data() + 4));
        }
        return true;
    }
    // The extended timestamp: a flags byte, then the times it announces (modification, access,
    // creation), each 4 bytes of UTC seconds; a central header carries only the first.
    if (FindExtraField(extra, extra_id::kExtendedTimestamp, data) && data.size() >= 5 &&
        (data[0] & 1)) {
        std::size_t at = 1;
        for (int bit = 0; bit < 3; ++bit) {
            if (!(data[0] & (1 << bit)))
                continue;
            // A flag announcing a time that the field is too short to hold ends the walk, keeping
            // any times already read.
            if (at + 4 > data.size())
                break;
            // Seconds are signed 32-bit values: times before 1970 are negative.
            const auto seconds = static_cast<std::int32_t>(le32(data.data() + at));
            times[bit] = ZevTime::FromUnixTime(seconds);
            at += 4;
        }
        return true;
    }
    return false;
}

ZevTime ZevZipItem::EntryTime(int which) const noexcept
{
    ZevTime times[3];
    bool fromUnix = false;
    // Any kind other than access or creation means the modification time.
    const int slot = which == kTimeLastAccess ? 1 : which == kTimeCreation ? 2 : 0;
    if (timesFromExtra(times, fromUnix)) {
        // When extra-field times exist without a modification time, the DOS time is used; access
        // and creation times come from the extra field only.
        if (slot == 0 && !times[0].IsSet())
            return m_lastWriteTime;
        return times[slot];
    }
    // Without extra-field times, only the modification time is available, taken from the DOS
    // value.
    return slot == 0 ? m_lastWriteTime : ZevTime();
}

void ZevZipItem::SetMethod(std::uint32_t method)
{
    m_method = static_cast<std::uint16_t>(method);
    // The compressed bit follows the method: any nonzero method sets it, and the store method
    // clears it.
    if (method != 0)
        m_properties |= item_prop::kCompressed;
    else
        m_properties &= static_cast<std::uint16_t>(~item_prop::kCompressed);
}

void ZevZipItem::SetComment(const char16_t *text)
{
    SetCommentText(ZevString(text));
}

void ZevZipItem::SetCommentText(ZevString text)
{
    // An empty text is stored as no comment at all, which GetComment then reports as null.
    if (text.Empty())
        m_comment.reset();
    else
        m_comment = std::make_unique<ZevString>(std::move(text));
}

void ZevZipItem::SetEncryption(std::uint32_t kind, std::uint32_t, std::uint32_t)
{
    SetEncryptionKind(*this, kind);
    // The properties are recomputed so that the encrypted bit follows the flags that the kind has
    // changed.
    RecomputeProperties();
}

void ZevZipItem::SetDosDateTime(std::uint32_t value) noexcept
{
    m_dosDateTime = value;
    // The high 16 bits hold the DOS date and the low 16 bits hold the DOS time.
    m_lastWriteTime = ZevTime::FromDosDateTime(static_cast<std::uint16_t>(value >> 16),
                                               static_cast<std::uint16_t>(value));
}

void ZevZipItem::SetExtra(std::span<const std::uint8_t> block)
{
    // A block too long for a header's 16-bit length is rejected; an empty block releases the
    // buffer.
    if (block.size() > 0xFFFF)
        throw ZevException(err::kBadArgument);
    if (block.empty()) {
        m_extra.reset();
        m_extraLength = 0;
        return;
    }
    auto copy = std::make_unique<std::uint8_t[]>(block.size());
    std::memcpy(copy.get(), block.data(), block.size());
    m_extra = std::move(copy);
    m_extraLength = static_cast<std::uint16_t>(block.size());
}

void ZevZipItem::replaceExtra(std::vector<std::uint8_t> block, std::uint16_t id)
{
    SetExtra(block);
    // Recomputing clears the changed bit (it is also run after a header was written), so the
    // bit is set afterwards.
    RecomputeProperties();
    if (!isBookkeepingId(id))
        m_properties |= item_prop::kRenamed;
}

std::uint32_t ZevZipItem::NextExtra(std::uint32_t offset, std::uint16_t &id,
                                    std::span<const std::uint8_t> &data)
{
    // Iteration starts at offset 0, and each call returns the offset of the next field. Example: a
    // first field with 6 data bytes returns 10. A result of 0 means there is no further whole
    // field.
    if (offset >= m_extraLength)
        return 0;
    std::span<const std::uint8_t> rest = Extra().subspan(offset);
    ExtraField field;
    if (!NextExtraField(rest, field))
        return 0;
    id = field.id;
    data = field.data;
    return static_cast<std::uint32_t>(m_extraLength - rest.size());
}

void ZevZipItem::SetExtraField(std::uint16_t id, const void *data, std::uint32_t length)
{
    replaceExtra(ExtraWithField(Extra(), id, {static_cast<const std::uint8_t *>(data), length}),
                 id);
}

void ZevZipItem::AppendExtraField(std::uint16_t id, const void *data, std::uint32_t length)
{
    replaceExtra(ExtraAppending(Extra(), id, {static_cast<const std::uint8_t *>(data), length}),
                 id);
}

std::uint32_t ZevZipItem::RemoveExtraField(std::uint16_t id)
{
    replaceExtra(ExtraWithout(Extra(), id), id);
    // The return value is the new block length, so 0 means the block is now empty.
    return m_extraLength;
}

void ZevZipItem::AddSignature(ZevObject *)
{
    // Adding a signature is never supported here: the call always throws.
    throw ZevException(err::kNotSetUp);
}

std::uint32_t ZevZipItem::GetSignatureCount()
{
    std::uint32_t count = 0;
    std::span<const std::uint8_t> rest = Extra();
    ExtraField field;
    while (NextExtraField(rest, field))
        count += field.id == extra_id::kFileSignature;
    return count;
}

bool ZevZipItem::GetSignature(std::uint32_t index, ZevBuffer &out)
{
    std::span<const std::uint8_t> rest = Extra();
    ExtraField field;
    while (NextExtraField(rest, field)) {
        // `index` is decremented only for signature fields, because of the short-circuit. Example:
        // index 1 selects the second signature field, whatever other fields lie between.
        if (field.id == extra_id::kFileSignature && index-- == 0) {
            out.Assign(field.data.empty() ? nullptr : field.data.data(),
                       static_cast<std::uint32_t>(field.data.size()));
            return true;
        }
    }
    return false;
}

bool ZevZipItem::RemoveSignature(std::uint32_t index)
{
    std::vector<std::uint8_t> kept;
    std::span<const std::uint8_t> rest = Extra();
    ExtraField field;
    bool removed = false;
    while (NextExtraField(rest, field)) {
        if (field.id == extra_id::kFileSignature && index-- == 0) {
            removed = true;
            continue;
        }
        // The other fields are rebuilt one by one, so a damaged tail after the last whole field is
        // dropped.
        kept = ExtraAppending(kept, field.id, field.data);
    }
    // An index past the last signature leaves the block untouched and returns false.
    if (removed)
        replaceExtra(std::move(kept), extra_id::kFileSignature);
    return removed;
}

void ZevZipItem::RemoveAllSignatures()
{
    RemoveExtraField(extra_id::kFileSignature);
}

std::uint32_t ZevZipItem::GetSignatureState()
{
    // Bit 0 comes from internal attribute 0x0004, and bit 1 from the presence of at least one
    // file-signature field.
    std::uint32_t state = (m_internal & 0x0004) ? 1 : 0;
    if (GetSignatureCount() != 0)
        state |= 2;
    return state;
}

std::uint32_t ZevZipItem::GetLinkKind()
{
    std::span<const std::uint8_t> data;
    // A link needs a Unix field of at least 13 bytes, i.e. at least one target byte after the
    // 12-byte head.
    if (!FindExtraField(Extra(), extra_id::kUnix, data) || data.size() < 13)
        return 0;
    // Kind 2 requires attributes above 0xFFFF with bit 0x800 set; any other link is kind 1.
    return (m_attributes > 0xFFFF && (m_attributes & 0x800)) ? 2 : 1;
}

std::uint32_t ZevZipItem::GetLinkTarget(ZevString &out)
{
    out.Truncate(0);
    const std::uint32_t kind = GetLinkKind();
    if (kind == 0)
        return 0;
    std::span<const std::uint8_t> data;
    FindExtraField(Extra(), extra_id::kUnix, data);
    // The target is the Unix field from byte 12 on, decoded like an archive comment. A target that
    // decodes to empty means no link.
    out = DecodeArchiveComment(data.subspan(12));
    return out.Empty() ? 0 : kind;
}

ZevItem *ZevZipItem::ResolveLink(bool)
{
    // Each step looks the target up from the link's own folder, as the file system would, and
    // from the top of the archive when it is not found there. A chain that returns to its start
    // or goes on for too long has no end.
    constexpr int kMaxSteps = 64;
    ZevItem *current = this;
    // A cycle that does not pass through this item is stopped only by the step limit.
    for (int step = 0; step < kMaxSteps; ++step) {
        // A non-ZIP item answers null here and ends the chain as a non-link.
        auto *link = static_cast<ZevZipItem *>(current->QueryInterface(kClassId));
        if (!link || link->GetLinkKind() == 0)
            return step == 0 ? nullptr : current;
        ZevString target;
        if (link->GetLinkTarget(target) == 0)
            return nullptr;
        ZevItem *found = nullptr;
        if (ZevFolderItem *folder = ZevFolderItem::From(current->GetParent()))
            found = folder->FindItem(target.c_str(), item_kind::kAll);
        if (!found) {
            if (ZevArchive *archive = current->GetArchive())
                found = archive->FindItem(target.c_str(), item_kind::kAll);
        }
        // A missing target, or one that leads back to this item, gives null.
        if (!found || found == static_cast<ZevItem *>(this))
            return nullptr;
        current = found;
    }
    return nullptr;
}

std::uint16_t ZevZipItem::RealMethod() const noexcept
{
    std::span<const std::uint8_t> data;
    // For AES entries, the real method is stored in bytes 5–6 of the AES field.
    if (m_method == kMethodAes && aesField(Extra(), data))
        return static_cast<std::uint16_t>(data[5] | (data[6] << 8));
    return m_method;
}

bool ZevZipItem::NeedsCrcCheck() const noexcept
{
    std::span<const std::uint8_t> data;
    // An AES entry with vendor version 2 and a stored CRC of 0 skips the CRC check, so CopyEntry
    // relies on the AES verdict alone.
    if (m_method == kMethodAes && m_crc == 0 && aesField(Extra(), data) && data[2] == 'A' &&
        data[3] == 'E' && (data[0] | (data[1] << 8)) == 2)
        return false;
    return true;
}

std::uint32_t ZevZipItem::EncryptionInfo(std::uint32_t &bits, std::uint32_t &third) const
{
    std::span<const std::uint8_t> data;
    if (m_method == kMethodAes) {
        bits = third = 0;
        // Only strengths 1–3 are recognized; any other value, or a missing field, yields algorithm
        // 0 with 0 bits.
        if (!aesField(Extra(), data) || data[4] < 1 || data[4] > 3)
            return 0;
        static constexpr std::uint32_t kIds[] = {0x660E, 0x660F, 0x6610};
        // Strengths 1, 2 and 3 give 128, 192 and 256 bits and the ids 0x660E, 0x660F and 0x6610,
        // which EncryptionDisplayName names; e.g. strength 3 gives 256 bits and "AES (256-bit)".
        bits = 64 + 64 * data[4];
        third = 1;
        return kIds[data[4] - 1];
    }
    if (IsStrongEncrypted()) {
        if (!FindExtraField(Extra(), extra_id::kStrongEncryption, data)) {
            bits = third = 0;
            // Strong encryption without its extra field reports 0xFFFF.
            return 0xFFFF;
        }
        ZipCursor c(data);
        const std::uint16_t format = c.U16();
        const std::uint16_t algorithm = c.U16();
        const std::uint16_t bitLength = c.U16();
        const std::uint16_t flags = c.U16();
        // A field too short for four 16-bit values, or a format above 2, throws instead of
        // returning partial values.
        if (!c.Ok() || format > 2)
            throw ZevException(zip_err::kBadCentralHeader);
        bits = bitLength;
        third = flags;
        return algorithm;
    }
    // Without AES or strong encryption, only the encryption flag decides: 1 means traditional
    // encryption, 0 means none.
    const std::uint32_t algorithm = (m_flags & gp_flag::kEncrypted) ? 1 : 0;
    bits = 0;
    third = algorithm;
    return algorithm;
}

std::uint32_t ZevZipItem::WindowsAttributes() const noexcept
{
    return zip::WindowsAttributes(m_attributes, m_internal);
}

void ZevZipItem::RecomputeProperties() noexcept
{
    // Masking with 0xD0FF clears the bits that are rebuilt below from the method, the flags, the
    // internal attributes and the extra field; all other bits are kept.
    std::uint16_t p = m_properties & 0xD0FF;
    if (m_method != 0)
        p |= item_prop::kCompressed;
    if (m_flags & gp_flag::kEncrypted)
        p |= item_prop::kEncrypted;
    // An entry counts as signed by either internal attribute 0x0004 or a file-signature field.
    if (m_internal & 0x0004)
        p |= item_prop::kSigned;
    else {
        std::span<const std::uint8_t> data;
        if (FindExtraField(Extra(), extra_id::kFileSignature, data))
            p |= item_prop::kSigned;
    }
    if (m_internal & 0x0001)
        p |= item_prop::kText;
    m_properties = p;
    // The link bit is set from the Unix field through GetLinkKind, independently of the other
    // bits.
    if (GetLinkKind() != 0)
        m_properties |= item_prop::kLink;
    else
        m_properties &= static_cast<std::uint16_t>(~item_prop::kLink);
}

void ZevZipItem::ClassifyFromAttributes() noexcept
{
    // The kind bits are replaced as a whole: a folder when either directory attribute bit is set,
    // a file otherwise. The derived bits are then rebuilt.
    m_properties &= static_cast<std::uint16_t>(~item_prop::kKindBits);
    m_properties |= (WindowsAttributes() & (attr::kDirectory | attr::kDirectoryAlt))
                        ? item_prop::kFolder
                        : item_prop::kFile;
    RecomputeProperties();
}

} // namespace zev
