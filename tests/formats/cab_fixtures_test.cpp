// The cabinet fixtures of other projects' suites (fixtures/cab): MSZIP, LZX and Quantum
// folders, reserved areas, a cabinet behind other data and cabinet sets continued over several
// files, each extracted with the sizes and CRC-32s its manifest line gives.
#include "formats/format_test_util.h"

#include "engine/listeners.h"
#include "formats/archive_detect.h"

#include <gtest/gtest.h>

namespace zev::fmttest {
namespace {

const std::vector<FixtureFile> kTwoFiles = {{"hello.c", 77, 0x7ccf384b},
                                            {"welcome.c", 74, 0x5559fa01}};
const std::vector<FixtureFile> kSuite = {{"empty", 0, 0x00000000},
                                         {"zero", 33000, 0x23b8cfb6},
                                         {"dir1/file1", 60, 0x0fde1daa},
                                         {"dir2/file2", 78, 0x82049b62}};

const FixtureCase kCases[] = {
    {"mszip_lzx_qtm.cab",
     {{"lzx.txt", 187, 0x1b19678c}, {"mszip.txt", 57, 0x23ae717c}, {"qtm.txt", 59, 0xe4cf865d}}},
    {"normal_2files_1folder.cab", kTwoFiles},
    {"reserve_HFD.cab", {{"test1.txt", 5, 0xf783d7be}, {"test2.txt", 5, 0x3bb935c6}}},
    {"test_read_format_cab_1.cab",
     {{"empty", 0, 0x00000000}, {"dir1/file1", 60, 0x0fde1daa}, {"dir2/file2", 78, 0x82049b62}}},
    {"test_read_format_cab_2.cab", kSuite},
    {"test_read_format_cab_3.cab", kSuite},
    {"test_read_format_cab_lzx_e8.cab", {{"e8.bin", 30, 0xa51eaa9b}}},
    // Sets: the first cabinet names the next, found beside it (whatever the case of its name).
    {"cabd_multi_basic_pt1.cab",
     {{"test1.txt", 76, 0xb7bcf8d8}, {"test2.txt", 38, 0xf7326947}, {"test3.txt", 76, 0x4c5830fa}}},
    {"split-1.cab",
     {{"medium1.bin", 40000, 0x6194fa6f},
      {"medium2.bin", 50000, 0xc761e509},
      {"medium3.bin", 40000, 0x18844346},
      {"small1.bin", 2000, 0x12d67cbd},
      {"small2.bin", 8000, 0x7ae7cac3},
      {"small3.bin", 128, 0xb224feb2}}},
    {"test_read_format_cab_multi.p1.cab", {{"ones", 512, 0x83e5c6ff}}},
};

class CabFixtures : public ::testing::TestWithParam<FixtureCase> {};

TEST_P(CabFixtures, ListsAndExtractsAsTheManifestSays)
{
    CheckFixture("cab/", GetParam());
}

INSTANTIATE_TEST_SUITE_P(Cab, CabFixtures, ::testing::ValuesIn(kCases),
                         [](const auto &param) { return FixtureTestName(param.param.file); });

// A cabinet behind other bytes is detected and read (the first of the two the file holds).
TEST(CabFixture, FindsACabinetBehindOtherData)
{
    const auto path = test::fixture("cab/search_basic.cab");
    if (path.empty())
        GTEST_SKIP() << "fixture absent";
    EXPECT_EQ(DetectArchiveType(nullptr, ZevString::FromUtf8(path.string()).c_str(), nullptr),
              archive_type::kCab);
    Opened o;
    o.openFile(path, archive_type::kCab);
    EXPECT_EQ(o.names(), (std::vector<std::string>{"hello.c", "welcome.c"}));
    test::ScratchDir dir;
    EXPECT_EQ(o.extract(dir.path()), 2u);
    EXPECT_EQ(Crc32(0, test::readFile(dir / "hello.c").data(), 77), 0x7ccf384bu);
}

// Names that are not UTF-8 (code page 932 bytes, no UTF-8 flag) are read with the lenient ANSI
// rule and still extract, each to a name of its own.
TEST(CabFixture, ExtractsNamesThatAreNotUtf8)
{
    const auto path = test::fixture("cab/test_read_format_cab_filename_cp932.cab");
    if (path.empty())
        GTEST_SKIP() << "fixture absent";
    Opened o;
    o.openFile(path);
    test::ScratchDir dir;
    EXPECT_EQ(o.extract(dir.path()), 2u);
    std::vector<std::uint32_t> crcs;
    for (const auto &[name, bytes] : filesBelow(dir.path()))
        crcs.push_back(Crc32(0, bytes.data(), bytes.size()));
    std::sort(crcs.begin(), crcs.end());
    EXPECT_EQ(crcs, (std::vector<std::uint32_t>{0x426f9ddc, 0xf7d18982}));
}

// Answers the question for the next cabinet with a folder of its own, counting the questions.
class FolderAnswer final : public ZevImpl<ZevSplitArchiveListener> {
public:
    explicit FolderAnswer(std::string folder) : m_folder(std::move(folder)) {}
    int asked = 0;
    std::int32_t AskForVolume(std::uint32_t, bool, const char16_t *, ZevString &location) override
    {
        ++asked;
        location = ZevString::FromUtf8(m_folder);
        return 0;
    }
    std::int32_t OnDiskEvent(std::int32_t) override { return 0; }
    std::int32_t AskReuseDisk(std::int32_t, std::int32_t) override { return 0; }

private:
    std::string m_folder;
};

// A cabinet of the set that is not beside the first is asked for through the split-archive
// listener; the folder it names is searched, and the set extracts whole.
TEST(CabFixture, AsksForACabinetThatIsNotBesideTheFirst)
{
    if (test::fixture("cab/split-1.cab").empty())
        GTEST_SKIP() << "fixture absent";
    test::ScratchDir work;
    std::filesystem::create_directories(work / "set");
    std::filesystem::create_directories(work / "elsewhere");
    for (int i = 1; i <= 5; ++i) {
        const std::string name = "split-" + std::to_string(i) + ".cab";
        std::filesystem::copy_file(test::fixture("cab/" + name),
                                   work / (i == 3 ? "elsewhere" : "set") / name);
    }
    Opened o;
    auto answer = ZevMake<FolderAnswer>((work / "elsewhere").string());
    o.context->SetSplitArchiveListener(answer.get());
    o.openFile(work / "set" / "split-1.cab");
    EXPECT_EQ(o.names().size(), 6u);
    EXPECT_GE(answer->asked, 1);
    test::ScratchDir dir;
    EXPECT_EQ(o.extract(dir.path()), 6u);
    EXPECT_EQ(Crc32(0, test::readFile(dir / "medium2.bin").data(), 50000), 0xc761e509u);
}

} // namespace
} // namespace zev::fmttest
