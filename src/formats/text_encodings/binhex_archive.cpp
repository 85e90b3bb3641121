// Reading BinHex 4.0 files: the marker, the run-length layer, the header and the data fork.
#include "formats/text_encodings/binhex_archive.h"

#include "codecs/line_reader.h"
#include "codecs/six_bit.h"
#include "codecs/six_bit_stream.h"
#include "formats/text_encodings/encoded_archive.h"
#include "foundation/code_page.h"
#include "foundation/exception.h"
#include "io/filter.h"
#include "io/window_stream.h"

#include <array>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace zev::text_encodings {
namespace {

using u8 = std::uint8_t;

// The marker is looked for only in lines of 1 to this many bytes.
constexpr std::size_t kMaxMarkerLine = 100;
// The full marker may have any text before it on its line.
constexpr std::string_view kMarker = "(This file must be converted with BinHex 4.0)";
// Other encoders vary the sentence after this prefix.
constexpr std::string_view kMarkerPrefix = "(This file must be converted";
constexpr u8 kRunMark = 0x90;

// Builds a table for a most-significant-bit-first CRC-16 with polynomial 0x1021: entry i is i
// shifted into the high byte and run through eight shift steps.
constexpr std::array<std::uint16_t, 256> makeCrcTable()
{
    std::array<std::uint16_t, 256> t{};
    for (unsigned i = 0; i < 256; ++i) {
        unsigned r = i << 8;
        for (int b = 0; b < 8; ++b)
            r = (r & 0x8000) ? (r << 1) ^ 0x1021 : r << 1;
        t[i] = static_cast<std::uint16_t>(r);
    }
    return t;
}
constexpr auto kCrcTable = makeCrcTable();

bool isMarkerLine(const u8 *data, std::size_t size)
{
    const std::string_view line(reinterpret_cast<const char *>(data), size);
    if (line.size() >= kMarker.size() && line.substr(line.size() - kMarker.size()) == kMarker)
        return true;
    // Otherwise the line must begin with the prefix and end with ')'; callers pass only lines that
    // are not empty, so back() has a byte.
    return line.substr(0, kMarkerPrefix.size()) == kMarkerPrefix && line.back() == ')';
}

// The run-length layer over the six-bit decoder: 0x90 0 is one 0x90, 0x90 n (n >= 1) makes the
// byte before stand n times in all. Counts the bytes it gives and runs the CRC over them.
class RunLengthStream final : public ZevFilter {
public:
    explicit RunLengthStream(ZevStream *decoded) : ZevFilter(decoded), m_input(4096) {}

    // Both the escape state and the pending repeat count persist between calls, so a 0x90 at the
    // end of one input chunk pairs with the count at the start of the next; for example, 41 90 03
    // gives 41 41 41.
    std::uint32_t Read(void *buffer, std::uint32_t count) override
    {
        if (count != 0 && !buffer)
            throw ZevException(err::kBadArgument);
        u8 *out = static_cast<u8 *>(buffer);
        std::uint32_t o = 0;
        while (o < count) {
            if (m_repeat != 0) {
                // A run can be longer than the space left in the caller's buffer; the rest waits
                // in m_repeat.
                const std::uint32_t n = std::min<std::uint32_t>(m_repeat, count - o);
                std::memset(out + o, m_last, n);
                m_repeat -= n;
                o += n;
                continue;
            }
            if (m_pos == m_filled) {
                m_filled =
                    RequireInner().Read(m_input.data(), static_cast<std::uint32_t>(m_input.size()));
                m_pos = 0;
                if (m_filled == 0)
                    break;
            }
            const u8 b = m_input[m_pos++];
            if (m_escaped) {
                m_escaped = false;
                if (b == 0) {
                    // A literal 0x90 becomes the last byte, so a run that follows repeats 0x90.
                    out[o++] = m_last = kRunMark;
                } else {
                    // The byte before has already been given once, so n means n - 1 more; n = 1
                    // adds nothing.
                    m_repeat = b - 1u;
                }
            } else if (b == kRunMark) {
                m_escaped = true;
            } else {
                out[o++] = m_last = b;
            }
        }
        // The CRC and the count cover decoded bytes, so a caller can checksum exactly what it has
        // read.
        m_crc = BinHexCrc(m_crc, out, o);
        m_given += o;
        return o;
    }
    std::uint32_t Write(const void *, std::uint32_t) override
    {
        throw ZevException(err::kWriteOfReader);
    }
    std::uint64_t Seek(std::int64_t offset, int origin, std::int32_t) override
    {
        // Only the current position can be asked for; any real seek fails.
        if (offset == 0 && origin == kSeekCurrent)
            return m_given;
        throw ZevException(err::kBadSeek);
    }
    void CopyTo(ZevStream *target, std::uint64_t size, std::uint64_t *bytesRead,
                std::uint64_t *bytesWritten) override
    {
        CopyStream(*this, target, size, bytesRead, bytesWritten);
    }

