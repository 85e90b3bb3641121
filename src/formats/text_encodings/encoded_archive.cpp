// Loading uuencoded and xxencoded texts, and opening their sections.
#include "formats/text_encodings/encoded_archive.h"

#include "codecs/line_reader.h"
#include "codecs/six_bit.h"
#include "codecs/six_bit_stream.h"
#include "foundation/code_page.h"
#include "foundation/exception.h"
#include "io/window_stream.h"

#include <cstring>
#include <string>

namespace zev::text_encodings {
namespace {

// Load scans the text line by line; each line that parseHeader accepts starts a section, whose
// lines are run through six_bit::DecodeLine only to count the decoded bytes, and the section
// becomes a ZevEncodedItem holding its variant and the offset of its first encoded line.
// OpenItemStream later decodes the section again from that offset through CreateDecoder over a
// window of the archive stream, and DecodeItem copies the result with CopyAll, which the writer
// also uses. Load sets m_fileSize, which bounds those windows, so it has to run before any item is
// opened.
constexpr std::size_t kMaxName = 260;
// The Unix file-type bits of a regular file, combined with the permission bits in the upper 16
// bits of an item's attributes.
constexpr std::uint32_t kRegularFile = 0100000;

// The fields of one header line; variant starts as the archive's and becomes base64 for
// "begin-base64".
struct Header {
    int variant = 0;
    std::uint32_t mode = 0;
    std::string name;
};

// "begin[-base64] <mode> <name>". False for a line that only starts with the word.
bool parseHeader(const std::uint8_t *line, std::size_t size, int archiveVariant, Header &out)
{
    if (!six_bit::IsBeginLine(line, size))
        return false;
    // Past the five characters of "begin".
    std::size_t p = 5;
    out.variant = archiveVariant;
    // The length is checked first, so the compare never reads beyond the line.
    if (size - p >= 7 && std::memcmp(line + p, "-base64", 7) == 0) {
        out.variant = six_bit::kBase64Lines;
        p += 7;
    }
    // A space must follow the keyword: "beginning" or "begin-base64x" are rejected here.
    if (p >= size || line[p] != ' ')
        return false;
    ++p;
    const std::size_t digits = p;
    std::uint32_t mode = 0;
    // Octal digits are shifted in three bits at a time: "644" gives 6, then 52, then 420, which is
    // 0644.
    for (; p < size && line[p] >= '0' && line[p] <= '7'; ++p)
        mode = (mode << 3 | (line[p] - '0')) & 0xFFFFF; // long runs of digits cannot overflow
    // A header without any mode digits, such as "begin  name", is not a header.
    if (p == digits)
        return false;
    out.mode = mode;
    // Only one separating space is skipped; any further spaces become part of the name.
    if (p < size && line[p] == ' ')
        ++p;
    // The name is the rest of the line, cut to 260 bytes; it may be empty.
    const std::size_t length = std::min(size - p, kMaxName);
    out.name.assign(reinterpret_cast<const char *>(line + p), length);
    return true;
}

} // namespace

void *ZevEncodedItem::QueryInterface(std::uint32_t id)
{
    if (id == kClassId)
        return this;
    return ZevItemBase::QueryInterface(id);
}

ZevEncodedArchive::ZevEncodedArchive(ZevObject *owner, std::uint32_t type)
    : ZevArchiveBase(owner), m_type(type)
{
}

void *ZevEncodedArchive::QueryInterface(std::uint32_t id)
{
    if (id == kClassId)
        return this;
    return ZevArchiveBase::QueryInterface(id);
}

ZevEncodedItem *ZevEncodedArchive::SectionOf(ZevItem *item) noexcept
{
    return item ? static_cast<ZevEncodedItem *>(item->QueryInterface(ZevEncodedItem::kClassId))
                : nullptr;
}

void ZevEncodedArchive::Load(ZevArchiveContext *context)
{
    ZevStream *stream = Stream();
    if (!stream)
        throw ZevException(err::kNullObject);
    // Type 12 reads xxencode, any other uuencode; a "begin-base64" line switches its own section
    // to base64.
    const int archiveVariant = m_type == 12 ? six_bit::kXx : six_bit::kUuBackquote;
    ZevStat record;
    record.SetMask(stat_mask::kLastWriteTime);
    stream->GetCapabilities(&record);
    // Sections carry no time, so every item gets the archive file's last-write time.
    const ZevTime fileTime = record.GetTime(kTimeLastWrite);
    // Seeking to the end gives the file size; the stream is then put back at its start for the
    // line reader.
    m_fileSize = stream->Seek(0, kSeekEnd, kCurrentVolume);
    stream->Seek(0, kSeekBegin, kCurrentVolume);

    LineReader lines(*stream, 0);
    LineReader::Line line;
    // Decoded bytes land here only to be counted; DecodeLine and FinishLines both write into it.
    std::vector<std::uint8_t> scratch(six_bit::kMaxLineOutput + 3);
    std::uint32_t sections = 0;
    // Where the line now in `line` starts, so a section's packed size includes its header line.
    std::uint64_t headerOffset = 0;
    bool have = lines.Next(line);
    while (have) {
        Header header;
        if (!parseHeader(line.data, line.size, archiveVariant, header)) {
            headerOffset = lines.Position();
            have = lines.Next(line);
            continue;
        }
        // The first encoded line begins right after the header line.
        const std::uint64_t dataOffset = lines.Position();
        six_bit::LineState state;
        std::uint64_t size = 0;
        std::uint64_t end = dataOffset;
        // Stays false if the lines run out, which ends the outer loop after this section.
        have = false;
        while (lines.Next(line)) {
            std::size_t written = 0;
            const six_bit::LineKind kind = six_bit::DecodeLine(header.variant, state, line.data,
                                                               line.size, scratch.data(), written);
            if (kind == six_bit::LineKind::End) {
                // The header of the next section ends this one: it is read again as a header.
                have = six_bit::IsBeginLine(line.data, line.size);
                // An end line belongs to this section and counts in its packed size; a begin line
                // does not, so `end` stays after the last data line.
                if (!have)
                    end = lines.Position();
                break;
            }
            size += written;
            end = lines.Position();
        }
        // Adds the bytes that FinishLines returns for whatever the line state still holds once the
        // lines stop.
        size += six_bit::FinishLines(state, scratch.data());

        std::u16string name;
        text::NarrowToWide(text::kCodePageAnsi, header.name.data(), header.name.size(), name);
        auto item = ZevMake<ZevEncodedItem>(header.variant, dataOffset);
        item->SetName(name.c_str());
        // For mode 0644: (0100000 | 0644) << 16 is 0x81A40000, plus the archive flag; the mask
        // drops set-uid, set-gid and sticky.
        item->SetAttributes((kRegularFile | (header.mode & 0777)) << 16 | attr::kArchive);
        item->SetTime(fileTime, kTimeLastWrite);
        item->SetUncompressedSize(size);
        // From the start of the header line to the end of the last line counted for this section.
        item->SetCompressedSize(end - headerOffset);
        // A duplicate name is renamed; the context is told of the new name and its answer can
        // cancel the load.
        ZevItem *filed = Root().InsertItem(item.get(), insert_flag::kRename);
        ++sections;
        if (context && filed && (filed->GetProperties() & item_prop::kRenamed)) {
            ZevString full;
            filed->GetName(full, 0, true);
            CheckCancel(context->NotifyEvent(this, filed, op::kNameChanged, full.c_str(),
                                             err::kInvalidName));
        }
        headerOffset = end;
        // When a begin line stopped the section, it is still in `line` and is parsed next without
        // reading on.
        if (!have) {
            headerOffset = lines.Position();
            have = lines.Next(line);
        }
    }
    // A text without any section is not of this type.
    if (sections == 0)
        throw ZevException(err::kUnknownType);
    // A freshly read tree is not marked as changed.
    Root().SetChanged(false);
}

void ZevEncodedArchive::OpenItemStream(ZevPtr<ZevStream> &out, ZevArchiveContext *, ZevItem *item,
                                       std::uint32_t)
{
    ZevEncodedItem *section = SectionOf(item);
    if (!section)
        throw ZevException(err::kBadArgument);
    ZevStream *stream = Stream();
    if (!stream)
        throw ZevException(err::kNullObject);
    const std::uint64_t offset = section->GetLocationOffset();
    ZevPtr<ZevStream> window(
        CreateWindowStream(stream, offset, m_fileSize > offset ? m_fileSize - offset : 0).get());
    out = ZevPtr<ZevStream>(CreateDecoder(window.get(), section->Variant()).get());
}

void ZevEncodedArchive::DecodeItem(ZevArchiveContext *, ZevItem *, ZevStream *input,
                                   ZevStream *output)
{
    // Null streams are ignored without an error.
    if (input && output)
        CopyAll(*input, *output);
}

std::uint64_t CopyAll(ZevStream &input, ZevStream &output)
{
    std::uint64_t read = 0, written = 0;
    input.CopyTo(&output, kCopyAll, &read, &written);
    // A short write shows up only as a smaller written count, so the counts are compared.
    if (written != read)
        throw ZevException(err::kShortWrite);
    return written;
}

ZevPtr<ZevArchiveBase> CreateEncodedReader(ZevObject *owner, std::uint32_t type)
{
    // Only the two six-bit text types have a reader here.
    if (type != 11 && type != 12)
        throw ZevException(err::kBadArgument);
    return ZevPtr<ZevArchiveBase>(ZevMake<ZevEncodedArchive>(owner, type).get());
}

} // namespace zev::text_encodings
