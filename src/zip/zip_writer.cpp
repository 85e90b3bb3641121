// ZevZipWriter: new entries, raw copies, the central directory.
#include "zip/zip_writer.h"

#include "codecs/bzip2_stream.h"
#include "codecs/crc32.h"
#include "codecs/deflate_pieces.h"
#include "codecs/drevo_stream.h"
#include "crypto/aes_filter.h"
#include "crypto/traditional_filter.h"
#include "foundation/exception.h"
#include "io/file_system.h"
#include "io/filter.h"
#include "io/memory_stream.h"
#include "zip/zip_archive.h"
#include "zip/zip_cursor.h"
#include "zip/zip_extra.h"
#include "zip/zip_strong_writer.h"

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <unordered_map>

namespace zev::zip {
namespace {

constexpr std::uint32_t kChunk = 65536;
constexpr std::uint64_t kMax32 = 0xFFFFFFFF;
// Sources announced up to this size are compressed into memory when the output cannot seek.
constexpr std::uint64_t kMemoryStoreLimit = 4u << 20;

// Counts what passes into the stream below.
class CountingSink final : public ZevFilter {
public:
    explicit CountingSink(ZevStream *below) : ZevFilter(below) {}
    std::uint32_t Write(const void *buffer, std::uint32_t count) override
    {
        const std::uint32_t written = RequireInner().Write(buffer, count);
        m_count += written;
        if (written != count)
            throw ZevException(err::kShortWrite);
        return written;
    }
    std::uint64_t Count() const noexcept { return m_count; }

private:
    std::uint64_t m_count = 0;
};

} // namespace

// The archive goes out through this buffer, so that the local headers and the data of small
// entries cost one system call per megabyte rather than two per entry. A header rewritten while
// it is still in the buffer is changed there, and an entry cut back while it is still there is
// dropped there; every other move (a seek, a read) first writes what is held, so the stream below
// sees the same bytes at the same places as without the buffer. Bytes that the stream below did
// not take (a full volume) stay held, and the write fails: the entry that was being written is
// then cut back as usual, and the bytes of the entries before it go out with the next write.
class BufferedOutput final : public ZevFilter {
public:
    static constexpr std::size_t kSize = 1u << 20;

    // `position` is where `below` stands.
    BufferedOutput(ZevStream *below, std::uint64_t position) : ZevFilter(below), m_base(position) {}

    std::uint32_t Write(const void *buffer, std::uint32_t count) override
    {
        const auto *bytes = static_cast<const std::uint8_t *>(buffer);
        if (m_used + count > kSize) {
            drain();
            if (count >= kSize) {
                const std::uint32_t n = RequireInner().Write(bytes, count);
                m_base += n;
                if (n != count)
                    throw ZevException(err::kShortWrite);
                return count;
            }
        }
        if (!m_bytes)
            m_bytes = std::make_unique_for_overwrite<std::uint8_t[]>(kSize);
        std::memcpy(m_bytes.get() + m_used, bytes, count);
        m_used += count;
        return count;
    }
    void Flush() override
    {
        drain();
        RequireInner().Flush();
    }
    std::uint64_t Seek(std::int64_t offset, int origin, std::int32_t volume) override
    {
        const std::uint64_t here = m_base + m_used;
        if ((offset == 0 && origin == kSeekCurrent) ||
            (origin == kSeekBegin && static_cast<std::uint64_t>(offset) == here))
            return here;
        drain();
        m_base = RequireInner().Seek(offset, origin, volume);
        return m_base;
    }
    std::uint32_t Read(void *buffer, std::uint32_t count) override
    {
        drain();
        const std::uint32_t n = RequireInner().Read(buffer, count);
        m_base += n;
        return n;
    }
    // A cut needs no room on the volume: bytes held past it are dropped, not written first.
    void SetSize(std::uint64_t size) override
    {
        if (size > m_base + m_used) {
            drain();
            RequireInner().SetSize(size);
            m_base = size;
            return;
        }
        m_used = size > m_base ? static_cast<std::size_t>(size - m_base) : 0;
        m_base = std::min(size, m_base);
        RequireInner().SetSize(m_base);
    }
    void SetSizeRelative(std::int64_t delta) override
    {
        SetSize(static_cast<std::uint64_t>(static_cast<std::int64_t>(Tell()) + delta));
    }

    // Writes `count` bytes at `offset`, before the current position, and comes back.
    void WriteAt(std::uint64_t offset, const std::uint8_t *bytes, std::size_t count)
    {
        if (offset >= m_base && offset + count <= m_base + m_used) {
            std::memcpy(m_bytes.get() + (offset - m_base), bytes, count);
            return;
        }
        drain();
        ZevStream &below = RequireInner();
        below.Seek(static_cast<std::int64_t>(offset), kSeekBegin, kCurrentVolume);
        if (below.Write(bytes, static_cast<std::uint32_t>(count)) != count)
            throw ZevException(err::kShortWrite);
        below.Seek(static_cast<std::int64_t>(m_base), kSeekBegin, kCurrentVolume);
    }

private:
    void drain()
    {
        if (m_used == 0)
            return;
        const std::uint32_t n =
            RequireInner().Write(m_bytes.get(), static_cast<std::uint32_t>(m_used));
        m_base += n;
        if (n != m_used) {
            m_used -= n;
            std::memmove(m_bytes.get(), m_bytes.get() + n, m_used);
            throw ZevException(err::kShortWrite);
        }
        m_used = 0;
    }

