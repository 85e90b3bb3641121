// The writers of gzip, bzip2, xz and zstd files of one file, through zev add: one file each,
// which its own program decodes, and no second one.
#include "tar_test_util.h"

#include "codecs/deflate_pieces.h"

#include "formats/gzip_bzip2/compressing_stream.h"
#include "formats/gzip_bzip2/single_file_writer.h"
#include "zip/zip_item.h"

namespace zev {
namespace {

using namespace formattest;
namespace fs = std::filesystem;

TEST(SingleFileWriter, EachCompressorWritesOneFileItsProgramDecodes)
{
    test::ScratchDir dir;
    const Bytes data = test::makeText(kDeflatePiece + 5000);
    test::writeFile(dir / "data.txt", data);
    test::writeFile(dir / "other.txt", "other");
    for (const auto &[name, program] : {std::pair{"d.gz", "gzip"}, std::pair{"d.bz2", "bzip2"},
                                        std::pair{"d.xz", "xz"}, std::pair{"d.zst", "zstd"}}) {
        SCOPED_TRACE(name);
        const fs::path archive = dir / name;
        const fs::path old = fs::current_path();
        fs::current_path(dir.path());
        EXPECT_EQ(zevAdd({"add", "-q", archive.string(), "data.txt"}), 0);
        // A second file has no place in it; the file stays as it was.
        EXPECT_EQ(zevAdd({"add", "-q", archive.string(), "other.txt"}), 1);
        fs::current_path(old);
        Opened opened;
        opened.openFile(archive);
        // Only gzip stores the name; the others name their file after the archive.
        const std::string inner = std::string(program) == "gzip" ? "data.txt" : "d";
        EXPECT_EQ(opened.names(), std::vector<std::string>{inner});
        const fs::path out = dir / "out";
        opened.extract(out);
        ASSERT_TRUE(fs::exists(out / inner));
        EXPECT_TRUE(test::readFile(out / inner) == data);
        fs::remove_all(out);
        if (test::haveProgram(program)) {
            EXPECT_EQ(test::runCommand(std::string(program) + " -dc '" + archive.string() +
                                       "' | cmp -s - '" + (dir / "data.txt").string() + "'"),
                      0);
        }
    }
}

class OnePassword final : public ZevImpl<ZevPasswordListener> {
public:
    std::int32_t GetPassword(ZevObject *, const char16_t *, std::int32_t, std::int32_t,
                             std::int32_t attempt, ZevBuffer &password, void *) override
    {
        if (attempt > 0)
            return kAnswerSkip;
        password.Assign("secret", 6);
        return kAnswerContinue;
    }
};

// What a gzip or bzip2 writer made of `item` of `source` through RecompressOldEntry.
Bytes copyThroughWriter(Opened &source, const char16_t *item, std::uint32_t type,
                        std::uint32_t mode)
{
    ZevPtr<ZevMemoryStream> out = CreateMemoryStream();
    auto writer = CreateSingleFileWriter(source.context.get(), nullptr, type);
    writer->BeginArchive(out.get());
    ZevEntrySettings settings;
    settings.level = 9;
    settings.mode = mode;
    ZevItem *found = source.find(item);
    EXPECT_NE(found, nullptr);
    writer->RecompressOldEntry(source.handle->GetReader(), found, u"", settings);
    writer->FinishArchive();
    return out->Bytes();
}

bool contains(const Bytes &haystack, const Bytes &needle)
{
    return std::search(haystack.begin(), haystack.end(), needle.begin(), needle.end()) !=
           haystack.end();
}

// The stored (compressed) bytes of a ZIP entry, from its local header.
Bytes storedBytesOf(const Bytes &zip, ZevItem *item)
{
    auto *entry = static_cast<ZevZipItem *>(item->QueryInterface(ZevZipItem::kClassId));
    const std::size_t header = entry->LocalHeaderOffset();
    const std::size_t nameLength = zip[header + 26] | zip[header + 27] << 8;
    const std::size_t extraLength = zip[header + 28] | zip[header + 29] << 8;
    const std::size_t start = header + 30 + nameLength + extraLength;
    return Bytes(zip.begin() + static_cast<std::ptrdiff_t>(start),
                 zip.begin() + static_cast<std::ptrdiff_t>(start + entry->GetCompressedSize()));
}

TEST(SingleFileWriter, CopiesCompressedDataThatAlreadyFitWithoutDecodingThem)
{
    if (!test::haveProgram("zip") || !test::haveProgram("gzip") || !test::haveProgram("bzip2"))
        GTEST_SKIP() << "zip, gzip and bzip2 needed";
    test::ScratchDir dir;
    const Bytes text = test::makeText(300000);
    test::writeFile(dir / "text.txt", text);
    const fs::path old = fs::current_path();
    fs::current_path(dir.path());
    // Deflate and an encrypted Deflate entry by zip; bzip2 and Deflate64 by us.
    ASSERT_EQ(test::runCommand("zip -q -9 deflate.zip text.txt"), 0);
    ASSERT_EQ(test::runCommand("zip -q -P secret locked.zip text.txt"), 0);
    EXPECT_EQ(zevAdd({"add", "-q", "-m", "bzip2", "bzip2.zip", "text.txt"}), 0);
    EXPECT_EQ(zevAdd({"add", "-q", "-m", "deflate64", "deflate64.zip", "text.txt"}), 0);
    EXPECT_EQ(zevAdd({"add", "-q", "same.gz", "text.txt"}), 0);
    EXPECT_EQ(zevAdd({"add", "-q", "same.bz2", "text.txt"}), 0);
    fs::current_path(old);

    struct Case {
        const char *source;
        std::uint32_t type;
        std::uint32_t mode;
        bool raw; // the source's compressed bytes appear unchanged in the output
    };
    const Case cases[] = {
        {"deflate.zip", 3, 0, true},   {"deflate.zip", 3, 0x2000, false},
        {"deflate.zip", 1, 0, false},  {"deflate64.zip", 3, 0, false},
        {"bzip2.zip", 1, 0, true},     {"bzip2.zip", 3, 0, false},
        {"locked.zip", 3, 0, false},   {"same.gz", 3, 0, true},
        {"same.gz", 3, 0x1000, false}, {"same.bz2", 1, 0, true},
        {"same.bz2", 3, 0, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.source) + " type " + std::to_string(c.type) + " mode " +
                     std::to_string(c.mode));
        Opened source;
        auto password = ZevMake<OnePassword>();
        source.context->SetPasswordListener(password.get());
        source.openFile(dir / c.source);
        const bool single = std::string(c.source).starts_with("same");
        // gzip keeps the file's name; a bzip2 file's item is named after the file.
        const char16_t *name = std::string(c.source) == "same.bz2" ? u"same" : u"text.txt";
        ZevItem *item = source.find(name);
        ASSERT_NE(item, nullptr);
        const Bytes sourceBytes = test::readFile(dir / c.source);
        const Bytes stored = single ? Bytes(sourceBytes.end() - 1000, sourceBytes.end() - 8)
                                    : storedBytesOf(sourceBytes, item);
        const Bytes written = copyThroughWriter(source, name, c.type, c.mode);
        EXPECT_EQ(contains(written, stored), c.raw);

        // Its own program and our reader both give the text back.
        const fs::path file = dir / (c.type == 3 ? "out.gz" : "out.bz2");
        test::writeFile(file, written);
        EXPECT_EQ(test::runCommand(std::string(c.type == 3 ? "gzip" : "bzip2") + " -t '" +
                                   file.string() + "'"),
                  0);
        Opened back;
        back.openFile(file);
        const fs::path out = dir / "out";
        fs::remove_all(out);
        back.extract(out);
        const auto files = filesBelow(out);
        ASSERT_EQ(files.size(), 1u);
        EXPECT_TRUE(files.begin()->second == text);
        EXPECT_EQ(back.recorder->count(op::kCrcCheck, 1002), 0);
    }
}

// Decoding a gzip file whose CRC does not match its data fails the copy, which leaves nothing.
TEST(SingleFileWriter, ACopyDecodedFromADamagedGzipFails)
{
    test::ScratchDir dir;
    const Bytes text = test::makeText(50000);
    test::writeFile(dir / "text.txt", text);
    const fs::path old = fs::current_path();
    fs::current_path(dir.path());
    EXPECT_EQ(zevAdd({"add", "-q", "bad.gz", "text.txt"}), 0);
    fs::current_path(old);
    Bytes bad = test::readFile(dir / "bad.gz");
    bad[bad.size() - 8] ^= 0x01; // the CRC
    test::writeFile(dir / "bad.gz", bad);
    Opened source;
    source.openFile(dir / "bad.gz");
    ZevPtr<ZevMemoryStream> out = CreateMemoryStream();
    auto writer = CreateSingleFileWriter(source.context.get(), nullptr, 1);
    writer->BeginArchive(out.get());
    try {
        writer->CopyOldEntry(source.handle->GetReader(), source.find(u"text.txt"), u"");
        ADD_FAILURE() << "the copy succeeded";
    } catch (const ZevException &e) {
        EXPECT_EQ(e.code, err::kCheckFailed);
    }
    EXPECT_TRUE(out->Bytes().empty());
}

} // namespace
} // namespace zev
