// The shared fixtures of other projects' test suites: every archive of the ZIP categories lists,
// tests and extracts as its manifest line says (names, sizes and CRC-32s of what peers
// extracted), and the damaged ones end in error codes.
#include "zip/zip_test_util.h"

#include "codecs/crc32.h"

#include <fstream>
#include <regex>
#include <sstream>

namespace zev::ziptest {
namespace {

namespace fs = std::filesystem;

struct Member {
    std::string name; // as the manifest shows it; "\xNN" marks bytes a peer could not show
    std::uint64_t size = 0;
    std::uint32_t crc = 0;
};

struct FixtureLine {
    std::string path;
    std::string password;
    bool ok = false; // some peer extracted it
    std::vector<Member> members;
    std::vector<std::string> folders;
};

const char *const kCategories[] = {"zip-deflate64/", "zip-bzip2/", "zip-aes/",
                                   "zip-zipcrypto/", "zip64/",     "zip-prefix/",
                                   "zip-utf8/",      "zip-misc/",  "zip-damaged/"};

std::vector<FixtureLine> manifestLines()
{
    std::vector<FixtureLine> out;
    const fs::path manifest = test::fixture("MANIFEST.md");
    if (manifest.empty())
        return out;
    std::ifstream in(manifest);
    const std::regex password("password '([^']*)'");
    const std::regex member("^(.*) ([0-9]+) crc32=([0-9a-f]{8})$");
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("- `", 0) != 0)
            continue;
        const auto end = line.find('`', 3);
        FixtureLine f;
        f.path = line.substr(3, end - 3);
        bool mine = false;
        for (const char *category : kCategories)
            mine |= f.path.rfind(category, 0) == 0;
        if (!mine || f.path.find(" + ") != std::string::npos)
            continue;
        std::smatch m;
        if (std::regex_search(line, m, password))
            f.password = m[1];
        const auto ok = line.find("extracts OK");
        if (ok != std::string::npos) {
            f.ok = true;
            // "extracts OK: list" or "extracts OK (a peer's warning): list".
            auto start = line.find(": ", ok);
            if (line.compare(ok + 11, 2, " (") == 0)
                start = line.find("): ", ok) + 1;
            start += 2;
            auto stop = std::min(line.find(" [extracted", start), line.find(" | ", start));
            std::stringstream list(line.substr(start, stop - start));
            for (std::string item; std::getline(list, item, ';');) {
                while (!item.empty() && item.front() == ' ')
                    item.erase(0, 1);
                item = std::regex_replace(
                    item, std::regex(" \\[non-UTF-8 bytes shown as \\\\xNN\\]"), "");
                if (!item.empty() && item.back() == '/') {
                    f.folders.push_back(item);
                } else if (std::regex_match(item, m, member)) {
                    f.members.push_back(
                        {m[1], std::stoull(m[2]),
                         static_cast<std::uint32_t>(std::stoul(m[3], nullptr, 16))});
                }
            }
        }
        out.push_back(f);
    }
    return out;
}

// What happens to a damaged archive: the open error, or each item's result, the CRC reports
// and the reader type.
std::string damagedOutcome(const fs::path &path)
{
    Opened o;
    try {
        o.openFile(path);
    } catch (const ZevException &e) {
        return "open " + std::to_string(e.Code());
    }
    test::ScratchDir out;
    o.extract(out.path());
    std::string outcome;
    for (const auto &[name, result] : o.recorder->results)
        outcome += fs::path(name).filename().string() + "=" + std::to_string(result) + " ";
    return outcome + "crc1002=" + std::to_string(o.recorder->count(op::kCrcCheck, 1002)) +
           " type=" + std::to_string(o.handle->GetType());
}

