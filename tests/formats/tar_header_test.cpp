// Writing tar headers: every dialect round-trips through our reader and the peers' readers;
// what a dialect cannot hold is refused or carried by its extension, never cut into a field.
#include "tar_test_util.h"

#include "formats/tar/tar_header.h"
#include "formats/tar/tar_reader.h"

namespace zev {
namespace {

using namespace formattest;
using tar::Dialect;

// The inputs of one header. mtime and uid are signed so that times before 1970 can be written.
struct Written {
    std::string name, link;
    std::uint64_t size;
    std::int64_t mtime, uid;
    char typeflag;
};

// The first case fits every dialect; each other case breaks exactly one limit that fitsClassic
// tests.
const Written kCases[] = {
    {"short.txt", "", 5, 1700000000, 1000, '0'},
    {std::string(60, 'a') + "/" + std::string(90, 'b'), "", 7, 0, 0, '0'}, // ustar prefix
    {std::string(300, 'n'), "", 3, 1, 2, '0'},                             // no "/" to split at
    {"big.bin", "", 10ull << 30, 1700000000, 1, '0'},                      // 10 GiB
    {"old.txt", "", 1, -1000000000, 1, '0'},                               // 1938
    {"late.txt", "", 1, 9000000000, 1, '0'},                               // 2255
    {"link", std::string(150, 't'), 0, 5, 1, '2'},                         // long link name
    {"owner.txt", "", 1, 5, 5000000, '0'},                                 // uid past 7 digits
};

// Returns the header blocks only, with any extension records, but no file data. Mode, user and
// group are the same for every case.
Bytes archiveOf(const Written &w, Dialect dialect)
{
    tar::HeaderFields f;
    f.name = w.name;
    f.linkName = w.link;
    f.size = w.size;
    f.mtime = w.mtime;
    f.uid = w.uid;
    f.mode = 0644;
    f.typeflag = w.typeflag;
    f.userName = "user";
    f.groupName = "group";
    return tar::WriteTarHeader(f, dialect);
}

// Mirrors the classic field limits. For example, uid 5000000 is at least 2^21 (2097152), so
// owner.txt is refused, and 9000000000 is at least 2^33, so late.txt is refused. For ustar, any
// name containing '/' counts as fitting.
bool fitsClassic(const Written &w, Dialect dialect)
{
    const bool nameFits = dialect == Dialect::V7
                              ? w.name.size() <= 100
                              : w.name.size() <= 100 || w.name.find('/') != std::string::npos;
    return nameFits && w.link.size() <= 100 && w.size < (8ull << 30) && w.mtime >= 0 &&
           w.mtime < (1ll << 33) && w.uid < (1 << 21);
}

TEST(WriteTarHeader, RoundTripsOrRefuses)
{
    for (Dialect dialect : {Dialect::V7, Dialect::Ustar, Dialect::Gnu, Dialect::Pax}) {
        for (const Written &w : kCases) {
            SCOPED_TRACE(w.name.substr(0, 20) + " dialect " + std::to_string(int(dialect)));
            const bool classic = dialect == Dialect::V7 || dialect == Dialect::Ustar;
            // V7 and ustar must throw kDoesNotFit for cases beyond their limits rather than write
            // a cut field. GNU and pax must accept every case.
            if (classic && !fitsClassic(w, dialect)) {
                try {
                    archiveOf(w, dialect);
                    ADD_FAILURE() << "accepted";
                } catch (const ZevException &e) {
                    EXPECT_EQ(e.code, tar::tar_err::kDoesNotFit);
                }
                continue;
            }
            Bytes bytes = archiveOf(w, dialect);
            // Whatever extensions a dialect adds, the output must be whole 512-byte blocks.
            ASSERT_EQ(bytes.size() % 512, 0u);
            ZevPtr<ZevMemoryStream> stream = CreateMemoryStream(bytes);
            tar::TarInput input(*stream);
            ZevTarItem item;
            // A fresh global record set for each case, so one case's pax globals cannot leak into
            // another.
            tar::PaxRecords globals;
            // One call must consume any extension headers and yield the real entry; the position
            // check below confirms that every block was read.
            ASSERT_TRUE(tar::ReadTarHeader(input, item, globals));
            ZevString name;
            item.GetName(name, 0, true);
            EXPECT_EQ(name.Utf8(), w.name);
            EXPECT_EQ(item.LinkTarget().Utf8(), w.link);
            // Only regular files ('0') carry a size; the link reads back as 0.
            EXPECT_EQ(item.GetUncompressedSize(), w.typeflag == '0' ? w.size : 0);
            EXPECT_EQ(item.GetTime(kTimeLastWrite).ToUnixTime(), w.mtime);
            EXPECT_EQ(item.Uid(), w.uid);
            // V7 has no user name field, so it reads back empty.
            EXPECT_EQ(item.UserName(), dialect == Dialect::V7 ? "" : "user");
            EXPECT_TRUE(item.HeaderChecksumMatches());
            EXPECT_EQ(input.Position(), bytes.size());
        }
    }
}

// The peers list what we wrote: Python's tarfile, GNU tar and bsdtar.
TEST(WriteTarHeader, PeersReadWhatWeWrite)
{
    test::ScratchDir dir;
    for (Dialect dialect : {Dialect::Ustar, Dialect::Gnu, Dialect::Pax}) {
        Bytes tar;
        std::string expected;
        for (const Written &w : kCases) {
            // The 10 GiB case is skipped because its data is written in full here; ustar also
            // skips the cases it refuses.
            if (w.size > (1u << 20) || (dialect == Dialect::Ustar && !fitsClassic(w, dialect)))
                continue;
            const Bytes header = archiveOf(w, dialect);
            tar.insert(tar.end(), header.begin(), header.end());
            // Pads each entry's data with 'd' bytes to a block boundary; links add none.
            tar.resize(tar.size() + tar::PaddedSize(w.typeflag == '0' ? w.size : 0), 'd');
            expected += w.name + "\n";
        }
        // Two zero blocks end the archive.
        tar.resize(tar.size() + 1024, 0);
        const auto path = dir / ("d" + std::to_string(int(dialect)) + ".tar");
        test::writeFile(path, tar);
        struct Peer {
            const char *program;
            std::string command;
        } peers[] = {
            {"python3", "python3 -c 'import tarfile,sys; "
                        "print(\"\\n\".join(tarfile.open(sys.argv[1]).getnames()))' "},
            {"tar", "tar -tf "},
            {"bsdtar", "bsdtar -tf "},
        };
        for (const auto &peer : peers) {
            if (!test::haveProgram(peer.program))
                continue;
            const auto listing = dir / "listing";
            ASSERT_EQ(test::runCommand(peer.command + "'" + path.string() + "' > '" +
                                       listing.string() + "'"),
                      0)
                << peer.program << " dialect " << int(dialect);
            const Bytes got = test::readFile(listing);
            // Each peer must list every name in archive order, one per line, exactly as written.
            EXPECT_EQ(std::string(got.begin(), got.end()), expected)
                << peer.program << " dialect " << int(dialect);
        }
    }
}

} // namespace
} // namespace zev
