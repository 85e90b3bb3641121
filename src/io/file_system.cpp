// The process-wide file-system object and the file stream, on POSIX.
#include "io/file_system.h"

#include "foundation/path.h"
#include "io/posix_status.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>
#include <vector>

namespace zev {
namespace detail {

// Every failure path below reads errno through this helper, so it must run before any other call
// that could change errno; the callers pass it twice in one throw, relying on nothing in between
// resetting it.
std::uint32_t lastError()
{
    return static_cast<std::uint32_t>(errno);
}

ZevTime fromTimespec(const timespec &ts)
{
    // An all-zero timespec maps to an unset ZevTime rather than to a real instant, so a stat that
    // reports no time stays "not set" in the record.
    if (ts.tv_sec == 0 && ts.tv_nsec == 0)
        return ZevTime();
    // The seconds are shifted by a fixed offset into ZevTime's own epoch, then the nanoseconds are
    // divided by 100; for example tv_nsec 999 adds 9 ticks, dropping the last 99 nanoseconds.
    return ZevTime(static_cast<std::uint64_t>(ts.tv_sec + 11644473600ll) *
                       ZevTime::kTicksPerSecond +
                   static_cast<std::uint64_t>(ts.tv_nsec) / 100);
}

timespec toTimespec(ZevTime time)
{
    timespec ts{};
    // Ticks are measured from kUnixEpoch and may be negative for a time before it.
    const auto ticks =
        static_cast<std::int64_t>(time.Get()) - static_cast<std::int64_t>(ZevTime::kUnixEpoch);
    ts.tv_sec = ticks / static_cast<std::int64_t>(ZevTime::kTicksPerSecond);
    std::int64_t rest = ticks % static_cast<std::int64_t>(ZevTime::kTicksPerSecond);
    // C++ division truncates toward zero, so a negative remainder is moved into the previous
    // second; for ticks = -1, tv_sec becomes -1 and tv_nsec (kTicksPerSecond - 1) * 100, keeping
    // tv_nsec in the range futimens accepts.
    if (rest < 0) {
        rest += ZevTime::kTicksPerSecond;
        --ts.tv_sec;
    }
    ts.tv_nsec = static_cast<long>(rest * 100);
    return ts;
}

std::uint32_t attributesOf(const struct stat &st, const std::string &path)
{
    std::uint32_t attributes = 0;
    if (S_ISDIR(st.st_mode))
        attributes |= attr::kDirectory;
    // Read-only follows the owner's write bit only; group and other bits are not looked at.
    if (!(st.st_mode & S_IWUSR))
        attributes |= attr::kReadOnly;
    auto slash = path.find_last_of('/');
    std::string_view name = slash == std::string::npos ? std::string_view(path)
                                                       : std::string_view(path).substr(slash + 1);
    // Only the last component counts: ".profile" is hidden, while "." (too short), ".." and a path
    // ending in "/" (empty name) are not.
    if (name.size() > 1 && name[0] == '.' && name != "..")
        attributes |= attr::kHidden;
    if (S_ISREG(st.st_mode))
        attributes |= attr::kArchive;
    // kNormal is given only when no other bit applies, for example to an owner-writable entry that
    // is neither a folder nor a regular file and has no leading dot.
    if (attributes == 0)
        attributes = attr::kNormal;
    return attributes;
}

// Fills the fields of `wanted` (the caller cleared the record's mask).
void FillRecord(ZevStat &record, std::uint16_t wanted, const struct stat &st,
                const std::string &path)
{
    if (wanted & stat_mask::kAttributes)
        record.SetAttributes(attributesOf(st, path));
    if (wanted & stat_mask::kLastAccessTime)
        record.SetTime(kTimeLastAccess, fromTimespec(st.st_atim));
    if (wanted & stat_mask::kLastWriteTime)
        record.SetTime(kTimeLastWrite, fromTimespec(st.st_mtim));
    // Creation time comes from statx on the path, not from `st`, so it needs a non-empty path and
    // may describe a different object if the name was replaced meanwhile; with no birth time the
    // field is left unset.
    if (wanted & stat_mask::kCreationTime) {
        // Birth time when the file system keeps one.
        struct statx sx {};
        if (!path.empty() &&
            statx(AT_FDCWD, path.c_str(), AT_SYMLINK_NOFOLLOW, STATX_BTIME, &sx) == 0 &&
            (sx.stx_mask & STATX_BTIME)) {
            timespec ts{sx.stx_btime.tv_sec, static_cast<long>(sx.stx_btime.tv_nsec)};
            record.SetTime(kTimeCreation, fromTimespec(ts));
        }
    }
    // Only regular files report a size; folders, links and devices report 0.
    if (wanted & stat_mask::kSize)
        record.SetSize(S_ISREG(st.st_mode) ? static_cast<std::uint64_t>(st.st_size) : 0);
    // User and group ids are cut to their low 16 bits.
    if (wanted & stat_mask::kUserId)
        record.SetUserId(static_cast<std::uint16_t>(st.st_uid));
    if (wanted & stat_mask::kGroupId)
        record.SetGroupId(static_cast<std::uint16_t>(st.st_gid));
    // The link type can be set only when `st` came from lstat or fstatat without following; a stat
    // that followed the link never shows S_ISLNK.
    if ((wanted & stat_mask::kLinkType) && S_ISLNK(st.st_mode))
        record.SetLinkType(kLinkSymbolic);
}

// Applies the requested times of `record` to an open descriptor or a path.
int ApplyTimes(int fd, const std::string &path, const ZevStat &record)
{
    timespec times[2];
    // UTIME_OMIT leaves that time untouched, so a record carrying only a write time does not reset
    // the access time.
    times[0].tv_nsec = UTIME_OMIT;
    times[1].tv_nsec = UTIME_OMIT;
    if (record.Has(stat_mask::kLastAccessTime) && record.lastAccessTime.IsSet())
        times[0] = toTimespec(record.lastAccessTime);
    if (record.Has(stat_mask::kLastWriteTime) && record.lastWriteTime.IsSet())
        times[1] = toTimespec(record.lastWriteTime);
    // With neither time set no system call is made and success is reported.
    if (times[0].tv_nsec == UTIME_OMIT && times[1].tv_nsec == UTIME_OMIT)
        return 0;
    // A descriptor wins over the path; the path form does not follow a link at the end, so the
    // link's own times change, not its target's.
    return fd >= 0 ? futimens(fd, times)
                   : utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW);
}

int OpenFlags(std::uint32_t accessMode, std::uint32_t disp)
{
    int flags = O_CLOEXEC;
    // Read-write needs both bits of kReadWrite; a mask with only the write bit opens write-only.
    if ((accessMode & access::kReadWrite) == access::kReadWrite)
        flags |= O_RDWR;
    else if (accessMode & access::kWrite)
        flags |= O_WRONLY;
    else
        flags |= O_RDONLY;
    // Only the low three bits choose the disposition; kOpenExisting and any unlisted value add
    // nothing, so the open fails when the name is absent.
    switch (disp & 0x7) {
    case disposition::kCreateNew:
        flags |= O_CREAT | O_EXCL;
        break;
    case disposition::kCreateAlways:
        flags |= O_CREAT | O_TRUNC;
        break;
    case disposition::kOpenAlways:
        flags |= O_CREAT;
        break;
    case disposition::kTruncateExisting:
        flags |= O_TRUNC;
        break;
    default:
        break;
    }
    return flags;
}

mode_t CreationMode(const ZevStat *record)
{
    // The mode passed to open is still reduced by the process umask.
    if (record && record->Has(stat_mask::kAttributes) && (record->attributes & attr::kReadOnly))
        return 0444;
    return 0666;
}

int OpenNoFollow(int folder, const char *name, int flags, mode_t mode)
{
    int fd = openat(folder, name, flags | O_NOFOLLOW, mode);
    // Without O_CREAT a link at the end simply fails with ELOOP; the replacing below happens only
    // for opens that may create.
    if (fd >= 0 || errno != ELOOP || !(flags & O_CREAT))
        return fd;
    // A link where the file goes is replaced, never written through.
    struct stat st {};
    // ELOOP can also come from a loop among earlier components; when the last name is not itself a
    // link it is left alone and ELOOP is reported again.
    if (fstatat(folder, name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISLNK(st.st_mode)) {
        errno = ELOOP;
        return -1;
    }
    if (unlinkat(folder, name, 0) != 0)
        return -1;
    // O_EXCL makes the second open fail with EEXIST if anything, a new link included, took the
    // name after the unlink, so the file is never written through a link.
    return openat(folder, name, flags | O_NOFOLLOW | O_EXCL, mode);
}

mode_t ProcessUmask()
{
    // umask() can only be read by setting it, which would race with other threads creating
    // files; the kernel shows it in /proc. The fallback runs once, before any worker exists.
    static const mode_t mask = [] {
        std::ifstream status("/proc/self/status");
        std::string line;
        while (std::getline(status, line)) {
            // The value after "Umask:" is octal; strtoul skips the tab before it.
            if (line.rfind("Umask:", 0) == 0)
                return static_cast<mode_t>(std::strtoul(line.c_str() + 6, nullptr, 8) & 0777);
        }
        // The fallback reads the mask by setting and restoring it; the function-local static
        // guarantees this runs at most once.
        const mode_t old = umask(022);
        umask(old);
        return old;
    }();
    return mask;
}

mode_t ModeFor(const struct stat &st, std::uint32_t attributes)
{
    // Only read-only has a meaning here; hidden, system and archive are accepted and ignored.
    // Attributes of entries made on Unix carry the permission bits in their high half (with the
    // file-type bits): those are restored as tar restores them for ordinary users, through the
    // umask, so that no archive leaves world-writable files or folders behind.
    mode_t mode = st.st_mode & 07777;
    // The high 16 bits carry a Unix mode only when its file-type field (the bits of 0170000) is
    // non-zero; otherwise the current permission bits are kept.
    const std::uint32_t unixMode = attributes >> 16;
    // For example a high half of 0100777 with umask 022 gives 0755.
    if (unixMode & 0170000)
        mode = static_cast<mode_t>(unixMode & 0777) & ~ProcessUmask();
    // A read-only entry loses every write bit, even those just taken from the Unix mode; an entry
    // without a Unix mode that is not read-only gets the owner's write bit back.
    if (attributes & 0x20A7 & attr::kReadOnly)
        mode &= static_cast<mode_t>(~(S_IWUSR | S_IWGRP | S_IWOTH));
    else if (!(unixMode & 0170000))
        mode |= S_IWUSR;
    // Folders always keep rwx for the owner, whatever the archive asked, so their contents can
    // still be created.
    if (S_ISDIR(st.st_mode))
        mode |= S_IRWXU; // a folder the owner cannot enter or fill would break extraction
    return mode;
}

void ApplyRecord(int fd, const char16_t *path, const ZevStat &record, int knownMode)
{
    // Times are applied before the mode, through the descriptor, so a mode without write bits does
    // not get in the way.
    if (record.mask & stat_mask::kAnyTime) {
        if (ApplyTimes(fd, std::string(), record) != 0)
            throw ZevFileException(MapError(lastError()), path, lastError());
    }
    if (record.mask & stat_mask::kAttributes) {
        struct stat st {};
        // A known creation mode stands in for fstat: the record is treated as a regular file with
        // those bits, so ModeFor never takes its folder branch here.
        if (knownMode >= 0)
            st.st_mode = S_IFREG | static_cast<mode_t>(knownMode & 07777);
        else if (fstat(fd, &st) != 0)
            throw ZevFileException(MapError(lastError()), path, lastError());
        const mode_t mode = ModeFor(st, record.attributes);
        // fchmod is called only when the mode would change, which saves a system call per file on
        // the common path.
        if (mode != (st.st_mode & 07777) && fchmod(fd, mode) != 0)
            throw ZevFileException(MapError(lastError()), path, lastError());
    }
}

} // namespace detail

namespace {

using detail::ApplyTimes;
using detail::attributesOf;
using detail::FillRecord;
using detail::lastError;

class PosixFileSystem final : public ZevImpl<ZevFileSystem> {
public:
    // No extra interface is offered; every id gives null.
    void *QueryInterface(std::uint32_t) override { return nullptr; }

