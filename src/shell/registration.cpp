// The registration switches: AppID entries in the registry stand-in and the desktop entry.
#include "shell/registration.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zev::shell {

namespace {

namespace fs = std::filesystem;
namespace rs = registry::status;

// Only a space or a tab separates words, so a newline or other whitespace stays inside a word.
bool isBlank(char c)
{
    return c == ' ' || c == '\t';
}

// Folds just 'A' to 'Z' by adding 32, so only ASCII letters match across case and every other byte
// must be equal; "REGSERVER" matches "RegServer", but strings of different length never match.
bool equalsNoCaseAscii(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z')
            x = static_cast<char>(x + 32);
        if (y >= 'A' && y <= 'Z')
            y = static_cast<char>(y + 32);
        if (x != y)
            return false;
    }
    return true;
}

// The types Brevant opens, by their shared MIME names (with the older alias file managers still
// report). Each format joins the list when its reader lands.
constexpr std::string_view kMimeTypes[] = {
    "application/zip",
    "application/x-zip-compressed",
};

// One Exec argument: quoted when it holds a character the Exec syntax reserves, '%' doubled,
// then escaped as a desktop entry string value (so a literal backslash inside quotes ends up
// as four).
std::string execArgument(std::string_view arg)
{
    // Two passes: first wrap in double quotes and backslash-escape '"', '`', '$' and '\' when a
    // reserved character occurs, then escape the result as a string value. For the argument a\b,
    // the first pass gives "a\\b" and the second doubles each backslash, giving four.
    constexpr std::string_view kReserved = " \t\n\"'\\><~|&;$*?#()`";
    std::string quoted;
    if (arg.find_first_of(kReserved) != std::string_view::npos) {
        quoted += '"';
        for (char c : arg) {
            if (c == '"' || c == '`' || c == '$' || c == '\\')
                quoted += '\\';
            quoted += c;
        }
        quoted += '"';
    } else {
        quoted = arg;
    }
    // '%' is doubled here, after the quoting, so a literal percent in the path is never read as a
    // field code like the %f that follows it.
    std::string out;
    for (char c : quoted) {
        switch (c) {
        case '%':
            out += "%%";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\t':
            out += "\\t";
            break;
        case '\r':
            out += "\\r";
            break;
        default:
            out += c;
        }
    }
    return out;
}

// Permission-type errors map to access denied; every other errno, including a full disk, maps to a
// write fault.
std::int32_t fileStatus(int error)
{
    switch (error) {
    case EACCES:
    case EPERM:
    case EROFS:
        return rs::kAccessDenied;
    default:
        return rs::kWriteFault;
    }
}

// Writes into a sibling temporary file and renames it over the target, so the target is either the
// old file or the complete new one. The temporary sits in the same directory, which keeps the
// rename on one filesystem.
std::int32_t installFile(const fs::path &path, const std::string &content)
{
    std::error_code ec;
    if (path.has_parent_path()) {
        fs::create_directories(path.parent_path(), ec);
        if (ec)
            return fileStatus(ec.value());
    }
    std::string temp = path.string() + ".XXXXXX";
    int fd = ::mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0)
        return fileStatus(errno);
    int error = 0;
    // mkostemp creates the file with mode 0600; it is widened to 0644 before any content goes in.
    if (::fchmod(fd, 0644) != 0)
        error = errno;
    // Loops over short writes and retries on EINTR; a write that returns zero becomes EIO, so the
    // loop cannot spin forever.
    for (std::size_t done = 0; !error && done < content.size();) {
        ssize_t n = ::write(fd, content.data() + done, content.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            error = n < 0 ? errno : EIO;
        else
            done += static_cast<std::size_t>(n);
    }
    // The data is flushed before the rename, so the name never points at content that is not yet
    // on disk.
    if (!error && ::fsync(fd) != 0)
        error = errno;
    if (::close(fd) != 0 && !error)
        error = errno;
    if (!error && ::rename(temp.c_str(), path.c_str()) != 0)
        error = errno;
    // On any failure the temporary is removed and the existing target is left untouched.
    if (error)
        ::unlink(temp.c_str());
    return error ? fileStatus(error) : rs::kSuccess;
}

} // namespace

// Skips argument 0 and null entries; {"brevant", "-RegServer", "x"} gives "-RegServer x". The
// original quoting is lost, so an argument holding a blank splits into several words.
std::string RawCommandLine(ArgumentVector args)
{
    std::string line;
    for (std::size_t i = 1; i < args.size(); ++i) {
        if (!args[i])
            continue;
        if (!line.empty())
            line += ' ';
        line += args[i];
    }
    return line;
}

