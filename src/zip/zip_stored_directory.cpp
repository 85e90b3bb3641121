// Reading a central directory stored compressed and/or encrypted.
#include "zip/zip_stored_directory.h"

#include "codecs/bzip2_stream.h"
#include "codecs/crc32.h"
#include "codecs/decoder_stream.h"
#include "crypto/zip_decrypt.h"
#include "foundation/exception.h"
#include "io/memory_stream.h"
#include "io/window_stream.h"
#include "zip/zip_cursor.h"
#include "zip/zip_records.h"

#include <algorithm>
#include <limits>

namespace zev::zip {
namespace {

// Needed versions are compared by their low byte, so 62 stands for version 6.2, the lowest that
// carries the directory transform fields.
constexpr std::uint8_t kFirstVersionWithTransform = 62;
// The fields a version-2 record adds after the 44 bytes its size word counts in version 1.
constexpr std::uint64_t kPlainRecordData = kZip64EndSize - 12;
// Method (2), stored and plain sizes (8 each), then algorithm, bit length, flags, hash identifier
// and hash length (2 each): 2 + 16 + 10 = 28 bytes before the hash.
constexpr std::uint64_t kTransformFields = 28;
constexpr std::uint16_t kHashCrc32 = 1;

} // namespace

std::optional<StoredDirectory> ReadStoredDirectory(ZevStream &stream, std::uint64_t offset)
{
    // The seek takes a signed offset, and a value above the int64 range would turn negative in the
    // cast.
    if (offset > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
        return std::nullopt;
    stream.Seek(static_cast<std::int64_t>(offset), kSeekBegin, kCurrentVolume);
    std::uint8_t head[16];
    // Signature (4), record size (8), version made by (2) and version needed (2).
    if (ReadFully(stream, head, sizeof head) != sizeof head)
        return std::nullopt;
    ZipCursor c(head, sizeof head);
    const std::uint32_t sig = c.U32();
    const std::uint64_t size = c.U64();
    c.U16(); // version made by
    const std::uint16_t needed = c.U16();
    // The size word counts everything after its own 12 bytes. It must reach 44 + 28 = 72 and may
    // pass that only by the hash, whose 16-bit length caps it at 72 + 65535.
    if (sig != signature::kZip64End || (needed & 0xFF) < kFirstVersionWithTransform ||
        size < kPlainRecordData + kTransformFields ||
        size > kPlainRecordData + kTransformFields + 0xFFFF)
        return std::nullopt;

    // The buffer holds only what follows the ordinary record: size - 44 bytes, read from offset +
    // 12 + 44 = offset + 56.
    std::vector<std::uint8_t> fields(static_cast<std::size_t>(size - kPlainRecordData));
    stream.Seek(static_cast<std::int64_t>(offset + 12 + kPlainRecordData), kSeekBegin,
                kCurrentVolume);
    if (ReadFully(stream, fields.data(), static_cast<std::uint32_t>(fields.size())) !=
        fields.size())
        return std::nullopt;
    ZipCursor f(fields.data(), fields.size());
    StoredDirectory stored;
    stored.method = f.U16();
    stored.storedSize = f.U64();
    stored.plainSize = f.U64();
    stored.algId = f.U16();
    stored.bitLen = f.U16();
    stored.flags = f.U16();
    stored.hashId = f.U16();
    const std::uint16_t hashLength = f.U16();
    // The buffer has at least 28 bytes, so the fixed reads fit; the hash length is then checked
    // against what is left. For example, size 76 leaves exactly 4 bytes for a 4-byte hash.
    if (!f.Ok() || f.Remaining() < hashLength)
        return std::nullopt;
    const auto hash = f.Bytes(hashLength);
    stored.hash.assign(hash.begin(), hash.end());
    // A record whose directory is neither compressed nor encrypted describes no transform.
    if (stored.method == 0 && stored.algId == 0)
        return std::nullopt;
    return stored;
}

std::vector<std::uint8_t> DecodeStoredDirectory(ZevArchiveContext *context, ZevObject *archive,
                                                ZevStream &stream, std::uint64_t offset,
                                                std::int32_t volume, const StoredDirectory &stored)
{
    // The window keeps every later reader within the storedSize bytes of the directory on
    // `volume`.
    ZevPtr<ZevStream> top(CreateWindowStream(&stream, offset, stored.storedSize, volume).get());
    // Only a CRC-32 identifier with a 4-byte hash is checked; any other hash is kept but not
    // verified.
    const bool crcHash = stored.hashId == kHashCrc32 && stored.hash.size() == 4;
    const std::uint32_t expectedCrc = crcHash ? ZipCursor(stored.hash.data(), 4).U32() : 0;
    if (stored.algId != 0) {
        // The directory's decryption header names the algorithm itself; the record's copy only
        // tells that one is there.
        EncryptedEntry info{};
        // The entry decryption path is given an entry built from the record, so the directory goes
        // through the same key search as the entries. A null stream means that search gave up.
        info.flags = gp_flag::kEncrypted | gp_flag::kStrong;
        info.method = stored.method;
        info.crc32 = expectedCrc;
        info.compressedSize = stored.storedSize;
        info.uncompressedSize = stored.plainSize;
        top = OpenDecryptingStream(context, archive, top.get(), info);
        if (!top)
            throw ZevException(err::kCancelled);
    }
    // The decoder wraps the decrypting stream, so decryption happens first and decompression
    // second.
    switch (stored.method) {
    case 0:
        break;
    case 8:
    case 9:
        top = ZevPtr<ZevStream>(
            CreateCodecDecoder(top.get(), stored.method, 0, stored.plainSize).get());
        break;
    case 12:
        top = ZevPtr<ZevStream>(CreateBzip2Decoder(top.get()).get());
        break;
    default:
        throw ZevException(zip_err::kUnsupportedMethod);
    }

    // The plain size comes from the archive: memory grows with what the data really give, and
    // one byte more than announced is damage. Decoders give their output by copying.
    const std::uint64_t limit =
        stored.plainSize < kCopyAll - 1 ? stored.plainSize + 1 : stored.plainSize;
    ZevPtr<ZevMemoryStream> sink = CreateMemoryStream();
    std::uint64_t read = 0, written = 0;
    top->CopyTo(sink.get(), limit, &read, &written);
    std::vector<std::uint8_t> plain = sink->Bytes();
    // With plainSize 1000 the limit is 1001. A decoder that yields 1001 bytes or stops at 999
    // fails the size test, and the result is rejected as a damaged central header.
    if (plain.size() != stored.plainSize ||
        (crcHash && Crc32(0, plain.data(), plain.size()) != expectedCrc))
        throw ZevException(zip_err::kBadCentralHeader);
    return plain;
}

} // namespace zev::zip
