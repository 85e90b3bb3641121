// The digest filter and the three built-in hash kinds.
#include "codecs/digest_filter.h"

#include "codecs/crc32.h"

#include <array>

namespace zev {
namespace {

void checkUpdate(const void *bytes, std::uint32_t count)
{
    // A null buffer is accepted when the count is 0, so an empty update changes nothing instead of
    // failing.
    if (!bytes && count != 0)
        throw ZevException(err::kBadArgument);
}

// Writes the lowest `size` bytes of value, least significant first (0x1234 with size 2 gives 34
// 12); the local array limits size to 4.
void putLe(ZevBuffer &out, std::uint64_t value, std::uint32_t size)
{
    std::uint8_t bytes[4];
    for (std::uint32_t i = 0; i < size; ++i)
        bytes[i] = static_cast<std::uint8_t>(value >> (8 * i));
    out.Assign(bytes, size);
}

// The inverse of putLe for at most 4 bytes: bytes 34 12 give 0x1234.
std::uint32_t getLe(const void *data, std::uint32_t size)
{
    const auto *bytes = static_cast<const std::uint8_t *>(data);
    std::uint32_t value = 0;
    for (std::uint32_t i = 0; i < size; ++i)
        value |= static_cast<std::uint32_t>(bytes[i]) << (8 * i);
    return value;
}

// The value bytes of SetValue: exactly `size` of them.
void checkValue(const void *bytes, std::uint32_t given, std::uint32_t size)
{
    // Rejects a null buffer or a length other than the hash's own, such as 4 bytes given to
    // CRC-16, which needs 2.
    if (!bytes || given != size)
        throw ZevException(err::kBadArgument);
}

// Answers the hash interface and, only when the derived kClassId is non-zero, that class
// identifier; of the three built-in kinds only AuthenticityHash has one.
template <class Derived> class HashBase : public ZevImpl<ZevHash> {
public:
    void *QueryInterface(std::uint32_t id) override
    {
        if (id == ZevHash::kInterfaceId || (Derived::kClassId != 0 && id == Derived::kClassId))
            return static_cast<ZevHash *>(this);
        return nullptr;
    }
};

// Kept as the finished CRC (register complemented), which is what the shared CRC routine
// continues from; SetValue therefore stores the given value unchanged.
class Crc32Hash final : public HashBase<Crc32Hash> {
public:
    static constexpr std::uint32_t kClassId = 0;

    std::uint32_t GetKind() override { return hash_kind::kCrc32; }
    void Update(const void *bytes, std::uint32_t count) override
    {
        checkUpdate(bytes, count);
        // The previous finished value is passed in, so several Update calls give the same result
        // as one call over all the bytes together.
        m_crc = Crc32(m_crc, static_cast<const std::uint8_t *>(bytes), count);
    }
    void GetValue(ZevBuffer &out) override { putLe(out, m_crc, 4); }
    void SetValue(const void *bytes, std::uint32_t size) override
    {
        checkValue(bytes, size, 4);
        m_crc = getLe(bytes, 4);
    }
    void Reset() override { m_crc = 0; }

private:
    std::uint32_t m_crc = 0;
};

class AuthenticityHash final : public HashBase<AuthenticityHash> {
public:
    static constexpr std::uint32_t kClassId = kAuthenticityClassId;

