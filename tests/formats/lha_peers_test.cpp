// LHA archives written by lha (jlha-utils) at test time, with each method and header level it
// offers and a folder, extracted by us and by lhasa: both must give the input files byte for
// byte. Each case is skipped when its program is absent.
#include "formats/format_test_util.h"

#include <gtest/gtest.h>

namespace zev::fmttest {
namespace {

namespace fs = std::filesystem;

struct LhaCase {
    const char *label;
    const char *options; // lha's command and options
    const char *method;  // the method the text file is expected to get
};

class LhaPeers : public ::testing::TestWithParam<LhaCase> {};

const LhaCase kCases[] = {
    {"lh5_level0", "c0o5", "-lh5-"}, {"lh5_level1", "c1o5", "-lh5-"},
    {"lh5_level2", "c2o5", "-lh5-"}, {"lh6_level1", "c1o6", "-lh6-"},
    {"lh7_level2", "c2o7", "-lh7-"}, {"lh0_level2", "c2z", "-lh0-"},
};

TEST_P(LhaPeers, ExtractsWhatLhaWroteAsLhasaDoes)
{
    const LhaCase &c = GetParam();
    if (!test::haveProgram("lha"))
        GTEST_SKIP() << "lha absent";
    PeerInputs in;
    test::ScratchDir work;
    const fs::path archive = work / "peer.lzh";
    ASSERT_EQ(test::runCommand("cd '" + in.dir.path().string() + "' && lha " + c.options + " '" +
                               archive.string() +
                               "' text.txt binary.bin random.bin empty.dat sub >/dev/null 2>&1"),
              0);

    Opened o;
    o.openFile(archive);
    ZevString method;
    ASSERT_NE(o.item(u"text.txt"), nullptr);
    o.item(u"text.txt")->GetMethodName(method);
    EXPECT_EQ(method.Utf8(), std::string("LHA ") + c.method);
    const fs::path ours = work / "ours";
    fs::create_directories(ours);
    o.extract(ours);
    for (const auto &[name, check] : o.recorder->checks)
        EXPECT_EQ(check, 0) << name;
    const auto extracted = filesBelow(ours);
    EXPECT_EQ(extracted.size(), in.files.size());
    EXPECT_TRUE(extracted == in.files);

    if (!test::haveProgram("lhasa"))
        return;
    const fs::path theirs = work / "theirs";
    fs::create_directories(theirs);
    ASSERT_EQ(test::runCommand("cd '" + theirs.string() + "' && lhasa xq '" + archive.string() +
                               "' >/dev/null 2>&1"),
              0);
    EXPECT_TRUE(filesBelow(theirs) == extracted);
}

INSTANTIATE_TEST_SUITE_P(Lha, LhaPeers, ::testing::ValuesIn(kCases),
                         [](const auto &param) { return std::string(param.param.label); });

} // namespace
} // namespace zev::fmttest
