// Changing and saving ZIP archives: adding trees, the update and overwrite modes, renaming,
// deleting with raw copies of the rest, comments, and saves that fail (cancel at any
// notification, a full disk, a short-writing stream) leaving the original byte for byte.
// Wiping is observed through its notifications.
#include "zip/zip_test_util.h"

#include "engine/archive_update.h"
#include "formats/archive_update_open.h"
#include "io/file_system.h"

#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zev::ziptest {
namespace {

namespace fs = std::filesystem;

// Holds one archive opened for update. Members are built in declaration order, so `root` exists
// before `context` is made from it, and both exist before the constructor body opens the archive.
struct Update {
    ZevPtr<ZevRootObject> root = CreateRootObject(0, u"update");
    ZevPtr<ZevArchiveContext> context = CreateArchiveContext(root.get());
    ZevPtr<ZevWritableArchive> archive;

    explicit Update(const fs::path &path)
    {
        // A path with no file yet opens as a new archive, as the tests that save to fresh scratch
        // paths rely on.
        archive = OpenArchiveForUpdate(root.get(), context.get(),
                                       ZevString::FromUtf8(path.string()).c_str(), 0);
    }
    // Returns the number of entries the call added, which the tests compare. `stored` is the name
    // the path gets inside the archive; recursion is on by default.
    std::uint32_t add(const fs::path &path, const std::string &stored,
                      std::uint32_t flags = add_flag::kRecurse)
    {
        return archive->AddFile(context.get(), ZevString::FromUtf8(path.string()).c_str(),
                                ZevString::FromUtf8(stored).c_str(), nullptr, nullptr, flags);
    }
    // With a null target the save goes to the path the archive was opened from, which the tests
    // then read back.
    void save(ZevSaveOptions *options = nullptr) { archive->Save(context.get(), nullptr, options); }
};

// Sorted so that the comparisons do not depend on the order in which entries are stored.
std::vector<std::string> sortedNames(const fs::path &archive)
{
    Opened opened;
    opened.openFile(archive);
    auto names = opened.names();
    std::sort(names.begin(), names.end());
    return names;
}

// Lists only the top level of `dir`, sorted; the tests use it to see that no temporary file is
// left next to the archive.
std::vector<std::string> folderListing(const fs::path &dir)
{
    std::vector<std::string> out;
    for (const auto &e : fs::directory_iterator(dir))
        out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
}

// A tree: two files, a folder with a file, an empty folder and a symbolic link.
void makeTree(const fs::path &dir)
{
    fs::create_directories(dir / "sub" / "empty");
    test::writeFile(dir / "a.txt", test::makeText(20000));
    test::writeFile(dir / "b.bin", test::makeBinary(5000));
    test::writeFile(dir / "sub" / "c.txt", std::string("inner\n"));
    fs::create_symlink("a.txt", dir / "link");
}

TEST(ZipSave, NewArchiveFromATreeThenChangedAndSavedAgain)
{
    test::ScratchDir dir;
    makeTree(dir / "tree");
    const fs::path path = dir / "out.zip";
    {
        Update u(path);
        EXPECT_EQ(u.archive->GetState(false) & 0x07, 0x05u); // new: changeable, save as
        // 7 entries: the folder tree/, a.txt, b.bin, link, sub/, sub/c.txt and the empty
        // sub/empty/, as listed after the save.
        EXPECT_EQ(u.add(dir / "tree", "tree"), 7u);
        u.save();
    }
    EXPECT_EQ(sortedNames(path),
              (std::vector<std::string>{"tree/", "tree/a.txt", "tree/b.bin", "tree/link",
                                        "tree/sub/", "tree/sub/c.txt", "tree/sub/empty/"}));
    {
        Update u(path);
        // Opened from an existing file, the test expects 0x07 in the low bits and bit 0x10 clear
        // until something changes.
        EXPECT_EQ(u.archive->GetState(false) & 0x17, 0x07u);
        test::writeFile(dir / "new.txt", std::string("new file\n"));
        EXPECT_EQ(u.add(dir / "new.txt", "new.txt"), 1u);
        // Renaming the folder carries its contents along: sub/c.txt and sub/empty/ become
        // moved/c.txt and moved/empty/.
        EXPECT_EQ(u.archive->DeleteEntries(u"tree/b.bin"), 1u);
        u.archive->RenameEntry(u"tree/sub", u"moved");
        u.archive->SetComment(u"a comment");
        // The test expects bit 0x10 set after these changes and clear once the save has gone
        // through.
        EXPECT_EQ(u.archive->GetState(false) & 0x10, 0x10u);
        u.save();
        EXPECT_EQ(u.archive->GetState(false) & 0x10, 0u);
    }
    EXPECT_EQ(sortedNames(path),
              (std::vector<std::string>{"moved/", "moved/c.txt", "moved/empty/", "new.txt", "tree/",
                                        "tree/a.txt", "tree/link"}));
    Opened opened;
    opened.openFile(path);
    EXPECT_EQ(ZevString(opened.handle->GetArchiveComment()).Utf8(), "a comment");
    test::ScratchDir out;
    opened.extract(out.path());
    // The unchanged a.txt still extracts to its original bytes after the save rewrote the archive.
    EXPECT_EQ(test::readFile(out / "tree/a.txt"), test::makeText(20000));
    // Only the archive is left: no temporary file stays behind.
    EXPECT_EQ(folderListing(dir.path()), (std::vector<std::string>{"new.txt", "out.zip", "tree"}));
}

TEST(ZipSave, UpdateAndOverwriteModesDecideAboutExistingEntries)
{
    test::ScratchDir dir;
    test::writeFile(dir / "f.txt", std::string("first\n"));
    const fs::path path = dir / "a.zip";
    {
        Update u(path);
        u.add(dir / "f.txt", "f.txt");
        u.save();
    }
    const Bytes original = test::readFile(path);
    test::writeFile(dir / "f.txt", std::string("second\n"));
    test::writeFile(dir / "g.txt", std::string("other\n"));
    struct Case {
        const char *label;
        std::uint32_t update, overwrite;
        std::uint32_t addedF, addedG;
        std::int64_t touch; // seconds added to f.txt's time before adding
    };
    // Each case restores the archive's original bytes and opens it afresh, so no case sees another
    // case's adds. No case saves; only the counts the adds return are compared.
    const Case cases[] = {
        {"overwrite 0 keeps the entry", kUpdateAll, kOverwriteSkip, 0, 1, 0},
        {"overwrite 2 replaces it", kUpdateAll, kOverwriteReplace, 1, 1, 0},
        {"freshen adds no new file", kUpdateFreshen, kOverwriteSkip, 1, 0, 100},
        {"freshen keeps what is not newer", kUpdateFreshen, kOverwriteSkip, 0, 0, -100},
        {"update adds new files and newer ones", kUpdateNewer, kOverwriteSkip, 1, 1, 100},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.label);
        test::writeFile(path, original);
        Update u(path);
        // f.txt's time is set relative to the archive file's time, which comes after f.txt was
        // first stored. +100 s is therefore newer than the stored entry; -100 s is older as long
        // as less than 100 s have passed since then.
        const auto then = fs::last_write_time(path) + std::chrono::seconds(c.touch);
        fs::last_write_time(dir / "f.txt", then);
        u.archive->Options()->SetUpdateMode(c.update);
        u.archive->Options()->SetOverwriteMode(c.overwrite);
        EXPECT_EQ(u.add(dir / "f.txt", "f.txt"), c.addedF);
        EXPECT_EQ(u.add(dir / "g.txt", "g.txt"), c.addedG);
    }
}

