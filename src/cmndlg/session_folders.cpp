// The folders of the user's session and the destinations proposed next to them.
#include "cmndlg/session_folders.h"

#include "cmndlg/dialog_texts.h"
#include "foundation/utf16_string.h"

#include <cstdlib>
#include <fstream>

#include <pwd.h>
#include <unistd.h>

namespace zev::cmndlg {

namespace {

// The three results of IsInSessionFolder and MakeDestination: MakeDestination passes on the first
// two and gives kFailed when it cannot form a free name.
constexpr std::uint32_t kSessionFolder = 5;
constexpr std::uint32_t kOrdinary = 6;
constexpr std::uint32_t kFailed = 4;
// Past this many taken names the proposal gives up rather than probe the disk forever.
constexpr std::uint32_t kMaxSuffix = 100000;

// A variable that is unset, empty or relative yields `fallback`, so the XDG folders are always
// absolute or taken from the home folder.
std::string EnvOr(const char *name, const std::string &fallback)
{
    const char *v = std::getenv(name);
    // The XDG rules ignore relative values.
    if (v && *v == '/')
        return v;
    return fallback;
}

// A lone "/" is kept so the root stays the root; "/home/a//" becomes "/home/a".
std::string StripSlash(std::string p)
{
    while (p.size() > 1 && p.back() == '/')
        p.pop_back();
    return p;
}

// HOME wins, then the password entry of the real user; an empty result makes FromEnvironment leave
// every XDG-based field empty.
std::string HomeFolder()
{
    const char *home = std::getenv("HOME");
    if (home && *home)
        return StripSlash(home);
    if (const passwd *pw = getpwuid(getuid()); pw && pw->pw_dir && *pw->pw_dir)
        return StripSlash(pw->pw_dir);
    return {};
}

// XDG_<NAME>_DIR from user-dirs.dirs: "$HOME/..." or an absolute path in double quotes.
std::string UserDir(const std::string &config, const std::string &home, const std::string &key)
{
    if (config.empty())
        return {};
    // A missing file reads no lines and yields an empty result, which the caller replaces with a
    // default. Each matching line overwrites `found`, so the last valid one counts; with home
    // "/home/a", "$HOME/Docs" gives "/home/a/Docs", while a value that stays relative is skipped.
    std::ifstream in(config + "/user-dirs.dirs");
    std::string line;
    std::string found;
    while (std::getline(in, line)) {
        const std::string prefix = key + "=\"";
        if (line.rfind(prefix, 0) != 0)
            continue;
        const std::size_t end = line.find('"', prefix.size());
        if (end == std::string::npos)
            continue;
        std::string value = line.substr(prefix.size(), end - prefix.size());
        if (value.rfind("$HOME", 0) == 0)
            value = home + value.substr(5);
        if (!value.empty() && value.front() == '/')
            found = StripSlash(value);
    }
    return found;
}

bool StartsWithNoCase(std::u16string_view text, std::u16string_view prefix)
{
    // An empty prefix never matches, so an empty folder claims no path; the comparison ignores
    // case.
    if (prefix.empty() || text.size() < prefix.size())
        return false;
    return ZevString::CompareNoCase(ZevString(text.substr(0, prefix.size())).c_str(),
                                    ZevString(prefix).c_str()) == 0;
}

// `path` lies at or below `folder` (no match inside a longer component name).
bool UnderFolder(std::u16string_view path, std::u16string folder)
{
    while (folder.size() > 1 && folder.back() == u'/')
        folder.pop_back();
    if (folder.empty() || !StartsWithNoCase(path, folder))
        return false;
    // With folder "/home/a", "/home/a" and "/home/a/x" match but "/home/ab" does not; the root "/"
    // matches every path that starts with "/".
    return path.size() == folder.size() || path[folder.size()] == u'/' || folder == u"/";
}

bool Exists(ZevFileSystem &fs, const std::u16string &path)
{
    // Existence means the attributes could be read; their value is not used.
    std::uint32_t attributes = 0;
    return fs.GetAttributes(attributes, ZevString(path).c_str());
}

} // namespace

SessionFolders SessionFolders::FromEnvironment(ZevFileSystem &fs)
{
    SessionFolders p;
    p.home = HomeFolder();
    ZevString temp;
    // The temp folder is read before the home check, so it is known even when the other folders
    // stay empty.
    fs.GetTempPath(temp);
    p.temp = temp.Utf8();
    if (p.home.empty())
        return p;
    p.config = StripSlash(EnvOr("XDG_CONFIG_HOME", p.home + "/.config"));
    p.data = StripSlash(EnvOr("XDG_DATA_HOME", p.home + "/.local/share"));
    p.internetCache = StripSlash(EnvOr("XDG_CACHE_HOME", p.home + "/.cache"));
    p.documents = UserDir(p.config, p.home, "XDG_DOCUMENTS_DIR");
    if (p.documents.empty())
        p.documents = p.home + "/Documents";
    p.desktop = UserDir(p.config, p.home, "XDG_DESKTOP_DIR");
    if (p.desktop.empty())
        p.desktop = p.home + "/Desktop";
    return p;
}

std::optional<std::string> FolderPath(int folder, const SessionFolders &places)
{
    const std::string *path = nullptr;
    switch (folder) {
    case 0x0000: // the desktop
    case 0x0010: // the desktop folder
        path = &places.desktop;
        break;
    case 0x0005:
        path = &places.documents;
        break;
    case 0x001A:
        path = &places.config;
        break;
    case 0x001C:
        path = &places.data;
        break;
    case 0x0020:
        path = &places.internetCache;
        break;
    case 0x0028:
        path = &places.home;
        break;
    default:
        return std::nullopt;
    }
    // Known ids whose folder is empty give no path, as unknown ids do.
    if (path->empty())
        return std::nullopt;
    return *path;
}

std::uint32_t IsInSessionFolder(std::u16string_view path, const SessionFolders &places,
                                ZevFileSystem &fs)
{
    ZevString full;
    fs.GetFullPath(full, ZevString(path).c_str());
    std::u16string p(full.View());
    // Backslashes become slashes so the full path compares with the slash-separated session
    // folders.
    for (auto &c : p)
        if (c == u'\\')
            c = u'/';
    // The first test that matches decides: a removable drive, the cache folder, any "/Cache/"
    // component (matched with case), then the temp folder.
    if (fs.GetDriveType(ZevString(p).c_str()) == kDriveRemovable)
        return kSessionFolder;
    if (UnderFolder(p, ToU16(places.internetCache)))
        return kSessionFolder;
    if (p.find(u"/Cache/") != std::u16string::npos)
        return kSessionFolder;
    if (UnderFolder(p, ToU16(places.temp)))
        return kSessionFolder;
    return kOrdinary;
}

std::uint32_t MakeDestination(std::u16string_view archivePath, const SessionFolders &places,
                              ZevFileSystem &fs, std::u16string &destination)
{
    destination.clear();
    const std::uint32_t where = IsInSessionFolder(archivePath, places, fs);
    ZevString full;
    fs.GetFullPath(full, ZevString(archivePath).c_str());
    std::u16string path(full.View());
    for (auto &c : path)
        if (c == u'\\')
            c = u'/';
    // A dot counts as an extension only inside the last component, so "/a.b/c" keeps the whole
    // name "c".
    std::size_t slash = path.rfind(u'/');
    const std::size_t nameStart = slash == std::u16string::npos ? 0 : slash + 1;
    std::size_t dot = path.rfind(u'.');
    if (dot == std::u16string::npos || dot < nameStart)
        dot = path.size();
    std::u16string candidate;
    // An archive in a session folder is unpacked under the documents folder, else the desktop:
    // "/tmp/x.zip" gives "/home/a/Documents/x". Elsewhere it goes beside the archive:
    // "/home/a/x.zip" gives "/home/a/x".
    if (where == kSessionFolder) {
        std::string base = places.documents.empty() ? places.desktop : places.documents;
        if (base.empty())
            return kFailed;
        if (base.back() != '/')
            base.push_back('/');
        candidate = ToU16(base) + path.substr(nameStart, dot - nameStart);
    } else {
        candidate = path.substr(0, dot);
    }
    // A file name that is only an extension, such as "/d/.zip", leaves "/d/" and fails here.
    if (candidate.empty() || candidate.back() == u'/')
        return kFailed;
    if (!Exists(fs, candidate)) {
        destination = candidate;
        return where;
    }
    // When the plain name is taken, Number(n) is appended for n from 1 upward and the first name
    // not found is used.
    for (std::uint32_t n = 1; n <= kMaxSuffix; ++n) {
        std::u16string next = candidate + Number(n);
        if (!Exists(fs, next)) {
            destination = std::move(next);
            return where;
        }
    }
    return kFailed;
}

} // namespace zev::cmndlg
