// The tar writer in its four dialects, alone and inside gzip, bzip2, xz and zstd, and zev add
// writing tar archives. What we write is read back by our reader and by the peers that are
// installed (GNU tar, bsdtar, Python's tarfile, gzip -t, bzip2 -t, xz -t, zstd -t), byte for
// byte.
#include "tar_test_util.h"

#include "codecs/deflate_pieces.h"

#include "cli/zev_write_commands.h"
#include "formats/archive_update_open.h"
#include "formats/gzip_bzip2/compressing_stream.h"
#include "formats/tar/tar_writer.h"
#include "foundation/exception.h"

#include <cstdlib>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

namespace zev {
namespace {

using namespace formattest;
namespace fs = std::filesystem;

// Gives `limit` bytes of `data`, then fails with 305 (or, with `fail` clear, just ends).
class Source final : public ZevImpl<ZevStream> {
public:
    // The limit is kept apart from the data so one buffer can stand for a source that delivers
    // fewer bytes than it holds. Reads stop at the smaller of the two.
    Source(Bytes data, std::uint64_t limit, bool fail)
        : m_data(std::move(data)), m_limit(limit), m_fail(fail)
    {
    }
    std::uint32_t Read(void *buffer, std::uint32_t count) override
    {
        // With the data holding 5000 bytes and the limit set to 3000, the end is 3000, so reads
        // deliver 3000 bytes and then either end or throw.
        const std::uint64_t end = std::min<std::uint64_t>(m_data.size(), m_limit);
        if (m_at >= end) {
            if (m_fail)
                throw ZevException(err::kReadFailed);
            return 0;
        }
        // A read never goes past the end, so the last read may be shorter than `count`. The cast
        // cannot truncate because the value is at most `count`.
        const auto n = static_cast<std::uint32_t>(std::min<std::uint64_t>(count, end - m_at));
        std::memcpy(buffer, m_data.data() + m_at, n);
        m_at += n;
        return n;
    }
    std::uint32_t Write(const void *, std::uint32_t) override
    {
        throw ZevException(err::kBadArgument);
    }
    void Flush() override {}
    // Seeking is ignored and returns the current position: the writer only reads this stream
    // forward.
    std::uint64_t Seek(std::int64_t, int, std::int32_t) override { return m_at; }
    std::uint64_t Tell() override { return m_at; }
    std::int32_t GetVolumeIndex() override { return 0; }
    std::int32_t GetVolumeCount() override { return 1; }
    bool IsOpen() override { return true; }
    // A reset pointer means this stream cannot be reopened.
    void Reopen(ZevPtr<ZevStream> &out) override { out.reset(); }
    void Close() override {}
    void SetSize(std::uint64_t) override { throw ZevException(err::kCannotSetSize); }
    // Only the readable capability is reported, which matches Write and SetSize throwing.
    std::uint32_t GetCapabilities(ZevStat *) override { return cap::kReadable; }
    void SetSizeRelative(std::int64_t) override { throw ZevException(err::kCannotSetSize); }
    void CopyTo(ZevStream *target, std::uint64_t size, std::uint64_t *read,
                std::uint64_t *written) override
    {
        CopyStream(*this, target, size, read, written);
    }

private:
    Bytes m_data;
    std::uint64_t m_limit;
    bool m_fail;
    std::uint64_t m_at = 0;
};

// The POSIX mode goes into the upper 16 bits of the attribute word. Every record gets the same
// fixed modification time, so the tests can compare it after reading the archive back.
ZevStat fileRecord(const std::string &name, std::uint64_t size, std::uint32_t mode = 0100644)
{
    ZevStat record;
    record.SetMask(0);
    record.SetName(ZevString::FromUtf8(name));
    record.SetAttributes(mode << 16);
    record.SetSize(size);
    record.SetTime(kTimeLastWrite, ZevTime::FromUnixTime(1700000000));
    return record;
}

ZevStat linkRecord(const std::string &name, const std::string &target, std::uint16_t kind)
{
    // Symbolic links get the symlink file type with all permission bits. Hard links keep the
    // regular-file mode, and their data comes from the target.
    ZevStat record = fileRecord(name, 0, kind == kLinkSymbolic ? 0120777 : 0100644);
    record.SetLinkType(kind);
    record.SetLinkTarget(ZevString::FromUtf8(target));
    return record;
}

ZevStat folderRecord(const std::string &name)
{
    ZevStat record = fileRecord(name, 0, 040755);
    // The directory flag is ORed in beside the mode bits, so a folder is marked both ways.
    record.SetAttributes((040755u << 16) | attr::kDirectory);
    return record;
}

// Setting the mode word to 1 makes the writer emit a header for folder records; with default
// settings a folder is only implied by the names under it.
ZevEntrySettings withFolders()
{
    ZevEntrySettings settings;
    settings.mode = 1;
    return settings;
}

void add(ZevArchiveWriter &writer, const ZevStat &record, const Bytes &data,
         const ZevEntrySettings &settings = withFolders())
{
    // The source is exactly the data's size and never fails, so the record's announced size is the
    // only thing that can disagree with it.
    auto source = ZevMake<Source>(data, data.size(), false);
    writer.AddNewEntry(record, source.get(), settings);
}

// Bytes of one entry, read back through the engine.
Bytes dataOf(Opened &opened, const char16_t *name)
{
    // An absent name gives empty bytes rather than failing, so a missing entry shows up as a value
    // mismatch.
    ZevItem *item = opened.find(name);
    if (!item)
        return {};
    ZevPtr<ZevStream> stream;
    opened.handle->GetReader()->OpenItemStream(stream, opened.context.get(), item, 0);
    // Read to the end: a hard link's item has no size of its own.
    Bytes out;
    std::uint8_t buffer[65536];
    while (const std::uint32_t n = stream->Read(buffer, sizeof buffer))
        out.insert(out.end(), buffer, buffer + n);
    return out;
}

// The name is 70 + 1 + 80 + 1 + 90 + 4 = 246 bytes, more than tar's 100-byte name field. Split at
// the second "/", the prefix is 151 bytes (it fits ustar's 155) and the name is 94 bytes (it fits
// 100).
const std::string kLongName =
    std::string(70, 'a') + "/" + std::string(80, 'b') + "/" + std::string(90, 'c') + ".txt";
// 150 bytes exceeds the 100-byte link-name field, and ustar has no prefix field for link names.
const std::string kLongLink = std::string(150, 't');

TEST(TarWriter, EveryDialectWritesWholeBlocksAndReadsBack)
{
    // Each of the four dialect numbers writes the same five entries: a folder, a file longer than
    // one block, an empty file, a symbolic link and a hard link.
    for (std::uint32_t dialect = 4; dialect <= 7; ++dialect) {
        SCOPED_TRACE(dialect);
        ZevPtr<ZevMemoryStream> out = CreateMemoryStream();
        auto writer = CreateTarWriter(nullptr, nullptr, dialect, 0);
        writer->BeginArchive(out.get());
        const Bytes text = test::makeText(70000);
        add(*writer, folderRecord("dir/"), {});
        add(*writer, fileRecord("dir/text.txt", text.size()), text);
        add(*writer, fileRecord("empty", 0), {});
        add(*writer, linkRecord("dir/sym", "text.txt", kLinkSymbolic), {});
        add(*writer, linkRecord("hard", "dir/text.txt", kLinkHard), {});
        writer->FinishArchive();
        const Bytes &bytes = out->Bytes();
        // Tar output is a whole number of 512-byte blocks, whatever the entry sizes are.
        ASSERT_EQ(bytes.size() % 512, 0u);
        // Two zero blocks end it.
        ASSERT_GE(bytes.size(), 1024u);
        EXPECT_TRUE(std::all_of(bytes.end() - 1024, bytes.end(), [](auto b) { return b == 0; }));

        Opened opened;
        opened.open(bytes);
        // Names come back sorted, and the folder appears because withFolders asks for folder
        // headers.
        EXPECT_EQ(opened.names(),
                  (std::vector<std::string>{"dir/", "dir/sym", "dir/text.txt", "empty", "hard"}));
        EXPECT_EQ(dataOf(opened, u"dir/text.txt"), text);
        // The hard link reads back the target's data even though it was written with no data of
        // its own.
        EXPECT_EQ(dataOf(opened, u"hard"), text);
        ZevStat sym;
        opened.find(u"dir/sym")->Stat(sym, true, 0);
        EXPECT_EQ(sym.GetLinkType(), kLinkSymbolic);
        EXPECT_EQ(sym.GetLinkTarget().Utf8(), "text.txt");
        EXPECT_EQ(opened.find(u"dir/text.txt")->GetTime(kTimeLastWrite).ToUnixTime(), 1700000000);
    }
}

TEST(TarWriter, WhatADialectCannotHoldIsRefusedOrExtended)
{
    struct Case {
        std::uint32_t dialect;
        bool longName;
        bool longLink;
        std::int64_t time;
        bool fits;
    };
    // The table records which dialects refuse what. Dialect 4 refuses a long name and a time of
    // 2^34, which is beyond 2^33 − 1, the most that 11 octal digits hold. Dialect 5 refuses a long
    // link target and a negative time. Dialect 5 does take the long name, because it splits at
    // "/". Dialects 6 and 7 take all of these.
    const Case cases[] = {
        {4, true, false, 0, false},         {5, false, true, 0, false},
        {5, false, false, -86400, false},   {4, false, false, 1LL << 34, false},
        {5, true, false, 1700000000, true}, // ustar splits at a "/"
        {6, true, true, -86400, true},      {6, false, false, 1LL << 34, true},
        {7, true, true, -86400, true},      {7, false, false, 1LL << 34, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message()
                     << c.dialect << " " << c.longName << c.longLink << " " << c.time);
        ZevPtr<ZevMemoryStream> out = CreateMemoryStream();
        auto writer = CreateTarWriter(nullptr, nullptr, c.dialect, 0);
        writer->BeginArchive(out.get());
        // A first entry is written so the refusal can be checked to leave earlier output alone.
        add(*writer, fileRecord("first", 3), bytesOf("one"));
        ZevStat record = c.longLink ? linkRecord("link", kLongLink, kLinkSymbolic)
                                    : fileRecord(c.longName ? kLongName : "f", 5);
        record.SetTime(kTimeLastWrite, ZevTime::FromUnixTime(c.time));
        // The output size before the attempt lets the test check that a refusal writes no partial
        // header.
        const std::size_t before = out->Bytes().size();
        if (!c.fits) {
            try {
                add(*writer, record, bytesOf("hello"));
                ADD_FAILURE() << "not refused";
            } catch (const ZevException &e) {
                EXPECT_EQ(e.code, tar::tar_err::kDoesNotFit);
            }
            // Nothing of the refused entry was written.
            EXPECT_EQ(out->Bytes().size(), before);
            // A refused entry is not followed by FinishArchive, so the case only checks the
            // refusal and the unchanged size.
            continue;
        }
        // A link carries no data, so it gets an empty source; files get the five bytes their
        // record announces.
        add(*writer, record, c.longLink ? Bytes{} : bytesOf("hello"));
        writer->FinishArchive();
        Opened opened;
        opened.open(out->Bytes());
        const std::string name = c.longLink ? "link" : c.longName ? kLongName : "f";
        ZevItem *item = opened.find(ZevString::FromUtf8(name).c_str());
        ASSERT_NE(item, nullptr);
        // Negative times and times of 2^34 must round-trip exactly through the extended headers.
        EXPECT_EQ(item->GetTime(kTimeLastWrite).ToUnixTime(), c.time);
        if (c.longLink) {
            ZevStat stat;
            item->Stat(stat, true, 0);
            EXPECT_EQ(stat.GetLinkTarget().Utf8(), kLongLink);
        } else {
            EXPECT_EQ(dataOf(opened, ZevString::FromUtf8(name).c_str()), bytesOf("hello"));
        }
    }
}

TEST(TarWriter, ASourceOfAnotherSizeGetsItsHeaderMendedAndAFailingOneIsCutOff)
{
    const Bytes data = test::makeBinary(5000);
    struct Case {
        std::uint64_t announced;
        std::uint64_t given;
        bool fails;
    };
    // The cases cover a source shorter than announced, one longer than announced, one that fails
    // midway, and one that fails at once.
    for (const Case c : {Case{5000, 3000, false}, Case{3000, 5000, false}, Case{5000, 2000, true},
                         Case{5000, 0, true}}) {
        SCOPED_TRACE(testing::Message() << c.announced << " " << c.given << " " << c.fails);
        ZevPtr<ZevMemoryStream> out = CreateMemoryStream();
        // Dialect 7 is used because it takes any size or time, so only the mismatch between
        // announced and delivered bytes is under test.
        auto writer = CreateTarWriter(nullptr, nullptr, 7, 0);
        writer->BeginArchive(out.get());
        add(*writer, fileRecord("before", 4), bytesOf("keep"));
        // A copy of the output so far lets the test check that fixing or dropping the odd entry
        // never rewrites anything before it.
        const Bytes before = out->Bytes();
        auto source = ZevMake<Source>(data, c.given, c.fails);
        bool failed = false;
        try {
            writer->AddNewEntry(fileRecord("odd", c.announced), source.get(), withFolders());
        } catch (const ZevException &e) {
            failed = true;
            EXPECT_EQ(e.code, err::kReadFailed);
        }
        EXPECT_EQ(failed, c.fails);
        // The entry before is untouched.
        EXPECT_TRUE(std::equal(before.begin(), before.end(), out->Bytes().begin()));
        // Writing continues after a failed entry: the writer stays usable and the next entry lands
        // where the dropped one would have been.
        add(*writer, fileRecord("after", 5), bytesOf("after"));
        writer->FinishArchive();
        Opened opened;
        opened.open(out->Bytes());
        EXPECT_EQ(dataOf(opened, u"before"), bytesOf("keep"));
        EXPECT_EQ(dataOf(opened, u"after"), bytesOf("after"));
        if (c.fails) {
            EXPECT_EQ(opened.find(u"odd"), nullptr);
        } else {
            // The archive holds exactly what the source gave, not the announced size. With 3000
            // announced and 5000 given, all 5000 bytes come back.
            EXPECT_EQ(dataOf(opened, u"odd"), Bytes(data.begin(), data.begin() + c.given));
        }
        // GNU tar agrees.
        if (test::haveProgram("tar")) {
            test::ScratchDir dir;
            test::writeFile(dir / "t.tar", out->Bytes());
            // Listing with GNU tar checks that the mended header and any dropped entry still leave
            // a tar that a peer reads from end to end.
            EXPECT_EQ(test::runCommand("tar -tf '" + (dir / "t.tar").string() + "' >/dev/null"), 0);
        }
    }
}

TEST(TarWriter, FoldersByTheModeWordAndTheWritersErrors)
{
    {
        ZevPtr<ZevMemoryStream> out = CreateMemoryStream();
        auto writer = CreateTarWriter(nullptr, nullptr, 7, 0);
        writer->BeginArchive(out.get());
        // Both entries use default settings, whose mode word does not ask for folder headers.
        add(*writer, folderRecord("only/"), {}, ZevEntrySettings{});
        add(*writer, fileRecord("only/f", 1), bytesOf("x"), ZevEntrySettings{});
        writer->FinishArchive();
        Opened opened;
        opened.open(out->Bytes());
        // The folder is only implied by the name of what it holds: one header and its data.
        EXPECT_EQ(out->Bytes().size(), 512u * 2 + 1024u);
        EXPECT_NE(opened.find(u"only/f"), nullptr);
    }
    // Turns an action into the code of the ZevException it throws, or 0 when nothing is thrown, so
    // each error case fits in one line.
    auto code = [](const std::function<void()> &action) {
        try {
            action();
        } catch (const ZevException &e) {
            return e.code;
        }
        return 0;
    };
    auto writer = CreateTarWriter(nullptr, nullptr, 7, 0);
    // Adding or finishing before BeginArchive has no output stream to write to.
    EXPECT_EQ(code([&] { add(*writer, fileRecord("f", 0), {}); }), err::kNoOutput);
    EXPECT_EQ(code([&] { writer->FinishArchive(); }), err::kNoOutput);
    ZevPtr<ZevMemoryStream> out = CreateMemoryStream();
    writer->BeginArchive(out.get());
    // Finishing with an output but no entries is refused, not written as an archive of only the
    // end blocks.
    EXPECT_EQ(code([&] { writer->FinishArchive(); }), err::kEmptyArchive);
    add(*writer, fileRecord("f", 1), bytesOf("1"));
    // A second entry with a name already written is refused even with different data.
    EXPECT_EQ(code([&] { add(*writer, fileRecord("f", 1), bytesOf("2")); }), err::kEntryExists);
    ZevEntrySettings encrypted;
    // Tar has no encryption, so any nonzero encryption setting is a bad argument.
    encrypted.encryption = 1;
    EXPECT_EQ(code([&] { add(*writer, fileRecord("g", 1), bytesOf("2"), encrypted); }),
              err::kBadArgument);
}

// A tree with what tar archives must carry: long names and link names, an empty folder, times
// past 2038 and before 1970, a file of several gzip members.
void makeTree(const fs::path &root)
{
    // The file name below is 114 bytes, over tar's 100-byte field, and its whole path runs past
    // 280 bytes, so the name needs a long-name extension.
    const fs::path deep = root / std::string(90, 'd') / std::string(80, 'e');
    fs::create_directories(deep);
    fs::create_directories(root / "empty");
    test::writeFile(deep / (std::string(110, 'f') + ".txt"), test::makeText(3000));
    // Two deflate pieces plus 777 bytes makes the file span three pieces.
    test::writeFile(root / "big.bin", test::makeBinary(kDeflatePiece * 2 + 777));
    test::writeFile(root / "future.txt", "after 2038\n");
    test::writeFile(root / "past.txt", "before 1970\n");
    // The 130-byte target exceeds the link-name field. The link is left dangling on purpose, since
    // only its target text is compared.
    fs::create_symlink(std::string(130, 'l'), root / "longlink");
    fs::create_symlink("big.bin", root / "shortlink");
    // utimes sets access and modification time to the same whole seconds. Negative values reach
    // back before 1970.
    auto setTime = [](const fs::path &path, std::int64_t seconds) {
        struct timeval times[2] = {{static_cast<time_t>(seconds), 0},
                                   {static_cast<time_t>(seconds), 0}};
        ::utimes(path.c_str(), times);
    };
    setTime(root / "future.txt", 4102444800);
    // The folder's time is set only after everything inside it has been created, because creating
    // entries would move its modification time again.
    setTime(root / std::string(90, 'd'), 1000000000);
    setTime(root / "past.txt", -304776000);
}

// Same files, link targets and folders, and the same times of regular files.
void expectSameTree(const fs::path &expected, const fs::path &got)
{
    std::vector<std::string> seen;
    // The walk covers only the expected tree, so extra files on the other side are not reported.
    for (auto it = fs::recursive_directory_iterator(expected);
         it != fs::recursive_directory_iterator(); ++it) {
        const fs::path rel = it->path().lexically_relative(expected);
        const fs::path other = got / rel;
        SCOPED_TRACE(rel.string().substr(0, 60));
        // Links are checked first because is_directory and is_regular_file follow links, and the
        // link to big.bin would otherwise be taken for a regular file.
        if (it->is_symlink()) {
            ASSERT_TRUE(fs::is_symlink(other));
            EXPECT_EQ(fs::read_symlink(other), fs::read_symlink(it->path()));
        } else if (it->is_directory()) {
            EXPECT_TRUE(fs::is_directory(other));
        } else {
            ASSERT_TRUE(fs::is_regular_file(other));
            EXPECT_TRUE(test::readFile(other) == test::readFile(it->path()));
            struct stat a {
            }, b{};
            ::lstat(it->path().c_str(), &a);
            ::lstat(other.c_str(), &b);
            EXPECT_EQ(a.st_mtime, b.st_mtime);
        }
    }
}

TEST(TarWriterPeers, WhatZevAddWritesThePeersExtractByteForByte)
{
    test::ScratchDir dir;
    makeTree(dir / "src");
    struct Kind {
        const char *name;
        const char *format; // nullptr: from the name
        const char *check;  // the compressor's own test, or nullptr
        const char *python; // tarfile mode
    };
    // A null format means zev add picks the compression from the archive name. The last case gives
    // the format explicitly for a name without a suffix. zstd has no tarfile mode, so Python is
    // skipped for it.
    const Kind kinds[] = {
        {"a.tar", nullptr, nullptr, "r:"},           {"gnu.tar", "gnu", nullptr, "r:"},
        {"a.tar.gz", nullptr, "gzip -t", "r:gz"},    {"a.tgz", nullptr, "gzip -t", "r:gz"},
        {"a.tar.bz2", nullptr, "bzip2 -t", "r:bz2"}, {"a.tar.xz", nullptr, "xz -t", "r:xz"},
        {"a.tar.zst", nullptr, "zstd -qt", nullptr}, {"named", "tar.gz", "gzip -t", "r:gz"},
    };
    const bool gnuTar = test::haveProgram("tar");
    const bool bsdtar = test::haveProgram("bsdtar");
    const bool python = test::haveProgram("python3");
    for (const auto &kind : kinds) {
        SCOPED_TRACE(kind.name);
        const fs::path archive = dir / kind.name;
        // The archive is built from the relative "src", so stored names start with "src/" and
        // extraction recreates dir/src beside the original.
        std::vector<std::string> args = {"add", "-q", "-r", archive.string(), "src"};
        if (kind.format) {
            args.push_back("--format");
            args.push_back(kind.format);
        }
        const fs::path old = fs::current_path();
        // The working directory is restored before the status is asserted, because a failing
        // ASSERT returns at once and would otherwise leave the process in the scratch directory.
        fs::current_path(dir.path());
        const int status = zevAdd(args);
        fs::current_path(old);
        ASSERT_EQ(status, 0);
        const std::string quoted = "'" + archive.string() + "'";
        if (kind.check && test::haveProgram(std::string(kind.check).substr(0, 4))) {
            EXPECT_EQ(test::runCommand(std::string(kind.check) + " " + quoted), 0);
        }
        int n = 0;
        auto extractWith = [&](const std::string &command) {
            // The counter gives each extractor its own output folder, and the folder is removed
            // after the comparison.
            const fs::path out = dir / ("out" + std::to_string(n++));
            fs::create_directories(out);
            // `-C` is appended after the archive. The same pattern serves GNU tar with -a, GNU tar
            // with --zstd, and bsdtar, which detects the compression itself.
            ASSERT_EQ(test::runCommand(command + " " + quoted + " -C '" + out.string() + "'"), 0);
            expectSameTree(dir / "src", out / "src");
            fs::remove_all(out);
        };
        if (gnuTar && std::string(kind.name) != "a.tar.zst")
            extractWith("tar -xaf");
        if (gnuTar && std::string(kind.name) == "a.tar.zst" && test::haveProgram("zstd"))
            extractWith("tar --zstd -xf");
        if (bsdtar)
            extractWith("bsdtar -xf");
        if (python && kind.python) {
            const fs::path out = dir / "py";
            fs::create_directories(out);
            // filter='tar' makes tarfile reject absolute and escaping names while still extracting
            // links and times.
            ASSERT_EQ(test::runCommand("python3 -c \"import tarfile,sys; "
                                       "t=tarfile.open(sys.argv[1],'" +
                                       std::string(kind.python) +
                                       "'); t.extractall(sys.argv[2], filter='tar')\" " + quoted +
                                       " '" + out.string() + "'"),
                      0);
            expectSameTree(dir / "src", out / "src");
            fs::remove_all(out);
        }
        // And our own reader.
        Opened opened;
        // The own reader's extraction checks only big.bin's bytes and the long folder's time, not
        // the whole tree.
        opened.openFile(archive);
        const fs::path out = dir / "own";
        opened.extract(out);
        EXPECT_TRUE(test::readFile(out / "src" / "big.bin") ==
                    test::readFile(dir / "src" / "big.bin"));
        // Folders get their times after what they hold was written into them.
        const fs::path folder = fs::path("src") / std::string(90, 'd');
        struct stat a {
        }, b{};
        ASSERT_EQ(::stat((dir / folder).c_str(), &a), 0);
        ASSERT_EQ(::stat((out / folder).c_str(), &b), 0);
        // The folder's time is the one set in makeTree, so it only matches if the reader sets it
        // after writing the folder's contents.
        EXPECT_EQ(a.st_mtime, b.st_mtime);
        fs::remove_all(out);
    }
}

TEST(TarWriterPeers, AddingToATarOfAPeerKeepsItsEntries)
{
    if (!test::haveProgram("tar"))
        GTEST_SKIP() << "GNU tar is not installed";
    test::ScratchDir dir;
    makeTree(dir / "src");
    ::link((dir / "src" / "big.bin").c_str(), (dir / "src" / "hard.bin").c_str());
    for (const auto &[format, suffix] :
         {std::pair{"gnu", ".tar"}, std::pair{"posix", ".tar"}, std::pair{"gnu", ".tar.gz"}}) {
        SCOPED_TRACE(std::string(format) + suffix);
        const fs::path archive = dir / (std::string(format) + suffix);
        const std::string quoted = "'" + archive.string() + "'";
        // `-a` lets GNU tar choose gzip from the ".tar.gz" suffix. The same tree goes into a GNU
        // tar, a pax tar and a gzipped GNU tar.
        ASSERT_EQ(test::runCommand("cd '" + dir.path().string() + "' && tar --format=" + format +
                                   " -caf " + quoted + " src"),
                  0);
        test::writeFile(dir / "added.txt", "added later\n");
        const fs::path old = fs::current_path();
        fs::current_path(dir.path());
        // zev add without -r appends the single file to the peer's archive, which already holds
        // the whole of src.
        const int status = zevAdd({"add", "-q", archive.string(), "added.txt"});
        fs::current_path(old);
        ASSERT_EQ(status, 0);
        // A compressed tar stays compressed.
        if (std::string(suffix) == ".tar.gz" && test::haveProgram("gzip")) {
            EXPECT_EQ(test::runCommand("gzip -t " + quoted), 0);
        }
        const fs::path out = dir / "out";
        fs::create_directories(out);
        ASSERT_EQ(test::runCommand("tar -xf " + quoted + " -C '" + out.string() + "'"), 0);
        EXPECT_TRUE(test::readFile(out / "added.txt") == bytesOf("added later\n"));
        EXPECT_TRUE(test::readFile(out / "src" / "hard.bin") ==
                    test::readFile(dir / "src" / "big.bin"));
        // The hard link stays a link, not a second copy of the data.
        struct stat a {
        }, b{};
        ::stat((out / "src" / "hard.bin").c_str(), &a);
        ::stat((out / "src" / "big.bin").c_str(), &b);
        // The same inode means tar extracted a link, so the hard-link header survived the rewrite.
        EXPECT_EQ(a.st_ino, b.st_ino);
        expectSameTree(dir / "src", out / "src");
        fs::remove_all(out);
        // added.txt is removed so the next format starts from the same directory.
        fs::remove(dir / "added.txt");
    }
}

// Reading and compressing 8 GiB takes more than a minute: only with ZEV_SLOW_TESTS set, as the
// ZIP64-by-size test.
TEST(TarWriterPeers, AFileOfMoreThan8GiBInAPaxTarInsideZstd)
{
    if (!std::getenv("ZEV_SLOW_TESTS"))
        GTEST_SKIP() << "set ZEV_SLOW_TESTS to run";
    if (!test::haveProgram("tar") || !test::haveProgram("zstd"))
        GTEST_SKIP() << "GNU tar and zstd are needed";
    test::ScratchDir dir;
    fs::create_directories(dir / "src");
    // The size is 8 GiB plus 1000 bytes, just over 8^11 − 1, which is the largest size the 11
    // octal digits of a plain header hold. So the header must carry the size elsewhere.
    const std::uint64_t size = (8ull << 30) + 1000;
    {
        // Sparse: nothing of it is on the disk.
        std::FILE *f = std::fopen((dir / "src" / "huge").c_str(), "wb");
        ASSERT_NE(f, nullptr);
        // ftruncate makes the file its full length with no data blocks.
        ASSERT_EQ(::ftruncate(fileno(f), static_cast<off_t>(size)), 0);
        // The five bytes are written over the last five positions, so the size is unchanged and
        // the tail gives a marker to check after extraction.
        std::fseek(f, static_cast<long>(size - 5), SEEK_SET);
        std::fwrite("tail!", 1, 5, f);
        std::fclose(f);
    }
    // Base-256 sizes of the GNU dialect are the header code's own tests; this one is the whole
    // way from a sparse file to a peer, once (it reads 8 GiB).
    for (const char *format : {"pax"}) {
        SCOPED_TRACE(format);
        const fs::path archive = dir / (std::string(format) + ".tar.zst");
        const fs::path old = fs::current_path();
        fs::current_path(dir.path());
        // zstd at its fastest: the test is about the headers, not the compression.
        const int status =
            zevAdd({"add", "-q", "-l", "1", "--format", format, archive.string(), "src/huge"});
        // The dialect inside the compression the name asks for.
        ASSERT_LT(fs::file_size(archive), 100u << 20);
        fs::current_path(old);
        ASSERT_EQ(status, 0);
        const std::string listed = (dir / "listed").string();
        ASSERT_EQ(test::runCommand("tar --zstd -tvf '" + archive.string() + "' > '" + listed + "'"),
                  0);
        const Bytes listing = test::readFile(listed);
        // The verbose listing shows the entry's size in decimal, so finding the exact number shows
        // GNU tar read the full size from the header.
        EXPECT_NE(std::string(listing.begin(), listing.end()).find(std::to_string(size)),
                  std::string::npos);
        // Streaming the entry to stdout and checking its last five bytes shows the data ends at
        // the right offset.
        EXPECT_EQ(test::runCommand("tar --zstd -xOf '" + archive.string() +
                                   "' src/huge | tail -c 5 | grep -q 'tail!'"),
                  0);
    }
}

} // namespace
} // namespace zev
