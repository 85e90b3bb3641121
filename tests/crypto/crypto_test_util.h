// Helpers of the crypto tests: hex strings, and the ZIP plumbing of the interop tests (list the
// entries of a small archive through its central directory, inflate raw data with zlib, lay out
// a one-entry archive around data we encrypted so outside tools can read it back), and a raw
// stream that hands its bytes out in pieces.
#pragma once

#include "io/filter.h"

#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

namespace zev::crypto::testutil {

inline std::string hex(const std::uint8_t *p, std::size_t n)
{
    static const char digits[] = "0123456789abcdef";
    std::string s;
    for (std::size_t i = 0; i < n; ++i) {
        s += digits[p[i] >> 4];
        s += digits[p[i] & 15];
    }
    return s;
}

inline std::string hex(const std::vector<std::uint8_t> &v)
{
    return hex(v.data(), v.size());
}

inline std::vector<std::uint8_t> unhex(const std::string &s)
{
    std::vector<std::uint8_t> out;
    for (std::size_t i = 0; i + 1 < s.size(); i += 2)
        out.push_back(std::uint8_t(std::stoul(s.substr(i, 2), nullptr, 16)));
    return out;
}

inline std::vector<std::uint8_t> bytes(const std::string &s)
{
    return {s.begin(), s.end()};
}

// A raw stream over a lending one (a memory stream) that gives at most `piece` bytes a call:
// lent in place when `lends`, else only read, so a decrypting filter meets its input split at
// every kind of place, through either road.
class Pieces final : public ZevFilter, public ZevReadView {
public:
    Pieces(ZevStream *inner, std::uint32_t piece, bool lending)
        : ZevFilter(inner), m_piece(piece), m_lends(lending)
    {
    }
    std::uint32_t Read(void *buffer, std::uint32_t count) override
    {
        ++reads;
        return ZevFilter::Read(buffer, std::min(count, m_piece));
    }
    bool CanLend() override { return m_lends; }
    std::uint32_t Lend(const std::uint8_t **data, std::uint32_t count) override
    {
        ++lends;
        return ReadViewOf(&RequireInner())->Lend(data, std::min(count, m_piece));
    }
    int reads = 0, lends = 0;

private:
    std::uint32_t m_piece;
    bool m_lends;
};

struct Entry {
    std::string name;
    std::uint16_t flags = 0;
    std::uint16_t method = 0;
    std::uint32_t crc = 0;
    std::uint32_t uncompressedSize = 0;
    std::uint32_t dosDateTime = 0;  // date in the high 16 bits, time in the low 16
    std::vector<std::uint8_t> data; // the stored (encrypted) bytes, compressed-size long
    // From the 0x9901 extra field of AES entries; strength 0 when absent.
    std::uint16_t aesVersion = 0;
    int aesStrength = 0;
    std::uint16_t aesMethod = 0;
};

inline std::uint32_t le16(const std::vector<std::uint8_t> &b, std::size_t at)
{
    return at + 2 <= b.size() ? std::uint32_t(b[at] | (b[at + 1] << 8)) : 0;
}

inline std::uint32_t le32(const std::vector<std::uint8_t> &b, std::size_t at)
{
    return at + 4 <= b.size() ? le16(b, at) | (le16(b, at + 2) << 16) : 0;
}

// Entries in central-directory order, or nullopt when the archive is not the plain (single
// volume, no ZIP64) kind these tests use or a record runs past the end.
inline std::optional<std::vector<Entry>> readEntries(const std::vector<std::uint8_t> &zip)
{
    if (zip.size() < 22)
        return std::nullopt;
    std::size_t eocd = zip.size() - 22;
    while (le32(zip, eocd) != 0x06054B50u) {
        if (eocd == 0 || zip.size() - eocd > 22 + 0xFFFF)
            return std::nullopt;
        --eocd;
    }
    const std::uint32_t count = le16(zip, eocd + 10);
    std::size_t at = le32(zip, eocd + 16);
    std::vector<Entry> entries;
    for (std::uint32_t i = 0; i < count; ++i) {
        if (at + 46 > zip.size() || le32(zip, at) != 0x02014B50u)
            return std::nullopt;
        Entry e;
        e.flags = std::uint16_t(le16(zip, at + 8));
        e.method = std::uint16_t(le16(zip, at + 10));
        e.dosDateTime = le16(zip, at + 12) | (le16(zip, at + 14) << 16);
        e.crc = le32(zip, at + 16);
        const std::uint32_t compressed = le32(zip, at + 20);
        e.uncompressedSize = le32(zip, at + 24);
        const std::size_t nameLen = le16(zip, at + 28), extraLen = le16(zip, at + 30),
                          commentLen = le16(zip, at + 32);
        const std::size_t local = le32(zip, at + 42);
        if (compressed == 0xFFFFFFFFu || at + 46 + nameLen + extraLen > zip.size())
            return std::nullopt;
        e.name.assign(zip.begin() + long(at + 46), zip.begin() + long(at + 46 + nameLen));
        for (std::size_t x = at + 46 + nameLen; x + 4 <= at + 46 + nameLen + extraLen;) {
            const std::uint32_t id = le16(zip, x), len = le16(zip, x + 2);
            if (id == 0x9901 && len >= 7) {
                e.aesVersion = std::uint16_t(le16(zip, x + 4));
                e.aesStrength = zip[x + 8];
                e.aesMethod = std::uint16_t(le16(zip, x + 9));
            }
            x += 4 + len;
        }
        if (local + 30 > zip.size() || le32(zip, local) != 0x04034B50u)
            return std::nullopt;
        const std::size_t data = local + 30 + le16(zip, local + 26) + le16(zip, local + 28);
        if (data + compressed > zip.size())
            return std::nullopt;
        e.data.assign(zip.begin() + long(data), zip.begin() + long(data + compressed));
        entries.push_back(std::move(e));
        at += 46 + nameLen + extraLen + commentLen;
    }
    return entries;
}

inline std::uint32_t crc32Of(const std::vector<std::uint8_t> &data)
{
    return std::uint32_t(::crc32(0L, data.data(), uInt(data.size())));
}

// Raw deflate (no header) to the end of the stream; nullopt on corrupt data.
inline std::optional<std::vector<std::uint8_t>> inflateRaw(const std::vector<std::uint8_t> &in)
{
    z_stream zs{};
    if (inflateInit2(&zs, -15) != Z_OK)
        return std::nullopt;
    std::vector<std::uint8_t> out;
    std::uint8_t chunk[16384];
    zs.next_in = const_cast<Bytef *>(in.data());
    zs.avail_in = uInt(in.size());
    int rc = Z_OK;
    while (rc == Z_OK) {
        zs.next_out = chunk;
        zs.avail_out = sizeof chunk;
        rc = inflate(&zs, Z_NO_FLUSH);
        out.insert(out.end(), chunk, chunk + (sizeof chunk - zs.avail_out));
        if (rc == Z_BUF_ERROR && zs.avail_in == 0)
            break;
    }
    inflateEnd(&zs);
    if (rc != Z_STREAM_END)
        return std::nullopt;
    return out;
}

// The plain bytes an entry holds after decryption: stored as is, or deflated.
inline std::optional<std::vector<std::uint8_t>> expand(std::uint16_t method,
                                                       const std::vector<std::uint8_t> &data)
{
    if (method == 0)
        return data;
    if (method == 8)
        return inflateRaw(data);
    return std::nullopt;
}

inline void put16(std::vector<std::uint8_t> &b, std::uint32_t v)
{
    b.push_back(std::uint8_t(v));
    b.push_back(std::uint8_t(v >> 8));
}

inline void put32(std::vector<std::uint8_t> &b, std::uint32_t v)
{
    put16(b, v & 0xFFFF);
    put16(b, v >> 16);
}

// A one-entry archive: local header, `data` (already encrypted), a data descriptor when flag
// bit 3 is set, central directory, end record. The local header carries the sizes and CRC
// either way.
inline std::vector<std::uint8_t> buildArchive(const Entry &e,
                                              const std::vector<std::uint8_t> &extra)
{
    std::vector<std::uint8_t> zip;
    auto header = [&](bool central) {
        put32(zip, central ? 0x02014B50u : 0x04034B50u);
        if (central)
            put16(zip, 0x031E);               // made by: Unix, 3.0
        put16(zip, e.method == 99 ? 51 : 20); // needed: 5.1 for AES, else 2.0
        put16(zip, e.flags);
        put16(zip, e.method);
        put32(zip, e.dosDateTime);
        put32(zip, e.crc);
        put32(zip, std::uint32_t(e.data.size()));
        put32(zip, e.uncompressedSize);
        put16(zip, std::uint32_t(e.name.size()));
        put16(zip, std::uint32_t(extra.size()));
        if (central) {
            put16(zip, 0);              // comment length
            put16(zip, 0);              // disk number
            put16(zip, 0);              // internal attributes
            put32(zip, 0100644u << 16); // external attributes: regular file
            put32(zip, 0);              // local header offset
        }
        zip.insert(zip.end(), e.name.begin(), e.name.end());
        zip.insert(zip.end(), extra.begin(), extra.end());
    };
    header(false);
    zip.insert(zip.end(), e.data.begin(), e.data.end());
    if (e.flags & 0x0008) { // data descriptor, with its optional signature
        put32(zip, 0x08074B50u);
        put32(zip, e.crc);
        put32(zip, std::uint32_t(e.data.size()));
        put32(zip, e.uncompressedSize);
    }
    const std::size_t central = zip.size();
    header(true);
    const std::size_t centralSize = zip.size() - central;
    put32(zip, 0x06054B50u);
    put16(zip, 0);
    put16(zip, 0);
    put16(zip, 1);
    put16(zip, 1);
    put32(zip, std::uint32_t(centralSize));
    put32(zip, std::uint32_t(central));
    put16(zip, 0);
    return zip;
}

} // namespace zev::crypto::testutil
