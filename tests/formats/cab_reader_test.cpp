// The cabinet reader over cabinets built here: listing in odd-sized reads, single-item opening,
// cancelling a listing, failures of one file's data mapped to their codes, names that would
// leave the destination, and the error table of the cabinet interface.
#include "formats/format_test_util.h"

#include "formats/archive_detect.h"

#include "engine/listeners.h"
#include "formats/cab/cab_reader.h"
#include "platform/cabinet/cabinet.h"

#include <gtest/gtest.h>

namespace zev::fmttest {
namespace {

namespace fs = std::filesystem;

struct CabFile {
    std::string name;
    Bytes data;
    std::uint16_t folder = 0;
};

// A cabinet of stored folders (compression type `types[i]` written as given), one data block
// per 32 KB of each folder, no checksums.
Bytes buildCabinet(const std::vector<CabFile> &files, std::vector<std::uint16_t> types = {0})
{
    std::vector<Bytes> folderData(types.size());
    std::vector<std::uint32_t> offsets;
    for (const CabFile &f : files) {
        offsets.push_back(static_cast<std::uint32_t>(folderData[f.folder].size()));
        append(folderData[f.folder], f.data);
    }
    Bytes fileRecords;
    for (std::size_t i = 0; i < files.size(); ++i) {
        put32(fileRecords, static_cast<std::uint32_t>(files[i].data.size())); // cbFile
        put32(fileRecords, offsets[i]);                                       // uoffFolderStart
        put16(fileRecords, files[i].folder);                                  // iFolder
        put16(fileRecords, (2001 - 1980) << 9 | 2 << 5 | 3);                  // date
        put16(fileRecords, 4 << 11 | 5 << 5 | 3);                             // time
        put16(fileRecords, 0x20);                                             // attribs
        append(fileRecords, files[i].name);
        put8(fileRecords, 0);
    }
    const std::uint32_t headerSize = 36 + 8 * static_cast<std::uint32_t>(types.size());
    std::uint32_t dataStart = headerSize + static_cast<std::uint32_t>(fileRecords.size());
    Bytes folders, blocks;
    for (std::size_t i = 0; i < types.size(); ++i) {
        const Bytes &data = folderData[i];
        const std::size_t count = std::max<std::size_t>(1, (data.size() + 32767) / 32768);
        put32(folders, dataStart + static_cast<std::uint32_t>(blocks.size())); // coffCabStart
        put16(folders, static_cast<std::uint32_t>(count));                     // cCFData
        put16(folders, types[i]);                                              // typeCompress
        for (std::size_t b = 0; b < count; ++b) {
            const std::size_t from = b * 32768;
            const std::size_t n = std::min<std::size_t>(32768, data.size() - from);
            put32(blocks, 0);                             // csum (none)
            put16(blocks, static_cast<std::uint32_t>(n)); // cbData
            put16(blocks, static_cast<std::uint32_t>(n)); // cbUncomp
            blocks.insert(blocks.end(), data.begin() + static_cast<std::ptrdiff_t>(from),
                          data.begin() + static_cast<std::ptrdiff_t>(from + n));
        }
    }
    Bytes cab;
    append(cab, "MSCF");
    put32(cab, 0);                                                     // reserved1
    put32(cab, dataStart + static_cast<std::uint32_t>(blocks.size())); // cbCabinet
    put32(cab, 0);                                                     // reserved2
    put32(cab, headerSize);                                            // coffFiles
    put32(cab, 0);                                                     // reserved3
    put8(cab, 3);                                                      // versionMinor
    put8(cab, 1);                                                      // versionMajor
    put16(cab, static_cast<std::uint32_t>(types.size()));              // cFolders
    put16(cab, static_cast<std::uint32_t>(files.size()));              // cFiles
    put16(cab, 0);                                                     // flags
    put16(cab, 0x1234);                                                // setID
    put16(cab, 0);                                                     // iCabinet
    append(cab, folders);
    append(cab, fileRecords);
    append(cab, blocks);
    return cab;
}

const std::vector<CabFile> kThree = {{"one.txt", bytesOf("first file\n")},
                                     {"dir\\two.bin", test::makeBinary(70000)},
                                     {"three.txt", test::makeText(5000)}};

TEST(CabReader, ListsAndExtractsInOddSizedReads)
{
    const Bytes cab = buildCabinet(kThree);
    for (std::uint32_t chunk : {0u, 1u, 31u, 4093u}) {
        SCOPED_TRACE(chunk);
        Opened o;
        o.open(cab, u"mem.cab", 255, chunk);
        EXPECT_EQ(o.names(),
                  (std::vector<std::string>{"dir/", "dir/two.bin", "one.txt", "three.txt"}));
        ZevItem *two = o.item(u"dir\\two.bin");
        ASSERT_NE(two, nullptr);
        EXPECT_EQ(two->GetUncompressedSize(), 70000u);
        EXPECT_EQ(two->GetTime(0),
                  ZevTime::FromDosDateTime((2001 - 1980) << 9 | 2 << 5 | 3, 4 << 11 | 5 << 5 | 3));
        test::ScratchDir dir;
        EXPECT_EQ(o.extract(dir.path()), 3u);
        const auto files = filesBelow(dir.path());
        ASSERT_EQ(files.size(), 3u);
        EXPECT_TRUE(files.at("dir/two.bin") == kThree[1].data);
        EXPECT_TRUE(files.at("three.txt") == kThree[2].data);
    }
}

// Opening one item gives its bytes; the walk stops after it, so a damaged folder behind it is
// never reached, while extracting everything reports that folder's files with their code.
TEST(CabReader, OpensOneItemAndStopsAfterIt)
{
    const std::vector<CabFile> files = {{"good.txt", bytesOf("good data"), 0},
                                        {"later.txt", bytesOf("never decoded"), 1}};
    const Bytes cab = buildCabinet(files, {0, 0x000F});
    Opened o;
    o.open(cab, u"mem.cab");
    ZevPtr<ZevStream> data;
    o.handle->OpenItemStream(data, o.context.get(), o.item(u"good.txt"), 0);
    ASSERT_TRUE(data);
    std::uint8_t buffer[64] = {};
    EXPECT_EQ(data->Read(buffer, sizeof buffer), 9u);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(buffer), 9), "good data");

