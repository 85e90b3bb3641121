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

// The last blocks read of a file nobody writes meanwhile, at aligned offsets. Readers jump about
// a ZIP archive (the items in name order, their data in the order the archiver met the files,
// every entry's header before its data), but they stay for a while among a few hundred
// kilobytes: each block then comes from the kernel once, rather than a new window per jump.
class ReadCache {
public:
    static constexpr std::uint32_t kBlockSize = 65536;

    // Where the blocks hold `pos`: the bytes from there to the end of its block (`*data` points
    // at them, valid until the next fill); 0 when no block holds it.
    std::uint32_t Find(std::uint64_t pos, const std::uint8_t **data)
    {
        for (unsigned k = 0; k < kBlocks; ++k) {
            Block &block = m_blocks[(m_last + k) % kBlocks];
            if (pos >= block.start && pos - block.start < block.length) {
                const auto at = static_cast<std::uint32_t>(pos - block.start);
                *data = block.data.get() + at;
                m_last = static_cast<unsigned>(&block - m_blocks);
                block.used = ++m_clock;
                return block.length - at;
            }
        }
        return 0;
    }

    // Copies what the blocks hold at `pos` (at most `count` bytes); 0 when none holds it.
    std::uint32_t Copy(std::uint64_t pos, std::uint8_t *out, std::uint32_t count)
    {
        const std::uint8_t *data = nullptr;
        const std::uint32_t n = std::min(count, Find(pos, &data));
        if (n)
            std::memcpy(out, data, n);
        return n;
    }

    // The memory of the block used longest ago, to be filled and passed to Filled.
    std::uint8_t *Victim()
    {
        unsigned oldest = 0;
        for (unsigned k = 1; k < kBlocks; ++k)
            if (m_blocks[k].used < m_blocks[oldest].used)
                oldest = k;
        Block &block = m_blocks[oldest];
        block.length = 0;
        if (!block.data)
            block.data = std::make_unique<std::uint8_t[]>(kBlockSize);
        m_victim = oldest;
        return block.data.get();
    }

    void Filled(std::uint64_t start, std::uint32_t length)
    {
        Block &block = m_blocks[m_victim];
        block.start = start;
        block.length = length;
        block.used = ++m_clock;
        m_last = m_victim;
    }

    void Clear()
    {
        for (Block &block : m_blocks) {
            block.data.reset();
            block.length = 0;
            block.used = 0;
        }
    }

private:
    static constexpr unsigned kBlocks = 8;
    struct Block {
        std::unique_ptr<std::uint8_t[]> data;
        std::uint64_t start = 0;
        std::uint32_t length = 0;
        std::uint64_t used = 0; // the clock at its last use
    };
    Block m_blocks[kBlocks];
    unsigned m_last = 0; // the block used last, looked at first
    unsigned m_victim = 0;
    std::uint64_t m_clock = 0;
};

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
        m_createdMode = -1;
        m_ahead.Clear();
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

    // The view: bytes lent from the cache of blocks, so a decrypting filter reads the archive
    // with no copy besides the kernel's. A file not read ahead reads into a buffer of its own
    // and lends from there.
    bool CanLend() override { return true; }
    std::uint32_t Lend(const std::uint8_t **data, std::uint32_t count) override
    {
        ensureOpen();
        if (!data)
            throw ZevException(err::kBadArgument);
        *data = nullptr;
        if (!m_readAhead) {
            if (!m_lent)
                m_lent = std::make_unique<std::uint8_t[]>(ReadCache::kBlockSize);
            *data = m_lent.get();
            return Read(m_lent.get(), std::min(count, ReadCache::kBlockSize));
        }
        m_atEnd = false;
        if (count == 0)
            return 0;
        for (int filled = 0;; ++filled) {
            if (const std::uint32_t n = std::min(count, m_ahead.Find(m_pos, data))) {
                m_pos += n;
                return n;
            }
            if (filled)
                break;
            const std::uint64_t start = m_pos & ~std::uint64_t{ReadCache::kBlockSize - 1};
            std::uint8_t *into = m_ahead.Victim();
            m_ahead.Filled(start,
                           static_cast<std::uint32_t>(readAt(into, ReadCache::kBlockSize, start)));
        }
        m_atEnd = true; // the file ends before the position
        return 0;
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
        m_ahead.Clear();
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
        const int known = m_createdMode;
        m_createdMode = -1; // true only until the mode is first set
        detail::ApplyRecord(m_fd, m_path.c_str(), record, known);
    }

    // The permission bits the file was created with, known to whoever created it.
    void SetCreatedMode(int mode) { m_createdMode = mode; }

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
    // Reads at m_pos: small reads through the cache of blocks, large ones straight into the
    // caller's memory. The descriptor's own position is never used.
    std::uint32_t readAhead(std::uint8_t *bytes, std::uint32_t count)
    {
        std::uint32_t total = 0;
        while (total < count) {
            if (const std::uint32_t n = m_ahead.Copy(m_pos, bytes + total, count - total)) {
                total += n;
                m_pos += n;
                continue;
            }
            const std::uint32_t wanted = count - total;
            if (wanted >= ReadCache::kBlockSize) {
                const ssize_t got = readAt(bytes + total, wanted, m_pos);
                if (got == 0) {
                    m_atEnd = true;
                    break;
                }
                total += static_cast<std::uint32_t>(got);
                m_pos += static_cast<std::uint64_t>(got);
                continue;
            }
            const std::uint64_t start = m_pos & ~std::uint64_t{ReadCache::kBlockSize - 1};
            std::uint8_t *into = m_ahead.Victim();
            const ssize_t got = readAt(into, ReadCache::kBlockSize, start);
            m_ahead.Filled(start, static_cast<std::uint32_t>(got));
            if (static_cast<std::uint64_t>(got) <= m_pos - start) {
                m_atEnd = true; // the file ends before the position
                break;
            }
        }
        return total;
    }

    ssize_t readAt(std::uint8_t *into, std::uint32_t size, std::uint64_t at)
    {
        ssize_t got;
        do
            got = ::pread(m_fd, into, size, static_cast<off_t>(at));
        while (got < 0 && errno == EINTR);
        if (got < 0)
            throw ZevFileException(MapError(lastError()), m_path.c_str(), lastError());
        return got;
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
    int m_createdMode = -1;  // the permission bits while they are those of the creation, or -1
    std::uint64_t m_pos = 0; // the position while reading ahead
    ReadCache m_ahead;
    std::unique_ptr<std::uint8_t[]> m_lent; // what a file not read ahead lends from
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
                             std::uint32_t &systemError, std::uint16_t options, int *createdMode)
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
    if (createdMode && (disp & 0x7) == disposition::kCreateNew) {
        if (*createdMode < 0 && fstat(fd, &st) == 0 && S_ISREG(st.st_mode))
            *createdMode = static_cast<int>(st.st_mode & 07777);
        file->SetCreatedMode(*createdMode);
    }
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