    // Reads exactly `size` bytes; false when the input ends before.
    bool ReadExactly(u8 *out, std::uint32_t size)
    {
        std::uint32_t got = 0;
        while (got < size) {
            // Read can return fewer bytes than asked, so ReadExactly loops until the count is
            // reached or the input ends.
            const std::uint32_t n = Read(out + got, size - got);
            if (n == 0)
                return false;
            got += n;
        }
        return true;
    }
    std::uint16_t Crc() const noexcept { return m_crc; }
    void ResetCrc() noexcept { m_crc = 0; }

private:
    std::vector<u8> m_input;
    std::uint32_t m_pos = 0;
    std::uint32_t m_filled = 0;
    std::uint32_t m_repeat = 0;
    u8 m_last = 0;
    bool m_escaped = false;
    std::uint16_t m_crc = 0;
    std::uint64_t m_given = 0;
};

// The data fork as an item's stream: exactly its length, then the stored CRC is read and
// compared (Verdict).
class ForkStream final : public ZevFilter {
public:
    static constexpr std::uint32_t kClassId = 0x4249;

    ForkStream(RunLengthStream *decoded, std::uint32_t headerLength, std::uint32_t length)
        : ZevFilter(decoded), m_decoded(decoded), m_headerLength(headerLength), m_left(length)
    {
    }

    std::uint32_t Read(void *buffer, std::uint32_t count) override
    {
        if (count != 0 && !buffer)
            throw ZevException(err::kBadArgument);
        RequireInner();
        // Each stream starts from the beginning of the decoded data, so the header is read past
        // first and the CRC is restarted to cover only the fork.
        if (!m_headerSkipped) {
            std::vector<u8> header(m_headerLength);
            if (!m_decoded->ReadExactly(header.data(), m_headerLength))
                throw ZevException(err::kBadCode);
            m_decoded->ResetCrc();
            m_headerSkipped = true;
        }
        // Reads are capped at what is left of the fork, so the stored CRC after it is never given
        // to the caller.
        const std::uint32_t asked =
            static_cast<std::uint32_t>(std::min<std::uint64_t>(count, m_left));
        std::uint32_t got = 0;
        while (got < asked) {
            const std::uint32_t n = m_decoded->Read(static_cast<u8 *>(buffer) + got, asked - got);
            if (n == 0)
                throw ZevException(err::kBadCode); // the text ends inside the fork
            got += n;
        }
        m_left -= got;
        // The computed CRC is taken before the two stored bytes are read, since reading them would
        // change it.
        if (m_left == 0 && m_verdict < 0) {
            const std::uint16_t computed = m_decoded->Crc();
            u8 stored[2];
            m_verdict = m_decoded->ReadExactly(stored, 2) &&
                                static_cast<std::uint16_t>(stored[0] << 8 | stored[1]) == computed
                            ? 0
                            : err::kCheckFailed;
        }
        return got;
    }
    std::uint32_t Write(const void *, std::uint32_t) override
    {
        throw ZevException(err::kWriteOfReader);
    }
    std::uint64_t Seek(std::int64_t, int, std::int32_t) override
    {
        throw ZevException(err::kBadSeek);
    }
    void CopyTo(ZevStream *target, std::uint64_t size, std::uint64_t *bytesRead,
                std::uint64_t *bytesWritten) override
    {
        CopyStream(*this, target, size, bytesRead, bytesWritten);
    }
    void Close() override
    {
        // The reference to the decoded stream is dropped before the base class closes.
        m_decoded.reset();
        ZevFilter::Close();
    }
    // 0 when the stored CRC matched, 1002 when it did not or was missing, -1 before the end.
    std::int32_t Verdict() const noexcept { return m_verdict; }

protected:
    std::uint32_t OwnClassId() const override { return kClassId; }

private:
    ZevPtr<RunLengthStream> m_decoded;
    std::uint32_t m_headerLength;
    std::uint64_t m_left;
    bool m_headerSkipped = false;
    std::int32_t m_verdict = -1;
};

// Reads four bytes as a big-endian number.
std::uint32_t be32(const u8 *p)
{
    return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | p[3];
}

} // namespace