    std::unique_ptr<std::uint8_t[]> m_bytes;
    std::size_t m_used = 0;
    std::uint64_t m_base; // the position below, where the bytes held go
};

namespace {

// The coder of a method over `below`; null for method 0. 104 for a method without encoder.
// Deflate goes in pieces, on up to `threads` workers.
ZevPtr<ZevStream> createEncoder(ZevStream *below, const ZipEntrySettings &settings,
                                unsigned threads)
{
    switch (settings.method) {
    case 0:
        return nullptr;
    case 8:
    case 9:
        return CreatePieceDeflater(below, settings.method, settings.level, threads);
    case 10: {
        const std::uint32_t level = settings.level == 0 ? 5 : settings.level;
        const std::uint32_t dictionary = level <= 3 ? 1024 : level <= 6 ? 2048 : 4096;
        return ZevPtr<ZevStream>(CreateDrevoEncoder(below, dictionary, settings.mode & 1).get());
    }
    case 12:
        return ZevPtr<ZevStream>(CreateBzip2Encoder(below, settings.level).get());
    default:
        throw ZevException(err::kBadArgument);
    }
}

bool hasEncoder(std::uint16_t method)
{
    return method == 0 || method == 8 || method == 9 || method == 10 || method == 12;
}

// The extended timestamp field: flag bit 0 and the modification time, seconds since 1970 UTC.
std::vector<std::uint8_t> timestampField(ZevTime modified)
{
    std::vector<std::uint8_t> out;
    if (!modified.IsSet())
        return out;
    const std::int64_t seconds =
        std::clamp<std::int64_t>(modified.ToUnixTime(), INT32_MIN, INT32_MAX);
    out.resize(9);
    PutU16(out.data(), extra_id::kExtendedTimestamp);
    PutU16(out.data() + 2, 5);
    out[4] = 0x01;
    PutU32(out.data() + 5, static_cast<std::uint32_t>(static_cast<std::int32_t>(seconds)));
    return out;
}

// Bit 0x800 of the external attributes, with a Unix mode in the high half, makes an entry with a
// PKWARE Unix field a hard link to the name in that field.
constexpr std::uint32_t kHardLinkAttribute = 0x800;

// The PKWARE Unix field of a hard-link entry: access and modification times (Unix seconds),
// owner and group, then the name of the entry it links to (UTF-8, as the archive comment).
std::vector<std::uint8_t> unixLinkField(const ZevStat &record, ZevTime modified)
{
    const auto seconds = [](ZevTime t) {
        return static_cast<std::uint32_t>(static_cast<std::int32_t>(
            std::clamp<std::int64_t>(t.IsSet() ? t.ToUnixTime() : 0, INT32_MIN, INT32_MAX)));
    };
    const std::string target = record.GetLinkTarget().Utf8();
    std::vector<std::uint8_t> data(12);
    PutU32(data.data(),
           seconds(record.Has(stat_mask::kLastAccessTime) ? record.GetTime(kTimeLastAccess)
                                                          : modified));
    PutU32(data.data() + 4, seconds(modified));
    PutU16(data.data() + 8, record.GetUserId());
    PutU16(data.data() + 10, record.GetGroupId());
    data.insert(data.end(), target.begin(), target.end());
    return data;
}

// A name stored in IBM 850 beyond ASCII also goes into a Unicode path field (UTF-8, checked by
// the CRC of the stored bytes): peers take names of Unix-made entries as they are, and would
// otherwise show the 850 bytes as garbage.
void addUnicodePath(ZevZipItem &item)
{
    ZevString name;
    item.GetName(name, 0, true);
    std::string stored;
    if (EncodeEntryText(name, stored))
        return; // stored in UTF-8 with bit 11 already
    if (std::all_of(stored.begin(), stored.end(),
                    [](char c) { return static_cast<unsigned char>(c) < 0x80; }))
        return;
    const std::string utf8 = name.Utf8();
    if (utf8 == stored)
        return; // raw bytes of a name that is no UTF-8: nothing better to offer

    std::vector<std::uint8_t> data(5);
    data[0] = 1;
    PutU32(data.data() + 1,
           Crc32(0, reinterpret_cast<const std::uint8_t *>(stored.data()), stored.size()));
    data.insert(data.end(), utf8.begin(), utf8.end());
    item.SetExtra(ExtraAppending(item.Extra(), extra_id::kUnicodePath, data));
}

// The local header of a new entry; BuildLocalHeader sets "version made by" to its own value,
// which this writer's entries replace by the Unix host's.
std::vector<std::uint8_t> newLocalHeader(ZevZipItem &item, std::uint64_t reserve)
{
    auto header = BuildLocalHeader(item, true, reserve);
    std::uint16_t needed = item.VersionNeeded();
    if (item.Method() == kMethodAes && needed < 51) {
        needed = 51; // AES entries
        PutU16(header.data() + 4, needed);
    }
    item.SetVersions(kVersionMadeByUnix, needed);
    return header;
}

// The AES strength (1 AES-128, 2 AES-192, 3 AES-256) of an encryption setting, or 0.
int aesStrength(std::uint32_t encryption)
{
    switch (encryption) {
    case kEncryptAes128:
        return 1;
    case kEncryptAes192:
        return 2;
    case kEncryptAes256:
        return 3;
    default:
        return 0;
    }
}

// Bytes the encryption adds around the coded data: the traditional header, or AES salt,
// verifier and authentication code.
std::uint64_t encryptionOverhead(const std::string &password, int strength)
{
    if (password.empty())
        return 0;
    if (strength)
        return crypto::aesZipHeaderSize(strength) + crypto::kAesZipAuthCodeSize;
    return crypto::kTraditionalHeaderSize;
}

// Entries this short keep their CRC beside the AES code (AE-1): on so few bytes the CRC tells
// nothing about the plain text that the code does not, and the format's authors advise it.
constexpr std::uint64_t kAe1Limit = 20;

// The AES field: vendor version (1: the CRC is kept, 2: it is not), "AE", the strength and the
// real method.
void setAesField(ZevZipItem &item, int strength, std::uint16_t method, bool keepCrc)
{
    std::uint8_t data[7];
    PutU16(data, keepCrc ? 1 : 2);
    data[2] = 'A';
    data[3] = 'E';
    data[4] = static_cast<std::uint8_t>(strength);
    PutU16(data + 5, method);
    item.SetExtra(ExtraWithField(item.Extra(), extra_id::kAes, data));
}

// The level bits of the general-purpose flags for Deflate: 1 super fast, 2 fast, 9 maximum, else
// normal.
std::uint16_t levelBits(const ZipEntrySettings &settings)
{
    if (settings.method != 8 && settings.method != 9)
        return 0;
    const std::uint32_t level = settings.level == 0 ? 5 : settings.level;
    return level == 1 ? 0x0006 : level == 2 ? 0x0004 : level == 9 ? 0x0002 : 0;
}

// Sets the header's method (99 with the AES field for AES entries) and the level bits.
void applyMethod(ZevZipItem &item, const ZipEntrySettings &settings, int strength, bool keepCrc)
{
    if (strength) {
        item.SetRawMethod(kMethodAes);
        setAesField(item, strength, settings.method, keepCrc);
    } else {
        item.SetRawMethod(settings.method);
    }
    item.SetFlags(
        static_cast<std::uint16_t>((item.Flags() & ~gp_flag::kLevelBits) | levelBits(settings)));
}

// The decoded data of an entry of the archive being rewritten, opened again on each rewind.
class DecodedEntry final : public ZevFilter {
public:
    DecodedEntry(ZevZipArchive &archive, ZevZipItem &entry, ZevArchiveContext *context)
        : m_archive(archive), m_entry(entry), m_context(context)
    {
        reopen();
    }
    std::uint32_t GetCapabilities(ZevStat *) override { return cap::kReadable | cap::kSeekable; }
    std::uint32_t Read(void *buffer, std::uint32_t count) override
    {
        return RequireInner().Read(buffer, count);
    }
    std::uint32_t Write(const void *, std::uint32_t) override
    {
        throw ZevException(err::kWriteOfReader);
    }
    std::uint64_t Seek(std::int64_t offset, int origin, std::int32_t) override
    {
        if (offset != 0 || origin != kSeekBegin)
            throw ZevException(err::kBadSeek);
        reopen();
        return 0;
    }

private:
    void reopen()
    {
        m_inner = m_archive.OpenEntryStream(m_context, m_entry, entry_option::kDecode);
        if (!m_inner)
            throw ZevException(zip_err::kBadLocalHeader);
    }
    ZevZipArchive &m_archive;
    ZevZipItem &m_entry;
    ZevArchiveContext *m_context;
};

// True when `entry` is already coded as `settings` ask: the same method, and for Deflate the
// same level class (the only trace of the level an entry keeps).
bool codedAs(const ZevZipItem &entry, const ZipEntrySettings &settings)
{
    if (entry.Method() != settings.method)
        return false;
    if (settings.method == 8 || settings.method == 9)
        return (entry.Flags() & gp_flag::kLevelBits) == levelBits(settings);
    return true;
}

} // namespace

std::vector<std::uint8_t> BuildCopiedLocalHeader(ZevZipItem &item, const LocalHeaderFields &old,
                                                 std::span<const std::uint8_t> oldExtra,
                                                 const std::string &storedName)
{
    const auto kept = ExtraWithout(oldExtra, extra_id::kZip64);
    const std::uint64_t compressed = item.GetCompressedSize();
    const std::uint64_t uncompressed = item.GetUncompressedSize();
    const bool zip64 = (compressed >> 32) != 0 || (uncompressed >> 32) != 0;
    const std::size_t zip64Length = zip64 ? 20 : 0;
    if (zip64Length + kept.size() > 0xFFFF || storedName.size() > 0xFFFF)
        throw ZevException(err::kBadArgument);
    std::vector<std::uint8_t> out(kLocalHeaderSize + storedName.size() + zip64Length + kept.size());
    std::uint8_t *p = out.data();
    PutU32(p, signature::kLocal);
    PutU16(p + 4, zip64 ? std::max<std::uint16_t>(old.versionNeeded, 45) : old.versionNeeded);
    PutU16(p + 6, old.flags);
    PutU16(p + 8, old.method);
    PutU16(p + 10, static_cast<std::uint16_t>(old.dosDateTime));
    PutU16(p + 12, static_cast<std::uint16_t>(old.dosDateTime >> 16));
    PutU32(p + 14, item.Crc());
    PutU32(p + 18, zip64 ? 0xFFFFFFFF : static_cast<std::uint32_t>(compressed));
    PutU32(p + 22, zip64 ? 0xFFFFFFFF : static_cast<std::uint32_t>(uncompressed));
    PutU16(p + 26, static_cast<std::uint16_t>(storedName.size()));
    PutU16(p + 28, static_cast<std::uint16_t>(zip64Length + kept.size()));
    p = std::copy(storedName.begin(), storedName.end(), p + kLocalHeaderSize);
    if (zip64) {
        PutU16(p, extra_id::kZip64);
        PutU16(p + 2, 16);
        PutU64(p + 4, uncompressed);
        PutU64(p + 12, compressed);
        p += 20;
    }
    std::copy(kept.begin(), kept.end(), p);
    return out;
}

std::vector<std::uint8_t> BuildDataDescriptor(std::uint32_t crc, std::uint64_t compressed,
                                              std::uint64_t uncompressed, bool zip64)
{
    std::vector<std::uint8_t> out(zip64 ? 24 : 16);
    PutU32(out.data(), signature::kSpanning); // the descriptor's signature is the same value
    PutU32(out.data() + 4, crc);
    if (zip64) {
        PutU64(out.data() + 8, compressed);
        PutU64(out.data() + 16, uncompressed);
    } else {
        PutU32(out.data() + 8, static_cast<std::uint32_t>(compressed));
        PutU32(out.data() + 12, static_cast<std::uint32_t>(uncompressed));
    }
    return out;
}

struct ZevZipWriter::Coded {
    std::uint32_t crc = 0;
    std::uint64_t size = 0;   // bytes read from the source
    std::uint64_t stored = 0; // bytes written below, the encryption header included
};

// Files compressed ahead on the pool are held whole in memory; larger ones are compressed when
// they are written. Deflate entries of more than one piece are left to the writing thread too:
// their pieces spread over every core there.
constexpr std::uint64_t kPrepareLimit = 8u << 20;

// One file compressed ahead: its input, and the bytes to write once it is done.
struct ZevZipWriter::Job {
    ZevString name;
    std::string path;
    std::uint64_t announced = 0;
    std::size_t index = 0; // in announcement order
    ZipEntrySettings settings;
    bool started = false;
    bool skipped = false;
    bool done = false;
    bool failed = false;
    bool stored = false; // the compressed data came out larger: the data are the raw bytes
    std::uint32_t crc = 0;
    std::vector<std::uint8_t> data;
};

// Worker threads that compress announced files in announcement order, ahead of the writing by
// at most 16 files per compressing thread and kAheadBytes of input (one file at least), so
// memory stays bounded by the window and not by the archive. The writing thread is one of the
// compressing threads: while the file it needs next is under way on a worker, it compresses the
// next file nobody has started rather than sleep. Small files take less time to compress than a
// thread takes to wake, so threads are woken only when they have work: a worker when the window
// has room again (and only once it is half empty, so that one wake-up serves several files), the
// writing thread only when it sleeps on the very file that is done.
class ZevZipWriter::Pool {
public:
    static constexpr std::uint64_t kAheadBytes = 32u << 20;

