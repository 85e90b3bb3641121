// The destination folder of an extraction, walked without following links.
#include "io/destination_tree.h"

#include "foundation/exception.h"
#include "foundation/path.h"
#include "io/file_system.h"
#include "io/posix_status.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace zev {
namespace {

// Each walk step opens one component as a path-only folder descriptor that serves as the anchor
// for the next *at call; O_NOFOLLOW with O_DIRECTORY makes the open fail on a link instead of
// entering it.
constexpr int kFolderFlags = O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// Splits "a/b/c" into "a/b" and "c".
void splitLast(const std::string &relative, std::string &parent, std::string &name)
{
    // A name without a slash has an empty parent: "a" splits into "" and "a".
    const auto slash = relative.find_last_of('/');
    if (slash == std::string::npos) {
        parent.clear();
        name = relative;
    } else {
        parent = relative.substr(0, slash);
        name = relative.substr(slash + 1);
    }
}

// "a//b/./c/" -> "a/b/c".
std::string canonical(std::string_view relative)
{
    std::string out;
    std::size_t start = 0;
    // The bound is <= so the part after the last slash is handled too; the loop ends once start
    // passes the end. ".." parts are kept here, and folder rejects them.
    while (start <= relative.size()) {
        auto end = relative.find('/', start);
        if (end == std::string_view::npos)
            end = relative.size();
        const std::string_view part = relative.substr(start, end - start);
        if (!part.empty() && part != ".") {
            if (!out.empty())
                out += '/';
            out += part;
        }
        start = end + 1;
    }
    return out;
}

} // namespace

ZevDestinationTree::ZevDestinationTree(const ZevString &base)
    : m_base(base.Empty() ? std::string(".") : SystemPath(base.c_str())), m_baseName(base)
{
    // Trailing slashes are trimmed so that the prefix match in below works ("/dest//" becomes
    // "/dest"), but a lone "/" is kept.
    while (m_base.size() > 1 && m_base.back() == '/')
        m_base.pop_back();
}

ZevDestinationTree::~ZevDestinationTree()
{
    forget();
    if (m_baseFd >= 0)
        ::close(m_baseFd);
}

void ZevDestinationTree::forget()
{
    if (m_cachedFd >= 0)
        ::close(m_cachedFd);
    m_cachedFd = -1;
    m_cachedRelative.clear();
}

bool ZevDestinationTree::below(const ZevString &path, std::string &relative) const
{
    const std::string p = SystemPath(path.c_str());
    // With no base given, the destination is the current folder: absolute paths are never below
    // it, and any relative path is taken whole.
    if (m_baseName.Empty()) {
        if (!p.empty() && p[0] == '/')
            return false;
        relative = canonical(p);
        return true;
    }
    if (p.compare(0, m_base.size(), m_base) != 0)
        return false;
    // The prefix must end at a component boundary: base "/d" does not claim "/dx/f". Base "/"
    // claims every absolute path.
    if (p.size() > m_base.size() && p[m_base.size()] != '/' && m_base != "/")
        return false;
    // Example: base "/d" and path "/d/a//b" give "a/b"; the base itself gives "".
    relative = canonical(std::string_view(p).substr(m_base.size()));
    return true;
}