    bool IsUnicode() override { return true; }

    bool IsDirectory(const char16_t *path) override
    {
        if (!path)
            throw ZevException(err::kBadArgument);
        std::uint32_t attributes = 0;
        // GetAttributes follows links, so a link to a folder counts as a folder.
        return GetAttributes(attributes, path) && (attributes & attr::kDirectory);
    }

    bool CreateDirectories(const char16_t *path) override
    {
        if (!path)
            throw ZevException(err::kBadArgument);
        std::string p = SystemPath(path);
        // Trailing separators are dropped but a lone "/" is kept: "a/b//" becomes "a/b".
        while (p.size() > 1 && p.back() == '/')
            p.pop_back();
        return createFolders(p);
    }

    bool DeleteFile(const char16_t *path) override
    {
        if (!path)
            throw ZevException(err::kBadArgument);
        // unlink removes a link itself, never its target.
        return unlink(SystemPath(path).c_str()) == 0;
    }

    bool RemoveDirectory(const char16_t *path, bool recurse) override
    {
        if (!path)
            throw ZevException(err::kBadArgument);
        return removeTree(SystemPath(path), recurse);
    }

    void GetFullPath(ZevString &out, const char16_t *path) override
    {
        // `out` must not share storage with `path`, since assigning it would change the input
        // while it is read.
        if (!path || &out.Data()[0] == path)
            throw ZevException(err::kBadArgument);
        std::error_code ec;
        auto full = std::filesystem::absolute(SystemPath(path), ec);
        if (ec)
            throw ZevFileException(MapError(static_cast<std::uint32_t>(ec.value())), path,
                                   static_cast<std::uint32_t>(ec.value()));
        // absolute prefixes the current folder and lexically_normal folds "." and ".." by text
        // only, without looking at links: "a/../b" becomes the current folder plus "/b".
        std::string text = full.lexically_normal().string();
        // lexically_normal keeps a trailing "/" only when the input had one; keep that.
        out = ZevString::FromUtf8(text);
    }