std::string expectedDamage(const std::string &file)
{
    static const std::map<std::string, std::string> kOutcomes = {
        // An entry count past the directory runs into the end record.
        {"incons-file-count-high.zip", "open 1102"},
        // Data, local name length or CRC disagree: the copy completes, the CRC report says so.
        {"incons-data.zip", "a=0 crc1002=1 type=0"},
        {"incons-local-filename-short.zip", "a=0 crc1002=1 type=0"},
        {"entry_with_checksum_mismatch.zip", "sample_text1.txt=0 crc1002=1 type=0"},
        // The directory's CRC is the one that counts, and the data match it.
        {"incons-local-crc.zip", "a=0 crc1002=0 type=0"},
        {"zip-truncated-eocd-cut.zip", "open 1103"},
        {"invalid-zip.zip", "open 1001"},
        {"incons-central-magic-bad.zip", "open 1102"},
        {"zip_with_corrupt_comment_length.zip", "sample_text1.txt=0 crc1002=0 type=0"},
        // A lone local header of an unknown method, found by scanning.
        {"test_read_format_zip_malformed1.zip", "0000=1106 crc1002=0 type=17"},
        // Scanning the truncated archive: two whole entries; the cut one ends before its
        // declared size, which fails the item itself.
        {"zip-truncated-no-central-dir.zip",
         "gpl-2.txt=0 hello.txt=0 random.bin=1002 crc1002=0 type=17"},
        {"incons-eocd-magic-bad.zip", "a=0 crc1002=0 type=17"},
        // The strict comparison of local and central header.
        {"incons-central-compsize-larger.zip", "a=1101 crc1002=0 type=0"},
        {"incons-cdoffset.zip", "a=1101 crc1002=0 type=0"},
    };
    const auto found = kOutcomes.find(file);
    return found == kOutcomes.end() ? "(no expectation)" : found->second;
}

class Fixtures : public ::testing::TestWithParam<FixtureLine> {};

std::vector<FixtureLine> fixtureParams()
{
    auto lines = manifestLines();
    if (lines.empty())
        lines.push_back(FixtureLine{}); // one skipped case when the fixtures are absent
    return lines;
}

INSTANTIATE_TEST_SUITE_P(Zip, Fixtures, ::testing::ValuesIn(fixtureParams()), [](const auto &p) {
    std::string s = p.param.path.empty() ? "absent" : p.param.path;
    for (char &ch : s) {
        if (!std::isalnum(static_cast<unsigned char>(ch)))
            ch = '_';
    }
    return s + "_" + std::to_string(p.index);
});

TEST_P(Fixtures, ListsTestsAndExtractsAsPeersDo)
{
    const FixtureLine &f = GetParam();
    const fs::path path = f.path.empty() ? fs::path() : test::fixture(f.path);
    if (path.empty())
        GTEST_SKIP() << "fixtures absent";
    if (f.path.rfind("zip-damaged/", 0) == 0) {
        EXPECT_EQ(damagedOutcome(path), expectedDamage(fs::path(f.path).filename().string()));
        return;
    }
    Opened o(f.password);
    o.openFile(path);
    // Testing decodes every entry without writing anything.
    o.extract({});
    std::map<std::string, std::int32_t> tested = o.recorder->results;
    o.recorder->results.clear();

    test::ScratchDir out;
    o.extract(out.path());
    if (!f.ok)
        return; // no peer extracts it either: getting here without a crash is the point
    for (const auto &[name, result] : o.recorder->results)
        EXPECT_EQ(result, 0) << name;
    for (const auto &[name, result] : tested)
        EXPECT_EQ(result, 0) << "test of " << name;
    EXPECT_EQ(o.recorder->count(op::kCrcCheck, err::kCheckFailed), 0);

    // Sizes and CRC-32s as a multiset; names where the manifest shows them as text.
    std::multiset<std::pair<std::uint64_t, std::uint32_t>> expected, got;
    for (const Member &m : f.members)
        expected.insert({m.size, m.crc});
    const auto files = filesBelow(out.path());
    for (const auto &[name, bytes] : files)
        got.insert({bytes.size(), Crc32(0, bytes.data(), bytes.size())});
    EXPECT_EQ(got, expected);
    for (const Member &m : f.members) {
        if (m.name.find("\\x") == std::string::npos) {
            EXPECT_EQ(files.count(m.name), 1u) << "missing " << m.name;
        }
    }
    for (const std::string &folder : f.folders)
        EXPECT_TRUE(fs::is_directory(out / folder)) << folder;
}

} // namespace
} // namespace zev::ziptest
