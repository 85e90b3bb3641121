// The dialog models.
#include "cmndlg/dialog_models.h"

#include "foundation/number_format.h"

#include "cmndlg/dialog_texts.h"
#include "foundation/utf16_string.h"

#include <array>
#include <cctype>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <locale>
#include <sstream>
#include <system_error>
#include <vector>

#include <unistd.h>

namespace zev::cmndlg {

namespace {

bool IsSeparator(char16_t c)
{
    // Both slash kinds count, so destinations written with either convention split the same way.
    return c == u'/' || c == u'\\';
}

bool IsSpace(char16_t c)
{
    // Besides ASCII white space, the no-break space U+00A0 and the ideographic space U+3000 count,
    // so names typed or pasted with them are trimmed too.
    return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n' || c == u'\v' || c == u'\f' ||
           c == 0x00A0 || c == 0x3000;
}

// A high surrogate directly followed by a low surrogate counts once; a lone surrogate counts as
// one. For example, "a" followed by one emoji is 3 UTF-16 units but 2 code points.
std::size_t CodePoints(std::u16string_view s)
{
    std::size_t n = 0;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] >= 0xD800 && s[i] < 0xDC00 && i + 1 < s.size() && s[i + 1] >= 0xDC00 &&
            s[i + 1] < 0xE000)
            ++i;
        ++n;
    }
    return n;
}

// Text 121 takes only the time and is used for folders; text 120 takes size then time. A missing
// size or time shows text 114, the same text FormatTime gives for an unset time.
std::u16string InfoText(const ZevStat &item, bool folder)
{
    std::u16string time = item.Has(stat_mask::kLastWriteTime) ? FormatTime(item.lastWriteTime)
                                                              : std::u16string(Text(114));
    if (folder)
        return FormatText(121, {time});
    std::u16string size =
        item.Has(stat_mask::kSize) ? FormatSize(item.size) : std::u16string(Text(114));
    return FormatText(120, {size, time});
}

} // namespace

// ---- password ----

PasswordModel::PasswordModel(std::u16string_view itemName, bool confirm, bool enforceMinimum,
                             int minimumLength)
    : m_itemLabel(itemName.empty() ? std::u16string(Text(125))
                                   : CutDialogText(std::u16string(itemName))),
      m_confirm(confirm), m_enforceMinimum(enforceMinimum), m_minimumLength(minimumLength)
{
}

PasswordModel::Check PasswordModel::CheckOk(std::u16string_view p, std::u16string_view c) const
{
    Check check;
    // The first failed rule wins, setting the message id, its text and the control that must take
    // the focus.
    auto refuse = [&](std::uint32_t id, int focus, std::u16string text) {
        check.messageId = id;
        check.message = std::move(text);
        check.focus = focus;
        return check;
    };
    // An empty password is refused with text 130 in confirmation mode and with 126 otherwise.
    if (p.empty())
        return refuse(m_confirm ? 130 : 126, ctl::kPasswordEdit,
                      std::u16string(Text(m_confirm ? 130 : 126)));
    if (m_confirm) {
        // The minimum is counted in code points and only when confirming with enforcement on. For
        // example, a minimum of 8 with 7 code points gives text 129 with "8".
        if (m_enforceMinimum && m_minimumLength > 0 &&
            CodePoints(p) < static_cast<std::size_t>(m_minimumLength))
            return refuse(129, ctl::kPasswordEdit,
                          FormatText(129, {Number(static_cast<std::uint64_t>(m_minimumLength))}));
        if (c.empty())
            return refuse(127, ctl::kConfirmEdit, std::u16string(Text(127)));
        // The comparison is exact: case and every byte count.
        if (c != p)
            return refuse(128, ctl::kConfirmEdit, std::u16string(Text(128)));
    }
    check.accepted = true;
    return check;
}

std::uint32_t PasswordModel::ResultOf(int endValue)
{
    // For example, ending with end_id::kSkipAll (215) yields 2, while an unlisted end value such
    // as 9 yields 9.
    switch (endValue) {
    case end_id::kOk:
        return 0;
    case end_id::kSkip:
        return 1;
    case end_id::kSkipAll:
        return 2;
    case end_id::kCancel:
        return 4;
    default:
        return static_cast<std::uint32_t>(endValue);
    }
}

// ---- disk ----

std::u16string DiskModel::Prompt() const
{
    // Writing takes precedence over the part number. Otherwise kLastPart gives text 132, and any
    // other part is shown counted from one: part 0 puts "1" into both slots of text 131.
    if (m_writing)
        return std::u16string(Text(134));
    if (m_part == kLastPart)
        return std::u16string(Text(132));
    std::u16string n = Number(static_cast<std::uint64_t>(m_part) + 1);
    return FormatText(131, {n, n});
}

