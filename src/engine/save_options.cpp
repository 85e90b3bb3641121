// Save options and wiping.
#include "engine/save_options.h"

#include "foundation/exception.h"
#include "io/file_system.h"

#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <filesystem>
#include <random>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace zev {

// Answers this object for its interface id and for its class id; every other id is left to the
// ZevImpl<ZevObject> base.
void *ZevSaveOptions::QueryInterface(std::uint32_t id)
{
    if (id == kInterfaceId || id == kClassId)
        return this;
    return ZevImpl<ZevObject>::QueryInterface(id);
}

void ZevSaveOptions::SetWipeMode(std::uint32_t mode)
{
    // WipePath knows only modes 0, 1 and 2, so a larger value throws kBadArgument and the stored
    // mode stays unchanged.
    if (mode > 2)
        throw ZevException(err::kBadArgument);
    m_wipeMode = mode;
}

void ZevSaveOptions::SetTempFolder(const char16_t *path)
{
    // A null or empty path, or one that names no existing folder, is not stored; the system
    // temporary path is fetched in its place, so every call replaces m_tempFolder.
    if (path && *path && FileSystem().IsDirectory(path)) {
        m_tempFolder = path;
        return;
    }
    FileSystem().GetTempPath(m_tempFolder);
}

void ZevSaveOptions::Reset()
{
    // The constructor runs Reset, so these values are also the defaults of a new object.
    m_wipeMode = 0;
    m_maxItems = 0xFFFFFFFF;
    m_test = false;
    m_threads = 0;
    SetTempFolder(nullptr);
}

namespace {

// The buffer size and the largest single pwrite, so a progress report follows at most every 32768
// bytes written.
constexpr std::size_t kWipeChunk = 32768;

std::int32_t notifyBegin(ZevArchiveContext *context, ZevObject *source, std::int32_t operation,
                         const char16_t *text, std::uint64_t total)
{
    // Without a context nothing is sent and 0 comes back; with one, the begin answer is passed
    // through CheckCancel.
    return context ? CheckCancel(context->NotifyBegin(source, nullptr, operation, text, total)) : 0;
}

} // namespace

bool WipeDescriptor(ZevArchiveContext *context, ZevObject *source, int fd, std::uint64_t size,
                    const char16_t *name, std::uint32_t mode)
{
    // Mode 0 writes nothing and sends no report; the file is left for the caller to delete as it
    // is.
    if (mode == 0)
        return true;
    // Mode 1 fills the whole buffer once with one byte value from a clock-seeded generator; mode 2
    // fills it inside the pass loop instead.
    const int passes = mode == 1 ? 1 : 7;
    std::vector<std::uint8_t> buffer(kWipeChunk);
    if (mode == 1) {
        std::minstd_rand random(static_cast<std::uint32_t>(
            std::chrono::system_clock::now().time_since_epoch().count()));
        std::fill(buffer.begin(), buffer.end(), static_cast<std::uint8_t>(random() & 0xFF));
    }
    // The total counts every pass. For example, a 100000-byte file in mode 2 reports 700000, and
    // each pass writes 32768, 32768, 32768 and 1696 bytes.
    notifyBegin(context, source, op::kOverwrite, name, passes * size);
    std::uint64_t done = 0;
    std::int32_t result = 0;
    try {
        for (int pass = 1; pass <= passes; ++pass) {
            // The buffer is refilled only on passes 1, 4 and 7, so passes 1 to 3 write 0x00,
            // passes 4 to 6 write 0xFF and pass 7 writes 0xF6.
            if (mode == 2 && (pass == 1 || pass == 4 || pass == 7))
                std::fill(buffer.begin(), buffer.end(), pass == 1 ? 0x00 : pass == 4 ? 0xFF : 0xF6);
            for (std::uint64_t at = 0; at < size;) {
                const std::size_t n =
                    static_cast<std::size_t>(std::min<std::uint64_t>(kWipeChunk, size - at));
                const ssize_t put = ::pwrite(fd, buffer.data(), n, static_cast<off_t>(at));
                if (put <= 0) {
                    // An interrupted write retries the same chunk. Any other error, or a write of
                    // 0 bytes, becomes a file exception that carries the mapped errno.
                    if (put < 0 && errno == EINTR)
                        continue;
                    throw ZevFileException(MapError(static_cast<std::uint32_t>(errno)), name,
                                           static_cast<std::uint32_t>(errno));
                }
                ::fdatasync(fd);
                // Advancing by what pwrite took means a short write is followed by the rest of
                // that chunk; done keeps counting across passes toward passes x size.
                at += static_cast<std::uint64_t>(put);
                done += static_cast<std::uint64_t>(put);
                if (context)
                    CheckCancel(context->NotifyProgress(source, nullptr, op::kOverwrite, name, done,
                                                        passes * size));
            }
        }
    } catch (const ZevException &e) {
        // A failure still closes the report, with its own code; only a cancel is rethrown, and any
        // other error makes the result false.
        result = e.code;
        if (context)
            context->NotifyEnd(source, nullptr, op::kOverwrite, name, result);
        if (e.code == err::kCancelled)
            throw;
        return false;
    }
    if (context)
        context->NotifyEnd(source, nullptr, op::kOverwrite, name, 0);
    return true;
}

