// The selector and its byte record.
#include "engine/selector.h"

#include "engine/wildcard.h"
#include "foundation/exception.h"

#include <array>
#include <string>
#include <string_view>
#include <vector>

namespace zev {
namespace {

// An all-ones maximum means no upper bound: SetMaxSize clears the max-size flag when given this
// value, and Reset restores it.
constexpr std::uint64_t kNoMaxSize = ~std::uint64_t{0};
// n and m are byte counts at two bytes per character, so a list fits only while it has at most
// 32767 characters with its NULs; 32767 characters is 65534 bytes.
constexpr std::uint16_t kMaxListBytes = 0xFFFF; // the record keeps a list's length in 16 bits

// Time kinds 1, 2, 4 as slots 0, 1, 2; -1 for anything else.
int kindSlot(int kind)
{
    switch (kind) {
    case kTimeLastAccess:
        return 0;
    case kTimeLastWrite:
        return 1;
    case kTimeCreation:
        return 2;
    // Any other kind makes the setters return without change and the getters return a zero value.
    default:
        return -1;
    }
}

// The lengths are compared first; then each UTF-16 unit is lowered with WideToLower, one unit at a
// time, so no pair of units is folded together.
bool equalNoCase(std::u16string_view a, std::u16string_view b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (WideToLower(a[i]) != WideToLower(b[i]))
            return false;
    }
    return true;
}

// A pattern list as a multi-string (each pattern then NUL, then one more NUL; empty when there is
// no list) with views on its patterns.
class PatternList {
public:
    // Null when there is no list at all, which is what GetIncludeList and GetExcludeList hand out;
    // WriteRecord substitutes an empty string for it.
    const char16_t *Data() const { return m_multi.empty() ? nullptr : m_multi.c_str(); }
    std::size_t Length() const { return m_multi.size(); } // characters, NULs included
    const std::vector<std::u16string_view> &Patterns() const { return m_patterns; }

    void Clear()
    {
        m_multi.clear();
        m_patterns.clear();
    }

    // Views point into m_multi, so every change to the string is followed by rebuild; otherwise
    // the old views would refer to freed or moved characters.
    void Assign(std::u16string multi)
    {
        m_multi = std::move(multi);
        rebuild();
    }

    // Appends `pattern` (not empty) unless an equal one is listed.
    void Add(std::u16string_view pattern, bool caseSensitive)
    {
        // Duplicates are judged by the selector's case rule: without case sensitivity, "A.txt" and
        // "a.TXT" count as one pattern.
        for (std::u16string_view listed : m_patterns) {
            if (caseSensitive ? listed == pattern : equalNoCase(listed, pattern))
                return;
        }
        std::u16string entry(pattern);
        entry += u'\0';
        // The first add creates the closing NUL and inserts before it. For example, "" becomes
        // "\0", then "a\0\0"; adding "b" afterwards gives "a\0b\0\0".
        if (m_multi.empty())
            m_multi.push_back(u'\0');
        m_multi.insert(m_multi.size() - 1, entry); // before the closing empty string
        rebuild();
    }

    bool Remove(std::u16string_view pattern, bool caseSensitive)
    {
        // The kept patterns are copied into a separate string while the views still point into the
        // old one, and every equal pattern is dropped, not only the first.
        std::u16string kept;
        bool removed = false;
        for (std::u16string_view listed : m_patterns) {
            if (caseSensitive ? listed == pattern : equalNoCase(listed, pattern)) {
                removed = true;
                continue;
            }
            kept.append(listed);
            kept += u'\0';
        }
        if (!removed)
            return false;
        // When nothing is left, kept stays empty instead of becoming "\0", so Data returns null
        // again. For example, "b\0\0" minus "b" gives "".
        if (!kept.empty())
            kept += u'\0';
        Assign(std::move(kept));
        return true;
    }

