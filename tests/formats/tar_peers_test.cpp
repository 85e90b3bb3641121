// Archives made by other programs, made at test time (skipped when the program is missing) or
// taken from the shared fixtures: what we extract must equal what the peer extracts.
#include "tar_test_util.h"

#include <sys/stat.h>

namespace zev {
namespace {

using namespace formattest;
namespace fs = std::filesystem;

std::string quoted(const fs::path &path)
{
    return "'" + path.string() + "'";
}

// What a tree holds: regular files by content, symbolic links by their target (we write links
// as files holding the target's name, as ZIP links are written), folders as empty entries.
std::map<std::string, Bytes> treeOf(const fs::path &root)
{
    std::map<std::string, Bytes> out;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator();
         ++it) {
        const std::string name = it->path().lexically_relative(root).string();
        if (it->is_symlink())
            out[name] = bytesOf(fs::read_symlink(it->path()).string());
        else if (it->is_regular_file())
            out[name] = test::readFile(it->path());
        else if (it->is_directory())
            out[name + "/"] = {};
    }
    return out;
}

std::int64_t mtimeOf(const fs::path &path)
{
    struct stat st {};
    return lstat(path.c_str(), &st) == 0 ? st.st_mtime : 0;
}

// Extracts `archive` with the engine into `out` and compares with `reference`, also the times
// of regular files when `times` is set (bsdtar ignores the times of pax global headers, which
// POSIX and Python's tarfile apply, as we do).
void expectSameTree(const fs::path &archive, const fs::path &reference, const fs::path &out,
                    bool times = true, std::uint32_t openFlags = 0)
{
    Opened opened;
    opened.openFlags = openFlags;
    opened.openFile(archive);
    opened.extract(out);
    const auto expected = treeOf(reference);
    const auto got = treeOf(out);
    EXPECT_EQ(got.size(), expected.size()) << archive;
    for (const auto &[name, bytes] : got) {
        if (!expected.count(name))
            ADD_FAILURE() << archive << ": unexpected " << name;
    }
    for (const auto &[name, bytes] : expected) {
        auto found = got.find(name);
        if (found == got.end()) {
            ADD_FAILURE() << archive << ": missing " << name;
            continue;
        }
        EXPECT_TRUE(found->second == bytes) << archive << ": " << name;
        if (times && fs::is_regular_file(fs::symlink_status(reference / name))) {
            EXPECT_EQ(mtimeOf(out / name), mtimeOf(reference / name)) << archive << ": " << name;
        }
    }
}

class TarPeers : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!test::haveProgram("tar"))
            GTEST_SKIP() << "GNU tar is not installed";
        const fs::path src = work / "src";
        const std::string longDir(120, 'd');
        const std::string longFile(150, 'f');
        fs::create_directories(src / longDir / "empty");
        test::writeFile(src / longDir / longFile, test::makeText(70000));
        test::writeFile(src / "\xC3\xA9t\xC3\xA9.txt", "utf-8 name");
        test::writeFile(src / "old.txt", "before 1970");
        test::writeFile(src / "late.txt", "after 2038");
        test::writeFile(src / "data.bin", test::makeRandom(1 << 20));
        fs::create_symlink(longDir + "/" + longFile, src / "longlink");
        fs::create_hard_link(src / "data.bin", src / "hard.bin");
        ASSERT_EQ(
            test::runCommand("touch -h -d '1950-06-01 12:00:00 UTC' " + quoted(src / "old.txt")),
            0);
        ASSERT_EQ(
            test::runCommand("touch -h -d '2100-01-01 00:00:00 UTC' " + quoted(src / "late.txt")),
            0);
    }

    // Makes `name` with `command` (run in the work folder), extracts it with GNU tar as the
    // reference, and compares.
    void check(const std::string &name, const std::string &command)
    {
        SCOPED_TRACE(name);
        ASSERT_EQ(test::runCommand("cd " + quoted(work.path()) + " && " + command), 0);
        const fs::path reference = work / ("ref-" + name);
        fs::create_directories(reference);
        ASSERT_EQ(test::runCommand("tar -xf " + quoted(work / name) + " -C " + quoted(reference)),
                  0);
        expectSameTree(work / name, reference, work / ("out-" + name));
        // Opened to be read once, as `zev x` opens it (a compressed tar is then listed by the
        // extraction itself): the same tree.
        expectSameTree(work / name, reference, work / ("once-" + name), true, open_flag::kReadOnce);
    }

    test::ScratchDir work;
};

