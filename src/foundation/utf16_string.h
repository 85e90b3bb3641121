// ZevString: a NUL-terminated UTF-16 string in process-wide allocator memory.
//
// Two words: the capacity in bytes and the character array (std::malloc memory, so either
// deliverable may free it). A null array is the empty string. Strings grow to exactly the size
// needed and Truncate(0) keeps the array, so strings reused in loops stop allocating once they
// reached their longest value.
#pragma once

#include "foundation/buffer.h"
#include "foundation/code_page.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace zev {

class ZevString {
public:
    static constexpr std::uint32_t kAll = 0xFFFFFFFF; // "up to the terminating NUL"

    // The constructors never throw: a failed conversion or allocation leaves the string empty.
    ZevString() noexcept = default;
    ZevString(const char16_t *text) noexcept;
    ZevString(std::u16string_view text) noexcept;
    ZevString(const char *bytes, std::uint32_t codePage) noexcept;
    ZevString(const ZevString &other) noexcept;
    ZevString(ZevString &&other) noexcept;
    ZevString &operator=(const ZevString &other);
    ZevString &operator=(ZevString &&other) noexcept;
    ~ZevString();

    // Room for n characters and the NUL (capacity 2n + 2 bytes, exactly), keeping the content.
    void Reserve(std::uint32_t n);
    // Appends `count` characters of `text` (kAll: up to its NUL). Null or 0 changes nothing.
    void Append(const char16_t *text, std::uint32_t count = kAll);
    void Append(std::u16string_view text)
    {
        Append(text.data(), static_cast<std::uint32_t>(text.size()));
    }
    void Append(const ZevString &text) { Append(text.c_str(), text.Length()); }
    // Converts `count` bytes (kAll: up to the NUL) from `codePage` and appends them. 107 for a
    // character without a Unicode form, 100 for another conversion failure.
    void AppendNarrow(const char *bytes, std::uint32_t count = kAll,
                      std::uint32_t codePage = text::kCodePageAnsi);
    // Ends the string at `index` when that lies within the capacity.
    void Truncate(std::uint32_t index) noexcept;
    // Appends to `out` at most `count` characters from `start`. 103 on an empty string, 104 when
    // `start` lies beyond the length.
    void Mid(ZevString &out, std::uint32_t start, std::uint32_t count) const;

    bool StartsWith(const char16_t *text, std::int32_t count = -1) const;
    bool EndsWith(const char16_t *text, std::int32_t count = -1) const;
    bool EndsWithChar(char16_t c) const;
    std::int32_t Find(const char16_t *text, std::uint32_t start = 0) const;
    std::int32_t FindFirstOf(const char16_t *set, std::uint32_t start = 0) const;
    // Index of the last `c` among the first `length` characters less the last `skip` of them.
    std::int32_t ReverseFind(char16_t c, std::uint32_t skip = 0, std::int32_t length = -1) const;
    std::int32_t FindLastOf(const char16_t *set, std::uint32_t skip = 0,
                            std::int32_t length = -1) const;
    void ReplaceChar(char16_t from, char16_t to) noexcept;
    void MakeLower() noexcept;
    void MakeUpper() noexcept;

    // Converts the whole string into `out` (NUL-terminated, one byte larger than the text) and
    // stores the length without the NUL; returns the bytes (null for an empty string).
    const char *ToNarrow(ZevBuffer &out, std::uint32_t &outLength,
                         std::uint32_t codePage = text::kCodePageAnsi) const;

    std::uint32_t Length() const noexcept;
    std::uint32_t Capacity() const noexcept { return m_capacity; }
    bool Empty() const noexcept { return !m_data || m_data[0] == 0; }
    // Never null: an unallocated string gives "".
    const char16_t *c_str() const noexcept { return m_data ? m_data : u""; }
    // The raw array, null when none was allocated.
    char16_t *Data() noexcept { return m_data; }
    const char16_t *Data() const noexcept { return m_data; }
    char16_t operator[](std::uint32_t i) const noexcept { return m_data[i]; }
    std::u16string_view View() const noexcept { return {c_str(), Length()}; }

    // Convenience for code that talks to the system: the UTF-8 form and the reverse, lossless
    // both ways for names that are not UTF-8 (their undecodable bytes travel as reserved code
    // points, see code_page.h); other unpaired surrogates become U+FFFD.
    std::string Utf8() const;
    static ZevString FromUtf8(std::string_view bytes) noexcept;

    bool operator==(const ZevString &other) const noexcept { return View() == other.View(); }
    bool operator==(const char16_t *other) const noexcept
    {
        return View() == std::u16string_view(other ? other : u"");
    }

    // Ordinal comparison of at most `count` characters; the same pointer gives 0, a null first
    // argument -1, a null second argument 1.
    static int Compare(const char16_t *a, const char16_t *b, std::int32_t count = -1) noexcept;
    static int CompareNoCase(const char16_t *a, const char16_t *b,
                             std::int32_t count = -1) noexcept;
    static int Collate(const char16_t *a, const char16_t *b) noexcept;

private:
    void Free() noexcept;

    std::uint32_t m_capacity = 0; // bytes
    char16_t *m_data = nullptr;
};

// Length of a NUL-terminated UTF-16 array (0 for null).
std::uint32_t WideLength(const char16_t *text) noexcept;
char16_t WideToLower(char16_t c) noexcept;
char16_t WideToUpper(char16_t c) noexcept;

} // namespace zev
