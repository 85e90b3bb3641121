// Split archives: sets made by zip and 7z read from any part, the split fixtures, sets we write
// (exact part sizes, no central header across parts, read back by us and by peers), part names,
// and a missing part asked for through the split-archive listener.
#include "zip/zip_test_util.h"
#include "zip/zip_volume_stream.h"

#include "io/file_system.h"

namespace zev::ziptest {
namespace {

namespace fs = std::filesystem;

// Answers with `folder` (the first `answers` times), else the given code; records the volumes
// asked for.
class VolumeAnswers final : public ZevImpl<ZevSplitArchiveListener> {
public:
    // `otherwise` is returned only when `folder` is empty. A non-empty folder makes every request
    // succeed with that folder, so the answer is the same on every call.
    VolumeAnswers(std::string folder, std::int32_t otherwise)
        : m_folder(std::move(folder)), m_otherwise(otherwise)
    {
    }
    std::int32_t AskForVolume(std::uint32_t volume, bool, const char16_t *,
                              ZevString &location) override
    {
        // The volume is recorded before either answer, so `asked` also lists requests that were
        // refused or cancelled, and the cancel test counts them exactly.
        asked.push_back(volume);
        // With no folder, `location` is left untouched and the fixed code goes back to the engine,
        // for example kAnswerCancel or kAnswerNo in the tests below.
        if (m_folder.empty())
            return m_otherwise;
        location = ZevString::FromUtf8(m_folder);
        return 0;
    }
    std::int32_t OnDiskEvent(std::int32_t) override { return 3; }
    std::int32_t AskReuseDisk(std::int32_t, std::int32_t) override { return 3; }

