// The file stream: a ZevStream over one open descriptor.
#include "io/file_system.h"

#include "io/posix_status.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace zev {
namespace {

using detail::lastError;

class ZevFile final : public ZevImpl<ZevStream, ZevFileInfo>, public ZevReadView {
public:
    static constexpr std::uint32_t kClassId = 139;

    ~ZevFile() override
    {
        try {
            Close();
        } catch (...) {
        }
    }

    // Opens the file; 0 or the engine code (errno in systemError).
    std::int32_t Open(const char16_t *path, std::uint32_t accessMode, std::uint32_t shareMode,
                      std::uint32_t flags, const ZevStat *record, std::uint16_t options,
                      std::uint32_t &systemError)
    {
        ZevFileSystem &fs = FileSystem();
        const std::uint32_t disp = flags & 0x7;
        const std::uint32_t openDisp = flags & (0x7 | disposition::kNoFollow);
        int fd = -1;
        std::int32_t code =
            fs.OpenHandle(fd, path, accessMode, shareMode, openDisp, record, systemError);
        if ((code == err::kFolderNotFound || code == err::kNotFound) &&
            (flags & disposition::kCreateParents) && disp != disposition::kOpenExisting &&
            disp != disposition::kTruncateExisting) {
            ZevString folder(path);
            std::int32_t cut = folder.FindLastOf(u"/\\");
            if (cut > 0) {
                folder.Truncate(static_cast<std::uint32_t>(cut));
                if (fs.CreateDirectories(folder.c_str()))
                    code = fs.OpenHandle(fd, path, accessMode, shareMode, openDisp, record,
                                         systemError);
            }
        }
        if (code != 0)
            return code;
        Adopt(fd, path, accessMode, shareMode, disp, options);
        if (record && disp != disposition::kOpenAlways && (record->mask & stat_mask::kAnyTime)) {
            if (detail::ApplyTimes(m_fd, std::string(), *record) != 0)
                throw ZevFileException(MapError(lastError()), path, lastError());
        }
        return 0;
    }

    // Takes an open descriptor over as this file's.
    void Adopt(int fd, const char16_t *path, std::uint32_t accessMode, std::uint32_t shareMode,
               std::uint32_t disp, std::uint16_t options)
    {
        m_fd = fd;
        m_path = ZevString(path);
        m_access = accessMode;
        m_share = shareMode;
        m_disposition = disp;
        m_options = options;
        m_atEnd = false;
        m_ahead.reset();
        m_aheadLength = 0;
        // A file only read, which nobody was allowed to write meanwhile, is read ahead: the
        // ZIP reader's header reads and seeks, a few per entry, then cost no system call each.
        m_readAhead = false;
        if (!(accessMode & access::kWrite) && !(shareMode & share::kWrite) &&
            !(options & file_option::kNotOwned)) {
            const off_t pos = ::lseek(fd, 0, SEEK_CUR);
            if (pos >= 0) {
                m_readAhead = true;
                m_pos = static_cast<std::uint64_t>(pos);
            }
        }
    }

    void *QueryInterface(std::uint32_t id) override
    {
        if (id == kClassId || id == ZevStream::kInterfaceId)
            return static_cast<ZevStream *>(this);
        if (id == ZevFileInfo::kInterfaceId)
            return static_cast<ZevFileInfo *>(this);
        return nullptr;
    }

    std::uint32_t Read(void *buffer, std::uint32_t count) override
    {
        ensureOpen();
        if (!buffer)
            throw ZevException(err::kBadArgument);
        m_atEnd = false;
        auto *bytes = static_cast<std::uint8_t *>(buffer);
        if (m_readAhead)
            return readAhead(bytes, count);
        std::uint32_t total = 0;
        while (total < count) {
            ssize_t got = ::read(m_fd, bytes + total, count - total);
            if (got < 0) {
                if (errno == EINTR)
                    continue;
                throw ZevFileException(MapError(lastError()), m_path.c_str(), lastError());
            }
            if (got == 0) {
                m_atEnd = true;
                break;
            }
            total += static_cast<std::uint32_t>(got);
        }
        return total;
    }

