// Writing tar archives, plain or inside a compressor.
#include "formats/tar/tar_writer.h"

#include "engine/listeners.h"
#include "formats/gzip_bzip2/compressing_stream.h"
#include "formats/gzip_bzip2/single_file_archive.h"
#include "formats/tar/tar_item.h"
#include "formats/tar/tar_reader.h"
#include "foundation/exception.h"

#include <algorithm>
#include <cstring>

namespace zev {
namespace tar {
namespace {

// Data move in chunks of this many bytes; the same size sizes both the copy buffer and the
// read-ahead buffer, and it caps how many bytes one zero-fill write gives.
constexpr std::uint32_t kChunk = 256 * 1024;
// One block of zeros serves both the padding after an entry's data and the two blocks that end the
// archive, so pad must never ask for more than one block.
constexpr std::uint8_t kZeros[kBlockSize] = {};

// Converts to whole Unix seconds, rounding towards the past; for example, with 10 ticks a second,
// -15 ticks gives -((15 + 9) / 10) = -2 rather than the -1 that plain division would give.
std::int64_t unixSeconds(ZevTime time)
{
    // An unset time is written as 0.
    if (!time.IsSet())
        return 0;
    // Whole seconds towards the past, so that a time before 1970 keeps its second.
    const auto ticks = static_cast<std::int64_t>(time.Get() - ZevTime::kUnixEpoch);
    const auto perSecond = static_cast<std::int64_t>(ZevTime::kTicksPerSecond);
    return ticks >= 0 ? ticks / perSecond : -((-ticks + perSecond - 1) / perSecond);
}

bool isFolderName(const ZevString &name)
{
    // Either slash counts, so a name built with backslashes is still seen as a folder.
    return !name.Empty() && (name.EndsWithChar(u'/') || name.EndsWithChar(u'\\'));
}

// A regular file's data follow its header; links, folders, devices and FIFOs have none.
bool carriesData(const HeaderFields &fields)
{
    // A link with typeflag 0 or '1' has no data of its own, whatever size its record gives.
    if (!fields.linkName.empty() && (fields.typeflag == 0 || fields.typeflag == '1'))
        return false;
    // Typeflag 0 leaves the decision to the mode, and a mode with no type bits counts as a regular
    // file.
    if (fields.typeflag == 0)
        return (fields.mode & unix_type::kMask) == unix_type::kRegular ||
               (fields.mode & unix_type::kMask) == 0;
    // Any other typeflag carries data only when it is '0' or '7'.
    return fields.typeflag == '0' || fields.typeflag == '7';
}

std::uint32_t readSome(ZevStream &source, std::uint8_t *buffer, std::uint32_t size)
{
    return source.Read(buffer, size);
}

} // namespace

// Shared by AddNewEntry and by CopyOldEntry for items that are not tar items, so both derive
// headers the same way.
HeaderFields FieldsFromRecord(const ZevStat &record)
{
    HeaderFields fields;
    const ZevString &name = record.GetName();
    const bool folder = record.IsDirectory() || isFolderName(name);
    fields.name = name.Utf8();
    // Backslashes become '/' before the folder check below, so "a\\" ends as "a/" and gets no
    // second slash.
    std::replace(fields.name.begin(), fields.name.end(), '\\', '/');
    if (folder && (fields.name.empty() || fields.name.back() != '/'))
        fields.name.push_back('/');
    const std::uint32_t attributes = record.GetAttributes();
    // The high 16 bits of the attributes hold a Unix mode; when they are 0, a default is chosen
    // from the folder flag and the read-only flag.
    std::uint32_t mode = attributes >> 16;
    const bool readOnly = (attributes & attr::kReadOnly) != 0;
    if (mode == 0)
        mode = folder ? (readOnly ? 040555 : 040755) : (readOnly ? 0100444 : 0100644);
    // The file type is chosen in order: folder first, then symbolic link, then regular for a hard
    // link or a mode without type bits; any other type bits stay as they are.
    std::uint32_t type = mode & unix_type::kMask;
    if (folder)
        type = unix_type::kDirectory;
    else if (record.GetLinkType() == kLinkSymbolic)
        type = unix_type::kSymbolicLink;
    else if (type == 0 || record.GetLinkType() == kLinkHard)
        type = unix_type::kRegular;
    // Only the permission bits (07777) are kept from the mode, joined with the chosen type.
    fields.mode = (mode & 07777) | type;
    fields.typeflag = 0;
    fields.uid = record.GetUserId();
    fields.gid = record.GetGroupId();
    fields.mtime = unixSeconds(record.GetTime(kTimeLastWrite));
    if (record.GetLinkType() != kLinkNone) {
        fields.linkName = record.GetLinkTarget().Utf8();
        // A link must have a target; an empty one fails the entry under its name.
        if (fields.linkName.empty())
            throw ZevException(err::kBadArgument, name.c_str());
    }
    if (record.Has(stat_mask::kDevice)) {
        fields.deviceMajor = record.GetDeviceMajor();
        fields.deviceMinor = record.GetDeviceMinor();
    }
    // The size is taken from the record only for kinds that carry data, so that links and folders
    // announce 0.
    fields.size = carriesData(fields) ? record.GetSize() : 0;
    return fields;
}

ZevTarWriter::ZevTarWriter(ZevArchiveContext *context, ZevObject *owner, Dialect dialect,
                           std::uint32_t compression)
    : m_context(context), m_owner(owner), m_dialect(dialect), m_compression(compression)
{
    const auto d = static_cast<std::uint32_t>(dialect);
    // Only dialects 4 to 7 and the five compression types listed in the header are taken; any
    // other value fails here rather than at the first entry.
    if (d < 4 || d > 7 ||
        (compression != 0 && compression != 1 && compression != 3 && compression != 20 &&
         compression != 21))
        throw ZevException(err::kBadArgument);
}

void *ZevTarWriter::QueryInterface(std::uint32_t id)
{
    if (id == kClassId)
        return this;
    return ZevImpl<ZevArchiveWriter>::QueryInterface(id);
}

// Resets the per-archive state, so a writer can begin again; the level, threads and buffers are
// kept.
void ZevTarWriter::BeginArchive(ZevStream *output)
{
    if (!output)
        throw ZevException(err::kNoOutput);
    m_file = output;
    m_compressor.reset();
    m_position = 0;
    m_entries = 0;
    m_names.clear();
}

// The compressor is created lazily on the first write, so the level that AddNewEntry takes from
// the first entry's settings is the one that applies.
ZevStream &ZevTarWriter::output()
{
    if (!m_file)
        throw ZevException(err::kNoOutput);
    if (m_compression == 0)
        return *m_file;
    if (!m_compressor) {
        CompressionSetup setup;
        setup.type = m_compression;
        setup.level = m_level;
        setup.threads = m_threads;
        m_compressor = ZevPtr<ZevStream>(CreateCompressingStream(m_file.get(), setup).get());
    }
    return *m_compressor;
}

std::int32_t ZevTarWriter::notify(int kind, std::int32_t operation, const ZevString &text,
                                  std::uint64_t a, std::uint64_t b)
{
    return NotifyFromWriter(m_context.get(), this, nullptr, kind, operation, text.c_str(), a, b,
                            false);
}

// Write takes a 32-bit count, so large blocks go in pieces of at most 2^30 bytes; m_position
// counts tar bytes before any compression.
void ZevTarWriter::put(const void *bytes, std::size_t size)
{
    ZevStream &out = output();
    const auto *p = static_cast<const std::uint8_t *>(bytes);
    while (size > 0) {
        const auto piece = static_cast<std::uint32_t>(std::min<std::size_t>(size, 1u << 30));
        if (out.Write(p, piece) != piece)
            throw ZevException(err::kShortWrite);
        p += piece;
        size -= piece;
        m_position += piece;
    }
}

void ZevTarWriter::pad(std::uint64_t dataSize)
{
    // With 512-byte blocks, 700 data bytes are followed by 1024 - 700 = 324 zeros, and 0 or 1024
    // bytes are followed by none.
    const std::uint64_t rest = PaddedSize(dataSize) - dataSize;
    if (rest)
        put(kZeros, static_cast<std::size_t>(rest));
}

// Trailing slashes are dropped from the key, so a folder "a/" and a file "a" collide; a lone "/"
// is kept.
void ZevTarWriter::claim(const std::string &name)
{
    std::string key = name;
    while (key.size() > 1 && key.back() == '/')
        key.pop_back();
    // A name that is already taken fails the entry before anything is written.
    if (!m_names.insert(key).second)
        throw ZevException(err::kEntryExists);
}

void ZevTarWriter::copyData(HeaderFields &fields, ZevStream *source, const ZevString &shown,
                            std::int32_t progressOperation, std::uint64_t headerStart,
                            std::size_t headerSize, std::size_t ahead)
{
    const std::uint64_t announced = fields.size;
    // One buffer for every entry: an archive of many small files must not pay for a fresh one
    // (and its clearing) each time.
    if (m_buffer.size() != kChunk)
        m_buffer.resize(kChunk);
    std::vector<std::uint8_t> &buffer = m_buffer;
    std::uint64_t done = 0;
    // The plain path reads until the source ends; the progress total is the larger of the
    // announced size and the bytes read so far, so it never falls below the count.
    if (m_compression == 0) {
        // Straight into the file: every byte the source gives, the header mended afterwards.
        for (;;) {
            const std::uint32_t got = readSome(*source, buffer.data(), kChunk);
            if (got == 0)
                break;
            put(buffer.data(), got);
            done += got;
            notify(1, progressOperation, shown, done, std::max(announced, done));
        }
        pad(done);
        // Here m_file itself holds the tar and m_position is its offset, so the header can be
        // sought back to and rewritten in place.
        if (done != announced) {
            fields.size = done;
            const std::vector<std::uint8_t> header = WriteTarHeader(fields, m_dialect);
            // A size that needs other header blocks than the announced one cannot be mended in
            // place.
            if (header.size() != headerSize)
                throw ZevException(tar_err::kDoesNotFit, shown.c_str());
            // Seeking to headerStart takes the tar to begin at offset 0 of the output, because
            // that offset is counted from BeginArchive.
            m_file->Seek(static_cast<std::int64_t>(headerStart), kSeekBegin, kCurrentVolume);
            if (m_file->Write(header.data(), static_cast<std::uint32_t>(header.size())) !=
                header.size())
                throw ZevException(err::kShortWrite);
            // Returns to the end of the data so that later entries follow on.
            m_file->Seek(static_cast<std::int64_t>(m_position), kSeekBegin, kCurrentVolume);
        }
        return;
    }
    // Inside a compressor: exactly the announced size, the missing part zero-filled.
    const auto fillToAnnounced = [&] {
        // The buffer may still hold source bytes, so it is cleared before it is used as the fill.
        std::memset(buffer.data(), 0, buffer.size());
        while (done < announced) {
            const auto n =
                static_cast<std::size_t>(std::min<std::uint64_t>(kChunk, announced - done));
            put(buffer.data(), n);
            done += n;
        }
    };
    bool differs = false;
    try {
        if (ahead != 0) {
            // The read-ahead bytes go first; when there are more of them than announced, the rest
            // is cut and the entry is marked as differing.
            const auto take = static_cast<std::uint32_t>(std::min<std::uint64_t>(ahead, announced));
            differs = take != ahead;
            put(m_ahead.data(), take);
            done = take;
            notify(1, progressOperation, shown, done, announced);
        }
        // Reads never ask past the announced size, so a longer source is cut without its surplus
        // being read.
        while (done < announced) {
            const auto want =
                static_cast<std::uint32_t>(std::min<std::uint64_t>(kChunk, announced - done));
            const std::uint32_t got = readSome(*source, buffer.data(), want);
            if (got == 0)
                break;
            put(buffer.data(), got);
            done += got;
            notify(1, progressOperation, shown, done, announced);
        }
        // Only after a read-ahead is the source probed for one more byte, so a source that gives
        // more than announced is caught.
        if (done == announced && !differs && ahead != 0) {
            std::uint8_t probe = 0;
            differs = readSome(*source, &probe, 1) != 0;
        }
    } catch (const ZevException &) {
        // The header is out: the entry keeps its size, zero-filled, and the item fails.
        fillToAnnounced();
        pad(done);
        throw;
    }
    if (done < announced) {
        differs = true;
        fillToAnnounced();
    }
    pad(done);
    // Kind 3 reports that the entry was written, but with a size other than the one its source
    // gave.
    if (differs)
        notify(3, op::kAddEntry, shown, static_cast<std::uint64_t>(err::kCheckFailed));
}

void ZevTarWriter::writeEntry(HeaderFields fields, ZevStream *source, const ZevString &shown,
                              std::int32_t progressOperation)
{
    // Calling output first makes a missing output fail before the header is built and the name is
    // claimed.
    output();
    // The header is built before the name is claimed, so one that the dialect cannot hold leaves
    // the name free.
    const std::vector<std::uint8_t> header = WriteTarHeader(fields, m_dialect);
    claim(fields.name);
    const bool data = source && carriesData(fields);
    notify(0, op::kAddEntry, shown, fields.size);
    // Where the entry begins, used to rewrite its header in place or to cut it off again.
    const std::uint64_t start = m_position;
    try {
        std::size_t ahead = 0;
        if (data && m_compression != 0) {
            // Read ahead of the header: a source that cannot be read at all leaves no entry.
            if (m_ahead.size() != kChunk)
                m_ahead.resize(kChunk);
            // When this read throws, the header has not yet been given to the compressor, so
            // nothing of the entry is written.
            ahead = readSome(*source, m_ahead.data(), kChunk);
        }
        put(header.data(), header.size());
        if (data)
            copyData(fields, source, shown, progressOperation, start, header.size(), ahead);
        else
            pad(0);
    } catch (const ZevException &e) {
        std::string key = fields.name;
        // The same key that claim used, so the name can be released.
        while (key.size() > 1 && key.back() == '/')
            key.pop_back();
        if (m_compression == 0) {
            // What was written of the entry goes: the archive ends after the entry before.
            try {
                // The file is cut back to where the entry began and the name is released; if
                // cutting fails, that error is dropped and the entry's own error is the one
                // rethrown.
                m_file->SetSize(start);
                m_file->Seek(static_cast<std::int64_t>(start), kSeekBegin, kCurrentVolume);
                m_position = start;
                m_names.erase(key);
            } catch (const ZevException &) {
            }
        } else if (m_position == start) {
            m_names.erase(key);
        }
        // The end notification carries the error code, and the same exception is rethrown.
        notify(2, op::kAddEntry, shown, static_cast<std::uint64_t>(e.code));
        throw;
    }
    // Only entries that were fully written are counted.
    ++m_entries;
    notify(2, op::kAddEntry, shown, 0);
}

void ZevTarWriter::AddNewEntry(const ZevStat &record, ZevStream *source,
                               const ZevEntrySettings &settings)
{
    if (!m_file)
        throw ZevException(err::kNoOutput);
    if (settings.encryption != 0)
        throw ZevException(err::kBadArgument, record.GetName().c_str());
    // The level is taken only from the first entry, while no compressor yet exists; later settings
    // cannot change it.
    if (!m_compressor && m_entries == 0)
        m_level = settings.level;
    HeaderFields fields = FieldsFromRecord(record);
    // Without bit 0x0001, a folder is counted but not written, which still keeps FinishArchive
    // from rejecting an archive of folders alone.
    if ((fields.mode & unix_type::kMask) == unix_type::kDirectory && !(settings.mode & 0x0001)) {
        // Folders stand only in the names of what they hold.
        ++m_entries;
        return;
    }
    writeEntry(std::move(fields), source, record.GetName(), op::kAddEntry);
}

void ZevTarWriter::CopyOldEntry(ZevArchive *old, ZevItem *item, const ZevString &name)
{
    if (!old || !item)
        throw ZevException(err::kBadArgument);
    if (!m_file)
        throw ZevException(err::kNoOutput);
    ZevString own = name;
    if (own.Empty())
        item->GetName(own, 0, true);
    // A tar item gives its header fields directly; any other item goes through its status record,
    // as a new entry would.
    auto *tarItem = static_cast<ZevTarItem *>(item->QueryInterface(ZevTarItem::kClassId));
    HeaderFields fields;
    if (tarItem) {
        fields.mode = tarItem->Mode();
        fields.uid = tarItem->Uid();
        fields.gid = tarItem->Gid();
        fields.userName = tarItem->UserName();
        fields.groupName = tarItem->GroupName();
        fields.deviceMajor = tarItem->DeviceMajor();
        fields.deviceMinor = tarItem->DeviceMinor();
        fields.linkName = tarItem->LinkTarget().Utf8();
        fields.mtime = unixSeconds(item->GetTime(kTimeLastWrite));
        fields.typeflag = tarItem->Typeflag();
        fields.name = own.Utf8();
        // A sparse entry is written out whole; other kinds keep their typeflag.
        if (tarItem->IsSparse() || fields.typeflag == 'S' || fields.typeflag == 0)
            fields.typeflag = '0';
        if (fields.typeflag == '5' && (fields.name.empty() || fields.name.back() != '/'))
            fields.name.push_back('/');
        fields.size = carriesData(fields) ? item->GetUncompressedSize() : 0;
    } else {
        ZevStat record;
        item->Stat(record, true, 0);
        record.SetName(own);
        fields = FieldsFromRecord(record);
        fields.size = carriesData(fields) ? item->GetUncompressedSize() : 0;
    }
    ZevPtr<ZevStream> data;
    // A stream is opened only for kinds that carry data; for the others writeEntry gets null and
    // writes the header alone.
    if (carriesData(fields))
        old->OpenItemStream(data, m_context.get(), item, 0);
    writeEntry(std::move(fields), data.get(), own, op::kCopyRaw);
}

ZevPtr<ZevArchive> ZevTarWriter::FinishArchive()
{
    if (!m_file)
        throw ZevException(err::kNoOutput);
    if (m_entries == 0)
        throw ZevException(err::kEmptyArchive);
    // Two zero blocks end the archive; they count in m_position like any other bytes.
    put(kZeros, kBlockSize);
    put(kZeros, kBlockSize);
    if (m_compressor) {
        // The compressor is closed before the flush, so its trailing bytes reach m_file first.
        m_compressor->Close();
        m_compressor.reset();
    }
    m_file->Flush();
    ZevPtr<ZevArchive> archive;
    const std::uint32_t caps = m_file->GetCapabilities(nullptr);
    // The archive is read back only when the output can be both read and sought; otherwise null is
    // returned.
    if ((caps & cap::kReadable) && (caps & cap::kSeekable)) {
        ZevPtr<ZevArchiveBase> reader = m_compression == 0
                                            ? CreateTarReader(m_owner.get(), 4)
                                            : CreateCompressedReader(m_owner.get(), m_compression);
        m_file->Seek(0, kSeekBegin, kCurrentVolume);
        reader->AttachStream(m_context.get(), m_file.get(), true);
        archive = ZevPtr<ZevArchive>(reader.get());
    }
    return archive;
}

} // namespace tar

ZevPtr<ZevArchiveWriter> CreateTarWriter(ZevArchiveContext *context, ZevObject *owner,
                                         std::uint32_t dialect, std::uint32_t compression)
{
    // The dialect is cast unchecked; the constructor rejects values outside 4 to 7.
    return ZevPtr<ZevArchiveWriter>(
        ZevMake<tar::ZevTarWriter>(context, owner, static_cast<tar::Dialect>(dialect), compression)
            .get());
}

} // namespace zev