TEST_F(TarPeers, GnuTarEveryFormat)
{
    check("gnu.tar", "tar --format=gnu -cf gnu.tar -C src .");
    check("posix.tar", "tar --format=posix -cf posix.tar -C src .");
    // ustar and V7 cannot hold every name and time: tar leaves those out and says so.
    check("ustar.tar", "tar --format=ustar -cf ustar.tar -C src . 2>/dev/null; test -s ustar.tar");
    check("v7.tar", "tar --format=v7 -cf v7.tar -C src . 2>/dev/null; test -s v7.tar");
}

TEST_F(TarPeers, BsdtarDefaultFormat)
{
    if (!test::haveProgram("bsdtar"))
        GTEST_SKIP() << "bsdtar is not installed";
    check("bsd.tar", "bsdtar -cf bsd.tar -C src .");
}

TEST_F(TarPeers, CompressedByEveryPeer)
{
    struct Case {
        const char *program;
        const char *name;
    } cases[] = {{"gzip", "t.tar.gz"},
                 {"pigz", "t.tgz"},
                 {"bzip2", "t.tar.bz2"},
                 {"xz", "t.tar.xz"},
                 {"zstd", "t.tzst"}};
    for (const auto &c : cases) {
        if (!test::haveProgram(c.program))
            continue;
        check(c.name,
              std::string("tar --format=posix -cf - -C src . | ") + c.program + " -c > " + c.name);
    }
}

// Sparse files: GNU tar stores only their data regions (old GNU 'S' headers with extension
// blocks, pax 1.0 with the map in the data, pax 0.1 with the map in a record). A 5 GiB file is
// only listed (extracting it writes every zero); a smaller one with many holes is extracted.
TEST(SparsePeers, GnuTarSparseFormats)
{
    if (!test::haveProgram("tar") || !test::haveProgram("truncate"))
        GTEST_SKIP() << "GNU tar is not installed";
    test::ScratchDir work;
    const fs::path big = work / "big", holes = work / "holes";
    ASSERT_EQ(test::runCommand("truncate -s 5G " + quoted(big) + " && printf end | dd of=" +
                               quoted(big) + " bs=1 seek=5368709117 conv=notrunc 2>/dev/null"),
              0);
    // Ten regions, so that old GNU headers need an extension block (four fit in the header).
    std::string fill = "truncate -s 3M " + quoted(holes);
    for (int i = 0; i < 10; ++i)
        fill += " && printf 'region " + std::to_string(i) + "' | dd of=" + quoted(holes) +
                " bs=1 seek=" + std::to_string(i * 300000 + 7) + " conv=notrunc 2>/dev/null";
    ASSERT_EQ(test::runCommand(fill), 0);
    const Bytes expected = test::readFile(holes);
    struct Case {
        const char *name;
        const char *options;
    } cases[] = {{"gnu.tar", "--format=gnu"},
                 {"pax10.tar", "--format=posix"},
                 {"pax01.tar", "--format=posix --sparse-version=0.1"}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(test::runCommand("cd " + quoted(work.path()) + " && tar --sparse " + c.options +
                                   " -cf " + c.name + " big holes"),
                  0);
        EXPECT_LT(fs::file_size(work / c.name), 1u << 20);
        Opened opened;
        opened.openFile(work / c.name);
        EXPECT_EQ(opened.names(), (std::vector<std::string>{"big", "holes"}));
        EXPECT_EQ(opened.find(u"big")->GetUncompressedSize(), 5368709120ull);
        ZevPtr<ZevStream> data;
        opened.handle->OpenItemStream(data, opened.context.get(), opened.find(u"holes"), 0);
        ZevPtr<ZevMemoryStream> out = CreateMemoryStream();
        data->CopyTo(out.get(), kCopyAll, nullptr, nullptr);
        Bytes got(static_cast<std::size_t>(out->Seek(0, kSeekEnd, kCurrentVolume)));
        out->Seek(0, kSeekBegin, kCurrentVolume);
        out->Read(got.data(), static_cast<std::uint32_t>(got.size()));
        EXPECT_TRUE(got == expected);
    }
}