    // The view: bytes lent from the read-ahead buffer, refilled by one pread when the position
    // leaves it, so a decrypting filter reads the archive with no copy of its own. A file not
    // read ahead reads into the same buffer and lends from there.
    bool CanLend() override { return true; }
    std::uint32_t Lend(const std::uint8_t **data, std::uint32_t count) override
    {
        ensureOpen();
        if (!data)
            throw ZevException(err::kBadArgument);
        if (!m_ahead)
            m_ahead = std::make_unique<std::uint8_t[]>(kAheadSize);
        *data = m_ahead.get();
        if (!m_readAhead)
            return Read(m_ahead.get(), std::min(count, kAheadSize));
        m_atEnd = false;
        if (count == 0)
            return 0;
        if (!(m_aheadLength != 0 && m_pos >= m_aheadStart &&
              m_pos < m_aheadStart + m_aheadLength)) {
            const std::uint32_t got = readAt(m_ahead.get(), kAheadSize);
            if (got == 0) {
                m_atEnd = true;
                return 0;
            }
            m_aheadStart = m_pos;
            m_aheadLength = got;
        }
        const auto at = static_cast<std::uint32_t>(m_pos - m_aheadStart);
        const std::uint32_t n = std::min(count, m_aheadLength - at);
        *data = m_ahead.get() + at;
        m_pos += n;
        return n;
    }

    std::uint32_t Write(const void *buffer, std::uint32_t count) override
    {
        ensureOpen();
        if (count == 0)
            return 0;
        if (!buffer)
            throw ZevException(err::kBadArgument);
        auto *bytes = static_cast<const std::uint8_t *>(buffer);
        std::uint32_t total = 0;
        while (total < count) {
            ssize_t put = ::write(m_fd, bytes + total, count - total);
            if (put < 0) {
                if (errno == EINTR)
                    continue;
                // A full volume is reported by a short count: the caller decides (a split
                // archive moves on to the next part), unless it has nowhere else to go.
                if ((errno == ENOSPC || errno == EDQUOT) &&
                    !(m_options & file_option::kFailWhenFull))
                    return total;
                throw ZevFileException(MapError(lastError()), m_path.c_str(), lastError());
            }
            if (put == 0)
                return total;
            total += static_cast<std::uint32_t>(put);
        }
        return total;
    }

    void Flush() override
    {
        // The descriptor has no user-space buffer; the kernel's copy is what every reader sees.
    }

    std::uint64_t Seek(std::int64_t offset, int origin, std::int32_t volume) override
    {
        ensureOpen();
        if (volume != 0 && volume != -1 && volume != kCurrentVolume)
            throw ZevException(err::kBadSeek);
        if (m_readAhead && origin != kSeekEnd) {
            const std::int64_t base = origin == kSeekCurrent ? static_cast<std::int64_t>(m_pos) : 0;
            if (offset < 0 && base < -offset)
                throw ZevFileException(err::kSeekFailed, m_path.c_str(), EINVAL);
            m_pos = static_cast<std::uint64_t>(base + offset);
            return m_pos;
        }
        const int whence = origin == kSeekCurrent ? SEEK_CUR
                           : origin == kSeekEnd   ? SEEK_END
                                                  : SEEK_SET;
        off_t pos = ::lseek(m_fd, static_cast<off_t>(offset), whence);
        if (pos < 0)
            throw ZevFileException(err::kSeekFailed, m_path.c_str(), lastError());
        if (m_readAhead)
            m_pos = static_cast<std::uint64_t>(pos);
        return static_cast<std::uint64_t>(pos);
    }

    std::uint64_t Tell() override { return Seek(0, kSeekCurrent, kCurrentVolume); }
    std::int32_t GetVolumeIndex() override { return 0; }
    std::int32_t GetVolumeCount() override { return 1; }
    bool IsOpen() override { return m_fd >= 0; }

    void Reopen(ZevPtr<ZevStream> &out) override
    {
        out.reset();
        if (m_path.Empty())
            return;
        auto file = ZevMake<ZevFile>();
        std::uint32_t systemError = 0;
        std::int32_t code = file->Open(m_path.c_str(), m_access, m_share,
                                       disposition::kOpenExisting, nullptr, 0, systemError);
        if (code != 0)
            throw ZevFileException(code, m_path.c_str(), systemError);
        file->Seek(static_cast<std::int64_t>(Tell()), kSeekBegin, GetVolumeIndex());
        out = file.get();
    }