    try {
        o.handle->OpenItemStream(data, o.context.get(), o.item(u"later.txt"), 0);
        FAIL() << "opened";
    } catch (const ZevException &e) {
        EXPECT_EQ(e.code, cab::kErrUnknownMethod);
    }
    test::ScratchDir dir;
    EXPECT_EQ(o.extract(dir.path()), 1u);
    EXPECT_EQ(o.recorder->results["good.txt"], 0);
    EXPECT_EQ(o.recorder->results["later.txt"], cab::kErrUnknownMethod);
    EXPECT_FALSE(fs::exists(dir / "later.txt"));
}

// A data block shorter than it claims: the file fails as a damaged cabinet, never as success.
TEST(CabReader, ReportsDamagedDataAsCorrupt)
{
    Bytes cab = buildCabinet({{"cut.bin", test::makeBinary(40000)}});
    cab.resize(cab.size() - 5000);
    Opened o;
    o.open(cab, u"mem.cab");
    test::ScratchDir dir;
    EXPECT_EQ(o.extract(dir.path()), 0u);
    EXPECT_EQ(o.recorder->results["cut.bin"], cab::kErrCorrupt);
}

class CancelListing final : public ZevImpl<ZevProgressListener> {
public:
    std::int32_t OnBegin(ZevObject *, ZevObject *, std::int32_t, const char16_t *,
                         std::uint64_t) override
    {
        return 0;
    }
    std::int32_t OnProgress(ZevObject *, ZevObject *, std::int32_t operation, const char16_t *,
                            std::uint64_t, std::uint64_t) override
    {
        return operation == op::kLoadDirectory ? kAnswerCancel : 0;
    }
    std::int32_t OnEnd(ZevObject *, ZevObject *, std::int32_t, const char16_t *,
                       std::int32_t) override
    {
        return 0;
    }
};

