// The six-bit decoder and encoder streams.
#include "codecs/six_bit_stream.h"

#include "codecs/line_reader.h"
#include "codecs/six_bit.h"
#include "foundation/exception.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

namespace zev {
namespace {

using u8 = std::uint8_t;

// Seeks of the six-bit streams: back to the start, or asking the position.
std::uint64_t restrictedSeek(ZevCoderStreamBase &coder, std::int64_t offset, int origin,
                             std::int32_t volume, std::uint64_t position)
{
    if (offset == 0 && origin == kSeekCurrent && (volume == 0 || volume == kCurrentVolume))
        return position;
    // Asking the position (offset 0 from the current point, volume 0 or kCurrentVolume) returns
    // the stream's own count and leaves the inner stream alone. That count is the bytes handed out
    // for the decoder and the bytes accepted for the encoder.
    if (offset == 0 && origin == kSeekBegin)
        return coder.ZevCoderStreamBase::Seek(0, kSeekBegin, volume);
    throw ZevException(err::kBadSeek);
}

class SixBitDecoder final : public ZevCoderStreamBase {
public:
    // bufferSize is raised to at least 64 bytes before any size is derived from it.
    SixBitDecoder(int variant, std::uint32_t bufferSize)
        : ZevCoderStreamBase(false), m_variant(variant),
          m_bufferSize(std::max<std::uint32_t>(bufferSize, 64))
    {
        // m_unitMax is the most that one call to produce can write. For continuous variants with
        // bufferSize 4096 it is (4096 / 4 + 2) * 3 = 3078: three bytes per four characters, plus
        // two spare groups.
        if (lineBased())
            m_unitMax = six_bit::kMaxLineOutput + 3;
        else if (m_variant == six_bit::kQuotedPrintable)
            m_unitMax = LineReader::kMaxLineLength + 1;
        else
            m_unitMax = (m_bufferSize / 4 + 2) * 3;
        // m_pending takes a unit whenever the caller asked for less than m_unitMax. The following
        // reads then hand it out.
        m_pending.resize(m_unitMax);
        // Only continuous variants read the inner stream into m_input. The other variants read
        // through the LineReader that Begin builds.
        if (!lineBased() && m_variant != six_bit::kQuotedPrintable)
            m_input.resize(m_bufferSize);
    }

    std::uint64_t GetCoderValue() override { return static_cast<std::uint64_t>(m_variant); }

    std::uint64_t Seek(std::int64_t offset, int origin, std::int32_t volume) override
    {
        return restrictedSeek(*this, offset, origin, volume, m_bytesOut);
    }

    // Begin resets every piece of decoding state, so that a rewind through restrictedSeek starts
    // decoding afresh.
    void Begin() override
    {
        m_lineState = {};
        m_carry = {};
        m_pendingSize = m_pendingPos = 0;
        m_ended = false;
        m_lines.reset();
        if (lineBased() || m_variant == six_bit::kQuotedPrintable)
            m_lines.emplace(*m_inner, m_startPosition, m_bufferSize);
        ZevCoderStreamBase::Begin();
    }

protected:
    std::uint32_t OwnClassId() const override { return kSixBitDecoderClassId; }

    std::uint32_t DoRead(void *buffer, std::uint32_t count) override
    {
        // A null buffer is rejected only when bytes are asked for, so a read of zero bytes with
        // null succeeds.
        if (count != 0 && !buffer)
            throw ZevException(err::kBadArgument);
        u8 *out = static_cast<u8 *>(buffer);
        std::uint32_t done = 0;
        while (done < count) {
            // Leftover pending bytes go out first, which keeps the decoded bytes in order across
            // calls.
            if (m_pendingPos < m_pendingSize) {
                const std::size_t n =
                    std::min<std::size_t>(count - done, m_pendingSize - m_pendingPos);
                std::memcpy(out + done, m_pending.data() + m_pendingPos, n);
                m_pendingPos += n;
                done += static_cast<std::uint32_t>(n);
                continue;
            }
            // m_ended is checked only after the pending bytes are drained, so the last unit is
            // still delivered.
            if (m_ended)
                break;
            // With room for a whole unit, produce decodes straight into the caller's buffer.
            // Otherwise it decodes into m_pending and the loop copies from there. For example, a
            // request for 100 bytes with m_unitMax 3078 goes through m_pending.
            if (count - done >= m_unitMax) {
                done += static_cast<std::uint32_t>(produce(out + done));
            } else {
                m_pendingSize = produce(m_pending.data());
                m_pendingPos = 0;
            }
        }
        // m_bytesOut counts only the bytes handed to callers. This is the position a seek reports.
        m_bytesOut += done;
        return done;
    }

private:
    bool lineBased() const noexcept { return m_variant <= six_bit::kXx; }

