// ZevStat: the status record of a file or an archive item.
#include "foundation/file_status.h"

namespace zev {

const ZevString &ZevStat::Empty()
{
    // One shared empty string lets the getters return a reference even when their field is not
    // valid.
    static const ZevString empty;
    return empty;
}

ZevTime ZevStat::GetTime(int kind) const
{
    switch (kind) {
    case kTimeLastAccess:
        // A time whose mask bit is clear reads as the unset time (0), whatever is stored.
        return Has(stat_mask::kLastAccessTime) ? lastAccessTime : ZevTime();
    case kTimeLastWrite:
        return Has(stat_mask::kLastWriteTime) ? lastWriteTime : ZevTime();
    case kTimeCreation:
        return Has(stat_mask::kCreationTime) ? creationTime : ZevTime();
    default:
        return ZevTime();
    }
}

void ZevStat::SetTime(int kind, ZevTime value)
{
    switch (kind) {
    case kTimeLastAccess:
        lastAccessTime = value, mask |= stat_mask::kLastAccessTime;
        break;
    case kTimeLastWrite:
        lastWriteTime = value, mask |= stat_mask::kLastWriteTime;
        break;
    case kTimeCreation:
        creationTime = value, mask |= stat_mask::kCreationTime;
        break;
    // An unknown kind is ignored: neither the time nor the mask changes.
    default:
        break;
    }
}

bool ZevStat::IsDirectory() const
{
    return Has(stat_mask::kAttributes) &&
           (attributes & (attr::kDirectory | attr::kDirectoryAlt)) != 0;
}

void ZevStat::SetDirectory(bool directory)
{
    // Only 0x10 is changed; 0x40000000 is left as it was, so clearing can still leave IsDirectory
    // true.
    if (directory)
        attributes |= attr::kDirectory;
    else
        attributes &= ~attr::kDirectory;
    // Sets the attributes bit even when it was clear, which makes any other attribute bits already
    // stored count as valid.
    mask |= stat_mask::kAttributes;
}

void ZevStat::CopyFrom(const ZevStat &other)
{
    // Fields whose bit is clear in other keep their own values. Bits are only added to this mask,
    // never cleared.
    const std::uint16_t bits = other.mask;
    if (bits & stat_mask::kName)
        name = other.name;
    if (bits & stat_mask::kComment)
        comment = other.comment;
    if (bits & stat_mask::kAttributes)
        attributes = other.attributes;
    if (bits & stat_mask::kLastAccessTime)
        lastAccessTime = other.lastAccessTime;
    if (bits & stat_mask::kLastWriteTime)
        lastWriteTime = other.lastWriteTime;
    if (bits & stat_mask::kCreationTime)
        creationTime = other.creationTime;
    if (bits & stat_mask::kSize)
        size = other.size;
    if (bits & stat_mask::kGroupId)
        groupId = other.groupId;
    if (bits & stat_mask::kUserId)
        userId = other.userId;
    // One mask bit covers both device numbers, so they are always copied together.
    if (bits & stat_mask::kDevice) {
        deviceMajor = other.deviceMajor;
        deviceMinor = other.deviceMinor;
    }
    if (bits & stat_mask::kLinkType)
        linkType = other.linkType;
    if (bits & stat_mask::kLinkTarget)
        linkTarget = other.linkTarget;
    mask |= bits;
}

} // namespace zev
