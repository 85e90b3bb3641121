// Parsing the decryption header of strongly encrypted entries.
#include "crypto/strong_header.h"

#include "crypto/strong_algorithms.h"
#include "foundation/error_codes.h"
#include "foundation/exception.h"

namespace zev::crypto {
namespace {

// A cursor over a bounded buffer. Every read goes through take, which throws 104 when fewer bytes
// remain than asked, so a truncated header fails instead of reading past size. Integers are
// assembled little-endian, low byte first.
class Reader {
public:
    Reader(const std::uint8_t *data, std::size_t size) : m_data(data), m_size(size) {}
    std::uint32_t u16()
    {
        const std::uint8_t *p = take(2);
        return p[0] | std::uint32_t(p[1]) << 8;
    }
    std::uint32_t u32()
    {
        const std::uint8_t *p = take(4);
        return p[0] | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 |
               std::uint32_t(p[3]) << 24;
    }
    std::vector<std::uint8_t> bytes(std::size_t n)
    {
        const std::uint8_t *p = take(n);
        return std::vector<std::uint8_t>(p, p + n);
    }
    std::size_t left() const { return m_size - m_pos; }

private:
    const std::uint8_t *take(std::size_t n)
    {
        // Comparing n with the room left, rather than m_pos + n with m_size, cannot overflow for a
        // huge n. m_pos never passes m_size, so the subtraction never wraps.
        if (n > m_size - m_pos)
            throw ZevException(err::kBadArgument);
        const std::uint8_t *p = m_data + m_pos;
        m_pos += n;
        return p;
    }
    const std::uint8_t *m_data;
    std::size_t m_size;
    std::size_t m_pos = 0;
};

} // namespace

// The low byte must be 1, 2 or 3, and no bit of 0xBE00 may be set. So 0x0003 and 0x4001 pass,
// while 0x0004 and 0x0200 fail.
void CheckStrongFlags(std::uint16_t flags)
{
    const unsigned low = flags & 0xFF;
    if ((flags & kStrongReservedFlags) || low < 1 || low > 3)
        throw ZevException(err::kBadArgument);
}

StrongHeader ParseStrongHeader(const std::uint8_t *data, std::size_t size)
{
    if (!data && size)
        throw ZevException(err::kBadArgument);
    Reader in(data, size);
    StrongHeader h;
    h.format = std::uint16_t(in.u16());
    if (h.format > 3)
        throw ZevException(err::kDecryptHeader);
    h.algId = std::uint16_t(in.u16());
    h.bitLen = std::uint16_t(in.u16());
    h.flags = std::uint16_t(in.u16());
    CheckStrongFlags(h.flags);
    h.row = FindStrongAlgorithm(h.algId, h.bitLen);
    // The hash rows name no cipher: an entry cannot be encrypted with them.
    if (h.row < 0 || kStrongAlgorithms[h.row].algId >= 0x8000)
        throw ZevException(err::kBadArgument);
    // Formats 0 and 1 end after Flags, so erd, recipients and vdata stay empty.
    if (h.format < 2)
        return h;
    h.erd = in.bytes(in.u16());
    const std::uint32_t count = in.u32();
    if (count != 0) {
        if (h.format == 2)
            throw ZevException(err::kBadArgument);
        h.hashAlg = std::uint16_t(in.u16());
        // One HSize serves every recipient entry that follows.
        const std::uint32_t hashSize = in.u16();
        // Each recipient takes at least two bytes: a count past what is left is a lie, and would
        // otherwise reserve memory for nothing.
        if (count > in.left() / 2)
            throw ZevException(err::kBadArgument);
        h.recipients.reserve(count);
        for (std::uint32_t i = 0; i < count; ++i) {
            std::vector<std::uint8_t> entry = in.bytes(in.u16());
            // Each entry splits into its first hashSize bytes (the key hash) and the rest (the
            // blob). An entry of exactly hashSize bytes gives an empty blob.
            if (entry.size() < hashSize)
                throw ZevException(err::kBadArgument);
            StrongRecipient r;
            r.keyHash.assign(entry.begin(), entry.begin() + hashSize);
            r.blob.assign(entry.begin() + hashSize, entry.end());
            h.recipients.push_back(std::move(r));
        }
    }
    // VData is read last, whether or not there are recipients.
    h.vdata = in.bytes(in.u16());
    return h;
}

} // namespace zev::crypto
