// The digest filter and its hash objects.
//
// A digest filter feeds every byte that passes through it, read or written, to a list of hash
// objects (at most one per kind), so the CRC of an item is computed while it is copied out or
// written, without a second pass. Three hash kinds are built in: 1 CRC-32, 2 the authenticity
// checksum of old archives, 3 CRC-16. Hashes of other algorithms come from the cryptographic
// provider and are handed in with AddHash; asking this filter to create one is error 104.
#pragma once

#include "foundation/buffer.h"
#include "io/stream.h"

#include <cstdint>
#include <vector>

namespace zev {

namespace hash_kind {
constexpr std::uint32_t kCrc32 = 1;        // value: 4 bytes, the final CRC (little-endian)
constexpr std::uint32_t kAuthenticity = 2; // value: 16-bit sum, then 16-bit exclusive-or
constexpr std::uint32_t kCrc16 = 3;        // value: 2 bytes, the register (little-endian)
} // namespace hash_kind

// A hash object (identifier 22). The slot order is shared with the dialogs library.
class ZevHash : public ZevObject {
public:
    static constexpr std::uint32_t kInterfaceId = 22;

    virtual std::uint32_t GetKind() = 0;
    // 104 for null bytes with a non-zero count.
    virtual void Update(const void *bytes, std::uint32_t count) = 0;
    // The value so far; the hash goes on afterwards.
    virtual void GetValue(ZevBuffer &out) = 0;
    // Sets the value as GetValue gives it (to continue a hash); 104 for a wrong size.
    virtual void SetValue(const void *bytes, std::uint32_t size) = 0;
    virtual void Reset() = 0;
};

// Class identifier of the authenticity checksum object.
constexpr std::uint32_t kAuthenticityClassId = 165;

// A new hash of kind 1, 2 or 3; 104 for any other kind.
ZevPtr<ZevHash> CreateHash(std::uint32_t kind);
// The CRC-16 factory: kind 3 only, 104 for any other.
ZevPtr<ZevHash> CreateCrc16Hash(std::uint32_t kind);

// The digest interface (identifier 23): the stream slots, then these.
class ZevDigest : public ZevStream {
public:
    static constexpr std::uint32_t kInterfaceId = 23;

    // The value of the hash of that kind as a number (a 4-byte value as 32 bits, a 2-byte value
    // as 16 bits, little-endian); 0 when there is no such hash or its value has another size.
    virtual std::uint32_t GetDigestValue(std::uint32_t kind) = 0;
    // Adds `hash` unless one of its kind is present; 104 for null.
    virtual void AddHash(ZevHash *hash) = 0;
    // The hash of that kind, created first when missing (kinds 1 to 3; others 104).
    virtual void GetOrCreateHash(ZevPtr<ZevHash> &out, std::uint32_t kind) = 0;
    // The hash of that kind, or null.
    virtual void GetHash(ZevPtr<ZevHash> &out, std::uint32_t kind) = 0;
    // Resets every hash and sets the text state to 2.
    virtual void ResetHashes() = 0;
};

// The digest filter (class identifier 144). Identifiers other than 23, 32 and 144 are asked of
// the inner stream.
//
// Read: 201 without an inner stream; the bytes read are hashed. Write: the bytes are hashed,
// then written to the inner stream; without one they are only hashed and their count returned.
// Capabilities: the inner stream's without 0x10, 0x20, 0x40 and 0x100; 0x0C without one. A seek
// by a positive offset is 206 (a digest cannot skip bytes); others go to the inner stream.
// Without an inner stream Seek(0, current) tells the bytes hashed.
class ZevDigestFilter : public ZevImpl<ZevDigest> {
public:
    static constexpr std::uint32_t kClassId = 144;

    explicit ZevDigestFilter(ZevStream *inner);

    void *QueryInterface(std::uint32_t id) override;
    std::uint32_t Read(void *buffer, std::uint32_t count) override;
    std::uint32_t Write(const void *buffer, std::uint32_t count) override;
    void Flush() override;
    std::uint64_t Seek(std::int64_t offset, int origin, std::int32_t volume) override;
    std::uint64_t Tell() override { return Seek(0, kSeekCurrent, kCurrentVolume); }
    std::int32_t GetVolumeIndex() override;
    std::int32_t GetVolumeCount() override;
    // True until Close.
    bool IsOpen() override { return !m_closed; }
    void Reopen(ZevPtr<ZevStream> &out) override { out.reset(); }
    // Flush, then release the inner stream.
    void Close() override;
    // Flush, then the inner SetSize; 201 without an inner stream.
    void SetSize(std::uint64_t size) override;
    std::uint32_t GetCapabilities(ZevStat *record) override;
    void SetSizeRelative(std::int64_t delta) override;
    void CopyTo(ZevStream *target, std::uint64_t size, std::uint64_t *bytesRead,
                std::uint64_t *bytesWritten) override;

    std::uint32_t GetDigestValue(std::uint32_t kind) override;
    void AddHash(ZevHash *hash) override;
    void GetOrCreateHash(ZevPtr<ZevHash> &out, std::uint32_t kind) override;
    void GetHash(ZevPtr<ZevHash> &out, std::uint32_t kind) override;
    void ResetHashes() override;

    // 1 after construction, 2 after ResetHashes; 2 falls back to 1 once a byte of 0x80 or more
    // has passed (so 2 means "only 7-bit bytes since the reset").
    std::uint32_t TextState() const noexcept { return m_textState; }

private:
    void feed(const std::uint8_t *bytes, std::uint32_t count);
    ZevHash *find(std::uint32_t kind) const;

    ZevPtr<ZevStream> m_inner;
    std::vector<ZevPtr<ZevHash>> m_hashes;
    std::uint32_t m_textState = 1;
    std::uint64_t m_passed = 0;
    bool m_closed = false;
};

// A digest filter over `inner` (null: a hashing sink); creates the hash of `kind` at once unless
// `kind` is 0 (104 for a kind it cannot make).
ZevPtr<ZevDigestFilter> CreateDigestFilter(ZevStream *inner, std::uint32_t kind);

} // namespace zev