    void GetShortPath(ZevString &out, const char16_t *path) override
    {
        // There are no separate short names on this platform: the full name is the short one.
        GetFullPath(out, path);
    }

    bool GetAttributes(std::uint32_t &out, const char16_t *path) override
    {
        if (!path)
            throw ZevException(err::kBadArgument);
        std::string p = SystemPath(path);
        struct stat st {};
        // stat follows a link; a link whose target is missing still reports through lstat, as the
        // link.
        if (stat(p.c_str(), &st) != 0 && lstat(p.c_str(), &st) != 0)
            return false;
        out = attributesOf(st, p);
        return true;
    }

    void SetAttributes(const char16_t *path, std::uint32_t attributes) override
    {
        if (!path)
            throw ZevException(err::kBadArgument);
        std::string p = SystemPath(path);
        struct stat st {};
        // lstat, not stat, so the check below sees the link rather than its target.
        if (lstat(p.c_str(), &st) != 0)
            throw ZevFileException(MapError(lastError()), path, lastError());
        // A link's mode means nothing, and changing it would change its target's.
        if (S_ISLNK(st.st_mode))
            return;
        const mode_t mode = detail::ModeFor(st, attributes);
        if (mode != (st.st_mode & 07777) && chmod(p.c_str(), mode) != 0)
            throw ZevFileException(MapError(lastError()), path, lastError());
    }

