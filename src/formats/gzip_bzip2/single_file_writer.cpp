// Writing gzip, bzip2, xz and zstd files of one file.
#include "formats/gzip_bzip2/single_file_writer.h"

#include "engine/listeners.h"
#include "formats/gzip_bzip2/compressing_stream.h"
#include "formats/gzip_bzip2/single_file_archive.h"
#include "foundation/exception.h"

#include <algorithm>
#include <vector>

namespace zev {
namespace {

constexpr std::uint32_t kChunk = 256 * 1024;

std::string lastComponent(const ZevString &name)
{
    std::string bytes = name.Utf8();
    while (!bytes.empty() && (bytes.back() == '/' || bytes.back() == '\\'))
        bytes.pop_back();
    const std::size_t slash = bytes.find_last_of("/\\");
    return slash == std::string::npos ? bytes : bytes.substr(slash + 1);
}

} // namespace

ZevSingleFileWriter::ZevSingleFileWriter(ZevArchiveContext *context, ZevObject *owner,
                                         std::uint32_t type)
    : m_context(context), m_owner(owner), m_type(type)
{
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
    m_written = false;
}

void ZevSingleFileWriter::write(const ZevStat &record, ZevStream *source, std::uint32_t level,
                                std::int32_t progressOperation)
{
    if (!m_output)
        throw ZevException(err::kNoOutput);
    const ZevString &name = record.GetName();
    if (m_written)
        throw ZevException(err::kEntryExists, name.c_str());
    if (record.IsDirectory() || record.GetLinkType() != kLinkNone ||
        (!name.Empty() && (name.EndsWithChar(u'/') || name.EndsWithChar(u'\\'))))
        throw ZevException(err::kWrongFormat, name.c_str());
    const std::uint64_t announced = record.GetSize();
    if (m_context)
        CheckCancel(m_context->NotifyBegin(this, nullptr, op::kAddEntry, name.c_str(), announced));
    try {
        CompressionSetup setup;
        setup.type = m_type;
        setup.level = level;
        setup.threads = m_threads;
        setup.gzipName = lastComponent(name);
        const std::int64_t time = record.GetTime(kTimeLastWrite).IsSet()
                                      ? record.GetTime(kTimeLastWrite).ToUnixTime()
                                      : 0;
        setup.gzipTime = time > 0 && time < 0x80000000ll ? static_cast<std::uint32_t>(time) : 0;
        ZevPtr<ZevCoderStream> coder = CreateCompressingStream(m_output.get(), setup);
        std::vector<std::uint8_t> buffer(kChunk);
        std::uint64_t done = 0;
        while (source) {
            const std::uint32_t got = source->Read(buffer.data(), kChunk);
            if (got == 0)
                break;
            if (coder->Write(buffer.data(), got) != got)
                throw ZevException(err::kShortWrite);
            done += got;
            if (m_context)
                CheckCancel(m_context->NotifyProgress(this, nullptr, progressOperation,
                                                      name.c_str(), done,
                                                      std::max(done, announced)));
        }
        coder->Close();
    } catch (const ZevException &e) {
        // A file of one item holds that item or nothing.
        try {
            m_output->SetSize(0);
            m_output->Seek(0, kSeekBegin, kCurrentVolume);
        } catch (const ZevException &) {
        }
        if (m_context)
            m_context->NotifyEnd(this, nullptr, op::kAddEntry, name.c_str(), e.code);
        throw;
    }
    m_written = true;
    if (m_context)
        m_context->NotifyEnd(this, nullptr, op::kAddEntry, name.c_str(), 0);
}

void ZevSingleFileWriter::AddNewEntry(const ZevStat &record, ZevStream *source,
                                      const ZevEntrySettings &settings)
{
    if (settings.encryption != 0)
        throw ZevException(err::kBadArgument, record.GetName().c_str());
    write(record, source, settings.level, op::kAddEntry);
}

void ZevSingleFileWriter::CopyOldEntry(ZevArchive *old, ZevItem *item, const ZevString &name)
{
    if (!old || !item)
        throw ZevException(err::kBadArgument);
    ZevStat record;
    item->Stat(record, true, 0);
    if (!name.Empty())
        record.SetName(name);
    record.SetSize(item->GetUncompressedSize());
    ZevPtr<ZevStream> data;
    if (!(item->GetProperties() & item_prop::kFolder)) {
        old->OpenItemStream(data, m_context.get(), item, 0);
        // A compressed file's decoder only pushes its data: a pipe turns it into a source.
        const std::uint32_t type = old->GetType();
        if (type == 1 || type == 3 || type == 20 || type == 21)
            data = CreateDecodingPipe(data.get());
    }
    write(record, data.get(), 6, op::kCopyRaw);
}

ZevPtr<ZevArchive> ZevSingleFileWriter::FinishArchive()
{
    if (!m_output)
        throw ZevException(err::kNoOutput);
    if (!m_written)
        throw ZevException(err::kEmptyArchive);
    m_output->Flush();
    ZevPtr<ZevArchive> archive;
    const std::uint32_t caps = m_output->GetCapabilities(nullptr);
    if ((caps & cap::kReadable) && (caps & cap::kSeekable)) {
        ZevPtr<ZevArchiveBase> reader(ZevMake<ZevSingleFileArchive>(m_owner.get(), m_type).get());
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