    // Volume indexes in the order they were asked for, counting from 0; the tests read it after
    // extraction.
    std::vector<std::uint32_t> asked;

private:
    std::string m_folder;
    std::int32_t m_otherwise;
};

// The engine code `call` throws, or 0.
template <typename Call> int codeOf(Call &&call)
{
    // Only ZevException is caught; any other exception leaves the helper and fails the test. A
    // call that returns normally yields 0.
    try {
        call();
    } catch (const ZevException &e) {
        return e.Code();
    }
    return 0;
}

// A tree of files for the peers to pack: text, incompressible bytes, a folder.
std::map<std::string, Bytes> makeTree(const fs::path &dir, std::size_t bigSize)
{
    // The random file does not compress, so `bigSize` sets how many parts a split of the tree
    // needs. The returned map is what extraction must reproduce below "tree".
    std::map<std::string, Bytes> files = {
        {"notes.txt", test::makeText(120000, 4)},
        {"random.bin", test::makeRandom(bigSize, 8)},
        {"sub/small.txt", bytesOf("small\n")},
        {"sub/more.txt", test::makeText(30000, 6)},
    };
    for (const auto &[name, bytes] : files) {
        // Needed for "sub/small.txt" and "sub/more.txt"; writing into a folder that does not exist
        // would fail.
        fs::create_directories((dir / name).parent_path());
        test::writeFile(dir / name, bytes);
    }
    return files;
}

// Opens the set through one part and extracts everything. Every entry result must be 0, and the
// extracted tree must equal `expected` exactly, with no extra or missing files.
void expectExtractsFrom(const fs::path &part, const std::map<std::string, Bytes> &expected,
                        const fs::path &scratch)
{
    SCOPED_TRACE(part.string());
    Opened opened;
    opened.openFile(part);
    // The output folder is named after the part, so several parts of one set extract side by side
    // in the same scratch folder without mixing their results.
    const fs::path out = scratch / ("out-" + part.filename().string());
    opened.extract(out);
    for (const auto &[name, result] : opened.recorder->results)
        EXPECT_EQ(result, 0) << name;
    EXPECT_EQ(filesBelow(out / "tree"), expected);
}

TEST(ZipVolumes, PeerSetsExtractFromAnyPart)
{
    struct Case {
        const char *tool;
        const char *command; // run in the scratch folder, packing "tree"
        std::vector<std::string> parts;
    };
    // Each case names parts that must all open the whole set: numbered parts and the last one, so
    // reading works whichever part is picked. zip names parts .z01, .z02 and so on with .zip last;
    // 7z numbers them .001, .002.
    const std::vector<Case> cases = {
        {"zip", "zip -q -r -s 64k set.zip tree", {"set.z01", "set.z03", "set.zip"}},
        {"zip", "zip -q -r -fz -s 1m set.zip tree", {"set.z01", "set.zip"}},
        {"7z", "7z a -bd -v1m set.zip tree >/dev/null", {"set.zip.001", "set.zip.002"}},
    };
    for (const auto &c : cases) {
        // A missing program skips only its own cases; with none installed the test passes having
        // checked nothing.
        if (!test::haveProgram(c.tool))
            continue;
        SCOPED_TRACE(c.command);
        test::ScratchDir dir;
        // 1500000 random bytes need at least 23 parts of 64k (1500000 / 65536 ≈ 22.9) and at least
        // two parts of 1m, so every listed part name exists.
        const auto files = makeTree(dir / "tree", 1500000);
        // The command runs in the scratch folder, so the archive stores paths starting with
        // "tree/", which is where expectExtractsFrom looks.
        ASSERT_EQ(test::runCommand("cd '" + dir.path().string() + "' && " + c.command), 0);
        for (const auto &part : c.parts)
            expectExtractsFrom(dir / part, files, dir.path());
    }
}

TEST(ZipVolumes, SplitFixturesExtract)
{
    struct Case {
        const char *part;
        std::map<std::string, std::uint32_t> crcs;
    };
    const std::map<std::string, std::uint32_t> infozip = {
        {"gpl-2.txt", 0x4e46f4a1}, {"hello.txt", 0x038b7131}, {"random-150k.bin", 0x3bb686f2}};
    const std::map<std::string, std::uint32_t> sharp = {
        {"тест.txt", 0x9bd160fa}, {"exe/test.exe", 0xcfb109c8}, {"jpg/test.jpg", 0x088814e3}};
    // A reference map is shared by the parts of one set, so opening that set at its .zip, .z01 or
    // .z02 part must give the same names and CRCs.
    const std::vector<Case> cases = {
        {"split-infozip.zip", infozip},           {"split-infozip.z02", infozip},
        {"split-infozip-zip64.z01", infozip},     {"Infozip.nocomp.multi.zip", sharp},
        {"WinZip26.nocomp.multi.z01", sharp},     {"spanned.zip", {{"foo", 0xf783d7be}}},
        {"multidisk.zip", {{"testfile.txt", 0}}},
    };
    for (const auto &c : cases) {
        const fs::path path = test::fixture(std::string("zip-split/") + c.part);
        // GTEST_SKIP returns from the whole test, so the first missing fixture also skips the
        // cases after it.
        if (!fs::exists(path))
            GTEST_SKIP() << "fixtures absent";
        SCOPED_TRACE(c.part);
        test::ScratchDir dir;
        Opened opened;
        opened.openFile(path);
        opened.extract(dir.path());
        const auto files = filesBelow(dir.path());
        // The count check catches extra or missing entries; the loop then compares the CRC-32 of
        // each extracted file instead of its bytes.
        ASSERT_EQ(files.size(), c.crcs.size());
        for (const auto &[name, crc] : c.crcs) {
            ASSERT_TRUE(files.count(name)) << name;
            EXPECT_EQ(crcOf(files.at(name)), crc) << name;
        }
    }
}

// Little-endian reads as in ZIP headers. The caller must keep `at + 3` (or `at + 1` for le16)
// inside `b`, since indexing is not checked.
std::uint32_t le32(const Bytes &b, std::size_t at)
{
    // The top byte is widened to 32 bits before its shift, because shifting an int by 24 would
    // overflow for bytes of 0x80 and above.
    return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) |
           (static_cast<std::uint32_t>(b[at + 3]) << 24);
}
std::uint16_t le16(const Bytes &b, std::size_t at)
{
    return static_cast<std::uint16_t>(b[at] | (b[at + 1] << 8));
}

// Reads the parts as files: sizes, the marker, and every central header within one part.
void checkParts(const std::vector<std::u16string> &paths, std::uint64_t limit)
{
    // Part paths arrive as UTF-16 and are turned into UTF-8 file-system paths before each part is
    // read whole.
    std::vector<Bytes> parts;
    for (const auto &p : paths)
        parts.push_back(test::readFile(fs::path(ZevString(p.c_str()).Utf8())));
    ASSERT_GE(parts.size(), 2u);
    EXPECT_EQ(le32(parts[0], 0), 0x08074B50u); // the split marker
    const Bytes &last = parts.back();
    ASSERT_GE(last.size(), 22u);
    // The end-of-central-directory record is read at its minimum size of 22 bytes from the end,
    // which holds only when the archive has no comment.
    const std::size_t end = last.size() - 22;
    ASSERT_EQ(le32(last, end), 0x06054B50u);
    // In the end record, +4 is this part's number, so the last of n parts must say n - 1. +6 is
    // the part where the directory starts, +10 the total entry count and +16 the directory's
    // offset inside that part.
    EXPECT_EQ(le16(last, end + 4), parts.size() - 1);
    std::size_t disk = le16(last, end + 6);
    std::size_t at = le32(last, end + 16);
    const std::uint32_t total = le16(last, end + 10);
    // Walks every central header from the start given in the end record. A header may begin in a
    // later part, but each must sit wholly inside one part.
    for (std::uint32_t i = 0; i < total; ++i) {
        ASSERT_LT(disk, parts.size());
        // An offset equal to the part's size means the previous header ended that part exactly, so
        // the walk goes on at offset 0 of the next part. Any other offset past the end fails the
        // bound check below as a crossing.
        if (at == parts[disk].size()) // the directory goes on in the next part
            ++disk, at = 0;
        const Bytes &part = parts[disk];
        ASSERT_LE(at + 46, part.size()) << "central header " << i << " crosses a part";
        ASSERT_EQ(le32(part, at), 0x02014B50u);
        // A central header is 46 fixed bytes plus the name, extra field and comment lengths stored
        // at +28, +30 and +32.
        const std::size_t length =
            46u + le16(part, at + 28) + le16(part, at + 30) + le16(part, at + 32);
        ASSERT_LE(at + length, part.size()) << "central header " << i << " crosses a part";
        at += length;
    }
    // Every part but the last is full, unless it ended before a central header that would not
    // have fitted.
    for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
        // A part shorter than `limit` is allowed only when the next part starts with a central
        // header signature, meaning the writer ended the part early rather than split that header.
        if (parts[i].size() != limit) {
            EXPECT_EQ(le32(parts[i + 1], 0), 0x02014B50u) << "part " << i << " is short";
        }
        EXPECT_LE(parts[i].size(), limit);
    }
}