    // Decodes the next unit (a line, or a buffer of continuous text) into `out`, which has room
    // for m_unitMax bytes. Sets m_ended at the end of the data.
    std::size_t produce(u8 *out)
    {
        if (m_variant == six_bit::kQuotedPrintable) {
            LineReader::Line line;
            if (!m_lines->Next(line)) {
                m_ended = true;
                return 0;
            }
            // m_bytesIn is set from the reader's position relative to the start rather than
            // summed, so it includes line ends and skipped text.
            m_bytesIn = m_lines->Position() - m_startPosition;
            return six_bit::DecodeQuotedPrintableLine(line.data, line.size, line.ended, out);
        }
        if (lineBased()) {
            LineReader::Line line;
            if (!m_lines->Next(line)) {
                m_ended = true;
                // When the lines run out, FinishLines flushes whatever m_lineState still holds.
                // The end line at 126 does the same.
                return six_bit::FinishLines(m_lineState, out);
            }
            m_bytesIn = m_lines->Position() - m_startPosition;
            std::size_t written = 0;
            const six_bit::LineKind kind =
                six_bit::DecodeLine(m_variant, m_lineState, line.data, line.size, out, written);
            if (kind == six_bit::LineKind::End) {
                m_ended = true;
                return six_bit::FinishLines(m_lineState, out);
            }
            return written;
        }
        const std::uint32_t got =
            m_inner->Read(m_input.data(), static_cast<std::uint32_t>(m_input.size()));
        m_bytesIn += got;
        // A read of 0 bytes marks the end of the input, and the carried characters are flushed.
        if (got == 0) {
            m_ended = true;
            return six_bit::FinishContinuous(m_carry, out);
        }
        bool ended = false;
        std::size_t n =
            six_bit::DecodeContinuous(m_variant, m_carry, m_input.data(), got, out, ended);
        // DecodeContinuous can find the end of the data inside this buffer. The carry is then
        // flushed right after the bytes decoded, and the inner stream is not read again.
        if (ended) {
            m_ended = true;
            n += six_bit::FinishContinuous(m_carry, out + n);
        }
        return n;
    }

    int m_variant;
    std::uint32_t m_bufferSize;
    std::size_t m_unitMax = 0;
    std::optional<LineReader> m_lines;
    std::vector<u8> m_input;
    std::vector<u8> m_pending;
    std::size_t m_pendingSize = 0;
    std::size_t m_pendingPos = 0;
    six_bit::LineState m_lineState;
    six_bit::Carry m_carry;
    bool m_ended = false;
};

class SixBitEncoder final : public ZevCoderStreamBase {
public:
    // m_lineBytes is 57 input bytes for base64 (76 characters) and 45 for the other variants (60
    // characters after the length character).
    SixBitEncoder(int variant, std::uint32_t lineEndMode, std::uint32_t bufferSize)
        : ZevCoderStreamBase(true), m_variant(variant),
          m_lineBytes(variant == six_bit::kBase64 ? 57 : 45)
    {
        // Every mode other than kCr and kLf, kCrLf and kDefault included, gives CR LF.
        switch (lineEndMode) {
        case line_end::kCr:
            m_lineEnd = "\r";
            break;
        case line_end::kLf:
            m_lineEnd = "\n";
            break;
        default:
            m_lineEnd = "\r\n";
            break;
        }
        // Room for at least one whole line with its length character and line end.
        m_out.resize(std::max<std::size_t>(bufferSize, 128));
        // m_line holds a partial line between writes.
        m_line.resize(m_lineBytes);
    }

    std::uint64_t GetCoderValue() override { return static_cast<std::uint64_t>(m_variant); }

    std::uint64_t Seek(std::int64_t offset, int origin, std::int32_t volume) override
    {
        return restrictedSeek(*this, offset, origin, volume, m_bytesIn);
    }

    void Begin() override
    {
        // Begin discards any partial line and any unflushed output from an earlier run.
        m_lineFill = 0;
        m_outFill = 0;
        ZevCoderStreamBase::Begin();
    }