    bool Stat(ZevStat &record, const char16_t *path, ZevStat *) override
    {
        if (!path)
            throw ZevException(err::kBadArgument);
        // An empty path is reported as not found rather than as an error.
        if (!*path)
            return false;
        std::string p = SystemPath(path);
        // A path ending in "/" is looked up without the separator, so lstat sees a link named that
        // way as the link itself.
        while (p.size() > 1 && p.back() == '/')
            p.pop_back();
        struct stat st {};
        if (lstat(p.c_str(), &st) != 0)
            return false;
        // The caller's mask says which fields it wants; it is cleared so that only the fields
        // actually filled end up marked.
        const std::uint16_t wanted = record.mask;
        record.mask = 0;
        // The name is always filled: the last component, as a directory search reports it.
        record.SetName(ZevString(LastComponent(path, WideLength(path))));
        FillRecord(record, wanted, st, p);
        return true;
    }

    void SetFileInfo(const char16_t *path, const ZevStat &record) override
    {
        if (!path)
            throw ZevException(err::kBadArgument);
        std::string p = SystemPath(path);
        if (record.mask & stat_mask::kAnyTime) {
            // A folder's times failing to apply is tolerated; for any other entry it throws.
            if (ApplyTimes(-1, p, record) != 0 && !(record.IsDirectory()))
                throw ZevFileException(MapError(lastError()), path, lastError());
        }
        if (record.mask & stat_mask::kAttributes)
            SetAttributes(path, record.attributes);
    }