// Returns at the first matching word. "/srv/regserver" leaves "srv/regserver" after the prefix and
// does not match, while "/REGSERVER" gives Register.
RegistrationSwitch FindRegistrationSwitch(std::string_view commandLine)
{
    std::size_t pos = 0;
    while (pos < commandLine.size()) {
        while (pos < commandLine.size() && isBlank(commandLine[pos]))
            ++pos;
        std::size_t end = pos;
        while (end < commandLine.size() && !isBlank(commandLine[end]))
            ++end;
        std::string_view word = commandLine.substr(pos, end - pos);
        // The size test skips a lone "-" or "/".
        if (word.size() > 1 && (word[0] == '-' || word[0] == '/')) {
            if (equalsNoCaseAscii(word.substr(1), "UnregServer"))
                return RegistrationSwitch::Unregister;
            if (equalsNoCaseAscii(word.substr(1), "RegServer"))
                return RegistrationSwitch::Register;
        }
        pos = end;
    }
    return RegistrationSwitch::None;
}

fs::path DefaultDesktopEntryPath()
{
    fs::path base;
    // A relative XDG_DATA_HOME is invalid and must be ignored.
    if (const char *xdg = std::getenv("XDG_DATA_HOME"); xdg && xdg[0] == '/') {
        base = xdg;
    } else {
        const char *home = std::getenv("HOME");
        // With HOME unset or empty the path becomes relative to the working directory:
        // ./.local/share/applications/brevant.desktop.
        base = fs::path(home && *home ? home : ".") / ".local" / "share";
    }
    return base / "applications" / "brevant.desktop";
}

RegistrationTargets DefaultRegistrationTargets()
{
    RegistrationTargets targets;
    targets.desktopEntry = DefaultDesktopEntryPath();
    targets.programPath = ModuleFilePath();
    if (targets.programPath.empty())
        targets.programPath = "brevant";
    return targets;
}

std::string DesktopEntryText(std::string_view programPath)
{
    const std::string program = execArgument(programPath);
    std::string text = "[Desktop Entry]\n"
                       "Type=Application\n"
                       "Name=Brevant\n"
                       "GenericName=Archive reader\n"
                       "GenericName[fr]=Lecteur d'archives\n"
                       "Comment=Extract ZIP archives\n"
                       "Comment[fr]=D\u00e9compresser des archives ZIP\n"
                       "Icon=package-x-generic\n"
                       "Terminal=false\n"
                       "Categories=Utility;Archiving;Compression;\n";
    // %f has the file manager pass one file path as the single argument.
    text += "Exec=" + program + " %f\n";
    text += "MimeType=";
    // Each type is followed by ';', giving "application/zip;application/x-zip-compressed;".
    for (std::string_view type : kMimeTypes) {
        text += type;
        text += ';';
    }
    // No actions: the viewer is not part of this version.
    text += '\n';
    return text;
}

// Stops at the first failing step. Values already written by earlier steps stay in place.
std::int32_t RegisterServer(const RegistrationTargets &targets)
{
    using registry::Hive;
    const registry::Registry &reg = targets.registry;
    if (auto st = reg.SetString(Hive::ClassesRoot, kAppIdKey, u"", kAppIdName); st != rs::kSuccess)
        return StatusFromError(st);
    if (auto st = reg.SetString(Hive::ClassesRoot, kAppExeKey, u"AppID", kAppId);
        st != rs::kSuccess)
        return StatusFromError(st);
    return StatusFromError(
        installFile(targets.desktopEntry, DesktopEntryText(targets.programPath)));
}

std::int32_t UnregisterServer(const RegistrationTargets &targets)
{
    using registry::Hive;
    std::int32_t result = rs::kSuccess;
    // Every removal is attempted even after a failure, and only the first real failure is kept; a
    // key or file that is already missing counts as success.
    for (std::u16string_view key : {kAppIdKey, kAppExeKey}) {
        std::int32_t st = targets.registry.DeleteKey(Hive::ClassesRoot, key);
        if (st != rs::kSuccess && st != rs::kNotFound && result == rs::kSuccess)
            result = st;
    }
    if (::unlink(targets.desktopEntry.c_str()) != 0 && errno != ENOENT && errno != ENOTDIR &&
        result == rs::kSuccess)
        result = fileStatus(errno);
    return StatusFromError(result);
}

std::optional<std::int32_t> HandleRegistrationSwitches(ArgumentVector args)
{
    switch (FindRegistrationSwitch(RawCommandLine(args))) {
    case RegistrationSwitch::Unregister:
        return UnregisterServer(DefaultRegistrationTargets());
    case RegistrationSwitch::Register:
        return RegisterServer(DefaultRegistrationTargets());
    case RegistrationSwitch::None:
        break;
    }
    return std::nullopt;
}

} // namespace zev::shell
