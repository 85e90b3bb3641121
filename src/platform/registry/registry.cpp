// The registry stand-in: parsing, writing and editing of the hive files.
//
// File format (UTF-8, one item a line; blank lines and lines starting with ';' or '#' ignored):
//
//   [HKEY_CURRENT_USER\SOFTWARE\Hollax\Qarvex Express\ExtractLocations\0]
//   @="/home/me/Extracted"
//   "Count"=dword:0000002a
//
// A header names a key by its hive and components. Inside key components, '%', control
// characters and unpaired surrogates are written as %uXXXX, so a header always fits on its line.
// Value names and strings are quoted; inside the quotes '\\' and '"' are escaped with '\\', and
// line breaks, tabs, other control characters and unpaired surrogates are written as \n, \r, \t
// or \uXXXX, so any UTF-16 text survives a round trip and nothing in a value can end the line,
// the quotes or the section early.
#include "platform/registry/registry.h"

#include "foundation/code_page.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <map>
#include <optional>
#include <pwd.h>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace zev::registry {

namespace {

namespace fs = std::filesystem;

// Indexed by the integer value of a Hive, so the order here must follow the enum's values;
// serialise also indexes it by the hive number stored in a model's map key.
constexpr std::u16string_view kHiveNames[] = {u"HKEY_CLASSES_ROOT", u"HKEY_CURRENT_USER",
                                              u"HKEY_LOCAL_MACHINE"};
// The hives in the same order as kHiveNames; parseHeader walks it to turn a header's first
// component into a Hive.
constexpr Hive kHives[] = {Hive::ClassesRoot, Hive::CurrentUser, Hive::LocalMachine};

std::u16string_view hiveName(Hive hive)
{
    return kHiveNames[static_cast<int>(hive)];
}

// ---------------------------------------------------------------------------------------------
// Names

std::u16string fold(std::u16string_view text)
{
    // Lowers each UTF-16 unit on its own, so the result has the same length as the input; EnumKeys
    // relies on that when it cuts a stored spelling at the length of a folded prefix.
    std::u16string out(text);
    for (char16_t &c : out)
        c = WideToLower(c);
    return out;
}

// Case-insensitive equality, unit by unit through the same lowering as fold, so two names match
// here exactly when their folds are equal.
bool sameName(std::u16string_view a, std::u16string_view b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (WideToLower(a[i]) != WideToLower(b[i]))
            return false;
    }
    return true;
}

// A key path split into its non-empty components.
std::vector<std::u16string> splitKey(std::u16string_view key)
{
    // Empty components are dropped, so leading, trailing and doubled separators vanish:
    // "\\a\\\\b\\" gives {"a", "b"}, and an empty key or "\\" gives no parts, which callers treat
    // as the hive's root.
    std::vector<std::u16string> parts;
    std::size_t start = 0;
    // The <= lets the last component, which has no separator after it, be taken when find returns
    // npos.
    while (start <= key.size()) {
        std::size_t end = key.find(u'\\', start);
        if (end == std::u16string_view::npos)
            end = key.size();
        if (end > start)
            parts.emplace_back(key.substr(start, end - start));
        start = end + 1;
    }
    return parts;
}

// Joins only the first `count` parts; create uses that to walk from the root (count 0, an empty
// path) down to the full key.
std::u16string joinKey(const std::vector<std::u16string> &parts, std::size_t count)
{
    std::u16string out;
    for (std::size_t i = 0; i < count; ++i) {
        if (i)
            out += u'\\';
        out += parts[i];
    }
    return out;
}

// ---------------------------------------------------------------------------------------------
// The in-memory form of one file

struct Value {
    std::u16string name;
    ValueType type = ValueType::String;
    std::u16string text;
    std::uint32_t number = 0;
};

// A key holds only its own values; children are not stored inside it but found by path prefix in
// HiveFileModel's map.
struct Key {
    std::u16string path; // as first spelt, components joined by '\\', empty for the root
    std::vector<Value> values;

    // Linear, case-insensitive lookup; an empty name is the default value, written as '@'.
    Value *find(std::u16string_view name)
    {
        for (Value &v : values) {
            if (sameName(v.name, name))
                return &v;
        }
        return nullptr;
    }
};

// Keys of every hive found in one file, by hive and case-folded path. The root of each hive
// always exists, stored or not.
struct HiveFileModel {
    // The map key is the hive's integer value and the folded path, so std::map orders each hive's
    // keys with every parent before its children, which serialise and DeleteKey depend on.
    std::map<std::pair<int, std::u16string>, Key> keys;
    // Set when any line could not be parsed or the file was too big; modifyFile then refuses to
    // write, since serialising the model would drop the lines it could not read.
    bool damaged = false;