    bool Empty() const { return m_patterns.empty(); }

private:
    void rebuild()
    {
        m_patterns.clear();
        // The walk stops at the closing empty string or at the end of the string. For example,
        // "a\0b\0\0" yields "a" and "b" and stops at index 4.
        for (std::size_t start = 0; start < m_multi.size() && m_multi[start] != 0;) {
            const std::size_t end = m_multi.find(u'\0', start);
            m_patterns.push_back(std::u16string_view(m_multi).substr(start, end - start));
            start = end + 1;
        }
    }

    std::u16string m_multi;
    std::vector<std::u16string_view> m_patterns;
};

// The length of the multi-string at `multi` in characters, closing NUL included.
std::size_t multiStringLength(const char16_t *multi)
{
    // The inner loop skips one pattern and ++i steps over its NUL. For example, "ab\0c\0\0" stops
    // with i at 5 and returns 6; a lone "\0" returns 1.
    std::size_t i = 0;
    while (multi[i] != 0) {
        while (multi[i] != 0)
            ++i;
        ++i;
    }
    return i + 1;
}

// Whether `chars` is one well-formed multi-string: non-empty patterns each closed by a NUL, and
// the empty string that closes the list exactly at the end.
bool wellFormedMulti(std::u16string_view chars)
{
    // An empty run is a list that was never set, written with length 0.
    if (chars.empty())
        return true;
    if (chars.back() != 0)
        return false;
    std::size_t i = 0;
    while (chars[i] != 0) {
        // find cannot fail here, because the last character was checked to be a NUL. For example,
        // "a\0\0" moves i to 2, where the closing NUL lies, and 2 + 1 equals 3, so it passes;
        // "a\0" ends the loop with i at 2 and fails.
        i = chars.find(u'\0', i) + 1;
        if (i >= chars.size())
            return false; // the last pattern's NUL was the last character: no closing string
    }
    return i + 1 == chars.size();
}

// Little-endian writer over a buffer whose size was checked beforehand.
class RecordWriter {
public:
    explicit RecordWriter(std::uint8_t *out) : m_out(out) {}
    // Writes the low byte first and keeps only `bytes` bytes of `value`. For example, 0x0102
    // written with 2 bytes gives 02 01.
    void put(std::uint64_t value, int bytes)
    {
        for (int i = 0; i < bytes; ++i)
            *m_out++ = static_cast<std::uint8_t>(value >> (8 * i));
    }
    void putChars(std::u16string_view chars)
    {
        for (char16_t c : chars)
            put(c, 2);
    }

private:
    std::uint8_t *m_out;
};

// Bounds-checked little-endian reader; running past the end is error 104.
class RecordReader {
public:
    RecordReader(const std::uint8_t *bytes, std::uint32_t count) : m_bytes(bytes), m_left(count) {}
    std::uint64_t get(int bytes)
    {
        // The bound is checked before any byte is touched, so a short record throws instead of
        // reading past `count`.
        need(static_cast<std::uint32_t>(bytes));
        std::uint64_t value = 0;
        for (int i = 0; i < bytes; ++i)
            value |= static_cast<std::uint64_t>(m_bytes[i]) << (8 * i);
        m_bytes += bytes;
        m_left -= static_cast<std::uint32_t>(bytes);
        return value;
    }
    std::u16string getChars(std::uint32_t byteCount)
    {
        // Each character takes two bytes, so an odd length cannot be a character run and is
        // refused.
        if (byteCount % 2 != 0)
            throw ZevException(err::kBadArgument);
        need(byteCount);
        std::u16string chars(byteCount / 2, u'\0');
        for (char16_t &c : chars) {
            c = static_cast<char16_t>(m_bytes[0] | (m_bytes[1] << 8));
            m_bytes += 2;
        }
        m_left -= byteCount;
        return chars;
    }

private:
    void need(std::uint32_t count) const
    {
        if (count > m_left)
            throw ZevException(err::kBadArgument);
    }
    const std::uint8_t *m_bytes;
    std::uint32_t m_left;
};

// The selector exposes both ZevSelector and the record interface through one object; other ids get
// null, because this QueryInterface does not pass them to the base.
class Selector final : public ZevImpl<ZevObject>, public ZevSelector {
public:
    Selector() { Reset(); }

