// Deciding which format a file holds, from its extension and its first bytes.
#include "formats/archive_detect.h"

#include "formats/arj/arj_records.h"
#include "formats/cab/cab_search.h"
#include "formats/lha/lha_records.h"
#include "io/file_system.h"
#include "zip/zip_end_search.h"
#include "zip/zip_volume_stream.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace zev {
namespace {

// Probes read at most this many bytes; ZipTest and the signature test each read their own probe.
constexpr std::size_t kProbeSize = 1024;

// Rewinds to the start of the current volume before reading, so earlier reads never shift the
// probe; the count is below 1024 only for a shorter file.
std::uint32_t readProbe(ZevStream &stream, std::uint8_t *buffer)
{
    stream.Seek(0, kSeekBegin, kCurrentVolume);
    return static_cast<std::uint32_t>(ReadFully(stream, buffer, kProbeSize));
}

// Accepts leading spaces, then at least one octal digit, then only spaces or NULs to the end of
// the field; for example "000644 \0" gives 6·64 + 4·8 + 4 = 420, while "  \0\0" or "12x" fail.
bool isOctalField(const std::uint8_t *field, std::size_t size, std::uint64_t &value)
{
    value = 0;
    std::size_t i = 0;
    while (i < size && field[i] == ' ')
        ++i;
    bool digits = false;
    for (; i < size && field[i] >= '0' && field[i] <= '7'; ++i) {
        value = value * 8 + (field[i] - '0');
        digits = true;
    }
    for (; i < size; ++i) {
        if (field[i] != ' ' && field[i] != 0)
            return false;
    }
    return digits;
}

} // namespace

// Only the text after the last "." of the last component counts, so "a.tar.gz" gives "gz" and 3,
// and "dir.zip/file" gives 255; non-ASCII and empty extensions also give 255.
std::uint32_t TypeFromExtension(const char16_t *path)
{
    if (!path)
        return archive_type::kUnknown;
    std::u16string_view text(path);
    for (std::size_t i = text.size(); i-- > 0;) {
        const char16_t c = text[i];
        if (c == u'/' || c == u'\\')
            return archive_type::kUnknown;
        if (c != u'.')
            continue;
        std::u16string_view ext = text.substr(i + 1);
        if (ext.size() >= 10 || ext.empty())
            return archive_type::kUnknown;
        std::string lower;
        for (char16_t e : ext) {
            if (e >= 0x80)
                return archive_type::kUnknown;
            // Only ASCII capitals are folded, which is enough because any character of 0x80 or
            // above has already returned 255.
            lower += static_cast<char>((e >= u'A' && e <= u'Z') ? e + 32 : e);
        }
        static const std::pair<const char *, std::uint32_t> table[] = {
            {"arj", 10}, {"bzip2", 1}, {"bz2", 1},  {"tbz2", 1},  {"cab", 2},  {"gz", 3},
            {"gzip", 3}, {"tgz", 3},   {"hqx", 14}, {"jar", 0},   {"zip", 0},  {"lha", 9},
            {"lzh", 9},  {"rar", 8},   {"tar", 4},  {"uue", 11},  {"xxe", 12}, {"z", 19},
            {"xz", 20},  {"txz", 20},  {"zst", 21}, {"tzst", 21},
        };
        for (const auto &[name, type] : table) {
            if (lower == name)
                return type;
        }
        return archive_type::kUnknown;
    }
    return archive_type::kUnknown;
}

// `block` must hold 512 bytes.
bool IsTarHeader(const std::uint8_t *block)
{
    std::uint64_t stored = 0;
    if (!isOctalField(block + 148, 8, stored))
        return false;
    std::uint64_t sum = 0;
    bool allZero = true;
    for (int i = 0; i < 512; ++i) {
        const bool inChecksum = i >= 148 && i < 156;
        // The checksum field itself counts as eight spaces, as it did when the sum was made.
        sum += inChecksum ? ' ' : block[i];
        allZero = allZero && (inChecksum || block[i] == 0);
    }
    // The all-zero test skips the checksum field: a zero block with "256" there sums to 8·32 = 256
    // and would otherwise pass.
    return !allZero && sum == stored;
}