    std::uint32_t GetKind() override { return hash_kind::kAuthenticity; }
    void Update(const void *bytes, std::uint32_t count) override
    {
        checkUpdate(bytes, count);
        const auto *p = static_cast<const std::uint8_t *>(bytes);
        // Blocks of 64 KB keep a 32-bit sum from overflowing (0xFFFF + 65,536 * 255 < 2^32) and
        // leave the inner loop simple enough for the compiler to vectorise.
        std::uint32_t sum = m_sum;
        // The exclusive-or of this call's bytes is gathered separately and folded into m_xor at
        // the end, because exclusive-or gives the same result in any grouping.
        std::uint8_t x = 0;
        while (count != 0) {
            const std::uint32_t n = count < 65536 ? count : 65536;
            for (std::uint32_t i = 0; i < n; ++i) {
                sum += p[i];
                x ^= p[i];
            }
            // Reducing after each block keeps the sum equal to the byte total modulo 65536.
            sum &= 0xFFFF;
            p += n;
            count -= n;
        }
        // Bytes FF 02 give a sum of 0x101 and an exclusive-or of 0xFD.
        m_sum = static_cast<std::uint16_t>(sum);
        m_xor = static_cast<std::uint16_t>(m_xor ^ x);
    }
    void GetValue(ZevBuffer &out) override
    {
        // The sum goes in the low half and the exclusive-or in the high half, so the example above
        // gives 0x00FD0101, written as 01 01 FD 00.
        putLe(out, m_sum | (static_cast<std::uint32_t>(m_xor) << 16), 4);
    }
    void SetValue(const void *bytes, std::uint32_t size) override
    {
        checkValue(bytes, size, 4);
        const std::uint32_t value = getLe(bytes, 4);
        m_sum = static_cast<std::uint16_t>(value);
        m_xor = static_cast<std::uint16_t>(value >> 16);
    }
    void Reset() override { m_sum = 0, m_xor = 0; }

private:
    std::uint16_t m_sum = 0;
    std::uint16_t m_xor = 0;
};

// Slicing-by-8 tables: kCrc16Tables[k][b] is the register change of byte b followed by k zero
// bytes, so eight input bytes cost eight independent lookups instead of a chain of eight.
using Crc16Tables = std::array<std::array<std::uint16_t, 256>, 8>;
constexpr Crc16Tables makeCrc16Tables()
{
    Crc16Tables t{};
    // Row 0 is the ordinary byte table: eight shift-and-xor steps with 0xA001 for each possible
    // low byte.
    for (std::uint32_t i = 0; i < 256; ++i) {
        std::uint32_t r = i;
        for (int k = 0; k < 8; ++k)
            r = (r & 1) ? (r >> 1) ^ 0xA001 : r >> 1;
        t[0][i] = static_cast<std::uint16_t>(r);
    }
    for (std::size_t k = 1; k < 8; ++k)
        for (std::size_t i = 0; i < 256; ++i)
            t[k][i] = static_cast<std::uint16_t>((t[k - 1][i] >> 8) ^ t[0][t[k - 1][i] & 0xFF]);
    return t;
}
constexpr Crc16Tables kCrc16Tables = makeCrc16Tables();

// Reflected polynomial 0xA001, register starting at 0, no final complement (the CRC of LHA and
// ARC, "CRC-16/ARC").
class Crc16Hash final : public HashBase<Crc16Hash> {
public:
    static constexpr std::uint32_t kClassId = 0;