TEST(ZipSave, RefusesWildcardsTakenNamesAndTheArchiveItself)
{
    test::ScratchDir dir;
    test::writeFile(dir / "f.txt", std::string("x"));
    test::writeFile(dir / "g.txt", std::string("y"));
    const fs::path path = dir / "a.zip";
    Update u(path);
    u.add(dir / "f.txt", "f.txt");
    u.add(dir / "g.txt", "g.txt");
    u.save();
    // Returns the engine code a call throws, or 0 when it returns.
    auto code = [](auto &&call) {
        try {
            call();
        } catch (const ZevException &e) {
            return e.code;
        }
        return 0;
    };
    EXPECT_EQ(code([&] {
                  u.archive->AddFile(u.context.get(), u"/tmp/*.txt", nullptr, nullptr, nullptr, 0);
              }),
              err::kInvalidName);
    EXPECT_EQ(code([&] { u.archive->RenameEntry(u"f.txt", u"g.txt"); }), err::kEntryExists);
    EXPECT_EQ(code([&] { u.archive->RenameEntry(u"f.txt", u"h?.txt"); }), err::kInvalidName);
    EXPECT_EQ(code([&] { u.archive->RenameEntry(u"none", u"h.txt"); }), err::kEntryMissing);
    // Adding the archive's own file adds nothing; the call returns 0 instead of throwing.
    EXPECT_EQ(u.add(path, "self.zip"), 0u);
}

// Local header and data of each entry (from the signature to the end of the data).
std::map<std::string, Bytes> localRecordsOf(const fs::path &path)
{
    // The whole file is read first, and each record is cut from these bytes at its entry's local
    // header offset.
    const Bytes bytes = test::readFile(path);
    Opened opened;
    opened.openFile(path);
    std::map<std::string, Bytes> out;
    ZevPtr<ZevItemEnumerator> items;
    opened.handle->Enumerate(items, item_kind::kAll, true, 0);
    while (items->HasNext()) {
        auto *entry = zip::ZevZipArchive::EntryOf(items->Next());
        ZevString name;
        entry->GetName(name, 0, true);
        const std::size_t at = entry->LocalHeaderOffset();
        // A local header is 30 fixed bytes plus the name and extra lengths stored at +26 and +28.
        // Adding the compressed size reaches the end of the data, so a data descriptor after it is
        // not part of the record.
        const std::size_t length = 30 + (bytes[at + 26] | bytes[at + 27] << 8) +
                                   (bytes[at + 28] | bytes[at + 29] << 8) +
                                   entry->GetCompressedSize();
        out[name.Utf8()] = Bytes(bytes.begin() + at, bytes.begin() + at + length);
    }
    return out;
}

