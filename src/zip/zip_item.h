// The ZIP entry: the item of the engine refined with every field of a ZIP header, its header
// interface (signatures, flags, versions, the extra block) and its link interface.
//
// Size matters: an archive may hold a million entries, so an entry keeps the item base's fields
// (which already hold the external attributes, the DOS time as a file time, the own name, both
// sizes, the local header's offset and disk, and the property word), the header's 16- and
// 32-bit fields packed, and two optional heap blocks: the extra block (most entries have one)
// and the comment (rare). 152 bytes plus the name, the extra block and the tree's slots.
#pragma once

#include "engine/item.h"
#include "foundation/buffer.h"

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace zev {

// The ZIP header interface of an entry (identifiers 33 and 44). Slot order as listed.
class ZevZipHeader : public ZevObject {
public:
    static constexpr std::uint32_t kInterfaceId = 33;
    static constexpr std::uint32_t kInterfaceIdAlt = 44;

    // 3: adds a per-file signature made by `signer`. Signing is not available in this build:
    // 105 (no signer service).
    virtual void AddSignature(ZevObject *signer) = 0;
    // 4: the number of 0x0015 fields.
    virtual std::uint32_t GetSignatureCount() = 0;
    // 5: the data of signature field `index` (copied into `out`); false when there is none.
    virtual bool GetSignature(std::uint32_t index, ZevBuffer &out) = 0;
    // 6, 7: remove signature field `index` or all of them (true when one went).
    virtual bool RemoveSignature(std::uint32_t index) = 0;
    virtual void RemoveAllSignatures() = 0;
    // 8: bit 0 internal attribute bit 2 is set; bit 1 the entry carries a signature field.
    virtual std::uint32_t GetSignatureState() = 0;
    virtual std::uint16_t GetFlags() = 0;              // 9: general-purpose flags
    virtual std::uint16_t GetInternalAttributes() = 0; // 10
    virtual std::uint16_t GetVersionMadeBy() = 0;      // 11
    virtual std::uint16_t GetVersionNeeded() = 0;      // 12
    // 13, 14: the signers and strong-encryption recipients; none are read in this build (null).
    virtual void GetSigners(ZevPtr<ZevObject> &out) = 0;
    virtual void GetRecipients(ZevPtr<ZevObject> &out) = 0;
    // 15, 16: the extra block as read, without the ZIP64 field (null when empty).
    virtual const std::uint8_t *GetExtra() = 0;
    virtual std::uint32_t GetExtraLength() = 0;
    // 17: the field after byte `offset` of the block (0 to start): sets the id and data, returns
    // the offset of the next field, or 0 when no whole field starts at `offset`.
    virtual std::uint32_t NextExtra(std::uint32_t offset, std::uint16_t &id,
                                    std::span<const std::uint8_t> &data) = 0;
    // 18-20: replace all fields of `id` by one; append one; remove all of `id` (returns the new
    // block length). All but ids 0x0001, 0x0014 and 0x0016 mark the entry changed (0x2000).
    // 104 when the block would outgrow 65,535 bytes.
    virtual void SetExtraField(std::uint16_t id, const void *data, std::uint32_t length) = 0;
    virtual void AppendExtraField(std::uint16_t id, const void *data, std::uint32_t length) = 0;
    virtual std::uint32_t RemoveExtraField(std::uint16_t id) = 0;
};

namespace zip {

// Host bytes of "version made by".
constexpr std::uint8_t kHostDos = 0;
constexpr std::uint8_t kHostUnix = 3;

// General-purpose flags.
namespace gp_flag {
constexpr std::uint16_t kEncrypted = 0x0001;
constexpr std::uint16_t kLevelBits = 0x0006;
constexpr std::uint16_t kDataDescriptor = 0x0008;
constexpr std::uint16_t kPatch = 0x0020;
constexpr std::uint16_t kStrong = 0x0040;
constexpr std::uint16_t kUtf8 = 0x0800;
} // namespace gp_flag

constexpr std::uint16_t kMethodStore = 0;
constexpr std::uint16_t kMethodAes = 99;

// The display name of a method (the item table) with, for 8 and 9, the level letter of flag
// bits 1 and 2 (N, X, F, S).
void MethodDisplayName(ZevString &out, std::uint32_t method, std::uint16_t flags);
// The display name of an encryption algorithm and key length ("Traditional", "AES (256-bit)").
void EncryptionDisplayName(ZevString &out, std::uint32_t algorithm, std::uint32_t bits);

} // namespace zip

// A ZIP entry. Answers the item identifiers, 33 and 44 (header), 51 (link) and 168 (itself).
class ZevZipItem final : public ZevItemBase, public ZevZipHeader, public ZevItemLink {
public:
    static constexpr std::uint32_t kClassId = 168;

    // A new entry: method 8, version made by 0x0A46, version needed 10, all else zero.
    ZevZipItem();
    ~ZevZipItem() override;

    std::uint32_t AddRef() override { return ZevItemBase::AddRef(); }
    std::uint32_t Release() override { return ZevItemBase::Release(); }
    void *QueryInterface(std::uint32_t id) override;

    // Item operations refined for ZIP.
    // WindowsAttributes: the stored external attributes with the host's bits sorted out.
    std::uint32_t GetAttributes() override;
    std::uint32_t GetCRC() override { return m_crc; }
    const char16_t *GetComment() override;
    std::uint32_t GetMethod() override { return m_method; }
    void GetMethodName(ZevString &out) override;
    // Kind 1 access, 2 modification, 4 creation: see EntryTime.
    ZevTime GetTime(int kind) override;
    std::uint32_t GetEncryptionInfo(std::uint32_t &keyLength, std::uint32_t &flags) override;
    void GetEncryptionName(ZevString &out) override;
    // The entry status for extraction: name (own or full), attributes (WindowsAttributes, with
    // the Unix mode kept in the high half for entries that carry one), size, comment, and the
    // times from the NTFS field, else the UNIX field (with owner and link data), else the
    // extended timestamp, else the DOS time.
    bool Stat(ZevStat &record, bool fullName, std::uint32_t flags) override;
    std::uint32_t GetStatCapabilities() override;
    // The base rule; a folder also gets method 0.
    void SetAttributes(std::uint32_t attributes) override;
    void SetMethod(std::uint32_t method) override;
    void SetComment(const char16_t *text) override;
    void SetEncryption(std::uint32_t kind, std::uint32_t keyLength, std::uint32_t flags) override;

    // ZevZipHeader.
    void AddSignature(ZevObject *signer) override;
    std::uint32_t GetSignatureCount() override;
    bool GetSignature(std::uint32_t index, ZevBuffer &out) override;
    bool RemoveSignature(std::uint32_t index) override;
    void RemoveAllSignatures() override;
    std::uint32_t GetSignatureState() override;
    std::uint16_t GetFlags() override { return m_flags; }
    std::uint16_t GetInternalAttributes() override { return m_internal; }
    std::uint16_t GetVersionMadeBy() override { return m_versionMadeBy; }
    std::uint16_t GetVersionNeeded() override { return m_versionNeeded; }
    void GetSigners(ZevPtr<ZevObject> &out) override { out.reset(); }
    void GetRecipients(ZevPtr<ZevObject> &out) override { out.reset(); }
    const std::uint8_t *GetExtra() override { return m_extraLength ? m_extra.get() : nullptr; }
    std::uint32_t GetExtraLength() override { return m_extraLength; }
    std::uint32_t NextExtra(std::uint32_t offset, std::uint16_t &id,
                            std::span<const std::uint8_t> &data) override;
    void SetExtraField(std::uint16_t id, const void *data, std::uint32_t length) override;
    void AppendExtraField(std::uint16_t id, const void *data, std::uint32_t length) override;
    std::uint32_t RemoveExtraField(std::uint16_t id) override;

    // ZevItemLink: kind 0 without a UNIX field of at least 13 bytes, else 2 when the external
    // attributes exceed 0xFFFF and have bit 0x800, else 1. The target is the UNIX field's
    // variable part. ResolveLink follows targets by name through the archive (at most 64 steps).
    std::uint32_t GetLinkKind() override;
    std::uint32_t GetLinkTarget(ZevString &out) override;
    ZevItem *ResolveLink(bool allowOutside) override;

    // ZIP fields (the reader and writer fill them; no property recomputation here).
    std::span<const std::uint8_t> Extra() const noexcept { return {m_extra.get(), m_extraLength}; }
    void SetExtra(std::span<const std::uint8_t> block); // 104 past 65,535 bytes
    std::uint16_t Flags() const noexcept { return m_flags; }
    void SetFlags(std::uint16_t flags) noexcept { m_flags = flags; }
    std::uint16_t Method() const noexcept { return m_method; }
    void SetRawMethod(std::uint16_t method) noexcept { m_method = method; }
    std::uint32_t Crc() const noexcept { return m_crc; }
    void SetCrc(std::uint32_t crc) noexcept { m_crc = crc; }
    std::uint16_t VersionMadeBy() const noexcept { return m_versionMadeBy; }
    std::uint16_t VersionNeeded() const noexcept { return m_versionNeeded; }
    void SetVersions(std::uint16_t madeBy, std::uint16_t needed) noexcept
    {
        m_versionMadeBy = madeBy;
        m_versionNeeded = needed;
    }
    std::uint16_t InternalAttributes() const noexcept { return m_internal; }
    void SetInternalAttributes(std::uint16_t value) noexcept { m_internal = value; }
    std::uint32_t ExternalAttributes() const noexcept { return m_attributes; }
    // Stores the external attributes as they are (no kind recomputation).
    void SetExternalAttributes(std::uint32_t value) noexcept { m_attributes = value; }
    // The header's DOS time and date (date in the high 16 bits), as stored.
    std::uint32_t DosDateTime() const noexcept { return m_dosDateTime; }
    // Stores the DOS value and the modification time converted from it through local time.
    void SetDosDateTime(std::uint32_t value) noexcept;
    ZevTime Modified() const noexcept { return m_lastWriteTime; }
    std::uint64_t LocalHeaderOffset() const noexcept { return m_locationOffset; }
    std::uint32_t DiskNumberStart() const noexcept { return m_locationVolume; }
    std::uint64_t RecordOffset() const noexcept { return m_recordOffset; }
    std::uint32_t RecordDisk() const noexcept { return m_recordDisk; }
    void SetRecordLocation(std::uint64_t offset, std::uint32_t disk) noexcept
    {
        m_recordOffset = offset;
        m_recordDisk = disk;
    }
    const ZevString *CommentText() const noexcept { return m_comment.get(); }
    void SetCommentText(ZevString text);
    // Stores the name without touching the tree (the reader files the entry afterwards).
    void SetStoredName(ZevString name) { m_name = std::move(name); }

    // Rules on the fields.
    // The method, except for AES entries (method 99 with a 7-byte 0x9901 field): the field's.
    std::uint16_t RealMethod() const noexcept;
    // False only for AES entries of vendor version 2 that store a CRC of 0.
    bool NeedsCrcCheck() const noexcept;
    // (algorithm, bits, third value) as the entry's header describes its encryption; 1102 for a
    // malformed strong-encryption field.
    std::uint32_t EncryptionInfo(std::uint32_t &bits, std::uint32_t &third) const;
    // 1 access, 2 modification, 4 creation: the NTFS field, else the UNIX field (access and
    // modification), else the extended timestamp, else zero (modification: the DOS time).
    ZevTime EntryTime(int which) const noexcept;
    // The attributes as Windows understands them (see WindowsAttributes in zip_records.h).
    std::uint32_t WindowsAttributes() const noexcept;
    // Recomputes the compressed, encrypted, signed and text bits and the link bit.
    void RecomputeProperties() noexcept;
    // On reading a central header: the kind bits from the attributes, then RecomputeProperties.
    void ClassifyFromAttributes() noexcept;
    // Whether strong encryption (flag bits 0 and 6) protects the data.
    bool IsStrongEncrypted() const noexcept
    {
        return (m_flags & (zip::gp_flag::kEncrypted | zip::gp_flag::kStrong)) ==
               (zip::gp_flag::kEncrypted | zip::gp_flag::kStrong);
    }

private:
    void replaceExtra(std::vector<std::uint8_t> block, std::uint16_t id);
    bool timesFromExtra(ZevTime times[3], bool &fromUnix) const noexcept;

    // Kept compact (see the file comment): 16-bit header fields together.
    std::uint64_t m_recordOffset = 0;
    std::uint32_t m_recordDisk = 0;
    std::uint32_t m_crc = 0;
    std::uint32_t m_dosDateTime = 0;
    std::uint16_t m_method = 8;
    std::uint16_t m_versionMadeBy = 0x0A46;
    std::uint16_t m_versionNeeded = 10;
    std::uint16_t m_flags = 0;
    std::uint16_t m_internal = 0;
    std::uint16_t m_extraLength = 0;
    std::unique_ptr<std::uint8_t[]> m_extra;
    std::unique_ptr<ZevString> m_comment;
};

} // namespace zev
