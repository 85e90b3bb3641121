// Text on a terminal: widths, cutting to a width, and names shown safely.
#include "platform/terminal/screen.h"

#include <gtest/gtest.h>

namespace zev::terminal {
namespace {

TEST(TerminalScreen, WidthsAndCuts)
{
    const struct {
        std::u16string text;
        std::size_t width;
        std::size_t cut;     // columns to cut at
        std::u16string head; // FitWidth
        std::u16string tail; // FitWidthTail
    } cases[] = {
        {u"abc", 3, 2, u"ab", u"bc"},
        {u"\u00e9t\u00e9", 3, 2, u"\u00e9t", u"t\u00e9"},
        // A combining accent stays with its letter and takes no column.
        {u"e\u0301te\u0301", 3, 2, u"e\u0301t", u"te\u0301"},
        // Wide characters take two columns and are never split.
        {u"\u65e5\u672c\u8a9e", 6, 3, u"\u65e5", u"\u8a9e"},
        // A character beyond the BMP (a surrogate pair) is one wide character.
        {u"a\U0001F600b", 4, 2, u"a", u"b"},
        {u"", 0, 5, u"", u""},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(DisplayWidth(c.text), c.width);
        EXPECT_EQ(FitWidth(c.text, c.cut), c.head);
        EXPECT_EQ(FitWidthTail(c.text, c.cut), c.tail);
        EXPECT_LE(DisplayWidth(FitWidth(c.text, c.cut)), c.cut);
    }
}

TEST(TerminalScreen, ControlCharactersAreShownNotSent)
{
    EXPECT_EQ(ForTerminal(u"a\x1b[2Jb"), u"a^[[2Jb");
    EXPECT_EQ(ForTerminal(u"\r\x07\x7f\t"), u"^M^G^?^I");
    EXPECT_EQ(ForTerminal(u"x\u009by"), u"x\\x9by");
    EXPECT_EQ(ForTerminal(u"l1\nl2"), u"l1^Jl2");
    EXPECT_EQ(ForTerminal(u"l1\nl2", true), u"l1\nl2");
    // Bytes of a name that is not UTF-8, and any other lone surrogate, show as U+FFFD.
    const char16_t escaped[] = {u'c', u'a', u'f', 0xDCE9, 0xD800, 0};
    EXPECT_EQ(ForTerminal(escaped), u"caf\uFFFD\uFFFD");
    EXPECT_EQ(ForTerminal(u"d\u00e9j\u00e0 \U0001F600"), u"d\u00e9j\u00e0 \U0001F600");
}

} // namespace
} // namespace zev::terminal