    void *QueryInterface(std::uint32_t id) override
    {
        if (id == ZevSelector::kInterfaceId || id == ZevSerialization::kInterfaceId)
            return static_cast<ZevSelector *>(this);
        return nullptr;
    }

    std::uint32_t GetRecordSize() override
    {
        // The fixed part plus two bytes per character of both lists, NULs included. For example,
        // an include list "*.txt\0\0" of 7 characters adds 14 bytes.
        return static_cast<std::uint32_t>(kSelectorRecordFixedSize +
                                          2 * (m_include.Length() + m_exclude.Length()));
    }

    std::uint32_t WriteRecord(std::uint8_t *out, std::uint32_t room) override
    {
        // A missing buffer or zero room is reported as kNullObject before the list lengths or the
        // size are checked.
        if (!out || room == 0)
            throw ZevException(err::kNullObject);
        const std::size_t n = 2 * m_include.Length(), m = 2 * m_exclude.Length();
        // A list longer than its 16-bit length field would be written cut, and read back wrong.
        if (n > kMaxListBytes || m > kMaxListBytes)
            throw ZevException(err::kBadArgument);
        const std::uint32_t size = GetRecordSize();
        if (room < size)
            throw ZevException(err::kBadArgument);
        // Field order: version (2), flags (4), options (4), include length (2) and characters,
        // exclude length (2) and characters, both attribute masks (4 each), min and max size (8
        // each), then the time bounds. Text 1, text 2 and the reference time are not part of the
        // record.
        RecordWriter w(out);
        w.put(kSelectorRecordVersion, 2);
        w.put(m_flags, 4);
        w.put(m_options, 4);
        w.put(n, 2);
        w.putChars({m_include.Data() ? m_include.Data() : u"", m_include.Length()});
        w.put(m, 2);
        w.putChars({m_exclude.Data() ? m_exclude.Data() : u"", m_exclude.Length()});
        w.put(m_requiredAttributes, 4);
        w.put(m_excludedAttributes, 4);
        w.put(m_minSize, 8);
        w.put(m_maxSize, 8);
        // All absolute bounds come first, then all relative seconds, each in the slot order last
        // write, creation, last access: 48 bytes each.
        for (int slot : kRecordSlotOrder) {
            w.put(m_notBefore[slot].Get(), 8);
            w.put(m_before[slot].Get(), 8);
        }
        for (int slot : kRecordSlotOrder) {
            w.put(m_newerThan[slot], 8);
            w.put(m_olderThan[slot], 8);
        }
        return size;
    }

    std::uint32_t ReadRecord(const std::uint8_t *bytes, std::uint32_t count) override
    {
        if (!bytes || count == 0)
            throw ZevException(err::kNullObject);
        // Reset comes first, so a record of another version or one that throws leaves the
        // defaults, with the reference time set to now.
        Reset();
        RecordReader r(bytes, count);
        if (r.get(2) != kSelectorRecordVersion)
            return 2; // a record of another version: nothing more is read
        // Everything is read into locals first, so a bad record leaves the selector reset.
        const auto flags = static_cast<std::uint32_t>(r.get(4));
        const auto options = static_cast<std::uint32_t>(r.get(4));
        // Each list length is read before its characters; getChars rejects an odd length or one
        // that runs past `count`.
        std::u16string include = r.getChars(static_cast<std::uint32_t>(r.get(2)));
        std::u16string exclude = r.getChars(static_cast<std::uint32_t>(r.get(2)));
        // A list that is not closed exactly as the multi-string format requires would make rebuild
        // run past its patterns, so it is rejected here.
        if (!wellFormedMulti(include) || !wellFormedMulti(exclude))
            throw ZevException(err::kBadArgument);
        const auto required = static_cast<std::uint32_t>(r.get(4));
        const auto excluded = static_cast<std::uint32_t>(r.get(4));
        const std::uint64_t minSize = r.get(8), maxSize = r.get(8);
        std::array<ZevTime, 3> notBefore, before;
        std::array<std::uint64_t, 3> newerThan{}, olderThan{};
        for (int slot : kRecordSlotOrder) {
            notBefore[slot] = ZevTime(r.get(8));
            before[slot] = ZevTime(r.get(8));
        }
        for (int slot : kRecordSlotOrder) {
            newerThan[slot] = r.get(8);
            olderThan[slot] = r.get(8);
        }
        // Members change only once every field has been read and checked.
        m_flags = flags;
        m_options = options;
        m_include.Assign(std::move(include));
        m_exclude.Assign(std::move(exclude));
        m_requiredAttributes = required;
        m_excludedAttributes = excluded;
        m_minSize = minSize;
        m_maxSize = maxSize;
        m_notBefore = notBefore;
        m_before = before;
        m_newerThan = newerThan;
        m_olderThan = olderThan;
        // With well-formed lists this is exactly the number of bytes consumed; any bytes after the
        // record in `count` are ignored.
        return GetRecordSize();
    }