TEST(ZipSave, DeletingOneOfThreeCopiesTheOtherTwoByteForByte)
{
    if (!test::haveProgram("zip"))
        GTEST_SKIP() << "zip is not installed";
    test::ScratchDir dir;
    for (const char *name : {"one.txt", "two.txt", "three.txt"})
        test::writeFile(dir / name, test::makeText(3000, name[1]));
    const fs::path path = dir / "peer.zip";
    // The archive comes from zip, so records that match afterwards show they were copied as they
    // were, not rewritten.
    ASSERT_EQ(test::runCommand("cd " + dir.path().string() +
                               " && zip -q -X- peer.zip one.txt two.txt three.txt"),
              0);
    const auto before = localRecordsOf(path);
    Update u(path);
    EXPECT_EQ(u.archive->DeleteEntries(u"two.txt"), 1u);
    u.save();
    const auto after = localRecordsOf(path);
    ASSERT_EQ(after.size(), 2u);
    // one.txt lies before the deleted entry and three.txt after it. three.txt must keep every byte
    // of its record even though it now starts at a smaller offset.
    EXPECT_EQ(after.at("one.txt"), before.at("one.txt"));
    EXPECT_EQ(after.at("three.txt"), before.at("three.txt"));
    if (test::haveProgram("unzip")) {
        EXPECT_EQ(test::runCommand("unzip -tq " + path.string()), 0);
    }
}

// Answers 4 at the n-th notification (begin or progress) it sees.
class CancelAt final : public ZevImpl<ZevProgressListener> {
public:
    // `n` counts from 1. seen starts at 0 and only grows, so a value it never reaches, such as -1,
    // turns the listener into a pure counter.
    explicit CancelAt(int n) : m_n(n) {}
    std::int32_t OnBegin(ZevObject *, ZevObject *, std::int32_t, const char16_t *,
                         std::uint64_t) override
    {
        return step();
    }
    std::int32_t OnProgress(ZevObject *, ZevObject *, std::int32_t, const char16_t *, std::uint64_t,
                            std::uint64_t) override
    {
        return step();
    }
    std::int32_t OnEnd(ZevObject *, ZevObject *, std::int32_t, const char16_t *,
                       std::int32_t) override
    {
        // End notifications are neither counted nor cancelled.
        return 0;
    }
    int seen = 0;

private:
    // `seen` grows on every begin and progress call. With n = 3, the third such call answers
    // kAnswerCancel and every later call answers 0.
    std::int32_t step() { return ++seen == m_n ? kAnswerCancel : 0; }
    int m_n;
};

TEST(ZipSave, ACancelAtAnyNotificationLeavesTheOriginalByteForByte)
{
    test::ScratchDir dir;
    makeTree(dir / "tree");
    test::writeFile(dir / "tree" / "big.txt", test::makeText(300000));
    const fs::path path = dir / "a.zip";
    {
        Update u(path);
        u.add(dir / "tree" / "a.txt", "a.txt");
        u.save();
    }
    const Bytes original = test::readFile(path);
    // How many notifications a whole save gives.
    int total = 0;
    {
        // The same add is saved to a copy to count the notifications of one whole save without
        // touching a.zip. The copy is removed so that the folder listing below stays exact.
        Update u(path);
        auto counter = ZevMake<CancelAt>(-1);
        u.context->AddProgressListener(counter.get());
        u.add(dir / "tree", "tree");
        test::writeFile(dir / "copy.zip", original);
        u.archive->Save(u.context.get(), ZevString::FromUtf8((dir / "copy.zip").string()).c_str(),
                        nullptr);
        total = counter->seen;
        fs::remove(dir / "copy.zip");
    }
    // Requiring more than 10 notifications ensures the loop below cancels at many different
    // stages.
    ASSERT_GT(total, 10);
    // For each n, a fresh update cancels at the n-th notification. The save must throw kCancelled
    // and leave a.zip's bytes and the folder listing exactly as before, so no temporary or
    // half-written file remains at any stage.
    for (int n = 1; n <= total; ++n) {
        SCOPED_TRACE(n);
        Update u(path);
        u.add(dir / "tree", "tree");
        auto cancel = ZevMake<CancelAt>(n);
        u.context->AddProgressListener(cancel.get());
        try {
            u.save();
            ADD_FAILURE() << "the save went through";
        } catch (const ZevException &e) {
            EXPECT_EQ(e.code, err::kCancelled);
        }
        EXPECT_EQ(test::readFile(path), original);
        EXPECT_EQ(folderListing(dir.path()), (std::vector<std::string>{"a.zip", "tree"}));
    }
}

