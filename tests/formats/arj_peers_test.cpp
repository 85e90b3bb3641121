// ARJ archives written by arj at test time with each method, folders and several files,
// extracted by us and by arj itself: both must give the input files byte for byte. Skipped when
// arj is absent.
#include "formats/format_test_util.h"

#include <gtest/gtest.h>

namespace zev::fmttest {
namespace {

namespace fs = std::filesystem;

class ArjPeers : public ::testing::TestWithParam<int> {};

TEST_P(ArjPeers, ExtractsWhatArjWroteAsArjDoes)
{
    const int method = GetParam();
    if (!test::haveProgram("arj"))
        GTEST_SKIP() << "arj absent";
    PeerInputs in;
    test::ScratchDir work;
    const fs::path archive = work / "peer.arj";
    ASSERT_EQ(test::runCommand("cd '" + in.dir.path().string() + "' && arj a -r -y -m" +
                               std::to_string(method) + " '" + archive.string() +
                               "' '*' >/dev/null 2>&1"),
              0);

    Opened o;
    o.openFile(archive);
    ZevString name;
    ASSERT_NE(o.item(u"text.txt"), nullptr);
    o.item(u"text.txt")->GetMethodName(name);
    EXPECT_EQ(name.Utf8(), "ARJ " + std::to_string(method));
    const fs::path ours = work / "ours";
    fs::create_directories(ours);
    o.extract(ours);
    for (const auto &[item, check] : o.recorder->checks)
        EXPECT_EQ(check, 0) << item;
    const auto extracted = filesBelow(ours);
    EXPECT_EQ(extracted.size(), in.files.size());
    EXPECT_TRUE(extracted == in.files);

    const fs::path theirs = work / "theirs";
    fs::create_directories(theirs);
    ASSERT_EQ(test::runCommand("cd '" + theirs.string() + "' && arj x -y '" + archive.string() +
                               "' >/dev/null 2>&1"),
              0);
    EXPECT_TRUE(filesBelow(theirs) == extracted);
}

INSTANTIATE_TEST_SUITE_P(Arj, ArjPeers, ::testing::Values(0, 1, 2, 3, 4),
                         [](const auto &param) { return "m" + std::to_string(param.param); });

} // namespace
} // namespace zev::fmttest
