// ZevString: a NUL-terminated UTF-16 string in process-wide allocator memory.
#include "foundation/utf16_string.h"

#include "foundation/exception.h"

#include <clocale>
#include <cstdlib>
#include <cstring>
#include <cwctype>
#include <utility>

namespace zev {

// Counts UTF-16 code units up to the NUL, so a surrogate pair counts as 2. A null pointer gives 0.
std::uint32_t WideLength(const char16_t *text) noexcept
{
    if (!text)
        return 0;
    std::uint32_t n = 0;
    while (text[n])
        ++n;
    return n;
}

// ASCII is mapped directly, without the locale. Lone surrogate halves pass unchanged. Other units
// go through towlower with the C library's current locale, and a result that does not fit in 16
// bits keeps the original unit.
char16_t WideToLower(char16_t c) noexcept
{
    if (c < 0x80)
        return (c >= u'A' && c <= u'Z') ? static_cast<char16_t>(c + 32) : c;
    if (c >= 0xD800 && c <= 0xDFFF)
        return c;
    auto lower = std::towlower(static_cast<wint_t>(c));
    return lower <= 0xFFFF ? static_cast<char16_t>(lower) : c;
}

char16_t WideToUpper(char16_t c) noexcept
{
    if (c < 0x80)
        return (c >= u'a' && c <= u'z') ? static_cast<char16_t>(c - 32) : c;
    if (c >= 0xD800 && c <= 0xDFFF)
        return c;
    auto upper = std::towupper(static_cast<wint_t>(c));
    return upper <= 0xFFFF ? static_cast<char16_t>(upper) : c;
}

// These constructors never throw. If appending fails, the string is freed and so left empty with a
// null array.
ZevString::ZevString(const char16_t *text) noexcept
{
    try {
        Append(text);
    } catch (...) {
        Free();
    }
}

ZevString::ZevString(std::u16string_view text) noexcept
{
    try {
        Append(text);
    } catch (...) {
        Free();
    }
}

// An unmappable or unconvertible byte string also leaves the new string empty instead of throwing.
ZevString::ZevString(const char *bytes, std::uint32_t codePage) noexcept
{
    try {
        AppendNarrow(bytes, kAll, codePage);
    } catch (...) {
        Free();
    }
}

// Only the text up to the first NUL is copied.
ZevString::ZevString(const ZevString &other) noexcept : ZevString(other.Data()) {}

// Takes over the array and its byte capacity, and leaves `other` empty with a null array.
ZevString::ZevString(ZevString &&other) noexcept
    : m_capacity(std::exchange(other.m_capacity, 0)), m_data(std::exchange(other.m_data, nullptr))
{
}

ZevString &ZevString::operator=(const ZevString &other)
{
    if (this != &other) {
        // Truncating instead of freeing reuses the existing array when it is large enough. The
        // self check matters because truncating would otherwise erase the source. If Append
        // throws, this string is left empty.
        Truncate(0);
        Append(other.Data());
    }
    return *this;
}

ZevString &ZevString::operator=(ZevString &&other) noexcept
{
    if (this != &other) {
        // The old array is freed before taking over the other one.
        Free();
        m_capacity = std::exchange(other.m_capacity, 0);
        m_data = std::exchange(other.m_data, nullptr);
    }
    return *this;
}

ZevString::~ZevString()
{
    Free();
}

void ZevString::Free() noexcept
{
    std::free(m_data);
    m_data = nullptr;
    // m_capacity counts bytes, not characters.
    m_capacity = 0;
}

std::uint32_t ZevString::Length() const noexcept
{
    // Scans to the NUL on each call, so the cost grows with the text's length.
    return WideLength(m_data);
}

void ZevString::Reserve(std::uint32_t n)
{
    // `n` counts characters. Rejecting n ≥ 0x7FFFFFFF keeps 2n+2, which makes room for the NUL,
    // within 32 bits. Reserve(3), for example, needs 8 bytes.
    if (n >= 0x7FFFFFFF)
        throw ZevException(err::kBadArgument);
    const std::uint32_t bytes = 2 * n + 2;
    // The array never shrinks.
    if (bytes <= m_capacity)
        return;
    auto *array = static_cast<char16_t *>(std::malloc(bytes));
    if (!array)
        throw ZevException(err::kNoMemory);
    std::uint32_t length = Length();
    if (m_data)
        std::memcpy(array, m_data, 2 * length);
    // Writing the terminator here means a first allocation yields a valid empty string.
    array[length] = 0;
    std::free(m_data);
    m_data = array;
    m_capacity = bytes;
}

void ZevString::Append(const char16_t *text, std::uint32_t count)
{
    if (!text || count == 0)
        return;
    if (count == kAll)
        count = WideLength(text);
    else {
        // Never read past a NUL inside the requested range.
        std::uint32_t n = 0;
        while (n < count && text[n])
            ++n;
        count = n;
    }
    // When nothing is left to add but no array exists yet, the code goes on, so appending ""
    // allocates an empty array. That differs from a null array for checks such as StartsWith.
    if (count == 0 && m_data)
        return;
    const std::uint32_t length = Length();
    // `text` may point into this string: copy through a temporary when the array moves.
    if (2 * (length + count) + 2 > m_capacity && text >= m_data && text < m_data + m_capacity / 2) {
        std::u16string copy(text, count);
        Reserve(length + count);
        std::memcpy(m_data + length, copy.data(), 2 * count);
    } else {
        Reserve(length + count);
        std::memmove(m_data + length, text, 2 * count);
    }
    m_data[length + count] = 0;
}

void ZevString::AppendNarrow(const char *bytes, std::uint32_t count, std::uint32_t codePage)
{
    if (!bytes || count == 0)
        return;
    // strnlen keeps the scan within `count`.
    std::size_t length = count == kAll ? std::strlen(bytes) : strnlen(bytes, count);
    if (length == 0)
        return;
    std::u16string wide;
    // On failure nothing is appended: unmappable input throws kUnmappable, and any other failure
    // throws kConversion.
    switch (text::NarrowToWide(codePage, bytes, length, wide)) {
    case text::ConvertResult::Ok:
        break;
    case text::ConvertResult::Unmappable:
        throw ZevException(err::kUnmappable);
    default:
        throw ZevException(err::kConversion);
    }
    Append(wide.data(), static_cast<std::uint32_t>(wide.size()));
}

void ZevString::Truncate(std::uint32_t index) noexcept
{
    // `index` counts characters, and only a position inside the allocated array is written. An
    // index past the current length puts a NUL beyond the existing one, so the length does not
    // change.
    if (m_data && 2 * index + 2 <= m_capacity)
        m_data[index] = 0;
}

// Appends to `out` rather than replacing it. "abcdef" with start 2 and count 10 appends "cdef". An
// empty source throws kEmptyString, start past the end throws kBadArgument, and start equal to the
// length adds nothing.
void ZevString::Mid(ZevString &out, std::uint32_t start, std::uint32_t count) const
{
    const std::uint32_t length = Length();
    if (length == 0)
        throw ZevException(err::kEmptyString);
    if (start > length)
        throw ZevException(err::kBadArgument);
    const std::uint32_t available = length - start;
    if (count > available)
        count = available;
    if (count == 0)
        return;
    // When `out` is this string, a copy of the slice is taken before appending.
    if (&out == this) {
        std::u16string copy(m_data + start, count);
        out.Append(copy);
    } else {
        out.Append(m_data + start, count);
    }
}

bool ZevString::StartsWith(const char16_t *text, std::int32_t count) const
{
    // The comparison is of raw code units and is case-sensitive. A string with a null array
    // matches nothing, not even an empty prefix. A negative count means the whole of `text`.
    if (!m_data || !text)
        return false;
    std::uint32_t n = count < 0 ? WideLength(text) : static_cast<std::uint32_t>(count);
    if (Length() < n)
        return false;
    return std::memcmp(m_data, text, 2 * n) == 0;
}

bool ZevString::EndsWith(const char16_t *text, std::int32_t count) const
{
    if (!m_data || !text)
        return false;
    std::uint32_t n = count < 0 ? WideLength(text) : static_cast<std::uint32_t>(count);
    const std::uint32_t length = Length();
    if (length < n)
        return false;
    return std::memcmp(m_data + length - n, text, 2 * n) == 0;
}

bool ZevString::EndsWithChar(char16_t c) const
{
    const std::uint32_t length = Length();
    return length > 0 && m_data[length - 1] == c;
}

// Returns the first index at or after `start`, or -1. A start past the end gives -1.
std::int32_t ZevString::Find(const char16_t *text, std::uint32_t start) const
{
    if (!text)
        return -1;
    auto pos = View().find(std::u16string_view(text), start);
    return pos == std::u16string_view::npos ? -1 : static_cast<std::int32_t>(pos);
}

std::int32_t ZevString::FindFirstOf(const char16_t *set, std::uint32_t start) const
{
    if (!set || !m_data || start > Length())
        return -1;
    auto pos = View().find_first_of(std::u16string_view(set), start);
    return pos == std::u16string_view::npos ? -1 : static_cast<std::int32_t>(pos);
}

std::int32_t ZevString::ReverseFind(char16_t c, std::uint32_t skip, std::int32_t length) const
{
    const char16_t set[2] = {c, 0};
    return FindLastOf(set, skip, length);
}

// Searches backward over the first `length` characters (the whole string when negative), excluding
// the last `skip`. For "a/b/c" with set "/", skip 0 gives 3; skip 2 limits the search to indices
// 0–2 and gives 1.
std::int32_t ZevString::FindLastOf(const char16_t *set, std::uint32_t skip,
                                   std::int32_t length) const
{
    if (!set || !m_data)
        return -1;
    std::uint32_t n = length < 0 ? Length() : static_cast<std::uint32_t>(length);
    if (n <= skip)
        return -1;
    n -= skip;
    std::u16string_view chars(set);
    for (std::uint32_t i = n; i-- > 0;) {
        if (chars.find(m_data[i]) != std::u16string_view::npos)
            return static_cast<std::int32_t>(i);
    }
    return -1;
}

void ZevString::ReplaceChar(char16_t from, char16_t to) noexcept
{
    if (!m_data)
        return;
    // The walk stops at the NUL, so replacing character 0 has no effect.
    for (char16_t *p = m_data; *p; ++p) {
        if (*p == from)
            *p = to;
    }
}

void ZevString::MakeLower() noexcept
{
    if (!m_data)
        return;
    for (char16_t *p = m_data; *p; ++p)
        *p = WideToLower(*p);
}

void ZevString::MakeUpper() noexcept
{
    if (!m_data)
        return;
    for (char16_t *p = m_data; *p; ++p)
        *p = WideToUpper(*p);
}

// On success `out` holds the bytes plus a terminating NUL, `outLength` excludes that NUL, and the
// returned pointer lives in `out`. A null array frees `out` and returns null.
const char *ZevString::ToNarrow(ZevBuffer &out, std::uint32_t &outLength,
                                std::uint32_t codePage) const
{
    outLength = 0;
    if (!m_data) {
        out.Free();
        return nullptr;
    }
    std::string narrow;
    switch (text::WideToNarrow(codePage, m_data, Length(), narrow)) {
    case text::ConvertResult::Ok:
        break;
    case text::ConvertResult::Unmappable:
        throw ZevException(err::kUnmappable);
    default:
        throw ZevException(err::kConversion);
    }
    out.Assign(narrow.c_str(), static_cast<std::uint32_t>(narrow.size() + 1));
    outLength = static_cast<std::uint32_t>(narrow.size());
    return reinterpret_cast<const char *>(out.Data());
}

std::string ZevString::Utf8() const
{
    std::string out;
    const char16_t *p = c_str();
    const std::uint32_t length = Length();
    std::uint32_t start = 0;
    // Convert runs between unpaired surrogates so one bad unit does not lose the whole text.
    for (std::uint32_t i = 0; i <= length; ++i) {
        bool bad = false;
        if (i < length) {
            char16_t c = p[i];
            if (c >= 0xD800 && c <= 0xDBFF) {
                if (i + 1 < length && p[i + 1] >= 0xDC00 && p[i + 1] <= 0xDFFF) {
                    ++i;
                    continue;
                }
                bad = true;
            } else if (c >= 0xDC00 && c <= 0xDFFF && !text::IsEscapedByte(c)) {
                bad = true;
            }
        }
        // The final pass, at i == length, converts the run after the last bad unit.
        if (bad || i == length) {
            text::WideToNarrow(text::kCodePageUtf8, p + start, i - start, out);
            if (bad)
                out += "\xEF\xBF\xBD";
            start = i + 1;
        }
    }
    return out;
}

ZevString ZevString::FromUtf8(std::string_view bytes) noexcept
{
    std::u16string wide;
    text::NarrowToWide(text::kCodePageSystem, bytes.data(), bytes.size(), wide);
    return ZevString(std::u16string_view(wide));
}

// Identical pointers, including two nulls, compare equal, and a null sorts before any string. A
// negative count compares up to the NUL. Compare(u"abc", u"abd", 2) is 0.
int ZevString::Compare(const char16_t *a, const char16_t *b, std::int32_t count) noexcept
{
    if (a == b)
        return 0;
    if (!a)
        return -1;
    if (!b)
        return 1;
    for (std::int64_t i = 0; count < 0 || i < count; ++i) {
        if (a[i] != b[i])
            return a[i] < b[i] ? -1 : 1;
        if (a[i] == 0)
            return 0;
    }
    return 0;
}

int ZevString::CompareNoCase(const char16_t *a, const char16_t *b, std::int32_t count) noexcept
{
    if (a == b)
        return 0;
    if (!a)
        return -1;
    if (!b)
        return 1;
    for (std::int64_t i = 0; count < 0 || i < count; ++i) {
        // Each unit is lowered with WideToLower first. "B" against "a" gives 1 here, while Compare
        // gives -1 because 0x42 < 0x61.
        char16_t ca = WideToLower(a[i]), cb = WideToLower(b[i]);
        if (ca != cb)
            return ca < cb ? -1 : 1;
        if (ca == 0)
            return 0;
    }
    return 0;
}

int ZevString::Collate(const char16_t *a, const char16_t *b) noexcept
{
    if (a == b)
        return 0;
    if (!a)
        return -1;
    if (!b)
        return 1;
    // Both strings are converted to UTF-8 so strcoll can order them by the C library's current
    // collation locale. The result is reduced to -1, 0 or 1.
    std::string na = ZevString(a).Utf8(), nb = ZevString(b).Utf8();
    int r = std::strcoll(na.c_str(), nb.c_str());
    return r < 0 ? -1 : r > 0 ? 1 : 0;
}

} // namespace zev
