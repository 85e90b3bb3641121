// Path and name utilities.
#include "foundation/path.h"

#include "foundation/exception.h"

#include <string>
#include <string_view>
#include <vector>

namespace zev {
namespace {

// ReplaceInvalidChars turns each of these characters into "_". Both separators are left out, so
// replacement never splits a component.
constexpr std::u16string_view kInvalidChars = u":*?\"<>|";
// CanonicalPath stops reading after this many components. Anything beyond the 260th is not visited
// at all.
constexpr std::size_t kMaxComponents = 260;

// Only a letter followed by a colon, exactly two characters, counts as a drive: "C:" and "z:" do;
// "C:x" and "1:" do not.
bool isDrive(std::u16string_view component)
{
    return component.size() == 2 && component[1] == u':' &&
           ((component[0] >= u'A' && component[0] <= u'Z') ||
            (component[0] >= u'a' && component[0] <= u'z'));
}

} // namespace

void JoinPath(ZevString &out, const char16_t *folder, const char16_t *name)
{
    if (!folder || !name)
        throw ZevException(err::kBadArgument);
    ZevString result(folder);
    const std::uint32_t length = result.Length();
    if (length == 0 || !IsPathSeparator(result[length - 1])) {
        const char16_t sep[2] = {kPathSeparator, 0};
        result.Append(sep, 1);
    }
    result.Append(name);
    // The result is built in a local and moved in at the end. `out` is untouched if an Append
    // throws, and `folder` or `name` may point into `out` itself.
    out = std::move(result);
}

// Returns a pointer into `path`, not a copy. For "a/b/" with length 4: i skips the trailing "/" to
// 2, then path[1] is a separator, so the result is "b/". For "C:x" the colon at index 1 ends the
// scan and gives "x".
const char16_t *LastComponent(const char16_t *path, std::uint32_t length)
{
    if (!path || length == 0)
        throw ZevException(err::kBadArgument);
    // Trailing separators belong to the last component.
    std::uint32_t i = length - 1;
    while (i > 0 && IsPathSeparator(path[i]))
        --i;
    for (; i > 0; --i) {
        if (IsPathSeparator(path[i - 1]) || (i - 1 == 1 && path[i - 1] == u':'))
            return path + i;
    }
    // No separator or drive colon was found before the component, e.g. "name" or "/", so the whole
    // text is the component.
    return path;
}

// "a/b" gives 2 and "a/b/" also gives 2, because a final separator is not counted. "" gives 1 and
// "/a" gives 2, since a leading separator counts.
std::uint32_t CountComponents(const char16_t *path)
{
    if (!path)
        throw ZevException(err::kBadArgument);
    std::uint32_t count = 1;
    for (const char16_t *p = path; *p; ++p) {
        if (IsPathSeparator(*p) && p[1] != 0)
            ++count;
    }
    return count;
}

// For "a/b/c": n=1 gives "a/", n=2 gives "a/b/", n=3 gives the whole path. n=0 can never match, so
// it returns false. `out` is left as it was whenever false is returned.
bool LeadingComponents(ZevString &out, const char16_t *path, std::uint32_t n)
{
    if (!path)
        throw ZevException(err::kBadArgument);
    if (n == CountComponents(path)) {
        out = ZevString(path);
        return true;
    }
    std::uint32_t seen = 0;
    for (std::uint32_t i = 0; path[i]; ++i) {
        if (IsPathSeparator(path[i]) && ++seen == n) {
            ZevString result;
            result.Append(path, i + 1);
            out = std::move(result);
            return true;
        }
    }
    return false;
}

void StripExtension(ZevString &out, const char16_t *path, std::uint32_t length, bool noFolder)
{
    if (!path)
        throw ZevException(err::kBadArgument);
    // kAll means the whole string up to its NUL.
    if (length == ZevString::kAll)
        length = WideLength(path);
    // Signed 64-bit values, so -1 can mean "none found" and still compare correctly against any
    // 32-bit index.
    std::int64_t lastSep = -1, lastDot = -1;
    for (std::uint32_t i = 0; i < length; ++i) {
        if (IsPathSeparator(path[i]))
            lastSep = i;
        else if (path[i] == u'.')
            lastDot = i;
    }
    std::uint32_t keep = length;
    // The dot must come after the last separator. "dir.d/file" keeps everything. "dir/file.txt"
    // becomes "dir/file". "file.txt" changes only with `noFolder`, and ".hidden" then becomes
    // empty.
    if (lastDot > lastSep && (lastSep >= 0 || noFolder))
        keep = static_cast<std::uint32_t>(lastDot);
    ZevString result;
    result.Append(path, keep);
    out = std::move(result);
}

// Scanning stops at a NUL inside `length`. The argument check comes before the host test, so a
// null name throws even when nothing would be replaced.
std::uint32_t ReplaceInvalidChars(char16_t *name, std::uint32_t length, std::uint32_t host)
{
    if (!name || length == 0)
        throw ZevException(err::kBadArgument);
    if ((host & 0x0F) == 0)
        return 0;
    std::uint32_t replaced = 0;
    for (std::uint32_t i = 0; i < length && name[i]; ++i) {
        if (kInvalidChars.find(name[i]) != std::u16string_view::npos) {
            name[i] = u'_';
            ++replaced;
        }
    }
    return replaced;
}

std::uint32_t CanonicalPath(ZevString &out, const char16_t *path, std::uint32_t host,
                            std::uint32_t flags)
{
    if (!path)
        throw ZevException(err::kBadArgument);
    const bool replace = (host & 0x0F) != 0;
    // The length cap is 254 when the host's low bits are set and 255 otherwise. An over-long
    // component is cut to limit-3, e.g. 300 characters with host 0 become 252.
    const std::size_t limit = (host & 0x0F) ? 254 : 255;

    std::u16string_view text(path);
    std::uint32_t result = 0;
    std::uint32_t climbed = 0;
    if (!text.empty() && IsPathSeparator(text[0]))
        result |= canon::kWasAbsolute;
    const bool endsWithSeparator = !text.empty() && IsPathSeparator(text.back());

    std::vector<std::u16string_view> kept;
    std::size_t start = 0;
    std::size_t components = 0;
    bool lastNamesFolder = endsWithSeparator;
    // `<=` lets the loop visit the empty component after a trailing separator. It also makes an
    // empty input produce one empty component.
    while (start <= text.size() && components < kMaxComponents) {
        std::size_t end = start;
        while (end < text.size() && !IsPathSeparator(text[end]))
            ++end;
        std::u16string_view component = text.substr(start, end - start);
        ++components;
        // A final "." or ".." makes the output end in a separator. For "a/b/..": b is popped, and
        // the output is "a/".
        if (end == text.size() && (component == u"." || component == u".."))
            lastNamesFolder = true;
        // Worked trace for "/a/./b/../c/": kWasAbsolute is set, the kept components are a and c,
        // and the output is "a/c/" with kEndsWithSeparator set. For "../x" the output is "x" and
        // the return value is 0x10002.
        if (component.empty() || component == u".") {
            // dropped
        } else if (component == u"..") {
            if (!kept.empty()) {
                kept.pop_back();
            } else {
                ++climbed;
                result |= canon::kClimbedOut;
            }
        } else {
            kept.push_back(component);
        }
        start = end + 1;
    }

    std::u16string built;
    for (std::size_t i = 0; i < kept.size(); ++i) {
        std::u16string component(kept[i]);
        // Only the first kept component is tested. Dropping it here also keeps its colon from
        // being turned into "_" by the replacement below.
        if (i == 0 && (flags & canon::kDropDrive) && isDrive(component)) {
            result |= canon::kDriveDropped;
            continue;
        }
        // The cut happens before replacement, so replacement works on the shortened component.
        if ((flags & canon::kLimitLength) && component.size() > limit) {
            component.resize(limit - 3);
            result |= canon::kCut;
        }
        // Whether replacement runs depends on the host's low four bits, which ReplaceInvalidChars
        // tests itself. The flag is set only if at least one character changed.
        if (replace && ReplaceInvalidChars(component.data(),
                                           static_cast<std::uint32_t>(component.size()), host))
            result |= canon::kReplaced;
        built += component;
        // Every component but the last is followed by "/"; the last one keeps a separator only
        // when the input ended with one.
        // Every component but the last is followed by "/"; the last one too when the path
        // named a folder (a trailing separator, or a final "." or "..").
        if (i + 1 < kept.size() || lastNamesFolder)
            built += kPathSeparator;
    }

    // kEndsWithSeparator is reported even when kDropTrailingSeparator then removes that separator.
    if (!built.empty() && built.back() == kPathSeparator) {
        result |= canon::kEndsWithSeparator;
        if (flags & canon::kDropTrailingSeparator)
            built.pop_back();
    }
    out = ZevString(std::u16string_view(built));
    // The count is capped so it cannot spill beyond the high 16 bits.
    return result | (std::min<std::uint32_t>(climbed, 0xFFFF) << 16);
}

void StoredName(ZevString &out, std::uint32_t mode, const char16_t *basePath, const char16_t *path)
{
    if (!path)
        throw ZevException(err::kBadArgument);
    std::u16string_view full(path);
    std::u16string_view chosen = full;
    // Mode 0 keeps trailing separators through LastComponent, so "a/b/" is stored as "b/".
    if (mode == 0) {
        chosen =
            full.empty()
                ? full
                : std::u16string_view(LastComponent(path, static_cast<std::uint32_t>(full.size())));
    } else if ((mode == 1 || mode == 2) && basePath && *basePath) {
        std::u16string_view base(basePath);
        // This is an exact, case-sensitive prefix match. With base "/data" and path "/data/dir",
        // the rest is "/dir", which CanonicalPath turns into "dir". Modes other than 0, 1 and 2,
        // or an empty base, keep the whole path.
        if (full.size() > base.size() && full.substr(0, base.size()) == base)
            chosen = full.substr(base.size());
        else if (full == base)
            chosen = {};
    }
    if (chosen.empty()) {
        out = ZevString();
        return;
    }
    std::u16string copy(chosen);
    // Host 0 means no character replacement. 0x19 includes kDropDrive but not
    // kDropTrailingSeparator or kLimitLength, so a drive is dropped while a trailing separator and
    // full-length components stay. CanonicalPath reads up to a NUL, which the copy provides.
    CanonicalPath(out, copy.c_str(), 0, 0x19);
}

namespace {

// 8.3 form of one component; `tails` adds "~1" as the fallback short names do.
std::u16string shortComponent(std::u16string_view component, bool tails)
{
    std::u16string name;
    for (char16_t c : component) {
        // With tails, spaces are removed; without them, each space becomes "_".
        if (c == u' ') {
            if (!tails)
                name += u'_';
            continue;
        }
        name += c;
    }
    std::u16string base = name, ext;
    auto dot = name.rfind(u'.');
    // A dot at index 0 does not start an extension, so ".profile" stays whole as the base. Only
    // the first three characters after the last dot are kept.
    if (dot != std::u16string::npos && dot > 0) {
        base = name.substr(0, dot);
        ext = name.substr(dot + 1, 3);
    }
    bool needTail = false;
    for (auto &c : base) {
        if (std::u16string_view(u"[]:;=,").find(c) != std::u16string_view::npos) {
            c = u'_';
            needTail = true;
        }
    }
    for (auto &c : ext) {
        if (std::u16string_view(u"[]:;=,").find(c) != std::u16string_view::npos)
            c = u'_';
    }
    // With tails, "My Long File.text" becomes "MyLongFile", which is longer than 8, so the base is
    // "MyLong~1" and the result is "MYLONG~1.TEX". Without tails the same name gives "My_Long_",
    // i.e. "MY_LONG_.TEX".
    if (tails) {
        if (base.size() > 8) {
            base = base.substr(0, 6) + u"~1";
        } else if (needTail && base.find(u'~') == std::u16string::npos) {
            base = base.substr(0, 6) + u"~1";
        }
    } else if (base.size() > 8) {
        base.resize(8);
    }
    std::u16string result = base;
    if (!ext.empty())
        result += u"." + ext;
    for (auto &c : result)
        c = WideToUpper(c);
    return result;
}

} // namespace

void PathForm(ZevString &out, std::uint32_t form, const char16_t *path)
{
    if (!path)
        throw ZevException(err::kBadArgument);
    std::u16string_view text(path);
    if (form != 1 && form != 2) {
        out = ZevString(text);
        return;
    }
    // This platform has no short names: form 1 is always the built 8.3 form.
    const bool tails = form == 1;
    // Form 2 removes a leading drive with its separator. For "C:\\Program Files\\app.config", form
    // 1 gives "C:\\PROGRA~1\\APP.CON" and form 2 gives "PROGRAM_\\APP.CON".
    if (form == 2 && text.size() >= 3 && isDrive(text.substr(0, 2)) && IsPathSeparator(text[2]))
        text.remove_prefix(3);
    std::u16string result;
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t end = start;
        while (end < text.size() && !IsPathSeparator(text[end]))
            ++end;
        std::u16string_view component = text.substr(start, end - start);
        // Empty, drive, "." and ".." components are copied unchanged.
        if (component.empty() || isDrive(component) || component == u"." || component == u"..")
            result += component;
        else
            result += shortComponent(component, tails);
        // The separator actually found is copied, so "\\" stays "\\" rather than becoming "/".
        if (end < text.size())
            result += text[end];
        start = end + 1;
    }
    out = ZevString(std::u16string_view(result));
}

bool IsContainedRelativePath(const char16_t *name)
{
    if (!name || !*name)
        return false;
    std::u16string_view text(name);
    if (IsPathSeparator(text[0]))
        return false;
    // Empty components, as in "a//b" or a trailing separator, are accepted. "a/../b" is rejected.
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t end = start;
        while (end < text.size() && !IsPathSeparator(text[end]))
            ++end;
        std::u16string_view component = text.substr(start, end - start);
        if (component == u"." || component == u"..")
            return false;
        // Only the first component is tested for a drive-like colon at index 1, e.g. "C:x".
        if (start == 0 && component.size() >= 2 && component[1] == u':')
            return false;
        start = end + 1;
    }
    return true;
}

} // namespace zev