// Takes `limit` bytes, then reports a full volume.
class ShortWriter final : public ZevImpl<ZevStream> {
public:
    // Accepts writes until `limit` bytes in total, then returns fewer bytes than asked (0 once
    // full) without throwing, so the save must detect the short count itself. Reading, seeking and
    // resizing throw, so the save can only write forward.
    explicit ShortWriter(std::uint64_t limit) : m_limit(limit) {}
    std::uint32_t Read(void *, std::uint32_t) override { throw ZevException(err::kReadOfWriter); }
    std::uint32_t Write(const void *, std::uint32_t count) override
    {
        // The min keeps m_at at most m_limit. With limit 10 and a 16-byte write, 10 bytes are
        // taken and every later write takes 0.
        const auto n = static_cast<std::uint32_t>(std::min<std::uint64_t>(count, m_limit - m_at));
        m_at += n;
        return n;
    }
    void Flush() override {}
    std::uint64_t Seek(std::int64_t, int, std::int32_t) override
    {
        throw ZevException(err::kBadSeek);
    }
    // Tell reports the bytes taken so far, the only position this stream keeps.
    std::uint64_t Tell() override { return m_at; }
    std::int32_t GetVolumeIndex() override { return 0; }
    std::int32_t GetVolumeCount() override { return 1; }
    bool IsOpen() override { return true; }
    void Reopen(ZevPtr<ZevStream> &out) override { out.reset(); }
    void Close() override {}
    void SetSize(std::uint64_t) override { throw ZevException(err::kCannotSetSize); }
    std::uint32_t GetCapabilities(ZevStat *) override { return cap::kWritable; }
    void SetSizeRelative(std::int64_t) override { throw ZevException(err::kCannotSetSize); }
    void CopyTo(ZevStream *target, std::uint64_t size, std::uint64_t *read,
                std::uint64_t *written) override
    {
        CopyStream(*this, target, size, read, written);
    }

private:
    std::uint64_t m_limit;
    std::uint64_t m_at = 0;
};

TEST(ZipSave, AShortWritingOutputFailsTheSaveWithoutTouchingTheArchive)
{
    test::ScratchDir dir;
    makeTree(dir / "tree");
    const fs::path path = dir / "a.zip";
    {
        Update u(path);
        u.add(dir / "tree", "tree");
        u.save();
    }
    const Bytes original = test::readFile(path);
    // The full size of the changed archive, measured by a save into memory, bounds the limits
    // below.
    std::uint64_t size = 0;
    {
        Update u(path);
        u.archive->DeleteEntries(u"tree/b.bin");
        auto memory = CreateMemoryStream();
        u.archive->SaveTo(u.context.get(), memory.get(), nullptr);
        size = memory->Bytes().size();
    }
    // Limits of 0, 10, half the size and one byte short. Each is below the full size, so every
    // save runs out of room at a different point, the last only at its final byte.
    for (std::uint64_t limit : {std::uint64_t(0), std::uint64_t(10), size / 2, size - 1}) {
        SCOPED_TRACE(limit);
        Update u(path);
        u.archive->DeleteEntries(u"tree/b.bin");
        auto out = ZevMake<ShortWriter>(limit);
        try {
            u.archive->SaveTo(u.context.get(), out.get(), nullptr);
            ADD_FAILURE() << "the save went through";
        } catch (const ZevException &e) {
            EXPECT_EQ(e.code, err::kShortWrite);
        }
        // SaveTo writes to the stream, not the file, yet the file must still hold its original
        // bytes after each failure.
        EXPECT_EQ(test::readFile(path), original);
    }
}

TEST(ZipSave, AFullDiskFailsWith310AndKeepsTheArchive)
{
    test::ScratchDir dir;
    const fs::path mount = dir / "small";
    fs::create_directories(mount);
    // geteuid is checked first, so a run without root skips without even trying mount.
    if (::geteuid() != 0 || ::mount("tmpfs", mount.c_str(), "tmpfs", 0, "size=128k") != 0)
        GTEST_SKIP() << "no small tmpfs (needs root)";
    // Declared after the skip, so it exists only once the mount has succeeded. Its destructor
    // unmounts on every way out, including FAIL's early return.
    struct Unmount {
        fs::path p;
        ~Unmount() { ::umount(p.c_str()); }
    } unmount{mount};
    const fs::path path = mount / "a.zip";
    test::writeFile(dir / "small.txt", test::makeText(1000));
    {
        Update u(path);
        u.add(dir / "small.txt", "small.txt");
        u.save();
    }
    const Bytes original = test::readFile(path);
    // 200000 random bytes do not compress, so the new archive cannot fit in the 128k tmpfs next to
    // the original.
    test::writeFile(dir / "big.bin", test::makeRandom(200000));
    Update u(path);
    u.add(dir / "big.bin", "big.bin");
    try {
        u.save();
        FAIL() << "the save went through";
    } catch (const ZevException &e) {
        EXPECT_EQ(e.code, err::kNoSpace);
    }
    EXPECT_EQ(test::readFile(path), original);
    EXPECT_EQ(folderListing(mount), std::vector<std::string>{"a.zip"});
}