    std::uint32_t GetFlags() override { return m_flags; }
    void ChangeFlags(std::uint32_t set, std::uint32_t clear) override
    {
        // A bit named in both set and clear ends up set. For example, flags 0110 with set 0001 and
        // clear 0011 become 0101.
        m_flags = set | (m_flags & ~clear);
    }
    void SetFlags(std::uint32_t flags) override { m_flags = flags; }
    std::uint32_t GetOptions() override { return m_options; }
    void ChangeOptions(std::uint32_t set, std::uint32_t clear) override
    {
        m_options = set | (m_options & ~clear);
    }
    void SetOptions(std::uint32_t options) override { m_options = options; }

    // The two texts are only stored and returned here; they are not written to the record.
    const char16_t *GetText1() override { return m_text1.c_str(); }
    void SetText1(const char16_t *text) override { assign(m_text1, text); }
    const char16_t *GetText2() override { return m_text2.c_str(); }
    void SetText2(const char16_t *text) override { assign(m_text2, text); }

    const char16_t *GetIncludeList() override { return m_include.Data(); }
    // Adding a pattern also turns the list's flag on, so MatchName starts applying that list.
    void AddInclude(const char16_t *pattern) override
    {
        addPattern(m_include, selector_flag::kInclude, pattern);
    }
    bool RemoveInclude(const char16_t *pattern) override
    {
        return removePattern(m_include, selector_flag::kInclude, pattern);
    }
    void SetIncludeList(const char16_t *multi) override
    {
        setList(m_include, selector_flag::kInclude, multi);
    }
    const char16_t *GetExcludeList() override { return m_exclude.Data(); }
    void AddExclude(const char16_t *pattern) override
    {
        addPattern(m_exclude, selector_flag::kExclude, pattern);
    }
    bool RemoveExclude(const char16_t *pattern) override
    {
        return removePattern(m_exclude, selector_flag::kExclude, pattern);
    }
    void SetExcludeList(const char16_t *multi) override
    {
        setList(m_exclude, selector_flag::kExclude, multi);
    }

    std::uint32_t GetRequiredAttributes() override { return m_requiredAttributes; }
    void SetRequiredAttributes(std::uint32_t attributes) override
    {
        m_requiredAttributes = attributes;
        // The flag follows the value: a nonzero mask turns the test on, and zero turns it off.
        setFlag(selector_flag::kRequiredAttributes, attributes != 0);
    }
    std::uint32_t GetExcludedAttributes() override { return m_excludedAttributes; }
    void SetExcludedAttributes(std::uint32_t attributes) override
    {
        m_excludedAttributes = attributes;
        setFlag(selector_flag::kExcludedAttributes, attributes != 0);
    }
    std::uint64_t GetMinSize() override { return m_minSize; }
    void SetMinSize(std::uint64_t size) override
    {
        m_minSize = size;
        setFlag(selector_flag::kMinSize, size != 0);
    }
    std::uint64_t GetMaxSize() override { return m_maxSize; }
    void SetMaxSize(std::uint64_t size) override
    {
        m_maxSize = size;
        // Any limit other than all-ones turns the max-size test on.
        setFlag(selector_flag::kMaxSize, size != kNoMaxSize);
    }

