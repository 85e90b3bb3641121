// The writers of gzip, bzip2, xz and zstd files of one file, through zev add: one file each,
// which its own program decodes, and no second one.
#include "tar_test_util.h"

#include "codecs/deflate_pieces.h"

#include "formats/gzip_bzip2/compressing_stream.h"

namespace zev {
namespace {

using namespace formattest;
namespace fs = std::filesystem;

TEST(SingleFileWriter, EachCompressorWritesOneFileItsProgramDecodes)
{
    test::ScratchDir dir;
    const Bytes data = test::makeText(kDeflatePiece + 5000);
    test::writeFile(dir / "data.txt", data);
    test::writeFile(dir / "other.txt", "other");
    for (const auto &[name, program] : {std::pair{"d.gz", "gzip"}, std::pair{"d.bz2", "bzip2"},
                                        std::pair{"d.xz", "xz"}, std::pair{"d.zst", "zstd"}}) {
        SCOPED_TRACE(name);
        const fs::path archive = dir / name;
        const fs::path old = fs::current_path();
        fs::current_path(dir.path());
        EXPECT_EQ(zevAdd({"add", "-q", archive.string(), "data.txt"}), 0);
        // A second file has no place in it; the file stays as it was.
        EXPECT_EQ(zevAdd({"add", "-q", archive.string(), "other.txt"}), 1);
        fs::current_path(old);
        Opened opened;
        opened.openFile(archive);
        // Only gzip stores the name; the others name their file after the archive.
        const std::string inner = std::string(program) == "gzip" ? "data.txt" : "d";
        EXPECT_EQ(opened.names(), std::vector<std::string>{inner});
        const fs::path out = dir / "out";
        opened.extract(out);
        ASSERT_TRUE(fs::exists(out / inner));
        EXPECT_TRUE(test::readFile(out / inner) == data);
        fs::remove_all(out);
        if (test::haveProgram(program)) {
            EXPECT_EQ(test::runCommand(std::string(program) + " -dc '" + archive.string() +
                                       "' | cmp -s - '" + (dir / "data.txt").string() + "'"),
                      0);
        }
    }
}

} // namespace
} // namespace zev
