// Helpers of the tar and single-file archive tests: tar blocks built in the test, opening
// through the engine with a recording listener, and the files an extraction wrote.
#pragma once

#include "cli/zev_write_commands.h"
#include "engine/archive_context.h"
#include "engine/extract.h"
#include "formats/archive_open.h"
#include "io/memory_stream.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

namespace zev::formattest {

using Bytes = std::vector<std::uint8_t>;

// A tar header block; numbers are written as octal text unless `base256` asks otherwise.
struct TarHeaderSpec {
    // Copied into the 100-byte name field; a longer name is cut, and names of exactly 100 bytes
    // get no NUL.
    std::string name{};
    std::string linkName{};
    std::uint32_t mode = 0644;
    std::uint64_t size = 0;
    // Negative values are written in base 256 with 0xFF sign bytes, values from zero up as octal.
    std::int64_t mtime = 1700000000;
    char typeflag = '0';
    // The POSIX ustar magic and version "00" (8 bytes); GNU headers use "ustar  \0" and V7 headers
    // an empty magic.
    std::string magic = std::string("ustar\0"
                                    "00",
                                    8);
    // The ustar prefix field of up to 155 bytes, which readers join to the name with a slash.
    std::string prefix{};
    bool base256Size = false;
    // Adds one to the stored checksum, so that the header no longer matches its bytes.
    bool breakChecksum = false;
};

// Writes size-1 zero-padded octal digits and a NUL, e.g. size 8 and 0644 give "0000644\0"; a
// 12-byte field holds at most 11 digits, up to 8 GiB - 1.
inline void octal(std::uint8_t *field, std::size_t size, std::uint64_t value)
{
    char text[32];
    std::snprintf(text, sizeof text, "%0*llo", static_cast<int>(size - 1),
                  static_cast<unsigned long long>(value));
    std::memcpy(field, text, size - 1);
    field[size - 1] = 0;
}

inline Bytes tarHeader(const TarHeaderSpec &spec)
{
    Bytes block(512, 0);
    std::memcpy(block.data(), spec.name.data(), std::min<std::size_t>(spec.name.size(), 100));
    octal(block.data() + 100, 8, spec.mode);
    octal(block.data() + 108, 8, 1000);
    octal(block.data() + 116, 8, 1000);
    if (spec.base256Size) {
        // Base-256 marker byte; bytes 125..127 stay zero and 128..135 take the 64-bit size
        // big-endian.
        block[124] = 0x80;
        for (int i = 0; i < 8; ++i)
            block[135 - i] = static_cast<std::uint8_t>(spec.size >> (8 * i));
    } else {
        octal(block.data() + 124, 12, spec.size);
    }
    if (spec.mtime >= 0) {
        octal(block.data() + 136, 12, static_cast<std::uint64_t>(spec.mtime));
    } else {
        // The 12-byte field becomes all-ones sign bytes at 136..139 followed by the
        // two's-complement value big-endian at 140..147.
        block[136] = 0xFF;
        for (int i = 0; i < 8; ++i)
            block[147 - i] =
                static_cast<std::uint8_t>(static_cast<std::uint64_t>(spec.mtime) >> (8 * i));
        for (int i = 137; i < 140; ++i)
            block[i] = 0xFF;
    }
    block[156] = static_cast<std::uint8_t>(spec.typeflag);
    std::memcpy(block.data() + 157, spec.linkName.data(),
                std::min<std::size_t>(spec.linkName.size(), 100));
    std::memcpy(block.data() + 257, spec.magic.data(), std::min<std::size_t>(spec.magic.size(), 8));
    std::memcpy(block.data() + 345, spec.prefix.data(),
                std::min<std::size_t>(spec.prefix.size(), 155));
    // The ustar checksum counts its own field as eight spaces, so they must be there before
    // summing.
    std::memset(block.data() + 148, ' ', 8);
    unsigned sum = 0;
    for (std::uint8_t b : block)
        sum += b;
    if (spec.breakChecksum)
        ++sum;
    // Six octal digits and a NUL at 148..154, then a space at 155, which is the usual GNU and
    // POSIX layout.
    octal(block.data() + 148, 7, sum);
    block[155] = ' ';
    return block;
}

// Appends a header and its data padded to whole blocks.
inline void addEntry(Bytes &tar, TarHeaderSpec spec, const std::string &data)
{
    // A zero size means "use the data's length"; a nonzero size is kept, so the header can claim
    // more data than follows.
    if (spec.size == 0)
        spec.size = data.size();
    const Bytes header = tarHeader(spec);
    tar.insert(tar.end(), header.begin(), header.end());
    tar.insert(tar.end(), data.begin(), data.end());
    // Pads to the next 512-byte boundary, e.g. a 512-byte header plus 3 bytes of data (515) rounds
    // up to 1024.
    tar.resize((tar.size() + 511) / 512 * 512, 0);
}

inline void endArchive(Bytes &tar)
{
    // Two zero blocks end a tar archive.
    tar.resize(tar.size() + 1024, 0);
}

// A pax record "<length> key=value\n".
inline std::string paxRecord(const std::string &key, const std::string &value)
{
    const std::string body = " " + key + "=" + value + "\n";
    std::size_t length = body.size() + 1;
    // The length counts its own digits, so it grows until it agrees: for "uid=70000" the body is
    // 11 bytes, 12 gives 2+11=13, and 13 holds, so the record is "13 uid=70000\n".
    while (std::to_string(length).size() + body.size() != length)
        ++length;
    return std::to_string(length) + body;
}

// Records load results (operation 10), item results (13) and events such as CRC checks (18).
class Recorder final : public ZevImpl<ZevProgressListener> {
public:
    std::vector<std::pair<std::int32_t, std::int32_t>> ends; // (operation, result)
    std::map<std::string, std::int32_t> results;             // item path -> result (13)
    // Decompress begins are counted from zero across the whole run, and that item is answered with
    // kAnswerCancel.
    int cancelAtItem = -1; // answers 4 to the begin of that item (counted from 0)

