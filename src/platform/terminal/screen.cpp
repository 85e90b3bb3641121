// Text on a terminal screen.
#include "platform/terminal/screen.h"

#include <sys/ioctl.h>
#include <unistd.h>

namespace zev::terminal {

namespace {

struct Range {
    char32_t first, last;
};

// Zero-width: combining marks, zero-width spaces and joiners, variation selectors.
constexpr Range kZeroWidth[] = {
    {0x0300, 0x036F}, {0x0483, 0x0489},   {0x0591, 0x05BD}, {0x0610, 0x061A}, {0x064B, 0x065F},
    {0x0E31, 0x0E31}, {0x0E34, 0x0E3A},   {0x1AB0, 0x1AFF}, {0x1DC0, 0x1DFF}, {0x200B, 0x200F},
    {0x202A, 0x202E}, {0x2060, 0x2064},   {0x20D0, 0x20FF}, {0xFE00, 0xFE0F}, {0xFE20, 0xFE2F},
    {0xFEFF, 0xFEFF}, {0xE0100, 0xE01EF},
};

// Wide: Hangul, CJK, full-width forms and the emoji blocks.
constexpr Range kWide[] = {
    {0x1100, 0x115F},   {0x231A, 0x231B},   {0x2329, 0x232A},   {0x23E9, 0x23EC},
    {0x2E80, 0x303E},   {0x3041, 0x33FF},   {0x3400, 0x4DBF},   {0x4E00, 0x9FFF},
    {0xA000, 0xA4CF},   {0xA960, 0xA97F},   {0xAC00, 0xD7A3},   {0xF900, 0xFAFF},
    {0xFE10, 0xFE19},   {0xFE30, 0xFE6F},   {0xFF00, 0xFF60},   {0xFFE0, 0xFFE6},
    {0x1F300, 0x1F64F}, {0x1F900, 0x1F9FF}, {0x20000, 0x2FFFD}, {0x30000, 0x3FFFD},
};

// Linear search of a range table; both ends of each range are included.
template <std::size_t N> bool in(const Range (&ranges)[N], char32_t c)
{
    for (const Range &r : ranges)
        if (c >= r.first && c <= r.last)
            return true;
    return false;
}

// The code point at `i` (a lone surrogate stands for itself) and its length in units.
char32_t at(std::u16string_view s, std::size_t i, std::size_t &units)
{
    // A high surrogate followed by a low one decodes to one code point: D83D DE00 gives 0x10000 +
    // (0x3D << 10) + 0x200 = 0x1F600 over two units, which kWide counts as 2 columns. Any other
    // unit, a lone surrogate included, comes back as it is with length 1.
    const char16_t c = s[i];
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < s.size() && s[i + 1] >= 0xDC00 &&
        s[i + 1] <= 0xDFFF) {
        units = 2;
        return 0x10000 + ((static_cast<char32_t>(c) - 0xD800) << 10) + (s[i + 1] - 0xDC00);
    }
    units = 1;
    return c;
}

} // namespace

// Answers 0 rather than an error when fd is negative, is no terminal or the ioctl fails, so
// callers read 0 as an unknown width.
int TerminalColumns(int fd)
{
    winsize size{};
    if (fd < 0 || !isatty(fd) || ioctl(fd, TIOCGWINSZ, &size) != 0)
        return 0;
    return size.ws_col;
}

// The zero-width table is checked first. Code points in neither table, controls included, count as
// 1.
int CodePointWidth(char32_t c)
{
    if (in(kZeroWidth, c))
        return 0;
    if (in(kWide, c))
        return 2;
    return 1;
}

// Steps by whole code points, so a surrogate pair adds its width once.
std::size_t DisplayWidth(std::u16string_view text)
{
    std::size_t width = 0;
    for (std::size_t i = 0, n = 0; i < text.size(); i += n)
        width += static_cast<std::size_t>(CodePointWidth(at(text, i, n)));
    return width;
}

// Stops before the first code point that would overflow, so i ends on a character boundary: u"a中b"
// with columns 2 keeps 'a' (1), then 中 would make 3, so the result is "a". Zero-width marks right
// after the last kept character are still kept, since they add nothing.
std::u16string FitWidth(std::u16string_view text, std::size_t columns)
{
    std::size_t width = 0, i = 0;
    for (std::size_t n = 0; i < text.size(); i += n) {
        const std::size_t w = static_cast<std::size_t>(CodePointWidth(at(text, i, n)));
        if (width + w > columns)
            break;
        width += w;
    }
    return std::u16string(text.substr(0, i));
}

// Walks back from the end, moving start to the first unit of each code point that still fits.
// Afterwards, leading zero-width code points are dropped, so the result may be narrower than
// columns.
std::u16string FitWidthTail(std::u16string_view text, std::size_t columns)
{
    std::size_t width = 0, start = text.size();
    while (start > 0) {
        std::size_t i = start - 1;
        // Step back over a whole surrogate pair.
        if (i > 0 && text[i] >= 0xDC00 && text[i] <= 0xDFFF && text[i - 1] >= 0xD800 &&
            text[i - 1] <= 0xDBFF)
            --i;
        std::size_t n = 0;
        const std::size_t w = static_cast<std::size_t>(CodePointWidth(at(text, i, n)));
        if (width + w > columns)
            break;
        width += w;
        start = i;
    }
    // A combining mark whose letter was cut away goes with it.
    for (std::size_t n = 0; start < text.size() && CodePointWidth(at(text, start, n)) == 0;)
        start += n;
    return std::u16string(text.substr(start));
}

// Works by code point, so a surrogate pair is copied whole. Codes below 0x20 become '^' plus the
// code + 0x40: ESC 0x1B gives "^[", a tab "^I", and a line feed "^J" unless kept. 0x80 to 0x9F
// become \x and two lowercase hex digits, so 0x9B gives "\x9b".
std::u16string ForTerminal(std::u16string_view text, bool keepLineFeeds)
{
    std::u16string out;
    out.reserve(text.size());
    static constexpr char16_t kHex[] = u"0123456789abcdef";
    for (std::size_t i = 0, n = 0; i < text.size(); i += n) {
        const char32_t c = at(text, i, n);
        if (c == u'\n' && keepLineFeeds) {
            out.push_back(u'\n');
        } else if (c < 0x20) {
            out.push_back(u'^');
            out.push_back(static_cast<char16_t>(c + 0x40));
        } else if (c == 0x7F) {
            out += u"^?";
        } else if (c >= 0x80 && c <= 0x9F) {
            out += u"\\x";
            out.push_back(kHex[c >> 4]);
            out.push_back(kHex[c & 15]);
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            // Lone surrogates, among them those that carry undecodable bytes of a name.
            out.push_back(u'\uFFFD');
        } else {
            out.append(text.substr(i, n));
        }
    }
    return out;
}

} // namespace zev::terminal
