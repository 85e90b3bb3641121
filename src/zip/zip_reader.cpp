// Loading a ZIP archive's central directory.
#include "zip/zip_reader.h"

#include "foundation/exception.h"
#include "io/memory_stream.h"
#include "zip/zip_cursor.h"
#include "zip/zip_extra.h"
#include "zip/zip_stored_directory.h"
#include "zip/zip_volume_stream.h"

#include <algorithm>
#include <limits>

namespace zev::zip {

namespace {

constexpr std::uint32_t kReadAheadSize = 32768;
constexpr std::uint32_t kNoDisk = 0xFFFFFFFF;
constexpr std::uint64_t kNoOffset = 0xFFFFFFFFFFFFFFFFull;

bool signatureAt(ZevStream &stream, std::uint64_t offset, std::uint32_t expected)
{
    if (offset > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
        return false;
    stream.Seek(static_cast<std::int64_t>(offset), kSeekBegin, kCurrentVolume);
    std::uint8_t bytes[4];
    if (ReadFully(stream, bytes, sizeof bytes) != sizeof bytes)
        return false;
    return ZipCursor(bytes, 4).U32() == expected;
}

} // namespace

ReadAhead::ReadAhead(ZevStream &stream, std::uint64_t position)
    : m_stream(stream), m_buffer(kReadAheadSize), m_base(position),
      m_volume((stream.GetCapabilities(nullptr) & cap::kVolumes) ? stream.GetVolumeIndex()
                                                                 : kCurrentVolume)
{
}

bool ReadAhead::fill()
{
    if (m_ended)
        return false;
    // Keep what was not given yet at the front, then top the buffer up from the stream.
    const std::uint32_t kept = m_filled - m_next;
    std::copy(m_buffer.begin() + m_next, m_buffer.begin() + m_filled, m_buffer.begin());
    m_base += m_next;
    m_next = 0;
    m_filled = kept;
    m_stream.Seek(static_cast<std::int64_t>(m_base + m_filled), kSeekBegin, m_volume);
    const std::uint32_t n = m_stream.Read(m_buffer.data() + m_filled,
                                          static_cast<std::uint32_t>(m_buffer.size()) - m_filled);
    if (n == 0) {
        m_ended = true;
        return false;
    }
    m_filled += n;
    return true;
}

void ReadAhead::MoveTo(std::uint64_t position) noexcept
{
    m_base = position;
    m_next = 0;
    m_filled = 0;
    m_ended = false;
}

std::uint32_t ReadAhead::Read(std::uint8_t *out, std::uint32_t count)
{
    std::uint32_t done = 0;
    while (done < count) {
        if (m_next == m_filled && !fill())
            break;
        const std::uint32_t n = std::min(count - done, m_filled - m_next);
        std::copy(m_buffer.begin() + m_next, m_buffer.begin() + m_next + n, out + done);
        m_next += n;
        done += n;
    }
    return done;
}

ZevZipItem *ZevZipArchive::EntryOf(ZevItem *item) noexcept
{
    return item ? static_cast<ZevZipItem *>(item->QueryInterface(ZevZipItem::kClassId)) : nullptr;
}

void ZevZipArchive::takeCertificateFields(ZevZipItem &entry)
{
    std::span<const std::uint8_t> data;
    if (FindExtraField(entry.Extra(), extra_id::kCertificateStore, data)) {
        // A store whose first word is 0 carries no certificates.
        if (m_certificates.empty() && data.size() > 2 && (data[0] | data[1]) != 0)
            m_certificates.assign(data.begin() + 2, data.end());
        entry.RemoveExtraField(extra_id::kCertificateStore);
    }
    if (FindExtraField(entry.Extra(), extra_id::kDirectorySigner, data)) {
        if (m_signer.empty())
            m_signer.assign(data.begin(), data.end());
        entry.RemoveExtraField(extra_id::kDirectorySigner);
    }
}

ZevItem *ZevZipArchive::fileEntry(ZevArchiveContext *context, ZevZipItem *entry)
{
    // The name as the archive gives it; the item may end up under another one.
    ZevString stored;
    if (context)
        stored = entry->GetOwnName();
    ZevItem *filed = Root().InsertItem(entry, insert_flag::kRename);
    if (!filed)
        return nullptr; // a thousand namesakes: the entry stays out of the tree
    if ((filed->GetProperties() & item_prop::kRenamed) && context) {
        CheckCancel(
            context->NotifyEvent(this, filed, op::kNameChanged, stored.c_str(), err::kInvalidName));
    }
    if (filed->GetProperties() & item_prop::kLink)
        ++m_linkCount;
    return filed;
}

bool ZevZipArchive::LoadDirectory(ZevArchiveContext *context)
{
    ZevStream *stream = Stream();
    if (!stream)
        throw ZevException(err::kNullObject);
    if (!(stream->GetCapabilities(nullptr) & cap::kVolumes)) {
        if (ZevPtr<ZevStream> volumes = OpenVolumesOf(*stream, context)) {
            stream->Close();
            AttachStream(context, volumes.get(), false);
            stream = Stream();
        }
    }
    const auto where = FindEndRecord(*stream);
    if (!where)
        return false;
    std::optional<std::uint64_t> zip64Offset;
    m_end = ReadEndRecords(*stream, *where, &zip64Offset);
    Root().SetArchiveComment(DecodeArchiveComment(m_end.comment).c_str());
    m_volumeCount = m_end.thisDisk + 1;

    const std::uint64_t total = m_end.totalEntries;
    if (context)
        CheckCancel(context->NotifyBegin(this, nullptr, op::kLoadDirectory, nullptr, total));

    // Offsets are relative to the start of the archive, which is the start of the file unless
    // something was put in front of it without adjusting them (a self-extractor stub). The
    // directory ends where the end records begin; when no directory header sits at the stored
    // offset but one sits there, every offset on this volume is shifted by the difference.
    const bool volumes = (stream->GetCapabilities(nullptr) & cap::kVolumes) != 0;
    // No file reaches 2^63 bytes: such an offset is damage, not something a prefix explains.
    if (m_end.directoryOffset >
        static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
        throw ZevException(zip_err::kBadCentralHeader);
    // A directory stored compressed or encrypted is read whole into memory first; its offsets
    // are exact (it is never found by the prefix logic, having no header signature in clear).
    const std::optional<StoredDirectory> stored =
        zip64Offset ? ReadStoredDirectory(*stream, *zip64Offset) : std::nullopt;
    std::int64_t shift = 0;
    if (!stored && (!volumes || m_end.directoryDisk == m_end.thisDisk) && total != 0) {
        const std::uint64_t recordStart = zip64Offset ? *zip64Offset : where->offset;
        if (!signatureAt(*stream, m_end.directoryOffset, signature::kCentral) &&
            m_end.directorySize <= recordStart) {
            const std::uint64_t actual = recordStart - m_end.directorySize;
            if (actual != m_end.directoryOffset &&
                signatureAt(*stream, actual, signature::kCentral))
                shift = static_cast<std::int64_t>(actual - m_end.directoryOffset);
        }
    }
    const std::uint64_t directoryStart = m_end.directoryOffset + static_cast<std::uint64_t>(shift);
    if (directoryStart > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
        throw ZevException(zip_err::kBadCentralHeader);
    stream->Seek(static_cast<std::int64_t>(directoryStart), kSeekBegin,
                 VolumeFor(*stream, m_end.directoryDisk));
    const std::int32_t volumeIndex = stream->GetVolumeIndex();
    const std::uint32_t directoryVolume =
        volumeIndex < 0 ? 0 : static_cast<std::uint32_t>(volumeIndex);
    ZevPtr<ZevStream> plainDirectory;
    if (stored) {
        plainDirectory = ZevPtr<ZevStream>(
            CreateMemoryStream(DecodeStoredDirectory(context, this, *stream, directoryStart,
                                                     VolumeFor(*stream, m_end.directoryDisk),
                                                     *stored))
                .get());
    }
    ReadAhead reader(plainDirectory ? *plainDirectory : *stream,
                     plainDirectory ? 0 : stream->Tell());

    std::uint32_t lowestDisk = kNoDisk;
    std::uint64_t lowestOffset = kNoOffset;
    std::vector<std::uint8_t> variable;
    // The headers exactly as stored, kept only when the first one names the directory's signer.
    std::vector<std::uint8_t> signedHeaders;
    m_signer.clear();
    m_certificates.clear();
    m_placements.clear();
    m_directoryStart = directoryStart;
    const std::uint64_t storedSize = stored ? stored->storedSize : m_end.directorySize;
    m_directoryEnd = directoryStart + std::min(storedSize, kNoOffset - directoryStart);
    for (std::uint64_t index = 0; index < total; ++index) {
        auto entry = ZevMake<ZevZipItem>();
        const std::uint64_t recordOffset = reader.Position();
        std::uint8_t fixed[kCentralHeaderSize];
        CentralHeaderFields fields;
        if (reader.Read(fixed, kCentralHeaderSize) != kCentralHeaderSize ||
            !ParseCentralHeader(fixed, fields) || fields.nameLength == 0)
            throw ZevException(zip_err::kBadCentralHeader);
        variable.resize(std::size_t{fields.nameLength} + fields.extraLength + fields.commentLength);
        if (reader.Read(variable.data(), static_cast<std::uint32_t>(variable.size())) !=
            variable.size())
            throw ZevException(zip_err::kBadCentralHeader);
        entry->SetRecordLocation(recordOffset, directoryVolume);
        FillFromCentral(*entry, fields, variable);
        if (shift != 0 && (!volumes || entry->DiskNumberStart() == m_end.thisDisk)) {
            const std::uint64_t moved =
                entry->LocalHeaderOffset() + static_cast<std::uint64_t>(shift);
            entry->SetLocation(moved, entry->DiskNumberStart());
        }
        takeCertificateFields(*entry);
        if (!m_signer.empty()) {
            signedHeaders.insert(signedHeaders.end(), fixed, fixed + kCentralHeaderSize);
            signedHeaders.insert(signedHeaders.end(), variable.begin(), variable.end());
        }
        if (!volumes)
            m_placements.emplace_back(entry->LocalHeaderOffset(), recordOffset);

        // The first local header tells how many bytes precede the archive.
        const std::uint32_t disk = volumes ? entry->DiskNumberStart() : 0;
        if (disk < lowestDisk) {
            lowestDisk = disk;
            lowestOffset = entry->LocalHeaderOffset();
        } else if (disk == lowestDisk) {
            lowestOffset = std::min(lowestOffset, entry->LocalHeaderOffset());
        }

        ZevItem *filed = fileEntry(context, entry.get());
        if (context) {
            ZevString name;
            if (filed)
                filed->GetName(name, 0, true);
            CheckCancel(context->NotifyProgress(this, filed, op::kLoadDirectory, name.c_str(),
                                                index + 1, total));
        }
    }

    std::sort(m_placements.begin(), m_placements.end());

    if (!m_signer.empty() || !m_certificates.empty()) {
        // The digital-signature record follows the last header: its signature and size, then
        // as many bytes as the size says.
        std::vector<std::uint8_t> after(6);
        after.resize(reader.Read(after.data(), 6));
        if (after.size() == 6) {
            const std::uint32_t size = std::uint32_t(after[4] | (after[5] << 8));
            after.resize(6 + size);
            after.resize(6 + reader.Read(after.data() + 6, size));
        }
        m_directorySignature.Check(m_signer, m_certificates, signedHeaders, after);
    }

    // A first local header at offset 4 sits behind a spanning marker, which is no prefix.
    m_prefixLength = 0;
    if (lowestDisk == kNoDisk) {
        const std::uint64_t offset = directoryStart;
        if (offset > 4)
            m_prefixLength = offset;
    } else if (lowestDisk == 0) {
        if (lowestOffset > 4)
            m_prefixLength = lowestOffset;
    } else {
        std::uint64_t sum = 0;
        for (std::uint32_t volume = 0; volume < lowestDisk; ++volume)
            sum += stream->Seek(0, kSeekEnd, static_cast<std::int32_t>(volume));
        m_prefixLength = sum + lowestOffset;
    }
    Root().SetChanged(false);
    if (context)
        CheckCancel(context->NotifyEnd(this, nullptr, op::kLoadDirectory, nullptr, 0));
    return true;
}

} // namespace zev::zip