    ZevTime GetNotBefore(int kind) override { return timeOf(m_notBefore, kind); }
    void SetNotBefore(ZevTime time, int kind) override
    {
        // Unknown kinds are ignored without error; an unset time turns this bound's flag off
        // again.
        const int slot = kindSlot(kind);
        if (slot < 0)
            return;
        m_notBefore[slot] = time;
        setFlag(selector_flag::NotBefore(kind), time.IsSet());
    }
    ZevTime GetBefore(int kind) override { return timeOf(m_before, kind); }
    void SetBefore(ZevTime time, int kind) override
    {
        const int slot = kindSlot(kind);
        if (slot < 0)
            return;
        m_before[slot] = time;
        setFlag(selector_flag::Before(kind), time.IsSet());
    }
    std::uint64_t GetNewerThan(int kind) override { return secondsOf(m_newerThan, kind); }
    void SetNewerThan(std::uint64_t seconds, int kind) override
    {
        const int slot = kindSlot(kind);
        if (slot < 0)
            return;
        m_newerThan[slot] = seconds;
        // The flag is set even for zero seconds; only SetFlags, ChangeFlags or Reset clear it.
        m_flags |= selector_flag::NewerThan(kind);
    }
    std::uint64_t GetOlderThan(int kind) override { return secondsOf(m_olderThan, kind); }
    void SetOlderThan(std::uint64_t seconds, int kind) override
    {
        const int slot = kindSlot(kind);
        if (slot < 0)
            return;
        m_olderThan[slot] = seconds;
        m_flags |= selector_flag::OlderThan(kind);
    }
    ZevTime GetReferenceTime() override { return m_referenceTime; }
    void SetReferenceTime(ZevTime time) override { m_referenceTime = time; }

    bool Accept(const ZevStat &record) override
    {
        // Each test runs only when the record carries that field and the matching flag is set, so
        // a missing field passes. A required mask of 0x3 accepts attributes 0x2: one shared bit is
        // enough.
        if (record.Has(stat_mask::kAttributes)) {
            if ((m_flags & selector_flag::kRequiredAttributes) &&
                (record.attributes & m_requiredAttributes) == 0)
                return false;
            if ((m_flags & selector_flag::kExcludedAttributes) &&
                (record.attributes & m_excludedAttributes) != 0)
                return false;
        }
        if (record.Has(stat_mask::kSize)) {
            if ((m_flags & selector_flag::kMinSize) && record.size < m_minSize)
                return false;
            if ((m_flags & selector_flag::kMaxSize) && record.size > m_maxSize)
                return false;
        }
        static constexpr struct {
            std::uint16_t mask;
            int kind;
        } kTimes[] = {{stat_mask::kLastAccessTime, kTimeLastAccess},
                      {stat_mask::kCreationTime, kTimeCreation},
                      {stat_mask::kLastWriteTime, kTimeLastWrite}};
        for (const auto &t : kTimes) {
            // Each time a record carries is checked against the bounds of its own kind.
            if (record.Has(t.mask) && !timeInBounds(record.GetTime(t.kind), t.kind))
                return false;
        }
        // The name test comes last and decides the result once every other test has passed.
        if (record.Has(stat_mask::kName))
            return MatchName(record.name.c_str());
        return true;
    }

    bool MatchName(const char16_t *name) override
    {
        if (!name)
            throw ZevException(err::kBadArgument);
        // The name is normalised the same way as the stored patterns, so case and slash direction
        // compare alike. An include list rejects names that match none of its patterns; an exclude
        // list rejects names that match any.
        const std::u16string normalised = normalise(name);
        auto matchesAny = [&](const PatternList &list) {
            for (std::u16string_view pattern : list.Patterns()) {
                if (MatchWildcard(normalised, pattern, match_mode::kNameExtension))
                    return true;
            }
            return false;
        };
        if ((m_flags & selector_flag::kInclude) && !matchesAny(m_include))
            return false;
        if ((m_flags & selector_flag::kExclude) && matchesAny(m_exclude))
            return false;
        return true;
    }