int ZevDestinationTree::baseFolder(bool create)
{
    if (m_baseFd >= 0)
        return m_baseFd;
    int fd = ::open(m_base.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // Only a missing base is created, and only when the caller asks for creation; any other open
    // failure is reported.
    if (fd < 0 && errno == ENOENT && create) {
        // The destination itself is the user's choice: made like any folder they name.
        FileSystem().CreateDirectories(m_baseName.Empty() ? u"." : m_baseName.c_str());
        fd = ::open(m_base.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    }
    if (fd < 0) {
        // A missing base that is not to be created gives -1 and leaves m_baseFd unset, so a later
        // creating call tries again.
        if (!create && errno == ENOENT)
            return -1;
        throw ZevFileException(MapError(detail::lastError()), m_baseName.c_str(),
                               detail::lastError());
    }
    // The base descriptor is kept until destruction and is never closed by forget.
    m_baseFd = fd;
    return fd;
}

int ZevDestinationTree::folder(const std::string &relative, Walk mode, bool &complete)
{
    // complete tells whether every component of `relative` was opened; kDeepest can return a
    // shallower folder with complete false.
    complete = false;
    const int base = baseFolder(mode == Walk::kCreate);
    if (base < 0)
        return -1;
    if (relative.empty()) {
        complete = true;
        return base;
    }
    // The returned descriptor belongs to the tree: it is the base or the cache, and a later walk
    // that replaces the cache closes it.
    if (relative == m_cachedRelative && m_cachedFd >= 0) {
        complete = true;
        return m_cachedFd;
    }
    // Go on from the folder of the previous item when it lies on the way: extraction meets the
    // items of one folder together, so most walks are one step or none.
    int current = base;
    std::size_t start = 0;
    // The cache is reused only for a proper ancestor at a component boundary: a cached "a/b"
    // serves "a/b/c" but not "a/bc".
    if (m_cachedFd >= 0 && relative.size() > m_cachedRelative.size() &&
        relative.compare(0, m_cachedRelative.size(), m_cachedRelative) == 0 &&
        relative[m_cachedRelative.size()] == '/') {
        current = m_cachedFd;
        start = m_cachedRelative.size() + 1;
    }
    bool owned = false; // `current` is a descriptor of this walk, not the base or the cache
    auto release = [&] {
        if (owned)
            ::close(current);
    };
    // reached is the index up to which folders have been opened; start - 1 is the end of the
    // cached prefix.
    std::size_t reached = start == 0 ? 0 : start - 1;
    while (start <= relative.size()) {
        auto end = relative.find('/', start);
        if (end == std::string::npos)
            end = relative.size();
        const std::string part = relative.substr(start, end - start);
        const auto where = [&] {
            return ZevString::FromUtf8(m_base + "/" + relative.substr(0, end));
        };
        // ".." is refused so that the walk never climbs above the folder it started from.
        if (part == "..") {
            release();
            throw ZevFileException(err::kInvalidName, where().c_str(), EINVAL);
        }
        int next = openat(current, part.c_str(), kFolderFlags);
        if (next < 0 && errno == ENOENT && mode == Walk::kCreate) {
            // EEXIST is tolerated because the folder may appear between the failed open and
            // mkdirat; the open is then retried.
            if (mkdirat(current, part.c_str(), 0777) != 0 && errno != EEXIST) {
                const std::uint32_t error = detail::lastError();
                release();
                throw ZevFileException(MapError(error), where().c_str(), error);
            }
            next = openat(current, part.c_str(), kFolderFlags);
        }
        if (next < 0) {
            const std::uint32_t error = detail::lastError();
            // Outside creation a missing folder ends the walk early, leaving reached at the last
            // folder that was opened.
            if (error == ENOENT && mode != Walk::kCreate)
                break;
            struct stat st {};
            // A link in place of a folder is reported as an invalid name with ELOOP, apart from
            // ordinary failures.
            const bool link = fstatat(current, part.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
                              S_ISLNK(st.st_mode);
            release();
            if (link)
                throw ZevFileException(err::kInvalidName, where().c_str(), ELOOP);
            throw ZevFileException(MapError(error), where().c_str(), error);
        }
        // The previous descriptor of this walk is closed only after the next one opened, and never
        // the base or the cache.
        release();
        current = next;
        owned = true;
        reached = end;
        start = end + 1;
    }
    complete = reached == relative.size();
    // kExisting wants the whole path; kDeepest keeps the deepest folder reached.
    if (!complete && mode == Walk::kExisting) {
        release();
        return -1;
    }
    // Only a descriptor opened by this walk replaces the cache, keyed by the prefix actually
    // reached.
    if (owned) {
        const std::string prefix = relative.substr(0, reached);
        forget();
        m_cachedFd = current;
        m_cachedRelative = prefix;
    }
    return current;
}

ZevPtr<ZevStream> ZevDestinationTree::OpenFile(const ZevString &path, std::uint32_t disp,
                                               std::int32_t &code, std::uint16_t options)
{
    std::string relative;
    // Paths outside the destination take the general open, still creating parents and not
    // following links.
    if (!below(path, relative))
        return zev::OpenFile(path.c_str(), access::kReadWrite, 0,
                             disp | disposition::kCreateParents | disposition::kNoFollow, &code,
                             nullptr, options);
    std::string parent, name;
    splitLast(relative, parent, name);
    // The path names the destination itself, so there is no file to open.
    if (name.empty()) {
        code = err::kBadArgument;
        return nullptr;
    }
    bool complete = false;
    // In creating mode a failure throws, so `at` is a valid folder here.
    const int at = folder(parent, Walk::kCreate, complete);
    std::uint32_t systemError = 0;
    return detail::OpenFileAt(at, name.c_str(), path.c_str(), access::kReadWrite, disp, code,
                              systemError, options, createdModeOf(parent));
}

int *ZevDestinationTree::createdModeOf(const std::string &parent)
{
    // One slot serves one folder: it is reset to -1 whenever the parent differs from the last
    // call, so a value stored for one folder is never offered for another.
    if (parent != m_modeFolder) {
        m_modeFolder = parent;
        m_createdMode = -1;
    }
    return &m_createdMode;
}

ZevDestinationTree::NewFile ZevDestinationTree::CreateNewFile(const ZevString &path,
                                                              ZevPtr<ZevStream> &out,
                                                              std::uint16_t options)
{
    out.reset();
    std::string relative;
    // kUnknown tells the caller to fall back to the ordinary way of creating the file.
    if (path.Empty() || IsPathSeparator(path[path.Length() - 1]) || !below(path, relative))
        return NewFile::kUnknown;
    std::string parent, name;
    splitLast(relative, parent, name);
    if (name.empty())
        return NewFile::kUnknown;
    int at = -1;
    try {
        bool complete = false;
        // A missing parent folder is not created here; the walk stops and the result is kUnknown.
        at = folder(parent, Walk::kDeepest, complete);
        if (at < 0 || !complete)
            return NewFile::kUnknown;
    } catch (const ZevException &) {
        return NewFile::kUnknown; // a link on the way: the ordinary path reports it
    }
    std::int32_t code = 0;
    std::uint32_t systemError = 0;
    out = detail::OpenFileAt(at, name.c_str(), path.c_str(), access::kReadWrite,
                             disposition::kCreateNew, code, systemError, options,
                             createdModeOf(parent));
    if (out)
        return NewFile::kCreated;
    // Only EEXIST is reported as an existing file; every other failure is kUnknown.
    return systemError == EEXIST ? NewFile::kExists : NewFile::kUnknown;
}

bool ZevDestinationTree::CreateFolder(const ZevString &path)
{
    std::string relative;
    if (!below(path, relative))
        return FileSystem().CreateDirectories(path.c_str());
    bool complete = false;
    // An empty relative path returns the base, which is created when it is absent.
    return folder(relative, Walk::kCreate, complete) >= 0;
}

void ZevDestinationTree::SetFolderInfo(const ZevString &path, const ZevStat &record)
{
    std::string relative;
    if (!below(path, relative)) {
        FileSystem().SetFileInfo(path.c_str(), record);
        return;
    }
    int fd = -1;
    if (relative.empty()) {
        const int base = baseFolder(false);
        // The base is duplicated so that closing fd below leaves the cached base descriptor open.
        if (base >= 0)
            fd = ::dup(base);
    } else {
        std::string parent, name;
        splitLast(relative, parent, name);
        bool complete = false;
        const int at = folder(parent, Walk::kExisting, complete);
        if (at >= 0)
            fd = openat(at, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    }
    if (fd < 0)
        throw ZevFileException(MapError(detail::lastError()), path.c_str(), detail::lastError());
    // fd is closed whether ApplyRecord succeeds or throws.
    try {
        detail::ApplyRecord(fd, path.c_str(), record);
    } catch (...) {
        ::close(fd);
        throw;
    }
    ::close(fd);
}

bool ZevDestinationTree::DeleteFile(const ZevString &path)
{
    std::string relative;
    if (!below(path, relative))
        return FileSystem().DeleteFile(path.c_str());
    std::string parent, name;
    splitLast(relative, parent, name);
    bool complete = false;
    // A missing parent folder gives false. unlinkat with flags 0 removes a file or the link
    // itself, never a folder.
    const int at = folder(parent, Walk::kExisting, complete);
    return at >= 0 && unlinkat(at, name.c_str(), 0) == 0;
}

bool ZevDestinationTree::Stat(ZevStat &record, const ZevString &path)
{
    std::string relative;
    // A path that ends in a separator keeps the file system's own reading of it.
    const bool plain = !path.Empty() && !IsPathSeparator(path[path.Length() - 1]);
    if (plain && below(path, relative)) {
        std::string parent, name;
        splitLast(relative, parent, name);
        try {
            bool complete = false;
            // An empty name means the path is the base itself, which skips to the file system's
            // Stat below.
            const int at = name.empty() ? -1 : folder(parent, Walk::kDeepest, complete);
            if (!name.empty() && (at < 0 || !complete))
                return false; // a folder on the way is missing, and so is the file
            struct stat st {};
            if (at >= 0 && fstatat(at, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
                // The requested mask is saved and the record's mask cleared before FillRecord sets
                // it from what it fills.
                const std::uint16_t wanted = record.mask;
                record.mask = 0;
                record.SetName(ZevString::FromUtf8(name));
                detail::FillRecord(record, wanted, st, m_base + "/" + relative);
                return true;
            }
            // Failures other than a missing name fall through to the file system's Stat.
            if (at >= 0 && errno == ENOENT)
                return false;
        } catch (const ZevException &) {
            // A link or a name the walk refuses: the path itself decides, as it always did.
        }
    }
    return FileSystem().Stat(record, path.c_str(), nullptr);
}

bool ZevDestinationTree::RoomFor(const ZevString &path, std::uint64_t &bytes)
{
    std::string relative;
    if (!below(path, relative))
        return false;
    // The destination does not exist yet, so its nearest existing ancestor holds it: "/a/b/c"
    // tries "/a/b", then "/a", then "/"; a name without a slash tries ".".
    if (baseFolder(false) < 0) {
        // The destination is still to be made: its nearest existing ancestor holds it.
        std::string up = m_base;
        struct statvfs vfs {};
        for (;;) {
            const auto slash = up.find_last_of('/');
            if (slash == std::string::npos)
                up = ".";
            else
                up.resize(slash == 0 ? 1 : slash);
            if (statvfs(up.c_str(), &vfs) == 0) {
                // This is the space available to unprivileged users: free blocks times the
                // fragment size.
                bytes = static_cast<std::uint64_t>(vfs.f_bavail) * vfs.f_frsize;
                return true;
            }
            if (up == "." || up == "/")
                return false;
        }
    }
    std::string parent, name;
    splitLast(relative, parent, name);
    bool complete = false;
    // The deepest existing folder on the way lies on the file system that the file will go to.
    const int at = folder(parent, Walk::kDeepest, complete);
    struct statvfs vfs {};
    if (at < 0 || fstatvfs(at, &vfs) != 0)
        return false;
    bytes = static_cast<std::uint64_t>(vfs.f_bavail) * vfs.f_frsize;
    struct stat st {};
    // An existing regular file would be replaced, so its size counts as room: 1000 bytes free and
    // a 200-byte file give 1200.
    if (complete && !name.empty() && fstatat(at, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
        S_ISREG(st.st_mode))
        bytes += static_cast<std::uint64_t>(st.st_size);
    return true;
}

} // namespace zev