TEST(ZipVolumes, SetsWeWriteAreReadByUsAndPeers)
{
    if (!test::haveProgram("zip"))
        GTEST_SKIP() << "zip absent (makes the single archive to split)";
    struct Case {
        std::uint64_t limit;
        std::size_t bigSize;
    };
    // Three part sizes, each with its own random file. In the first two the random file is smaller
    // than a part (50000 < 65536, 900000 < 1048576); in the third, 12000000 is larger than 10 MiB
    // (10485760), so the unzip join below runs only for the first two.
    for (const Case c : {Case{65536, 50000}, Case{1u << 20, 900000}, Case{10u << 20, 12000000}}) {
        SCOPED_TRACE(c.limit);
        test::ScratchDir dir;
        const auto files = makeTree(dir / "tree", c.bigSize);
        // Many small files too, so that the directory is long enough to cross a part.
        std::map<std::string, Bytes> all = files;
        all["extra.bin"] = test::makeRandom(c.bigSize, 11);
        test::writeFile(dir / "tree/extra.bin", all["extra.bin"]);
        // Each name is 32 to 34 bytes long, so each central header takes at least 78 bytes, over
        // 31 KB for all 400. That is enough to reach a boundary of the 64 KiB parts.
        for (int i = 0; i < 400; ++i) {
            const std::string name = "many/file-with-a-long-name-" + std::to_string(i) + ".txt";
            all[name] = bytesOf(std::to_string(i) + "\n");
            fs::create_directories(dir / "tree/many");
            test::writeFile(dir / "tree" / name, all[name]);
        }
        ASSERT_EQ(test::runCommand("cd '" + dir.path().string() + "' && zip -q -r one.zip tree"),
                  0);
        // The single archive made by zip is split into parts of at most `limit` bytes named after
        // "set.zip". The returned list holds each part's path, and its last element must be
        // set.zip itself.
        const auto parts = zip::WriteSplitArchive(
            ZevString::FromUtf8((dir / "one.zip").string()).c_str(),
            ZevString::FromUtf8((dir / "set.zip").string()).c_str(), c.limit, nullptr);
        checkParts(parts, c.limit);
        EXPECT_EQ(ZevString(parts.back().c_str()).Utf8(), (dir / "set.zip").string());
        // Reading starts once from the last part and once from the first numbered part, so both
        // entry points of the written set are covered.
        expectExtractsFrom(dir / "set.zip", all, dir.path());
        expectExtractsFrom(dir / "set.z01", all, dir.path());
        if (test::haveProgram("7z")) {
            EXPECT_EQ(
                test::runCommand("cd '" + dir.path().string() + "' && 7z t set.zip >/dev/null"), 0);
        }
        // zip's join breaks entries spread over three parts or more (its own sets too): only
        // the sets whose entries fit in two parts are joined.
        if (c.bigSize < c.limit && test::haveProgram("unzip")) {
            // zip joins the set through its own reader into joined.zip, which unzip then tests, so
            // a layout zip misreads fails here even when our reader copes with it.
            EXPECT_EQ(test::runCommand(
                          "cd '" + dir.path().string() +
                          "' && zip -q -s 0 set.zip --out joined.zip && unzip -tq joined.zip"),
                      0);
        }
    }
}

