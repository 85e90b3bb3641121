// The extract action against an in-memory archive and scripted listeners.
#include "engine/extract.h"

#include "engine/memory_archive.h"
#include "io/file_system.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace zev {
namespace {

namespace fs = std::filesystem;
using test::MemoryArchive;

// Answers the item-filter questions from a script and records them.
class ScriptedFilter final : public ZevImpl<ZevItemFilterListener> {
public:
    std::int32_t filterAnswer = 0;
    std::int32_t replaceAnswer = 0;
    std::u16string newName;
    int replaceQuestions = 0;
    std::vector<std::string> filtered;

    std::int32_t Filter(ZevObject *, const char16_t *name, const ZevStat &,
                        std::int32_t direction) override
    {
        EXPECT_EQ(direction, 1);
        filtered.push_back(ZevString(name).Utf8());
        return filterAnswer;
    }
    std::int32_t ConfirmReplace(ZevObject *, const char16_t *, const ZevStat &, const ZevStat &,
                                std::int32_t action, ZevString &out) override
    {
        EXPECT_EQ(action, ZevItemFilterListener::kDestinationExists);
        ++replaceQuestions;
        out = ZevString(std::u16string_view(newName));
        return replaceAnswer;
    }
};

// Records notifications; can cancel at the first byte report of a file.
class RecordingProgress final : public ZevImpl<ZevProgressListener> {
public:
    bool cancelOnTransfer = false;
    std::vector<std::string> events;
    std::map<std::string, std::int32_t> results; // item path -> result of operation 13

    std::int32_t OnBegin(ZevObject *, ZevObject *, std::int32_t op, const char16_t *text,
                         std::uint64_t total) override
    {
        events.push_back("begin " + std::to_string(op) + " " + std::to_string(total));
        (void)text;
        return 0;
    }
    std::int32_t OnProgress(ZevObject *, ZevObject *, std::int32_t op, const char16_t *,
                            std::uint64_t done, std::uint64_t) override
    {
        events.push_back("progress " + std::to_string(op) + " " + std::to_string(done));
        return (cancelOnTransfer && op == op::kTransfer) ? kAnswerCancel : 0;
    }
    std::int32_t OnEnd(ZevObject *, ZevObject *, std::int32_t op, const char16_t *text,
                       std::int32_t result) override
    {
        events.push_back("end " + std::to_string(op) + " " + std::to_string(result));
        if ((op & 0xFFFF) == op::kDecompress)
            results[ZevString(text).Utf8()] = result;
        return 0;
    }
};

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
    std::uint32_t extract(const char16_t *pattern = u"*", std::uint32_t flags = 0x03)
    {
        return ExtractItems(archive.get(), context.get(), pattern, dest().c_str(), nullptr,
                            options.get(), nullptr, flags);
    }
};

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
    EXPECT_EQ(f.extract(), 4u) << "two explicit folders and two files (top/sub is implicit)";
    EXPECT_TRUE(fs::is_directory(f.dir / "top/empty"));
    EXPECT_EQ(test::readFile(f.dir / "top/a.txt"),
              std::vector<std::uint8_t>({'a', 'l', 'p', 'h', 'a'}));
    EXPECT_TRUE(fs::exists(f.dir / "top/sub/b.txt"));
    struct stat st {};
    ASSERT_EQ(stat((f.dir / "top/a.txt").c_str(), &st), 0);
    EXPECT_EQ(st.st_mtime, 1600000000);
    EXPECT_EQ(f.archive->opened, 2);
    EXPECT_EQ(f.progress->events.front(), "begin 12 5") << "count of selected files and folders";
    EXPECT_EQ(f.progress->events.back(), "end 12 0");
}

TEST(Extract, FlatExtractionAndTestMode)
{
    Fixture f;
    f.archive->Add(u"x/one.txt", "1");
    f.archive->Add(u"y/two.txt", "2");
    EXPECT_EQ(f.extract(u"*", extract_flag::kRecursive), 2u);
    EXPECT_TRUE(fs::exists(f.dir / "one.txt"));
    EXPECT_TRUE(fs::exists(f.dir / "two.txt"));
    EXPECT_FALSE(fs::exists(f.dir / "x"));

    Fixture t;
    t.archive->Add(u"x/one.txt", "1");
    EXPECT_EQ(t.extract(u"*", 0x03 | extract_flag::kTestOnly), 1u);
    EXPECT_TRUE(fs::is_empty(t.dir.path())) << "test mode writes nothing";
    EXPECT_EQ(t.progress->events.front(), "begin 65548 2");
    EXPECT_EQ(t.progress->results.size(), 1u);
    EXPECT_EQ(t.archive->opened, 1) << "test mode still decodes";
}

