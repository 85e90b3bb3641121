// Archives written by the ZIP writer read by other programs: unzip, 7z, bsdtar and Python's
// zipfile test them; unzip and bsdtar extract them with their links, modes and times. Each
// program is skipped when it is absent.
#include "zip/zip_test_util.h"
#include "zip/zip_writer.h"

#include "io/file_system.h"

#include <sys/stat.h>
#include <unistd.h>

namespace zev::ziptest {
namespace {

namespace fs = std::filesystem;

// Every entry gets this last-write time, and expectExtracted compares st_mtime to it exactly, so
// any shift by a zone offset shows.
constexpr std::int64_t kTime = 1700000000; // 2023-11-14 22:13:20 UTC

// One entry to write and then expect back. `method` is the ZIP method number (0 store, 8 Deflate,
// 9 Deflate64, 12 bzip2 as used here); `mode` is a full Unix st_mode including its type bits;
// `level` is the writer's compression level, 5 unless given.
struct PeerEntry {
    std::string name;
    Bytes data;
    std::uint16_t method;
    std::uint32_t mode;
    std::string link; // a symbolic link's text
    std::uint32_t level = 5;
};

std::vector<PeerEntry> peerEntries(bool withDeflate64)
{
    // Covers stored and deflated text, bytes that do not compress, an empty file, a folder, an
    // executable, names outside ASCII and a symbolic link. The link's data is empty; its text goes
    // in `link`.
    std::vector<PeerEntry> entries = {
        {"text-deflate.txt", test::makeText(100000), 8, 0100644, ""},
        {"text-store.txt", test::makeText(5000, 7), 0, 0100644, ""},
        {"random.bin", test::makeRandom(30000), 8, 0100644, ""},
        {"empty.dat", {}, 8, 0100644, ""},
        {"dir/", {}, 0, 040755, ""},
        {"dir/run.sh", bytesOf("#!/bin/sh\necho hi\n"), 8, 0100755, ""},
        {"Ölfässer €.txt", bytesOf("cp850 does not hold the euro\n"), 8, 0100644, ""},
        {"Ölfässer.txt", bytesOf("cp850 holds these\n"), 8, 0100644, ""},
        {"日本語.txt", bytesOf("utf-8 name\n"), 8, 0100644, ""},
        {"link", {}, 0, 0120777, "text-deflate.txt"},
        // Entries over one Deflate piece: the pieces joined by sync flushes, at both ends of
        // the level range.
        {"pieces-1.txt", test::makeText(3u << 19, 11), 8, 0100644, "", 1},
        {"pieces-9.txt", test::makeText((3u << 19) + 3, 12), 8, 0100644, "", 9},
    };
    // bzip2 goes into every set. Deflate64 goes only into archives built with `withDeflate64`;
    // bsdtar and Python below read only archives built without it.
    entries.push_back({"text-bzip2.txt", test::makeText(80000, 9), 12, 0100644, ""});
    if (withDeflate64)
        entries.push_back({"text-deflate64.txt", test::makeText(90000, 5), 9, 0100644, ""});
    if (withDeflate64)
        entries.push_back({"pieces-64.txt", test::makeText(3u << 19, 13), 9, 0100644, "", 6});
    return entries;
}

// Writes `entries` in order to a new file at `path`. An empty password writes them unencrypted;
// otherwise every entry uses `cipher` (1 by default), with the password coming from the listener.
void writeArchive(const fs::path &path, const std::vector<PeerEntry> &entries,
                  const std::string &password = "", std::uint32_t cipher = 1)
{
    auto root = CreateRootObject(0, u"peers");
    auto context = CreateArchiveContext(root.get());
    auto passwords = ZevMake<FixedPassword>(password);
    context->SetPasswordListener(passwords.get());
    auto out = OpenFile(ZevString::FromUtf8(path.string()).c_str(), access::kReadWrite, 0,
                        disposition::kCreateAlways);
    auto writer = ZevMake<zip::ZevZipWriter>(context.get(), root.get());
    writer->Begin(out.get());
    for (const auto &e : entries) {
        ZevStat record;
        record.SetMask(0);
        record.SetName(ZevString::FromUtf8(e.name));
        // ZIP keeps the Unix st_mode in the upper 16 bits of the external attributes, hence the
        // shift.
        record.SetAttributes(e.mode << 16);
        record.SetSize(e.data.size());
        record.SetTime(kTimeLastWrite, ZevTime::FromUnixTime(kTime));
        // A link entry carries its target through the record, not as stream data. Its `data` is
        // empty, so it gets no source below.
        if (!e.link.empty()) {
            record.SetLinkType(kLinkSymbolic);
            record.SetLinkTarget(ZevString::FromUtf8(e.link));
        }
        zip::ZipEntrySettings settings;
        settings.method = e.method;
        settings.level = e.level;
        settings.encryption = password.empty() ? 0 : cipher;
        ZevPtr<ZevStream> source(CreateMemoryStream(e.data).get());
        // Empty data gives a null source, so empty files, folders and links are written without
        // reading any stream.
        writer->AddEntry(record, e.data.empty() ? nullptr : source.get(), settings);
    }
    // The central directory is written after all entries, and the file is closed before any peer
    // reads it.
    writer->WriteDirectory(false);
    out->Close();
}

// Wraps the path in single quotes so the shell takes it as one word, spaces included.
std::string quoted(const fs::path &p)
{
    return "'" + p.string() + "'";
}

// Checks each entry on disk with lstat, so a link is examined itself rather than the file it
// names.
void expectExtracted(const fs::path &dir, const std::vector<PeerEntry> &entries)
{
    for (const auto &e : entries) {
        SCOPED_TRACE(e.name);
        const fs::path p = dir / e.name;
        struct stat st {};
        ASSERT_EQ(::lstat(p.c_str(), &st), 0);
        if (!e.link.empty()) {
            EXPECT_TRUE(S_ISLNK(st.st_mode));
            EXPECT_EQ(fs::read_symlink(p).string(), e.link);
            continue;
        }
        // Only the low 12 bits are compared (permissions plus the setuid, setgid and sticky bits),
        // for folders as well as files.
        EXPECT_EQ(st.st_mode & 07777, e.mode & 07777);
        // Contents and time are checked only for regular files.
        if (S_ISREG(st.st_mode)) {
            EXPECT_EQ(test::readFile(p), e.data);
            EXPECT_EQ(st.st_mtime, kTime);
        }
    }
}

TEST(ZipWriterPeers, TestersAcceptEveryMethodAndName)
{
    test::ScratchDir dir;
    // Three archives from the same entries: plain, with Deflate64 entries added, and encrypted
    // with the default cipher under a password that contains a space.
    const fs::path plain = dir / "plain.zip", with64 = dir / "deflate64.zip",
                   locked = dir / "locked.zip";
    writeArchive(plain, peerEntries(false));
    writeArchive(with64, peerEntries(true));
    writeArchive(locked, peerEntries(false), "pass word");
    // `any` records whether at least one tester ran. The test is marked skipped only when none
    // did, after every check that did run.
    bool any = false;
    if (test::haveProgram("unzip")) {
        any = true;
        EXPECT_EQ(test::runCommand("unzip -tq " + quoted(plain)), 0);
        EXPECT_EQ(test::runCommand("unzip -tq " + quoted(with64)), 0);
        EXPECT_EQ(test::runCommand("unzip -tq -P 'pass word' " + quoted(locked)), 0);
    }
    if (test::haveProgram("7z")) {
        any = true;
        EXPECT_EQ(test::runCommand("7z t -bd " + quoted(plain) + " >/dev/null"), 0);
        EXPECT_EQ(test::runCommand("7z t -bd " + quoted(with64) + " >/dev/null"), 0);
        EXPECT_EQ(test::runCommand("7z t -bd '-ppass word' " + quoted(locked) + " >/dev/null"), 0);
    }
    if (test::haveProgram("bsdtar")) {
        any = true;
        EXPECT_EQ(test::runCommand("bsdtar -tf " + quoted(plain) + " >/dev/null"), 0);
    }
    if (test::haveProgram("python3")) {
        any = true;
        // Python checks the plain and locked archives. testzip returns the name of the first bad
        // member or None, and the namelist checks show both non-ASCII names survived.
        const std::string script = "import sys,zipfile\n"
                                   "for p in sys.argv[1:]:\n"
                                   "  z=zipfile.ZipFile(p)\n"
                                   "  if p.endswith('locked.zip'): z.setpassword(b'pass word')\n"
                                   "  assert z.testzip() is None, p\n"
                                   "  assert '日本語.txt' in z.namelist()\n"
                                   "  assert 'Ölfässer.txt' in z.namelist()\n";
        test::writeFile(dir / "check.py", script);
        EXPECT_EQ(test::runCommand("python3 " + quoted(dir / "check.py") + " " + quoted(plain) +
                                   " " + quoted(locked)),
                  0);
    }
    if (!any)
        GTEST_SKIP() << "no peer installed";
}

TEST(ZipWriterPeers, AesEntriesAreReadBy7zAndBsdtar)
{
    test::ScratchDir dir;
    const fs::path aes128 = dir / "aes128.zip", aes256 = dir / "aes256.zip";
    const auto entries = peerEntries(false);
    writeArchive(aes128, entries, "pass word", zip::kEncryptAes128);
    writeArchive(aes256, entries, "pass word", zip::kEncryptAes256);
    bool any = false;
    if (test::haveProgram("7z")) {
        any = true;
        // 7z tests both AES strengths, with every entry including the bzip2 one.
        for (const auto &p : {aes128, aes256})
            EXPECT_EQ(test::runCommand("7z t -bd '-ppass word' " + quoted(p) + " >/dev/null"), 0);
    }
    if (test::haveProgram("bsdtar")) {
        any = true;
        // bsdtar decrypts Deflate and stored AES entries but not bzip2 ones.
        auto noBzip2 = entries;
        // Method 12 is bzip2. The filtered list is used both for writing and for the expected
        // files, so the two agree.
        std::erase_if(noBzip2, [](const PeerEntry &e) { return e.method == 12; });
        for (std::uint32_t cipher : {zip::kEncryptAes128, zip::kEncryptAes256}) {
            // The archive names carry the cipher value, which keeps the two archives and their
            // output folders apart.
            const fs::path p = dir / ("bsdtar" + std::to_string(cipher) + ".zip");
            writeArchive(p, noBzip2, "pass word", cipher);
            const fs::path out = dir / (p.stem().string() + "-out");
            fs::create_directories(out);
            ASSERT_EQ(test::runCommand("bsdtar -xf " + quoted(p) + " --passphrase 'pass word' -C " +
                                       quoted(out)),
                      0);
            expectExtracted(out, noBzip2);
        }
    }
    if (!any)
        GTEST_SKIP() << "neither 7z nor bsdtar installed";
}

TEST(ZipWriterPeers, UnzipAndBsdtarRestoreLinksModesAndTimesInEveryZone)
{
    test::ScratchDir dir;
    const fs::path archive = dir / "a.zip";
    const auto entries = peerEntries(false);
    writeArchive(archive, entries);
    bool any = false;
    // The same archive is extracted once per zone. A DOS date field holds local time with no zone,
    // so st_mtime can equal kTime under all three offsets only if the readers take a time that
    // does not depend on TZ.
    for (const char *zone : {"UTC", "America/New_York", "Asia/Tokyo"}) {
        SCOPED_TRACE(zone);
        if (test::haveProgram("unzip")) {
            any = true;
            // One output folder per tool and zone, so no extraction writes over another's files.
            const fs::path out = dir / (std::string("unzip-") + zone);
            fs::create_directories(out);
            ASSERT_EQ(test::runCommand(std::string("TZ=") + zone + " unzip -q " + quoted(archive) +
                                       " -d " + quoted(out)),
                      0);
            expectExtracted(out, entries);
        }
        if (test::haveProgram("bsdtar")) {
            any = true;
            const fs::path out = dir / (std::string("bsdtar-") + zone);
            fs::create_directories(out);
            ASSERT_EQ(test::runCommand(std::string("TZ=") + zone + " bsdtar -xf " +
                                       quoted(archive) + " -C " + quoted(out)),
                      0);
            expectExtracted(out, entries);
        }
    }
    if (!any)
        GTEST_SKIP() << "neither unzip nor bsdtar installed";
}

TEST(ZipWriterPeers, ZipRecordsByCountAreReadByPeers)
{
    test::ScratchDir dir;
    const fs::path archive = dir / "many.zip";
    std::vector<PeerEntry> entries;
    entries.reserve(70000);
    // 70000 entries exceed 65535, the largest count the 16-bit fields of the classic end record
    // hold. Python asserts exactly 70000, so a count read modulo 65536 (4464) would fail.
    for (int i = 0; i < 70000; ++i)
        entries.push_back({"f/" + std::to_string(i), bytesOf(std::to_string(i)), 0, 0100644, ""});
    writeArchive(archive, entries);
    if (test::haveProgram("unzip")) {
        EXPECT_EQ(test::runCommand("unzip -tq " + quoted(archive) + " >/dev/null"), 0);
    }
    if (test::haveProgram("7z")) {
        EXPECT_EQ(test::runCommand("7z t -bd " + quoted(archive) + " >/dev/null"), 0);
    }
    if (test::haveProgram("python3")) {
        EXPECT_EQ(
            test::runCommand("python3 -c \"import zipfile,sys; z=zipfile.ZipFile(sys.argv[1]); "
                             "assert len(z.infolist())==70000; assert z.testzip() is None\" " +
                             quoted(archive)),
            0);
    }
}

// A 4.5 GB entry: slow (the data really pass through the CRC and the file), so it runs only
// with ZEV_SLOW_TESTS set. The source is a sparse file; the writer's memory does not depend on
// the entry's size.
TEST(ZipWriterPeers, ZipRecordsBySizeAreReadByPeers)
{
    // Only the variable's presence is checked; any value, even an empty one, runs the test.
    if (!std::getenv("ZEV_SLOW_TESTS"))
        GTEST_SKIP() << "set ZEV_SLOW_TESTS to run";
    test::ScratchDir dir;
    const fs::path big = dir / "big.bin", archive = dir / "big.zip";
    {
        std::FILE *f = std::fopen(big.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        // ftruncate extends the empty file to 4500000000 bytes that read as zeros. That is more
        // than 4294967295, the largest size a 32-bit ZIP field holds.
        ASSERT_EQ(::ftruncate(fileno(f), 4'500'000'000LL), 0);
        std::fclose(f);
    }
    auto root = CreateRootObject(0, u"peers");
    auto context = CreateArchiveContext(root.get());
    auto out = OpenFile(ZevString::FromUtf8(archive.string()).c_str(), access::kReadWrite, 0,
                        disposition::kCreateAlways);
    auto writer = ZevMake<zip::ZevZipWriter>(context.get(), root.get());
    writer->Begin(out.get());
    ZevStat record;
    record.SetMask(0);
    record.SetName(u"big.bin");
    record.SetSize(4'500'000'000ULL);
    record.SetTime(kTimeLastWrite, ZevTime::FromUnixTime(kTime));
    auto source = OpenFile(ZevString::FromUtf8(big.string()).c_str(), access::kRead, share::kRead,
                           disposition::kOpenExisting);
    zip::ZipEntrySettings settings;
    settings.method = 0;
    writer->AddEntry(record, source.get(), settings);
    // The second entry starts past 4 GiB in the archive, so its local header offset also needs 64
    // bits. Reusing `record` keeps the time.
    record.SetName(u"after.txt");
    record.SetSize(0);
    // Size 0 with a null source writes an empty entry.
    writer->AddEntry(record, nullptr, settings);
    writer->WriteDirectory(false);
    out->Close();
    if (test::haveProgram("unzip")) {
        EXPECT_EQ(test::runCommand("unzip -tq " + quoted(archive)), 0);
    }
    if (test::haveProgram("7z")) {
        EXPECT_EQ(test::runCommand("7z t -bd " + quoted(archive) + " >/dev/null"), 0);
    }
    if (test::haveProgram("python3")) {
        // Python checks the recorded size, which a 32-bit field could not hold.
        EXPECT_EQ(test::runCommand("python3 -c \"import zipfile,sys; "
                                   "z=zipfile.ZipFile(sys.argv[1]); "
                                   "assert z.getinfo('big.bin').file_size==4500000000\" " +
                                   quoted(archive)),
                  0);
    }
}

} // namespace
} // namespace zev::ziptest