    // `threads` compressing threads: the writing thread and threads - 1 workers (one at least).
    explicit Pool(unsigned threads) : m_window(16 * std::uint64_t{threads})
    {
        for (unsigned i = 0; i < std::max(1u, threads - 1); ++i)
            m_threads.emplace_back([this] { run(); });
    }
    ~Pool()
    {
        {
            std::lock_guard lock(m_lock);
            m_stop = true;
        }
        m_wake.notify_all();
        for (auto &t : m_threads)
            t.join();
    }
    Pool(const Pool &) = delete;
    Pool &operator=(const Pool &) = delete;

    void add(std::shared_ptr<Job> job)
    {
        std::lock_guard lock(m_lock);
        job->index = m_queue.size();
        if (m_indexed)
            m_byName.emplace(std::u16string(job->name.View()), job->index);
        m_queue.push_back(std::move(job));
        if (m_idle != 0 && claimable())
            m_wake.notify_one();
    }

    // The finished job for `name`, waiting for it when it is under way; null when there is
    // none or it was not started (the caller then compresses the file itself).
    std::shared_ptr<Job> take(const ZevString &name)
    {
        std::unique_lock lock(m_lock);
        const std::size_t at = find(name);
        if (at == kNone)
            return nullptr;
        std::shared_ptr<Job> job = std::move(m_queue[at]);
        if (m_indexed)
            m_byName.erase(std::u16string(name.View()));
        m_cursor = at + 1;
        if (!job->started) {
            job->started = true; // the writer got here first: a worker skips it
            job->skipped = true;
            return nullptr;
        }
        while (!job->done) {
            if (std::shared_ptr<Job> next = claim()) {
                lock.unlock();
                prepare(*next, m_writerWork);
                lock.lock();
                next->done = true;
                continue;
            }
            m_waitingFor = job.get();
            m_finished.wait(lock, [&] { return job->done; });
            m_waitingFor = nullptr;
        }
        ++m_taken;
        m_ahead -= job->announced;
        if (m_idle != 0 && m_started - m_taken <= m_window / 2 && claimable())
            m_wake.notify_all();
        return job;
    }

private:
    static constexpr std::size_t kNone = ~std::size_t(0);