// Reads the whole file at the end of every pass.
class PassWatch final : public ZevImpl<ZevProgressListener> {
public:
    // `size` is the file's length; a progress count at each multiple of it marks the end of a
    // pass.
    PassWatch(fs::path path, std::uint64_t size) : m_path(std::move(path)), m_size(size) {}
    std::int32_t OnBegin(ZevObject *, ZevObject *, std::int32_t operation, const char16_t *,
                         std::uint64_t total) override
    {
        // Only overwrite operations are recorded; `totals` gets the total each one announces at
        // its begin.
        if (operation == op::kOverwrite)
            totals.push_back(total);
        return 0;
    }
    std::int32_t OnProgress(ZevObject *, ZevObject *, std::int32_t operation, const char16_t *,
                            std::uint64_t done, std::uint64_t) override
    {
        // At each multiple of `m_size` the file is read back. If its length is unchanged and every
        // byte equals the first, that byte is recorded; otherwise -1 is recorded.
        if (operation == op::kOverwrite && done % m_size == 0) {
            const Bytes now = test::readFile(m_path);
            const bool uniform =
                std::all_of(now.begin(), now.end(), [&](std::uint8_t b) { return b == now[0]; });
            passes.push_back(uniform && now.size() == m_size ? now[0] : -1);
        }
        return 0;
    }
    std::int32_t OnEnd(ZevObject *, ZevObject *, std::int32_t, const char16_t *,
                       std::int32_t) override
    {
        return 0;
    }
    std::vector<int> passes;
    std::vector<std::uint64_t> totals;

private:
    fs::path m_path;
    std::uint64_t m_size;
};

TEST(ZipSave, WipeModeTwoOverwritesSevenTimesBeforeTheFileGoes)
{
    test::ScratchDir dir;
    const fs::path file = dir / "secret.txt";
    test::writeFile(file, test::makeText(70000));
    auto root = CreateRootObject(0, u"wipe");
    auto context = CreateArchiveContext(root.get());
    auto watch = ZevMake<PassWatch>(file, 70000);
    context->AddProgressListener(watch.get());
    // Mode 2 overwrites the 70000 bytes seven times: one begin with a total of 490000 and one
    // reading after each pass.
    EXPECT_TRUE(WipePath(context.get(), nullptr, ZevString::FromUtf8(file.string()).c_str(), 2));
    // The fill byte read back after each pass must follow this order, and the file must be gone
    // after the last pass.
    EXPECT_EQ(watch->passes, (std::vector<int>{0x00, 0x00, 0x00, 0xFF, 0xFF, 0xFF, 0xF6}));
    EXPECT_EQ(watch->totals, std::vector<std::uint64_t>{7 * 70000});
    EXPECT_FALSE(fs::exists(file));

    test::writeFile(file, test::makeText(1000));
    auto once = ZevMake<PassWatch>(file, 1000);
    // The first watcher is removed so that only `once` sees the mode 1 wipe.
    context->RemoveAllProgressListeners();
    context->AddProgressListener(once.get());
    EXPECT_TRUE(WipePath(context.get(), nullptr, ZevString::FromUtf8(file.string()).c_str(), 1));
    ASSERT_EQ(once->passes.size(), 1u);
    // Mode 1 makes a single pass. Any fill byte is accepted; only a file that is not uniform
    // fails.
    EXPECT_NE(once->passes[0], -1);
    EXPECT_FALSE(fs::exists(file));
}

// Every notification as text, in order.
class Transcript final : public ZevImpl<ZevProgressListener> {
public:
    // Each line holds the notification kind, operation, text and numbers, so two transcripts are
    // equal only if every notification matches in order and value.
    std::int32_t OnBegin(ZevObject *, ZevObject *, std::int32_t operation, const char16_t *text,
                         std::uint64_t total) override
    {
        lines.push_back("begin " + std::to_string(operation) + " " + utf8(text) + " " +
                        std::to_string(total));
        return 0;
    }
    std::int32_t OnProgress(ZevObject *, ZevObject *, std::int32_t operation, const char16_t *text,
                            std::uint64_t done, std::uint64_t total) override
    {
        lines.push_back("step " + std::to_string(operation) + " " + utf8(text) + " " +
                        std::to_string(done) + "/" + std::to_string(total));
        return 0;
    }
    std::int32_t OnEnd(ZevObject *, ZevObject *, std::int32_t operation, const char16_t *text,
                       std::int32_t result) override
    {
        lines.push_back("end " + std::to_string(operation) + " " + utf8(text) + " " +
                        std::to_string(result));
        return 0;
    }
    std::vector<std::string> lines;

private:
    // A null text becomes an empty string.
    static std::string utf8(const char16_t *text) { return text ? ZevString(text).Utf8() : ""; }
};

