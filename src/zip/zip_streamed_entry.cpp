// Entries written with a data descriptor (flag bit 3) and found without a central directory:
// their local header holds neither sizes nor CRC, so the data itself says where it ends.
#include "zip/zip_reader.h"

#include "codecs/bzip2_stream.h"
#include "codecs/crc32.h"
#include "codecs/decoder_stream.h"
#include "codecs/digest_filter.h"
#include "foundation/exception.h"
#include "io/window_stream.h"
#include "zip/zip_cursor.h"

#include <algorithm>
#include <optional>
#include <vector>

namespace zev::zip {

namespace {

constexpr std::uint32_t kDescriptorSignature = signature::kSpanning; // 50 4B 07 08
// The longest descriptor: signature, CRC and two 64-bit sizes.
constexpr std::uint32_t kLongestDescriptor = 24;

struct Measure {
    std::uint32_t crc = 0;
    std::uint64_t compressed = 0;
    std::uint64_t uncompressed = 0;
};

std::uint64_t le64(const std::uint8_t *p) noexcept
{
    return ZipCursor(p, 8).U64();
}
std::uint32_t le32(const std::uint8_t *p) noexcept
{
    return ZipCursor(p, 4).U32();
}

// The length of the descriptor in `bytes` (`available` of them) when it states exactly
// `expected`, in any of its four forms (with or without signature, 32- or 64-bit sizes);
// 0 when it does not.
std::uint32_t descriptorLength(const std::uint8_t *bytes, std::uint64_t available,
                               const Measure &expected) noexcept
{
    for (const bool signed_ : {true, false}) {
        const std::uint32_t skip = signed_ ? 4 : 0;
        if (signed_ && (available < 4 || le32(bytes) != kDescriptorSignature))
            continue;
        if (available < skip + 12 || le32(bytes + skip) != expected.crc)
            continue;
        const std::uint8_t *sizes = bytes + skip + 4;
        if (le32(sizes) == expected.compressed && le32(sizes + 4) == expected.uncompressed &&
            expected.compressed <= 0xFFFFFFFF && expected.uncompressed <= 0xFFFFFFFF)
            return skip + 12;
        if (available >= skip + 20 && le64(sizes) == expected.compressed &&
            le64(sizes + 8) == expected.uncompressed)
            return skip + 20;
    }
    return 0;
}

// Stored data: the first place after `dataOffset` where a descriptor follows whose sizes equal
// the count of bytes before it and whose CRC is theirs. Each byte is read and hashed once.
std::optional<std::pair<Measure, std::uint32_t>>
findStoredEnd(ZevStream &stream, std::uint64_t dataOffset, std::uint64_t &budget)
{
    constexpr std::uint32_t kBlock = 1u << 16;
    std::vector<std::uint8_t> buffer; // the bytes from `bufferStart` on
    std::uint64_t bufferStart = dataOffset;
    std::uint64_t hashed = dataOffset; // the CRC covers [dataOffset, hashed)
    std::uint32_t crc = 0;
    bool ended = false;
    for (std::uint64_t p = dataOffset;; ++p) {
        if (!ended && p + kLongestDescriptor > bufferStart + buffer.size()) {
            if (budget < kBlock)
                return std::nullopt;
            budget -= kBlock;
            const std::uint64_t drop = p - bufferStart;
            crc = Crc32(crc, buffer.data() + (hashed - bufferStart), p - hashed);
            hashed = p;
            buffer.erase(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(drop));
            bufferStart = p;
            const std::size_t kept = buffer.size();
            buffer.resize(kept + kBlock);
            const std::uint32_t got =
                ReadAt(stream, bufferStart + kept, buffer.data() + kept, kBlock);
            buffer.resize(kept + got);
            ended = got == 0;
        }
        const std::uint64_t available = bufferStart + buffer.size() - p;
        if (available < 12)
            return std::nullopt;
        const std::uint8_t *at = buffer.data() + (p - bufferStart);
        const std::uint64_t count = p - dataOffset;
        const auto count32 = static_cast<std::uint32_t>(count);
        // The compressed size sits at byte 4 without a signature and at byte 8 with one: only
        // where either agrees is the CRC brought up to date and the whole record compared.
        const bool plain = le32(at + 4) == count32;
        const bool marked =
            available >= 16 && le32(at) == kDescriptorSignature && le32(at + 8) == count32;
        if (!plain && !marked)
            continue;
        crc = Crc32(crc, buffer.data() + (hashed - bufferStart), p - hashed);
        hashed = p;
        const Measure measure{crc, count, count};
        if (const std::uint32_t length = descriptorLength(at, available, measure))
            return std::make_pair(measure, length);
    }
}

} // namespace

std::uint64_t ZevZipArchive::measureStreamedEntry(ZevZipItem &entry, std::uint64_t dataOffset)
{
    ZevStream &stream = *Stream();
    const std::uint64_t end = stream.Seek(0, kSeekEnd, kCurrentVolume);
    const std::uint16_t method = entry.Method();
    std::optional<std::pair<Measure, std::uint32_t>> found;
    std::int32_t failure = err::kCheckFailed;
    if (dataOffset > end || (entry.Flags() & gp_flag::kEncrypted) || m_measureBudget == 0) {
        // Encrypted data cannot be checked against a descriptor without its password.
    } else if (method == kMethodStore) {
        found = findStoredEnd(stream, dataOffset, m_measureBudget);
    } else if (method == 8 || method == 9 || method == 12) {
        // These streams mark their own end: decode up to it, then the descriptor follows. The
        // decoder may have read ahead of that end by up to its input buffer, so the descriptor
        // is looked for in the bytes it took last.
        constexpr std::uint32_t kReadAhead = 1u << 18;
        ZevPtr<ZevWindowStream> window = CreateWindowStream(&stream, dataOffset, end - dataOffset);
        ZevPtr<ZevStream> decoder =
            method == 12 ? ZevPtr<ZevStream>(CreateBzip2Decoder(window.get()).get())
                         : ZevPtr<ZevStream>(
                               CreateCodecDecoder(window.get(), method, entry.Flags(), 0).get());
        ZevPtr<ZevDigestFilter> digest = CreateDigestFilter(nullptr, hash_kind::kCrc32);
        std::uint64_t produced = 0;
        try {
            decoder->CopyTo(digest.get(), kCopyAll, nullptr, &produced);
            Measure measure{digest->GetDigestValue(hash_kind::kCrc32), 0, produced};
            const std::uint64_t reached = window->Position();
            const std::uint64_t from = reached > kReadAhead ? reached - kReadAhead : 0;
            std::vector<std::uint8_t> bytes(static_cast<std::size_t>(reached - from) +
                                            kLongestDescriptor);
            bytes.resize(ReadAt(stream, dataOffset + from, bytes.data(),
                                static_cast<std::uint32_t>(bytes.size())));
            for (std::uint64_t at = from; at <= reached && at - from < bytes.size(); ++at) {
                measure.compressed = at;
                const std::size_t index = static_cast<std::size_t>(at - from);
                if (const std::uint32_t length =
                        descriptorLength(bytes.data() + index, bytes.size() - index, measure)) {
                    found = std::make_pair(measure, length);
                    break;
                }
            }
        } catch (const ZevException &e) {
            failure = e.code;
        }
        m_measureBudget -= std::min(m_measureBudget, window->Position());
        try {
            decoder->Close();
        } catch (const ZevException &) {
            // The measure is taken; a decoder that fails to end changes nothing about it.
        }
    }
    if (!found) {
        // Sizes the local header gives anyway are taken; without them the entry cannot be read.
        if (entry.GetCompressedSize() == 0 && entry.GetUncompressedSize() == 0)
            m_unmeasured[&entry] = failure;
        return 0;
    }
    entry.SetCrc(found->first.crc);
    entry.SetCompressedSize(found->first.compressed);
    entry.SetUncompressedSize(found->first.uncompressed);
    return dataOffset + found->first.compressed + found->second;
}

} // namespace zev::zip
