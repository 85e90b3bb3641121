// Our own reading of RAR block headers (RAR 1.5 to 4 and RAR 5): the file headers of a volume with
// what the decompressing library does not give, namely each entry's CRC-32, encryption, host
// system, attributes, method and time. Data are never read, only skipped.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace zev::unrar {

// Host systems as the RAR library interface numbers them.
namespace rar_host {
constexpr std::uint32_t kMsDos = 0;
constexpr std::uint32_t kOs2 = 1;
constexpr std::uint32_t kWin32 = 2;
constexpr std::uint32_t kUnix = 3;
} // namespace rar_host

struct RarEntryHeader {
    std::string name; // as stored (RAR 4: the narrow name before any Unicode part), "/" or "\"
    std::uint64_t packSize = 0;
    std::uint64_t unpackedSize = 0;
    std::uint32_t crc = 0;
    bool hasCrc = false;
    bool hasBlake2 = false; // RAR 5 may checksum data with BLAKE2sp in place of CRC-32
    std::uint32_t hostOs = 0;
    std::uint32_t attributes = 0;
    std::uint32_t dosTime = 0;   // MS-DOS date (high half) and time (low half)
    std::uint32_t method = 0x30; // 0x30 stored to 0x35 best
    std::uint32_t unpackVersion = 0;
    bool encrypted = false;
    bool directory = false;
    bool solid = false;
    bool splitBefore = false; // continued from the previous volume
    bool splitAfter = false;  // continued in the next volume
};

struct RarHeaderScan {
    int version = 0; // 4 or 5; 0 when no RAR signature was found
    std::uint64_t signatureOffset = 0;
    bool headersEncrypted = false; // nothing past the main header can be read without a password
    bool isVolume = false;         // the main header says the archive is one of several volumes
    bool truncated = false;        // the block chain ended before an end-of-archive block
    std::vector<RarEntryHeader> entries;
};

// Reads up to `count` bytes at `offset`; returns how many were read.
using RarReadAt =
    std::function<std::size_t(std::uint64_t offset, std::uint8_t *buffer, std::size_t count)>;

// Finds the signature in the first kSignatureSearch bytes (a self-extractor's stub comes first)
// and walks the blocks of one volume. Never reads past `size`; malformed blocks end the walk
// (`truncated`), keeping the entries read so far.
constexpr std::uint64_t kSignatureSearch = 4u << 20;
RarHeaderScan ScanRarHeaders(const RarReadAt &read, std::uint64_t size);

// The same over bytes in memory.
RarHeaderScan ScanRarHeaders(const std::uint8_t *data, std::size_t size);

// MS-DOS date and time (local time) of a Unix time.
std::uint32_t DosTimeOfUnix(std::int64_t seconds);

} // namespace zev::unrar