    std::uint32_t GetKind() override { return hash_kind::kCrc16; }
    void Update(const void *bytes, std::uint32_t count) override
    {
        checkUpdate(bytes, count);
        const auto *p = static_cast<const std::uint8_t *>(bytes);
        const auto &t = kCrc16Tables;
        std::uint32_t r = m_reg;
        // The 16-bit register only reaches the first two bytes of each group of eight.
        for (; count >= 8; p += 8, count -= 8) {
            // p[0] is followed by seven more bytes, so it uses row 7, and p[7] uses row 0; the
            // register's low and high bytes mix only into the first two lookups.
            r = t[7][(r ^ p[0]) & 0xFF] ^ t[6][((r >> 8) ^ p[1]) & 0xFF] ^ t[5][p[2]] ^ t[4][p[3]] ^
                t[3][p[4]] ^ t[2][p[5]] ^ t[1][p[6]] ^ t[0][p[7]];
        }
        // Leftover bytes, fewer than eight, take the classic one-byte step.
        for (; count != 0; ++p, --count)
            r = t[0][(r ^ *p) & 0xFF] ^ (r >> 8);
        m_reg = static_cast<std::uint16_t>(r);
    }
    void GetValue(ZevBuffer &out) override { putLe(out, m_reg, 2); }
    void SetValue(const void *bytes, std::uint32_t size) override
    {
        checkValue(bytes, size, 2);
        m_reg = static_cast<std::uint16_t>(getLe(bytes, 2));
    }
    void Reset() override { m_reg = 0; }

private:
    std::uint16_t m_reg = 0;
};

} // namespace

ZevPtr<ZevHash> CreateHash(std::uint32_t kind)
{
    // Kind 0 and any kind above 3 throw like any other unknown kind.
    switch (kind) {
    case hash_kind::kCrc32:
        return ZevMake<Crc32Hash>();
    case hash_kind::kAuthenticity:
        return ZevMake<AuthenticityHash>();
    case hash_kind::kCrc16:
        return ZevMake<Crc16Hash>();
    default:
        throw ZevException(err::kBadArgument);
    }
}

ZevPtr<ZevHash> CreateCrc16Hash(std::uint32_t kind)
{
    if (kind != hash_kind::kCrc16)
        throw ZevException(err::kBadArgument);
    return ZevMake<Crc16Hash>();
}

ZevDigestFilter::ZevDigestFilter(ZevStream *inner) : m_inner(inner) {}

void *ZevDigestFilter::QueryInterface(std::uint32_t id)
{
    if (id == ZevDigest::kInterfaceId || id == kClassId)
        return static_cast<ZevDigest *>(this);
    if (id == ZevStream::kInterfaceId)
        return static_cast<ZevStream *>(this);
    // Any other identifier is asked of the inner stream, so its further interfaces stay reachable
    // through the filter; after Close there is none, so the answer is null.
    return m_inner ? m_inner->QueryInterface(id) : nullptr;
}

void ZevDigestFilter::feed(const std::uint8_t *bytes, std::uint32_t count)
{
    // Every hash sees the same bytes, and m_passed counts them even when the list is empty, which
    // is what Seek reports without an inner stream.
    for (auto &hash : m_hashes)
        hash->Update(bytes, count);
    m_passed += count;
    // The scan runs only while the state is 2; once it has dropped to 1 it stays there until
    // ResetHashes.
    if (m_textState == 2) {
        for (std::uint32_t i = 0; i < count; ++i) {
            if (bytes[i] >= 0x80) {
                m_textState = 1;
                break;
            }
        }
    }
}

std::uint32_t ZevDigestFilter::Read(void *buffer, std::uint32_t count)
{
    if (!m_inner)
        throw ZevException(err::kStreamNotOpen);
    // Only the bytes actually read are hashed: asking for 100 and getting 60 hashes 60.
    const std::uint32_t got = m_inner->Read(buffer, count);
    feed(static_cast<const std::uint8_t *>(buffer), got);
    return got;
}

std::uint32_t ZevDigestFilter::Write(const void *buffer, std::uint32_t count)
{
    // The closed check comes before the empty check, so even a zero-byte write after Close throws.
    if (m_closed)
        throw ZevException(err::kStreamNotOpen);
    if (count == 0)
        return 0;
    if (!buffer)
        throw ZevException(err::kBadArgument);
    // Only what the lower stream took is hashed: a check must not vouch for bytes that were
    // never stored.
    const std::uint32_t put = m_inner ? m_inner->Write(buffer, count) : count;
    feed(static_cast<const std::uint8_t *>(buffer), put);
    return put;
}

void ZevDigestFilter::Flush()
{
    if (m_inner)
        m_inner->Flush();
}

std::uint64_t ZevDigestFilter::Seek(std::int64_t offset, int origin, std::int32_t volume)
{
    if (m_closed)
        throw ZevException(err::kStreamNotOpen);
    // Zero and negative offsets pass, and the volume must be 0 or the current one.
    if (offset > 0 || (volume != 0 && volume != kCurrentVolume))
        throw ZevException(err::kBadSeek);
    if (!m_inner) {
        // Without an inner stream only the Tell form, Seek(0, current), is allowed.
        if (offset != 0 || origin != kSeekCurrent)
            throw ZevException(err::kBadSeek);
        return m_passed;
    }
    // Flushing first lets the inner stream position itself after all the data already handed to
    // it.
    Flush();
    return m_inner->Seek(offset, origin, volume);
}

std::int32_t ZevDigestFilter::GetVolumeIndex()
{
    return m_inner ? m_inner->GetVolumeIndex() : 0;
}

std::int32_t ZevDigestFilter::GetVolumeCount()
{
    return m_inner ? m_inner->GetVolumeCount() : 1;
}

void ZevDigestFilter::Close()
{
    // The filter counts as closed even when Flush throws; the inner stream is released on both
    // paths and the error is passed on.
    m_closed = true;
    try {
        Flush();
    } catch (...) {
        m_inner.reset();
        throw;
    }
    m_inner.reset();
}

void ZevDigestFilter::SetSize(std::uint64_t size)
{
    if (!m_inner)
        throw ZevException(err::kStreamNotOpen);
    Flush();
    m_inner->SetSize(size);
}

std::uint32_t ZevDigestFilter::GetCapabilities(ZevStat *record)
{
    if (!m_inner) {
        // Without an inner stream the record's mask is cleared and only writing and telling are
        // reported.
        if (record)
            record->mask = 0;
        return cap::kWritable | cap::kTell;
    }
    // Seeking, volumes, resizing and sharing are masked out of whatever the inner stream reports.
    return m_inner->GetCapabilities(record) &
           ~(cap::kSeekable | cap::kVolumes | cap::kSizable | cap::kShared);
}

void ZevDigestFilter::SetSizeRelative(std::int64_t delta)
{
    // Unsigned wrap-around makes a negative delta subtract: Tell 100 with delta -30 gives
    // SetSize(70).
    SetSize(Tell() + static_cast<std::uint64_t>(delta));
}

void ZevDigestFilter::CopyTo(ZevStream *target, std::uint64_t size, std::uint64_t *bytesRead,
                             std::uint64_t *bytesWritten)
{
    // Passing *this makes the copy read through Read, so the copied bytes are hashed too.
    CopyStream(*this, target, size, bytesRead, bytesWritten);
}

ZevHash *ZevDigestFilter::find(std::uint32_t kind) const
{
    // AddHash and GetOrCreateHash keep at most one hash per kind, so the first match is the only
    // one.
    for (const auto &hash : m_hashes)
        if (hash->GetKind() == kind)
            return hash.get();
    return nullptr;
}

std::uint32_t ZevDigestFilter::GetDigestValue(std::uint32_t kind)
{
    ZevHash *hash = find(kind);
    if (!hash)
        return 0;
    ZevBuffer value;
    hash->GetValue(value);
    // A CRC-16 value of 34 12 gives 0x1234; values of any other size, such as a provider hash,
    // give 0, which looks the same as a real zero.
    if (value.Size() != 4 && value.Size() != 2)
        return 0;
    return getLe(value.Data(), value.Size());
}

void ZevDigestFilter::AddHash(ZevHash *hash)
{
    if (!hash)
        throw ZevException(err::kBadArgument);
    // A second hash of a kind already present is ignored without an error, and the existing one
    // stays in use.
    if (find(hash->GetKind()))
        return;
    m_hashes.emplace_back(hash);
}

void ZevDigestFilter::GetOrCreateHash(ZevPtr<ZevHash> &out, std::uint32_t kind)
{
    if (ZevHash *hash = find(kind)) {
        out = hash;
        return;
    }
    // Kinds beyond the built-in three are algorithms of the cryptographic provider, which
    // brings its own hash objects through AddHash.
    ZevPtr<ZevHash> created = CreateHash(kind);
    m_hashes.push_back(created);
    out = created;
}

void ZevDigestFilter::GetHash(ZevPtr<ZevHash> &out, std::uint32_t kind)
{
    out = find(kind);
}

void ZevDigestFilter::ResetHashes()
{
    for (auto &hash : m_hashes)
        hash->Reset();
    // Starts a new 7-bit check; m_passed is not cleared.
    m_textState = 2;
}

ZevPtr<ZevDigestFilter> CreateDigestFilter(ZevStream *inner, std::uint32_t kind)
{
    auto filter = ZevMake<ZevDigestFilter>(inner);
    // Kind 0 gives a filter with no hashes; a kind it cannot make throws out of this function.
    if (kind != 0) {
        ZevPtr<ZevHash> hash;
        filter->GetOrCreateHash(hash, kind);
    }
    return filter;
}

} // namespace zev