std::u16string DiskModel::Accepted(std::u16string_view location)
{
    // The cut counts UTF-16 units, not code points; a location of 260 units or fewer is kept
    // whole.
    return std::u16string(location.substr(0, 260));
}

// ---- replace ----

ReplaceModel::ReplaceModel(std::u16string_view destination, const ZevStat &existing,
                           const ZevStat &incoming, std::int32_t action)
{
    std::u16string path(destination);
    // A folder item's path ends with a separator; only extraction (action 1) keeps it there.
    bool trailing = !path.empty() && IsSeparator(path.back());
    // Trailing separators are stripped down to at least one character. For example,
    // "/home/u/docs/" becomes "/home/u/docs", giving item "docs" and folder part "/home/u/".
    if (trailing && (action != 1 || path.size() > 1)) {
        while (path.size() > 1 && IsSeparator(path.back()))
            path.pop_back();
    }
    std::size_t cut = path.size();
    while (cut > 0 && !IsSeparator(path[cut - 1]))
        --cut;
    m_itemName = path.substr(cut);
    m_folderPart = path.substr(0, cut);
    std::u16string folder = m_folderPart;
    // The folder is shown without trailing separators. A destination with no separator, such as
    // "a.txt", has an empty folder part and shows the folder as "/".
    while (folder.size() > 1 && IsSeparator(folder.back()))
        folder.pop_back();
    if (folder.empty())
        folder = u"/";

    m_existingFolder = existing.IsDirectory();
    m_incomingFolder = incoming.IsDirectory();
    m_existingAttributes = existing.GetAttributes();
    m_incomingAttributes = incoming.GetAttributes();
    // NewName adds '/' after a renamed incoming folder, except with action 1.
    m_appendSlash = m_incomingFolder && action != 1;

    // Order of precedence: existing folder 118, system 124, hidden 119, read-only 123, incoming
    // older than existing 122, otherwise 117. Without known attributes the text stays 117, even
    // for a folder.
    m_folderTextId = 117;
    if (existing.Has(stat_mask::kAttributes)) {
        const std::uint32_t a = existing.attributes;
        if (m_existingFolder)
            m_folderTextId = 118;
        else if (a & attr::kSystem)
            m_folderTextId = 124;
        else if (a & attr::kHidden)
            m_folderTextId = 119;
        else if (a & attr::kReadOnly)
            m_folderTextId = 123;
        else if (existing.Has(stat_mask::kLastWriteTime) &&
                 incoming.Has(stat_mask::kLastWriteTime) && existing.lastWriteTime.IsSet() &&
                 incoming.lastWriteTime.IsSet() &&
                 incoming.lastWriteTime.IsEarlierThan(existing.lastWriteTime))
            m_folderTextId = 122;
    }
    m_folderText = CutDialogText(FormatText(m_folderTextId, {folder}));
    m_existingInfo = InfoText(existing, m_existingFolder);
    m_incomingInfo = InfoText(incoming, m_incomingFolder);
}

std::u16string ReplaceModel::Title() const
{
    return std::u16string(Text(m_renameMode ? 115 : 116));
}

std::u16string ReplaceModel::Question() const
{
    // Outside rename mode, an existing file asks text 101 whatever the incoming item is. Only an
    // existing folder distinguishes an incoming folder (103) from an incoming file (102).
    if (m_renameMode)
        return std::u16string(Text(m_incomingFolder ? 109 : 108));
    if (!m_existingFolder)
        return std::u16string(Text(101));
    return std::u16string(Text(m_incomingFolder ? 103 : 102));
}

std::u16string ReplaceModel::Complement() const
{
    if (m_renameMode)
        return std::u16string(Text(m_incomingFolder ? 111 : 110));
    if (!m_existingFolder)
        return std::u16string(Text(m_incomingFolder ? 106 : 104));
    return std::u16string(Text(m_incomingFolder ? 107 : 105));
}

std::u16string ReplaceModel::RenameButton() const
{
    return std::u16string(Text(m_renameMode ? 113 : 112));
}

std::u16string ReplaceModel::Trimmed(std::u16string_view name)
{
    // Both ends are trimmed: "  a b  " gives "a b", and a name made only of spaces gives an empty
    // string.
    std::size_t b = 0, e = name.size();
    while (b < e && IsSpace(name[b]))
        ++b;
    while (e > b && IsSpace(name[e - 1]))
        --e;
    return std::u16string(name.substr(b, e - b));
}