    Key *find(Hive hive, std::u16string_view key)
    {
        // Normalising through splitKey and joinKey makes "a\\b", "\\A\\B\\" and "a\\\\b" all look
        // up the same entry.
        auto parts = splitKey(key);
        std::u16string folded = fold(joinKey(parts, parts.size()));
        auto it = keys.find({static_cast<int>(hive), folded});
        if (it != keys.end())
            return &it->second;
        // operator[] inserts an empty root into the model on lookup, so find never returns null
        // for a root; serialise still skips such a root while it has no values.
        if (parts.empty()) // an unstored root
            return &keys[{static_cast<int>(hive), std::u16string()}];
        return nullptr;
    }

    // Creates the key and every missing key above it; `created` tells whether anything was new.
    Key &create(Hive hive, const std::vector<std::u16string> &parts, bool &created)
    {
        created = false;
        Key *last = nullptr;
        // n starts at 0 to include the root, so a root entry always exists after a create;
        // try_emplace leaves existing keys, and with them their first spelling, untouched.
        for (std::size_t n = 0; n <= parts.size(); ++n) {
            std::u16string path = joinKey(parts, n);
            auto [it, inserted] = keys.try_emplace({static_cast<int>(hive), fold(path)});
            if (inserted) {
                it->second.path = std::move(path);
                // The root alone does not count as a change, so creating the root key writes
                // nothing; a new "a\\b" in an empty file sets created because "a" and "a\\b" are
                // new.
                created = created || n > 0;
            }
            last = &it->second;
        }
        return *last;
    }
};

// ---------------------------------------------------------------------------------------------
// Escaping

void appendUtf8(std::string &out, std::uint32_t cp)
{
    // UTF-8 by range: one byte below 0x80, two below 0x800 (U+00E9 gives C3 A9), three below
    // 0x10000, four for the supplementary planes reached through surrogate pairs.
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

void appendHex4(std::string &out, char prefix, char16_t unit)
{
    // Always four lowercase hex digits after the prefix and 'u': unit 0x0001 with prefix '%' gives
    // "%u0001"; parseHex4 reads them back in either case.
    static const char digits[] = "0123456789abcdef";
    out += prefix;
    out += 'u';
    for (int shift = 12; shift >= 0; shift -= 4)
        out += digits[(unit >> shift) & 0xF];
}

bool isControl(char16_t c)
{
    // C0 controls and DEL; everything else, including non-ASCII, is written as UTF-8 as it stands.
    return c < 0x20 || c == 0x7F;
}

// Writes UTF-16 text as UTF-8, handing every unit that needs an escape to `escape`.
template <class NeedsEscape, class Escape>
void encodeText(std::string &out, std::u16string_view text, NeedsEscape needsEscape, Escape escape)
{
    for (std::size_t i = 0; i < text.size(); ++i) {
        char16_t c = text[i];
        // A high surrogate followed by a low one is combined into one code point: D83D DE00 gives
        // 0x10000 + (0x3D << 10) + 0x200 = 0x1F600, written as four UTF-8 bytes.
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
            text[i + 1] <= 0xDFFF) {
            appendUtf8(out, 0x10000 + ((std::uint32_t(c) - 0xD800) << 10) + (text[i + 1] - 0xDC00));
            ++i;
        } else if ((c >= 0xD800 && c <= 0xDFFF) || needsEscape(c)) {
            escape(out, c);
        } else {
            appendUtf8(out, c);
        }
    }
}

void appendQuoted(std::string &out, std::u16string_view text)
{
    out += '"';
    // Quote and backslash are escaped so the closing quote is found where it belongs, control
    // characters so a value never spans lines.
    encodeText(
        out, text, [](char16_t c) { return isControl(c) || c == u'"' || c == u'\\'; },
        [](std::string &o, char16_t c) {
            switch (c) {
            case u'"':
                o += "\\\"";
                break;
            case u'\\':
                o += "\\\\";
                break;
            case u'\n':
                o += "\\n";
                break;
            case u'\r':
                o += "\\r";
                break;
            case u'\t':
                o += "\\t";
                break;
            default:
                appendHex4(o, '\\', c);
            }
        });
    out += '"';
}