    void Reset() override
    {
        m_flags = 0;
        m_options = 0;
        m_include.Clear();
        m_exclude.Clear();
        m_requiredAttributes = 0;
        m_excludedAttributes = 0;
        m_minSize = 0;
        m_maxSize = kNoMaxSize;
        m_notBefore = {};
        m_before = {};
        m_newerThan = {};
        m_olderThan = {};
        // The relative bounds are measured from this moment, not from the time of each Accept
        // call, until SetReferenceTime changes it.
        m_referenceTime = ZevTime::Now();
    }

    void CopyFrom(ZevSelector *other, std::uint32_t mask) override
    {
        if (!other)
            throw ZevException(err::kNullObject);
        // Only the tests that are on in `other` can be copied. Its patterns are added to this
        // selector's lists rather than replacing them: they are normalised with this selector's
        // case rule and duplicates are skipped.
        mask &= other->GetFlags();
        auto copyList = [&](const char16_t *multi, auto add) {
            // Steps from each pattern to the next by its length plus its NUL, stopping at the
            // closing empty string or at a null list.
            for (const char16_t *p = multi; p && *p; p += std::char_traits<char16_t>::length(p) + 1)
                (this->*add)(p);
        };
        if (mask & selector_flag::kInclude)
            copyList(other->GetIncludeList(), &Selector::AddInclude);
        if (mask & selector_flag::kExclude)
            copyList(other->GetExcludeList(), &Selector::AddExclude);
        if (mask & selector_flag::kRequiredAttributes)
            SetRequiredAttributes(other->GetRequiredAttributes());
        if (mask & selector_flag::kExcludedAttributes)
            SetExcludedAttributes(other->GetExcludedAttributes());
        if (mask & selector_flag::kMinSize)
            SetMinSize(other->GetMinSize());
        if (mask & selector_flag::kMaxSize)
            SetMaxSize(other->GetMaxSize());
        for (int kind : {kTimeLastAccess, kTimeCreation, kTimeLastWrite}) {
            if (mask & selector_flag::NotBefore(kind))
                SetNotBefore(other->GetNotBefore(kind), kind);
            if (mask & selector_flag::Before(kind))
                SetBefore(other->GetBefore(kind), kind);
            if (mask & selector_flag::OlderThan(kind))
                SetOlderThan(other->GetOlderThan(kind), kind);
            if (mask & selector_flag::NewerThan(kind))
                SetNewerThan(other->GetNewerThan(kind), kind);
        }
    }

    ZevObject *GetObject() override { return this; }

private:
    // Record order of the time bounds: last write, creation, last access.
    static constexpr int kRecordSlotOrder[] = {1, 2, 0};

    static void assign(ZevString &target, const char16_t *text)
    {
        target.Truncate(0);
        target.Append(text);
    }

    static ZevTime timeOf(const std::array<ZevTime, 3> &bounds, int kind)
    {
        const int slot = kindSlot(kind);
        // An unknown kind yields a default time instead of indexing outside the array.
        return slot < 0 ? ZevTime() : bounds[slot];
    }

    static std::uint64_t secondsOf(const std::array<std::uint64_t, 3> &bounds, int kind)
    {
        const int slot = kindSlot(kind);
        return slot < 0 ? 0 : bounds[slot];
    }

    void setFlag(std::uint32_t flag, bool on)
    {
        // Sets or clears `flag` alone and leaves every other bit as it was.
        m_flags = on ? (m_flags | flag) : (m_flags & ~flag);
    }

    bool caseSensitive() const { return (m_options & selector_option::kCaseSensitive) != 0; }

    std::u16string normalise(const char16_t *text) const
    {
        ZevString s(text);
        // For example, with case sensitivity off, "Dir/A.TXT" becomes "dir\a.txt".
        if (!caseSensitive())
            s.MakeLower();
        s.ReplaceChar(u'/', u'\\');
        return std::u16string(s.View());
    }