bool ReplaceModel::ValidName(std::u16string_view name)
{
    const std::u16string t = Trimmed(name);
    // The rules apply after trimming, so " .x" is refused for starting with '.'.
    if (t.empty() || t.front() == u'.')
        return false;
    return t.find_first_of(u"*\\/:?\"<>|") == std::u16string::npos;
}

bool ReplaceModel::RenameAcceptable(std::u16string_view typed) const
{
    if (!ValidName(typed))
        return false;
    const std::u16string t = Trimmed(typed);
    // The comparison ignores case, so "Report.TXT" is refused when the item is "report.txt".
    return ZevString::CompareNoCase(ZevString(t).c_str(), ZevString(m_itemName).c_str()) != 0;
}

std::u16string ReplaceModel::NewName(std::u16string_view typed) const
{
    // For example, folder part "/home/u/" and typed " new " give "/home/u/new", or "/home/u/new/"
    // for an incoming folder outside action 1.
    std::u16string name = m_folderPart + Trimmed(typed);
    if (m_appendSlash)
        name.push_back(u'/');
    return name;
}

// ---- formats ----

std::u16string FormatSize(std::uint64_t size)
{
    return GroupedNumber(size);
}

std::u16string FormatTime(ZevTime time)
{
    if (!time.IsSet())
        return std::u16string(Text(114));
    const std::time_t t = static_cast<std::time_t>(time.ToUnixTime());
    std::tm local{};
    // A time that localtime_r cannot convert shows the same unknown text as an unset time.
    if (!localtime_r(&t, &local))
        return std::u16string(Text(114));
    std::array<char, 128> buffer{};
    // "%x %X" gives the locale's date and time. strftime returns 0 when the result does not fit in
    // 128 bytes, which yields an empty text.
    const std::size_t n = std::strftime(buffer.data(), buffer.size(), "%x %X", &local);
    return ToU16(std::string_view(buffer.data(), n));
}

// ---- about ----

AboutLayout AboutLayoutOf(std::uint32_t flags)
{
    // For example, flags 5 set flat text and the check button without the licence button; bits
    // above 2 are ignored.
    return AboutLayout{(flags & 1) != 0, (flags & 2) != 0, (flags & 4) != 0};
}

std::u16string AboutPlainText(std::string_view bytes)
{
    // When the last byte is NUL, the text ends at the first NUL anywhere: "ab\0cd\0" keeps "ab".
    if (!bytes.empty() && bytes.back() == '\0')
        bytes = bytes.substr(0, bytes.find('\0'));
    if (bytes.substr(0, 5) != "{\\rtf")
        return ToU16(bytes);
    // A small reader for the plain rich text an about box carries: paragraphs, escaped braces
    // and backslashes, hexadecimal bytes (Windows-1252), and groups whose content is not text
    // (font and colour tables, pictures, "\*" destinations) skipped.
    std::string out;
    // skipDepth is -1 while text is kept; otherwise it is the depth of the group being skipped.
    // Nested groups inside it leave the value alone, so everything up to that group's closing
    // brace is dropped.
    int depth = 0;
    int skipDepth = -1;
    std::size_t i = 0;
    auto append = [&](char c) {
        if (skipDepth < 0)
            out.push_back(c);
    };
    while (i < bytes.size()) {
        const char c = bytes[i];
        if (c == '{') {
            ++depth;
            ++i;
            continue;
        }
        if (c == '}') {
            // The closing brace is compared before depth drops, so it ends the skip only for the
            // group that started it.
            if (skipDepth == depth)
                skipDepth = -1;
            --depth;
            ++i;
            continue;
        }
        // Raw line breaks in the source are layout only; newlines come from \par and \line.
        if (c == '\r' || c == '\n') {
            ++i;
            continue;
        }
        if (c != '\\') {
            append(c);
            ++i;
            continue;
        }
        ++i;
        if (i >= bytes.size())
            break;
        const char n = bytes[i];
        if (n == '\\' || n == '{' || n == '}') {
            append(n);
            ++i;
            continue;
        }
        if (n == '*') {
            if (skipDepth < 0)
                skipDepth = depth;
            ++i;
            continue;
        }
        if (n == '\'') {
            // The two hex digits become the UTF-16 unit of the same value, appended as UTF-8: \'e9
            // gives U+00E9. The three characters are skipped even when the digits are invalid, and
            // nothing is added while skipping.
            if (i + 2 < bytes.size()) {
                const std::string hex(bytes.substr(i + 1, 2));
                char *end = nullptr;
                const long v = std::strtol(hex.c_str(), &end, 16);
                if (end == hex.c_str() + 2 && skipDepth < 0) {
                    const char16_t wide = static_cast<char16_t>(v & 0xFF);
                    out += ToUtf8(std::u16string_view(&wide, 1));
                }
            }
            i += 3;
            continue;
        }
        // A control word is its letters plus an optional signed number, which is read and
        // discarded, and one delimiting space. Unknown words such as \b0 leave no trace.
        std::string word;
        while (i < bytes.size() && std::isalpha(static_cast<unsigned char>(bytes[i])))
            word.push_back(bytes[i++]);
        if (i < bytes.size() &&
            (bytes[i] == '-' || std::isdigit(static_cast<unsigned char>(bytes[i])))) {
            ++i;
            while (i < bytes.size() && std::isdigit(static_cast<unsigned char>(bytes[i])))
                ++i;
        }
        if (i < bytes.size() && bytes[i] == ' ')
            ++i;
        if (word == "par" || word == "line")
            append('\n');
        else if (word == "tab")
            append('\t');
        else if ((word == "fonttbl" || word == "colortbl" || word == "stylesheet" ||
                  word == "info" || word == "pict") &&
                 skipDepth < 0)
            skipDepth = depth;
    }
    // Trailing newlines, such as the one from a final \par, are dropped.
    while (!out.empty() && out.back() == '\n')
        out.pop_back();
    return ToU16(out);
}