void appendComponent(std::string &out, std::u16string_view text)
{
    // Only '%', control characters and lone surrogates are escaped here. A component never holds
    // '\\', since it comes from splitKey, and a ']' can stay raw because parseFile takes the
    // header body from the first to the last character of the line.
    encodeText(
        out, text, [](char16_t c) { return isControl(c) || c == u'%'; },
        [](std::string &o, char16_t c) { appendHex4(o, '%', c); });
}

std::optional<char16_t> parseHex4(std::string_view text)
{
    // Reads exactly the first four characters and ignores what follows; the callers advance past
    // them themselves.
    if (text.size() < 4)
        return std::nullopt;
    unsigned value = 0;
    for (int i = 0; i < 4; ++i) {
        char c = text[static_cast<std::size_t>(i)];
        unsigned digit;
        if (c >= '0' && c <= '9')
            digit = static_cast<unsigned>(c - '0');
        else if (c >= 'a' && c <= 'f')
            digit = static_cast<unsigned>(c - 'a' + 10);
        else if (c >= 'A' && c <= 'F')
            digit = static_cast<unsigned>(c - 'A' + 10);
        else
            return std::nullopt;
        value = value * 16 + digit;
    }
    // Four hex digits are at most 0xFFFF, so the value always fits one UTF-16 unit.
    return static_cast<char16_t>(value);
}

// Decodes raw UTF-8 bytes (malformed sequences become U+FFFD) onto `out`.
void appendDecoded(std::u16string &out, std::string_view bytes)
{
    // Skips the call on an empty run, as between two adjacent escapes.
    if (!bytes.empty())
        text::NarrowToWide(text::kCodePageUtf8, bytes.data(), bytes.size(), out);
}

// Reads a quoted string starting at text[pos] == '"'; leaves pos after the closing quote.
std::optional<std::u16string> parseQuoted(std::string_view text, std::size_t &pos)
{
    if (pos >= text.size() || text[pos] != '"')
        return std::nullopt;
    std::u16string out;
    // runStart marks the raw bytes not yet decoded; each run is decoded in one call, so a
    // multi-byte UTF-8 sequence is never split, since escapes and the quote are ASCII bytes that
    // cannot occur inside one.
    std::size_t runStart = ++pos;
    while (pos < text.size()) {
        char c = text[pos];
        if (c == '"') {
            appendDecoded(out, text.substr(runStart, pos - runStart));
            ++pos;
            return out;
        }
        if (c != '\\') {
            ++pos;
            continue;
        }
        appendDecoded(out, text.substr(runStart, pos - runStart));
        // A backslash as the last byte has nothing to escape, so the string is malformed.
        if (pos + 1 >= text.size())
            return std::nullopt;
        char e = text[pos + 1];
        pos += 2;
        switch (e) {
        case '"':
            out += u'"';
            break;
        case '\\':
            out += u'\\';
            break;
        case 'n':
            out += u'\n';
            break;
        case 'r':
            out += u'\r';
            break;
        case 't':
            out += u'\t';
            break;
        case 'u': {
            auto unit = parseHex4(text.substr(pos));
            if (!unit)
                return std::nullopt;
            out += *unit;
            pos += 4;
            break;
        }
        // Any other escape letter makes the whole value malformed rather than being kept
        // literally.
        default:
            return std::nullopt;
        }
        runStart = pos;
    }
    return std::nullopt; // no closing quote
}

std::optional<std::u16string> parseComponent(std::string_view text)
{
    std::u16string out;
    std::size_t runStart = 0;
    for (std::size_t pos = 0; pos < text.size();) {
        // Everything but '%' is raw UTF-8, decoded in runs as in parseQuoted.
        if (text[pos] != '%') {
            ++pos;
            continue;
        }
        appendDecoded(out, text.substr(runStart, pos - runStart));
        // A '%' must start a full "%uXXXX"; a bare one fails the whole header, so "50%" is
        // rejected where the writer would have written "50%u0025".
        if (pos + 1 >= text.size() || text[pos + 1] != 'u')
            return std::nullopt;
        auto unit = parseHex4(text.substr(pos + 2));
        if (!unit)
            return std::nullopt;
        out += *unit;
        // Skips '%', 'u' and the four digits.
        pos += 6;
        runStart = pos;
    }
    appendDecoded(out, text.substr(runStart));
    return out;
}

// ---------------------------------------------------------------------------------------------
// Parsing and writing whole files