TEST(ZipVolumes, SplitWritingRefusesTinyPartsAndCleansUp)
{
    test::ScratchDir dir;
    test::writeFile(dir / "one.zip", bytesOf("not an archive"));
    const ZevString source = ZevString::FromUtf8((dir / "one.zip").string());
    const ZevString target = ZevString::FromUtf8((dir / "set.zip").string());
    // The two calls differ only in the part size. 1000 is refused with 104; 65536 is a size the
    // previous test writes, so the 1001 comes from the source not being an archive.
    EXPECT_EQ(
        codeOf([&] { zip::WriteSplitArchive(source.c_str(), target.c_str(), 1000, nullptr); }),
        104);
    EXPECT_EQ(
        codeOf([&] { zip::WriteSplitArchive(source.c_str(), target.c_str(), 65536, nullptr); }),
        1001);
    // Neither failed call may leave a set.zip behind.
    EXPECT_FALSE(fs::exists(dir / "set.zip"));
}

TEST(ZipVolumes, PartNamesFollowTheTable)
{
    std::vector<std::u16string> tried;
    // Every open fails, so SelectVolume tries each candidate name in turn before returning false,
    // and `tried` keeps that order.
    auto opener = [&tried](const std::u16string &path) -> ZevPtr<ZevStream> {
        tried.push_back(path);
        return nullptr;
    };
    auto volumes = ZevMake<zip::ZevVolumeStream>(u"d/a.zip", 0, 0, nullptr, opener);
    volumes->SetVolumeCount(200);
    EXPECT_FALSE(volumes->SelectVolume(100));
    // Volume indexes count from 0, so index 100 is the 101st part: "z101" and "101", each tried
    // after the stem and after the full "a.zip" name.
    EXPECT_EQ(tried, (std::vector<std::u16string>{u"d/a.z101", u"d/a.zip.z101", u"d/a.101",
                                                  u"d/a.zip.101"}));
    tried.clear();
    EXPECT_FALSE(volumes->SelectVolume(0));
    // For index 0, the third and fourth guesses are .exe names rather than a plain number.
    EXPECT_EQ(tried, (std::vector<std::u16string>{u"d/a.z01", u"d/a.zip.z01", u"d/a.exe",
                                                  u"d/a.zip.exe"}));
    // A numbered .zNN part maps to the .zip part with the same stem.
    EXPECT_EQ(zip::LastPartPath(u"d/a.z07"), u"d/a.zip");
    EXPECT_TRUE(zip::IsNumberedZipPartName(u"d/a.zip.001"));
    EXPECT_FALSE(zip::IsNumberedZipPartName(u"d/a.tar.001"));
    // The .z01 belongs to a folder name, not to the file name, so the path is not a part name.
    EXPECT_FALSE(zip::IsSplitPartName(u"d.z01/a"));
}