TEST(ZipSave, ManyThreadsWriteTheSameBytesAndNotificationsAsOne)
{
    test::ScratchDir dir;
    fs::create_directories(dir / "tree");
    // i % 5 == 0 gives random files of 70000 + i bytes (t0, t5, …, t35). The others are text of
    // 1000 * i bytes, so t7 holds 7000 bytes with seed 7, as checked below.
    for (int i = 0; i < 40; ++i)
        test::writeFile(dir / "tree" / ("t" + std::to_string(i)),
                        i % 5 == 0 ? test::makeRandom(70000 + i, i) : test::makeText(1000 * i, i));
    // Beyond what the pool compresses ahead; the text is deflated in pieces.
    test::writeFile(dir / "tree" / "large", test::makeRandom((8u << 20) + 1));
    // large is 8 MiB + 1 random bytes; large.txt is 2621447 bytes ((5 << 19) + 7) of text.
    test::writeFile(dir / "tree" / "large.txt", test::makeText((5u << 19) + 7, 4));
    // Store, Deflate and bzip2 are each saved into memory with 1, 2 and 5 threads. The archive
    // bytes and the transcript must be identical whatever the thread count.
    for (std::uint16_t method : {0, 8, 12}) {
        SCOPED_TRACE(method);
        std::vector<Bytes> archives;
        std::vector<std::vector<std::string>> transcripts;
        for (unsigned threads : {1u, 2u, 5u}) {
            Update u(dir / "none.zip");
            u.archive->Options()->SetMethod(method, 6, 0);
            u.add(dir / "tree", "tree");
            auto transcript = ZevMake<Transcript>();
            u.context->AddProgressListener(transcript.get());
            auto options = ZevMake<ZevSaveOptions>();
            options->SetThreads(threads);
            auto out = CreateMemoryStream();
            u.archive->SaveTo(u.context.get(), out.get(), options.get());
            archives.push_back(out->Bytes());
            transcripts.push_back(transcript->lines);
        }
        EXPECT_EQ(archives[0], archives[1]);
        EXPECT_EQ(archives[0], archives[2]);
        EXPECT_EQ(transcripts[0], transcripts[1]);
        EXPECT_EQ(transcripts[0], transcripts[2]);
        Opened opened;
        opened.open(archives[2]);
        test::ScratchDir out;
        // 43 entries: the 40 t files, large, large.txt and the folder tree/.
        EXPECT_EQ(opened.extract(out.path()), 43u);
        EXPECT_EQ(test::readFile(out / "tree/t7"), test::makeText(7000, 7));
        EXPECT_EQ(test::readFile(out / "tree/large.txt"), test::makeText((5u << 19) + 7, 4));
    }
}

// A file that is gone by the time the archive is saved is left out and reported with the
// file-system's code, as one that cannot be read; the others go in, with one thread or many.
TEST(ZipSave, AFileGoneBeforeTheSaveIsSkippedAndReported)
{
    for (unsigned threads : {1u, 2u}) {
        SCOPED_TRACE(threads);
        test::ScratchDir dir;
        for (const char *name : {"a.txt", "b.txt", "c.txt"})
            test::writeFile(dir / name, test::makeText(3000));
        const fs::path path = dir / "out.zip";
        Update u(path);
        EXPECT_EQ(u.add(dir / "a.txt", "a.txt") + u.add(dir / "b.txt", "b.txt") +
                      u.add(dir / "c.txt", "c.txt"),
                  3u);
        // b.txt is removed after the add and before the save, so the save finds it gone.
        fs::remove(dir / "b.txt");
        auto transcript = ZevMake<Transcript>();
        u.context->AddProgressListener(transcript.get());
        auto options = ZevMake<ZevSaveOptions>();
        options->SetThreads(threads);
        u.save(options.get());
        // The save itself succeeds; the missing file shows only in FailedEntries and in its end
        // notification.
        EXPECT_EQ(u.archive->FailedEntries(), 1u);
        EXPECT_EQ(sortedNames(path), (std::vector<std::string>{"a.txt", "c.txt"}));
        // The end line for b.txt must exist and must carry a nonzero result, the code from the
        // file system.
        const auto failed =
            std::find_if(transcript->lines.begin(), transcript->lines.end(), [](const auto &line) {
                return line.starts_with("end ") && line.find(" b.txt ") != std::string::npos;
            });
        ASSERT_NE(failed, transcript->lines.end());
        EXPECT_FALSE(failed->ends_with(" 0")) << *failed;
        Opened opened;
        opened.openFile(path);
        test::ScratchDir out;
        EXPECT_EQ(opened.extract(out.path()), 2u);
        EXPECT_EQ(test::readFile(out / "c.txt"), test::makeText(3000));
    }
}

// The link kind and target of entry `name`, "-" when it is no link.
std::string linkOf(Opened &opened, const char16_t *name)
{
    // Returns "missing" when there is no such entry and "-" when the entry is not a link or its
    // link kind is 0. Otherwise it returns the kind, target and uncompressed size, for example "2
    // d/a.txt 0" as the cases below expect.
    ZevItem *item = opened.handle->FindItem(name, item_kind::kAll);
    if (!item)
        return "missing";
    auto *link = ZevQuery<ZevItemLink>(item);
    ZevString target;
    if (!link || link->GetLinkKind() == 0)
        return "-";
    const std::uint32_t kind = link->GetLinkTarget(target);
    return std::to_string(kind) + " " + target.Utf8() + " " +
           std::to_string(item->GetUncompressedSize());
}

