// The extract action against an in-memory archive and scripted listeners.
#include "engine/extract.h"

#include "engine/memory_archive.h"
#include "io/file_system.h"
#include "io/filter.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <filesystem>
#include <map>
#include <stdexcept>
#include <string>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>
#include <vector>

namespace zev {
namespace {

namespace fs = std::filesystem;
using test::MemoryArchive;

// Answers the item-filter questions from a script and records them.
class ScriptedFilter final : public ZevImpl<ZevItemFilterListener> {
public:
    // Returned by Filter for every item. The tests use 1, 3 and 4 here; the default 0 lets each
    // item through.
    std::int32_t filterAnswer = 0;
    // Returned by ConfirmReplace. With 0 and a non-empty newName, DecisionTable expects the item
    // to be written under that name instead.
    std::int32_t replaceAnswer = 0;
    std::u16string newName;
    // Counts ConfirmReplace calls, so tests can prove that no question was asked.
    int replaceQuestions = 0;
    std::vector<std::string> filtered;

    // Every call must come with direction 1. The name is recorded, and filterAnswer decides the
    // item.
    std::int32_t Filter(ZevObject *, const char16_t *name, const ZevStat &,
                        std::int32_t direction) override
    {
        EXPECT_EQ(direction, 1);
        filtered.push_back(ZevString(name).Utf8());
        return filterAnswer;
    }
    // Hands newName back through out on every call, even when it is empty, and answers
    // replaceAnswer.
    std::int32_t ConfirmReplace(ZevObject *, const char16_t *, const ZevStat &, const ZevStat &,
                                std::int32_t action, ZevString &out) override
    {
        EXPECT_EQ(action, ZevItemFilterListener::kDestinationExists);
        ++replaceQuestions;
        out = ZevString(std::u16string_view(newName));
        return replaceAnswer;
    }
};

// Where a listener answers "cancel".
enum class CancelAt { Never, ItemBegin, Transfer, ItemEnd, ArchiveProgress };

// Records notifications; can cancel at one point of the item whose path ends with `cancelItem`.
class RecordingProgress final : public ZevImpl<ZevProgressListener> {
public:
    // Cancels at the first transfer progress of any item, unlike cancelAt, which fires only for
    // the item matching cancelItem.
    bool cancelOnTransfer = false;
    CancelAt cancelAt = CancelAt::Never;
    std::string cancelItem;
    std::vector<std::string> events;
    std::map<std::string, std::int32_t> results; // item path -> result of operation 13
    std::vector<std::pair<std::string, std::int32_t>> linkEvents; // operation 99999

    // Each notice is recorded as "begin <op> <total>". Only a begin of exactly op::kDecompress
    // with text updates m_current, so an operation arriving with bits above 0xFFFF set does not
    // change the tracked item.
    std::int32_t OnBegin(ZevObject *, ZevObject *, std::int32_t op, const char16_t *text,
                         std::uint64_t total) override
    {
        events.push_back("begin " + std::to_string(op) + " " + std::to_string(total));
        if (op == op::kDecompress && text)
            m_current = ZevString(text).Utf8();
        return cancelHere(CancelAt::ItemBegin, op == op::kDecompress) ? kAnswerCancel : 0;
    }
    std::int32_t OnProgress(ZevObject *, ZevObject *, std::int32_t op, const char16_t *,
                            std::uint64_t done, std::uint64_t) override
    {
        // The ArchiveProgress point hooks progress of op::kExtract. That progress arrives after an
        // item's end notice, so m_current still names the item just finished.
        events.push_back("progress " + std::to_string(op) + " " + std::to_string(done));
        if (cancelOnTransfer && op == op::kTransfer)
            return kAnswerCancel;
        if (cancelHere(CancelAt::Transfer, op == op::kTransfer) ||
            cancelHere(CancelAt::ArchiveProgress, op == op::kExtract))
            return kAnswerCancel;
        return 0;
    }
    std::int32_t OnEnd(ZevObject *, ZevObject *, std::int32_t op, const char16_t *text,
                       std::int32_t result) override
    {
        events.push_back("end " + std::to_string(op) + " " + std::to_string(result));
        // Masking with 0xFFFF also collects items whose operation arrives with higher bits set, as
        // in test mode. The map is keyed by the item text, so a repeated path keeps its last
        // result.
        if ((op & 0xFFFF) == op::kDecompress)
            results[ZevString(text).Utf8()] = result;
        if (op == op::kExtractionMap)
            linkEvents.emplace_back(text ? ZevString(text).Utf8() : std::string(), result);
        return cancelHere(CancelAt::ItemEnd, op == op::kDecompress) ? kAnswerCancel : 0;
    }

private:
    // True only at the chosen point and only when m_current ends with cancelItem. For example,
    // m_current "dir/2.bin" matches cancelItem "2.bin" by comparing its last five characters. An
    // empty cancelItem never matches.
    bool cancelHere(CancelAt point, bool matches) const
    {
        return matches && cancelAt == point && !cancelItem.empty() &&
               m_current.size() >= cancelItem.size() &&
               m_current.compare(m_current.size() - cancelItem.size(), cancelItem.size(),
                                 cancelItem) == 0;
    }
    // Path of the item whose decompress notice began last. It keeps that value after the item has
    // ended.
    std::string m_current;
};

// Each test builds its own fixture: a root, a context with both listeners attached, an empty
// in-memory archive, and options of archive type 4. Those options default to overwrite mode 4 and
// extract flags 3.
struct Fixture {
    ZevPtr<ZevRootObject> root = CreateRootObject(0, u"test");
    ZevPtr<ZevArchiveContext> context = CreateArchiveContext(root.get());
    ZevPtr<MemoryArchive> archive = ZevMake<MemoryArchive>(root.get());
    ZevPtr<ZevArchiveOptions> options = CreateArchiveOptions(4);
    ZevPtr<RecordingProgress> progress = ZevMake<RecordingProgress>();
    ZevPtr<ScriptedFilter> filter = ZevMake<ScriptedFilter>();
    test::ScratchDir dir;