    void addPattern(PatternList &list, std::uint32_t flag, const char16_t *pattern)
    {
        // Empty patterns are refused, because an empty entry would close the multi-string early.
        if (!pattern || !*pattern)
            throw ZevException(err::kBadArgument);
        m_flags |= flag;
        list.Add(normalise(pattern), caseSensitive());
    }

    bool removePattern(PatternList &list, std::uint32_t flag, const char16_t *pattern)
    {
        if (!pattern)
            throw ZevException(err::kBadArgument);
        const bool removed = list.Remove(normalise(pattern), caseSensitive());
        // Once the list is empty its flag goes off, so an include list that has lost every pattern
        // stops rejecting names.
        if (list.Empty())
            m_flags &= ~flag;
        return removed;
    }

    void setList(PatternList &list, std::uint32_t flag, const char16_t *multi)
    {
        // Null removes the list and turns its test off.
        if (!multi) {
            list.Clear();
            m_flags &= ~flag;
            return;
        }
        // The copy runs through the closing NUL. An empty multi-string still turns the flag on,
        // with a list "\0" that holds no patterns.
        list.Assign(std::u16string(multi, multiStringLength(multi)));
        m_flags |= flag;
    }

    // The limit `seconds` before the reference time, on whole seconds since 1970, as a file
    // time; limits before 1601 are 0 and limits past the end of the scale saturate.
    ZevTime relativeLimit(std::uint64_t seconds) const
    {
        const __int128 unixSeconds =
            static_cast<__int128>(m_referenceTime.ToUnixTime()) - static_cast<__int128>(seconds);
        // The arithmetic uses 128 bits so that a large `seconds` or a date before 1970 cannot
        // overflow. For example, reference 1000000000 minus 86400 is 999913600; adding 11644473600
        // gives 12644387200, and times 10000000 gives 126443872000000000 ticks.
        const __int128 ticks = (unixSeconds + 11644473600) * 10000000;
        if (ticks <= 0)
            return ZevTime();
        if (ticks > static_cast<__int128>(~std::uint64_t{0}))
            return ZevTime(~std::uint64_t{0});
        return ZevTime(static_cast<std::uint64_t>(ticks));
    }

    bool timeInBounds(ZevTime time, int kind) const
    {
        const int slot = kindSlot(kind);
        // NotBefore is an inclusive lower bound and Before an exclusive upper one. NewerThan
        // accepts times at or after its limit, while OlderThan accepts only times before its
        // limit.
        if ((m_flags & selector_flag::NotBefore(kind)) && time < m_notBefore[slot])
            return false;
        if ((m_flags & selector_flag::Before(kind)) && time >= m_before[slot])
            return false;
        if ((m_flags & selector_flag::NewerThan(kind)) && time < relativeLimit(m_newerThan[slot]))
            return false;
        if ((m_flags & selector_flag::OlderThan(kind)) && time >= relativeLimit(m_olderThan[slot]))
            return false;
        return true;
    }

    std::uint32_t m_flags = 0;
    std::uint32_t m_options = 0;
    ZevString m_text1, m_text2;
    PatternList m_include, m_exclude;
    std::uint32_t m_requiredAttributes = 0;
    std::uint32_t m_excludedAttributes = 0;
    std::uint64_t m_minSize = 0;
    std::uint64_t m_maxSize = kNoMaxSize;
    std::array<ZevTime, 3> m_notBefore{}, m_before{}; // by kind slot: access, write, creation
    std::array<std::uint64_t, 3> m_newerThan{}, m_olderThan{};
    ZevTime m_referenceTime;
};

} // namespace

// The cast goes through ZevImpl<ZevObject>, so the ZevObject handed out is the one reached by that
// base path.
void CreateSelector(ZevPtr<ZevObject> &out)
{
    ZevPtr<Selector> selector = ZevMake<Selector>();
    out = static_cast<ZevObject *>(static_cast<ZevImpl<ZevObject> *>(selector.get()));
}

} // namespace zev
