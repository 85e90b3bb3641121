// Helpers of the format reader tests: little-endian builders, a stream of odd-sized reads, a
// recording listener, and opening, listing and extracting an archive through the engine.
#pragma once

#include "codecs/crc32.h"
#include "engine/archive_context.h"
#include "engine/extract.h"
#include "formats/archive_open.h"
#include "io/filter.h"
#include "io/memory_stream.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace zev::fmttest {

using Bytes = std::vector<std::uint8_t>;

inline void put8(Bytes &b, std::uint32_t v)
{
    b.push_back(static_cast<std::uint8_t>(v));
}
inline void put16(Bytes &b, std::uint32_t v)
{
    put8(b, v);
    put8(b, v >> 8);
}
inline void put32(Bytes &b, std::uint32_t v)
{
    put16(b, v & 0xFFFF);
    put16(b, v >> 16);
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

// Reads of at most `chunk` bytes (libarchive's odd-read discipline).
class ChunkedStream final : public ZevFilter {
public:
    ChunkedStream(ZevStream *inner, std::uint32_t chunk) : ZevFilter(inner), m_chunk(chunk) {}
    std::uint32_t Read(void *buffer, std::uint32_t count) override
    {
        return ZevFilter::Read(buffer, std::min(count, m_chunk));
    }
    void CopyTo(ZevStream *target, std::uint64_t size, std::uint64_t *bytesRead,
                std::uint64_t *bytesWritten) override
    {
        CopyStream(*this, target, size, bytesRead, bytesWritten);
    }

private:
    std::uint32_t m_chunk;
};

// Item results (operation 13) and CRC verdicts (event 18), by the item's own name (the text
// of a result is the destination path, or the item's name when only testing).
class Recorder final : public ZevImpl<ZevProgressListener> {
public:
    std::map<std::string, std::int32_t> results;
    std::map<std::string, std::int32_t> checks;

    std::int32_t OnBegin(ZevObject *, ZevObject *, std::int32_t, const char16_t *,
                         std::uint64_t) override
    {
        return 0;
    }
    std::int32_t OnProgress(ZevObject *, ZevObject *, std::int32_t, const char16_t *, std::uint64_t,
                            std::uint64_t) override
    {
        return 0;
    }
    std::int32_t OnEnd(ZevObject *, ZevObject *, std::int32_t operation, const char16_t *text,
                       std::int32_t result) override
    {
        std::string name = text ? ZevString(text).Utf8() : std::string();
        if (const auto slash = name.find_last_of('/'); slash != std::string::npos)
            name.erase(0, slash + 1);
        if ((operation & 0xFFFF) == op::kDecompress)
            results[name] = result;
        if ((operation & 0xFFFF) == op::kCrcCheck)
            checks[name] = result;
        return 0;
    }
};

struct Opened {
    ZevPtr<ZevRootObject> root = CreateRootObject(0, u"fmttest");
    ZevPtr<ZevArchiveContext> context = CreateArchiveContext(root.get());
    ZevPtr<Recorder> recorder = ZevMake<Recorder>();
    ZevPtr<ZevArchiveHandle> handle;

    Opened() { context->AddProgressListener(recorder.get()); }

    // Opens `bytes` under the name `name` as `type` (255: detected), in reads of at most
    // `chunk` bytes when it is not 0.
    void open(const Bytes &bytes, const char16_t *name, std::uint32_t type = 255,
              std::uint32_t chunk = 0)
    {
        ZevPtr<ZevStream> stream(CreateMemoryStream(bytes).get());
        if (chunk)
            stream = ZevPtr<ZevStream>(ZevMake<ChunkedStream>(stream.get(), chunk).get());
        handle = OpenArchive(root.get(), context.get(), name, type, stream.get());
    }
    void openFile(const std::filesystem::path &path, std::uint32_t type = 255)
    {
        handle = OpenArchive(root.get(), context.get(), ZevString::FromUtf8(path.string()).c_str(),
                             type);
    }
    // Full names of all items (folders with their "/"), in archive-independent order.
    std::vector<std::string> names()
    {
        std::vector<std::string> out;
        ZevPtr<ZevItemEnumerator> items;
        handle->Enumerate(items, item_kind::kAll, true, 0);
        while (items->HasNext()) {
            ZevString name;
            items->Next()->GetName(name, 0, true);
            out.push_back(name.Utf8());
        }
        std::sort(out.begin(), out.end());
        return out;
    }
    ZevItem *item(const char16_t *name) { return handle->FindItem(name, item_kind::kAll); }
    // Extracts everything into `dir` (or tests only when `dir` is empty); returns the count.
    std::uint32_t extract(const std::filesystem::path &dir)
    {
        const std::uint32_t flags = extract_flag::kKeepFolders | extract_flag::kRecursive;
        if (dir.empty())
            return handle->Extract(context.get(), u"*", nullptr, nullptr, nullptr, nullptr,
                                   flags | extract_flag::kTestOnly);
        return handle->Extract(context.get(), u"*", ZevString::FromUtf8(dir.string()).c_str(),
                               nullptr, nullptr, nullptr, flags);
    }
};

// Every regular file below `dir`, by relative path, with its bytes.
inline std::map<std::string, Bytes> filesBelow(const std::filesystem::path &dir)
{
    std::map<std::string, Bytes> out;
    for (const auto &entry : std::filesystem::recursive_directory_iterator(dir)) {
        if (entry.is_regular_file())
            out[std::filesystem::relative(entry.path(), dir).string()] =
                test::readFile(entry.path());
    }
    return out;
}

// Text and binary inputs large enough to pass every window size and the 64 KB output pieces,
// an incompressible file (stored), an empty one and a folder.
struct PeerInputs {
    test::ScratchDir dir;
    std::map<std::string, Bytes> files;

    PeerInputs()
    {
        files["text.txt"] = test::makeText(300000);
        files["binary.bin"] = test::makeBinary(150000);
        files["random.bin"] = test::makeRandom(20000);
        files["empty.dat"] = {};
        files["sub/inner.txt"] = bytesOf("inside a folder\n");
        files["sub/deeper/more.txt"] = test::makeText(70000, 9);
        for (const auto &[name, bytes] : files) {
            std::filesystem::create_directories((dir.path() / name).parent_path());
            test::writeFile(dir.path() / name, bytes);
        }
    }
};

// One fixture of fixtures/<folder>/ and what it must give: files extracted with their sizes and
// CRC-32s, item results of the entries that fail, or the code opening the archive ends in.
struct FixtureFile {
    std::string name;
    std::uint64_t size;
    std::uint32_t crc; // CRC-32 of the extracted bytes
};

struct FixtureCase {
    const char *file;
    std::vector<FixtureFile> files = {};                             // extracted correctly
    std::vector<std::pair<std::string, std::int32_t>> failures = {}; // item results
    std::int32_t openError = 0;                                      // the archive does not open
};

// Opens, extracts and checks one fixture (skips when it is absent).
inline void CheckFixture(const std::string &folder, const FixtureCase &c)
{
    const std::filesystem::path path = test::fixture(folder + c.file);
    if (path.empty())
        GTEST_SKIP() << "fixture absent";
    Opened o;
    if (c.openError != 0) {
        try {
            o.openFile(path);
            FAIL() << "opened";
        } catch (const ZevException &e) {
            EXPECT_EQ(e.code, c.openError);
        }
        return;
    }
    o.openFile(path);
    test::ScratchDir dir;
    o.extract(dir.path());
    const auto files = filesBelow(dir.path());
    // (A decoder failure may leave the part written so far: the result tells.)
    if (c.failures.empty()) {
        EXPECT_EQ(files.size(), c.files.size());
    }
    for (const FixtureFile &e : c.files) {
        SCOPED_TRACE(e.name);
        const auto it = files.find(e.name);
        ASSERT_NE(it, files.end());
        EXPECT_EQ(it->second.size(), e.size);
        EXPECT_EQ(Crc32(0, it->second.data(), it->second.size()), e.crc);
    }
    for (const auto &[name, code] : c.failures)
        EXPECT_EQ(o.recorder->results[name], code) << name;
}

// A test name made of a fixture's file name.
inline std::string FixtureTestName(const char *file)
{
    std::string name = file;
    for (char &ch : name) {
        if (!std::isalnum(static_cast<unsigned char>(ch)))
            ch = '_';
    }
    return name;
}

} // namespace zev::fmttest
