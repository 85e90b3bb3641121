// The ARJ fixtures of other projects' suites (fixtures/arj): what each lists and extracts, with
// the sizes and CRC-32s its manifest line gives, and the code each unreadable entry ends in.
#include "formats/format_test_util.h"

#include "formats/arj/arj_records.h"

#include <gtest/gtest.h>

namespace zev::fmttest {
namespace {

const std::vector<FixtureFile> kSharp = {{"TECT.TXT", 15498, 0x9bd160fa},
                                         {"EXE/TEST.EXE", 45056, 0xcfb109c8},
                                         {"JPG/TEST.JPG", 40372, 0x088814e3}};
const std::vector<FixtureFile> kBla = {{"test1.xml", 30, 0x1b9bd1ee},
                                       {"test2.xml", 31, 0x757e523d}};
const std::vector<FixtureFile> kGenerated = {{"gpl-2.txt", 18092, 0x4e46f4a1},
                                             {"hello.txt", 23, 0x038b7131}};

const FixtureCase kCases[] = {
    {"Arj.store.arj", kSharp},
    {"Arj.method1.arj", kSharp},
    {"Arj.method2.arj", kSharp},
    {"Arj.method3.arj", kSharp},
    {"Arj.method4.arj", kSharp},
    {"bla.arj", kBla},
    {"bla.unix.arj", kBla},
    {"arj-m0.arj", kGenerated},
    {"arj-m1.arj", kGenerated},
    {"arj-m2.arj", kGenerated},
    {"arj-m3.arj", kGenerated},
    {"arj-m4.arj", kGenerated},
    // A Linux self-extractor whose stub holds a false header id.
    {"arj-sfx.exe", {{"gpl-2.txt", 18092, 0x4e46f4a1}}},
    // Garbled entries cannot be read; nothing is written for them.
    {"Arj.encrypted.arj",
     {},
     {{"TECT.TXT", arj::kErrEncrypted},
      {"TEST.EXE", arj::kErrEncrypted},
      {"TEST.JPG", arj::kErrEncrypted}}},
    // The first volume of a set holds the start of one entry: it is not passed off as whole.
    {"Arj.store.split.arj", {}, {{"TEST.EXE", err::kNoVolume}}},
};

class ArjFixtures : public ::testing::TestWithParam<FixtureCase> {};

TEST_P(ArjFixtures, ListsAndExtractsAsTheManifestSays)
{
    CheckFixture("arj/", GetParam());
}

INSTANTIATE_TEST_SUITE_P(Arj, ArjFixtures, ::testing::ValuesIn(kCases),
                         [](const auto &param) { return FixtureTestName(param.param.file); });

} // namespace
} // namespace zev::fmttest