TEST(ZipSave, HardLinksBecomeLinkEntriesToTheFirstNameAddedForTheFile)
{
    test::ScratchDir dir;
    fs::create_directories(dir / "d");
    test::writeFile(dir / "d" / "a.txt", test::makeText(30000, 3));
    fs::create_hard_link(dir / "d" / "a.txt", dir / "d" / "b.txt");
    fs::create_hard_link(dir / "d" / "a.txt", dir / "d" / "c.txt");
    test::writeFile(dir / "d" / "z.txt", std::string("one link\n"));
    const Bytes text = test::makeText(30000, 3);
    struct Case {
        const char *label;
        std::uint32_t addFlags;         // the adding options' extract flags
        const char *deleted;            // an entry deleted before the save, or null
        bool twice;                     // the folder added again through the same context
        std::vector<std::string> links; // b.txt, c.txt
    };
    // a.txt, b.txt and c.txt are one file under three names; z.txt has a single name. In "links",
    // b and c become link entries to d/a.txt of size 0. Following hard links, or deleting d/a.txt
    // before the save, leaves them as plain entries.
    const Case cases[] = {
        {"links", 0, nullptr, false, {"2 d/a.txt 0", "2 d/a.txt 0"}},
        {"added twice", 0, nullptr, true, {"2 d/a.txt 0", "2 d/a.txt 0"}},
        {"followed", extract_option::kFollowHardLinks, nullptr, false, {"-", "-"}},
        // The entry the links point at is gone: they carry the data instead.
        {"target deleted", 0, "d/a.txt", false, {"-", "-"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        const fs::path path = dir / (std::string(c.label) + ".zip");
        {
            Update u(path);
            u.archive->Options()->SetExtractFlags(c.addFlags);
            // 5 entries: d/ and its four files.
            EXPECT_EQ(u.add(dir / "d", "d"), 5u);
            if (c.twice) {
                u.archive->Options()->SetOverwriteMode(kOverwriteReplace);
                // The second add of the folder through the same context must still point the links
                // at d/a.txt; the test expects 4 entries this time.
                EXPECT_EQ(u.add(dir / "d", "d", add_flag::kRecurse | add_flag::kKeepFolder), 4u);
            }
            if (c.deleted) {
                EXPECT_EQ(u.archive->DeleteEntries(ZevString::FromUtf8(c.deleted).c_str()), 1u);
            }
            u.save();
        }
        Opened opened;
        opened.openFile(path);
        EXPECT_EQ(linkOf(opened, u"d/a.txt"), c.deleted ? "missing" : "-");
        EXPECT_EQ(linkOf(opened, u"d/b.txt"), c.links[0]);
        EXPECT_EQ(linkOf(opened, u"d/c.txt"), c.links[1]);
        EXPECT_EQ(linkOf(opened, u"d/z.txt"), "-");
        // An extraction that follows hard links gives every name the data.
        test::ScratchDir out;
        auto options = CreateArchiveOptions(0);
        options->SetExtractFlags(extract_option::kFollowHardLinks);
        // Whatever form the entries take, an extraction that follows hard links must give b.txt
        // and c.txt the full text.
        opened.handle->Extract(opened.context.get(), u"*",
                               ZevString::FromUtf8(out.path().string()).c_str(), nullptr,
                               options.get(), nullptr, 0x03);
        for (const char *name : {"d/b.txt", "d/c.txt"})
            EXPECT_EQ(test::readFile(out / name), text) << name;
    }
}

// Method, level bits, external attributes and DOS time of entry `name` as read back.
std::string codingOf(Opened &opened, const char16_t *name)
{
    // Method, the low three general-purpose flag bits, external attributes and DOS date-time
    // joined by spaces, so two entries compare equal only if all four fields match.
    ZevItem *item = opened.handle->FindItem(name, item_kind::kAll);
    ZevZipItem *entry = item ? zip::ZevZipArchive::EntryOf(item) : nullptr;
    if (!entry)
        return "missing";
    return std::to_string(entry->Method()) + " " + std::to_string(entry->Flags() & 0x07) + " " +
           std::to_string(entry->ExternalAttributes()) + " " + std::to_string(entry->DosDateTime());
}

TEST(ZipSave, KeptEntriesAreCompressedAgainWhenAskedAndOnlyWhenTheCodingChanges)
{
    test::ScratchDir dir;
    fs::create_directories(dir / "t" / "sub");
    const Bytes text = test::makeText(200000, 8);
    const Bytes noise = test::makeRandom(30000, 9);
    test::writeFile(dir / "t" / "a.txt", text);
    test::writeFile(dir / "t" / "r.bin", noise);
    test::writeFile(dir / "t" / "secret.txt", text);
    ::chmod((dir / "t" / "a.txt").c_str(), 0750);
    fs::create_symlink("a.txt", dir / "t" / "link");
    const fs::path path = dir / "a.zip";
    auto password = ZevMake<FixedPassword>("pw");
    {
        Update u(path);
        u.context->SetPasswordListener(password.get());
        // Everything is first stored with method 0; secret.txt is then added again encrypted with
        // cipher 1. The archive thus holds stored entries, a link and one encrypted entry.
        u.archive->Options()->SetMethod(0, 0, 0);
        u.add(dir / "t", "t");
        u.archive->Options()->SetEncryption(1, 0, 0);
        u.add(dir / "t" / "secret.txt", "t/secret.txt");
        u.save();
    }
    Opened before;
    before.openFile(path);
    const std::string linkBefore = codingOf(before, u"t/link");
    const std::string secretBefore = codingOf(before, u"t/secret.txt");
    const std::string textBefore = codingOf(before, u"t/a.txt");
    {
        Update u(path);
        u.context->SetPasswordListener(password.get());
        auto options = CreateArchiveOptions(0);
        // t holds two folders and four other entries (a.txt, r.bin, secret.txt and link), so
        // marking "*" for Deflate at level 9 returns 4.
        options->SetMethod(8, 9, 0);
        // Folders are not coded; everything else is marked, the writer decides.
        EXPECT_EQ(u.archive->Recompress(u"*", options.get()), 4u);
        u.save();
    }
    Opened after;
    // textBefore starts "0 0" (stored, no level bits). The expected string swaps those three
    // characters for "8 2" and keeps the attributes and time; the compressed size must also fall
    // below half the text's length.
    after.openFile(path);
    // Deflate at level 9: the method and its level bits change, attributes and time stay.
    EXPECT_EQ(codingOf(after, u"t/a.txt"), "8 2" + textBefore.substr(3));
    EXPECT_LT(after.zip().FindItem(u"t/a.txt", item_kind::kAll)->GetCompressedSize(),
              text.size() / 2);
    // Random bytes fall back to store; a link and an encrypted entry stay as they were.
    EXPECT_EQ(codingOf(after, u"t/r.bin").substr(0, 4), "0 0 ");
    // The link and the encrypted entry keep all four coding fields, while r.bin, whose random
    // bytes do not shrink, ends up stored again.
    EXPECT_EQ(codingOf(after, u"t/link"), linkBefore);
    EXPECT_EQ(codingOf(after, u"t/secret.txt"), secretBefore);
    test::ScratchDir out;
    after.context->SetPasswordListener(password.get());
    after.extract(out.path());
    EXPECT_EQ(test::readFile(out / "t/a.txt"), text);
    EXPECT_EQ(test::readFile(out / "t/r.bin"), noise);
    EXPECT_EQ(test::readFile(out / "t/secret.txt"), text);
    const std::string target = "a.txt";
    // The test expects t/link to read back as a file holding its target text.
    EXPECT_EQ(test::readFile(out / "t/link"), Bytes(target.begin(), target.end()));

    // Asked again with the same coding: every entry is copied raw, the archive is unchanged.
    const Bytes saved = test::readFile(path);
    {
        Update u(path);
        auto options = CreateArchiveOptions(0);
        options->SetMethod(8, 9, 0);
        // Only t/a.txt is marked, and its coding is already Deflate at level 9, so the save must
        // copy every entry raw and produce the same bytes.
        u.archive->Recompress(u"t/a.txt", options.get());
        u.save();
    }
    EXPECT_EQ(test::readFile(path), saved);
}

TEST(ZipSave, ADamagedEntryAskedToBeCompressedAgainKeepsItsBytes)
{
    test::ScratchDir dir;
    const Bytes text = test::makeText(50000, 2);
    test::writeFile(dir / "a.txt", text);
    test::writeFile(dir / "b.txt", text);
    const fs::path path = dir / "a.zip";
    {
        Update u(path);
        u.archive->Options()->SetMethod(0, 0, 0);
        u.add(dir / "a.txt", "a.txt");
        u.add(dir / "b.txt", "b.txt");
        u.save();
    }
    // A byte of the first entry's stored data changes: its CRC no longer matches.
    Bytes bytes = test::readFile(path);
    // 30 bytes of local header plus the 5-byte name "a.txt" reach the first entry's stored data,
    // given that the header has no extra field; the byte 1000 into that data is flipped.
    bytes[30 + 5 + 1000] ^= 0x55;
    test::writeFile(path, bytes);
    // The damaged stored data as it now stands in the file.
    const Bytes damaged(bytes.begin() + 30, bytes.begin() + 30 + 5 + 50000);
    {
        Update u(path);
        auto options = CreateArchiveOptions(0);
        options->SetMethod(8, 6, 0);
        // Both entries are marked. a.txt must stay stored, with its damaged bytes found unchanged
        // in the new archive, while the intact b.txt is deflated.
        EXPECT_EQ(u.archive->Recompress(u"*", options.get()), 2u);
        u.save();
    }
    Opened opened;
    opened.openFile(path);
    EXPECT_EQ(codingOf(opened, u"a.txt").substr(0, 2), "0 ");
    EXPECT_EQ(codingOf(opened, u"b.txt").substr(0, 2), "8 ");
    const Bytes now = test::readFile(path);
    EXPECT_TRUE(std::search(now.begin(), now.end(), damaged.begin(), damaged.end()) != now.end());
}

TEST(ZipSave, MovedSourcesGoOnlyAfterTheSave)
{
    test::ScratchDir dir;
    test::writeFile(dir / "move.txt", std::string("moved into the archive\n"));
    const fs::path path = dir / "a.zip";
    Update u(path);
    // The move takes effect only at the save: the file is still there after the add and gone after
    // the save.
    u.archive->Options()->SetAfterAddFlags(0x02);
    u.add(dir / "move.txt", "move.txt");
    EXPECT_TRUE(fs::exists(dir / "move.txt"));
    u.save();
    EXPECT_FALSE(fs::exists(dir / "move.txt"));
    EXPECT_EQ(sortedNames(path), std::vector<std::string>{"move.txt"});
}

} // namespace
} // namespace zev::ziptest