    // Where the job for `name` waits: usually the next one in announcement order, since files
    // are written in the order they were announced; otherwise through an index of names, made
    // the first time it is needed.
    std::size_t find(const ZevString &name)
    {
        if (m_cursor < m_queue.size() && m_queue[m_cursor] &&
            m_queue[m_cursor]->name.View() == name.View())
            return m_cursor;
        if (!m_indexed) {
            m_indexed = true;
            for (std::size_t i = 0; i < m_queue.size(); ++i)
                if (m_queue[i])
                    m_byName.emplace(std::u16string(m_queue[i]->name.View()), i);
        }
        const auto it = m_byName.find(std::u16string(name.View()));
        return it == m_byName.end() ? kNone : it->second;
    }

    // Under the lock: whether the next file nobody started may start now.
    bool claimable()
    {
        while (m_next < m_queue.size() && (!m_queue[m_next] || m_queue[m_next]->skipped))
            ++m_next;
        return m_next < m_queue.size() && m_started - m_taken < m_window &&
               (m_started == m_taken || m_ahead + m_queue[m_next]->announced <= kAheadBytes);
    }

    // Under the lock: the next file to compress, marked started; null when none may start.
    std::shared_ptr<Job> claim()
    {
        if (!claimable())
            return nullptr;
        std::shared_ptr<Job> job = m_queue[m_next++];
        job->started = true;
        ++m_started;
        m_ahead += job->announced;
        return job;
    }

    void run()
    {
        DeflateWorkArea work;
        std::unique_lock lock(m_lock);
        for (;;) {
            if (m_stop)
                return;
            std::shared_ptr<Job> job = claim();
            if (!job) {
                ++m_idle;
                m_wake.wait(lock);
                --m_idle;
                continue;
            }
            lock.unlock();
            prepare(*job, work);
            lock.lock();
            job->done = true;
            if (m_waitingFor == job.get())
                m_finished.notify_one();
        }
    }

    // Touches nothing but the job and objects it makes itself.
    static void prepare(Job &job, DeflateWorkArea &work)
    {
        try {
            const int fd = ::open(job.path.c_str(), O_RDONLY | O_CLOEXEC);
            if (fd < 0) {
                job.failed = true;
                return;
            }
            // One read of a byte more than announced: a short count is the end of the file, a
            // full one a file that grew since it was announced.
            const auto wanted = static_cast<std::size_t>(job.announced) + 1;
            auto raw = std::make_unique_for_overwrite<std::uint8_t[]>(wanted);
            std::size_t got = 0;
            while (got < wanted) {
                const ssize_t n = ::read(fd, raw.get() + got, wanted - got);
                if (n < 0 && errno == EINTR)
                    continue;
                if (n <= 0)
                    break;
                got += static_cast<std::size_t>(n);
                if (got < wanted && got == job.announced)
                    break;
            }
            ::close(fd);
            if (got != job.announced) {
                job.failed = true; // changed since it was announced: written the usual way
                return;
            }
            job.crc = Crc32(0, raw.get(), got);
            bool coded = true;
            if (job.settings.method == 8 || job.settings.method == 9) {
                // The whole file is at hand: the engine runs over it directly, on this
                // thread's own work area.
                job.data.reserve(got / 2 + 64);
                DeflateInPieces(job.settings.method, job.settings.level, raw.get(), got, job.data,
                                work);
            } else {
                auto bytes = std::make_shared<std::vector<std::uint8_t>>();
                auto out = ZevMake<ZevMemoryStream>(bytes);
                if (ZevPtr<ZevStream> encoder = createEncoder(out.get(), job.settings, 1)) {
                    for (std::size_t at = 0; at < got; at += kChunk) {
                        const auto n =
                            static_cast<std::uint32_t>(std::min<std::size_t>(kChunk, got - at));
                        encoder->Write(raw.get() + at, n);
                    }
                    encoder->Close();
                    job.data = std::move(*bytes);
                } else {
                    coded = false; // stored as it is
                }
            }
            if (coded && job.data.size() <= got)
                return;
            job.stored = coded;
            job.data.assign(raw.get(), raw.get() + got);
        } catch (...) {
            job.failed = true;
        }
    }