TEST(SingleFilePeers, EveryCompressorAndMultipleMembers)
{
    test::ScratchDir work;
    const Bytes one = test::makeText(300000, 5), two = test::makeBinary(200000, 6);
    test::writeFile(work / "one", one);
    test::writeFile(work / "two", two);
    Bytes both = one;
    both.insert(both.end(), two.begin(), two.end());
    struct Case {
        const char *program;
        const char *command;
        const char *file;
        const char *inner;
        bool concatenated;
    } cases[] = {
        {"gzip", "gzip -c -N one > one.gz", "one.gz", "one", false},
        {"gzip", "gzip -c one > m.gz && gzip -c two >> m.gz", "m.gz", "one", true},
        {"pigz", "pigz -c -p 2 -b 128 one > p.gz && pigz -c two >> p.gz", "p.gz", "one", true},
        {"bzip2", "bzip2 -c one > one.bz2 && bzip2 -c two >> one.bz2", "one.bz2", "one", true},
        {"xz", "xz -c one > one.xz && xz -c two >> one.xz", "one.xz", "one", true},
        {"zstd", "zstd -q -c one > one.zst && zstd -q -c two >> one.zst", "one.zst", "one", true},
    };
    for (const auto &c : cases) {
        if (!test::haveProgram(c.program))
            continue;
        SCOPED_TRACE(c.command);
        ASSERT_EQ(test::runCommand("cd " + quoted(work.path()) + " && " + c.command), 0);
        Opened opened;
        opened.openFile(work / c.file);
        EXPECT_EQ(opened.names(), std::vector<std::string>{c.inner});
        test::ScratchDir out;
        opened.extract(out.path());
        EXPECT_TRUE(test::readFile(out / c.inner) == (c.concatenated ? both : one));
    }
}

// The shared fixtures: tar and compressed tar against bsdtar, single files against Python's
// gzip and bz2 modules.
TEST(FormatFixtures, ExtractAsThePeersDo)
{
    const fs::path fixtures = test::fixturesDir();
    if (fixtures.empty() || !fs::exists(fixtures / "tar"))
        GTEST_SKIP() << "fixtures are not available";
    if (!test::haveProgram("bsdtar") || !test::haveProgram("python3"))
        GTEST_SKIP() << "bsdtar or python3 is not installed";
    int checked = 0;
    for (const char *category : {"tar", "gzip", "bzip2"}) {
        for (const auto &entry : fs::directory_iterator(fixtures / category)) {
            const fs::path file = entry.path();
            SCOPED_TRACE(file.string());
            test::ScratchDir work;
            const std::string ext = file.extension().string();
            const bool tarLike = ext == ".tar" || ext == ".tgz" || ext == ".tbz";
            if (tarLike) {
                fs::create_directories(work / "ref");
                ASSERT_EQ(
                    test::runCommand("bsdtar -xf " + quoted(file) + " -C " + quoted(work / "ref")),
                    0);
                expectSameTree(file, work / "ref", work / "out", false);
            } else {
                const std::string module = category == std::string("gzip") ? "gzip" : "bz2";
                ASSERT_EQ(test::runCommand("python3 -c 'import " + module +
                                           ",sys; sys.stdout.buffer.write(" + module +
                                           ".open(sys.argv[1]).read())' " + quoted(file) + " > " +
                                           quoted(work / "expected")),
                          0);
                Opened opened;
                opened.openFile(file);
                const auto names = opened.names();
                ASSERT_EQ(names.size(), 1u);
                opened.extract(work / "out");
                EXPECT_TRUE(test::readFile(work / "out" / names[0]) ==
                            test::readFile(work / "expected"));
            }
            ++checked;
        }
    }
    EXPECT_GE(checked, 20);
}

} // namespace
} // namespace zev
