// The POSIX file-system object and the file stream.
#include "io/file_system.h"

#include "io/destination_tree.h"

#include "support/test_support.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zev {
namespace {

namespace fs = std::filesystem;
using test::ScratchDir;

// Converts a std::filesystem path to the library's string type through its UTF-8 form, so every
// test passes paths the same way callers of OpenFile and FileSystem do.
ZevString path16(const fs::path &p)
{
    return ZevString::FromUtf8(p.string());
}

TEST(MapError, FromErrno)
{
    // Each pair is an errno value and the code MapError must return for it. Several errno values
    // share a code: EACCES and EPERM both give 307, and EEXIST and ENOTEMPTY both give 301. Zero
    // maps to zero.
    const std::pair<std::uint32_t, std::int32_t> cases[] = {
        {0, 0},        {ENOENT, 302},    {ENOTDIR, 303}, {EACCES, 307},  {EPERM, 307},
        {EEXIST, 301}, {ENOTEMPTY, 301}, {EROFS, 309},   {ETXTBSY, 308}, {ESPIPE, 304},
        {EBUSY, 314},  {EINVAL, 300},    {ENOSPC, 306},
    };
    // The errno is streamed into the failure message, so a mismatch names the entry that broke.
    for (auto [error, code] : cases)
        EXPECT_EQ(MapError(error), code) << "errno " << error;
}

TEST(ZevFile, CapabilityFlags)
{
    ScratchDir dir;
    test::writeFile(dir / "f", std::string("data"));
    const auto name = path16(dir / "f");
    // Each case opens the same four-byte file with an access and a share mode, then pins the exact
    // word GetCapabilities returns for a null record. For example, adding share::kRead to a read
    // open adds 0x0100, turning 0x021A into 0x031A.
    struct Case {
        std::uint32_t access, share, expected;
    } cases[] = {
        {access::kRead, 0, 0x021A},
        {access::kRead, share::kRead, 0x031A},
        {access::kWrite, 0, 0x005C},
        {access::kReadWrite, 0, 0x025E},
    };
    for (const auto &c : cases) {
        // OpenFile is called here without an error-code out-parameter, so a failed open throws
        // instead of returning null.
        auto file = OpenFile(name.c_str(), c.access, c.share, disposition::kOpenExisting);
        EXPECT_EQ(file->GetCapabilities(nullptr), c.expected);
    }
    // A read that reaches the end adds 0x0001.
    auto file = OpenFile(name.c_str(), access::kRead, 0, disposition::kOpenExisting);
    // The buffer is larger than the file, so Read returns only the four bytes present, and that
    // short read sets the end bit checked next.
    char buffer[16];
    EXPECT_EQ(file->Read(buffer, sizeof(buffer)), 4u);
    // This is 0x021A from the read-only case plus the end bit 0x0001.
    EXPECT_EQ(file->GetCapabilities(nullptr), 0x021Bu);
    file->Close();
    EXPECT_FALSE(file->IsOpen());
    // After Close, Read must throw ZevException with code 201 rather than return zero. FAIL()
    // catches the case where nothing is thrown.
    try {
        file->Read(buffer, 1);
        FAIL();
    } catch (const ZevException &e) {
        EXPECT_EQ(e.code, 201);
    }
}

TEST(ZevFile, StatusRecordAndSeek)
{
    ScratchDir dir;
    test::writeFile(dir / "f.bin", std::string("0123456789"));
    auto file =
        OpenFile(path16(dir / "f.bin").c_str(), access::kRead, 0, disposition::kOpenExisting);
    // The mask asks only for size and last-write time. GetCapabilities fills the record and adds
    // kName to the mask by itself, as the next check shows.
    ZevStat record;
    record.SetMask(stat_mask::kSize | stat_mask::kLastWriteTime);
    file->GetCapabilities(&record);
    EXPECT_EQ(record.Mask(), stat_mask::kName | stat_mask::kSize | stat_mask::kLastWriteTime);
    EXPECT_EQ(record.GetSize(), 10u);
    // The record names the file by the full path it was opened with, so only the tail is compared.
    EXPECT_TRUE(record.GetName().EndsWith(u"/f.bin"));
    // Seek returns the new absolute position: -3 from the end of a 10-byte file gives 7.
    EXPECT_EQ(file->Seek(-3, kSeekEnd, kCurrentVolume), 7u);
    EXPECT_EQ(file->Tell(), 7u);
    // Asking a plain file for volume 3 throws instead of moving.
    EXPECT_THROW(file->Seek(0, kSeekBegin, 3), ZevException);
    ZevPtr<ZevStream> again;
    // Reopen gives a second stream on the same file, and it starts at 7, where the original stood,
    // not at zero.
    file->Reopen(again);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->Tell(), 7u);
}