enum class Dest { Missing, Older, Same, Newer };

// The whole decision: update mode x overwrite mode x listener answer x destination state.
TEST(Extract, DecisionTable)
{
    constexpr std::int64_t kItemTime = 1700000000;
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
                        EXPECT_EQ(f.extract(), result == 0 ? 1u : 0u);
                        ASSERT_EQ(f.progress->results.size(), 1u);
                        EXPECT_EQ(f.progress->results.begin()->second, result);
                    }
                    EXPECT_EQ(f.filter->replaceQuestions, asked ? 1 : 0);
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
    for (std::int32_t answer : {1, 3, 4}) {
        Fixture f;
        f.archive->Add(u"a.txt", "a");
        f.filter->filterAnswer = answer;
        if (answer == 4) {
            EXPECT_THROW(f.extract(), ZevException);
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
    f.options->SetOverwriteMode(2);
    EXPECT_EQ(f.extract(), 1u);
    EXPECT_EQ(test::readFile(f.dir / "ro.txt"), std::vector<std::uint8_t>({'n', 'e', 'w'}));
}

TEST(Extract, LowerCaseOption)
{
    Fixture f;
    f.archive->Add(u"Dir/File.TXT", "x");
    f.options->SetExtractFlags(3 | extract_option::kLowerCase);
    EXPECT_EQ(f.extract(), 1u);
    EXPECT_TRUE(fs::exists(f.dir / "dir/file.txt"));
}

// Whatever an archive's names say, nothing lands outside the destination.
TEST(Extract, NamesNeverLeaveTheDestination)
{
    Fixture f;
    for (const char16_t *name : {u"../x1", u"a/../../x2", u"/etc/x3", u"..", u"a\\..\\..\\x4"})
        f.archive->Add(name, "evil");
    // An item renamed after it was filed bypasses the tree's own checks.
    ZevItem *renamed = f.archive->Add(u"plain.txt", "evil");
    ASSERT_NE(renamed, nullptr);
    renamed->SetName(u"..");
    f.extract();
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
    const std::vector<std::string> expected = {
        "begin 12 1", "begin 13 3", "begin 5 3",     "progress 5 3",
        "end 5 0",    "end 13 0",   "progress 12 1", "end 12 0",
    };
    EXPECT_EQ(f.progress->events, expected);
}

TEST(Extract, SequentialArchivesAreReadOnceInArchiveOrder)
{
    Fixture f;
    f.archive->SetFlags(archive_flag::kSequentialOnly);
    f.archive->Add(u"b.txt", "b");
    f.archive->Add(u"dir/c.txt", "c");
    f.archive->Add(u"a.txt", "a");
    EXPECT_EQ(f.extract(u"*.txt"), 3u);
    EXPECT_EQ(f.archive->opened, 3);
    EXPECT_TRUE(fs::exists(f.dir / "dir/c.txt"));
    EXPECT_EQ(f.archive->sequence.size(), 3u);
}

TEST(Extract, HardLinkTargetsAreRecordedPerArchive)
{
    Fixture f;
    ZevItem *target = f.archive->Add(u"t.txt", "t");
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
    EXPECT_EQ(f.archive->opened, 1);
}

TEST(Extract, ErrorsOfArguments)
{
    Fixture f;
    EXPECT_THROW(ExtractItems(f.archive.get(), f.context.get(), nullptr, u"/tmp", nullptr, nullptr,
                              nullptr, 3),
                 ZevException);
    EXPECT_THROW(
        ExtractItems(nullptr, f.context.get(), u"*", u"/tmp", nullptr, nullptr, nullptr, 3),
        ZevException);
    EXPECT_EQ(f.extract(), 0u) << "an empty archive extracts nothing";
    EXPECT_TRUE(f.progress->events.empty()) << "no notifications for an empty selection";
}

} // namespace
} // namespace zev