bool WipePath(ZevArchiveContext *context, ZevObject *source, const char16_t *path,
              std::uint32_t mode)
{
    if (!path)
        throw ZevException(err::kBadArgument);
    const std::string p = SystemPath(path);
    struct stat st {};
    // lstat does not follow links, so a link is removed itself rather than its target; an entry
    // that cannot be stat'ed gives false and no report.
    if (::lstat(p.c_str(), &st) != 0)
        return false;
    if (S_ISDIR(st.st_mode)) {
        // All children are listed before any is removed, so the deletions cannot disturb the
        // directory iteration.
        std::vector<std::filesystem::path> children;
        std::error_code ec;
        for (const auto &entry : std::filesystem::directory_iterator(p, ec))
            children.push_back(entry.path());
        notifyBegin(context, source, op::kWipeFolder, path, children.size());
        bool ok = true;
        std::uint64_t index = 0;
        for (const auto &child : children) {
            const ZevString name = ZevString::FromUtf8(child.string());
            if (context)
                CheckCancel(context->NotifyProgress(source, nullptr, op::kWipeFolder, name.c_str(),
                                                    ++index, children.size()));
            // The recursive call stands before && so every child is still tried after one fails;
            // ok stays false once any child fails.
            ok = WipePath(context, source, name.c_str(), mode) && ok;
        }
        // rmdir succeeds only once every child is gone; the end report carries 5 if anything
        // failed.
        ok = ::rmdir(p.c_str()) == 0 && ok;
        if (context)
            context->NotifyEnd(source, nullptr, op::kWipeFolder, path, ok ? 0 : 5);
        return ok;
    }
    bool ok = true;
    // Only regular files are overwritten. Links and other entries that are not folders are just
    // unlinked.
    if (mode != 0 && S_ISREG(st.st_mode)) {
        ::chmod(p.c_str(), st.st_mode | S_IWUSR);
        // Owner write permission was added just before, so a read-only file can be opened.
        // O_NOFOLLOW makes open fail on a link, and a failed open returns false without removing
        // the file.
        const int fd = ::open(p.c_str(), O_WRONLY | O_CLOEXEC | O_NOFOLLOW);
        if (fd < 0)
            return false;
        // The descriptor is closed on every path out; an exception, a cancel among them, is passed
        // on after the close.
        try {
            ok = WipeDescriptor(context, source, fd, static_cast<std::uint64_t>(st.st_size), path,
                                mode);
        } catch (...) {
            ::close(fd);
            throw;
        }
        ::close(fd);
    }
    // unlink runs even after a failed overwrite, and the result is true only when both succeeded.
    return ::unlink(p.c_str()) == 0 && ok;
}

} // namespace zev
