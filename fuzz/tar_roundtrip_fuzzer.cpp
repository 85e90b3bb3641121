// Fuzz target of the tar writer: entries described by the input (kind, name, time, data, link)
// are written in one of the four dialects, plain or gzip-compressed, and read back with the tar
// reader. A value the dialect refuses (1207) or a name written before (1005) is skipped; every
// entry written must read back in order with its name, time and data, and the archive must be
// whole blocks. Anything else is a bug.
#include "formats/tar/tar_reader.h"
#include "formats/tar/tar_writer.h"
#include "foundation/exception.h"
#include "io/memory_stream.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

using namespace zev;

struct Input {
    const std::uint8_t *data;
    std::size_t size;
    std::size_t at = 0;
    std::uint8_t byte() { return at < size ? data[at++] : 0; }
    bool more() const { return at < size; }
};

struct Written {
    std::string name;
    std::int64_t mtime;
    std::vector<std::uint8_t> data;
};

// The times an item can hold: from 1601 to the end of year 9999 (the reader keeps later ones
// at that end).
constexpr std::int64_t kFirstTime = -11644473600LL;
constexpr std::int64_t kLastTime = 253402300799LL;

[[noreturn]] void failAt(int line)
{
    std::fprintf(stderr, "tar round trip: check at line %d\n", line);
    std::abort();
}

std::vector<std::uint8_t> readAll(ZevStream &stream)
{
    std::vector<std::uint8_t> out;
    std::uint8_t buffer[4096];
    while (const std::uint32_t n = stream.Read(buffer, sizeof buffer))
        out.insert(out.end(), buffer, buffer + n);
    return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    Input in{data, size};
    const std::uint8_t setup = in.byte();
    const std::uint32_t dialect = 4 + (setup & 3);
    const std::uint32_t compression = (setup & 4) ? 3 : 0;
    ZevPtr<ZevRootObject> root = CreateRootObject(0, u"fuzz");
    ZevPtr<ZevMemoryStream> out = CreateMemoryStream();
    ZevPtr<ZevArchiveWriter> writer = CreateTarWriter(nullptr, nullptr, dialect, compression);
    writer->SetThreads(1);
    writer->BeginArchive(out.get());
    std::vector<Written> written;
    ZevEntrySettings settings;
    settings.mode = 1;
    while (in.more() && written.size() < 64) {
        const std::uint8_t kind = in.byte() & 3; // file, folder, symbolic link, hard link
        // Names of letters and slashes, one component at least, as long as 300 bytes.
        const std::size_t length = 1 + in.byte() + (in.byte() & 1) * 100;
        std::string name;
        for (std::size_t i = 0; i < length; ++i) {
            const std::uint8_t b = in.byte();
            const char c = b % 9 == 0 ? '/' : static_cast<char>('a' + b % 26);
            if (c == '/' && (name.empty() || name.back() == '/'))
                continue;
            name.push_back(c);
        }
        while (!name.empty() && name.back() == '/')
            name.pop_back();
        if (name.empty())
            name = "x";
        std::int64_t mtime = 0;
        for (int i = 0; i < 5; ++i)
            mtime = (mtime << 8) | in.byte();
        mtime -= 1LL << 38;
        const std::size_t dataSize = kind == 0 ? (in.byte() | (in.byte() << 8)) % 3000 : 0;
        std::vector<std::uint8_t> bytes;
        for (std::size_t i = 0; i < dataSize; ++i)
            bytes.push_back(in.byte());
        ZevStat record;
        record.SetMask(0);
        record.SetTime(kTimeLastWrite, ZevTime::FromUnixTime(mtime));
        std::uint32_t mode = kind == 1 ? 040755 : kind == 2 ? 0120777 : 0100644;
        record.SetAttributes((mode << 16) | (kind == 1 ? attr::kDirectory : 0));
        record.SetName(ZevString::FromUtf8(kind == 1 ? name + "/" : name));
        record.SetSize(dataSize);
        if (kind >= 2) {
            std::string target(1 + in.byte() * 2, 't');
            record.SetLinkType(kind == 2 ? kLinkSymbolic : kLinkHard);
            record.SetLinkTarget(ZevString::FromUtf8(target));
        }
        ZevPtr<ZevMemoryStream> source = CreateMemoryStream(bytes);
        try {
            writer->AddNewEntry(record, source.get(), settings);
        } catch (const ZevException &e) {
            if (e.code == tar::tar_err::kDoesNotFit || e.code == err::kEntryExists)
                continue;
            failAt(__LINE__);
        }
        written.push_back({kind == 1 ? name + "/" : name, mtime,
                           kind == 0 ? bytes : std::vector<std::uint8_t>{}});
    }
    if (written.empty())
        return 0;
    writer->FinishArchive();
    const std::vector<std::uint8_t> &archive = out->Bytes();
    if (compression == 0 && archive.size() % tar::kBlockSize != 0)
        failAt(__LINE__);
    ZevPtr<ZevArchiveContext> context = CreateArchiveContext(root.get());
    ZevPtr<ZevArchiveBase> reader =
        compression == 0 ? CreateTarReader(root.get(), 4) : CreateCompressedReader(root.get(), 3);
    ZevPtr<ZevMemoryStream> back = CreateMemoryStream(archive);
    reader->AttachStream(context.get(), back.get(), true);
    auto *tarReader = static_cast<ZevTarArchive *>(reader->QueryInterface(ZevTarArchive::kClassId));
    if (!tarReader || tarReader->LoadError() != 0)
        failAt(__LINE__);
    const auto &entries = tarReader->Entries();
    if (entries.size() != written.size())
        failAt(__LINE__);
    for (std::size_t i = 0; i < written.size(); ++i) {
        ZevTarItem &entry = *entries[i];
        ZevString name;
        entry.GetName(name, 0, true);
        std::string got = name.Utf8();
        if (written[i].name.back() == '/' && (got.empty() || got.back() != '/'))
            got.push_back('/');
        if (got != written[i].name)
            failAt(__LINE__);
        if (entry.GetTime(kTimeLastWrite).ToUnixTime() != written[i].mtime &&
            written[i].mtime > kFirstTime && written[i].mtime <= kLastTime)
            failAt(__LINE__);
        if (entry.Typeflag() == '0' || entry.Typeflag() == 0) {
            ZevPtr<ZevStream> stream;
            reader->OpenItemStream(stream, context.get(), &entry, 0);
            if (readAll(*stream) != written[i].data)
                failAt(__LINE__);
        }
    }
    return 0;
}
