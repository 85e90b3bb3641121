// Cabinets written by gcab at test time (stored and MSZIP, folders, many files), extracted by us
// and by cabextract: both must give the input files byte for byte. Skipped when a peer is absent.
#include "formats/format_test_util.h"

#include <gtest/gtest.h>

namespace zev::fmttest {
namespace {

namespace fs = std::filesystem;

// Writes a cabinet with gcab from the PeerInputs files, opens and extracts it with Opened, and
// compares the result byte for byte with the inputs. When cabextract is present, the result is
// also compared with what cabextract writes. PeerCase names the run, gives the gcab options and
// says whether 400 extra files are added. Each entry of kCases runs the test once.
struct PeerCase {
    const char *label;
    const char *options; // gcab's
    bool manyFiles;
};

class CabPeers : public ::testing::TestWithParam<PeerCase> {};

TEST_P(CabPeers, ExtractsWhatGcabWroteAsCabextractDoes)
{
    const PeerCase &c = GetParam();
    if (!test::haveProgram("gcab"))
        GTEST_SKIP() << "gcab absent";
    PeerInputs in;
    // The extra files range from 0 bytes (f0) to 399 × 37 = 14763 bytes. Each is written both to
    // disk and to in.files, so the comparisons cover it.
    if (c.manyFiles) {
        for (int i = 0; i < 400; ++i) {
            const std::string name = "many/f" + std::to_string(i) + ".txt";
            in.files[name] = test::makeText(static_cast<std::size_t>(i) * 37, i);
            fs::create_directories((in.dir.path() / name).parent_path());
            test::writeFile(in.dir.path() / name, in.files[name]);
        }
    }
    // Each name is single-quoted for the shell and appended to the gcab command line.
    std::string list;
    for (const auto &[name, bytes] : in.files)
        list += " '" + name + "'";
    test::ScratchDir work;
    const fs::path archive = work / "peer.cab";
    ASSERT_EQ(test::runCommand("cd '" + in.dir.path().string() + "' && gcab -c " + c.options +
                               " '" + archive.string() + "'" + list + " >/dev/null 2>&1"),
              0);

    Opened o;
    o.openFile(archive);
    ZevString method;
    // Item names use backslashes, so the nested input is looked up as sub\deeper\more.txt.
    ASSERT_NE(o.item(u"sub\\deeper\\more.txt"), nullptr);
    o.item(u"text.txt")->GetMethodName(method);
    EXPECT_EQ(method.Utf8(), "CAB");
    EXPECT_EQ(o.item(u"text.txt")->GetUncompressedSize(), in.files["text.txt"].size());
    const fs::path ours = work / "ours";
    fs::create_directories(ours);
    EXPECT_EQ(o.extract(ours), in.files.size());
    for (const auto &[item, result] : o.recorder->results)
        EXPECT_EQ(result, 0) << item;
    const auto extracted = filesBelow(ours);
    EXPECT_TRUE(extracted == in.files);

    // Without cabextract, the run ends after our own extraction has been checked.
    if (!test::haveProgram("cabextract"))
        return;
    const fs::path theirs = work / "theirs";
    fs::create_directories(theirs);
    ASSERT_EQ(test::runCommand("cabextract -q -d '" + theirs.string() + "' '" + archive.string() +
                               "' >/dev/null 2>&1"),
              0);
    EXPECT_TRUE(filesBelow(theirs) == extracted);
}

// Per the labels, an empty option string gives stored data and -z gives MSZIP.
const PeerCase kCases[] = {
    {"stored", "", false},
    {"mszip", "-z", false},
    {"mszip_many_files", "-z", true},
};

INSTANTIATE_TEST_SUITE_P(Cab, CabPeers, ::testing::ValuesIn(kCases),
                         [](const auto &param) { return std::string(param.param.label); });

} // namespace
} // namespace zev::fmttest
