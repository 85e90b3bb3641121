// Writing gzip, bzip2, xz and zstd files of one file.
#include "formats/gzip_bzip2/single_file_writer.h"

#include "engine/listeners.h"
#include "formats/gzip_bzip2/compressing_stream.h"
#include "formats/gzip_bzip2/gzip_header.h"
#include "formats/gzip_bzip2/single_file_archive.h"
#include "foundation/exception.h"
#include "io/filter.h"
#include "zip/zip_reader.h"

#include <algorithm>
#include <vector>

namespace zev {
namespace {

// The size of the copy buffer used by AddNewEntry and copyStored, 256 KiB.
constexpr std::uint32_t kChunk = 256 * 1024;

// Trailing separators are dropped before the split. "a/b/" gives "b", and "/" gives an empty name.
// The result is UTF-8.
std::string lastComponent(const ZevString &name)
{
    std::string bytes = name.Utf8();
    while (!bytes.empty() && (bytes.back() == '/' || bytes.back() == '\\'))
        bytes.pop_back();
    const std::size_t slash = bytes.find_last_of("/\\");
    return slash == std::string::npos ? bytes : bytes.substr(slash + 1);
}

// The time a gzip header stores: the modification time in Unix seconds, 0 when unknown or
// outside the field.
std::uint32_t gzipTime(const ZevStat &record)
{
    const std::int64_t time =
        record.GetTime(kTimeLastWrite).IsSet() ? record.GetTime(kTimeLastWrite).ToUnixTime() : 0;
    // Only times strictly between 0 and 2^31 seconds are kept. A time before 1970 or from 2^31 on
    // is stored as 0, which the reader treats as unknown.
    return time > 0 && time < 0x80000000ll ? static_cast<std::uint32_t>(time) : 0;
}

// Passes what it is written on to the compressor, reporting the bytes so far; a short write
// is an error (the data would be lost).
class ProgressWriter final : public ZevFilter {
public:
    ProgressWriter(ZevStream *below, const std::function<void(std::uint64_t)> &progress)
        : ZevFilter(below), m_progress(progress)
    {
    }
    std::uint32_t Write(const void *buffer, std::uint32_t count) override
    {
        if (RequireInner().Write(buffer, count) != count)
            throw ZevException(err::kShortWrite);
        m_done += count;
        m_progress(m_done);
        return count;
    }

private:
    // Only a reference is held, so the progress function must outlive the writer. In write, it
    // lives for the whole call to the body.
    const std::function<void(std::uint64_t)> &m_progress;
    std::uint64_t m_done = 0;
};

} // namespace

ZevSingleFileWriter::ZevSingleFileWriter(ZevArchiveContext *context, ZevObject *owner,
                                         std::uint32_t type)
    : m_context(context), m_owner(owner), m_type(type)
{
    // Only types 1, 3, 20 and 21 are accepted, the same values as single_type kBzip2, kGzip, kXz
    // and kZstd.
    if (type != 1 && type != 3 && type != 20 && type != 21)
        throw ZevException(err::kBadArgument);
}

void *ZevSingleFileWriter::QueryInterface(std::uint32_t id)
{
    if (id == kClassId)
        return this;
    return ZevImpl<ZevArchiveWriter>::QueryInterface(id);
}

void ZevSingleFileWriter::BeginArchive(ZevStream *output)
{
    if (!output)
        throw ZevException(err::kNoOutput);
    m_output = output;
    // Clearing the flag lets the same writer produce one entry per BeginArchive.
    m_written = false;
}

// Runs `body` as the one entry of the archive and reports begin, progress and end. A second call
// after a success throws kEntryExists.
void ZevSingleFileWriter::entry(
    const ZevString &name, std::uint64_t announced,
    const std::function<void(const std::function<void(std::uint64_t)> &)> &body)
{
    if (!m_output)
        throw ZevException(err::kNoOutput);
    if (m_written)
        throw ZevException(err::kEntryExists, name.c_str());
    if (m_context)
        CheckCancel(m_context->NotifyBegin(this, nullptr, op::kAddEntry, name.c_str(), announced));
    try {
        body([&](std::uint64_t done) {
            if (m_context)
                CheckCancel(m_context->NotifyProgress(this, nullptr, m_progressOperation,
                                                      name.c_str(), done,
                                                      std::max(done, announced)));
        });
    } catch (const ZevException &e) {
        // A file of one item holds that item or nothing.
        try {
            // The output is truncated to 0 and rewound. Errors from that, for example on an output
            // that cannot be resized, are swallowed so the original error is the one rethrown.
            m_output->SetSize(0);
            m_output->Seek(0, kSeekBegin, kCurrentVolume);
        } catch (const ZevException &) {
        }
        if (m_context)
            m_context->NotifyEnd(this, nullptr, op::kAddEntry, name.c_str(), e.code);
        throw;
    }
    // The entry counts as written only after the body succeeded. A failed entry can be retried.
    m_written = true;
    if (m_context)
        m_context->NotifyEnd(this, nullptr, op::kAddEntry, name.c_str(), 0);
}

void ZevSingleFileWriter::write(const ZevStat &record, std::uint32_t level,
                                std::int32_t progressOperation,
                                const std::function<void(ZevStream &)> &feed)
{
    if (!m_output)
        throw ZevException(err::kNoOutput);
    const ZevString &name = record.GetName();
    if (m_written)
        throw ZevException(err::kEntryExists, name.c_str());
    // Directories, links and names ending in a separator cannot be the one file of such an
    // archive.
    if (record.IsDirectory() || record.GetLinkType() != kLinkNone ||
        (!name.Empty() && (name.EndsWithChar(u'/') || name.EndsWithChar(u'\\'))))
        throw ZevException(err::kWrongFormat, name.c_str());
    // Must be set before entry runs, since its progress callback reads m_progressOperation.
    m_progressOperation = progressOperation;
    entry(name, record.GetSize(), [&](const std::function<void(std::uint64_t)> &progress) {
        CompressionSetup setup;
        setup.type = m_type;
        setup.level = level;
        setup.threads = m_threads;
        setup.gzipName = lastComponent(name);
        setup.gzipTime = gzipTime(record);
        ZevPtr<ZevCoderStream> coder = CreateCompressingStream(m_output.get(), setup);
        auto sink = ZevMake<ProgressWriter>(coder.get(), progress);
        feed(*sink);
        // Close runs inside the body, so a failure while finishing the compressed output also
        // truncates the file.
        coder->Close();
    });
}

void ZevSingleFileWriter::AddNewEntry(const ZevStat &record, ZevStream *source,
                                      const ZevEntrySettings &settings)
{
    // None of these formats stores encryption, so any encryption setting is refused.
    if (settings.encryption != 0)
        throw ZevException(err::kBadArgument, record.GetName().c_str());
    write(record, settings.level, op::kAddEntry, [&](ZevStream &into) {
        std::vector<std::uint8_t> buffer(kChunk);
        // A null source writes an empty entry, and the first zero-byte read ends the copy.
        while (source) {
            const std::uint32_t got = source->Read(buffer.data(), kChunk);
            if (got == 0)
                break;
            into.Write(buffer.data(), got);
        }
    });
}

void ZevSingleFileWriter::CopyOldEntry(ZevArchive *old, ZevItem *item, const ZevString &name)
{
    ZevEntrySettings settings;
    // Copying an entry recompresses it at level 6 unless copyStored can take the bytes as they
    // are.
    settings.level = 6;
    RecompressOldEntry(old, item, name, settings);
}

// Copies compressed bytes without decoding when the source allows it. A false return makes
// RecompressOldEntry decode and recompress.
bool ZevSingleFileWriter::copyStored(ZevArchive *old, ZevItem *item, const ZevStat &record,
                                     const ZevEntrySettings &settings)
{
    ZevPtr<ZevStream> data;
    bool zipTrailer = false;
    std::uint32_t crc = 0;
    std::uint64_t size = 0;
    auto *single = static_cast<ZevArchive *>(old->QueryInterface(ZevSingleFileArchive::kClassId));
    auto *zipArchive =
        static_cast<zip::ZevZipArchive *>(old->QueryInterface(zip::ZevZipArchive::kClassId));
    if (single) {
        auto *archive = static_cast<ZevSingleFileArchive *>(single);
        auto *own = item->QueryInterface(ZevSingleFileItem::kClassId);
        // Only an item of the same type, and the archive's own item, is copied raw.
        if (archive->GetType() != m_type || settings.mode >= 0x1000 || !archive->Item() ||
            own != static_cast<ZevItemBase *>(archive->Item()))
            return false;
        // For gzip, the stored data begin after the first member's header, so a new header is
        // written before them. The old trailer and any later members follow unchanged.
        data = archive->OpenStoredData();
    } else if (zipArchive) {
        ZevZipItem *zipEntry = zip::ZevZipArchive::EntryOf(item);
        // A zip entry matches only when its method equals the one this type holds: 8 for gzip, 12
        // for bzip2. xz and zstd are never taken from zip.
        const std::uint16_t method = m_type == single_type::kGzip    ? 8
                                     : m_type == single_type::kBzip2 ? 12
                                                                     : 0;
        if (!zipEntry || method == 0 || zipEntry->Method() != method || (settings.mode & 0x2000) ||
            (zipEntry->Flags() & zip::gp_flag::kEncrypted) ||
            (item->GetProperties() & (item_prop::kFolder | item_prop::kLink)))
            return false;
        data = zipArchive->OpenEntryStream(m_context.get(), *zipEntry, zip::entry_option::kDecrypt);
        if (!data)
            return false;
        // Zip entries carry no gzip trailer, so one is built from the zip entry's CRC and size. A
        // bzip2 copy needs neither a header nor a trailer.
        zipTrailer = m_type == single_type::kGzip;
        crc = zipEntry->Crc();
        size = zipEntry->GetUncompressedSize();
    } else {
        return false;
    }
    m_progressOperation = op::kCopyRaw;
    const ZevString &name = record.GetName();
    entry(name, record.GetSize(), [&](const std::function<void(std::uint64_t)> &progress) {
        auto put = [&](const std::uint8_t *bytes, std::uint32_t count) {
            if (m_output->Write(bytes, count) != count)
                throw ZevException(err::kShortWrite);
        };
        if (m_type == single_type::kGzip) {
            const std::vector<std::uint8_t> header =
                MakeGzipHeader(lastComponent(name), gzipTime(record), 0);
            put(header.data(), static_cast<std::uint32_t>(header.size()));
        }
        std::vector<std::uint8_t> buffer(kChunk);
        std::uint64_t done = 0;
        // Progress counts the compressed bytes copied.
        while (const std::uint32_t got = data->Read(buffer.data(), kChunk)) {
            put(buffer.data(), got);
            done += got;
            progress(done);
        }
        if (zipTrailer) {
            std::uint8_t trailer[8];
            for (int i = 0; i < 4; ++i) {
                trailer[i] = static_cast<std::uint8_t>(crc >> (8 * i));
                trailer[4 + i] = static_cast<std::uint8_t>(size >> (8 * i)); // modulo 2^32
            }
            put(trailer, sizeof trailer);
        }
    });
    return true;
}

void ZevSingleFileWriter::RecompressOldEntry(ZevArchive *old, ZevItem *item, const ZevString &name,
                                             const ZevEntrySettings &settings)
{
    if (!old || !item)
        throw ZevException(err::kBadArgument);
    ZevStat record;
    item->Stat(record, true, 0);
    if (!name.Empty())
        record.SetName(name);
    // The size announced for progress is the item's uncompressed size.
    record.SetSize(item->GetUncompressedSize());
    // Folders and links skip the raw copy. write then rejects them with kWrongFormat.
    if (!(item->GetProperties() & item_prop::kFolder) && record.GetLinkType() == kLinkNone &&
        copyStored(old, item, record, settings))
        return;
    ZevPtr<ZevStream> data;
    if (!(item->GetProperties() & item_prop::kFolder))
        old->OpenItemStream(data, m_context.get(), item, 0);
    const std::uint32_t type = old->GetType();
    // Types 1, 3, 20 and 21 are the single-file types.
    const bool compressedFile = type == 1 || type == 3 || type == 20 || type == 21;
    write(record, settings.level, op::kCopyRaw, [&](ZevStream &into) {
        if (!data)
            return;
        // A compressed file's item read through a pipe, whose end fails when a gzip CRC does
        // not match (its DecodeItem would only warn, and the copy would keep bad data); other
        // formats decode with their own checks.
        if (compressedFile)
            CreateDecodingPipe(data.get())->CopyTo(&into, kCopyAll, nullptr, nullptr);
        else
            old->DecodeItem(m_context.get(), item, data.get(), &into);
    });
}

ZevPtr<ZevArchive> ZevSingleFileWriter::FinishArchive()
{
    if (!m_output)
        throw ZevException(err::kNoOutput);
    // A single-file archive cannot be empty: finishing without an entry throws kEmptyArchive.
    if (!m_written)
        throw ZevException(err::kEmptyArchive);
    m_output->Flush();
    ZevPtr<ZevArchive> archive;
    const std::uint32_t caps = m_output->GetCapabilities(nullptr);
    // A reader is returned only over an output that can be read and sought. Otherwise the result
    // is null.
    if ((caps & cap::kReadable) && (caps & cap::kSeekable)) {
        ZevPtr<ZevArchiveBase> reader(ZevMake<ZevSingleFileArchive>(m_owner.get(), m_type).get());
        // The output is rewound so that the reader's Load starts at the header.
        m_output->Seek(0, kSeekBegin, kCurrentVolume);
        reader->AttachStream(m_context.get(), m_output.get(), true);
        archive = ZevPtr<ZevArchive>(reader.get());
    }
    return archive;
}

ZevPtr<ZevArchiveWriter> CreateSingleFileWriter(ZevArchiveContext *context, ZevObject *owner,
                                                std::uint32_t type)
{
    return ZevPtr<ZevArchiveWriter>(ZevMake<ZevSingleFileWriter>(context, owner, type).get());
}

} // namespace zev