// The first rule that holds wins, so the order of the tests matters; tar needs a full 512-byte
// probe, so it fails on shorter files.
std::uint32_t SignatureTest(const std::uint8_t *b, std::uint32_t n)
{
    if (n >= 3) {
        if (b[0] == 0x60 && b[1] == 0xEA)
            return archive_type::kArj;
        if (b[0] == 'B' && b[1] == 'Z')
            return archive_type::kBzip2;
        if (b[0] == 0x1F && b[1] == 0x8B)
            return archive_type::kGzip;
        if (b[0] == 'R' && b[1] == 'a')
            return archive_type::kRar;
    }
    if (n >= 6 && b[0] == 0xFD && std::memcmp(b + 1, "7zXZ", 5) == 0) // the zero byte too
        return archive_type::kXz;
    if (n >= 4 && std::memcmp(b, "\x28\xB5\x2F\xFD", 4) == 0)
        return archive_type::kZstd;
    if (n >= 5 && std::memcmp(b, "MSCF", 4) == 0)
        return archive_type::kCab;
    if (n >= 8 && b[2] == '-' && b[3] == 'l' && b[6] == '-') {
        const bool lh = b[4] == 'h' && ((b[5] >= '0' && b[5] <= '8') || b[5] == 'd');
        const bool lz = b[4] == 'z' && (b[5] == 's' || b[5] == '4');
        if (lh || lz)
            return archive_type::kLha;
    }
    if (n >= 512 && IsTarHeader(b))
        return archive_type::kTar;
    return archive_type::kUnknown;
}

// A found end record settles it at once; otherwise the raw probe is scanned at every offset, and
// the first of the two markers to appear decides.
std::uint32_t ZipTest(ZevStream &stream)
{
    if (zip::FindEndRecord(stream))
        return archive_type::kZip;
    std::uint8_t probe[kProbeSize];
    const std::uint32_t n = readProbe(stream, probe);
    if (n < 4)
        return archive_type::kUnknown;
    // The spanning marker stands before the first local header of a split archive; after one
    // the same bytes are the signature of a data descriptor, which says nothing about volumes.
    for (std::uint32_t i = 0; i + 4 <= n; ++i) {
        if (probe[i] != 0x50 || probe[i + 1] != 0x4B)
            continue;
        if (probe[i + 2] == 0x07 && probe[i + 3] == 0x08)
            return archive_type::kZip;
        if (probe[i + 2] == 0x03 && probe[i + 3] == 0x04)
            return archive_type::kZipScan;
    }
    return archive_type::kUnknown;
}

// Scans at most 50 lines, each cut to 1024 bytes, read through `read` in 4096-byte blocks, and
// stops early at the first line holding a byte of 0x80 or above or of 0x08 or below.
std::uint32_t TextTest(const DetectRead &read, std::uint32_t candidate)
{
    constexpr std::size_t kBuffer = 4096, kMaxLine = 1024, kMaxLines = 50;
    std::vector<std::uint8_t> buffer(kBuffer);
    std::size_t pos = 0, end = 0;
    bool eof = false;
    // Reads the next line (without its end) into `line`; false at the end of the stream.
    auto nextLine = [&](std::string &line) {
        line.clear();
        bool any = false;
        for (;;) {
            if (pos == end) {
                if (eof)
                    return any;
                // End of stream is remembered in `eof` so the callback is not called again once it
                // has returned 0.
                end = read(buffer.data(), static_cast<std::uint32_t>(kBuffer));
                pos = 0;
                if (end == 0) {
                    eof = true;
                    return any;
                }
            }
            const std::uint8_t c = buffer[pos++];
            any = true;
            if (c == '\n')
                return true;
            // A "\r" is dropped wherever it occurs, so CRLF endings read the same as LF.
            if (c == '\r')
                continue;
            if (line.size() < kMaxLine)
                line.push_back(static_cast<char>(c));
            else
                return true; // an overlong line is cut; the rest reads as the next line
        }
    };
    auto binary = [](const std::string &line) {
        return std::any_of(line.begin(), line.end(), [](char ch) {
            const auto c = static_cast<std::uint8_t>(ch);
            return c >= 0x80 || c <= 0x08;
        });
    };
    static constexpr std::string_view kBinHex = "(This file must be converted with BinHex 4.0)";
    // Other BinHex encoders word the sentence after this differently.
    static constexpr std::string_view kBinHexPrefix = "(This file must be converted";
    std::string line;
    for (std::size_t count = 0; count < kMaxLines && nextLine(line); ++count) {
        if (binary(line))
            return archive_type::kUnknown;
        // A base64 section says so in its header; its lines have no telltale first character.
        if (line.compare(0, 13, "begin-base64 ") == 0)
            return archive_type::kUuencode;
        if (line.size() > 5 && line.compare(0, 5, "begin") == 0) {
            // The data lines follow; the closing line of a uuencoded section starts with a
            // space or "`", that of an xxencoded one with "+".
            std::string next;
            // This inner scan has no 50-line limit: it reads to the end of the stream unless a
            // closing line is found.
            while (nextLine(next)) {
                if (!next.empty() && (next[0] == ' ' || next[0] == '`'))
                    return archive_type::kUuencode;
                if (!next.empty() && next[0] == '+')
                    return archive_type::kXxencode;
            }
            // Without a closing line, only an extension that already named uuencode or xxencode
            // keeps that type.
            return (candidate == archive_type::kUuencode || candidate == archive_type::kXxencode)
                       ? candidate
                       : archive_type::kUnknown;
        }
        // 45 is the length of the full BinHex sentence, so a line of that length or more may start
        // or end with it, or start with the prefix and end with ")".
        if (line.size() >= 45 &&
            (line.compare(0, kBinHex.size(), kBinHex) == 0 ||
             (line.size() >= kBinHex.size() &&
              line.compare(line.size() - kBinHex.size(), kBinHex.size(), kBinHex) == 0) ||
             (line.compare(0, kBinHexPrefix.size(), kBinHexPrefix) == 0 && line.back() == ')')))
            return archive_type::kBinHex;
    }
    return archive_type::kUnknown;
}

