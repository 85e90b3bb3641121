// The gzip member header.
#include "formats/gzip_bzip2/gzip_header.h"

#include "formats/gzip_bzip2/single_file_archive.h"
#include "foundation/exception.h"

namespace zev {
namespace {

// Longer names are read in full but kept only up to this length.
constexpr std::size_t kMaxNameBytes = 260;
constexpr std::size_t kMaxTextBytes = 65536;

} // namespace

GzipHeader ReadGzipHeader(const GzipRead &read)
{
    GzipHeader h;
    // A source that ends early is reported as not gzip, like a wrong magic. Each read adds its
    // size to h.length, so that ends as the header's total length.
    auto exact = [&](std::uint8_t *out, std::uint32_t count) {
        std::uint32_t done = 0;
        while (done < count) {
            const std::uint32_t n = read(out + done, count - done);
            if (n == 0)
                throw ZevException(gzip_err::kNotGzip);
            done += n;
        }
        h.length += count;
    };
    // A zero-terminated text; only its first `keep` bytes are kept.
    auto text = [&](std::string &out, std::size_t keep) {
        for (std::size_t count = 0;; ++count) {
            std::uint8_t c;
            exact(&c, 1);
            if (c == 0)
                return;
            // A text of exactly 65536 bytes passes; the 65537th non-zero byte throws.
            if (count >= kMaxTextBytes)
                throw ZevException(gzip_err::kNotGzip);
            if (out.size() < keep)
                out.push_back(static_cast<char>(c));
        }
    };
    std::uint8_t fixed[10];
    exact(fixed, 10);
    if (fixed[0] != 0x1F || fixed[1] != 0x8B)
        throw ZevException(gzip_err::kNotGzip);
    if (fixed[2] != 8)
        throw ZevException(gzip_err::kUnsupportedMethod);
    h.flags = fixed[3];
    h.mtime =
        fixed[4] | fixed[5] << 8 | fixed[6] << 16 | static_cast<std::uint32_t>(fixed[7]) << 24;
    h.extraFlags = fixed[8];
    h.os = fixed[9];
    if (h.flags & gzip_flag::kExtra) {
        std::uint8_t length[2];
        exact(length, 2);
        // The extra field's length is a 16-bit little-endian count, so it is 0 to 65535 bytes; a
        // length of 0 reads nothing.
        h.extra.resize(length[0] | length[1] << 8);
        if (!h.extra.empty())
            exact(h.extra.data(), static_cast<std::uint32_t>(h.extra.size()));
    }
    if (h.flags & gzip_flag::kName)
        text(h.name, kMaxNameBytes);
    if (h.flags & gzip_flag::kComment)
        text(h.comment, kMaxTextBytes);
    if (h.flags & gzip_flag::kHeaderCrc) {
        std::uint8_t crc[2];
        // The two header CRC bytes are consumed and dropped.
        exact(crc, 2);
    }
    return h;
}

std::vector<std::uint8_t> MakeGzipHeader(const std::string &name, std::uint32_t mtime,
                                         std::uint8_t extraFlags)
{
    // The fourth byte is the flag byte. Only kName is ever set, and only for a non-empty name, so
    // no extra field, comment or header CRC is written.
    std::vector<std::uint8_t> header = {0x1F, 0x8B, 8,
                                        name.empty() ? std::uint8_t{0} : gzip_flag::kName};
    // The mtime is written low byte first, matching how ReadGzipHeader decodes it.
    for (int shift = 0; shift < 32; shift += 8)
        header.push_back(static_cast<std::uint8_t>(mtime >> shift));
    header.push_back(extraFlags);
    header.push_back(3); // Unix
    if (!name.empty()) {
        header.insert(header.end(), name.begin(), name.end());
        // The zero byte ends the name, as the text reader of ReadGzipHeader expects.
        header.push_back(0);
    }
    return header;
}

} // namespace zev
