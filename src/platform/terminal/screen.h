// Text on a terminal screen: how many columns it takes, cutting it to a width, and showing
// names and texts from outside (archives, servers) without letting them drive the terminal.
#pragma once

#include <string>
#include <string_view>

namespace zev::terminal {

// Columns of the terminal on `fd`; 0 when `fd` is no terminal or tells no size.
int TerminalColumns(int fd);

// Columns one code point takes: 0 for combining marks and zero-width characters, 2 for wide
// (East Asian and most emoji) characters, 1 otherwise.
int CodePointWidth(char32_t c);

// Columns `text` takes once shown (after ForTerminal).
std::size_t DisplayWidth(std::u16string_view text);

// The longest head of `text` that fits in `columns`, cut between whole characters.
std::u16string FitWidth(std::u16string_view text, std::size_t columns);

// The longest tail of `text` that fits in `columns`, cut between whole characters.
std::u16string FitWidthTail(std::u16string_view text, std::size_t columns);

// `text` safe to write to a terminal: control characters shown in caret form ("^[" for ESC,
// "^M" for CR, "^?" for DEL), C1 controls as "\x9b", and code points that stand for bytes a
// name could not decode (and lone surrogates) as U+FFFD. Line feeds stay when `keepLineFeeds`.
std::u16string ForTerminal(std::u16string_view text, bool keepLineFeeds = false);

} // namespace zev::terminal