    void Close() override
    {
        if (m_fd < 0)
            return;
        Flush();
        m_ahead.reset();
        m_aheadLength = 0;
        if (m_options & file_option::kNotOwned) {
            m_fd = -1;
            return;
        }
        // Some file systems (network, quota) report lost data only here; EINTR still closes.
        const bool failed = ::close(m_fd) != 0 && errno != EINTR;
        const std::uint32_t error = lastError();
        m_fd = -1;
        if (m_options & file_option::kDeleteOnClose)
            FileSystem().DeleteFile(m_path.c_str());
        ZevString path = std::move(m_path);
        m_path = ZevString();
        if (failed && (m_access & access::kWrite)) {
            const bool full = error == ENOSPC || error == EDQUOT || error == EFBIG;
            throw ZevFileException(full ? err::kWriteFailed : err::kShortWrite, path.c_str(),
                                   error);
        }
    }

    void SetStatus(const ZevStat &record) override
    {
        ensureOpen();
        detail::ApplyRecord(m_fd, m_path.c_str(), record);
    }

    void SetSize(std::uint64_t size) override
    {
        ensureOpen();
        Seek(static_cast<std::int64_t>(size), kSeekBegin, kCurrentVolume);
        if (::ftruncate(m_fd, static_cast<off_t>(size)) != 0)
            throw ZevFileException(MapError(lastError()), m_path.c_str(), lastError());
    }

    std::uint32_t GetCapabilities(ZevStat *record) override { return GetStatus(record); }

    void SetSizeRelative(std::int64_t delta) override
    {
        ensureOpen();
        const std::uint64_t pos = Seek(delta, kSeekCurrent, kCurrentVolume);
        if (::ftruncate(m_fd, static_cast<off_t>(pos)) != 0)
            throw ZevFileException(MapError(lastError()), m_path.c_str(), lastError());
    }

    void CopyTo(ZevStream *target, std::uint64_t size, std::uint64_t *bytesRead,
                std::uint64_t *bytesWritten) override
    {
        CopyStream(*this, target, size, bytesRead, bytesWritten);
    }

    std::uint32_t GetStatus(ZevStat *record) override
    {
        ensureOpen();
        std::uint32_t caps = cap::kTell | cap::kSeekable;
        if (m_atEnd)
            caps |= cap::kAtEnd;
        if (m_access & access::kRead)
            caps |= cap::kReadable | cap::kReopenable;
        if (m_access & access::kWrite)
            caps |= cap::kWritable | cap::kSizable;
        if (m_share & (share::kRead | share::kWrite))
            caps |= cap::kShared;
        if (record) {
            const std::uint16_t wanted = record->mask;
            record->mask = 0;
            ZevString full;
            FileSystem().GetFullPath(full, m_path.c_str());
            record->SetName(full);
            if (wanted & (stat_mask::kAttributes | stat_mask::kAnyTime | stat_mask::kSize)) {
                struct stat st {};
                if (fstat(m_fd, &st) != 0)
                    throw ZevFileException(MapError(lastError()), m_path.c_str(), lastError());
                detail::FillRecord(
                    *record,
                    wanted & (stat_mask::kAttributes | stat_mask::kAnyTime | stat_mask::kSize), st,
                    SystemPath(m_path.c_str()));
            }
        }
        return caps;
    }

private:
    static constexpr std::uint32_t kAheadSize = 65536;