    std::mutex m_lock;
    std::condition_variable m_wake;            // workers wait here for room in the window
    std::condition_variable m_finished;        // the writing thread waits here for m_waitingFor
    std::vector<std::shared_ptr<Job>> m_queue; // in announcement order; taken ones are null
    std::unordered_map<std::u16string, std::size_t> m_byName;
    bool m_indexed = false;
    std::size_t m_next = 0;   // the first job no thread may have started
    std::size_t m_cursor = 0; // after the last job taken
    std::vector<std::thread> m_threads;
    std::uint64_t m_started = 0;
    std::uint64_t m_taken = 0;
    std::uint64_t m_window;
    std::uint64_t m_ahead = 0; // input bytes of the files started and not yet taken
    unsigned m_idle = 0;       // workers waiting for room
    Job *m_waitingFor = nullptr;
    bool m_stop = false;
    DeflateWorkArea m_writerWork; // for the files the writing thread compresses ahead
};

void ZevZipWriter::SetThreads(unsigned threads)
{
    m_pool.reset();
    // Every thread holds pieces or whole files in memory: the count is capped so that memory
    // stays bounded whatever is asked.
    constexpr unsigned kMaxThreads = 32;
    m_threads = std::min(threads ? threads : std::max(1u, std::thread::hardware_concurrency()),
                         kMaxThreads);
}

void ZevZipWriter::Upcoming(const ZevStat &record, const ZevString &sourcePath,
                            const ZevEntrySettings &settings)
{
    if (m_threads <= 1 || settings.encryption != 0 || record.GetLinkType() != kLinkNone ||
        record.IsDirectory() || record.GetSize() == 0 || record.GetSize() > kPrepareLimit ||
        !hasEncoder(settings.method) ||
        ((settings.method == 8 || settings.method == 9) && record.GetSize() > kDeflatePiece))
        return;
    if (!m_pool)
        m_pool = std::make_unique<Pool>(m_threads);
    auto job = std::make_shared<Job>();
    job->name = record.GetName();
    job->path = SystemPath(sourcePath.c_str());
    job->announced = record.GetSize();
    job->settings.method = settings.method;
    job->settings.level = settings.level;
    job->settings.mode = settings.mode;
    m_pool->add(std::move(job));
}

bool ZevZipWriter::commitPrepared(ZevZipItem &item, const ZevString &name,
                                  const ZipEntrySettings &settings, std::uint64_t announced)
{
    if (!m_pool)
        return false;
    const std::shared_ptr<Job> job = m_pool->take(name);
    if (!job || job->failed || job->announced != announced ||
        job->settings.method != settings.method || job->settings.level != settings.level ||
        job->settings.mode != settings.mode)
        return false;
    // The notifications a one-thread run gives while it reads the file (twice when the data
    // end up stored), so that both runs report alike.
    const int passes = job->stored && settings.method != 0 ? 2 : 1;
    for (int pass = 0; pass < passes; ++pass) {
        for (std::uint64_t done = 0; done < announced;) {
            done = std::min<std::uint64_t>(done + kChunk, announced);
            notify(1, &item, op::kAddEntry, name, done, announced);
        }
    }
    ZipEntrySettings used = settings;
    if (job->stored)
        used.method = 0;
    applyMethod(item, used, 0, false);
    item.SetCrc(job->crc);
    item.SetUncompressedSize(announced);
    item.SetCompressedSize(job->data.size());
    const auto header = newLocalHeader(item, 1);
    write(header.data(), header.size());
    write(job->data.data(), job->data.size());
    return true;
}

ZevZipWriter::ZevZipWriter(ZevArchiveContext *context, ZevObject *owner)
    : m_context(context), m_owner(owner),
      m_strong(std::make_unique<StrongWriterState>(context, this))
{
}

ZevZipWriter::~ZevZipWriter() = default;

void *ZevZipWriter::QueryInterface(std::uint32_t id)
{
    if (id == kClassId)
        return this;
    return ZevImpl<ZevArchiveWriter>::QueryInterface(id);
}

void ZevZipWriter::Begin(ZevStream *output)
{
    if (!output)
        throw ZevException(err::kNoOutput);
    const std::uint32_t caps = output->GetCapabilities(nullptr);
    m_seekable = (caps & cap::kSeekable) && (caps & cap::kTell);
    m_position = m_seekable ? output->Tell() : 0;
    m_file = output;
    m_buffer = ZevMake<BufferedOutput>(output, m_position);
    m_output = ZevPtr<ZevStream>(m_buffer.get());
    m_entries.clear();
}

std::int32_t ZevZipWriter::notify(int kind, ZevZipItem *item, std::int32_t operation,
                                  const ZevString &text, std::uint64_t a, std::uint64_t b)
{
    ZevObject *entry = item ? static_cast<ZevItem *>(item) : nullptr;
    return NotifyFromWriter(m_context.get(), this, entry, kind, operation, text.c_str(), a, b,
                            true);
}

void ZevZipWriter::write(const void *bytes, std::size_t count)
{
    if (!m_output)
        throw ZevException(err::kNoOutput);
    const auto *p = static_cast<const std::uint8_t *>(bytes);
    while (count) {
        const auto piece = static_cast<std::uint32_t>(std::min<std::size_t>(count, 1u << 30));
        if (m_output->Write(p, piece) != piece)
            throw ZevException(err::kShortWrite);
        m_position += piece;
        p += piece;
        count -= piece;
    }
}

void ZevZipWriter::writeAt(std::uint64_t offset, const std::vector<std::uint8_t> &bytes)
{
    m_buffer->WriteAt(offset, bytes.data(), bytes.size());
}

void ZevZipWriter::truncateTo(std::uint64_t offset)
{
    m_output->SetSize(offset);
    m_output->Seek(static_cast<std::int64_t>(offset), kSeekBegin, kCurrentVolume);
    m_position = offset;
}

bool ZevZipWriter::askPassword(const ZevString &name, std::string &password)
{
    password.clear();
    if (!m_context)
        return false;
    ZevPtr<ZevPasswordListener> listener;
    m_context->GetPasswordListener(listener);
    if (!listener)
        return false;
    ZevBuffer buffer;
    const std::int32_t answer = listener->GetPassword(
        this, name.c_str(), ZevPasswordListener::kPurposeEncrypt, 0, 0, buffer, nullptr);
    CheckCancel(answer);
    if (answer != 0 || buffer.Size() == 0)
        return false;
    password.assign(reinterpret_cast<const char *>(buffer.Data()), buffer.Size());
    SecureZero(buffer.Data(), buffer.Size());
    return true;
}

ZevZipWriter::Coded ZevZipWriter::code(ZevZipItem &item, ZevStream &source, ZevStream &target,
                                       const ZipEntrySettings &settings,
                                       const std::string &password, std::uint64_t announced)
{
    auto sink = ZevMake<CountingSink>(&target);
    ZevPtr<ZevStream> top(sink.get());
    ZevPtr<ZevStream> encryptor;
    const int strength = aesStrength(settings.encryption);
    const auto *bytes = reinterpret_cast<const std::uint8_t *>(password.data());
    if (settings.encryption == kEncryptStrongEntry) {
        encryptor = m_strong->OpenEntry(sink.get());
        top = encryptor;
    } else if (!password.empty() && strength) {
        encryptor = ZevPtr<ZevStream>(
            crypto::CreateAesEncryptFilter(sink.get(), strength, bytes, password.size()).get());
        top = encryptor;
    } else if (!password.empty()) {
        encryptor = ZevPtr<ZevStream>(
            crypto::CreateTraditionalEncryptFilter(
                sink.get(), bytes, password.size(),
                crypto::traditionalCheckByte(item.Flags(), item.Crc(), item.DosDateTime()))
                .get());
        top = encryptor;
    }
    ZevPtr<ZevStream> encoder = createEncoder(top.get(), settings, m_threads);
    ZevStream &in = encoder ? *encoder : *top;
    // Not cleared: a small file would pay for clearing far more than it reads.
    const auto storage = std::make_unique_for_overwrite<std::uint8_t[]>(kChunk);
    std::uint8_t *const buffer = storage.get();
    Coded coded;
    ZevString name;
    item.GetName(name, 0, true);
    for (;;) {
        const std::uint32_t n = source.Read(buffer, kChunk);
        if (n == 0)
            break;
        coded.crc = Crc32(coded.crc, buffer, n);
        if (in.Write(buffer, n) != n)
            throw ZevException(err::kShortWrite);
        coded.size += n;
        notify(1, &item, op::kAddEntry, name, coded.size, std::max(announced, coded.size));
    }
    if (encoder)
        encoder->Close();
    if (encryptor)
        encryptor->Close();
    sink->Close();
    coded.stored = sink->Count();
    return coded;
}

void ZevZipWriter::addData(ZevZipItem &item, ZevStream &source, const ZipEntrySettings &settings,
                           const std::string &password, std::uint64_t announced)
{
    const int strength = password.empty() ? 0 : aesStrength(settings.encryption);
    const std::uint64_t encHeader = encryptionOverhead(password, strength);
    const std::uint64_t reserve = 1 + encHeader;
    if (!password.empty() && !strength) {
        // The check byte of the encryption header is the CRC's high byte, so the CRC is taken
        // in a first pass over the source.
        std::vector<std::uint8_t> buffer(kChunk);
        std::uint32_t crc = 0;
        while (const std::uint32_t n = source.Read(buffer.data(), kChunk))
            crc = Crc32(crc, buffer.data(), n);
        item.SetCrc(crc);
        source.Seek(0, kSeekBegin, kCurrentVolume);
    }
    ZipEntrySettings current = settings;
    ZevPtr<ZevStream> store;
    for (int attempt = 0; attempt < 4; ++attempt) {
        applyMethod(item, current, strength, announced < kAe1Limit);
        item.SetUncompressedSize(announced);
        item.SetCompressedSize(announced + encHeader);
        const std::uint64_t start = m_position;
        Coded coded;
        std::size_t headerLength = 0;
        if (m_seekable) {
            const auto header = newLocalHeader(item, reserve);
            headerLength = header.size();
            write(header.data(), header.size());
            coded = code(item, source, *m_output, current, password, announced);
            m_position += coded.stored;
        } else {
            if (announced <= kMemoryStoreLimit)
                store = ZevPtr<ZevStream>(CreateMemoryStream().get());
            else
                store = CreateTempFile(nullptr);
            coded = code(item, source, *store, current, password, announced);
        }
        if (!password.empty() && !strength && coded.crc != item.Crc())
            throw ZevException(err::kCheckFailed); // the source changed between the passes
        const bool larger = coded.stored - encHeader > coded.size;
        if (current.method != 0 && larger) {
            if (m_seekable)
                truncateTo(start);
            source.Seek(0, kSeekBegin, kCurrentVolume);
            current.method = 0;
            continue;
        }
        applyMethod(item, current, strength, coded.size < kAe1Limit);
        item.SetCrc(strength && coded.size >= kAe1Limit ? 0 : coded.crc);
        item.SetUncompressedSize(coded.size);
        item.SetCompressedSize(coded.stored);
        const auto header = newLocalHeader(item, reserve);
        if (m_seekable) {
            if (header.size() != headerLength) {
                // The source grew or shrank across the ZIP64 limit while it was read: write the
                // entry again with the size it has now.
                truncateTo(start);
                source.Seek(0, kSeekBegin, kCurrentVolume);
                announced = coded.size;
                continue;
            }
            writeAt(start, header);
        } else {
            write(header.data(), header.size());
            store->Seek(0, kSeekBegin, kCurrentVolume);
            std::uint64_t read = 0, written = 0;
            store->CopyTo(m_output.get(), coded.stored, &read, &written);
            m_position += written;
            if (written != coded.stored)
                throw ZevException(err::kShortWrite);
        }
        return;
    }
    throw ZevException(err::kCheckFailed);
}

void ZevZipWriter::addOnePass(ZevZipItem &item, ZevStream &source, const ZipEntrySettings &settings,
                              const std::string &password)
{
    const int strength = password.empty() ? 0 : aesStrength(settings.encryption);
    item.SetFlags(item.Flags() | gp_flag::kDataDescriptor);
    applyMethod(item, settings, strength, false);
    item.SetCrc(0);
    item.SetUncompressedSize(0);
    item.SetCompressedSize(0);
    // The size is unknown, so the local header always carries the ZIP64 field, and the data
    // descriptor then holds 64-bit sizes.
    auto header = newLocalHeader(item, ~std::uint64_t(0));
    PutU16(header.data() + 8, item.Method());
    write(header.data(), header.size());
    ZevPtr<ZevStream> target = m_output;
    const Coded coded = code(item, source, *target, settings, password, 0);
    m_position += coded.stored;
    item.SetCrc(strength ? 0 : coded.crc);
    item.SetUncompressedSize(coded.size);
    item.SetCompressedSize(coded.stored);
    const auto descriptor = BuildDataDescriptor(item.Crc(), coded.stored, coded.size, true);
    write(descriptor.data(), descriptor.size());
    ComputeVersionNeeded(item, strength ? 51 : 45);
    item.SetVersions(kVersionMadeByUnix, item.VersionNeeded());
}

ZevZipItem &ZevZipWriter::AddEntry(const ZevStat &record, ZevStream *source,
                                   const ZipEntrySettings &settings)
{
    if (!m_output)
        throw ZevException(err::kNoOutput);
    ZevString name = record.GetName();
    bool folder = record.IsDirectory();
    while (name.Length() > 1 && name.EndsWithChar(u'/')) {
        name.Truncate(name.Length() - 1);
        folder = true;
    }
    if (name.Empty())
        throw ZevException(err::kBadArgument);
    const bool symlink = record.GetLinkType() == kLinkSymbolic;
    // A hard link to an entry written before: no data, the target's name in the Unix field.
    const bool hardLink =
        !folder && record.GetLinkType() == kLinkHard && !record.GetLinkTarget().Empty();

    auto item = ZevMake<ZevZipItem>();
    item->SetStoredName(name);
    std::uint32_t mode = record.GetAttributes() >> 16;
    if (mode == 0)
        mode = folder    ? (S_IFDIR | 0755)
               : symlink ? (S_IFLNK | 0777)
                         : (S_IFREG | ((record.GetAttributes() & attr::kReadOnly) ? 0444 : 0644));
    std::uint32_t dos = record.GetAttributes() & 0x27;
    if (folder)
        dos |= attr::kDirectory;
    if (hardLink)
        dos |= kHardLinkAttribute;
    item->SetExternalAttributes((mode << 16) | dos);
    item->ChangeProperties(folder ? item_prop::kFolder : item_prop::kFile, item_prop::kKindBits);
    const ZevTime modified =
        record.Has(stat_mask::kLastWriteTime) ? record.lastWriteTime : ZevTime::Now();
    item->SetDosDateTime(modified.ToDosDateTime());
    item->SetExtra(timestampField(modified));
    if (hardLink)
        item->SetExtra(
            ExtraWithField(item->Extra(), extra_id::kUnix, unixLinkField(record, modified)));
    addUnicodePath(*item);
    if (record.Has(stat_mask::kComment) && !record.comment.Empty())
        item->SetCommentText(record.comment);
    item->SetVersions(kVersionMadeByUnix, 10);
    item->SetLocation(m_position, 0);

    ZevString fullName;
    item->GetName(fullName, 0, true);
    const std::uint64_t announced = record.GetSize();
    notify(0, item.get(), op::kAddEntry, fullName, folder || hardLink ? 0 : announced);
    const std::uint64_t start = m_position;
    std::int32_t result = 0;
    try {
        ZevPtr<ZevStream> data;
        std::string linkText;
        if (symlink) {
            linkText = record.GetLinkTarget().Utf8();
            data = ZevPtr<ZevStream>(CreateMemoryStream(linkText.data(), linkText.size()).get());
        } else if (!folder && !hardLink && source) {
            data = source;
            const std::uint32_t caps = source->GetCapabilities(nullptr);
            if ((caps & cap::kSeekable) && announced == 0) {
                // Files that report no size (those of /proc) may still hold data.
                std::uint8_t probe;
                if (source->Read(&probe, 1) == 0)
                    data.reset();
                else
                    source->Seek(0, kSeekBegin, kCurrentVolume);
            }
        }
        if (!data) {
            item->SetRawMethod(kMethodStore);
            SetEncryptionKind(*item, 0);
            item->SetCrc(0);
            item->SetUncompressedSize(0);
            item->SetCompressedSize(0);
            const auto header = newLocalHeader(*item, 1);
            write(header.data(), header.size());
            notify(3, item.get(), op::kStore, fullName, 0);
        } else {
            ZipEntrySettings effective = settings;
            // A link's text is stored plain, as names are: peers restore links only from
            // stored, unencrypted entries.
            if (symlink) {
                effective.method = 0;
                effective.encryption = 0;
            }
            if (!hasEncoder(effective.method))
                throw ZevException(err::kBadArgument); // before anything is written
            // Strong encryption is what the context's settings for it ask; otherwise never fall
            // back to a weaker cipher than the one asked for.
            const bool strong = effective.encryption != 0 && m_strong->Encrypts();
            if (!strong && effective.encryption > 1 && !aesStrength(effective.encryption))
                throw ZevException(zip_err::kStrongEncryption);
            if ((data->GetCapabilities(nullptr) & cap::kSeekable))
                m_strong->HashSource(*data);
            std::string password;
            if (strong)
                effective.encryption =
                    m_strong->PrepareEntry(*item,
                                           [&](std::string &p) { return askPassword(fullName, p); })
                        ? kEncryptStrongEntry
                        : 0;
            else if (effective.encryption != 0 && askPassword(fullName, password))
                SetEncryptionKind(*item, 1);
            else
                effective.encryption = 0;
            try {
                const std::uint32_t caps = data->GetCapabilities(nullptr);
                if (password.empty() && !symlink &&
                    commitPrepared(*item, fullName, effective, announced)) {
                    // compressed ahead on the pool
                } else if (caps & cap::kSeekable)
                    addData(*item, *data, effective, password,
                            symlink ? linkText.size() : announced);
                else
                    addOnePass(*item, *data, effective, password);
            } catch (...) {
                SecureZero(password.data(), password.size());
                throw;
            }
            SecureZero(password.data(), password.size());
            m_strong->SignEntry(*item);
        }
        ComputeVersionNeeded(*item, item->VersionNeeded());
        item->SetVersions(kVersionMadeByUnix, item->VersionNeeded());
        item->RecomputeProperties();
    } catch (const ZevException &e) {
        result = e.code;
        if (e.code != err::kCancelled && m_seekable) {
            try {
                truncateTo(start);
            } catch (const ZevException &) {
            }
        }
        notify(2, item.get(), op::kAddEntry, fullName, static_cast<std::uint64_t>(result));
        throw;
    }
    notify(2, item.get(), op::kAddEntry, fullName, 0);
    m_entries.push_back(item);
    return *item;
}

ZevZipItem &ZevZipWriter::CopyEntry(ZevZipArchive &old, ZevZipItem &entry, const ZevString &name,
                                    bool dropSignatures)
{
    if (!m_output)
        throw ZevException(err::kNoOutput);
    ZevStream *in = old.Stream();
    if (!in)
        throw ZevException(err::kNullObject);
    // The old local header: its fields and its extra block.
    in->Seek(static_cast<std::int64_t>(entry.LocalHeaderOffset()), kSeekBegin,
             VolumeFor(*in, entry.DiskNumberStart()));
    std::uint8_t fixed[kLocalHeaderSize];
    LocalHeaderFields local;
    if (in->Read(fixed, kLocalHeaderSize) != kLocalHeaderSize || !ParseLocalHeader(fixed, local))
        throw ZevException(zip_err::kBadLocalHeader);
    std::vector<std::uint8_t> variable(local.nameLength + local.extraLength);
    if (!variable.empty() &&
        in->Read(variable.data(), static_cast<std::uint32_t>(variable.size())) != variable.size())
        throw ZevException(zip_err::kBadLocalHeader);
    std::vector<std::uint8_t> localExtra(variable.begin() + local.nameLength, variable.end());
    if (dropSignatures)
        localExtra = ExtraWithout(localExtra, extra_id::kFileSignature);

    auto item = ZevMake<ZevZipItem>();
    ZevString fullName = name;
    if (fullName.Empty())
        entry.GetName(fullName, 0, true);
    const bool folder = (entry.GetProperties() & item_prop::kFolder) != 0;
    ZevString stored = fullName;
    while (stored.Length() > 1 && stored.EndsWithChar(u'/'))
        stored.Truncate(stored.Length() - 1);
    item->SetStoredName(stored);
    item->SetExternalAttributes(entry.ExternalAttributes());
    item->ChangeProperties(folder ? item_prop::kFolder : item_prop::kFile, item_prop::kKindBits);
    item->SetFlags(entry.Flags() & static_cast<std::uint16_t>(~gp_flag::kUtf8));
    item->SetRawMethod(entry.Method());
    item->SetCrc(entry.Crc());
    item->SetDosDateTime(entry.DosDateTime());
    item->SetVersions(entry.VersionMadeBy(), entry.VersionNeeded());
    item->SetInternalAttributes(entry.InternalAttributes());
    item->SetExtra(dropSignatures
                       ? ExtraWithout(entry.Extra(), extra_id::kFileSignature)
                       : std::vector<std::uint8_t>(entry.Extra().begin(), entry.Extra().end()));
    if (const ZevString *comment = entry.CommentText())
        item->SetCommentText(*comment);
    item->SetCompressedSize(entry.GetCompressedSize());
    item->SetUncompressedSize(entry.GetUncompressedSize());
    item->SetLocation(m_position, 0);

    std::string storedName;
    ZevString nameForHeader;
    item->GetName(nameForHeader, 0, true);
    if (EncodeEntryText(nameForHeader, storedName))
        item->SetFlags(item->Flags() | gp_flag::kUtf8);
    local.flags = static_cast<std::uint16_t>((local.flags & ~gp_flag::kUtf8) |
                                             (item->Flags() & gp_flag::kUtf8));

    const std::uint64_t size = entry.GetCompressedSize();
    notify(0, item.get(), op::kCopyRaw, fullName, size);
    const std::uint64_t start = m_position;
    try {
        const auto header = BuildCopiedLocalHeader(*item, local, localExtra, storedName);
        write(header.data(), header.size());
        if (size) {
            ZevPtr<ZevStream> raw = old.OpenEntryStream(m_context.get(), entry, entry_option::kRaw);
            if (!raw)
                throw ZevException(zip_err::kBadLocalHeader);
            std::uint64_t read = 0, written = 0;
            raw->CopyTo(m_output.get(), size, &read, &written);
            m_position += written;
            if (read != size)
                throw ZevException(zip_err::kBadLocalHeader);
            if (written != size)
                throw ZevException(err::kShortWrite);
        }
        if (item->Flags() & gp_flag::kDataDescriptor) {
            const bool zip64 = (size >> 32) || (entry.GetUncompressedSize() >> 32);
            const auto descriptor =
                BuildDataDescriptor(item->Crc(), size, entry.GetUncompressedSize(), zip64);
            write(descriptor.data(), descriptor.size());
        }
        item->RecomputeProperties();
    } catch (const ZevException &e) {
        if (e.code != err::kCancelled && m_seekable) {
            try {
                truncateTo(start);
            } catch (const ZevException &) {
            }
        }
        notify(2, item.get(), op::kCopyRaw, fullName, static_cast<std::uint64_t>(e.code));
        throw;
    }
    notify(2, item.get(), op::kCopyRaw, fullName, 0);
    m_entries.push_back(item);
    return *item;
}

ZevZipItem &ZevZipWriter::RecompressEntry(ZevZipArchive &old, ZevZipItem &entry,
                                          const ZevString &name, const ZipEntrySettings &settings)
{
    const std::uint32_t mode =
        (entry.VersionMadeBy() >> 8) == 3 ? entry.ExternalAttributes() >> 16 : 0;
    const bool keepRaw = codedAs(entry, settings) || (entry.Flags() & gp_flag::kEncrypted) ||
                         (entry.GetProperties() & item_prop::kFolder) ||
                         entry.GetUncompressedSize() == 0 || entry.GetLinkKind() != 0 ||
                         S_ISLNK(mode);
    if (keepRaw)
        return CopyEntry(old, entry, name);

    ZevStat record;
    record.SetMask(stat_mask::kAll);
    entry.Stat(record, true, 0);
    record.mask &= static_cast<std::uint16_t>(~(stat_mask::kLinkType | stat_mask::kLinkTarget));
    if (!name.Empty())
        record.SetName(name);
    record.SetAttributes((mode << 16) | (entry.WindowsAttributes() & 0x27));
    record.SetSize(entry.GetUncompressedSize());
    ZipEntrySettings plain = settings;
    plain.encryption = 0;

    const std::uint64_t start = m_position;
    const std::size_t count = m_entries.size();
    try {
        auto source = ZevMake<DecodedEntry>(old, entry, m_context.get());
        ZevZipItem &item = AddEntry(record, source.get(), plain);
        if (item.Crc() == entry.Crc() && item.GetUncompressedSize() == entry.GetUncompressedSize())
            return item;
        if (!m_seekable)
            throw ZevException(err::kCheckFailed);
    } catch (const ZevException &e) {
        if (e.code == err::kCancelled || !m_seekable)
            throw;
    }
    // The old data did not decode to what the entry records: its bytes go on as they are.
    m_entries.resize(count);
    truncateTo(start);
    return CopyEntry(old, entry, name);
}

ZevPtr<ZevArchiveBase> ZevZipWriter::WriteDirectory(bool reload)
{
    if (!m_output)
        throw ZevException(err::kNoOutput);
    const std::uint64_t directoryStart = m_position;
    notify(0, nullptr, op::kWriteDirectory, ZevString(), m_entries.size());
    std::vector<std::uint8_t> buffer;
    buffer.reserve(65536);
    std::uint64_t index = 0;
    if (!m_entries.empty())
        m_strong->BeforeDirectory(*m_entries.front());
    for (auto &entry : m_entries) {
        auto header = BuildCentralHeader(*entry, true);
        m_strong->HashDirectory(header.data(), header.size());
        entry->SetRecordLocation(m_position + buffer.size(), 0);
        if (buffer.size() + header.size() > 65536) {
            write(buffer.data(), buffer.size());
            buffer.clear();
        }
        buffer.insert(buffer.end(), header.begin(), header.end());
        ++index;
        if ((index & 255) == 0 || index == m_entries.size())
            notify(1, entry.get(), op::kWriteDirectory, ZevString(), index, m_entries.size());
    }
    write(buffer.data(), buffer.size());
    // The digital-signature record closes the directory (and counts in its size).
    const auto signature = m_strong->DirectoryRecord();
    write(signature.data(), signature.size());
    ZevZipEndRecords end;
    end.totalEntries = m_entries.size();
    end.entriesOnDisk = m_entries.size();
    end.directoryOffset = directoryStart;
    end.directorySize = m_position - directoryStart;
    if (!m_comment.Empty()) {
        const std::string text = m_comment.Utf8();
        end.comment.assign(text.begin(), text.end());
        end.commentLength = static_cast<std::uint32_t>(text.size());
    }
    const auto records = BuildEndRecords(end, m_position);
    write(records.data(), records.size());
    m_output->Flush();

    ZevPtr<ZevArchiveBase> archive;
    const std::uint32_t caps = m_output->GetCapabilities(nullptr);
    if (reload && (caps & cap::kReadable) && (caps & cap::kSeekable)) {
        archive = CreateZipReader(m_owner.get(), false);
        m_output->Seek(0, kSeekBegin, kCurrentVolume);
        archive->AttachStream(m_context.get(), m_file.get(), true);
    }
    notify(2, nullptr, op::kWriteDirectory, ZevString(), 0);
    return archive;
}

void ZevZipWriter::AddNewEntry(const ZevStat &record, ZevStream *source,
                               const ZevEntrySettings &settings)
{
    ZipEntrySettings zip;
    zip.method = settings.method;
    zip.level = settings.level;
    zip.mode = settings.mode;
    zip.encryption = settings.encryption;
    AddEntry(record, source, zip);
}

void ZevZipWriter::CopyOldEntry(ZevArchive *old, ZevItem *item, const ZevString &name)
{
    auto *archive =
        old ? static_cast<ZevZipArchive *>(old->QueryInterface(ZevZipArchive::kClassId)) : nullptr;
    ZevZipItem *entry = ZevZipArchive::EntryOf(item);
    if (!archive || !entry)
        throw ZevException(err::kBadArgument);
    CopyEntry(*archive, *entry, name);
}

void ZevZipWriter::RecompressOldEntry(ZevArchive *old, ZevItem *item, const ZevString &name,
                                      const ZevEntrySettings &settings)
{
    auto *archive =
        old ? static_cast<ZevZipArchive *>(old->QueryInterface(ZevZipArchive::kClassId)) : nullptr;
    ZevZipItem *entry = ZevZipArchive::EntryOf(item);
    if (!archive || !entry)
        throw ZevException(err::kBadArgument);
    ZipEntrySettings zip;
    zip.method = settings.method;
    zip.level = settings.level;
    zip.mode = settings.mode;
    RecompressEntry(*archive, *entry, name, zip);
}

ZevPtr<ZevArchive> ZevZipWriter::FinishArchive()
{
    return ZevPtr<ZevArchive>(WriteDirectory(true).get());
}

ZevPtr<ZevArchiveWriter> CreateZipArchiveWriter(std::uint32_t type, ZevArchiveContext *context,
                                                ZevObject *owner)
{
    if (type != 0 && type != 17)
        throw ZevException(err::kUnknownType);
    return ZevPtr<ZevArchiveWriter>(ZevMake<ZevZipWriter>(context, owner).get());
}

} // namespace zev::zip
