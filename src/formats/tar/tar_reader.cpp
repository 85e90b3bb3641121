// The tar reader.
#include "formats/tar/tar_reader.h"

#include "formats/gzip_bzip2/single_file_archive.h"
#include "foundation/code_page.h"
#include "foundation/exception.h"
#include "io/coder_stream.h"
#include "io/memory_stream.h"
#include "io/window_stream.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <memory>
#include <new>
#include <unistd.h>
#include <vector>

namespace zev {
namespace tar {
namespace {

// Extended headers beyond this size are taken for damage.
constexpr std::uint64_t kMaxExtendedHeader = 16u << 20;
// Times are kept within what a file time and a Unix time both hold (years 1601 to 9999).
constexpr std::int64_t kEarliestTime = -11644473600 + 1;
constexpr std::int64_t kLatestTime = 253402300799;

std::vector<std::uint8_t> readExtended(TarInput &input, const HeaderFields &fields)
{
    if (!fields.checksumMatches)
        throw ZevException(tar_err::kBadExtendedChecksum);
    if (fields.size > kMaxExtendedHeader)
        throw ZevException(tar_err::kBadSize);
    std::vector<std::uint8_t> content(PaddedSize(fields.size));
    if (!input.ReadExact(content.data(), content.size()))
        throw ZevException(tar_err::kTruncated);
    content.resize(fields.size);
    return content;
}

// A GNU long name or link name: the bytes up to the first zero.
std::string longText(const std::vector<std::uint8_t> &content)
{
    const auto end = std::find(content.begin(), content.end(), std::uint8_t{0});
    return std::string(content.begin(), end);
}

ZevString ansi(const std::string &bytes)
{
    return ZevString(bytes.c_str(), text::kCodePageAnsi);
}

// The "offset,size,offset,size" map of pax sparse version 0.1.
bool parseSparseMap(const std::string &text, ZevTarItem &item, std::uint64_t realSize)
{
    std::vector<std::pair<std::uint64_t, std::uint64_t>> map;
    std::vector<std::uint64_t> numbers;
    std::size_t pos = 0;
    while (pos <= text.size() && !text.empty()) {
        const std::size_t comma = std::min(text.find(',', pos), text.size());
        std::uint64_t value = 0;
        if (comma == pos)
            return false;
        for (std::size_t i = pos; i < comma; ++i) {
            if (text[i] < '0' || text[i] > '9' || value > (~0ull - 9) / 10)
                return false;
            value = value * 10 + static_cast<unsigned>(text[i] - '0');
        }
        numbers.push_back(value);
        pos = comma + 1;
    }
    if (numbers.size() % 2 != 0)
        return false;
    for (std::size_t i = 0; i < numbers.size(); i += 2)
        map.emplace_back(numbers[i], numbers[i + 1]);
    item.SetSparse(std::move(map), realSize, false);
    return true;
}

std::u16string_view withoutSlash(std::u16string_view path)
{
    while (path.ends_with(u'/'))
        path.remove_suffix(1);
    return path;
}

} // namespace

TarInput::TarInput(ZevStream &stream)
    : m_stream(stream), m_seekable((stream.GetCapabilities(nullptr) & cap::kSeekable) != 0)
{
    try {
        m_position = stream.Tell();
    } catch (const ZevException &) {
        m_position = 0;
    }
}

bool TarInput::ReadExact(std::uint8_t *out, std::size_t count)
{
    std::size_t done = 0;
    while (done < count) {
        const std::uint32_t n = m_stream.Read(
            out + done, static_cast<std::uint32_t>(std::min<std::size_t>(count - done, 1u << 20)));
        if (n == 0)
            break;
        keep(out + done, n);
        done += n;
    }
    m_position += done;
    return done == count;
}

void TarInput::Record(std::vector<std::uint8_t> *into, std::uint64_t budget)
{
    m_record = into;
    m_budget = budget;
}

void TarInput::keep(const std::uint8_t *bytes, std::size_t count)
{
    if (!m_record)
        return;
    if (m_record->size() + count > m_budget) {
        std::vector<std::uint8_t>().swap(*m_record);
        m_record = nullptr;
        return;
    }
    m_record->insert(m_record->end(), bytes, bytes + count);
}

void TarInput::Resync()
{
    m_position = m_stream.Tell();
}

void TarInput::Skip(std::uint64_t count)
{
    if (count == 0)
        return;
    if (m_seekable) {
        m_position += count;
        m_stream.Seek(static_cast<std::int64_t>(m_position), kSeekBegin, kCurrentVolume);
        return;
    }
    std::vector<std::uint8_t> sink(
        static_cast<std::size_t>(std::min<std::uint64_t>(count, 1u << 16)));
    while (count != 0) {
        const auto want = static_cast<std::uint32_t>(std::min<std::uint64_t>(count, sink.size()));
        const std::uint32_t n = m_stream.Read(sink.data(), want);
        if (n == 0)
            throw ZevException(tar_err::kTruncated);
        keep(sink.data(), n);
        m_position += n;
        count -= n;
    }
}

bool ReadTarHeader(TarInput &input, ZevTarItem &item, PaxRecords &globals)
{
    PaxRecords local;
    std::optional<std::string> longName, longLink;
    std::uint8_t block[kBlockSize];
    for (;;) {
        if (!input.ReadExact(block, kBlockSize))
            throw ZevException(tar_err::kTruncated);
        if (IsZeroBlock(block))
            return false;
        HeaderFields fields = DecodeHeader(block);
        switch (fields.typeflag) {
        case 'L':
            longName = longText(readExtended(input, fields));
            continue;
        case 'K':
            longLink = longText(readExtended(input, fields));
            continue;
        case 'x':
        case 'X':
            local.Merge(ParsePaxRecords(readExtended(input, fields)));
            continue;
        case 'g':
            globals.Merge(ParsePaxRecords(readExtended(input, fields)));
            continue;
        case 'V': // a volume label names the medium, not an entry
            input.Skip(PaddedSize(fields.size));
            continue;
        default:
            break;
        }
        PaxRecords pax = globals;
        pax.Merge(local);
        // Names from pax records are UTF-8; header names are in the archive maker's encoding.
        ZevString name = longName                         ? ansi(*longName)
                         : pax.path && !pax.path->empty() ? ZevString::FromUtf8(*pax.path)
                                                          : ansi(fields.name);
        ZevString link = longLink ? ansi(*longLink)
                         : pax.linkPath && !pax.linkPath->empty()
                             ? ZevString::FromUtf8(*pax.linkPath)
                             : ansi(fields.linkName);
        if (pax.size)
            fields.size = *pax.size;
        if (pax.mtime)
            fields.mtime = *pax.mtime;
        if (pax.uid)
            fields.uid = *pax.uid;
        if (pax.gid)
            fields.gid = *pax.gid;
        if (pax.userName)
            fields.userName = *pax.userName;
        if (pax.groupName)
            fields.groupName = *pax.groupName;
        fields.mtime = std::clamp(fields.mtime, kEarliestTime, kLatestTime);
        // Old GNU sparse entries continue their region map in blocks after the header.
        bool more = fields.typeflag == 'S' && fields.sparseExtended;
        bool sparseOk = true;
        while (more) {
            if (!input.ReadExact(block, kBlockSize))
                throw ZevException(tar_err::kTruncated);
            sparseOk = ReadSparseExtension(block, fields.sparseMap, more) && sparseOk;
        }
        const bool paxSparse = pax.sparseMajor.value_or(0) == 1 || pax.sparseMap.has_value();
        if (paxSparse && pax.sparseName && !pax.sparseName->empty())
            name = ZevString::FromUtf8(*pax.sparseName);
        item.SetFromHeader(fields, std::move(name), std::move(link), input.Position());
        if (fields.typeflag == 'S')
            item.SetSparse(std::move(fields.sparseMap), fields.sparseRealSize, false);
        else if (pax.sparseMajor.value_or(0) == 1)
            item.SetSparse({}, pax.sparseRealSize.value_or(0), true);
        else if (pax.sparseMap)
            sparseOk = parseSparseMap(*pax.sparseMap, item, pax.sparseRealSize.value_or(0));
        const std::uint32_t type = item.TypeBits();
        const bool device = type == unix_type::kCharDevice || type == unix_type::kBlockDevice ||
                            type == unix_type::kFifo;
        const bool special = fields.typeflag == 'M' || pax.sparseUnsupported || !sparseOk ||
                             (pax.sparseMajor && *pax.sparseMajor > 1);
        item.SetExtractable(!device && !special);
        return true;
    }
}

} // namespace tar

using tar::PaddedSize;
using tar::TarInput;

namespace {
constexpr std::uint32_t kTarType = 4;
} // namespace

namespace {

// The file of a sparse entry: its stored regions put in place, zeros between them. The region
// map is given, or read first from the head of the stored data (pax sparse 1.0: a count, then
// offset and size of each region, one decimal number a line, padded to whole blocks).
class ZevSparseExpander final : public ZevCoderStreamBase {
public:
    explicit ZevSparseExpander(ZevTarItem &entry)
        : ZevCoderStreamBase(false),
          m_map(entry.IsSparse() ? entry.SparseMap() : decltype(m_map){}),
          m_realSize(entry.GetUncompressedSize()), m_mapInData(entry.SparseMapInData())
    {
    }

protected:
    std::uint32_t DoRead(void *buffer, std::uint32_t count) override
    {
        if (m_mapInData) {
            readMap();
            m_mapInData = false;
        }
        auto *out = static_cast<std::uint8_t *>(buffer);
        std::uint32_t done = 0;
        while (done < count && m_position < m_realSize) {
            while (m_region < m_map.size() &&
                   m_position >= m_map[m_region].first + m_map[m_region].second)
                ++m_region;
            const std::uint64_t room =
                std::min<std::uint64_t>(count - done, m_realSize - m_position);
            std::uint32_t n;
            if (m_region < m_map.size() && m_position >= m_map[m_region].first) {
                const std::uint64_t left =
                    m_map[m_region].first + m_map[m_region].second - m_position;
                n = m_inner->Read(out + done, static_cast<std::uint32_t>(std::min(room, left)));
                if (n == 0)
                    throw ZevException(tar::tar_err::kTruncated);
            } else {
                const std::uint64_t hole =
                    m_region < m_map.size() ? m_map[m_region].first - m_position : room;
                n = static_cast<std::uint32_t>(std::min(room, hole));
                std::memset(out + done, 0, n);
            }
            done += n;
            m_position += n;
        }
        m_bytesOut += done;
        return done;
    }

private:
    std::uint64_t number(std::uint64_t &consumed)
    {
        std::uint64_t value = 0;
        for (int digits = 0;; ++digits) {
            std::uint8_t c;
            if (m_inner->Read(&c, 1) != 1)
                throw ZevException(tar::tar_err::kTruncated);
            ++consumed;
            if (c == '\n' && digits > 0)
                return value;
            if (c < '0' || c > '9' || digits >= 19)
                throw ZevException(tar::tar_err::kBadSize);
            value = value * 10 + (c - '0');
        }
    }