std::uint16_t BinHexCrc(std::uint16_t crc, const std::uint8_t *bytes, std::size_t size) noexcept
{
    for (std::size_t i = 0; i < size; ++i)
        crc = static_cast<std::uint16_t>((crc << 8) ^ kCrcTable[(crc >> 8) ^ bytes[i]]);
    return crc;
}

ZevBinHexArchive::ZevBinHexArchive(ZevObject *owner) : ZevArchiveBase(owner) {}

void *ZevBinHexArchive::QueryInterface(std::uint32_t id)
{
    if (id == kClassId)
        return this;
    return ZevArchiveBase::QueryInterface(id);
}

// Each call builds a new chain from the byte after ':' to the end of the file: window, then the
// six-bit decoder, then the run-length layer, so every item stream starts at the beginning.
ZevPtr<ZevStream> ZevBinHexArchive::openDecoded()
{
    ZevStream *stream = Stream();
    if (!stream)
        throw ZevException(err::kNullObject);
    // A start beyond the file's end gives an empty window rather than a wrapped length.
    const std::uint64_t length = m_fileSize > m_dataStart ? m_fileSize - m_dataStart : 0;
    ZevPtr<ZevStream> window(CreateWindowStream(stream, m_dataStart, length).get());
    ZevPtr<ZevStream> characters(CreateDecoder(window.get(), six_bit::kBinHex).get());
    return ZevPtr<ZevStream>(ZevMake<RunLengthStream>(characters.get()).get());
}

void ZevBinHexArchive::Load(ZevArchiveContext *)
{
    ZevStream *stream = Stream();
    if (!stream)
        throw ZevException(err::kNullObject);
    ZevStat record;
    record.SetMask(stat_mask::kLastWriteTime);
    // Asking for the capabilities with the mask set is how the file's last-write time is obtained.
    stream->GetCapabilities(&record);
    const ZevTime fileTime = record.GetTime(kTimeLastWrite);
    m_fileSize = stream->Seek(0, kSeekEnd, kCurrentVolume);
    stream->Seek(0, kSeekBegin, kCurrentVolume);

    // The marker line, then the first line that is not blank must begin with ":".
    LineReader lines(*stream, 0);
    LineReader::Line line;
    bool marker = false;
    while (!marker && lines.Next(line))
        marker = line.size > 0 && line.size <= kMaxMarkerLine && isMarkerLine(line.data, line.size);
    if (!marker)
        throw ZevException(err::kUnknownType);
    bool start = false;
    for (;;) {
        const std::uint64_t lineStart = lines.Position();
        if (!lines.Next(line))
            break;
        std::size_t i = 0;
        // Lines of only spaces and tabs are skipped; the first other line must have ':' after its
        // leading whitespace, or the file is not taken as BinHex.
        while (i < line.size && (line.data[i] == ' ' || line.data[i] == '\t'))
            ++i;
        if (i == line.size)
            continue;
        if (line.data[i] == ':') {
            // The data begin after the colon; for example, a line at offset 200 that reads "
            // :..." gives 200 + 2 + 1 = 203.
            m_dataStart = lineStart + i + 1;
            start = true;
        }
        break;
    }
    if (!start)
        throw ZevException(err::kUnknownType);

    ZevPtr<ZevStream> decodedStream = openDecoded();
    auto &decoded = static_cast<RunLengthStream &>(*decodedStream);
    u8 nameLength = 0;
    if (!decoded.ReadExactly(&nameLength, 1))
        throw ZevException(err::kBadCode);
    // The name, one more byte, 18 bytes of fields and 2 CRC bytes follow the length byte; all but
    // the CRC are read before the CRC is taken, so it covers the length byte as well.
    std::vector<u8> rest(std::size_t{nameLength} + 1 + 18 + 2);
    if (!decoded.ReadExactly(rest.data(), static_cast<std::uint32_t>(rest.size() - 2)))
        throw ZevException(err::kBadCode);
    const std::uint16_t computed = decoded.Crc();
    if (!decoded.ReadExactly(rest.data() + rest.size() - 2, 2))
        throw ZevException(err::kBadCode);
    decodedStream->Close();
    // Field offsets are counted from after the name and its following byte: type at 0, creator at
    // 4, data length at 10, resource length at 14 and the stored CRC at 18.
    const u8 *fields = rest.data() + nameLength + 1;
    const std::uint16_t stored = static_cast<std::uint16_t>(fields[18] << 8 | fields[19]);
    if (stored != computed)
        throw ZevException(binhex_err::kHeaderCrc);
    m_fileType = be32(fields);
    m_creator = be32(fields + 4);
    m_dataLength = be32(fields + 10);
    m_resourceLength = be32(fields + 14);
    // The whole header as ForkStream skips it: 1 + nameLength + 1 + 18 + 2; a 5-byte name gives
    // 27.
    m_headerLength = nameLength + 22u;

    std::u16string name;
    // The name is decoded with the ANSI code page.
    text::NarrowToWide(text::kCodePageAnsi, reinterpret_cast<const char *>(rest.data()), nameLength,
                       name);
    auto item = ZevMake<ZevItemBase>();
    item->SetName(name.c_str());
    item->SetAttributes(attr::kArchive);
    item->SetTime(fileTime, kTimeLastWrite);
    item->SetUncompressedSize(m_dataLength);
    // The compressed size is the whole file, since the file holds only this one item.
    item->SetCompressedSize(m_fileSize);
    Root().InsertItem(item.get(), insert_flag::kRename);
    // Loading is not a change to the archive, so the changed flag is cleared.
    Root().SetChanged(false);
}

