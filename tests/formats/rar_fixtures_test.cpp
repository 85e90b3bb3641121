// The RAR and RAR 5 fixtures of other projects' suites (fixtures/rar, fixtures/rar5), read
// through the RAR library (our libzevunrar.so beside the test program): names, sizes and CRC-32s
// as the manifest gives them, the CRC report for each entry, and the codes of what libarchive
// cannot decode (RAR 1.5 and 2.0 methods, a RAR 4 solid archive) and of encrypted entries.
#include "formats/format_test_util.h"

#include "formats/archive_detect.h"
#include "formats/rar/rar_reader.h"

#include <gtest/gtest.h>

namespace zev::fmttest {
namespace {

const std::vector<FixtureFile> kThreeFiles = {{"exe/test.exe", 45056, 0xcfb109c8},
                                              {"jpg/test.jpg", 40372, 0x088814e3},
                                              {"тест.txt", 15498, 0x9bd160fa}};
const std::vector<FixtureFile> kSevenBins = {
    {"test.bin", 1200, 0x7cca70cd},  {"test1.bin", 4096, 0x7e13b2c6},
    {"test2.bin", 4096, 0xf166afcb}, {"test3.bin", 4096, 0x9fb123d9},
    {"test4.bin", 4096, 0x10c43ed4}, {"test5.bin", 4096, 0xb9d155f2},
    {"test6.bin", 4096, 0x36a448ff}};
const std::vector<FixtureFile> kFourBins = {{"test1.bin", 4096, 0x7e13b2c6},
                                            {"test2.bin", 4096, 0xf166afcb},
                                            {"test3.bin", 4096, 0x9fb123d9},
                                            {"test4.bin", 4096, 0x10c43ed4}};
const std::vector<FixtureFile> kHtml = {{"LibarchiveAddingTest.html", 20111, 0x5e05a663},
                                        {"testdir/LibarchiveAddingTest.html", 20111, 0x5e05a663},
                                        {"testdir/test.txt", 20, 0xbec8a242},
                                        // A Unix link comes out as a file holding its target.
                                        {"testlink", 25, 0x11fcd3f1}};
const std::vector<FixtureFile> kPlainOfEncrypted = {{"a.txt", 18, 0xee5a6e55},
                                                    {"c.txt", 18, 0x949a3d35}};
const std::vector<std::pair<std::string, std::int32_t>> kAllEncrypted = {
    {"a.txt", rar::kErrEncrypted},
    {"b.txt", rar::kErrEncrypted},
    {"c.txt", rar::kErrEncrypted},
    {"d.txt", rar::kErrEncrypted}};

const FixtureCase kCases[] = {
    {"rar/test_read_format_rar.rar",
     {{"test.txt", 20, 0xbec8a242},
      {"testdir/test.txt", 20, 0xbec8a242},
      {"testlink", 8, 0xb6c9447b}}},
    {"rar/test_read_format_rar_compress_normal.rar", kHtml},
    {"rar/test_read_format_rar_compress_best.rar", kHtml},
    {"rar/test_read_format_rar_unicode.rar",
     {{"abcdefghijklmnopqrsテスト.txt", 16, 0x15b6d005},
      {"表だよ/ファイル", 54, 0x5dfb8225},
      {"表だよ/新しいフォルダ/新規テキスト ドキュメント.txt", 0, 0x00000000},
      {"表だよ/漢字長いファイル名long-filename-in-漢字.txt", 5, 0x426f9ddc}}},
    {"rar/test_read_format_rar_windows.rar",
     {{"test.txt", 16, 0x97d612f1},
      {"testdir/test.txt", 16, 0x97d612f1},
      {"testshortcut.lnk", 441, 0x5b5cd737}}},
    {"rar/test_read_format_rar_subblock.rar", {{"test.txt", 20, 0xbec8a242}}},
    {"rar/test_read_format_rar_noeof.rar", {{"test.txt", 20, 0xbec8a242}}},
    // Volume sets: the first volume names the set, the rest are found beside it.
    {"rar/Rar4.multi.part01.rar", kThreeFiles},
    {"rar5/Rar5.multi.part01.rar", kThreeFiles},
    {"rar5/test_read_format_rar5_multiarchive_solid.part01.rar",
     {{"cebula.txt", 814, 0x7e5ec49e},
      {"elf-Linux-ARMv7-ls", 90808, 0x886f91eb},
      {"test.bin", 1200, 0x7cca70cd},
      {"test1.bin", 4096, 0x7e13b2c6},
      {"test2.bin", 4096, 0xf166afcb},
      {"test3.bin", 4096, 0x9fb123d9},
      {"test4.bin", 4096, 0x10c43ed4},
      {"test5.bin", 4096, 0xb9d155f2},
      {"test6.bin", 4096, 0x36a448ff}}},
    {"rar5/test_read_format_rar5_stored.rar", {{"helloworld.txt", 29, 0x95a043b4}}},
    {"rar5/test_read_format_rar5_compressed.rar", {{"test.bin", 1200, 0x7cca70cd}}},
    {"rar5/test_read_format_rar5_multiple_files.rar", kFourBins},
    {"rar5/test_read_format_rar5_multiple_files_solid.rar", kFourBins},
    {"rar5/test_read_format_rar5_solid.rar", kSevenBins},
    {"rar5/test_read_format_rar5_win32.rar", kSevenBins},
    // BLAKE2sp in place of CRC-32: only the length is checked.
    {"rar5/test_read_format_rar5_blake2.rar", {{"cebula.txt", 814, 0x7e5ec49e}}},
    {"rar5/test_read_format_rar5_arm.rar", {{"elf-Linux-ARMv7-ls", 90808, 0x886f91eb}}},
    // RAR 5 links keep their target in the header: they come out empty.
    {"rar5/test_read_format_rar5_symlink.rar",
     {{"dirlink", 0, 0}, {"file.txt", 5, 0x7d931721}, {"symlink.txt", 0, 0}}},
    {"rar5/test_read_format_rar5_hardlink.rar",
     {{"file.txt", 5, 0x7d931721}, {"hardlink.txt", 0, 0}}},
    {"rar5/test_read_format_rar5_unicode.rar",
     {{"Ⓗⓐⓡⓓ Ⓛⓘⓝⓚ.txt", 0, 0}, {"𝒮𝓎𝓂𝒷𝑜𝓁𝒾𝒸 𝐿𝒾𝓃𝓀.txt", 0, 0}, {"👋🌎.txt", 13, 0xebe6c6e6}}},
    // Methods libarchive does not decode fail as bad data, never as success.
    {"rar/Rar15.rar",
     {},
     {{"TECT.TXT", err::kCheckFailed},
      {"TEST.EXE", err::kCheckFailed},
      {"TEST.JPG", err::kCheckFailed}}},
    {"rar/Rar2.rar",
     {},
     {{"тест.txt", err::kCheckFailed},
      {"test.exe", err::kCheckFailed},
      {"test.jpg", err::kCheckFailed}}},
    // PPMd blocks turning into LZSS inside one 241 MB entry: libarchive's decoder loses its way
    // (bsdtar fails the same), which must end as bad data, quickly and without a partial file.
    {"rar/test_read_format_rar_ppmd_lzss_conversion.rar",
     {},
     {{"ppmd_lzss_conversion_test.txt", err::kCheckFailed}}},
    // libarchive reads a RAR 4 solid archive's first entry only; the rest still lists.
    {"rar/Rar.solid.rar",
     {{"тест.txt", 15498, 0x9bd160fa}},
     {{"test.exe", err::kCheckFailed}, {"test.jpg", err::kCheckFailed}}},
    // Encrypted data: reported as encrypted, the plain entries beside them extract.
    {"rar/test_read_format_rar4_encrypted.rar",
     kPlainOfEncrypted,
     {{"b.txt", rar::kErrEncrypted}, {"d.txt", rar::kErrEncrypted}}},
    {"rar5/test_read_format_rar5_encrypted.rar",
     kPlainOfEncrypted,
     {{"b.txt", rar::kErrEncrypted}, {"d.txt", rar::kErrEncrypted}}},
    {"rar/test_read_format_rar4_solid_encrypted.rar", {}, kAllEncrypted},
    {"rar5/test_read_format_rar5_solid_encrypted.rar", {}, kAllEncrypted},
    // Encrypted headers: nothing can be listed without the password.
    {"rar/Rar.Encrypted.rar", {}, {}, rar::kErrEncrypted},
    {"rar/test_read_format_rar4_encrypted_filenames.rar", {}, {}, rar::kErrEncrypted},
    {"rar5/test_read_format_rar5_encrypted_filenames.rar", {}, {}, rar::kErrEncrypted},
    {"rar5/Rar5.encrypted_filesAndHeader.rar", {}, {}, rar::kErrEncrypted},
};

class RarFixtures : public ::testing::TestWithParam<FixtureCase> {};

TEST_P(RarFixtures, ListsAndExtractsAsTheManifestSays)
{
    CheckFixture("", GetParam());
}

INSTANTIATE_TEST_SUITE_P(Rar, RarFixtures, ::testing::ValuesIn(kCases),
                         [](const auto &param) { return FixtureTestName(param.param.file); });

// Every file entry gets its CRC report; names, sizes, times and CRCs are listed as bsdtar and the
// manifest give them.
TEST(RarFixture, ListsCrcsAndReportsEachCheck)
{
    const auto path = test::fixture("rar5/test_read_format_rar5_multiple_files.rar");
    if (path.empty())
        GTEST_SKIP() << "fixture absent";
    Opened o;
    o.openFile(path);
    EXPECT_EQ(o.names(),
              (std::vector<std::string>{"test1.bin", "test2.bin", "test3.bin", "test4.bin"}));
    ZevItem *item = o.item(u"test3.bin");
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(item->GetCRC(), 0x9fb123d9u);
    EXPECT_EQ(item->GetUncompressedSize(), 4096u);
    ZevString method;
    item->GetMethodName(method);
    EXPECT_EQ(method.Utf8().substr(0, 4), "RAR ");
    EXPECT_EQ(o.extract({}), 4u);
    EXPECT_EQ(o.recorder->checks.size(), 4u);
    for (const auto &[name, check] : o.recorder->checks)
        EXPECT_EQ(check, 0) << name;
}

// A self-extractor's archive stands behind its program: the library finds it when the type is
// given (detection looks at the start of the file only).
TEST(RarFixture, ReadsASelfExtractorWhenTheTypeIsGiven)
{
    const auto path = test::fixture("rar/test_read_format_rar_sfx.exe");
    if (path.empty())
        GTEST_SKIP() << "fixture absent";
    Opened o;
    o.openFile(path, archive_type::kRar);
    test::ScratchDir dir;
    EXPECT_EQ(o.extract(dir.path()), 3u);
    const auto files = filesBelow(dir.path());
    ASSERT_EQ(files.count("testshortcut.lnk"), 1u);
    EXPECT_EQ(Crc32(0, files.at("testshortcut.lnk").data(), files.at("testshortcut.lnk").size()),
              0x5b5cd737u);
}

} // namespace
} // namespace zev::fmttest