// A file opened only for reading is read ahead: every mix of seeks and reads, small and large,
// across and at the end of what was read ahead, gives the file's bytes, and the position and
// the end flag stay what a plain descriptor gives.
TEST(ZevFile, ReadAheadGivesTheFilesBytesAtEveryPosition)
{
    ScratchDir dir;
    // Each byte is derived from its offset, so a block served from the wrong place fails the
    // comparison.
    std::string data(200000, '\0');
    for (std::size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<char>((i * 7919u) >> 5);
    test::writeFile(dir / "f.bin", data);
    const auto name = path16(dir / "f.bin");
    // Each step is a seek (offset and origin) followed by a read of count bytes. The steps
    // straddle multiples of 65536, read past the end, seek to 300000 beyond the end, and come back
    // to the start from the end.
    struct Step {
        std::int64_t offset;
        int origin;
        std::uint32_t count;
    } steps[] = {
        {0, kSeekBegin, 30},      {10, kSeekCurrent, 64},     {65500, kSeekBegin, 100},
        {-50, kSeekCurrent, 10},  {5, kSeekBegin, 70000},     {0, kSeekCurrent, 131072},
        {-10, kSeekEnd, 100},     {0, kSeekBegin, 1},         {199999, kSeekBegin, 1},
        {300000, kSeekBegin, 10}, {65536, kSeekBegin, 65536}, {-200000, kSeekEnd, 200000},
    };
    // The whole sequence runs once per share mode, each time on a fresh open, so read ahead is
    // checked both with and without shared writing.
    for (std::uint32_t share : {share::kRead, share::kRead | share::kWrite}) {
        auto file = OpenFile(name.c_str(), access::kRead, share, disposition::kOpenExisting);
        for (const Step &step : steps) {
            // The expected position is computed without trusting Seek. From the beginning it
            // counts from 0, from the current position it counts from Tell before the seek, and
            // from the end it counts from the data size. For example, {-10, kSeekEnd} gives
            // 199990.
            const std::int64_t base = step.origin == kSeekBegin     ? 0
                                      : step.origin == kSeekCurrent ? std::int64_t(file->Tell())
                                                                    : std::int64_t(data.size());
            const auto at = static_cast<std::uint64_t>(base + step.offset);
            ASSERT_EQ(file->Seek(step.offset, step.origin, kCurrentVolume), at);
            std::string got(step.count, '\0');
            const std::uint32_t n = file->Read(got.data(), step.count);
            // Nothing is expected at or past the end; otherwise the expected count is the lesser
            // of the request and what remains. At 199990, asking for 100 gives 10.
            const std::size_t expected =
                at >= data.size() ? 0 : std::min<std::size_t>(step.count, data.size() - at);
            ASSERT_EQ(n, expected) << "at " << at;
            got.resize(n);
            // The min keeps substr's start in range after the seek to 300000, where substr would
            // otherwise throw.
            EXPECT_EQ(got, data.substr(std::min<std::size_t>(at, data.size()), n)) << "at " << at;
            // The position must advance by exactly the bytes returned, whatever was read ahead
            // behind them.
            EXPECT_EQ(file->Tell(), at + n);
            // Bit 0 of the capabilities is set exactly when the last read returned fewer bytes
            // than asked.
            EXPECT_EQ((file->GetCapabilities(nullptr) & 1) != 0, n < step.count) << "at " << at;
        }
        // A seek to a negative absolute position throws.
        EXPECT_THROW(file->Seek(-1, kSeekBegin, kCurrentVolume), ZevException);
        ZevPtr<ZevStream> again;
        // The stream is moved before Reopen, so the reopened stream must read from 1234, the
        // position the caller sees.
        file->Seek(1234, kSeekBegin, kCurrentVolume);
        file->Reopen(again);
        ASSERT_TRUE(again);
        std::string got(4, '\0');
        ASSERT_EQ(again->Read(got.data(), 4), 4u);
        EXPECT_EQ(got, data.substr(1234, 4));
    }
}

// Jumps about a file larger than the blocks kept (as a ZIP reader does, going from header to
// data in name order), with reads of every size, give its bytes wherever blocks are reused.
TEST(ZevFile, ReadAheadGivesTheBytesOverRandomJumps)
{
    ScratchDir dir;
    std::string data(1300001, '\0');
    // Bytes are again derived from the offset, here with a different multiplier and shift.
    for (std::size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<char>((i * 2654435761u) >> 13);
    test::writeFile(dir / "f.bin", data);
    const auto name = path16(dir / "f.bin");
    auto file = OpenFile(name.c_str(), access::kRead, share::kRead, disposition::kOpenExisting);
    // This is a fixed-seed linear congruential generator, so every run takes the same 3000 jumps
    // and a failure reproduces. next keeps the high bits of the state and reduces them modulo the
    // bound.
    std::uint64_t state = 42;
    auto next = [&](std::uint64_t bound) {
        state = state * 6364136223846793005u + 1442695040888963407u;
        return (state >> 33) % bound;
    };
    // The read sizes include 1 and values just below, at and above 65536.
    const std::uint32_t sizes[] = {1, 30, 4096, 65535, 65536, 70000};
    for (int i = 0; i < 3000; ++i) {
        // Mostly near the last position, now and then anywhere, sometimes past the end.
        const std::uint64_t at =
            i % 7 == 0 ? next(data.size() + 100) : (file->Tell() + next(300000)) % data.size();
        const std::uint32_t count = sizes[next(6)];
        // A seek past the end is accepted and returns that position, and the read that follows
        // must give zero bytes.
        ASSERT_EQ(file->Seek(static_cast<std::int64_t>(at), kSeekBegin, kCurrentVolume), at);
        std::string got(count, '\0');
        const std::uint32_t n = file->Read(got.data(), count);
        const std::size_t expected =
            at >= data.size() ? 0 : std::min<std::size_t>(count, data.size() - at);
        ASSERT_EQ(n, expected) << "at " << at;
        got.resize(n);
        ASSERT_EQ(got, data.substr(std::min<std::size_t>(at, data.size()), n)) << "at " << at;
    }
}

// The destination tree answers as the file system does, whether it finds the folder open, walks
// to it, meets a missing folder or has to fall back on the path (a link on the way).
TEST(ZevDestinationTree, StatAnswersAsTheFileSystem)
{
    ScratchDir dir;
    fs::create_directories(dir / "dest/a/b");
    fs::create_directories(dir / "elsewhere");
    test::writeFile(dir / "dest/a/b/f.txt", std::string("12345"));
    test::writeFile(dir / "elsewhere/g.txt", std::string("1"));
    // A folder link inside the tree and a file link beside f.txt are the places where the tree
    // cannot answer from the folders it walked.
    fs::create_directory_symlink(dir / "elsewhere", dir / "dest/a/link");
    fs::create_symlink(dir / "dest/a/b/f.txt", dir / "dest/a/b/l.txt");
    ZevDestinationTree tree(path16(dir / "dest"));
    // The paths cover a plain file, a missing file, a missing folder on the way, a file link, a
    // file reached through a folder link, a folder, a file name with a trailing slash, and a
    // missing top-level folder.
    const char *paths[] = {"a/b/f.txt",    "a/b/missing", "a/nothere/f.txt", "a/b/l.txt",
                           "a/link/g.txt", "a/b",         "a/b/f.txt/",      "missing/x"};
    // The second round asks the same questions after the first has made the tree visit each
    // folder, so the answers must not change once folders are known.
    for (int round = 0; round < 2; ++round) {
        for (const char *p : paths) {
            SCOPED_TRACE(p);
            const ZevString full = path16(dir / "dest" / p);
            ZevStat mine, theirs;
            mine.SetMask(stat_mask::kAll);
            theirs.SetMask(stat_mask::kAll);
            const bool found = tree.Stat(mine, full);
            // Whether the entry is found must match the plain FileSystem Stat. The fields are
            // compared only when both found it.
            ASSERT_EQ(found, FileSystem().Stat(theirs, full.c_str(), nullptr));
            if (!found)
                continue;
            EXPECT_EQ(mine.Mask(), theirs.Mask());
            EXPECT_EQ(mine.GetName(), theirs.GetName());
            EXPECT_EQ(mine.GetSize(), theirs.GetSize());
            EXPECT_EQ(mine.attributes, theirs.attributes);
            // Times are compared in whole Unix seconds through ToUnixTime.
            EXPECT_EQ(mine.GetTime(kTimeLastWrite).ToUnixTime(),
                      theirs.GetTime(kTimeLastWrite).ToUnixTime());
        }
    }
}

TEST(ZevFile, OpenErrorsAndParentCreation)
{
    ScratchDir dir;
    // Neither x nor y exists yet.
    const auto deep = path16(dir / "x" / "y" / "file.txt");
    std::int32_t code = 0;
    // With the code out-parameter, a failed open returns null and sets the code. Without
    // kCreateParents, the missing parents give 302, the code ENOENT maps to.
    auto none = OpenFile(deep.c_str(), access::kWrite, 0, disposition::kCreateAlways, &code);
    EXPECT_FALSE(none);
    EXPECT_EQ(code, 302);
    try {
        OpenFile(deep.c_str(), access::kRead, 0, disposition::kOpenExisting);
        FAIL();
    } catch (const ZevFileException &e) {
        EXPECT_EQ(e.code, 302);
        EXPECT_EQ(e.text, deep);
        EXPECT_EQ(e.systemError, static_cast<std::uint32_t>(ENOENT));
    }
    // kCreateParents makes x and y first, then the file, so the same path now opens.
    auto file = OpenFile(deep.c_str(), access::kWrite, 0,
                         disposition::kCreateAlways | disposition::kCreateParents);
    EXPECT_EQ(file->Write("abc", 3), 3u);
    file->Close();
    EXPECT_EQ(fs::file_size(dir / "x" / "y" / "file.txt"), 3u);
    // An empty name is refused by throwing, not by a null return.
    EXPECT_THROW(OpenFile(u"", access::kRead, 0, disposition::kOpenExisting), ZevException);
    // A folder is not a file.
    EXPECT_FALSE(
        OpenFile(path16(dir.path()).c_str(), access::kRead, 0, disposition::kOpenExisting, &code));
    EXPECT_EQ(code, 307);
}

TEST(ZevFile, FullDiskGivesAShortCount)
{
    std::int32_t code = 0;
    // On Linux, /dev/full accepts opens and fails every write with ENOSPC. The test skips where
    // the device cannot be opened.
    auto full = OpenFile(u"/dev/full", access::kWrite, 0, disposition::kOpenExisting, &code);
    if (!full)
        GTEST_SKIP() << "/dev/full is not available";
    std::vector<std::uint8_t> data(5000, 'x');
    // By default a full device gives a short count, less than the 5000 asked for, instead of an
    // exception.
    EXPECT_LT(full->Write(data.data(), static_cast<std::uint32_t>(data.size())), 5000u);

    // A caller with no next volume asks for the failure itself: 306, naming the file.
    auto strict = OpenFile(u"/dev/full", access::kWrite, 0, disposition::kOpenExisting, &code,
                           nullptr, file_option::kFailWhenFull);
    ASSERT_TRUE(strict);
    try {
        strict->Write(data.data(), static_cast<std::uint32_t>(data.size()));
        ADD_FAILURE() << "a full device took everything";
    } catch (const ZevFileException &e) {
        EXPECT_EQ(e.code, 306);
        EXPECT_EQ(e.systemError, static_cast<std::uint32_t>(ENOSPC));
        EXPECT_EQ(e.text.Utf8(), "/dev/full");
    }
}

// The last component opened for extraction is never followed: a link there is replaced.
TEST(ZevFile, NoFollowReplacesALinkInsteadOfWritingThroughIt)
{
    // The link lives in dir and points at a file in outside, whose content must survive every
    // pass.
    ScratchDir dir, outside;
    test::writeFile(outside / "victim", std::string("precious"));
    fs::create_symlink(outside / "victim", dir / "link");
    // The link is recreated at the top of each pass, because the previous pass replaced it with a
    // regular file and removed that.
    for (std::uint32_t disp : {disposition::kCreateAlways, disposition::kOpenAlways}) {
        SCOPED_TRACE(disp);
        if (!fs::is_symlink(dir / "link"))
            fs::create_symlink(outside / "victim", dir / "link");
        // With kNoFollow the open acts on the link itself: after the write, dir/link is a regular
        // file and the target still holds its eight bytes.
        auto file = OpenFile(path16(dir / "link").c_str(), access::kReadWrite, 0,
                             disp | disposition::kNoFollow);
        file->Write("new", 3);
        file->Close();
        EXPECT_FALSE(fs::is_symlink(dir / "link"));
        // Removing the regular file lets the next pass make a fresh link.
        fs::remove(dir / "link");
    }
    EXPECT_EQ(test::readFile(outside / "victim"),
              std::vector<std::uint8_t>({'p', 'r', 'e', 'c', 'i', 'o', 'u', 's'}));
    // A new file never replaces anything: the link still answers "exists".
    fs::create_symlink(outside / "victim", dir / "link");
    std::int32_t code = 0;
    // kCreateNew on a name that is a link fails with 301, EEXIST's code, rather than opening or
    // replacing it.
    EXPECT_FALSE(OpenFile(path16(dir / "link").c_str(), access::kReadWrite, 0,
                          disposition::kCreateNew | disposition::kNoFollow, &code));
    EXPECT_EQ(code, 301);
}

// Times and attributes by path never pass through a link at the end of it.
TEST(ZevFileSystem, AttributesAndTimesLeaveALinksTargetAlone)
{
    ScratchDir dir;
    test::writeFile(dir / "target", std::string("t"));
    // The target starts at 0644, so any change made through the link would show in its mode.
    fs::permissions(dir / "target", fs::perms(0644));
    fs::create_symlink(dir / "target", dir / "link");
    FileSystem().SetAttributes(path16(dir / "link").c_str(), attr::kReadOnly);
    ZevStat record;
    // A zero mask with only the last-write time set is the same form that
    // TimesOnOpenAndDeleteOnClose passes to OpenFile, where the time is applied.
    record.SetMask(0);
    record.SetTime(kTimeLastWrite, ZevTime::FromUnixTime(1000000000));
    FileSystem().SetFileInfo(path16(dir / "link").c_str(), record);
    struct stat st {};
    // stat follows the link, so both checks read the target's own mode and time.
    ASSERT_EQ(stat((dir / "target").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0644u);
    EXPECT_NE(st.st_mtime, 1000000000);
}

// Folder creation is a loop: a deep path needs no stack per level.
TEST(ZevFileSystem, DeepFoldersOnASmallStack)
{
    ScratchDir dir;
    std::string deep = dir.path().string();
    // Appending "/d" until the path reaches 1200 characters gives hundreds of levels under the
    // scratch folder.
    while (deep.size() < 1200)
        deep += "/d";
    struct Job {
        std::string path;
        bool made = false;
    } job{deep};
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    // The worker thread gets only a 64 KiB stack, so CreateDirectories must make every level
    // within it.
    pthread_attr_setstacksize(&attributes, 64 * 1024);
    pthread_t thread;
    ASSERT_EQ(pthread_create(
                  &thread, &attributes,
                  [](void *user) -> void * {
                      auto *j = static_cast<Job *>(user);
                      j->made =
                          FileSystem().CreateDirectories(ZevString::FromUtf8(j->path).c_str());
                      return nullptr;
                  },
                  &job),
              0);
    // Joining before reading job.made makes the worker's result visible to this thread.
    pthread_join(thread, nullptr);
    pthread_attr_destroy(&attributes);
    EXPECT_TRUE(job.made);
    EXPECT_TRUE(fs::is_directory(deep));
    // Removed here, level by level: the scratch folder's own clean-up is slow on deep trees.
    while (deep.size() > dir.path().string().size()) {
        rmdir(deep.c_str());
        deep.resize(deep.find_last_of('/'));
    }
}

TEST(ZevFile, TimesOnOpenAndDeleteOnClose)
{
    ScratchDir dir;
    ZevStat record;
    // Passing this record to OpenFile with kCreateAlways sets the new file's write time, which is
    // checked after Close.
    record.SetMask(0);
    record.SetTime(kTimeLastWrite, ZevTime::FromUnixTime(1000000000));
    const auto name = path16(dir / "t");
    auto file =
        OpenFile(name.c_str(), access::kWrite, 0, disposition::kCreateAlways, nullptr, &record);
    file->Close();
    struct stat st {};
    ASSERT_EQ(stat((dir / "t").c_str(), &st), 0);
    EXPECT_EQ(st.st_mtime, 1000000000);

    // The temporary file's name is read back through GetCapabilities. It must exist while open and
    // be gone once Close runs.
    auto temp = CreateTempFile(path16(dir.path()).c_str());
    ZevStat info;
    info.SetMask(0);
    temp->GetCapabilities(&info);
    const fs::path tempPath = info.GetName().Utf8();
    // rfind at position 0 only tests that the name begins with "Zev".
    EXPECT_EQ(tempPath.filename().string().rfind("Zev", 0), 0u) << tempPath;
    EXPECT_TRUE(fs::exists(tempPath));
    temp->Close();
    EXPECT_FALSE(fs::exists(tempPath));
}

TEST(ZevFileSystem, DirectoriesAndAttributes)
{
    ScratchDir dir;
    ZevFileSystem &fsys = FileSystem();
    ZevString levels = path16(dir / "a" / "b" / "c");
    // The trailing slash checks that CreateDirectories accepts a path ending in a separator.
    levels.Append(u"/");
    EXPECT_TRUE(fsys.CreateDirectories(levels.c_str()));
    EXPECT_TRUE(fsys.CreateDirectories(levels.c_str())) << "existing levels succeed";
    EXPECT_TRUE(fsys.IsDirectory(path16(dir / "a" / "b" / "c").c_str()));

    // A tree with hidden and read-only files and a read-only folder goes away entirely.
    test::writeFile(dir / "a" / ".hidden", std::string("h"));
    test::writeFile(dir / "a" / "b" / "ro.txt", std::string("r"));
    fsys.SetAttributes(path16(dir / "a" / "b" / "ro.txt").c_str(), attr::kReadOnly);
    std::uint32_t attributes = 0;
    ASSERT_TRUE(fsys.GetAttributes(attributes, path16(dir / "a" / "b" / "ro.txt").c_str()));
    // A regular file reports kArchive along with kReadOnly, a dot-named file reports kHidden, and
    // a folder reports only kDirectory.
    EXPECT_EQ(attributes, attr::kReadOnly | attr::kArchive);
    ASSERT_TRUE(fsys.GetAttributes(attributes, path16(dir / "a" / ".hidden").c_str()));
    EXPECT_EQ(attributes, attr::kHidden | attr::kArchive);
    ASSERT_TRUE(fsys.GetAttributes(attributes, path16(dir / "a").c_str()));
    EXPECT_EQ(attributes, attr::kDirectory);
    // With b at 0555 its entries cannot be unlinked as they are. RemoveDirectory with true must
    // still remove a, b, c, the hidden file and ro.txt.
    chmod((dir / "a" / "b").c_str(), 0555);
    EXPECT_TRUE(fsys.RemoveDirectory(path16(dir / "a").c_str(), true));
    EXPECT_FALSE(fs::exists(dir / "a"));

    // Deleting a read-only file works; deleting a missing one reports false without throwing.
    test::writeFile(dir / "ro", std::string("x"));
    fsys.SetAttributes(path16(dir / "ro").c_str(), attr::kReadOnly);
    // DeleteFile removes a read-only file and returns true. The same call on the now-missing file
    // returns false, and a null path throws.
    EXPECT_TRUE(fsys.DeleteFile(path16(dir / "ro").c_str()));
    EXPECT_FALSE(fsys.DeleteFile(path16(dir / "ro").c_str()));
    EXPECT_THROW(fsys.DeleteFile(nullptr), ZevException);
}

TEST(ZevFileSystem, StatPathsAndMoves)
{
    ScratchDir dir;
    ZevFileSystem &fsys = FileSystem();
    test::writeFile(dir / "s.txt", std::string("12345"));
    ZevStat record;
    record.SetMask(stat_mask::kSize | stat_mask::kAttributes);
    // The name Stat reports is only the last component, unlike the full path a file's
    // GetCapabilities gives, and kName is again added to the mask.
    ASSERT_TRUE(fsys.Stat(record, path16(dir / "s.txt").c_str(), nullptr));
    EXPECT_EQ(record.Mask(), stat_mask::kName | stat_mask::kSize | stat_mask::kAttributes);
    EXPECT_EQ(record.GetName(), u"s.txt");
    EXPECT_EQ(record.GetSize(), 5u);
    EXPECT_FALSE(fsys.Stat(record, path16(dir / "none").c_str(), nullptr));

    ZevString full;
    // Neither a nor b exists, so "." and ".." are resolved on the text against the current
    // directory: a/./b/../c becomes cwd/a/c.
    fsys.GetFullPath(full, u"a/./b/../c");
    ZevString cwd;
    fsys.GetCurrentDirectory(cwd);
    EXPECT_TRUE(full.StartsWith(cwd.c_str()));
    EXPECT_TRUE(full.EndsWith(u"/a/c"));

    EXPECT_TRUE(fsys.MoveFile(path16(dir / "s.txt").c_str(), path16(dir / "t.txt").c_str()));
    EXPECT_TRUE(fs::exists(dir / "t.txt"));
    // A missing source throws ZevFileException rather than returning false.
    EXPECT_THROW(fsys.MoveFile(path16(dir / "missing").c_str(), path16(dir / "u").c_str()),
                 ZevFileException);

    ZevString temp;
    fsys.GetTempPath(temp);
    EXPECT_TRUE(temp.EndsWithChar(u'/'));
    std::uint64_t free = 0;
    EXPECT_TRUE(fsys.GetFreeSpace(path16(dir.path()).c_str(), free));
    EXPECT_GT(free, 0u);
    ZevString serial;
    // Volume 0 answers false without a serial, while volume 1 throws.
    EXPECT_FALSE(fsys.GetVolumeSerial(serial, 0));
    EXPECT_THROW(fsys.GetVolumeSerial(serial, 1), ZevException);
    // The drive type comes from the path alone: a path under /media/usb need not exist to be
    // classed removable.
    EXPECT_EQ(fsys.GetDriveType(u"/media/usb/x"), kDriveRemovable);
}

TEST(CopyStream, SizesZeroAndAll)
{
    ScratchDir dir;
    auto data = test::makeRandom(100000);
    test::writeFile(dir / "src", data);
    auto source =
        OpenFile(path16(dir / "src").c_str(), access::kRead, 0, disposition::kOpenExisting);
    auto target =
        OpenFile(path16(dir / "dst").c_str(), access::kWrite, 0, disposition::kCreateAlways);
    // Both counters start at 9, so a copy of zero bytes must write zero into them, not leave them.
    std::uint64_t read = 9, written = 9;
    source->CopyTo(target.get(), 0, &read, &written);
    EXPECT_EQ(read, 0u);
    EXPECT_EQ(written, 0u);
    source->CopyTo(target.get(), kCopyAll, &read, &written);
    EXPECT_EQ(read, data.size());
    EXPECT_EQ(written, data.size());
    target->Close();
    EXPECT_EQ(test::readFile(dir / "dst"), data);
    // A null target throws even when only one byte is asked for.
    EXPECT_THROW(source->CopyTo(nullptr, 1, nullptr, nullptr), ZevException);
}

} // namespace
} // namespace zev
