// Grouped numbers.
#include "foundation/number_format.h"

#include "foundation/utf16_string.h"

#include <clocale>
#include <string_view>

namespace zev {

std::u16string GroupedNumber(std::uint64_t value)
{
    const std::string digits = std::to_string(value);
    const lconv *conventions = std::localeconv();
    const std::string_view separator =
        conventions && conventions->thousands_sep ? conventions->thousands_sep : "";
    const std::string_view grouping =
        conventions && conventions->grouping ? conventions->grouping : "";
    // Locales without a separator or grouping (such as "C") give the plain digits; they are ASCII,
    // so each widens to one unit.
    if (separator.empty() || grouping.empty() || grouping[0] <= 0)
        return std::u16string(digits.begin(), digits.end());
    // Groups are counted from the right; the last size given repeats, CHAR_MAX stops grouping.
    std::string out;
    std::size_t remaining = digits.size();
    std::size_t rule = 0;
    std::string reversed;
    // Built reversed, from the rightmost digit. Example 1234567 with grouping 3 and ",": "765,"
    // then "432," then "1", which reversed is "1,234,567".
    for (;;) {
        const int size = grouping[rule];
        // The value 127 or above covers CHAR_MAX. The rest is taken whole when it fits one group,
        // so no separator leads.
        if (size <= 0 || size >= 127 || remaining <= static_cast<std::size_t>(size)) {
            reversed.append(digits.rbegin() +
                                static_cast<std::ptrdiff_t>(digits.size() - remaining),
                            digits.rend());
            break;
        }
        reversed.append(digits.rbegin() + static_cast<std::ptrdiff_t>(digits.size() - remaining),
                        digits.rbegin() +
                            static_cast<std::ptrdiff_t>(digits.size() - remaining + size));
        // The separator is reversed too, so a multibyte separator reads correctly after the final
        // reversal.
        reversed.append(separator.rbegin(), separator.rend());
        remaining -= static_cast<std::size_t>(size);
        if (rule + 1 < grouping.size())
            ++rule;
    }
    out.assign(reversed.rbegin(), reversed.rend());
    // The separator may be several UTF-8 bytes, so the result is decoded rather than widened byte
    // by byte.
    return std::u16string(ZevString::FromUtf8(out).View());
}

} // namespace zev