    bool GetFreeSpace(const char16_t *rootPath, std::uint64_t &out) override
    {
        if (!rootPath)
            throw ZevException(err::kBadArgument);
        struct statvfs vfs {};
        if (statvfs(SystemPath(rootPath).c_str(), &vfs) != 0)
            return false;
        // f_bavail counts the blocks an unprivileged process may use, multiplied by the fragment
        // size to give bytes.
        out = static_cast<std::uint64_t>(vfs.f_bavail) * vfs.f_frsize;
        return true;
    }

    bool GetVolumeSerial(ZevString &out, std::int32_t flag) override
    {
        // Only flag 0 is accepted, and no serial is ever given.
        if (flag != 0)
            throw ZevException(err::kBadArgument);
        out = ZevString();
        return false;
    }

    void GetTempPath(ZevString &out) override
    {
        const char *dir = std::getenv("TMPDIR");
        // TMPDIR unset or empty falls back to "/tmp"; the result always ends in "/".
        std::string path = (dir && *dir) ? dir : "/tmp";
        if (path.back() != '/')
            path += '/';
        out = ZevString::FromUtf8(path);
    }

    void GetTempFileName(ZevString &out, const char16_t *folder) override
    {
        if (!folder || !*folder)
            throw ZevException(err::kBadArgument);
        std::uint32_t error = 0;
        // The requested folder is tried first, then the temporary folder; the error of the last
        // attempt is reported against the requested folder.
        if (makeTemp(out, SystemPath(folder), error))
            return;
        ZevString temp;
        GetTempPath(temp);
        if (makeTemp(out, SystemPath(temp.c_str()), error))
            return;
        throw ZevFileException(MapError(error), folder, error);
    }

    std::int32_t Reserved(void *, void *, void *) override { return 0; }

    void GetCurrentDirectory(ZevString &out) override
    {
        std::error_code ec;
        auto cwd = std::filesystem::current_path(ec);
        if (ec)
            throw ZevFileException(MapError(static_cast<std::uint32_t>(ec.value())), nullptr,
                                   static_cast<std::uint32_t>(ec.value()));
        out = ZevString::FromUtf8(cwd.string());
    }

    bool MoveFile(const char16_t *from, const char16_t *to) override
    {
        if (!from || !to)
            throw ZevException(err::kBadArgument);
        // rename replaces an existing target in one step.
        if (rename(SystemPath(from).c_str(), SystemPath(to).c_str()) == 0)
            return true;
        // A move across file systems returns false instead of throwing, leaving the copy to the
        // caller.
        if (errno == EXDEV)
            return false;
        throw ZevFileException(MapError(lastError()), from, lastError());
    }

