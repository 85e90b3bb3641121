// The LHA fixtures of other projects' suites (fixtures/lha): what each lists and extracts, with
// the sizes and CRC-32s its manifest line gives, and the code each unreadable one ends in.
#include "formats/format_test_util.h"

#include "formats/lha/lha_records.h"

#include <gtest/gtest.h>

namespace zev::fmttest {
namespace {

const FixtureFile kGpl{"gpl-2", 18092, 0x4e46f4a1};
const FixtureFile kGplUpper{"GPL-2", 18092, 0x4e46f4a1};
const FixtureFile kGz{"gpl-2.gz", 6829, 0xe4690583};
const FixtureFile kHello{"subdir/subdir2/hello.txt", 12, 0xaf083b2d};

const FixtureCase kCases[] = {
    {"unix114i_h0_lh0.lzh", {kGz}},
    {"unix114i_h1_lh0.lzh", {kGz}},
    {"unix114i_h2_lh0.lzh", {kGz}},
    {"unix114i_h0_lh5.lzh", {kGpl}},
    {"unix114i_h1_lh5.lzh", {kGpl}},
    {"unix114i_h2_lh5.lzh", {kGpl}},
    {"unix114i_h0_lh6.lzh", {kGpl}},
    {"unix114i_h1_lh6.lzh", {kGpl}},
    {"unix114i_h2_lh6.lzh", {kGpl}},
    {"unix114i_h0_lh7.lzh", {kGpl}},
    {"unix114i_h1_lh7.lzh", {kGpl}},
    {"unix114i_h2_lh7.lzh", {kGpl}},
    {"explzh723_h2_lh7.lzh", {kGpl}},
    {"unix114i_h1_subdir.lzh", {kHello}},
    {"unix114i_h2_subdir.lzh", {kHello}},
    // Level 0 keeps no directory names here: the file lands at the top.
    {"unix114i_h0_subdir.lzh", {{"hello.txt", 12, 0xaf083b2d}}},
    // Symbolic links are not extracted.
    {"unix114i_h1_symlink.lzh", {}},
    {"unix114i_h2_symlink.lzh", {}},
    {"larc333_lz4.lzs", {{"GPL-2.GZ", 6829, 0xe4690583}}},
    {"lha213_sfx.exe", {kGplUpper}},
    {"test_read_format_lha_withjunk.lzh", {{"file1", 60, 0x0fde1daa}, {"file2", 78, 0x82049b62}}},
    {"test_read_format_lha_filename_cp932.lzh",
     {{"\xC5\xA0\xC2\xBF\xC5\xBD\xC5\xA1.txt", 8, 0xc31b9b3f},
      {"\xE2\x80\xA2/.txt", 4, 0x44c8f818}}},
    // Methods listed without a decoder.
    {"larc333_lz5.lzs", {}, {{"GPL-2", lha::kErrUnsupportedMethod}}},
    {"generated_lzs.lzs", {}, {{"GPL-2", lha::kErrUnsupportedMethod}}},
    {"lharc113_lh1.lzh", {}, {{"GPL-2", lha::kErrUnsupportedMethod}}},
    {"amiga122_lh4.lzh", {}, {{"gpl-2", lha::kErrUnsupportedMethod}}},
    {"unlha32_lh2.lzh", {}, {{"LICENSE.MIT", lha::kErrUnsupportedMethod}}},
    {"unlha32_lh3.lzh", {}, {{"LICENSE.MIT", lha::kErrUnsupportedMethod}}},
    // The data end early: the decoder runs out of input.
    {"regression_truncated.lzh", {}, {{"GPL-2", err::kBadCode}}},
    // Header level 3 is not read.
    {"os2_208_h3_lh5.lzh", {}, {}, err::kUnknownType},
    {"test_read_format_lha_header3.lzh", {}, {}, err::kUnknownType},
};

class LhaFixtures : public ::testing::TestWithParam<FixtureCase> {};

TEST_P(LhaFixtures, ListsAndExtractsAsTheManifestSays)
{
    CheckFixture("lha/", GetParam());
}

INSTANTIATE_TEST_SUITE_P(Lha, LhaFixtures, ::testing::ValuesIn(kCases),
                         [](const auto &param) { return FixtureTestName(param.param.file); });

} // namespace
} // namespace zev::fmttest