std::string_view trim(std::string_view line)
{
    // Only spaces and tabs are stripped in front; a trailing '\r' is dropped too, so files with
    // CRLF line ends parse the same.
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t'))
        line.remove_prefix(1);
    while (!line.empty() && (line.back() == ' ' || line.back() == '\t' || line.back() == '\r'))
        line.remove_suffix(1);
    return line;
}

// Parses a "[hive\\a\\b]" line; false when it is not a valid header.
bool parseHeader(std::string_view line, HiveFileModel &model, Key *&current)
{
    // The caller has checked that the line starts with '[', ends with ']' and has at least two
    // characters, so this takes exactly the text between them.
    std::string_view body = line.substr(1, line.size() - 2);
    std::vector<std::u16string> parts;
    std::size_t start = 0;
    while (start <= body.size()) {
        std::size_t end = body.find('\\', start);
        if (end == std::string_view::npos)
            end = body.size();
        auto part = parseComponent(body.substr(start, end - start));
        if (!part)
            return false;
        // Empty components are skipped as in splitKey, so "[HKEY_CURRENT_USER\\\\a\\]" names the
        // same key as "[HKEY_CURRENT_USER\\a]".
        if (!part->empty())
            parts.push_back(std::move(*part));
        start = end + 1;
    }
    if (parts.empty())
        return false;
    std::optional<Hive> hive;
    for (Hive h : kHives) {
        // Hive names match case-insensitively, as key names do.
        if (sameName(parts.front(), hiveName(h)))
            hive = h;
    }
    if (!hive)
        return false;
    parts.erase(parts.begin());
    bool created = false;
    // Each valid header creates its key and all its parents in the model, so a section with no
    // values still makes the key exist; the pointer into the std::map stays valid while later
    // headers insert more keys.
    current = &model.create(*hive, parts, created);
    return true;
}

std::u16string widenAscii(std::string_view text)
{
    // Widens byte by byte; used only to compare the "dword" prefix, where non-ASCII bytes simply
    // fail to match.
    return std::u16string(text.begin(), text.end());
}

// Parses a `"name"=...` or `@=...` line into the current key; false when malformed.
bool parseValue(std::string_view line, Key &key)
{
    Value value;
    std::size_t pos = 0;
    // The caller never passes an empty line; '@' leaves the name empty, which is the default
    // value.
    if (line[0] == '@') {
        pos = 1;
    } else {
        auto name = parseQuoted(line, pos);
        if (!name)
            return false;
        value.name = std::move(*name);
    }
    // Spaces and tabs around '=' are allowed on both sides.
    std::string_view rest = trim(line.substr(pos));
    if (rest.empty() || rest[0] != '=')
        return false;
    rest = trim(rest.substr(1));
    if (!rest.empty() && rest[0] == '"') {
        std::size_t p = 0;
        auto text = parseQuoted(rest, p);
        // Nothing but spaces or tabs may follow the closing quote.
        if (!text || !trim(rest.substr(p)).empty())
            return false;
        value.text = std::move(*text);
    } else if (rest.size() > 6 && rest[5] == ':' &&
               sameName(u"dword", widenAscii(rest.substr(0, 5)))) {
        // The prefix is "dword" in any case with ':' at offset 5, then one to eight hex digits;
        // eight digits cannot overflow 32 bits. "dword:0000002a" gives 42.
        std::string_view digits = rest.substr(6);
        if (digits.empty() || digits.size() > 8)
            return false;
        std::uint32_t number = 0;
        for (char c : digits) {
            int digit;
            if (c >= '0' && c <= '9')
                digit = c - '0';
            else if (c >= 'a' && c <= 'f')
                digit = c - 'a' + 10;
            else if (c >= 'A' && c <= 'F')
                digit = c - 'A' + 10;
            else
                return false;
            number = number * 16 + static_cast<std::uint32_t>(digit);
        }
        value.type = ValueType::Dword;
        value.number = number;
    } else {
        return false;
    }
    // Names match case-insensitively, so a later "Count" after "count" also replaces the stored
    // spelling.
    if (Value *existing = key.find(value.name)) // a repeated name: the last line wins
        *existing = std::move(value);
    else
        key.values.push_back(std::move(value));
    return true;
}