void ZevBinHexArchive::OpenItemStream(ZevPtr<ZevStream> &out, ZevArchiveContext *, ZevItem *item,
                                      std::uint32_t)
{
    // The item must belong to this archive; a foreign item fails rather than reading the wrong
    // data.
    if (!item || item->GetArchive() != static_cast<ZevArchive *>(this))
        throw ZevException(err::kBadArgument);
    ZevPtr<ZevStream> decoded = openDecoded();
    // The cast holds because openDecoded always ends its chain with a RunLengthStream.
    out = ZevPtr<ZevStream>(ZevMake<ForkStream>(static_cast<RunLengthStream *>(decoded.get()),
                                                m_headerLength, m_dataLength)
                                .get());
}

void ZevBinHexArchive::DecodeItem(ZevArchiveContext *context, ZevItem *item, ZevStream *input,
                                  ZevStream *output)
{
    // Without both streams nothing is copied and no check is reported.
    if (!input || !output)
        return;
    CopyAll(*input, *output);
    auto *fork = static_cast<ForkStream *>(
        static_cast<ZevStream *>(input->QueryInterface(ForkStream::kClassId)));
    // An input that is not a ForkStream is reported as passing.
    std::int32_t result = fork ? fork->Verdict() : 0;
    if (result < 0) {
        // An empty fork reads nothing: its CRC is checked here.
        u8 probe;
        // A zero-byte read still skips the header and, with nothing left of the fork, reads and
        // compares the stored CRC; a verdict that stays unset is reported as a failed check.
        fork->Read(&probe, 0);
        result = fork->Verdict() < 0 ? err::kCheckFailed : fork->Verdict();
    }
    if (context) {
        ZevString name;
        item->GetName(name, 0, true);
        // The result is sent as a CRC-check event, and an answer that asks to cancel ends the
        // decoding.
        CheckCancel(context->NotifyEvent(this, item, op::kCrcCheck, name.c_str(), result));
    }
}

ZevPtr<ZevArchiveBase> CreateBinHexReader(ZevObject *owner)
{
    return ZevPtr<ZevArchiveBase>(ZevMake<ZevBinHexArchive>(owner).get());
}

} // namespace zev::text_encodings
