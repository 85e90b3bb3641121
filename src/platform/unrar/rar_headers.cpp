// RAR block headers.
//
// RAR 1.5 to 4: after the 7-byte signature, blocks of a common head (CRC-16, type, flags,
// size); file blocks (type 0x74) and blocks with flag 0x8000 carry a 32-bit data size after the
// head, and the next block follows the data. RAR 5: after the 8-byte signature, blocks of CRC-32,
// a variable-length header size and the header (type, flags, optional extra and data sizes),
// then the data. Only what a listing needs is taken; header CRCs are not checked, since the
// decompressing library checks them and a bad one only makes our fields as wrong as the header.
#include "platform/unrar/rar_headers.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <ctime>

namespace zev::unrar {

namespace {

// The two signatures share their first six bytes; findSignature compares those and tells the
// versions apart by the bytes that follow.
constexpr std::uint8_t kSignature4[] = {'R', 'a', 'r', '!', 0x1A, 0x07, 0x00};
constexpr std::uint8_t kSignature5[] = {'R', 'a', 'r', '!', 0x1A, 0x07, 0x01, 0x00};
// RAR 5 caps a header at 2 MB; RAR 4 sizes are 16-bit.
constexpr std::uint64_t kMaxHeader5 = 2u << 20;

// A bounds-checked little-endian cursor over one header; a failed read sticks.
class Cursor {
public:
    // The cursor borrows data without copying it, so the buffer must stay alive and unchanged
    // while the cursor is used.
    Cursor(const std::uint8_t *data, std::size_t size) : m_data(data), m_size(size) {}
    bool ok() const { return m_ok; }
    std::size_t position() const { return m_pos; }
    void seek(std::size_t pos)
    {
        if (pos > m_size)
            m_ok = false;
        else
            m_pos = pos;
    }
    // Reads `bytes` bytes, low byte first. The check is written as m_size - m_pos so it cannot
    // overflow. After any failed read, every later read answers 0 and ok() stays false.
    std::uint64_t le(int bytes)
    {
        if (!m_ok || m_size - m_pos < static_cast<std::size_t>(bytes)) {
            m_ok = false;
            return 0;
        }
        std::uint64_t v = 0;
        for (int i = 0; i < bytes; ++i)
            v |= std::uint64_t{m_data[m_pos + i]} << (8 * i);
        m_pos += static_cast<std::size_t>(bytes);
        return v;
    }
    // RAR 5's variable-length integer: 7 bits a byte, low first, at most 10 bytes.
    std::uint64_t vint()
    {
        // Ten bytes give 70 bits. Bits at shift 64 and above are dropped, and a tenth byte that
        // still has its continuation bit set fails. Bytes 0xAC 0x02 give 0x2C + (2 << 7) = 300.
        std::uint64_t v = 0;
        for (int shift = 0; shift < 70; shift += 7) {
            if (!m_ok || m_pos >= m_size) {
                m_ok = false;
                return 0;
            }
            const std::uint8_t b = m_data[m_pos++];
            if (shift < 64)
                v |= std::uint64_t{static_cast<std::uint8_t>(b & 0x7F)} << shift;
            if (!(b & 0x80))
                return v;
        }
        m_ok = false;
        return 0;
    }
    // Fails without moving when fewer than n bytes remain. The bytes are copied as they stand,
    // with no decoding.
    std::string bytes(std::uint64_t n)
    {
        if (!m_ok || m_size - m_pos < n) {
            m_ok = false;
            return {};
        }
        std::string s(reinterpret_cast<const char *>(m_data + m_pos), static_cast<std::size_t>(n));
        m_pos += static_cast<std::size_t>(n);
        return s;
    }

private:
    const std::uint8_t *m_data;
    std::size_t m_size;
    std::size_t m_pos = 0;
    bool m_ok = true;
};

// A short read counts as a failure, so the callers treat it as a truncated archive.
bool readExact(const RarReadAt &read, std::uint64_t offset, std::uint8_t *buffer, std::size_t n)
{
    return read(offset, buffer, n) == n;
}

// The first signature in the search window: version and offset.
int findSignature(const RarReadAt &read, std::uint64_t size, std::uint64_t &at)
{
    // Only the head of the file, up to kSignatureSearch bytes, is searched. A short read narrows
    // the search to what came back.
    const std::uint64_t limit = std::min(size, kSignatureSearch);
    std::vector<std::uint8_t> window(static_cast<std::size_t>(limit));
    const std::size_t n = read(0, window.data(), window.size());
    // The loop bound keeps all seven bytes of the RAR 4 signature inside the window, so window[i +
    // 6] can be read. RAR 5 needs an eighth byte, which is checked separately. The first match
    // wins, whatever its version.
    for (std::size_t i = 0; i + sizeof kSignature4 <= n; ++i) {
        if (std::memcmp(window.data() + i, kSignature4, 6) != 0)
            continue;
        if (window[i + 6] == 0x00) {
            at = i;
            return 4;
        }
        if (i + sizeof kSignature5 <= n && window[i + 6] == 0x01 && window[i + 7] == 0x00) {
            at = i;
            return 5;
        }
    }
    return 0;
}

// Walks the blocks from just after the signature until it reaches the end block, the end of the
// file, a main block with encrypted headers, or a malformed block, which sets truncated. Entries
// found before a failure stay in out.
void scan4(const RarReadAt &read, std::uint64_t size, std::uint64_t pos, RarHeaderScan &out)
{
    // The head's size field has 16 bits, so 65536 bytes hold any header.
    std::array<std::uint8_t, 65536> header{};
    for (;;) {
        if (pos >= size)
            return; // an archive may end without its end block
        // Up to 11 bytes are asked for, but only the 7 bytes of the common head must arrive; the
        // whole header is read again below.
        std::uint8_t head[11] = {};
        const std::size_t got = read(pos, head, sizeof head);
        if (got < 7) {
            out.truncated = true;
            return;
        }
        const std::uint8_t type = head[2];
        const std::uint16_t flags = static_cast<std::uint16_t>(head[3] | head[4] << 8);
        const std::uint16_t headSize = static_cast<std::uint16_t>(head[5] | head[6] << 8);
        // A size below the 7-byte common head would overlap the head or fail to advance, so it
        // ends the scan.
        if (headSize < 7 || !readExact(read, pos, header.data(), headSize)) {
            out.truncated = true;
            return;
        }
        Cursor c(header.data(), headSize);
        c.seek(7);
        std::uint64_t dataSize = 0;
        // These blocks carry a 32-bit data size first after the common head. For all other blocks
        // dataSize stays 0 and the next block follows the header directly.
        if ((flags & 0x8000) || type == 0x74 || type == 0x7A)
            dataSize = c.le(4);
        if (type == 0x73) { // main header
            out.isVolume = (flags & 0x0001) != 0;
            // Once headers are encrypted, nothing after this block can be parsed, so the scan
            // stops.
            if (flags & 0x0080) {
                out.headersEncrypted = true;
                return;
            }
        } else if (type == 0x74) {
            // The fields are read in their fixed order. A field past the header's end makes the
            // cursor fail, which is checked after the name is read.
            RarEntryHeader e;
            e.unpackedSize = c.le(4);
            e.hostOs = static_cast<std::uint32_t>(c.le(1));
            e.crc = static_cast<std::uint32_t>(c.le(4));
            e.hasCrc = true;
            e.dosTime = static_cast<std::uint32_t>(c.le(4));
            e.unpackVersion = static_cast<std::uint32_t>(c.le(1));
            e.method = static_cast<std::uint32_t>(c.le(1));
            const std::uint64_t nameSize = c.le(2);
            e.attributes = static_cast<std::uint32_t>(c.le(4));
            // The high halves are ORed above the 32-bit values read earlier: a high word of 1 and
            // a low word of 0x10 give 0x100000010.
            if (flags & 0x0100) { // 64-bit sizes
                dataSize |= c.le(4) << 32;
                e.unpackedSize |= c.le(4) << 32;
            }
            std::string name = c.bytes(nameSize);
            if (!c.ok()) {
                out.truncated = true;
                return;
            }
            // A Unicode name follows the narrow one after a NUL.
            if (const auto nul = name.find('\0'); nul != std::string::npos)
                name.resize(nul);
            e.name = std::move(name);
            e.packSize = dataSize;
            e.splitBefore = (flags & 0x01) != 0;
            e.splitAfter = (flags & 0x02) != 0;
            e.encrypted = (flags & 0x04) != 0;
            e.solid = (flags & 0x10) != 0;
            // A directory needs all three bits of 0xE0 set; any other mix of those bits does not
            // count as one.
            e.directory = (flags & 0xE0) == 0xE0;
            out.entries.push_back(std::move(e));
        } else if (type == 0x7B) { // end of archive
            return;
        }
        if (!c.ok()) {
            out.truncated = true;
            return;
        }
        // A block at 20 with a 40-byte header and 1000 bytes of data puts the next block at 1060.
        // A sum that wraps lands at or below pos and is treated as damage instead of a loop.
        const std::uint64_t next = pos + headSize + dataSize;
        if (next <= pos) {
            out.truncated = true;
            return;
        }
        pos = next;
    }
}

// The modification time of a RAR 5 time record (extra type 3), when it holds one.
bool timeRecord(Cursor &c, std::uint32_t &dosTime)
{
    // Flag 0x2 says a modification time is stored. It is the first time in the record, so it is
    // the only one read. Flag 0x1 selects 32-bit Unix seconds over a 64-bit count.
    const std::uint64_t flags = c.vint();
    if (!(flags & 0x2))
        return false;
    std::int64_t seconds = 0;
    if (flags & 0x1) {
        seconds = static_cast<std::int64_t>(c.le(4));
    } else {
        const std::uint64_t fileTime = c.le(8); // 100 ns since 1601
        // Dividing by 10,000,000 gives whole seconds, and subtracting 11644473600 moves the count
        // from 1601 to the Unix epoch.
        seconds = static_cast<std::int64_t>(fileTime / 10000000u) - 11644473600LL;
    }
    if (!c.ok())
        return false;
    dosTime = DosTimeOfUnix(seconds);
    return true;
}

// Follows the same walk as scan4. The vector holds one header at a time and is reused for each
// block.
void scan5(const RarReadAt &read, std::uint64_t size, std::uint64_t pos, RarHeaderScan &out)
{
    std::vector<std::uint8_t> header;
    for (;;) {
        if (pos >= size)
            return;
        // Four CRC bytes plus up to ten bytes for the size's variable-length integer. Near the end
        // of the file fewer may come back; the cursor then covers only those bytes and fails.
        std::uint8_t head[4 + 10] = {};
        const std::size_t got = read(pos, head, sizeof head);
        Cursor h(head, got);
        h.le(4); // header CRC-32
        const std::uint64_t headerSize = h.vint();
        // A zero size, or a size above the 2 MB cap, is taken as damage; the cap also bounds the
        // buffer resized below.
        if (!h.ok() || headerSize == 0 || headerSize > kMaxHeader5) {
            out.truncated = true;
            return;
        }
        // The header proper starts after the CRC and the size field, and that field takes one to
        // ten bytes.
        const std::uint64_t start = pos + h.position();
        header.resize(static_cast<std::size_t>(headerSize));
        if (!readExact(read, start, header.data(), header.size())) {
            out.truncated = true;
            return;
        }
        Cursor c(header.data(), header.size());
        const std::uint64_t type = c.vint();
        const std::uint64_t flags = c.vint();
        const std::uint64_t extraSize = (flags & 0x1) ? c.vint() : 0;
        const std::uint64_t dataSize = (flags & 0x2) ? c.vint() : 0;
        // The extra area is found by counting back from the header's end, so extraSize may not
        // exceed headerSize.
        if (!c.ok() || extraSize > headerSize) {
            out.truncated = true;
            return;
        }
        if (type == 1) { // main
            const std::uint64_t archiveFlags = c.vint();
            out.isVolume = (archiveFlags & 0x1) != 0;
        } else if (type == 4) { // archive encryption: every later header is encrypted
            out.headersEncrypted = true;
            return;
        } else if (type == 2) {
            RarEntryHeader e;
            // The file fields come in order: file flags, unpacked size, attributes, an optional
            // time and CRC, compression info, host, then the name.
            const std::uint64_t fileFlags = c.vint();
            e.unpackedSize = c.vint();
            e.attributes = static_cast<std::uint32_t>(c.vint());
            if (fileFlags & 0x2)
                e.dosTime = DosTimeOfUnix(static_cast<std::int64_t>(c.le(4)));
            if (fileFlags & 0x4) {
                e.crc = static_cast<std::uint32_t>(c.le(4));
                e.hasCrc = true;
            }
            const std::uint64_t compression = c.vint();
            const std::uint64_t host = c.vint();
            const std::uint64_t nameSize = c.vint();
            e.name = c.bytes(nameSize);
            if (!c.ok()) {
                out.truncated = true;
                return;
            }
            // Bits 7 to 9 of the compression info are added to 0x30, so 0x180 gives 3 and method
            // 0x33. Bit 0x40 marks the entry as solid.
            e.method = 0x30 + static_cast<std::uint32_t>((compression >> 7) & 0x7);
            e.solid = (compression & 0x40) != 0;
            e.unpackVersion = 50;
            // Host 0 maps to Win32 and every other value to Unix.
            e.hostOs = host == 0 ? rar_host::kWin32 : rar_host::kUnix;
            e.directory = (fileFlags & 0x1) != 0;
            e.packSize = dataSize;
            e.splitBefore = (flags & 0x08) != 0;
            e.splitAfter = (flags & 0x10) != 0;
            // The extra area closes the header: records of size, type and body.
            Cursor x(header.data() + (headerSize - extraSize), static_cast<std::size_t>(extraSize));
            // A record's size counts the bytes after its own size field, so it is checked against
            // what remains after that field. The seek then jumps past the body, however much of it
            // was read.
            while (x.ok() && x.position() < extraSize) {
                const std::uint64_t recordSize = x.vint();
                const std::size_t bodyStart = x.position();
                if (!x.ok() || recordSize == 0 || recordSize > extraSize - bodyStart)
                    break;
                const std::uint64_t recordType = x.vint();
                if (recordType == 1)
                    e.encrypted = true;
                else if (recordType == 2)
                    e.hasBlake2 = true;
                else if (recordType == 3)
                    timeRecord(x, e.dosTime);
                x.seek(bodyStart + static_cast<std::size_t>(recordSize));
            }
            out.entries.push_back(std::move(e));
        } else if (type == 5) {
            return;
        }
        // A wrapped sum lands at or below pos, or below dataSize, and ends the scan instead of
        // looping.
        const std::uint64_t next = start + headerSize + dataSize;
        if (next <= pos || next < dataSize) {
            out.truncated = true;
            return;
        }
        pos = next;
    }
}

} // namespace

// Converts in local time. A failed conversion, or any year before 1980, gives the 1980 start.
// tm_year counts from 1900, so 80 to 207 fill the 7-bit year field as 0 to 127, and later years
// are clamped to 207. Seconds are halved because the time field keeps them in 2-second steps.
std::uint32_t DosTimeOfUnix(std::int64_t seconds)
{
    const std::time_t t = static_cast<std::time_t>(seconds);
    std::tm tm{};
    if (!localtime_r(&t, &tm) || tm.tm_year < 80)
        return (1u << 5 | 1u) << 16; // 1980-01-01
    if (tm.tm_year > 207)
        tm.tm_year = 207;
    const std::uint32_t date =
        static_cast<std::uint32_t>((tm.tm_year - 80) << 9 | (tm.tm_mon + 1) << 5 | tm.tm_mday);
    const std::uint32_t time =
        static_cast<std::uint32_t>(tm.tm_hour << 11 | tm.tm_min << 5 | tm.tm_sec / 2);
    return date << 16 | time;
}

// With no signature found, version is 0, signatureOffset is 0 and no blocks are scanned.
RarHeaderScan ScanRarHeaders(const RarReadAt &read, std::uint64_t size)
{
    RarHeaderScan out;
    std::uint64_t at = 0;
    out.version = findSignature(read, size, at);
    out.signatureOffset = at;
    if (out.version == 4)
        scan4(read, size, at + sizeof kSignature4, out);
    else if (out.version == 5)
        scan5(read, size, at + sizeof kSignature5, out);
    return out;
}

// Reads past the end of the buffer answer fewer bytes or none, and the scanners treat that as
// truncation.
RarHeaderScan ScanRarHeaders(const std::uint8_t *data, std::size_t size)
{
    return ScanRarHeaders(
        [data, size](std::uint64_t offset, std::uint8_t *buffer, std::size_t count) {
            if (offset >= size)
                return std::size_t{0};
            const std::size_t n = std::min<std::size_t>(count, size - offset);
            std::memcpy(buffer, data + offset, n);
            return n;
        },
        size);
}

} // namespace zev::unrar