    void readMap()
    {
        std::uint64_t consumed = 0;
        const std::uint64_t regions = number(consumed);
        for (std::uint64_t i = 0; i < regions; ++i) {
            const std::uint64_t offset = number(consumed);
            m_map.emplace_back(offset, number(consumed));
        }
        std::uint8_t pad[tar::kBlockSize];
        const auto padding = static_cast<std::uint32_t>(tar::PaddedSize(consumed) - consumed);
        if (m_inner->Read(pad, padding) != padding)
            throw ZevException(tar::tar_err::kTruncated);
        check();
    }

    // Regions in order, inside the file, without overlap.
    void check() const
    {
        std::uint64_t end = 0;
        for (const auto &[offset, size] : m_map) {
            if (offset < end || size > m_realSize || offset > m_realSize - size)
                throw ZevException(tar::tar_err::kBadSize);
            end = offset + size;
        }
    }

    std::vector<std::pair<std::uint64_t, std::uint64_t>> m_map;
    std::uint64_t m_realSize;
    bool m_mapInData;
    std::size_t m_region = 0;
    std::uint64_t m_position = 0;

public:
    void Validate() const
    {
        if (!m_mapInData)
            check();
    }
};

} // namespace

ZevTarArchive::ZevTarArchive(ZevObject *owner, std::uint32_t type)
    : ZevArchiveBase(owner, archive_flag::kCaseSensitive), m_type(type)
{
}

void *ZevTarArchive::QueryInterface(std::uint32_t id)
{
    return id == kClassId ? static_cast<ZevArchive *>(this) : ZevArchiveBase::QueryInterface(id);
}

ZevItem *ZevTarArchive::fileEntry(ZevArchiveContext *context, ZevTarItem *entry)
{
    // A later entry of the same name replaces an earlier file, as it does on extraction by
    // other tools; a folder named twice stays one folder.
    const bool folder = (entry->GetProperties() & item_prop::kFolder) != 0;
    ZevItem *filed = Root().InsertItem(entry, folder ? 0 : insert_flag::kReplace);
    if (!filed && !folder)
        filed = Root().InsertItem(entry, insert_flag::kRename);
    if (filed && (filed->GetProperties() & item_prop::kRenamed) && context) {
        ZevString name;
        filed->GetName(name, 0, true);
        CheckCancel(
            context->NotifyEvent(this, filed, op::kNameChanged, name.c_str(), err::kInvalidName));
    }
    return filed;
}

void ZevTarArchive::scan(ZevArchiveContext *context, TarInput &input, const EntryHook &each)
{
    if (context)
        CheckCancel(context->NotifyBegin(this, nullptr, op::kLoadDirectory, nullptr, 0));
    tar::PaxRecords globals;
    std::int32_t result = 0;
    try {
        for (;;) {
            auto entry = ZevMake<ZevTarItem>();
            if (!tar::ReadTarHeader(input, *entry, globals))
                break;
            const std::uint64_t end = input.Position() + PaddedSize(entry->StoredSize());
            // A listing alone lists no entry whose data the archive cuts short.
            if (!each)
                input.Skip(end - input.Position());
            m_entries.push_back(entry);
            m_filed.emplace_back(fileEntry(context, entry.get()));
            if (context) {
                ZevString name;
                entry->GetName(name, 0, true);
                CheckCancel(context->NotifyProgress(this, static_cast<ZevItem *>(entry.get()),
                                                    op::kLoadDirectory, name.c_str(),
                                                    m_entries.size(), 0));
            }
            if (each) {
                const bool goOn = each(*entry, m_filed.back().get());
                // Whatever the hook left of the entry's data is passed over.
                input.Resync();
                if (input.Position() > end)
                    throw ZevException(err::kCodecFailed);
                input.Skip(end - input.Position());
                if (!goOn)
                    break;
            }
        }
    } catch (const ZevException &e) {
        if (e.code == err::kCancelled)
            throw;
        result = e.code;
    } catch (const std::bad_alloc &) {
        result = err::kNoMemory;
    }
    // Hard links mark what they point at, so that extraction can link to its copy.
    for (const auto &entry : m_entries) {
        if (entry->GetLinkKind() == 2 && entry->GetParent()) {
            if (ZevItem *target = entry->ResolveLink(false))
                target->ChangeProperties(item_prop::kLinkTarget, 0);
        }
    }
    Root().SetChanged(false);
    m_loadError = result;
    if (context)
        CheckCancel(context->NotifyEnd(this, nullptr, op::kLoadDirectory, nullptr, result));
    // Entries read before damage stay listed; damage before the first entry means no tar.
    if (result != 0 && m_entries.empty())
        throw ZevException(result);
}

void ZevTarArchive::Load(ZevArchiveContext *context)
{
    ZevStream *stream = Stream();
    if (!stream)
        throw ZevException(err::kNullObject);
    stream->Seek(0, kSeekBegin, kCurrentVolume);
    TarInput input(*stream);
    scan(context, input);
}

ZevTarItem *ZevTarArchive::entryOf(ZevItem *item)
{
    auto *entry =
        item ? static_cast<ZevItemBase *>(item->QueryInterface(ZevTarItem::kClassId)) : nullptr;
    if (!entry)
        throw ZevException(err::kBadArgument);
    return static_cast<ZevTarItem *>(entry);
}

ZevPtr<ZevStream> ZevTarArchive::hardLinkData(ZevTarItem &target)
{
    return dataStream(target, nullptr);
}

ZevPtr<ZevStream> ZevTarArchive::dataStream(ZevTarItem &entry, ZevStream *input)
{
    if (!entry.HasExtractableData())
        throw ZevException(tar::tar_err::kUnsupportedEntry);
    switch (entry.GetLinkKind()) {
    case 1: {
        // A symbolic link's data is the name it points to, as a ZIP archive stores it.
        const std::string target = entry.LinkTarget().Utf8();
        return ZevPtr<ZevStream>(CreateMemoryStream(target.data(), target.size()).get());
    }
    case 2: {
        ZevItem *found = entry.ResolveLink(false);
        auto *target = found
                           ? static_cast<ZevItemBase *>(found->QueryInterface(ZevTarItem::kClassId))
                           : nullptr;
        if (!target || static_cast<ZevTarItem *>(target)->GetLinkKind() != 0 ||
            (found->GetProperties() & item_prop::kFolder))
            throw ZevException(err::kEntryMissing);
        return hardLinkData(*static_cast<ZevTarItem *>(target));
    }
    default:
        break;
    }
    ZevPtr<ZevStream> stored;
    if (input) {
        stored = CreateWindowHere(input, entry.StoredSize()).get();
    } else {
        if (!Stream())
            throw ZevException(err::kNullObject);
        stored = CreateWindowStream(Stream(), entry.DataOffset(), entry.StoredSize()).get();
    }
    if (!entry.IsSparse())
        return stored;
    auto expander = ZevMake<ZevSparseExpander>(entry);
    expander->Validate();
    expander->Attach(stored.get(), 0, 0);
    return ZevPtr<ZevStream>(expander.get());
}

void ZevTarArchive::OpenItemStream(ZevPtr<ZevStream> &out, ZevArchiveContext *, ZevItem *item,
                                   std::uint32_t)
{
    out = dataStream(*entryOf(item), nullptr);
}

void ZevTarArchive::DecodeItem(ZevArchiveContext *, ZevItem *item, ZevStream *input,
                               ZevStream *output)
{
    if (!input || !output)
        return;
    std::uint64_t read = 0;
    input->CopyTo(output, kCopyAll, &read, nullptr);
    ZevTarItem *entry = entryOf(item);
    // Links give their target's data or name, whose length the entry does not record.
    if (entry->GetLinkKind() == 0 && read < entry->GetUncompressedSize())
        throw ZevException(tar::tar_err::kTruncated);
}

ZevCompressedTarArchive::ZevCompressedTarArchive(ZevObject *owner, ZevSingleFileArchive *outer)
    : ZevTarArchive(owner, kTarType), m_outer(outer)
{
}

void *ZevCompressedTarArchive::QueryInterface(std::uint32_t id)
{
    if (id == ZevSingleFileArchive::kClassId && !m_tar)
        return static_cast<ZevArchive *>(m_outer.get());
    return ZevTarArchive::QueryInterface(id);
}

std::uint32_t ZevCompressedTarArchive::GetType()
{
    return m_tar ? m_type : m_outer->GetType();
}

void ZevCompressedTarArchive::Load(ZevArchiveContext *context)
{
    m_outer->AttachStream(context, Stream(), true);
    ZevSingleFileItem *single = m_outer->Item();
    if (!single)
        return;
    // The decoded data hold a tar when they start with a valid header, or with a zero block
    // under a name that says tar (an empty archive).
    bool tar = false;
    try {
        ZevPtr<ZevStream> probe = m_outer->OpenDecodedReader();
        TarInput input(*probe);
        std::uint8_t block[tar::kBlockSize];
        if (input.ReadExact(block, sizeof block)) {
            if (tar::IsZeroBlock(block))
                tar = single->GetOwnName().View().ends_with(u".tar");
            else
                tar = tar::DecodeHeader(block).checksumMatches;
        }
        probe->Close();
    } catch (const ZevException &e) {
        if (e.code == err::kCancelled)
            throw;
        tar = false; // undecodable data: the single file shows, and extracting it says why
    }
    if (!tar) {
        Root().InsertItem(single, insert_flag::kRename);
        Root().SetChanged(false);
        return;
    }
    m_tar = true;
    if (m_listOnWalk) {
        m_listOnWalk = false;
        m_listPending = true;
        SetFlags(GetFlags() | archive_flag::kSequentialOnly | archive_flag::kListsWhileWalking);
        return;
    }
    ZevPtr<ZevStream> decoded = m_outer->OpenDecodedReader();
    TarInput input(*decoded);
    auto copy = std::make_shared<std::vector<std::uint8_t>>();
    std::uint64_t budget = m_copyLimit;
    const long pages = ::sysconf(_SC_PHYS_PAGES), pageSize = ::sysconf(_SC_PAGESIZE);
    if (pages > 0 && pageSize > 0)
        budget = std::min<std::uint64_t>(budget, static_cast<std::uint64_t>(pages) *
                                                     static_cast<std::uint64_t>(pageSize) / 8);
    // The size the file announces (gzip's trailer, when it has one) saves growing the copy
    // step by step.
    // Without one (xz and zstd streams written through a pipe), the whole budget is reserved:
    // pages the copy never reaches are never touched, so they cost address space, not memory,
    // and the copy is never moved while it grows (which would hold it twice for a moment).
    const std::uint64_t announced = single->GetUncompressedSize();
    try {
        if (announced > 0 && announced <= budget)
            copy->reserve(static_cast<std::size_t>(announced));
        else if (announced == 0)
            copy->reserve(static_cast<std::size_t>(budget));
    } catch (const std::bad_alloc &) {
        // A system that refuses the address space: the copy grows as it goes.
    }
    input.Record(copy.get(), budget);
    m_decoded.reset();
    try {
        scan(context, input);
    } catch (...) {
        decoded->Close();
        throw;
    }
    decoded->Close();
    // Only a copy of a whole, undamaged tar stands in for the decoder: errors are the decoder's
    // to report.
    if (input.Recorded() && m_loadError == 0)
        m_decoded = std::move(copy);
    else
        SetFlags(GetFlags() | archive_flag::kSequentialOnly);
}

ZevCompressedTarArchive::WalkEnd::~WalkEnd()
{
    self.m_walk = nullptr;
    self.m_walkEntry = nullptr;
    try {
        stream.Close();
    } catch (...) {
    }
}

ZevPtr<ZevStream> ZevCompressedTarArchive::decodedCopyAt(std::uint64_t offset)
{
    auto stream = ZevMake<ZevMemoryStream>(m_decoded);
    stream->Seek(static_cast<std::int64_t>(offset), kSeekBegin, kCurrentVolume);
    return ZevPtr<ZevStream>(stream.get());
}

ZevPtr<ZevStream> ZevCompressedTarArchive::hardLinkData(ZevTarItem &target)
{
    if (m_decoded) {
        ZevPtr<ZevStream> copy = decodedCopyAt(target.DataOffset());
        return dataStream(target, copy.get());
    }
    // Entries asked for in archive order (an archive copied entry by entry, or the targets of
    // the hard links a walk meets, which precede them) are decoded once: the decoding of the
    // last one goes on forward; only an entry behind it starts again from the beginning. A
    // walk's own decoding is never used for this: it stands at the walk's entry.
    std::uint64_t at = 0;
    if (m_cursor) {
        try {
            at = m_cursor->Tell();
        } catch (const ZevException &) {
            m_cursor.reset();
        }
    }
    if (!m_cursor || at > target.DataOffset()) {
        if (m_cursor) {
            try {
                m_cursor->Close();
            } catch (const ZevException &) {
            }
        }
        m_cursor = m_outer->OpenDecodedReader(true);
    }
    TarInput input(*m_cursor);
    input.Skip(target.DataOffset() - input.Position());
    return dataStream(target, m_cursor.get());
}

void ZevCompressedTarArchive::OpenItemStream(ZevPtr<ZevStream> &out, ZevArchiveContext *context,
                                             ZevItem *item, std::uint32_t bufferSetting)
{
    if (!m_tar) {
        m_outer->OpenItemStream(out, context, item, bufferSetting);
        return;
    }
    ZevTarItem *entry = entryOf(item);
    if (m_walk && entry == m_walkEntry)
        out = dataStream(*entry, m_walk);
    else if (entry->GetLinkKind() != 0 || !entry->HasExtractableData())
        out = dataStream(*entry, nullptr);
    else
        out = hardLinkData(*entry); // an entry outside the walk: decoded up to its data
}

void ZevCompressedTarArchive::DecodeItem(ZevArchiveContext *context, ZevItem *item,
                                         ZevStream *input, ZevStream *output)
{
    if (m_tar)
        ZevTarArchive::DecodeItem(context, item, input, output);
    else
        m_outer->DecodeItem(context, item, input, output);
}

void ZevCompressedTarArchive::ReadSequentially(ZevArchiveContext *context,
                                               SequentialCallback callback, void *user,
                                               std::uint32_t flags)
{
    if (!m_tar) {
        ZevArchiveBase::ReadSequentially(context, callback, user, flags);
        return;
    }
    if (!callback)
        throw ZevException(err::kBadArgument);
    if (m_listPending) {
        listWhileWalking(context, callback, user);
        return;
    }
    // The scan's copy, when it kept one: this walk decodes nothing.
    ZevPtr<ZevStream> decoded = m_decoded ? decodedCopyAt(0) : m_outer->OpenDecodedReader();
    const WalkEnd walkEnd{*this, *decoded};
    TarInput input(*decoded);
    tar::PaxRecords globals;
    auto call = [&](ZevItem *item) {
        const std::int32_t answer = callback(user, item);
        if (answer == kAnswerCancel)
            throw ZevException(err::kCancelled);
        return answer != kAnswerSkip;
    };
    // Folders have no data: they are handed over first, each before the folders inside it, so
    // that they exist before what they hold and their times, set once the extraction ends, are
    // not undone by their contents, whatever the order of the archive.
    std::vector<std::pair<std::size_t, ZevItem *>> folders;
    for (std::size_t index = 0; index < m_entries.size(); ++index) {
        ZevItem *filed = m_filed[index].get();
        if (filed && (filed->GetProperties() & item_prop::kFolder)) {
            ZevString name;
            filed->GetName(name, 0, true);
            const std::u16string_view path = tar::withoutSlash(name.View());
            folders.emplace_back(std::count(path.begin(), path.end(), u'/'), filed);
        }
    }
    std::stable_sort(folders.begin(), folders.end(),
                     [](const auto &a, const auto &b) { return a.first < b.first; });
    for (const auto &[depth, folder] : folders) {
        if (!call(folder))
            return;
    }
    for (std::size_t index = 0; index < m_entries.size(); ++index) {
        ZevTarItem *entry = m_entries[index].get();
        ZevItem *filed = m_filed[index].get();
        ZevTarItem scratch;
        if (!tar::ReadTarHeader(input, scratch, globals))
            break;
        const std::uint64_t end = input.Position() + PaddedSize(entry->StoredSize());
        if (filed && !(filed->GetProperties() & item_prop::kFolder)) {
            m_walk = decoded.get();
            m_walkEntry = entry;
            const bool goOn = call(filed);
            m_walk = nullptr;
            m_walkEntry = nullptr;
            if (!goOn)
                break;
        }
        // Whatever the callback left of the entry's data is passed over.
        input.Resync();
        if (input.Position() > end)
            throw ZevException(err::kCodecFailed);
        input.Skip(end - input.Position());
    }
}

void ZevCompressedTarArchive::listWhileWalking(ZevArchiveContext *context,
                                               SequentialCallback callback, void *user)
{
    // One listing only, even if this walk is cut short: what it did not reach stays unlisted,
    // as the entries after damage do.
    m_listPending = false;
    SetFlags(GetFlags() & ~archive_flag::kListsWhileWalking);
    ZevPtr<ZevStream> decoded = m_outer->OpenDecodedReader();
    const WalkEnd walkEnd{*this, *decoded};
    TarInput input(*decoded);
    // What the callback throws is the walk's caller's to handle, not damage found by the
    // listing: it ends the scan and is thrown again once the listing has been closed.
    std::exception_ptr failure;
    scan(context, input, [&](ZevTarItem &entry, ZevItem *filed) {
        if (!filed)
            return true;
        m_walk = decoded.get();
        m_walkEntry = &entry;
        std::int32_t answer = 0;
        try {
            answer = callback(user, filed);
        } catch (...) {
            failure = std::current_exception();
        }
        m_walk = nullptr;
        m_walkEntry = nullptr;
        if (!failure && answer == kAnswerCancel)
            failure = std::make_exception_ptr(ZevException(err::kCancelled));
        return !failure && answer != kAnswerSkip;
    });
    if (failure)
        std::rethrow_exception(failure);
}

std::uint32_t ZevCompressedTarArchive::CompressionType()
{
    return m_outer->GetType();
}

ZevPtr<ZevArchiveBase> CreateTarReader(ZevObject *owner, std::uint32_t type)
{
    return ZevPtr<ZevArchiveBase>(ZevMake<ZevTarArchive>(owner, type).get());
}

ZevPtr<ZevArchiveBase> CreateCompressedReader(ZevObject *owner, std::uint32_t type)
{
    auto outer = ZevMake<ZevSingleFileArchive>(owner, type);
    return ZevPtr<ZevArchiveBase>(ZevMake<ZevCompressedTarArchive>(owner, outer.get()).get());
}

} // namespace zev