std::uint32_t DetectArchiveType(ZevObject *, const char16_t *path, ZevStream *given)
{
    if (!path)
        throw ZevException(err::kBadArgument);
    // An empty path gives 255 without any file being opened.
    if (!*path)
        return archive_type::kUnknown;
    if (zip::IsSplitPartName(path) || zip::IsNumberedZipPartName(path))
        return archive_type::kZip; // a part that need not hold a ZIP header of its own
    try {
        // Every exception from here on, including a failure to open the file, is caught below and
        // turned into 255.
        const std::uint32_t candidate = TypeFromExtension(path);
        ZevPtr<ZevStream> stream(given);
        if (!stream)
            stream = OpenFile(path, access::kRead, share::kRead, disposition::kOpenExisting);
        auto text = [&] {
            stream->Seek(0, kSeekBegin, kCurrentVolume);
            return TextTest([&](std::uint8_t *b, std::uint32_t n) { return stream->Read(b, n); },
                            candidate);
        };
        auto signature = [&] {
            std::uint8_t probe[kProbeSize];
            const std::uint32_t n = readProbe(*stream, probe);
            return SignatureTest(probe, n);
        };
        const bool zipFirst =
            candidate == archive_type::kZip || candidate == archive_type::kZipScan;
        // Types 11 to 14 are the text encodings, which only TextTest can recognise.
        const bool textFirst = candidate >= 11 && candidate <= 14;
        bool zipRan = zipFirst, textRan = textFirst;
        // The resulting orders are: a ZIP extension runs ZipTest, then the text test; a text
        // extension runs the text test, then ZipTest; any other extension, or none, runs the
        // signature test, ZipTest, then the text test.
        std::uint32_t type = zipFirst ? ZipTest(*stream) : textFirst ? text() : signature();
        if (type == archive_type::kUnknown && (zipFirst || textFirst) && !textRan) {
            type = text();
            textRan = true;
        }
        if (type == archive_type::kUnknown && !zipRan)
            type = ZipTest(*stream);
        if (type == archive_type::kUnknown && !textRan)
            type = text();
        // Self-extracting and prefixed archives: an ARJ, LHA or CAB archive further into the
        // file, found by header searches that check CRCs, checksums or the header's fields.
        if (type == archive_type::kUnknown &&
            (candidate == archive_type::kUnknown || candidate == archive_type::kArj ||
             candidate == archive_type::kLha)) {
            if (arj::FindMainHeader(*stream))
                type = archive_type::kArj;
            else if (lha::FindFirstHeader(*stream))
                type = archive_type::kLha;
        }
        if (type == archive_type::kUnknown &&
            (candidate == archive_type::kUnknown || candidate == archive_type::kCab) &&
            cab::FindCabinet(*stream))
            type = archive_type::kCab;
        // Rewinding the given stream leaves it at the start for the caller, whatever the tests
        // read.
        if (!given)
            stream->Close();
        else
            given->Seek(0, kSeekBegin, kCurrentVolume);
        return type;
    } catch (...) {
        return archive_type::kUnknown;
    }
}

} // namespace zev