    std::uint32_t GetDriveType(const char16_t *path) override
    {
        if (!path)
            throw ZevException(err::kBadArgument);
        std::string p = SystemPath(path);
        // Paths under the usual mount points for removable media are judged by their text alone,
        // without touching the disk.
        if (p.rfind("/media/", 0) == 0 || p.rfind("/run/media/", 0) == 0)
            return kDriveRemovable;
        struct stat st {};
        if (stat(p.c_str(), &st) != 0)
            return kDriveUnknown;
        // A block device that reports itself removable in /sys/block.
        const std::string device = "/sys/dev/block/" + std::to_string(major(st.st_dev)) + ":" +
                                   std::to_string(minor(st.st_dev));
        // A partition's flag sits on its parent disk; a whole disk has its own.
        std::ifstream removable(device + "/../removable");
        // When no parent flag can be read the device is taken as a whole disk and its own flag is
        // read; a flag that cannot be read counts as fixed.
        if (!removable) {
            std::ifstream direct(device + "/removable");
            int flag = 0;
            if (direct >> flag && flag == 1)
                return kDriveRemovable;
            return kDriveFixed;
        }
        int flag = 0;
        if (removable >> flag && flag == 1)
            return kDriveRemovable;
        return kDriveFixed;
    }

    void GetVolumeLabel(ZevString &out, const char16_t *path) override
    {
        if (!path)
            throw ZevException(err::kBadArgument);
        // Volume labels are not used on this platform.
        out = ZevString();
    }

    void SetVolumeLabel(const char16_t *path, const char16_t *) override
    {
        throw ZevFileException(err::kFileSystem, path, ENOTSUP);
    }

    // The share mode is ignored: POSIX opens have no sharing rules.
    std::int32_t OpenHandle(int &fd, const char16_t *path, std::uint32_t accessMode, std::uint32_t,
                            std::uint32_t disp, const ZevStat *record,
                            std::uint32_t &systemError) override
    {
        fd = -1;
        systemError = 0;
        const int flags = detail::OpenFlags(accessMode, disp);
        const mode_t mode = detail::CreationMode(record);
        std::string p = SystemPath(path);
        // With kNoFollow a link at the end is never opened through, and is replaced when the open
        // may create.
        int handle = (disp & disposition::kNoFollow)
                         ? detail::OpenNoFollow(AT_FDCWD, p.c_str(), flags, mode)
                         : ::open(p.c_str(), flags, mode);
        if (handle < 0) {
            systemError = lastError();
            return MapError(systemError);
        }
        struct stat st {};
        // A folder is refused even for reading, reported as EISDIR and access denied, so every
        // descriptor handed out is a non-folder.
        if (fstat(handle, &st) == 0 && S_ISDIR(st.st_mode)) {
            ::close(handle);
            systemError = EISDIR;
            return err::kAccessDenied;
        }
        fd = handle;
        return 0;
    }

private:
    static bool isFolder(const std::string &path)
    {
        struct stat st {};
        // stat follows links, so a link to a folder counts as an existing folder.
        return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
    }

    // A loop, not a recursion per level: names of tens of thousands of levels must not exhaust
    // the stack. Goes up to the deepest folder that exists, then creates downwards.
    static bool createFolders(std::string &path)
    {
        if (path.empty())
            return false;
        std::vector<std::size_t> missing; // ends of the prefixes still to create
        std::size_t end = path.size();
        for (;;) {
            std::string prefix = path.substr(0, end);
            // EEXIST alone is not enough: a file holding the name must not pass as a folder.
            if (mkdir(prefix.c_str(), 0777) == 0 || (errno == EEXIST && isFolder(prefix)))
                break;
            // Any failure but ENOENT ends the walk; the prefix may still be a folder (EACCES on an
            // existing one), which counts as success.
            if (errno != ENOENT)
                return isFolder(prefix);
            missing.push_back(end);
            // For "/a/b/c" with only "/a" present, ends 6 and 4 are pushed, then "/a" stops the
            // walk, and "/a/b" and "/a/b/c" are made in that order.
            const auto slash = path.find_last_of('/', end - 1);
            // A missing first component, or reaching the root, cannot be created from above, so
            // the call fails.
            if (slash == std::string::npos || slash == 0)
                return false;
            end = slash;
            // Runs of separators are skipped, so "a//b" tries "a" next rather than "a/".
            while (end > 1 && path[end - 1] == '/')
                --end;
        }
        while (!missing.empty()) {
            const std::string prefix = path.substr(0, missing.back());
            missing.pop_back();
            // EEXIST here means something else made the folder meanwhile, which is accepted when
            // it is a folder.
            if (mkdir(prefix.c_str(), 0777) != 0 && !(errno == EEXIST && isFolder(prefix)))
                return false;
        }
        return true;
    }