    void End() override
    {
        // The started flag is read before ZevCoderStreamBase::End runs, so that the choice below
        // rests on the state from before ending.
        const bool started = (Flags() & coder_flag::kStarted) != 0;
        ZevCoderStreamBase::End();
        if (!started || !m_inner)
            return;
        if (m_lineFill != 0)
            emitLine(m_line.data(), m_lineFill);
        m_lineFill = 0;
        // Counted-line variants close with a line whose length character says 0. The check for 3
        // free bytes covers that character and a two-byte line end.
        if (m_variant != six_bit::kBase64Lines && m_variant != six_bit::kBase64) {
            if (m_out.size() - m_outFill < 3)
                flushOut();
            m_out[m_outFill++] = six_bit::LengthCharacter(m_variant, 0);
            appendLineEnd();
        }
        flushOut();
    }

protected:
    std::uint32_t OwnClassId() const override { return kSixBitEncoderClassId; }

    std::uint32_t DoWrite(const void *buffer, std::uint32_t count) override
    {
        if (count != 0 && !buffer)
            throw ZevException(err::kBadArgument);
        const u8 *in = static_cast<const u8 *>(buffer);
        std::size_t i = 0;
        while (i < count) {
            // With no partial line pending and at least a whole line left, the line is encoded
            // straight from the caller's bytes and no copy is made.
            if (m_lineFill == 0 && count - i >= m_lineBytes) {
                emitLine(in + i, m_lineBytes); // whole lines straight from the caller's bytes
                i += m_lineBytes;
                continue;
            }
            // Otherwise m_line is topped up. With m_lineBytes 45, m_lineFill 40 and 20 bytes in, 5
            // bytes complete the line and it is emitted; the other 15 start a new partial line.
            const std::size_t n = std::min<std::size_t>(count - i, m_lineBytes - m_lineFill);
            std::memcpy(m_line.data() + m_lineFill, in + i, n);
            m_lineFill += n;
            i += n;
            if (m_lineFill == m_lineBytes) {
                emitLine(m_line.data(), m_lineBytes);
                m_lineFill = 0;
            }
        }
        // m_bytesIn counts every accepted byte, including those still waiting in m_line.
        m_bytesIn += count;
        return count;
    }

private:
    void emitLine(const u8 *bytes, std::size_t size)
    {
        // A line is at most 1 + 76 characters and a line end.
        if (m_out.size() - m_outFill < 80)
            flushOut();
        // Base64 lines carry no length character.
        if (m_variant != six_bit::kBase64)
            m_out[m_outFill++] = six_bit::LengthCharacter(m_variant, size);
        m_outFill += six_bit::EncodeGroups(m_variant, bytes, size, m_out.data() + m_outFill);
        appendLineEnd();
    }

    void appendLineEnd()
    {
        for (const char *p = m_lineEnd; *p; ++p)
            m_out[m_outFill++] = static_cast<u8>(*p);
    }

    void flushOut()
    {
        if (m_outFill == 0)
            return;
        const std::uint32_t n = static_cast<std::uint32_t>(m_outFill);
        // m_outFill is cleared before the write, so a Write that throws leaves the buffer empty
        // and its bytes are not written again.
        m_outFill = 0;
        // A write that takes only part of the bytes throws kShortWrite, and m_bytesOut is then not
        // increased.
        if (m_inner->Write(m_out.data(), n) != n)
            throw ZevException(err::kShortWrite);
        m_bytesOut += n;
    }

    int m_variant;
    std::size_t m_lineBytes;
    const char *m_lineEnd = "\r\n";
    std::vector<u8> m_line;
    std::size_t m_lineFill = 0;
    std::vector<u8> m_out;
    std::size_t m_outFill = 0;
};

} // namespace

ZevPtr<ZevCoderStream> CreateDecoder(ZevStream *input, int variant, std::uint32_t bufferSize)
{
    if (!input || variant < 0 || variant >= six_bit::kVariantCount)
        throw ZevException(err::kBadArgument);
    auto decoder = ZevMake<SixBitDecoder>(variant, bufferSize);
    // Attach receives the variant as its first parameter and 0 as its second.
    decoder->Attach(input, static_cast<std::uint16_t>(variant), 0);
    return ZevPtr<ZevCoderStream>(decoder.get());
}

ZevPtr<ZevCoderStream> CreateEncoder(ZevStream *output, int variant, std::uint32_t lineEndMode,
                                     std::uint32_t bufferSize)
{
    // The encoder's variants are bounded by kEncoderVariantCount, and lineEndMode may be at most
    // 4.
    if (!output || variant < 0 || variant >= six_bit::kEncoderVariantCount || lineEndMode > 4)
        throw ZevException(err::kBadArgument);
    auto encoder = ZevMake<SixBitEncoder>(variant, lineEndMode, bufferSize);
    encoder->Attach(output, static_cast<std::uint16_t>(variant),
                    static_cast<std::uint16_t>(lineEndMode));
    return ZevPtr<ZevCoderStream>(encoder.get());
}

} // namespace zev