HiveFileModel parseFile(std::string_view content)
{
    HiveFileModel model;
    Key *current = nullptr;
    while (!content.empty()) {
        // Lines are split on '\n' only; the last line needs no line break.
        std::size_t end = content.find('\n');
        std::string_view line = trim(content.substr(0, end));
        content = end == std::string_view::npos ? std::string_view() : content.substr(end + 1);
        if (line.empty() || line[0] == ';' || line[0] == '#')
            continue;
        bool ok;
        if (line[0] == '[')
            ok = line.size() >= 2 && line.back() == ']' && parseHeader(line, model, current);
        else
            ok = current && parseValue(line, *current);
        // Any bad line marks the whole model damaged, but the lines that did parse are kept, so
        // readers still see them while modifyFile refuses to write.
        if (!ok) {
            model.damaged = true;
            // With current cleared, each value line after a bad header also fails and adds to the
            // damage instead of landing in the previous section.
            if (line[0] == '[') // values below a header we cannot place go nowhere
                current = nullptr;
        }
    }
    return model;
}

std::string serialise(const HiveFileModel &model)
{
    // Written at the top of every file; parseFile skips it as a comment line.
    std::string out = "; Brevant settings. [hive\\key] sections; values as \"name\"=\"text\" or "
                      "\"name\"=dword:hex, @ is the default value.\n";
    // The map's order writes hives by their integer value and, within a hive, keys sorted by
    // folded path, so a parent's section precedes its children's.
    for (const auto &[id, key] : model.keys) {
        // Unstored roots without values stay unwritten; every other key is written even when
        // empty, since a created key exists until it is deleted.
        if (key.path.empty() && key.values.empty())
            continue;
        out += "\n[";
        // The hive name goes through appendComponent like any component; it needs no escapes.
        appendComponent(out, kHiveNames[id.first]);
        // splitKey on the stored spelling gives back the components, each escaped on its own with
        // '\\' between them.
        for (const auto &part : splitKey(key.path)) {
            out += '\\';
            appendComponent(out, part);
        }
        out += "]\n";
        for (const Value &v : key.values) {
            // An empty name is the default value, written as '@' as parseValue expects.
            if (v.name.empty())
                out += '@';
            else
                appendQuoted(out, v.name);
            out += '=';
            if (v.type == ValueType::Dword) {
                // "dword:" plus eight hex digits is 14 characters, which fits with its terminator.
                char digits[16];
                std::snprintf(digits, sizeof digits, "dword:%08x", v.number);
                out += digits;
            } else {
                appendQuoted(out, v.text);
            }
            out += '\n';
        }
    }
    return out;
}

// ---------------------------------------------------------------------------------------------
// File access

class FileDescriptor {
public:
    // Owns the descriptor and closes it on destruction; -1 means none.
    explicit FileDescriptor(int fd = -1) : m_fd(fd) {}
    ~FileDescriptor() { reset(); }
    FileDescriptor(const FileDescriptor &) = delete;
    FileDescriptor &operator=(const FileDescriptor &) = delete;
    int get() const { return m_fd; }
    // Closes now; false when close reported an error (a late write failure on some systems).
    bool reset()
    {
        bool ok = true;
        if (m_fd >= 0)
            ok = ::close(m_fd) == 0;
        m_fd = -1;
        return ok;
    }

private:
    int m_fd;
};

// Maps errno from creating folders, locking or writing: permission and read-only errors become
// access denied, all others a write fault.
std::int32_t writeStatus(int error)
{
    switch (error) {
    case EACCES:
    case EPERM:
    case EROFS:
        return status::kAccessDenied;
    default:
        return status::kWriteFault;
    }
}

// Reads and parses `file`. A missing file is an empty model.
std::int32_t loadFile(const fs::path &file, HiveFileModel &model)
{
    // The model is reset first, so any early return leaves it empty or only marked damaged.
    model = HiveFileModel();
    FileDescriptor fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0)
        return (errno == ENOENT || errno == ENOTDIR) ? status::kSuccess : status::kAccessDenied;
    struct stat st {};
    // Directories and other non-regular files are refused before reading.
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode))
        return status::kAccessDenied;
    // Too large: loaded as an empty but damaged model, so reads find nothing and modifyFile
    // returns kCorrupt instead of overwriting it.
    if (static_cast<std::uintmax_t>(st.st_size) > kMaxFileSize) {
        model.damaged = true;
        return status::kSuccess;
    }
    std::string content;
    char buffer[16384];
    for (;;) {
        ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
        // A read interrupted by a signal is retried.
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return status::kAccessDenied;
        if (n == 0)
            break;
        content.append(buffer, static_cast<std::size_t>(n));
        if (content.size() > kMaxFileSize) { // grew while we read
            model.damaged = true;
            return status::kSuccess;
        }
    }
    model = parseFile(content);
    return status::kSuccess;
}