TEST(CabReader, CancelDuringListingEndsWithFour)
{
    Opened o;
    o.context->AddProgressListener(ZevMake<CancelListing>().get());
    try {
        o.open(buildCabinet(kThree), u"mem.cab");
        FAIL() << "opened";
    } catch (const ZevException &e) {
        EXPECT_EQ(e.code, err::kCancelled);
    }
}

// Names that climb out or are absolute never leave the destination.
TEST(CabReader, NamesNeverLeaveTheDestination)
{
    const std::vector<CabFile> files = {{"..\\..\\escaped.txt", bytesOf("out")},
                                        {"\\abs.txt", bytesOf("abs")},
                                        {"inside.txt", bytesOf("in")}};
    Opened o;
    o.open(buildCabinet(files), u"mem.cab");
    test::ScratchDir outer;
    const fs::path dest = outer / "a" / "b";
    fs::create_directories(dest);
    o.extract(dest);
    EXPECT_TRUE(fs::exists(dest / "inside.txt"));
    EXPECT_FALSE(fs::exists(outer / "escaped.txt"));
    EXPECT_FALSE(fs::exists(outer / "a" / "escaped.txt"));
    EXPECT_FALSE(fs::exists("/abs.txt"));
    std::size_t written = 0;
    for (const auto &entry : fs::recursive_directory_iterator(outer.path()))
        if (entry.is_regular_file()) {
            ++written;
            EXPECT_EQ(entry.path().parent_path(), dest) << entry.path();
        }
    // The tree drops the climbing and root parts of such names: all three land inside.
    EXPECT_EQ(written, 3u);
}

TEST(CabReader, RefusesWhatIsNoCabinet)
{
    for (const Bytes &bytes : {bytesOf("MSCF but nothing else"), Bytes(100, 0)}) {
        Opened o;
        try {
            o.open(bytes, u"mem.cab", archive_type::kCab);
            FAIL() << "opened";
        } catch (const ZevException &e) {
            EXPECT_EQ(e.code, err::kUnknownType);
        }
    }
}

// Installers carry their cabinet behind a program: detection finds it whatever the name says,
// but only a header whose fields make sense and that lies near enough to the start.
TEST(CabReader, DetectsACabinetBehindOtherBytes)
{
    const Bytes cabinet = buildCabinet(kThree);
    Bytes cut = cabinet;
    cut.resize(cut.size() - 100); // its size field now points past the end of the file
    Bytes wrongVersion = cabinet;
    wrongVersion[25] = 2;
    const struct {
        const char *label;
        std::size_t prefix;
        const Bytes &bytes;
        std::uint32_t type;
    } cases[] = {
        {"behind a program", 70000, cabinet, archive_type::kCab},
        {"cut short", 70000, cut, archive_type::kUnknown},
        {"unknown version", 70000, wrongVersion, archive_type::kUnknown},
        {"too far in", (1u << 20) + 1, cabinet, archive_type::kUnknown},
    };
    test::ScratchDir dir;
    for (const auto &c : cases) {
        Bytes file(c.prefix, 'M'); // every byte a possible start of the signature
        append(file, c.bytes);
        const fs::path path = dir / "setup.exe";
        test::writeFile(path, file);
        const ZevString name = ZevString::FromUtf8(path.string());
        EXPECT_EQ(DetectArchiveType(nullptr, name.c_str(), nullptr), c.type) << c.label;
        if (c.type == archive_type::kCab) {
            Opened o;
            o.openFile(path, archive_type::kCab);
            EXPECT_EQ(o.names(),
                      (std::vector<std::string>{"dir/", "dir/two.bin", "one.txt", "three.txt"}));
        }
    }
}

TEST(CabReader, MapsInterfaceErrors)
{
    using namespace cabinet::cab_error;
    const std::pair<int, int> table[] = {
        {kNone, 0},
        {kCorruptCabinet, 1327},
        {kDecompressorFailure, 1327},
        {kAllocationFailed, 101},
        {kBadCompressionType, 1328},
        {kUserAbort, 4},
        {kCabinetNotFound, 1325},
        {kNotACabinet, 1325},
        {kTargetFile, 1325},
    };
    for (const auto &[type, code] : table)
        EXPECT_EQ(cab::MapCabError(type), code) << type;
}

} // namespace
} // namespace zev::fmttest