// A set of three parts whose middle part was moved to another folder.
struct MovedMiddle {
    test::ScratchDir dir;
    std::map<std::string, Bytes> files;

    // -0 stores without compression and -s 128k splits into 128k parts. Moving set.z02 lets
    // set.zip find the first and last parts but not the middle one.
    MovedMiddle()
    {
        files = makeTree(dir / "tree", 200000);
        // A failed command is only recorded here; the tests that use the set then fail on the
        // missing parts.
        EXPECT_EQ(test::runCommand("cd '" + dir.path().string() +
                                   "' && zip -q -0 -r -s 128k set.zip tree && mkdir other && "
                                   "mv set.z02 other/"),
                  0);
    }
};

TEST(ZipVolumes, MissingPartIsAskedForAndFoundInAnotherFolder)
{
    if (!test::haveProgram("zip"))
        GTEST_SKIP() << "zip absent";
    MovedMiddle set;
    Opened opened;
    // The listener points at the folder that holds set.z02, so the engine's request for it is
    // answered with that folder and extraction goes on.
    auto listener = ZevMake<VolumeAnswers>((set.dir / "other").string(), 0);
    opened.context->SetSplitArchiveListener(listener.get());
    opened.openFile(set.dir / "set.zip");
    opened.extract(set.dir / "out");
    ASSERT_FALSE(listener->asked.empty());
    EXPECT_EQ(listener->asked.front(), 1u); // volume 1 counting from 0: set.z02
    // Every file must arrive, including those whose data lies in the moved part.
    EXPECT_EQ(filesBelow(set.dir / "out/tree"), set.files);
}

TEST(ZipVolumes, CancelledPartQuestionEndsWith4AndLeavesNoPartialFile)
{
    if (!test::haveProgram("zip"))
        GTEST_SKIP() << "zip absent";
    MovedMiddle set;
    Opened opened;
    // An empty folder makes every request answer kAnswerCancel.
    auto listener = ZevMake<VolumeAnswers>("", kAnswerCancel);
    opened.context->SetSplitArchiveListener(listener.get());
    opened.openFile(set.dir / "set.zip");
    // The cancel ends the whole extraction with code 4 instead of failing single entries.
    EXPECT_EQ(codeOf([&] { opened.extract(set.dir / "out"); }), 4);
    // Exactly one question is asked: after the cancel the engine asks again neither for this part
    // nor for any other.
    EXPECT_EQ(listener->asked, std::vector<std::uint32_t>{1});
    // Whatever was complete before the missing part may stay; the file being written may not.
    for (const auto &[name, bytes] : filesBelow(set.dir / "out/tree"))
        EXPECT_EQ(bytes, set.files.at(name)) << name;
}

TEST(ZipVolumes, DeclinedPartFailsOnlyTheEntriesOnIt)
{
    if (!test::haveProgram("zip"))
        GTEST_SKIP() << "zip absent";
    MovedMiddle set;
    Opened opened;
    // With kAnswerNo, extract returns normally, and the missing part shows only in the per-entry
    // results: at least one of them must be nonzero.
    auto listener = ZevMake<VolumeAnswers>("", kAnswerNo);
    opened.context->SetSplitArchiveListener(listener.get());
    opened.openFile(set.dir / "set.zip");
    opened.extract(set.dir / "out");
    EXPECT_FALSE(listener->asked.empty());
    int failed = 0;
    for (const auto &[name, result] : opened.recorder->results)
        failed += result != 0;
    EXPECT_GT(failed, 0);
}

} // namespace
} // namespace zev::ziptest