    bool removeTree(const std::string &path, bool recurse)
    {
        if (recurse) {
            DIR *dir = opendir(path.c_str());
            if (dir) {
                // A read-only folder cannot lose its entries: make it writable first.
                struct stat self {};
                // Only the owner's write bit is checked; owner rwx is added to the existing bits.
                if (stat(path.c_str(), &self) == 0 && !(self.st_mode & S_IWUSR))
                    chmod(path.c_str(), (self.st_mode & 07777) | S_IRWXU);
                int failures = 0;
                while (dirent *entry = readdir(dir)) {
                    std::string name = entry->d_name;
                    if (name == "." || name == "..")
                        continue;
                    std::string child = path + "/" + name;
                    struct stat st {};
                    // lstat means a link to a folder is unlinked, never descended into; an entry
                    // that vanished is skipped.
                    if (lstat(child.c_str(), &st) != 0)
                        continue;
                    if (S_ISDIR(st.st_mode)) {
                        // Unlike createFolders this recurses once per level.
                        if (!removeTree(child, true))
                            ++failures;
                    } else if (unlink(child.c_str()) != 0 && errno != ENOENT) {
                        ++failures;
                    }
                }
                closedir(dir);
                // Any child left behind makes the folder non-empty, so rmdir is not attempted.
                if (failures)
                    return false;
            }
        }
        // A folder that could not be opened is still handed to rmdir, which succeeds only if it is
        // empty.
        return rmdir(path.c_str()) == 0;
    }

    bool makeTemp(ZevString &out, std::string folder, std::uint32_t &error)
    {
        if (folder.empty())
            folder = ".";
        if (folder.back() != '/')
            folder += '/';
        std::string templ = folder + "ZevXXXXXX";
        // mkstemp replaces the six X characters in place and creates the file exclusively.
        int fd = mkstemp(templ.data());
        if (fd < 0) {
            error = lastError();
            return false;
        }
        ::close(fd);
        out = ZevString::FromUtf8(templ);
        return true;
    }
};

ZevPtr<ZevFileSystem> &fileSystemSlot()
{
    // Created on first use and kept for the process's life.
    static ZevPtr<ZevFileSystem> instance = ZevMake<PosixFileSystem>();
    return instance;
}

} // namespace

std::string SystemPath(const char16_t *path)
{
    std::string p = ZevString(path).Utf8();
    for (char &c : p) {
        // Every backslash becomes a separator, so a backslash can never be part of a name here.
        if (c == '\\')
            c = '/';
    }
    return p;
}

std::int32_t MapError(std::uint32_t systemError)
{
    switch (systemError) {
    case 0:
        return 0;
    case ENOENT:
    case ENXIO:
    case ENODEV:
        return err::kNotFound;
    case ENOTDIR:
        // ZevFile::Open treats this code like kNotFound when it decides to create the missing
        // parents and open again.
        return err::kFolderNotFound;
    case ESPIPE:
        return err::kSeekFailed;
    case EIO:
        return err::kReadFailed;
    case ENOSPC:
    case EFBIG:
    case EDQUOT:
        return err::kWriteFailed;
    case EACCES:
    case EPERM:
    case EISDIR:
        return err::kAccessDenied;
    case ETXTBSY:
        return err::kInUse;
    case EROFS:
        return err::kWriteProtected;
    case EBUSY:
        return err::kCurrentFolder;
    case EEXIST:
    case ENOTEMPTY:
        return err::kExists;
    // Any errno not listed maps to the generic file-system code.
    default:
        return err::kFileSystem;
    }
}

ZevFileSystem &FileSystem()
{
    auto &slot = fileSystemSlot();
    // Every caller shares the one object held by fileSystemSlot.
    return *slot;
}

} // namespace zev
