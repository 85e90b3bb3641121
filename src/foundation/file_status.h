// ZevStat: the status record of a file or an archive item, with a mask of valid fields.
//
// The mask serves both ways: a caller sets the bits it wants; the status operation clears it to
// exactly the bits it filled. A getter returns 0 or the empty string while its bit is clear.
#pragma once

#include "foundation/file_time.h"
#include "foundation/utf16_string.h"

#include <cstdint>

namespace zev {

namespace stat_mask {
constexpr std::uint16_t kName = 0x0001;
constexpr std::uint16_t kAttributes = 0x0002;
constexpr std::uint16_t kLastAccessTime = 0x0004;
constexpr std::uint16_t kLastWriteTime = 0x0008;
constexpr std::uint16_t kCreationTime = 0x0010;
constexpr std::uint16_t kSize = 0x0020;
constexpr std::uint16_t kComment = 0x0040;
constexpr std::uint16_t kGroupId = 0x0080;
constexpr std::uint16_t kUserId = 0x0100;
constexpr std::uint16_t kDevice = 0x0200;
constexpr std::uint16_t kLinkType = 0x0400;
constexpr std::uint16_t kLinkTarget = 0x0800;
constexpr std::uint16_t kAnyTime = kLastAccessTime | kLastWriteTime | kCreationTime;
constexpr std::uint16_t kAll = 0xFFFF;
} // namespace stat_mask

// Time kinds of GetTime/SetTime.
enum : int { kTimeLastAccess = 1, kTimeLastWrite = 2, kTimeCreation = 4 };

// Windows file attributes used across the engine.
namespace attr {
constexpr std::uint32_t kReadOnly = 0x01;
constexpr std::uint32_t kHidden = 0x02;
constexpr std::uint32_t kSystem = 0x04;
constexpr std::uint32_t kDirectory = 0x10;
constexpr std::uint32_t kArchive = 0x20;
constexpr std::uint32_t kNormal = 0x80;
constexpr std::uint32_t kDirectoryAlt = 0x40000000;
} // namespace attr

enum : std::uint16_t { kLinkNone = 0, kLinkSymbolic = 1, kLinkHard = 2 };

class ZevStat {
public:
    ZevStat() = default;

    std::uint16_t Mask() const { return mask; }
    void SetMask(std::uint16_t bits) { mask = bits; }
    void ChangeMask(std::uint16_t set, std::uint16_t clear)
    {
        mask = static_cast<std::uint16_t>((mask | set) & ~clear);
    }
    bool Has(std::uint16_t bits) const { return (mask & bits) != 0; }

    const ZevString &GetName() const { return Has(stat_mask::kName) ? name : Empty(); }
    void SetName(const ZevString &value) { name = value, mask |= stat_mask::kName; }
    const ZevString &GetComment() const { return Has(stat_mask::kComment) ? comment : Empty(); }
    void SetComment(const ZevString &value) { comment = value, mask |= stat_mask::kComment; }
    std::uint32_t GetAttributes() const { return Has(stat_mask::kAttributes) ? attributes : 0; }
    void SetAttributes(std::uint32_t value) { attributes = value, mask |= stat_mask::kAttributes; }
    std::uint64_t GetSize() const { return Has(stat_mask::kSize) ? size : 0; }
    void SetSize(std::uint64_t value) { size = value, mask |= stat_mask::kSize; }
    std::uint16_t GetGroupId() const { return Has(stat_mask::kGroupId) ? groupId : 0; }
    void SetGroupId(std::uint16_t value) { groupId = value, mask |= stat_mask::kGroupId; }
    std::uint16_t GetUserId() const { return Has(stat_mask::kUserId) ? userId : 0; }
    void SetUserId(std::uint16_t value) { userId = value, mask |= stat_mask::kUserId; }
    std::uint16_t GetDeviceMajor() const { return Has(stat_mask::kDevice) ? deviceMajor : 0; }
    std::uint16_t GetDeviceMinor() const { return Has(stat_mask::kDevice) ? deviceMinor : 0; }
    void SetDevice(std::uint16_t major, std::uint16_t minor)
    {
        deviceMajor = major, deviceMinor = minor, mask |= stat_mask::kDevice;
    }
    std::uint16_t GetLinkType() const { return Has(stat_mask::kLinkType) ? linkType : 0; }
    void SetLinkType(std::uint16_t value) { linkType = value, mask |= stat_mask::kLinkType; }
    const ZevString &GetLinkTarget() const
    {
        return Has(stat_mask::kLinkTarget) ? linkTarget : Empty();
    }
    void SetLinkTarget(const ZevString &value)
    {
        linkTarget = value, mask |= stat_mask::kLinkTarget;
    }

    // Kinds 1 (last access), 2 (last write), 4 (creation); any other kind gives an unset time.
    ZevTime GetTime(int kind) const;
    void SetTime(int kind, ZevTime value);

    // Attributes valid and containing 0x10 or 0x40000000.
    bool IsDirectory() const;
    void SetDirectory(bool directory);

    // Copies exactly the fields selected by other's mask and ORs those bits into this mask.
    void CopyFrom(const ZevStat &other);

    // Fields in their contract order.
    ZevString name;
    ZevString comment;
    std::uint32_t attributes = 0;
    ZevTime lastAccessTime;
    ZevTime lastWriteTime;
    ZevTime creationTime;
    std::uint64_t size = 0;
    std::uint16_t groupId = 0;
    std::uint16_t userId = 0;
    std::uint16_t deviceMajor = 0;
    std::uint16_t deviceMinor = 0;
    std::uint16_t linkType = 0;
    ZevString linkTarget;
    std::uint16_t mask = stat_mask::kAll;

private:
    static const ZevString &Empty();
};

} // namespace zev
