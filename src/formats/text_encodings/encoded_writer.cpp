// Writing uuencoded, xxencoded and base64 sections.
#include "formats/text_encodings/encoded_writer.h"

#include "codecs/six_bit.h"
#include "codecs/six_bit_stream.h"
#include "engine/listeners.h"
#include "formats/text_encodings/encoded_archive.h"
#include "foundation/code_page.h"
#include "foundation/exception.h"

#include <cstdio>
#include <vector>

namespace zev::text_encodings {
namespace {

// BeginArchive takes the output and resets the counters; each AddNewEntry or CopyOldEntry goes
// through writeSection, which writes the begin line, streams the source through a six-bit encoder
// into the output and writes the end line; FinishArchive flushes and reloads the text with the
// encoded reader. m_position follows every byte written, so a failed section can be cut back to
// where it began, and m_sections counts only finished sections. BeginArchive has to come first,
// since every other call throws without an output. kChunk is the size of each read from the
// source.
constexpr std::uint32_t kChunk = 64 * 1024;
// Used when an item's attributes carry no Unix mode.
constexpr std::uint32_t kDefaultMode = 0644;

// The name a section carries: the last component, in UTF-8 (bytes of a name that never was
// UTF-8 go out as they came). A line end would end the header line early, and an empty name
// gives the decoder nothing to write to.
std::string sectionName(const ZevString &stored)
{
    std::u16string_view view = stored.View();
    // Trailing separators go first, so "docs/" gives "docs", not an empty name.
    while (!view.empty() && (view.back() == u'/' || view.back() == u'\\'))
        view.remove_suffix(1);
    // The last component: "a/b\\c.txt" gives "c.txt".
    const std::size_t slash = view.find_last_of(u"/\\");
    if (slash != std::u16string_view::npos)
        view.remove_prefix(slash + 1);
    std::string out;
    if (text::WideToNarrow(text::kCodePageAnsi, view.data(), view.size(), out) !=
        text::ConvertResult::Ok)
        throw ZevException(err::kUnmappable, stored.c_str());
    // "." and ".." are rejected as well, along with empty names and names holding a line end.
    if (out.empty() || out == "." || out == ".." || out.find_first_of("\r\n") != std::string::npos)
        throw ZevException(err::kInvalidName, stored.c_str());
    return out;
}

// Permission bits only: whoever decodes the section must not get a set-uid file from it.
std::uint32_t sectionMode(std::uint32_t attributes)
{
    // The Unix mode sits in the upper 16 bits, as the reader stores it: 0x81ED0000 gives 0100755,
    // cut to 0755.
    const std::uint32_t unixMode = attributes >> 16;
    return unixMode == 0 ? kDefaultMode : unixMode & 0777;
}

} // namespace

ZevEncodedWriter::ZevEncodedWriter(ZevArchiveContext *context, ZevObject *owner, std::uint32_t type,
                                   int variant)
    : m_context(context), m_owner(owner), m_type(type), m_variant(variant)
{
    if ((type != 11 && type != 12) || (variant != six_bit::kUuBackquote &&
                                       variant != six_bit::kBase64Lines && variant != six_bit::kXx))
        throw ZevException(err::kBadArgument);
}

void *ZevEncodedWriter::QueryInterface(std::uint32_t id)
{
    if (id == kClassId)
        return this;
    return ZevImpl<ZevArchiveWriter>::QueryInterface(id);
}

void ZevEncodedWriter::BeginArchive(ZevStream *output)
{
    if (!output)
        throw ZevException(err::kNoOutput);
    m_output = output;
    m_position = 0;
    m_sections = 0;
}

std::int32_t ZevEncodedWriter::notify(int kind, std::int32_t operation, const ZevString &text,
                                      std::uint64_t a, std::uint64_t b)
{
    return NotifyFromWriter(m_context.get(), this, nullptr, kind, operation, text.c_str(), a, b,
                            false);
}

void ZevEncodedWriter::write(const std::string &text)
{
    const auto n = static_cast<std::uint32_t>(text.size());
    // The position advances only after a full write, so it stays where the output really ends.
    if (m_output->Write(text.data(), n) != n)
        throw ZevException(err::kShortWrite);
    m_position += n;
}

void ZevEncodedWriter::writeSection(const ZevString &name, std::uint32_t unixMode,
                                    ZevStream *source, std::uint64_t announced, int variant)
{
    if (!m_output)
        throw ZevException(err::kNoOutput);
    const std::string shown = sectionName(name);
    // Kind 0 opens the entry with its announced size; `start` is taken before the begin line, so a
    // rollback removes that line too.
    notify(0, op::kAddEntry, name, announced);
    const std::uint64_t start = m_position;
    try {
        char mode[16];
        // Three octal digits at least: 0644 becomes "644", 07 becomes "007".
        std::snprintf(mode, sizeof mode, "%03o", unixMode);
        const bool base64 = variant == six_bit::kBase64Lines;
        write(std::string("begin") + (base64 ? "-base64 " : " ") + mode + " " + shown + "\n");
        // Base64 sections take the plain lines every base64 decoder reads, not counted lines.
        ZevPtr<ZevCoderStream> encoder =
            CreateEncoder(m_output.get(), base64 ? six_bit::kBase64 : variant, line_end::kLf,
                          kChunk + kChunk / 2);
        if (source) {
            std::vector<std::uint8_t> buffer(kChunk);
            std::uint64_t done = 0;
            for (;;) {
                // Reads until the source returns 0; each chunk reports progress against whichever
                // is larger, the announced size or the bytes done, so that a source of 150 bytes
                // announced as 100 reports 150 of 150.
                const std::uint32_t got = source->Read(buffer.data(), kChunk);
                if (got == 0)
                    break;
                if (encoder->Write(buffer.data(), got) != got)
                    throw ZevException(err::kShortWrite);
                done += got;
                notify(1, op::kAddEntry, name, done, announced > done ? announced : done);
            }
        }
        // The encoder writes to the output directly, bypassing write(), so its byte count is added
        // once it is closed.
        encoder->Close();
        m_position += encoder->GetBytesOut();
        write(base64 ? "====\n" : "end\n");
    } catch (const ZevException &e) {
        // What was written of the section goes: the text stays a sequence of whole sections.
        try {
            // A failed cut-back is swallowed, so that the original exception is the one that
            // propagates.
            m_output->SetSize(start);
            m_output->Seek(static_cast<std::int64_t>(start), kSeekBegin, kCurrentVolume);
        } catch (const ZevException &) {
        }
        m_position = start;
        // Kind 2 ends the entry with the error code; a success ends it with 0.
        notify(2, op::kAddEntry, name, static_cast<std::uint64_t>(e.code));
        throw;
    }
    // Counted only after the end line has been written.
    ++m_sections;
    notify(2, op::kAddEntry, name, 0);
}

void ZevEncodedWriter::AddNewEntry(const ZevStat &record, ZevStream *source,
                                   const ZevEntrySettings &settings)
{
    if (!m_output)
        throw ZevException(err::kNoOutput);
    if (settings.encryption != 0)
        throw ZevException(err::kBadArgument, record.GetName().c_str());
    bool folder = record.IsDirectory();
    const ZevString &name = record.GetName();
    // A name ending in a separator is treated as a folder even when the record says otherwise.
    if (!name.Empty() && (name.EndsWithChar(u'/') || name.EndsWithChar(u'\\')))
        folder = true;
    if (folder || record.GetLinkType() != kLinkNone) {
        // Nothing of these can be written as a section: said, and left out.
        notify(3, op::kAddEntry, name, static_cast<std::uint64_t>(err::kWrongFormat));
        return;
    }
    writeSection(name, sectionMode(record.GetAttributes()), source, record.GetSize(), m_variant);
}

void ZevEncodedWriter::CopyOldEntry(ZevArchive *old, ZevItem *item, const ZevString &name)
{
    if (!old || !item)
        throw ZevException(err::kBadArgument);
    if (!m_output)
        throw ZevException(err::kNoOutput);
    ZevString own = name;
    // The item's full name is taken; sectionName later keeps only its last component.
    if (own.Empty())
        item->GetName(own, 0, true);
    if (item->GetProperties() & item_prop::kFolder) {
        notify(3, op::kAddEntry, own, static_cast<std::uint64_t>(err::kWrongFormat));
        return;
    }
    int variant = m_variant;
    // Items of other archives are written in the writer's own variant.
    if (const ZevEncodedItem *section = ZevEncodedArchive::SectionOf(item))
        variant = section->Variant();
    ZevPtr<ZevStream> data;
    // The item's data is decoded by its own archive, and its uncompressed size is announced as the
    // section size.
    old->OpenItemStream(data, m_context.get(), item, 0);
    writeSection(own, sectionMode(item->GetAttributes()), data.get(), item->GetUncompressedSize(),
                 variant);
}

ZevPtr<ZevArchive> ZevEncodedWriter::FinishArchive()
{
    if (!m_output)
        throw ZevException(err::kNoOutput);
    // For example, when every entry was a folder or a link.
    if (m_sections == 0)
        throw ZevException(err::kEmptyArchive);
    m_output->Flush();
    ZevPtr<ZevArchive> archive;
    const std::uint32_t caps = m_output->GetCapabilities(nullptr);
    // Reloading needs to read from the start again; otherwise null is returned and the text stays
    // as written.
    if ((caps & cap::kReadable) && (caps & cap::kSeekable)) {
        ZevPtr<ZevArchiveBase> reader = CreateEncodedReader(m_owner.get(), m_type);
        m_output->Seek(0, kSeekBegin, kCurrentVolume);
        reader->AttachStream(m_context.get(), m_output.get(), true);
        archive = ZevPtr<ZevArchive>(reader.get());
    }
    return archive;
}

ZevPtr<ZevArchiveWriter> CreateEncodedArchiveWriter(std::uint32_t type, ZevArchiveContext *context,
                                                    ZevObject *owner)
{
    if (type != 11 && type != 12)
        throw ZevException(err::kUnknownType);
    return ZevPtr<ZevArchiveWriter>(
        ZevMake<ZevEncodedWriter>(context, owner, type,
                                  type == 12 ? six_bit::kXx : six_bit::kUuBackquote)
            .get());
}

ZevPtr<ZevArchiveWriter> CreateBase64ArchiveWriter(ZevArchiveContext *context, ZevObject *owner)
{
    // Reloads as type 11, since the reader switches to base64 section by section on
    // "begin-base64".
    return ZevPtr<ZevArchiveWriter>(
        ZevMake<ZevEncodedWriter>(context, owner, 11, six_bit::kBase64Lines).get());
}

} // namespace zev::text_encodings