    std::int32_t OnBegin(ZevObject *, ZevObject *, std::int32_t operation, const char16_t *,
                         std::uint64_t) override
    {
        // Only the low 16 bits name the operation; m_items grows on every decompress begin,
        // whether or not it cancels.
        if ((operation & 0xFFFF) == op::kDecompress && m_items++ == cancelAtItem)
            return kAnswerCancel;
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
        ends.emplace_back(operation, result);
        // Item results are keyed by the UTF-8 text passed with the end, which for extraction is
        // the destination path.
        if ((operation & 0xFFFF) == op::kDecompress && text)
            results[ZevString(text).Utf8()] = result;
        return 0;
    }
    // Matches the full operation value without masking, unlike OnBegin and OnEnd.
    int count(std::int32_t operation, std::int32_t result) const
    {
        int n = 0;
        for (const auto &[o, r] : ends)
            n += o == operation && r == result;
        return n;
    }

private:
    int m_items = 0;
};

struct Opened {
    // Declared in this order because each member is built from the ones before it: the context
    // from the root, and the recorder before the constructor adds it to the context.
    ZevPtr<ZevRootObject> root = CreateRootObject(0, u"formattest");
    ZevPtr<ZevArchiveContext> context = CreateArchiveContext(root.get());
    ZevPtr<Recorder> recorder = ZevMake<Recorder>();
    ZevPtr<ZevArchiveHandle> handle;
    std::uint32_t openFlags = 0; // given to OpenArchive

    Opened() { context->AddProgressListener(recorder.get()); }
    // Detaches the recorder before the members are destroyed, in reverse order, so the context
    // holds no listener past its lifetime.
    ~Opened() { context->RemoveProgressListener(recorder.get()); }

    // `name` only gives the extension (detection) and the inner name of single-file archives.
    void open(const Bytes &bytes, const std::u16string &name = u"test.tar",
              std::uint32_t type = 255)
    {
        ZevPtr<ZevMemoryStream> stream = CreateMemoryStream(bytes);
        handle =
            OpenArchive(root.get(), context.get(), name.c_str(), type, stream.get(), openFlags);
    }
    // Through a file of that name (single-file archives name their item after it).
    void openAsFile(const Bytes &bytes, const std::filesystem::path &path, std::uint32_t type = 255)
    {
        test::writeFile(path, bytes);
        openFile(path, type);
    }
    void openFile(const std::filesystem::path &path, std::uint32_t type = 255)
    {
        const ZevString name = ZevString::FromUtf8(path.string());
        // With no stream given, the engine reads the archive from the path itself.
        handle = OpenArchive(root.get(), context.get(), name.c_str(), type, nullptr, openFlags);
    }
    std::vector<std::string> names()
    {
        std::vector<std::string> out;
        ZevPtr<ZevItemEnumerator> items;
        // Callers rely on the names coming back sorted with implied folders included, as the tar
        // reader tests expect.
        handle->Enumerate(items, item_kind::kAll, true, 0x1001);
        while (items->HasNext()) {
            ZevString name;
            items->Next()->GetName(name, 0, true);
            out.push_back(name.Utf8());
        }
        return out;
    }
    ZevItem *find(const char16_t *name) { return handle->FindItem(name, item_kind::kAll); }
    // Everything into `dir` (test only when empty); returns the count extracted.
    std::uint32_t extract(const std::filesystem::path &dir)
    {
        const ZevString destination = ZevString::FromUtf8(dir.string());
        std::uint32_t flags = extract_flag::kKeepFolders | extract_flag::kRecursive;
        // An empty path extracts only to check the data and passes no destination.
        if (dir.empty())
            flags |= extract_flag::kTestOnly;
        return handle->Extract(context.get(), u"*", dir.empty() ? nullptr : destination.c_str(),
                               nullptr, nullptr, nullptr, flags);
    }
};

// Every regular file below `dir`, by relative path, with its bytes.
inline std::map<std::string, Bytes> filesBelow(const std::filesystem::path &dir)
{
    std::map<std::string, Bytes> out;
    for (const auto &entry : std::filesystem::recursive_directory_iterator(dir)) {
        // Symbolic links are left out, so only real files written by the extraction are compared.
        if (entry.is_regular_file() && !entry.is_symlink())
            out[entry.path().lexically_relative(dir).string()] = test::readFile(entry.path());
    }
    return out;
}

// Runs "zev add" (or another write command) in this process; its output goes nowhere.
inline int zevAdd(const std::vector<std::string> &args)
{
    const auto parsed = cli::ParseWriteCommandLine(args);
    // A command line that does not parse records a test failure and returns -1 without running
    // anything.
    EXPECT_TRUE(parsed.options) << parsed.error;
    if (!parsed.options)
        return -1;
    // A temporary file takes both output streams and is closed after the run, so nothing is
    // printed.
    std::FILE *out = std::tmpfile();
    const int status = cli::RunWriteCommand(*parsed.options, out, out, nullptr);
    std::fclose(out);
    return status;
}

inline Bytes bytesOf(const std::string &text)
{
    // Copies every byte, embedded NULs included, when the string was built with an explicit
    // length.
    return Bytes(text.begin(), text.end());
}

} // namespace zev::formattest