VersionMessage VersionMessageFor(std::uint32_t result)
{
    // For example, 0xFFFFFF46 gives code 70 and text 158. Result 0 alone offers the page, and
    // values below 0xFFFFFF00 other than 0 and 3 fall back to 154.
    if (result == 0)
        return {163, 162, true};
    if (result == 3)
        return {165, 164, false};
    if (result < 0xFFFFFF00u)
        return {154, 161, false};
    const std::uint32_t code = result - 0xFFFFFF00u;
    if ((code >= 1 && code <= 3) || (code >= 16 && code <= 24))
        return {155, 161, false};
    if (code >= 32 && code <= 36)
        return {156, 161, false};
    if ((code >= 64 && code <= 69) || code == 71)
        return {157, 161, false};
    if (code == 70)
        return {158, 161, false};
    if (code == 72)
        return {159, 161, false};
    if (code == 80)
        return {160, 161, false};
    return {154, 161, false};
}

bool IsWebAddress(std::u16string_view page)
{
    auto startsNoCase = [&](std::u16string_view prefix) {
        if (page.size() <= prefix.size())
            return false;
        for (std::size_t i = 0; i < prefix.size(); ++i) {
            char16_t c = page[i];
            if (c >= u'A' && c <= u'Z')
                c = static_cast<char16_t>(c - u'A' + u'a');
            if (c != prefix[i])
                return false;
        }
        return true;
    };
    return startsNoCase(u"http://") || startsNoCase(u"https://");
}

// ---- help ----

std::string ProgramDirectory()
{
    std::error_code ec;
    // On failure the result is empty, and HelpTarget then searches next to the help file only.
    const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec)
        return {};
    return exe.parent_path().string();
}

std::string HelpTarget(const char *helpFile, std::uint32_t helpId, const std::string &programDir)
{
    // A null or empty help file gives an empty target, which disables Help.
    if (!helpFile || !*helpFile)
        return {};
    namespace fs = std::filesystem;
    const fs::path file(helpFile);
    const std::string ext = file.extension().string();
    fs::path page;
    // The extension comparison is exact, so ".HTML" goes through the search instead.
    if (ext == ".html" || ext == ".htm") {
        page = file;
    } else {
        const fs::path relative = fs::path("share") / "brevant" / "help" / "index.html";
        std::vector<fs::path> candidates;
        // Candidates in order: the help file's folder, its parent, then the program folder and its
        // parent, each joined with the relative help path. Empty bases are left out.
        for (const fs::path &base : {file.parent_path(), fs::path(programDir)}) {
            if (base.empty())
                continue;
            candidates.push_back(base / relative);
            candidates.push_back(base.parent_path() / relative);
        }
        std::error_code ec;
        for (const auto &c : candidates) {
            // The error_code form makes an unreadable candidate count as missing instead of
            // throwing.
            if (fs::is_regular_file(c, ec)) {
                page = c;
                break;
            }
        }
        // When no candidate exists, the first candidate is used anyway, or the bare relative path
        // when there are no bases.
        if (page.empty())
            page = candidates.empty() ? relative : candidates.front();
    }
    std::error_code ec;
    const fs::path absolute = fs::absolute(page, ec);
    // When making the path absolute fails, the page is used as it is. For example,
    // "/opt/app/lib/x.hlp" with id 42 gives "/opt/app/lib/<relative path>#42" when nothing exists
    // there.
    return (ec ? page : absolute).lexically_normal().string() + "#" + std::to_string(helpId);
}

} // namespace zev::cmndlg