    // Reads at m_pos: small reads through the read-ahead buffer, large ones straight into the
    // caller's memory. The descriptor's own position is never used.
    std::uint32_t readAhead(std::uint8_t *bytes, std::uint32_t count)
    {
        std::uint32_t total = 0;
        while (total < count) {
            if (m_aheadLength != 0 && m_pos >= m_aheadStart &&
                m_pos < m_aheadStart + m_aheadLength) {
                const auto at = static_cast<std::uint32_t>(m_pos - m_aheadStart);
                const std::uint32_t n = std::min(count - total, m_aheadLength - at);
                std::memcpy(bytes + total, m_ahead.get() + at, n);
                total += n;
                m_pos += n;
                continue;
            }
            const std::uint32_t wanted = count - total;
            const bool direct = wanted >= kAheadSize;
            if (!direct && !m_ahead)
                m_ahead = std::make_unique<std::uint8_t[]>(kAheadSize);
            std::uint8_t *into = direct ? bytes + total : m_ahead.get();
            const std::uint32_t size = direct ? wanted : kAheadSize;
            const std::uint32_t got = readAt(into, size);
            if (got == 0) {
                m_atEnd = true;
                break;
            }
            if (direct) {
                total += got;
                m_pos += got;
            } else {
                m_aheadStart = m_pos;
                m_aheadLength = got;
            }
        }
        return total;
    }

    // One pread of up to `size` bytes at m_pos; 0 at the end.
    std::uint32_t readAt(std::uint8_t *into, std::uint32_t size)
    {
        ssize_t got;
        do
            got = ::pread(m_fd, into, size, static_cast<off_t>(m_pos));
        while (got < 0 && errno == EINTR);
        if (got < 0)
            throw ZevFileException(MapError(lastError()), m_path.c_str(), lastError());
        return static_cast<std::uint32_t>(got);
    }

    void ensureOpen() const
    {
        if (m_fd < 0)
            throw ZevException(err::kStreamNotOpen);
    }

    ZevString m_path;
    int m_fd = -1;
    std::uint32_t m_access = 0;
    std::uint32_t m_share = 0;
    std::uint32_t m_disposition = 0;
    bool m_atEnd = true;
    std::uint16_t m_options = 0;
    bool m_readAhead = false;
    std::uint64_t m_pos = 0; // the position while reading ahead
    std::unique_ptr<std::uint8_t[]> m_ahead;
    std::uint64_t m_aheadStart = 0;
    std::uint32_t m_aheadLength = 0;
};

} // namespace

ZevPtr<ZevStream> OpenFile(const char16_t *path, std::uint32_t accessMode, std::uint32_t shareMode,
                           std::uint32_t flags, std::int32_t *outCode, const ZevStat *record,
                           std::uint16_t options)
{
    if (!path || !*path)
        throw ZevException(err::kBadArgument);
    auto file = ZevMake<ZevFile>();
    std::uint32_t systemError = 0;
    const std::int32_t code =
        file->Open(path, accessMode, shareMode, flags, record, options, systemError);
    if (outCode)
        *outCode = code;
    if (code != 0) {
        if (outCode)
            return nullptr;
        throw ZevFileException(code, path, systemError);
    }
    return ZevPtr<ZevStream>(file.get());
}

namespace detail {

ZevPtr<ZevStream> OpenFileAt(int folder, const char *name, const char16_t *path,
                             std::uint32_t accessMode, std::uint32_t disp, std::int32_t &code,
                             std::uint32_t &systemError, std::uint16_t options)
{
    code = 0;
    systemError = 0;
    const int fd = OpenNoFollow(folder, name, OpenFlags(accessMode, disp), CreationMode(nullptr));
    if (fd < 0) {
        systemError = lastError();
        code = MapError(systemError);
        return nullptr;
    }
    // Only a read-only open can succeed on a folder (opening one for writing fails with EISDIR).
    struct stat st {};
    if (!(accessMode & access::kWrite) && fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
        ::close(fd);
        systemError = EISDIR;
        code = err::kAccessDenied;
        return nullptr;
    }
    auto file = ZevMake<ZevFile>();
    file->Adopt(fd, path, accessMode, 0, disp & 0x7, options);
    return ZevPtr<ZevStream>(file.get());
}

} // namespace detail

ZevPtr<ZevStream> CreateTempFile(const char16_t *folder, std::int32_t *outCode,
                                 std::uint16_t options)
{
    ZevString name;
    try {
        FileSystem().GetTempFileName(name, folder);
    } catch (const ZevException &e) {
        if (outCode) {
            *outCode = e.code;
            return nullptr;
        }
        throw;
    }
    return OpenFile(name.c_str(), access::kReadWrite, 0, disposition::kCreateAlways, outCode,
                    nullptr, options);
}

} // namespace zev
