// The selector: reusable criteria deciding whether a file or an archive item takes part in an
// operation (name patterns, attribute masks, size bounds, absolute and relative time bounds),
// and the compact byte record it can be kept in.
//
// A selector object is counted through its ZevObject part; QueryInterface answers 35 and 39
// with the selector interface, which (like every serialisation interface) has no AddRef, Release
// or QueryInterface of its own: its three record operations take the first three slots. Keep the
// object (ZevPtr<ZevObject>) alive while the interface is used; GetObject leads back to it.
#pragma once

#include "foundation/file_status.h"
#include "foundation/file_time.h"
#include "foundation/object.h"

#include <cstdint>

namespace zev {

// The serialisation interface of the options objects and the selector.
class ZevSerialization {
public:
    static constexpr std::uint32_t kInterfaceId = 35;

    // 0: the size of the record WriteRecord would write
    virtual std::uint32_t GetRecordSize() = 0;
    // 1: reads a record, replacing the state; returns the bytes consumed
    virtual std::uint32_t ReadRecord(const std::uint8_t *bytes, std::uint32_t count) = 0;
    // 2: writes the record into `out`; returns the bytes written
    virtual std::uint32_t WriteRecord(std::uint8_t *out, std::uint32_t room) = 0;

protected:
    ZevSerialization() = default;
    ZevSerialization(const ZevSerialization &) = default;
    ZevSerialization &operator=(const ZevSerialization &) = default;
    ~ZevSerialization() = default;
};

// Which criteria are active (GetFlags). For the time bits, k is the time kind: 1 last access,
// 2 last write, 4 creation.
namespace selector_flag {
constexpr std::uint32_t kInclude = 0x1;
constexpr std::uint32_t kExclude = 0x2;
constexpr std::uint32_t kRequiredAttributes = 0x4;
constexpr std::uint32_t kExcludedAttributes = 0x8;
constexpr std::uint32_t kMinSize = 0x10;
constexpr std::uint32_t kMaxSize = 0x20;
constexpr std::uint32_t NotBefore(int kind)
{
    return static_cast<std::uint32_t>(kind) * 0x100;
}
constexpr std::uint32_t Before(int kind)
{
    return static_cast<std::uint32_t>(kind) * 0x1000;
}
constexpr std::uint32_t OlderThan(int kind)
{
    return static_cast<std::uint32_t>(kind) * 0x10000;
}
constexpr std::uint32_t NewerThan(int kind)
{
    return static_cast<std::uint32_t>(kind) * 0x100000;
}
} // namespace selector_flag

namespace selector_option {
// Names compare case-sensitively; otherwise patterns and names are lower-cased first.
constexpr std::uint32_t kCaseSensitive = 0x1;
} // namespace selector_option

// The record: 134 fixed bytes plus the two pattern lists (UTF-16LE multi-strings).
constexpr std::uint32_t kSelectorRecordVersion = 1;
constexpr std::uint32_t kSelectorRecordFixedSize = 134;

class ZevSelector : public ZevSerialization {
public:
    static constexpr std::uint32_t kInterfaceId = 39;

