// A central directory stored compressed and/or encrypted, as a version-2 ZIP64 end record
// announces it.
//
// After the 56 bytes of an ordinary ZIP64 end record, such a record goes on with the method the
// directory is compressed with (2), its stored size (8) and its plain size (8), the algorithm,
// bit length and flags of its strong encryption (2 each), a hash identifier (2), a hash length
// (2) and the hash of the plain directory. The stored directory begins, when it is encrypted,
// with a decryption header like an entry's, and is opened with the entry's key search (cached
// keys, cached passwords, the password listener), so the directory's password also opens the
// entries that share it without a second question.
#pragma once

#include "engine/archive_context.h"
#include "io/stream.h"

#include <cstdint>
#include <optional>
#include <vector>

namespace zev::zip {

struct StoredDirectory {
    std::uint16_t method = 0;
    std::uint64_t storedSize = 0;
    std::uint64_t plainSize = 0;
    std::uint16_t algId = 0; // 0: not encrypted
    std::uint16_t bitLen = 0;
    std::uint16_t flags = 0;
    std::uint16_t hashId = 0;
    std::vector<std::uint8_t> hash;
};

// The directory transform the ZIP64 end record at `offset` describes; none for a record of
// version below 6.2, one too short to hold the fields, or one whose directory is plain.
std::optional<StoredDirectory> ReadStoredDirectory(ZevStream &stream, std::uint64_t offset);

// The plain directory bytes from the `stored.storedSize` bytes at `offset` of `volume`.
// Decryption errors pass (4, 6, 8, 9, 11, 103, 104, 507...); 1106 for a compression method
// without decoder; 1102 when the result is not `stored.plainSize` bytes long or, for a 4-byte
// hash, its CRC-32 differs.
std::vector<std::uint8_t> DecodeStoredDirectory(ZevArchiveContext *context, ZevObject *archive,
                                                ZevStream &stream, std::uint64_t offset,
                                                std::int32_t volume, const StoredDirectory &stored);

} // namespace zev::zip
