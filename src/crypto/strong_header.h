// The decryption header at the start of a strongly encrypted ZIP entry's data: the algorithm,
// the encrypted random data from which the file key is made, the recipients that can unwrap the
// master key, and the validation data that tell a right key from a wrong one.
//
// Layout after IVSize, IV and the 4-byte Size (all integers little-endian): Format, AlgID,
// BitLen, Flags (2 bytes each); Formats 2 and 3 go on with ErdSize (2), ERD, RCount (4), when
// RCount is not 0 HashAlg (2), HSize (2) and RCount recipients (RSize (2), then RSize bytes:
// the HSize-byte hash of the recipient's public key followed by the wrapped master key), and
// VSize (2), VData.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace zev::crypto {

// Flags of the header.
inline constexpr std::uint16_t kStrongPassword = 0x0001;
inline constexpr std::uint16_t kStrongCertificate = 0x0002;
inline constexpr std::uint16_t kStrongNoOaep = 0x0100;
inline constexpr std::uint16_t kStrong3DesMaster = 0x4000;
inline constexpr std::uint16_t kStrongReservedFlags = 0xBE00;

inline constexpr int kErrNoStrongKey = 103; // no provider, algorithm or key where one is needed
inline constexpr int kErrStrongHeaderRead = 507;
inline constexpr int kErrStrongBadData = 508;
inline constexpr int kErrStrongService = 500;
inline constexpr int kErrStrongHash = 501;
inline constexpr int kErrStrongNoProvider = 503;
inline constexpr int kErrStrongDerive = 504;
inline constexpr int kErrNoCertificate = 7;
inline constexpr int kErrPasswordOrCertGivenUp = 9;

struct StrongRecipient {
    std::vector<std::uint8_t> keyHash; // HSize bytes
    std::vector<std::uint8_t> blob;    // the wrapped master key
};

struct StrongHeader {
    std::uint16_t format = 3;
    std::uint16_t algId = 0;
    std::uint16_t bitLen = 0;
    std::uint16_t flags = 0;
    int row = -1; // in kStrongAlgorithms
    std::vector<std::uint8_t> erd;
    std::uint16_t hashAlg = 0;
    std::vector<StrongRecipient> recipients;
    std::vector<std::uint8_t> vdata;
};

// Checks Flags: 104 for a reserved bit or a low byte other than 1..3.
void CheckStrongFlags(std::uint16_t flags);

// Parses the Size bytes that follow IVSize, IV and Size. 106 for a Format above 3; 104 for bad
// flags, an unknown algorithm or length, a field that runs past the end, or recipients in a
// Format 2 header (whose recipient layout is not read). Bytes after VData are ignored.
StrongHeader ParseStrongHeader(const std::uint8_t *data, std::size_t size);

} // namespace zev::crypto
