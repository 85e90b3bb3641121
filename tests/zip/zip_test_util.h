// Helpers of the ZIP tests: a record builder for archives made in the test, a stream that
// returns odd-sized reads, recording listeners, and opening and extracting through the engine.
#pragma once

#include "engine/archive_context.h"
#include "engine/extract.h"
#include "formats/archive_open.h"
#include "io/memory_stream.h"
#include "support/test_support.h"
#include "zip/zip_reader.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace zev::ziptest {

using Bytes = std::vector<std::uint8_t>;

inline void put16(Bytes &b, std::uint32_t v)
{
    b.push_back(static_cast<std::uint8_t>(v));
    b.push_back(static_cast<std::uint8_t>(v >> 8));
}
inline void put32(Bytes &b, std::uint32_t v)
{
    put16(b, v & 0xFFFF);
    put16(b, v >> 16);
}
inline void put64(Bytes &b, std::uint64_t v)
{
    put32(b, static_cast<std::uint32_t>(v));
    put32(b, static_cast<std::uint32_t>(v >> 32));
}
inline void append(Bytes &b, const std::string &s)
{
    b.insert(b.end(), s.begin(), s.end());
}
inline void append(Bytes &b, const Bytes &s)
{
    b.insert(b.end(), s.begin(), s.end());
}
inline Bytes bytesOf(const std::string &s)
{
    return Bytes(s.begin(), s.end());
}

inline Bytes extraField(std::uint16_t id, const Bytes &data)
{
    Bytes b(4 + data.size());
    b[0] = static_cast<std::uint8_t>(id);
    b[1] = static_cast<std::uint8_t>(id >> 8);
    b[2] = static_cast<std::uint8_t>(data.size());
    b[3] = static_cast<std::uint8_t>(data.size() >> 8);
    std::copy(data.begin(), data.end(), b.begin() + 4);
    return b;
}

// One entry of an archive built by ZipBuilder. Every header field can be set on its own, so a
// test changes exactly the field its fault is about.
struct Entry {
    std::string name;
    Bytes data; // stored as is (the test compresses beforehand if it wants)
    std::uint16_t method = 0;
    std::uint16_t flags = 0;
    std::uint16_t versionMadeBy = 0x0314; // Unix, 2.0
    std::uint16_t versionNeeded = 20;
    std::uint32_t dosDateTime = (41u << 25 | 6u << 21 | 15u << 16) | (12u << 11 | 30u << 5);
    std::int64_t crc = -1; // -1: computed from `uncompressed` (or `data`)
    Bytes uncompressed;    // for the CRC and the size when `data` is compressed
    std::int64_t uncompressedSize = -1;
    std::uint32_t externalAttributes = 0x81A40000; // -rw-r--r--
    std::uint16_t internalAttributes = 0;
    Bytes centralExtra;
    Bytes localExtra;
    std::string comment;
    std::string localName; // empty: the same as `name`
    std::int64_t localCompressedSize = -1;
    std::int32_t localMethod = -1; // -1: as in the central header
    std::int32_t localFlags = -1;
    std::int32_t localVersionNeeded = -1;
};

std::uint32_t crcOf(const Bytes &bytes);

// Builds an archive: optional prefix bytes, local headers and data, central directory, end
// record (optionally ZIP64 records first) and the archive comment.
class ZipBuilder {
public:
    Bytes prefix;
    std::vector<Entry> entries;
    std::string comment;
    bool zip64 = false;
    bool adjustOffsets = true; // offsets counted from the file start (else from after the prefix)
    bool writeEnd = true;
    std::int64_t totalOverride = -1;

    Entry &add(const std::string &name, const std::string &content)
    {
        Entry e;
        e.name = name;
        e.data = bytesOf(content);
        entries.push_back(e);
        return entries.back();
    }
    Bytes build() const;
};

// Raw deflate of `plain` by zlib (the reference codec as an independent writer).
Bytes deflateRaw(const Bytes &plain);
// Appends an entry of method 8 holding `plain`.
Entry &addDeflated(ZipBuilder &zip, const std::string &name, const Bytes &plain);

// A stream over `inner` whose reads return at most `chunk` bytes.
ZevPtr<ZevStream> chunkedStream(ZevStream *inner, std::uint32_t chunk);

// Records notifications: events (begin+end pairs) by operation, item results of operation 13.
class Recorder final : public ZevImpl<ZevProgressListener> {
public:
    std::vector<std::pair<std::int32_t, std::int32_t>> events; // (operation, result)
    std::map<std::string, std::int32_t> results;               // path -> result
    std::vector<std::string> eventTexts;                       // text of events
    std::int32_t cancelOn = -1;                                // operation whose begin answers 4

    std::int32_t OnBegin(ZevObject *, ZevObject *, std::int32_t operation, const char16_t *,
                         std::uint64_t) override
    {
        return operation == cancelOn ? kAnswerCancel : 0;
    }
    std::int32_t OnProgress(ZevObject *, ZevObject *, std::int32_t, const char16_t *, std::uint64_t,
                            std::uint64_t) override
    {
        return 0;
    }
    std::int32_t OnEnd(ZevObject *, ZevObject *, std::int32_t operation, const char16_t *text,
                       std::int32_t result) override;
    int count(std::int32_t operation, std::int32_t result) const;
    // The result of the item whose path ends with `file`, or -1.
    std::int32_t resultOf(const std::string &file) const;
};

// Gives `password` once per item (then skips), or skips at once when it is empty.
class FixedPassword final : public ZevImpl<ZevPasswordListener> {
public:
    explicit FixedPassword(std::string password) : m_password(std::move(password)) {}
    std::int32_t GetPassword(ZevObject *, const char16_t *, std::int32_t, std::int32_t,
                             std::int32_t attempt, ZevBuffer &password, void *) override;
    int asked = 0;

private:
    std::string m_password;
};

// An opened archive with its context and recorder.
struct Opened {
    ZevPtr<ZevRootObject> root = CreateRootObject(0, u"ziptest");
    ZevPtr<ZevArchiveContext> context = CreateArchiveContext(root.get());
    ZevPtr<Recorder> recorder = ZevMake<Recorder>();
    ZevPtr<ZevArchiveHandle> handle;

    explicit Opened(const std::string &password = "");
    // Opens `bytes` (wrapped in chunked reads when `chunk` is not 0) as type `type`.
    void open(const Bytes &bytes, std::uint32_t type = 255, std::uint32_t chunk = 0);
    void openFile(const std::filesystem::path &path, std::uint32_t type = 255);
    zip::ZevZipArchive &zip();
    // Full names of all items (folders with their "/").
    std::vector<std::string> names();
    // Extracts everything into `dir` (or tests only when `dir` is empty); returns the count.
    std::uint32_t extract(const std::filesystem::path &dir, std::uint32_t flags = 0x03);
};

// Every regular file below `dir`, by relative path, with its bytes.
std::map<std::string, Bytes> filesBelow(const std::filesystem::path &dir);

} // namespace zev::ziptest