    // 3-5: flags (selector_flag); ChangeFlags: flags = set | (flags & ~clear)
    virtual std::uint32_t GetFlags() = 0;
    virtual void ChangeFlags(std::uint32_t set, std::uint32_t clear) = 0;
    virtual void SetFlags(std::uint32_t flags) = 0;
    // 6-8: options (selector_option), the same way
    virtual std::uint32_t GetOptions() = 0;
    virtual void ChangeOptions(std::uint32_t set, std::uint32_t clear) = 0;
    virtual void SetOptions(std::uint32_t options) = 0;
    // 9-12: two free texts kept for callers (not in the record); never null
    virtual const char16_t *GetText1() = 0;
    virtual void SetText1(const char16_t *text) = 0;
    virtual const char16_t *GetText2() = 0;
    virtual void SetText2(const char16_t *text) = 0;
    // 13: the include list as a multi-string (each pattern NUL-terminated, then one more NUL),
    // or null when there is none
    virtual const char16_t *GetIncludeList() = 0;
    // 14: sets flag kInclude and appends the normalised pattern (lower-cased unless
    // kCaseSensitive, "/" turned into "\\") unless an equal one is listed. 104 for a null or
    // empty pattern (a multi-string cannot hold an empty pattern).
    virtual void AddInclude(const char16_t *pattern) = 0;
    // 15: removes every listed pattern equal to the normalised one; clears kInclude when none is
    // left. Returns whether one was removed. 104 for null.
    virtual bool RemoveInclude(const char16_t *pattern) = 0;
    // 16: replaces the list with `multi` as given (not normalised) and sets kInclude; null
    // empties it and clears kInclude
    virtual void SetIncludeList(const char16_t *multi) = 0;
    // 17-20: the same for the exclude list (flag kExclude)
    virtual const char16_t *GetExcludeList() = 0;
    virtual void AddExclude(const char16_t *pattern) = 0;
    virtual bool RemoveExclude(const char16_t *pattern) = 0;
    virtual void SetExcludeList(const char16_t *multi) = 0;
    // 21-24: attribute masks; a non-zero mask sets its flag, zero clears it
    virtual std::uint32_t GetRequiredAttributes() = 0;
    virtual void SetRequiredAttributes(std::uint32_t attributes) = 0;
    virtual std::uint32_t GetExcludedAttributes() = 0;
    virtual void SetExcludedAttributes(std::uint32_t attributes) = 0;
    // 25-28: size bounds; minSize sets its flag when non-zero, maxSize unless all bits are set
    virtual std::uint64_t GetMinSize() = 0;
    virtual void SetMinSize(std::uint64_t size) = 0;
    virtual std::uint64_t GetMaxSize() = 0;
    virtual void SetMaxSize(std::uint64_t size) = 0;
    // 29-32: absolute bounds of a time kind (1, 2, 4; another kind reads 0 and changes nothing);
    // a non-zero bound sets its flag, zero clears it
    virtual ZevTime GetNotBefore(int kind) = 0;
    virtual void SetNotBefore(ZevTime time, int kind) = 0;
    virtual ZevTime GetBefore(int kind) = 0;
    virtual void SetBefore(ZevTime time, int kind) = 0;
    // 33-36: relative bounds in seconds before the reference time; the setter always sets the flag
    virtual std::uint64_t GetNewerThan(int kind) = 0;
    virtual void SetNewerThan(std::uint64_t seconds, int kind) = 0;
    virtual std::uint64_t GetOlderThan(int kind) = 0;
    virtual void SetOlderThan(std::uint64_t seconds, int kind) = 0;
    // 37, 38: the moment relative bounds are measured from (Reset sets it to now)
    virtual ZevTime GetReferenceTime() = 0;
    virtual void SetReferenceTime(ZevTime time) = 0;
    // 39: tests only the fields present in the record's mask, in this order, the first failure
    // answering false: attributes; size; each time (access, creation, last write) against its
    // bounds (below not-before fails, at or after before fails, below referenceTime - newer-than
    // fails, at or after referenceTime - older-than fails, both limits on whole seconds); name.
    virtual bool Accept(const ZevStat &record) = 0;
    // 40: the normalised name must match an include pattern (when kInclude) and no exclude
    // pattern (when kExclude), by the name-and-extension matcher. 104 for null.
    virtual bool MatchName(const char16_t *name) = 0;
    // 41: flags, options, patterns, masks and bounds back to their defaults (maxSize all bits
    // set), referenceTime to now. The two texts stay.
    virtual void Reset() = 0;
    // 42: copies the criteria of `other` whose flags are in `mask` (and set in `other`): patterns
    // are added (AddInclude, AddExclude), the rest goes through the setters. 102 for null.
    virtual void CopyFrom(ZevSelector *other, std::uint32_t mask) = 0;
    // Not in the shared slot order: the counted object this interface belongs to.
    virtual ZevObject *GetObject() = 0;
};

// A new selector with the defaults of Reset; `out` holds its only reference. 101 when it cannot
// be made.
void CreateSelector(ZevPtr<ZevObject> &out);

// The selector interface of `object`, or null.
inline ZevSelector *QuerySelector(ZevObject *object)
{
    return ZevQuery<ZevSelector>(object);
}

} // namespace zev