// Loops because write may take less than asked; a zero-byte write counts as failure so the loop
// cannot spin.
bool writeAll(int fd, const std::string &data)
{
    std::size_t done = 0;
    while (done < data.size()) {
        ssize_t n = ::write(fd, data.data() + done, data.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

// Replaces `file` by `content` through a temporary file in the same folder and a rename.
std::int32_t replaceFile(const fs::path &file, const std::string &content, mode_t mode)
{
    // The temporary lives next to the target so rename stays within one file system and replaces
    // the file in one step; readers never see a half-written file.
    std::string temp = file.string() + ".XXXXXX";
    FileDescriptor fd(::mkostemp(temp.data(), O_CLOEXEC));
    if (fd.get() < 0)
        return writeStatus(errno);
    struct stat old {};
    if (::stat(file.c_str(), &old) == 0)
        mode = old.st_mode & 07777; // keep what an administrator chose
    int error = 0;
    // fsync comes before the rename, so the name never points at content not yet on disk; errno is
    // taken at once, before later calls can change it.
    if (::fchmod(fd.get(), mode) != 0 || !writeAll(fd.get(), content) || ::fsync(fd.get()) != 0)
        error = errno;
    // close can report a late write error, which counts only when nothing failed before.
    if (!fd.reset() && !error)
        error = errno;
    if (!error && ::rename(temp.c_str(), file.c_str()) != 0)
        error = errno;
    // On any failure the temporary is removed and the old file stays as it was.
    if (error) {
        ::unlink(temp.c_str());
        return writeStatus(error);
    }
    // Make the rename itself durable; a failure here loses nothing already promised.
    FileDescriptor dir(::open(file.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.get() >= 0)
        ::fsync(dir.get());
    return status::kSuccess;
}

// Runs `edit`(model, changed) on the current content of `file` under the file's lock and
// writes the result back when the edit succeeded and changed something.
template <class Edit> std::int32_t modifyFile(const fs::path &file, mode_t mode, Edit edit)
{
    // The folder chain is created first so the lock file and the temporary can be made on a first
    // write.
    fs::path folder = file.parent_path();
    if (!folder.empty()) {
        std::error_code ec;
        fs::create_directories(folder, ec);
        if (ec)
            return writeStatus(ec.value());
    }
    // The lock is a separate file because rename replaces the data file's inode, and a lock on the
    // old inode would not hold off a writer that opens the new one.
    std::string lockPath = file.string() + ".lock";
    FileDescriptor lock(::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
    if (lock.get() < 0)
        return writeStatus(errno);
    // flock waits until other writers are done; the lock is released when `lock` closes on return,
    // after replaceFile has finished.
    while (::flock(lock.get(), LOCK_EX) != 0) {
        if (errno != EINTR)
            return writeStatus(errno);
    }
    HiveFileModel model;
    // The file is reloaded under the lock, so an edit always sees what other writers stored
    // before.
    if (std::int32_t st = loadFile(file, model); st != status::kSuccess)
        return st;
    // A damaged file is never rewritten, since serialise would drop the lines that failed to
    // parse.
    if (model.damaged)
        return status::kCorrupt;
    bool changed = false;
    // An edit's error status, such as kNotFound, is returned as it is and nothing is written; a
    // successful edit that changed nothing writes nothing either.
    if (std::int32_t st = edit(model, changed); st != status::kSuccess || !changed)
        return st;
    std::string content = serialise(model);
    // The writer keeps the reader's size limit, so it never writes a file loadFile would treat as
    // damaged.
    if (content.size() > kMaxFileSize)
        return status::kOutOfMemory;
    return replaceFile(file, content, mode);
}

fs::path homeFolder()
{
    // HOME wins when set and non-empty; otherwise the password database entry for the real user
    // id, and as a last resort the current folder.
    if (const char *home = std::getenv("HOME"); home && *home)
        return home;
    struct passwd pw {};
    struct passwd *result = nullptr;
    std::vector<char> buffer(16384);
    if (::getpwuid_r(::getuid(), &pw, buffer.data(), buffer.size(), &result) == 0 && result &&
        result->pw_dir)
        return result->pw_dir;
    return fs::path(".");
}

} // namespace

RegistryFiles DefaultRegistryFiles()
{
    RegistryFiles files;
    // An environment variable naming a folder overrides everything; the user file then lies
    // directly in it.
    if (const char *dir = std::getenv("BREVANT_CONFIG_DIR"); dir && *dir) {
        files.user = fs::path(dir) / "registry.ini";
    } else {
        fs::path base;
        // A relative XDG_CONFIG_HOME is invalid and must be ignored.
        if (const char *xdg = std::getenv("XDG_CONFIG_HOME"); xdg && xdg[0] == '/')
            base = xdg;
        else
            base = homeFolder() / ".config";
        files.user = base / "brevant" / "registry.ini";
    }
    // The machine file has one fixed path; only the user file follows the environment.
    files.machine = "/etc/brevant/registry.ini";
    return files;
}

const fs::path &HiveFile(const RegistryFiles &files, Hive hive)
{
    // Classes root and current user share the user file; they are kept apart by the hive number in
    // each model key.
    return hive == Hive::LocalMachine ? files.machine : files.user;
}

namespace {

mode_t fileMode(Hive hive)
{
    // The user's file may hold private paths; the machine's is meant to be read by everyone.
    return hive == Hive::LocalMachine ? 0644 : 0600;
}

} // namespace

std::int32_t Registry::GetString(Hive hive, std::u16string_view key, std::u16string_view name,
                                 ZevString &out) const
{
    HiveFileModel model;
    // Each read loads the file afresh and takes no lock; the rename in replaceFile means it sees
    // either the old or the new file whole. A damaged file still answers with what parsed.
    if (std::int32_t st = loadFile(HiveFile(m_files, hive), model); st != status::kSuccess)
        return st;
    // A missing key and a missing value both give kNotFound.
    Key *k = model.find(hive, key);
    Value *v = k ? k->find(name) : nullptr;
    if (!v)
        return status::kNotFound;
    // A value of the other type is reported, not converted.
    if (v->type != ValueType::String)
        return status::kUnsupportedType;
    out = ZevString(std::u16string_view(v->text));
    return status::kSuccess;
}

std::int32_t Registry::GetDword(Hive hive, std::u16string_view key, std::u16string_view name,
                                std::uint32_t &out) const
{
    HiveFileModel model;
    if (std::int32_t st = loadFile(HiveFile(m_files, hive), model); st != status::kSuccess)
        return st;
    Key *k = model.find(hive, key);
    Value *v = k ? k->find(name) : nullptr;
    if (!v)
        return status::kNotFound;
    if (v->type != ValueType::Dword)
        return status::kUnsupportedType;
    out = v->number;
    return status::kSuccess;
}

bool Registry::KeyExists(Hive hive, std::u16string_view key) const
{
    HiveFileModel model;
    // A file that cannot be read counts as no key; the root of any hive always exists once the
    // file loads.
    return loadFile(HiveFile(m_files, hive), model) == status::kSuccess &&
           model.find(hive, key) != nullptr;
}

std::int32_t Registry::EnumValues(Hive hive, std::u16string_view key,
                                  std::vector<RegistryValue> &out) const
{
    HiveFileModel model;
    if (std::int32_t st = loadFile(HiveFile(m_files, hive), model); st != status::kSuccess)
        return st;
    Key *k = model.find(hive, key);
    if (!k)
        return status::kNotFound;
    // Collected first and moved into `out` only on success, so `out` is untouched on failure.
    std::vector<RegistryValue> values;
    for (const Value &v : k->values) {
        RegistryValue r;
        r.name = ZevString(std::u16string_view(v.name));
        r.type = v.type;
        r.text = ZevString(std::u16string_view(v.text));
        r.number = v.number;
        values.push_back(std::move(r));
    }
    out = std::move(values);
    return status::kSuccess;
}

std::int32_t Registry::EnumKeys(Hive hive, std::u16string_view key,
                                std::vector<ZevString> &out) const
{
    HiveFileModel model;
    if (std::int32_t st = loadFile(HiveFile(m_files, hive), model); st != status::kSuccess)
        return st;
    if (!model.find(hive, key))
        return status::kNotFound;
    // prefix is the folded key plus '\\', or empty for the root; a child is an entry of the same
    // hive that extends the prefix with no further '\\'. For "A", "a\\b" is listed and "a\\b\\c"
    // is not.
    auto parts = splitKey(key);
    std::u16string prefix = fold(joinKey(parts, parts.size()));
    if (!prefix.empty())
        prefix += u'\\';
    std::vector<ZevString> names;
    for (const auto &[id, k] : model.keys) {
        const std::u16string &folded = id.second;
        if (id.first != static_cast<int>(hive) || folded.size() <= prefix.size() ||
            folded.compare(0, prefix.size(), prefix) != 0 ||
            folded.find(u'\\', prefix.size()) != std::u16string::npos)
            continue;
        // The name comes from the stored spelling, cut at the prefix length, which works because
        // folding keeps lengths.
        names.emplace_back(std::u16string_view(k.path).substr(prefix.size()));
    }
    out = std::move(names);
    return status::kSuccess;
}

std::int32_t Registry::CreateKey(Hive hive, std::u16string_view key) const
{
    // Creating a key that already exists leaves changed false, so the file is not rewritten.
    return modifyFile(HiveFile(m_files, hive), fileMode(hive),
                      [&](HiveFileModel &model, bool &changed) {
                          model.create(hive, splitKey(key), changed);
                          return status::kSuccess;
                      });
}

namespace {

// Stores `value` under its name in the key, creating the key as needed.
std::int32_t setValue(const RegistryFiles &files, Hive hive, std::u16string_view key, Value value)
{
    // The key and any missing parents are created under the same lock as the value.
    return modifyFile(HiveFile(files, hive), fileMode(hive),
                      [&](HiveFileModel &model, bool &changed) {
                          bool created = false;
                          Key &k = model.create(hive, splitKey(key), created);
                          Value *v = k.find(value.name);
                          // A new name is appended; an existing one is replaced only when type,
                          // text or number differ, so storing an equal value again writes nothing
                          // unless the key itself was new.
                          if (!v) {
                              k.values.push_back(std::move(value));
                              changed = true;
                          } else if (v->type != value.type || v->text != value.text ||
                                     v->number != value.number) {
                              value.name = v->name; // the first spelling of a name stays
                              *v = std::move(value);
                              changed = true;
                          }
                          // A new key counts as a change even when the value was already there and
                          // equal.
                          changed = changed || created;
                          return status::kSuccess;
                      });
}

} // namespace

std::int32_t Registry::SetString(Hive hive, std::u16string_view key, std::u16string_view name,
                                 std::u16string_view value) const
{
    Value v;
    v.name = name;
    v.type = ValueType::String;
    v.text = value;
    return setValue(m_files, hive, key, std::move(v));
}

std::int32_t Registry::SetDword(Hive hive, std::u16string_view key, std::u16string_view name,
                                std::uint32_t value) const
{
    Value v;
    v.name = name;
    v.type = ValueType::Dword;
    v.number = value;
    return setValue(m_files, hive, key, std::move(v));
}

std::int32_t Registry::DeleteValue(Hive hive, std::u16string_view key,
                                   std::u16string_view name) const
{
    return modifyFile(HiveFile(m_files, hive), fileMode(hive),
                      [&](HiveFileModel &model, bool &changed) {
                          Key *k = model.find(hive, key);
                          Value *v = k ? k->find(name) : nullptr;
                          // A missing key or value returns kNotFound, which modifyFile passes back
                          // without writing.
                          if (!v)
                              return status::kNotFound;
                          // v points into k->values, so its offset from data() gives the index to
                          // erase.
                          k->values.erase(k->values.begin() + (v - k->values.data()));
                          changed = true;
                          return status::kSuccess;
                      });
}

std::int32_t Registry::DeleteKey(Hive hive, std::u16string_view key) const
{
    auto parts = splitKey(key);
    // The root cannot be deleted; an empty or all-separator key is rejected before the file is
    // touched.
    if (parts.empty())
        return status::kInvalidParameter;
    // Folded once outside the edit so it matches the map's keys.
    std::u16string folded = fold(joinKey(parts, parts.size()));
    return modifyFile(HiveFile(m_files, hive), fileMode(hive),
                      [&](HiveFileModel &model, bool &changed) {
                          const int h = static_cast<int>(hive);
                          auto it = model.keys.find({h, folded});
                          if (it == model.keys.end())
                              return status::kNotFound;
                          // The key itself goes first; its descendants are then erased as one run.
                          model.keys.erase(it);
                          // The subtree: every path that continues with '\\' sorts as one run
                          // (names like "a b" sort between "a" and "a\\x", so start there).
                          std::u16string below = folded + u'\\';
                          // With keys "a", "a b", "a\\x" and "a\\x\\y", deleting "a" starts at
                          // "a\\" and erases the last two, leaving "a b".
                          it = model.keys.lower_bound({h, below});
                          while (it != model.keys.end() && it->first.first == h &&
                                 it->first.second.compare(0, below.size(), below) == 0)
                              it = model.keys.erase(it);
                          // Values of the deleted keys go with them; the parent key stays.
                          changed = true;
                          return status::kSuccess;
                      });
}

} // namespace zev::registry