    Fixture()
    {
        context->AddProgressListener(progress.get());
        context->SetItemFilterListener(filter.get());
    }
    ZevString dest() const { return ZevString::FromUtf8(dir.path().string()); }
    // Extracts every item matching the pattern into the scratch folder, by default with flags
    // 0x03, and returns the count ExtractItems reports.
    std::uint32_t extract(const char16_t *pattern = u"*", std::uint32_t flags = 0x03)
    {
        return ExtractItems(archive.get(), context.get(), pattern, dest().c_str(), nullptr,
                            options.get(), nullptr, flags);
    }
};

// Clears the record's mask before setting the last-write time, so the call is given that one time
// only.
void setTime(const fs::path &path, std::int64_t unixTime)
{
    ZevStat record;
    record.SetMask(0);
    record.SetTime(kTimeLastWrite, ZevTime::FromUnixTime(unixTime));
    FileSystem().SetFileInfo(ZevString::FromUtf8(path.string()).c_str(), record);
}

TEST(Extract, RecreatesTheTreeAndRestoresTimes)
{
    Fixture f;
    f.archive->Add(u"top/", {});
    f.archive->Add(u"top/empty/", {});
    f.archive->Add(u"top/a.txt", "alpha", ZevTime::FromUnixTime(1600000000));
    f.archive->Add(u"top/sub/b.txt", "beta");
    // Returns 4, while the opening notice below counts 5 selected entries. The implicit top/sub
    // folder is counted in that notice but not in the result.
    EXPECT_EQ(f.extract(), 4u) << "two explicit folders and two files (top/sub is implicit)";
    EXPECT_TRUE(fs::is_directory(f.dir / "top/empty"));
    EXPECT_EQ(test::readFile(f.dir / "top/a.txt"),
              std::vector<std::uint8_t>({'a', 'l', 'p', 'h', 'a'}));
    EXPECT_TRUE(fs::exists(f.dir / "top/sub/b.txt"));
    struct stat st {};
    ASSERT_EQ(stat((f.dir / "top/a.txt").c_str(), &st), 0);
    // The time given to top/a.txt in the archive lands on the extracted file.
    EXPECT_EQ(st.st_mtime, 1600000000);
    // Only the two files have data to open; the folders are made without any open being counted.
    EXPECT_EQ(f.archive->opened, 2);
    EXPECT_EQ(f.progress->events.front(), "begin 12 5") << "count of selected files and folders";
    EXPECT_EQ(f.progress->events.back(), "end 12 0");
}

TEST(Extract, FlatExtractionAndTestMode)
{
    Fixture f;
    f.archive->Add(u"x/one.txt", "1");
    f.archive->Add(u"y/two.txt", "2");
    // Passing only kRecursive instead of 0x03 drops the folder part of each name, so both files
    // land directly in the destination.
    EXPECT_EQ(f.extract(u"*", extract_flag::kRecursive), 2u);
    EXPECT_TRUE(fs::exists(f.dir / "one.txt"));
    EXPECT_TRUE(fs::exists(f.dir / "two.txt"));
    EXPECT_FALSE(fs::exists(f.dir / "x"));

    Fixture t;
    t.archive->Add(u"x/one.txt", "1");
    EXPECT_EQ(t.extract(u"*", 0x03 | extract_flag::kTestOnly), 1u);
    EXPECT_TRUE(fs::is_empty(t.dir.path())) << "test mode writes nothing";
    // In test mode the archive operation is reported as 65548, which is 12 plus 65536. The total 2
    // counts the implicit folder x together with the file.
    EXPECT_EQ(t.progress->events.front(), "begin 65548 2");
    EXPECT_EQ(t.progress->results.size(), 1u);
    EXPECT_EQ(t.archive->opened, 1) << "test mode still decodes";
}

enum class Dest { Missing, Older, Same, Newer };

// The whole decision: update mode x overwrite mode x listener answer x destination state.
TEST(Extract, DecisionTable)
{
    constexpr std::int64_t kItemTime = 1700000000;
    // Indexes 0 and 1 both answer 0. Index 1 also fills newName, which turns that 0 into an
    // extraction under renamed.txt.
    const std::int32_t answers[] = {0, 0, 1, 4}; // replace, rename, decline, cancel
    for (std::uint32_t update : {0u, 1u, 2u}) {
        for (std::uint32_t overwrite : {0u, 2u, 4u}) {
            for (int answerIndex = 0; answerIndex < 4; ++answerIndex) {
                for (Dest state : {Dest::Missing, Dest::Older, Dest::Same, Dest::Newer}) {
                    const std::int32_t answer = answers[answerIndex];
                    const bool rename = answerIndex == 1;
                    SCOPED_TRACE("update " + std::to_string(update) + " overwrite " +
                                 std::to_string(overwrite) + " answer " +
                                 std::to_string(answerIndex) + " dest " +
                                 std::to_string(static_cast<int>(state)));
                    Fixture f;
                    f.archive->Add(u"f.txt", "new", ZevTime::FromUnixTime(kItemTime));
                    f.options->SetUpdateMode(update);
                    f.options->SetOverwriteMode(overwrite);
                    f.filter->replaceAnswer = answer;
                    if (rename)
                        f.filter->newName = u"renamed.txt";
                    const fs::path target = f.dir / "f.txt";
                    if (state != Dest::Missing) {
                        test::writeFile(target, std::string("old"));
                        setTime(target, state == Dest::Older  ? kItemTime - 100
                                        : state == Dest::Same ? kItemTime
                                                              : kItemTime + 100);
                    }

                    // What the rules say should happen.
                    std::int32_t result = 0;
                    std::string content = "new";
                    bool asked = false, cancelled = false, renamed = false;
                    // A missing destination is extracted, except under update mode 1, which
                    // reports 12 and makes no file. With an existing file, update modes 1 and 2
                    // replace only an older one, reporting 15 for the same time and 14 for a newer
                    // one. Under update 0, overwrite 0 keeps the file with 13, overwrite 2
                    // replaces it silently, and overwrite 4 asks.
                    if (state == Dest::Missing) {
                        if (update == 1)
                            result = 12, content = "";
                    } else if (update != 0) {
                        if (state == Dest::Same)
                            result = 15, content = "old";
                        else if (state == Dest::Newer)
                            result = 14, content = "old";
                    } else if (overwrite == 0) {
                        result = 13, content = "old";
                    } else if (overwrite == 4) {
                        asked = true;
                        // Answer 4 ends the run with code 4. Any other non-zero answer keeps the
                        // file with 13. Answer 0 replaces it, or with a new name writes
                        // renamed.txt. Example: update 0, overwrite 4, index 1 and an older
                        // destination give one question, result 0, f.txt still "old", and
                        // renamed.txt present.
                        if (answer == 4)
                            cancelled = true, content = "old";
                        else if (answer != 0)
                            result = 13, content = "old";
                        else if (rename)
                            renamed = true, content = "old";
                    }

                    if (cancelled) {
                        try {
                            f.extract();
                            ADD_FAILURE() << "cancel must end the extraction";
                        } catch (const ZevException &e) {
                            EXPECT_EQ(e.code, 4);
                        }
                    } else {
                        // The item is counted only when its result is 0, which includes the case
                        // where it went to renamed.txt.
                        EXPECT_EQ(f.extract(), result == 0 ? 1u : 0u);
                        ASSERT_EQ(f.progress->results.size(), 1u);
                        EXPECT_EQ(f.progress->results.begin()->second, result);
                    }
                    // Only update 0 with overwrite 4 and an existing file asks. Update modes 1 and
                    // 2 decide by time without a question.
                    EXPECT_EQ(f.filter->replaceQuestions, asked ? 1 : 0);
                    // An empty expected content means no file at all, which is the case of update
                    // 1 on a missing destination.
                    if (content.empty())
                        EXPECT_FALSE(fs::exists(target));
                    else
                        EXPECT_EQ(test::readFile(target),
                                  std::vector<std::uint8_t>(content.begin(), content.end()));
                    EXPECT_EQ(fs::exists(f.dir / "renamed.txt"), renamed);
                }
            }
        }
    }
}

TEST(Extract, FilterAnswers)
{
    // Filter answers 1 and 3 skip the item with result 16 and count nothing. Answer 4 ends the
    // extraction with code 4. In every case no file is made.
    for (std::int32_t answer : {1, 3, 4}) {
        Fixture f;
        f.archive->Add(u"a.txt", "a");
        f.filter->filterAnswer = answer;
        if (answer == 4) {
            std::int32_t code = 0;
            try {
                f.extract();
            } catch (const ZevException &e) {
                code = e.code;
            }
            EXPECT_EQ(code, 4) << "a cancel ends the extraction with exactly 4";
        } else {
            EXPECT_EQ(f.extract(), 0u);
            EXPECT_EQ(f.progress->results.begin()->second, 16);
        }
        EXPECT_FALSE(fs::exists(f.dir / "a.txt"));
    }
}

TEST(Extract, CancelWhileWritingDeletesThePartialFile)
{
    Fixture f;
    f.archive->Add(u"big.bin", std::string(100000, 'x'));
    // The first transfer progress answers cancel, so the 100000-byte file is mid-write when the
    // run stops. The partial file must then be gone.
    f.progress->cancelOnTransfer = true;
    try {
        f.extract();
        FAIL() << "no cancel";
    } catch (const ZevException &e) {
        EXPECT_EQ(e.code, 4);
    }
    EXPECT_FALSE(fs::exists(f.dir / "big.bin"));
}

TEST(Extract, ReadOnlyFileIsReplacedWithOverwriteMode2)
{
    Fixture f;
    f.archive->Add(u"ro.txt", "new");
    test::writeFile(f.dir / "ro.txt", std::string("old"));
    FileSystem().SetAttributes(ZevString::FromUtf8((f.dir / "ro.txt").string()).c_str(),
                               attr::kReadOnly);
    // Overwrite mode 2 replaces the existing file without asking, even though the file is marked
    // read-only.
    f.options->SetOverwriteMode(2);
    EXPECT_EQ(f.extract(), 1u);
    EXPECT_EQ(test::readFile(f.dir / "ro.txt"), std::vector<std::uint8_t>({'n', 'e', 'w'}));
}

TEST(Extract, LowerCaseOption)
{
    Fixture f;
    f.archive->Add(u"Dir/File.TXT", "x");
    // The lower-case option applies to folder names as well as file names, so Dir/File.TXT lands
    // at dir/file.txt.
    f.options->SetExtractFlags(3 | extract_option::kLowerCase);
    EXPECT_EQ(f.extract(), 1u);
    EXPECT_TRUE(fs::exists(f.dir / "dir/file.txt"));
}

// Whatever an archive's names say, nothing lands outside the destination.
TEST(Extract, NamesNeverLeaveTheDestination)
{
    Fixture f;
    // These names use parent steps, an absolute path and backslash separators. None of them may
    // resolve outside f.dir.
    for (const char16_t *name : {u"../x1", u"a/../../x2", u"/etc/x3", u"..", u"a\\..\\..\\x4"})
        f.archive->Add(name, "evil");
    // An item renamed after it was filed bypasses the tree's own checks.
    ZevItem *renamed = f.archive->Add(u"plain.txt", "evil");
    ASSERT_NE(renamed, nullptr);
    // Setting the name after Add changes the item without the archive's tree seeing it. The
    // extraction itself must refuse the item, reporting 1010.
    renamed->SetName(u"..");
    f.extract();
    // The parent of the scratch folder is where the climbing names would land.
    const fs::path outside = f.dir.path().parent_path();
    for (const char *name : {"x1", "x2", "x3", "x4"})
        EXPECT_FALSE(fs::exists(outside / name)) << name;
    for (auto it = fs::recursive_directory_iterator(f.dir.path());
         it != fs::recursive_directory_iterator(); ++it) {
        const auto relative = fs::relative(it->path(), f.dir.path());
        EXPECT_EQ(relative.string().find(".."), std::string::npos) << relative;
    }
    bool refused = false;
    for (const auto &[path, result] : f.progress->results)
        refused = refused || result == 1010;
    EXPECT_TRUE(refused) << "the renamed item fails with 1010";
}

TEST(Extract, NotificationsPerFile)
{
    Fixture f;
    f.archive->Add(u"a.txt", "abc");
    f.extract();
    // Notices nest. The archive operation 12 totals one item, while the item's operation 13 and
    // its transfer 5 both total 3 bytes. The archive progress of 1 item comes only after the item
    // has ended.
    const std::vector<std::string> expected = {
        "begin 12 1", "begin 13 3", "begin 5 3",     "progress 5 3",
        "end 5 0",    "end 13 0",   "progress 12 1", "end 12 0",
    };
    EXPECT_EQ(f.progress->events, expected);
}

TEST(Extract, SequentialArchivesAreReadOnceInArchiveOrder)
{
    Fixture f;
    // With kSequentialOnly, the three files are opened three times in all, and sequence holds
    // three entries.
    f.archive->SetFlags(archive_flag::kSequentialOnly);
    f.archive->Add(u"b.txt", "b");
    f.archive->Add(u"dir/c.txt", "c");
    f.archive->Add(u"a.txt", "a");
    // The pattern *.txt also selects dir/c.txt, which sits inside a folder.
    EXPECT_EQ(f.extract(u"*.txt"), 3u);
    EXPECT_EQ(f.archive->opened, 3);
    EXPECT_TRUE(fs::exists(f.dir / "dir/c.txt"));
    EXPECT_EQ(f.archive->sequence.size(), 3u);
}

TEST(Extract, HardLinkTargetsAreRecordedPerArchive)
{
    Fixture f;
    ZevItem *target = f.archive->Add(u"t.txt", "t");
    // Marking the item as a link target makes the extraction leave a LinkExtractMap object in the
    // context, scoped to this archive.
    target->ChangeProperties(item_prop::kLinkTarget, 0);
    EXPECT_EQ(f.extract(), 1u);
    ZevPtr<ZevObject> map;
    f.context->GetScopedNamedObject(map, f.archive.get(), u"LinkExtractMap");
    EXPECT_TRUE(map) << "the map stays in the context for later extractions";
}

TEST(Extract, DeeplyNestedFoldersDoNotExhaustTheStack)
{
    Fixture f;
    std::u16string name;
    // Builds a name 10000 folders deep. GetItemAt(0, kFolders) then returns the first folder, d.
    for (int i = 0; i < 10000; ++i)
        name += u"d/";
    name += u"f.txt";
    ASSERT_NE(f.archive->Add(name, "x"), nullptr);
    ZevItem *top = f.archive->GetItemAt(0, item_kind::kFolders);
    ASSERT_NE(top, nullptr);
    // One folder handed over alone: its whole content is extracted (here, tested).
    EXPECT_EQ(ExtractSingleItem(f.archive.get(), f.context.get(), top, f.dest().c_str(),
                                f.options.get(), 0x03 | extract_flag::kTestOnly),
              0);
    // In test mode the single file is still decoded once, which shows that the whole tree under
    // the handed-over folder was walked.
    EXPECT_EQ(f.archive->opened, 1);
}

TEST(Extract, ErrorsOfArguments)
{
    Fixture f;
    auto codeOf = [](auto &&action) {
        try {
            action();
        } catch (const ZevException &e) {
            return e.code;
        }
        return 0;
    };
    // A null pattern is refused with 104, and a null archive with 102.
    EXPECT_EQ(codeOf([&] {
                  ExtractItems(f.archive.get(), f.context.get(), nullptr, u"/tmp", nullptr, nullptr,
                               nullptr, 3);
              }),
              104);
    EXPECT_EQ(codeOf([&] {
                  ExtractItems(nullptr, f.context.get(), u"*", u"/tmp", nullptr, nullptr, nullptr,
                               3);
              }),
              102);
    // The fixture's archive is still empty here, because the calls above added nothing to it.
    EXPECT_EQ(f.extract(), 0u) << "an empty archive extracts nothing";
    EXPECT_TRUE(f.progress->events.empty()) << "no notifications for an empty selection";
}

std::string contentOf(const fs::path &path)
{
    // Reads the file's bytes into a string, so the test can compare text directly.
    const auto bytes = test::readFile(path);
    return std::string(bytes.begin(), bytes.end());
}

// The results of operation 13 by the item path's last component.
std::map<std::string, std::int32_t> resultsByName(const RecordingProgress &progress)
{
    // Keyed by the last component only. Two items with the same file name in different folders
    // collide, and the one with the later full path wins.
    std::map<std::string, std::int32_t> out;
    for (const auto &[path, result] : progress.results)
        out[fs::path(path).filename().string()] = result;
    return out;
}

// A lower stream that takes at most `limit` bytes of each write, as a full volume does.
class TakesLess final : public ZevFilter {
public:
    // Wraps the given stream as a ZevFilter and keeps the per-call byte limit.
    TakesLess(ZevStream *inner, std::uint32_t limit) : ZevFilter(inner), m_limit(limit) {}
    // Forwards at most m_limit bytes and returns what the lower stream reports. For a 4096-byte
    // write with limit 1000, only 1000 bytes go through, so the caller sees a short write.
    std::uint32_t Write(const void *buffer, std::uint32_t count) override
    {
        return ZevFilter::Write(buffer, count < m_limit ? count : m_limit);
    }

private:
    std::uint32_t m_limit;
};

// Bytes that never reach the file fail the item (202) and leave no file claiming to be it.
TEST(Extract, AShortWriteFailsTheItemAndRemovesThePartialFile)
{
    Fixture f;
    f.archive->Add(u"a.bin", std::string(100000, 'a'));
    f.archive->Add(u"b.txt", "after");
    // Only a.bin is copied through TakesLess with its 1000-byte limit; b.txt goes straight to the
    // output.
    f.archive->decode = [](ZevItem *item, ZevStream *in, ZevStream *out) {
        if (item->GetOwnName() == ZevString(u"a.bin")) {
            auto lower = ZevMake<TakesLess>(out, 1000);
            in->CopyTo(lower.get(), kCopyAll, nullptr, nullptr);
        } else {
            in->CopyTo(out, kCopyAll, nullptr, nullptr);
        }
    };
    // Only b.txt is counted. a.bin fails with 202, and its shortened file is removed.
    EXPECT_EQ(f.extract(), 1u);
    EXPECT_EQ(resultsByName(*f.progress)["a.bin"], 202);
    EXPECT_FALSE(fs::exists(f.dir / "a.bin")) << "a shorter file is not the item";
    EXPECT_EQ(contentOf(f.dir / "b.txt"), "after") << "later items go on";
}

// A real full file system: a small tmpfs (needs root to mount; skipped otherwise).
class SmallFileSystem {
public:
    // Mounts a tmpfs of the given size at the given folder, but only when the effective user id is
    // 0 and the mount command exits with 0. Otherwise mounted() stays false and the test is
    // skipped.
    SmallFileSystem(const fs::path &where, const char *size) : m_where(where)
    {
        fs::create_directories(where);
        const std::string command =
            std::string("mount -t tmpfs -o size=") + size + " zevtest '" + where.string() + "'";
        m_mounted = geteuid() == 0 && test::runCommand(command + " 2>/dev/null") == 0;
    }
    // Unmounts only what the constructor mounted.
    ~SmallFileSystem()
    {
        if (m_mounted)
            test::runCommand("umount '" + m_where.string() + "'");
    }
    bool mounted() const { return m_mounted; }

private:
    fs::path m_where;
    bool m_mounted = false;
};

TEST(Extract, AFullFileSystemFailsTheItemWith306)
{
    Fixture f;
    SmallFileSystem small(f.dir / "small", "1m");
    if (!small.mounted())
        GTEST_SKIP() << "mounting a tmpfs needs root";
    // 5 << 20 is 5 MiB, five times the 1m file system, so known.bin is refused on its size before
    // it is written.
    f.archive->Add(u"known.bin", std::string(5 << 20, 'k'));
    // A size the archive does not know (0) passes the free-space check: the write itself fails.
    ZevItem *unknown = f.archive->Add(u"unknown.bin", std::string(5 << 20, 'u'));
    unknown->SetUncompressedSize(0);
    f.archive->Add(u"small.txt", "fits");
    // Only small.txt fits and is counted. Both large items report 306.
    EXPECT_EQ(ExtractItems(f.archive.get(), f.context.get(), u"*",
                           ZevString::FromUtf8((f.dir / "small").string()).c_str(), nullptr,
                           f.options.get(), nullptr, 3),
              1u);
    const auto results = resultsByName(*f.progress);
    EXPECT_EQ(results.at("known.bin"), 306);
    EXPECT_EQ(results.at("unknown.bin"), 306);
    EXPECT_FALSE(fs::exists(f.dir / "small/known.bin")) << "refused before anything is written";
    EXPECT_FALSE(fs::exists(f.dir / "small/unknown.bin")) << "the partial file is removed";
    EXPECT_EQ(contentOf(f.dir / "small/small.txt"), "fits");
}

// Links already in the destination are never followed.
TEST(Extract, LinksInTheDestinationAreNeverFollowed)
{
    Fixture f;
    // A second scratch folder sits outside the destination and holds what the links point to.
    test::ScratchDir outside;
    test::writeFile(outside / "victim", std::string("precious"));
    fs::create_directories(outside / "keys");
    fs::create_symlink(outside / "victim", f.dir / "notes.txt");
    fs::create_symlink(outside / "keys", f.dir / "sub");
    f.archive->Add(u"notes.txt", "replaced");
    f.archive->Add(u"sub/authorized_keys", "intruder");
    f.archive->Add(u"sub/deeper/x", "intruder");
    // Replace mode would overwrite an ordinary file. Here notes.txt shows that a link in its place
    // is itself replaced by a new file, and victim keeps its content.
    f.options->SetOverwriteMode(kOverwriteReplace);
    EXPECT_EQ(f.extract(), 1u);
    EXPECT_EQ(contentOf(outside / "victim"), "precious")
        << "the link is replaced, not written through";
    EXPECT_FALSE(fs::is_symlink(f.dir / "notes.txt"));
    EXPECT_EQ(contentOf(f.dir / "notes.txt"), "replaced");
    EXPECT_TRUE(fs::is_empty(outside / "keys")) << "nothing lands through a linked folder";
    const auto results = resultsByName(*f.progress);
    // Each item below the linked sub folder fails with 1010. The first operation 99999 notice
    // names the link, also with 1010. Only notes.txt is counted.
    EXPECT_EQ(results.at("authorized_keys"), 1010);
    EXPECT_EQ(results.at("x"), 1010);
    ASSERT_FALSE(f.progress->linkEvents.empty());
    EXPECT_EQ(f.progress->linkEvents.front().first, (f.dir / "sub").string()) << "names the link";
    EXPECT_EQ(f.progress->linkEvents.front().second, 1010);
    EXPECT_TRUE(fs::is_symlink(f.dir / "sub")) << "the user's link itself is left alone";
}

TEST(Extract, TheDestinationItselfMayBeALink)
{
    Fixture f;
    fs::create_directories(f.dir / "real");
    fs::create_symlink(f.dir / "real", f.dir / "chosen");
    f.archive->Add(u"d/a.txt", "a");
    // The destination is given through the chosen link. That link is followed, so the file lands
    // under real.
    EXPECT_EQ(ExtractItems(f.archive.get(), f.context.get(), u"*",
                           ZevString::FromUtf8((f.dir / "chosen").string()).c_str(), nullptr,
                           f.options.get(), nullptr, 3),
              1u);
    EXPECT_EQ(contentOf(f.dir / "real/d/a.txt"), "a");
}

// Modes from the archive pass through the umask; times and modes land on the files themselves.
TEST(Extract, ArchiveModesPassThroughTheUmask)
{
    Fixture f;
    // umask 022 is in force during the extraction and restored before the checks. The archive's
    // 0777 becomes 0777 & ~022 = 0755 for both the file and the folder.
    const mode_t old = umask(022);
    ZevItem *file = f.archive->Add(u"open/wide.sh", "#!/bin/sh\n");
    // The Unix mode sits in the upper 16 bits of the attributes, next to the attribute flags in
    // the lower bits.
    file->SetAttributes((0100777u << 16) | attr::kArchive);
    ZevItem *folder = f.archive->Add(u"open/", {}, ZevTime::FromUnixTime(1500000000));
    folder->SetAttributes((040777u << 16) | attr::kDirectory);
    EXPECT_EQ(f.extract(), 2u);
    umask(old);
    struct stat st {};
    ASSERT_EQ(stat((f.dir / "open/wide.sh").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0755u);
    ASSERT_EQ(stat((f.dir / "open").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0755u) << "no world-writable folder left behind";
}

// Sets a default ACL on `folder` (owner rw, group r, others nothing, no mask): files made there
// ignore the umask. False where the file system has no ACLs.
bool setDefaultAcl(const fs::path &folder)
{
    // Raw layout handed to setxattr: a 32-bit version followed by three 8-byte entries, 28 bytes
    // in all with no padding, matching sizeof acl.
    struct Entry {
        std::uint16_t tag, perm;
        std::uint32_t id;
    };
    struct {
        std::uint32_t version = 2;
        Entry entries[3] = {{0x01, 6, ~0u}, {0x04, 4, ~0u}, {0x20, 0, ~0u}};
    } acl;
    // setxattr returns 0 on success. Any failure, such as a file system without ACL support, gives
    // false.
    return setxattr(folder.c_str(), "system.posix_acl_default", &acl, sizeof acl, 0) == 0;
}

// The permission bits of new files are learnt per folder: a folder whose default ACL gives new
// files other bits than the umask still gets exactly the modes the archive asks for.
TEST(Extract, ModesOfNewFilesFollowEachFoldersDefaults)
{
    for (std::uint32_t overwrite : {kOverwriteSkip, kOverwriteReplace}) {
        SCOPED_TRACE(overwrite);
        Fixture f;
        fs::create_directories(f.dir / "b-acl");
        // GTEST_SKIP returns from the whole test, so without ACL support neither overwrite mode is
        // run.
        if (!setDefaultAcl(f.dir / "b-acl"))
            GTEST_SKIP() << "no ACLs here";
        const mode_t old = umask(022);
        f.options->SetOverwriteMode(overwrite);
        for (const char16_t *name : {u"a-plain/1.sh", u"b-acl/1.sh", u"b-acl/2.sh"})
            f.archive->Add(name, "x")->SetAttributes((0100644u << 16) | attr::kArchive);
        f.archive->Add(u"b-acl/3.txt", "x")->SetAttributes(attr::kReadOnly);
        f.archive->Add(u"b-acl/4.txt", "x")->SetAttributes(attr::kArchive);
        // A file replaced keeps its own bits where the item asks for none (made writable for
        // its owner): they are looked at, not taken from what new files in the folder get.
        f.archive->Add(u"b-acl/5.txt", "x")->SetAttributes(attr::kArchive);
        // An existing 5.txt with mode 0400. Skip mode leaves it untouched. Replace mode writes x
        // and adds the owner's write bit, giving 0600.
        test::writeFile(f.dir / "b-acl/5.txt", std::string("old"));
        chmod((f.dir / "b-acl/5.txt").c_str(), 0400);
        // Six items are selected. Skip mode leaves 5.txt alone, so it counts one fewer.
        EXPECT_EQ(f.extract(), overwrite == kOverwriteSkip ? 5u : 6u);
        umask(old);
        auto modeOf = [&](const char *name) {
            struct stat st {};
            EXPECT_EQ(stat((f.dir / name).c_str(), &st), 0);
            return st.st_mode & 07777;
        };
        EXPECT_EQ(modeOf("a-plain/1.sh"), 0644u);
        EXPECT_EQ(modeOf("b-acl/1.sh"), 0644u) << "not what the folder before gave";
        EXPECT_EQ(modeOf("b-acl/2.sh"), 0644u);
        EXPECT_EQ(modeOf("b-acl/5.txt"), overwrite == kOverwriteSkip ? 0400u : 0600u);
        EXPECT_EQ(contentOf(f.dir / "b-acl/5.txt"), overwrite == kOverwriteSkip ? "old" : "x");
        // The default ACL gives new files 0640. 3.txt is read-only, so its write bits are cleared,
        // leaving 0440. 4.txt asks for no mode and keeps the folder's 0640.
        EXPECT_EQ(modeOf("b-acl/3.txt"), 0440u) << "read-only: the write bits off what it got";
        EXPECT_EQ(modeOf("b-acl/4.txt"), 0640u) << "no mode asked: what the folder gives";
    }
}

// A folder's time is set once everything inside it is written, deepest folders first.
TEST(Extract, FolderTimesSurviveTheFilesWrittenIntoThem)
{
    Fixture f;
    f.archive->Add(u"top/", {}, ZevTime::FromUnixTime(1400000000));
    f.archive->Add(u"top/inner/", {}, ZevTime::FromUnixTime(1300000000));
    f.archive->Add(u"top/inner/file.txt", "x", ZevTime::FromUnixTime(1600000000));
    f.archive->Add(u"top/late.txt", "y");
    EXPECT_EQ(f.extract(), 4u);
    struct stat st {};
    ASSERT_EQ(stat((f.dir / "top").c_str(), &st), 0);
    // top keeps its archive time even though late.txt and inner were written into it after it was
    // made.
    EXPECT_EQ(st.st_mtime, 1400000000);
    ASSERT_EQ(stat((f.dir / "top/inner").c_str(), &st), 0);
    EXPECT_EQ(st.st_mtime, 1300000000);
}

// A test has no destination: existing files there change nothing and nobody is asked.
TEST(Extract, TestModeConsultsNoDestination)
{
    // For both overwrite modes, an existing a.txt and folder d are in place. replaceAnswer is
    // cancel, so any question asked would end the run with code 4.
    for (std::uint32_t overwrite : {kOverwriteSkip, kOverwriteAsk}) {
        Fixture f;
        f.archive->Add(u"a.txt", "new");
        f.archive->Add(u"d/", {});
        test::writeFile(f.dir / "a.txt", std::string("old"));
        fs::create_directories(f.dir / "d");
        f.options->SetOverwriteMode(overwrite);
        f.filter->replaceAnswer = kAnswerCancel;
        // Both items are counted, a.txt reports 0, and the old file is untouched.
        EXPECT_EQ(f.extract(u"*", 0x03 | extract_flag::kTestOnly), 2u);
        EXPECT_EQ(resultsByName(*f.progress).at("a.txt"), 0);
        EXPECT_EQ(f.filter->replaceQuestions, 0);
        EXPECT_EQ(contentOf(f.dir / "a.txt"), "old");
    }
}

// Shrinking conversions over a decoder that checks what its output took.
TEST(Extract, ShrinkingConversionPassesThroughACheckingDecoder)
{
    Fixture f;
    f.archive->Add(u"dos.txt", "one\r\ntwo\r\nthree\r\n");
    // Conversion 3 turns each CRLF into LF, as the expected content shows, so fewer bytes are
    // written than are read.
    f.options->SetConversion(3);
    f.archive->decode = [](ZevItem *, ZevStream *in, ZevStream *out) {
        std::uint8_t buffer[7];
        // Reads in chunks of 7 bytes and throws on any Write that returns less than it was given.
        // A chunk such as "one\r\ntw" yields at most 6 bytes of output, yet Write must report all
        // 7 for the extraction to succeed.
        while (const std::uint32_t got = in->Read(buffer, sizeof buffer)) {
            if (out->Write(buffer, got) != got)
                throw ZevException(err::kShortWrite);
        }
    };
    EXPECT_EQ(f.extract(), 1u);
    EXPECT_EQ(contentOf(f.dir / "dos.txt"), "one\ntwo\nthree\n");
}

// Names deeper than the system's path limit: folders made in a loop, one walk per item.
TEST(Extract, NamesDeeperThanThePathLimitExtract)
{
    Fixture f;
    std::u16string name;
    // 2500 levels of d/ make a name of more than 5000 bytes, beyond the 4096-byte PATH_MAX of
    // Linux.
    for (int i = 0; i < 2500; ++i)
        name += u"d/";
    name += u"f.txt";
    ASSERT_NE(f.archive->Add(name, "deep"), nullptr);
    EXPECT_EQ(f.extract(), 1u);
    // Walked (and removed) one level at a time: the full path is beyond what a path call takes.
    std::vector<int> levels{open(f.dir.path().c_str(), O_RDONLY | O_DIRECTORY)};
    while (levels.size() <= 2500) {
        const int next = openat(levels.back(), "d", O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
        if (next < 0)
            break;
        levels.push_back(next);
    }
    // 2501 descriptors: the destination plus the 2500 folders.
    ASSERT_EQ(levels.size(), 2501u) << "every level was made";
    char bytes[8] = {};
    const int file = openat(levels.back(), "f.txt", O_RDONLY);
    EXPECT_EQ(read(file, bytes, sizeof bytes), 4);
    // bytes was zeroed and holds 8, so the 4 bytes read are followed by a terminator.
    EXPECT_EQ(std::string(bytes), "deep");
    close(file);
    unlinkat(levels.back(), "f.txt", 0);
    // Works deepest first. Each folder is closed and then removed through its parent's descriptor,
    // because AT_REMOVEDIR only removes an empty folder.
    for (std::size_t i = levels.size() - 1; i > 0; --i) {
        close(levels[i]);
        unlinkat(levels[i - 1], "d", AT_REMOVEDIR);
    }
    close(levels[0]);
}

// Cancel and clean-up, at every point where a listener may answer "cancel", and an unexpected
// exception inside a decoder.
TEST(Extract, CancelAndCleanUpTable)
{
    struct Case {
        const char *name;
        CancelAt at;
        bool throwInDecoder;
        std::int32_t code;    // what Extract throws (0: returns)
        std::int32_t result;  // the result reported for the second item
        bool secondFileStays; // the second item's file afterwards
    } cases[] = {
        {"at the item's begin", CancelAt::ItemBegin, false, 4, 0, false},
        {"during the transfer", CancelAt::Transfer, false, 4, 4, false},
        {"at the end notice", CancelAt::ItemEnd, false, 4, 0, true},
        {"at the archive progress", CancelAt::ArchiveProgress, false, 4, 0, true},
        {"decoder throws", CancelAt::Never, true, 0, 109, false},
    };
    // A cancel at the item's begin leaves no 2.bin. A cancel during the transfer reports 4 and
    // removes the partial file. A cancel at the end notice or at the archive progress after 2.bin
    // keeps its finished file. A foreign exception in the decoder fails only 2.bin, with 109, and
    // the run goes on to count 1.bin and 3.bin.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f;
        f.archive->Add(u"1.bin", "first");
        f.archive->Add(u"2.bin", std::string(100000, '2'));
        f.archive->Add(u"3.bin", "third");
        f.progress->cancelAt = c.at;
        // Matched as a suffix of the current item's path, so only the second item triggers the
        // cancel.
        f.progress->cancelItem = "2.bin";
        if (c.throwInDecoder) {
            f.archive->decode = [](ZevItem *item, ZevStream *in, ZevStream *out) {
                // The first 1000 bytes are written before 2.bin throws, so a partial file exists
                // that has to be removed.
                in->CopyTo(out, 1000, nullptr, nullptr);
                if (item->GetOwnName() == ZevString(u"2.bin"))
                    throw std::runtime_error("not an engine exception");
                in->CopyTo(out, kCopyAll, nullptr, nullptr);
            };
        }
        std::int32_t thrown = 0;
        try {
            // Reached only when no exception escapes; then 1.bin and 3.bin are counted and 2.bin
            // has failed.
            EXPECT_EQ(f.extract(), 2u);
        } catch (const ZevException &e) {
            thrown = e.code;
        }
        EXPECT_EQ(thrown, c.code);
        EXPECT_EQ(contentOf(f.dir / "1.bin"), "first") << "earlier items stay";
        EXPECT_EQ(fs::exists(f.dir / "2.bin"), c.secondFileStays);
        const auto results = resultsByName(*f.progress);
        if (c.at != CancelAt::ItemBegin) {
            EXPECT_EQ(results.at("2.bin"), c.result);
        }
        // 3.bin exists only when nothing was thrown, so any cancel stops before the third item.
        EXPECT_EQ(fs::exists(f.dir / "3.bin"), c.code == 0) << "a cancel touches no later item";
    }
}

// Without an item filter, "keep existing files" is decided by creating the file: whatever holds
// the name (file, folder, link, even dangling) is kept and never written through, and an item
// that fails before its data are written leaves no empty file behind.
TEST(Extract, KeptDestinationsWithoutAFilter)
{
    enum class InTheWay { Nothing, File, Folder, LinkToFile, DanglingLink, LinkedParent };
    struct Case {
        const char *name;
        InTheWay inTheWay;
        // When set, opening the item's data throws 1002.
        bool openFails;
        std::int32_t result;
        int opened; // the item's data opened
    } cases[] = {
        {"nothing there", InTheWay::Nothing, false, 0, 1},
        {"a file", InTheWay::File, false, 13, 0},
        {"a folder", InTheWay::Folder, false, 13, 0},
        {"a link to a file outside", InTheWay::LinkToFile, false, 13, 0},
        {"a dangling link", InTheWay::DanglingLink, false, 13, 0},
        {"a linked parent folder", InTheWay::LinkedParent, false, 1010, 1},
        {"the data cannot be opened", InTheWay::Nothing, true, 1002, 0},
        {"the data cannot be opened, a file there", InTheWay::File, true, 13, 0},
    };
    // Anything already at d/f.txt is kept with 13 and its data is never opened; even a failing
    // open then yields 13. With nothing there, a failing open reports 1002 and leaves no empty
    // file. A linked d fails with 1010 after the data was opened once.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f;
        test::ScratchDir outside;
        f.context->SetItemFilterListener(nullptr);
        f.options->SetOverwriteMode(kOverwriteSkip);
        f.archive->Add(u"d/", {});
        f.archive->Add(u"d/f.txt", "new");
        if (c.openFails)
            f.archive->openFails = [](ZevItem *) { throw ZevException(1002); };
        const fs::path target = f.dir / "d/f.txt";
        fs::create_directories(f.dir / "d");
        switch (c.inTheWay) {
        case InTheWay::Nothing:
            break;
        case InTheWay::File:
            test::writeFile(target, std::string("old"));
            break;
        case InTheWay::Folder:
            fs::create_directories(target);
            break;
        case InTheWay::LinkToFile:
            test::writeFile(outside / "victim", std::string("precious"));
            fs::create_symlink(outside / "victim", target);
            break;
        case InTheWay::DanglingLink:
            fs::create_symlink(outside / "made", target);
            break;
        case InTheWay::LinkedParent:
            fs::remove(f.dir / "d");
            // d becomes a link to the outside folder, so d/f.txt would land outside if the link
            // were followed.
            fs::create_symlink(outside.path(), f.dir / "d");
            break;
        }
        f.extract();
        // at throws when no result was reported for f.txt, which fails the row.
        EXPECT_EQ(resultsByName(*f.progress).at("f.txt"), c.result);
        EXPECT_EQ(f.archive->opened, c.opened);
        switch (c.inTheWay) {
        case InTheWay::Nothing:
            if (c.result == 0)
                EXPECT_EQ(contentOf(target), "new");
            else
                EXPECT_FALSE(fs::exists(fs::symlink_status(target))) << "no empty file left";
            break;
        case InTheWay::File:
            EXPECT_EQ(contentOf(target), "old");
            break;
        case InTheWay::Folder:
            EXPECT_TRUE(fs::is_directory(fs::symlink_status(target)));
            break;
        case InTheWay::LinkToFile:
            EXPECT_TRUE(fs::is_symlink(target));
            EXPECT_EQ(contentOf(outside / "victim"), "precious");
            break;
        case InTheWay::DanglingLink:
            EXPECT_TRUE(fs::is_symlink(target));
            EXPECT_FALSE(fs::exists(outside / "made")) << "nothing made through the link";
            break;
        case InTheWay::LinkedParent:
            EXPECT_TRUE(fs::is_empty(outside.path())) << "nothing lands through a linked folder";
            break;
        }
    }
}

// Links the options ask to follow are replaced by their targets; a hard link to a file already
// extracted becomes a link to that file.
TEST(Extract, FollowedLinks)
{
    Fixture f;
    ZevItem *target = f.archive->Add(u"data/target.txt", "target bytes");
    // Marked as a link target; hard.txt later shares this item's extracted file.
    target->ChangeProperties(item_prop::kLinkTarget, 0);
    // Named so that the symbolic link's copy comes before the hard link: the hard link still
    // shares the target's own file.
    f.archive->AddLink(u"a-soft.txt", target, 1);
    f.archive->AddLink(u"hard.txt", target, 2);
    // A kind-1 link with no target, so it has nothing to copy.
    f.archive->AddLink(u"dangling.txt", nullptr, 1);
    f.options->SetExtractFlags(0x03 | extract_option::kFollowSymbolicLinks |
                               extract_option::kFollowHardLinks);
    // Counted: target.txt, a-soft.txt and hard.txt. dangling.txt has no target and is not created.
    EXPECT_EQ(f.extract(), 3u);
    EXPECT_EQ(contentOf(f.dir / "a-soft.txt"), "target bytes");
    EXPECT_FALSE(fs::is_symlink(f.dir / "a-soft.txt"));
    EXPECT_EQ(contentOf(f.dir / "hard.txt"), "target bytes");
    struct stat a {
    }, b{};
    ASSERT_EQ(stat((f.dir / "data/target.txt").c_str(), &a), 0);
    ASSERT_EQ(stat((f.dir / "hard.txt").c_str(), &b), 0);
    EXPECT_EQ(a.st_ino, b.st_ino) << "the hard link shares the extracted target's file";
    EXPECT_EQ(f.archive->opened, 2) << "the target decoded for itself and the symbolic link only";
    EXPECT_FALSE(fs::exists(f.dir / "dangling.txt"));
    ASSERT_EQ(f.progress->linkEvents.size(), 1u);
    EXPECT_EQ(f.progress->linkEvents[0].second, 5) << "event 99999, result 5: no target";

    // Without the options, a link is an item like any other.
    Fixture plain;
    ZevItem *t = plain.archive->Add(u"t.txt", "t");
    // Without the follow options, l.txt is counted as a plain item and no operation 99999 notice
    // is sent.
    plain.archive->AddLink(u"l.txt", t, 2);
    EXPECT_EQ(plain.extract(), 2u);
    EXPECT_TRUE(plain.progress->linkEvents.empty());
}

} // namespace
} // namespace zev
