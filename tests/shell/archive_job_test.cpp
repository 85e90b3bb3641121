// The archive job: the extraction it runs, its results, and its life under the progress dialog.
#include "shell/archive_job.h"

#include "cmndlg/cmndlg.h"
#include "shell/summary.h"
#include "shell_test_env.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

namespace zev::shell {
namespace {

namespace fs = std::filesystem;

// Wraps the path's narrow string as UTF-8; the accented entry names used below rely on that string
// being UTF-8.
ZevString u(const fs::path &path)
{
    return ZevString::FromUtf8(path.string());
}

const fs::path kSample = fs::path(ZEV_SOURCE_DIR) / "samples" / "exemple.zip";

// Every job in these tests extracts; the trailing buffer, flag and string stay empty or false, so
// only the listener, archive and destination vary between tests.
ZevPtr<CArchiveJob> makeJob(const ZevPtr<ZevCmnProgressListener> &listener, const fs::path &archive,
                            const fs::path &destination)
{
    return ZevMake<CArchiveJob>(listener, u(archive), u(destination), ZevBuffer(),
                                CArchiveJob::kExtract, false, std::string());
}

TEST(ArchiveJob, ExtractsEverythingAndReportsTheDestination)
{
    zev::test::ScratchDir dir;
    const auto listener = zevCreateProgressListener();
    const auto job = makeJob(listener, kSample, dir / "out");
    EXPECT_EQ(job->Run(), 0);
    // The accented entry name checks that a non-ASCII name inside the sample reaches the disk
    // intact.
    EXPECT_EQ(test::ReadText(dir / "out/exemple/documents/notes.txt").size(), 42u);
    EXPECT_EQ(fs::file_size(dir / "out/exemple/documents/donn\u00e9es.bin"), 4096u);
    EXPECT_TRUE(listener->NoErrors());
    EXPECT_EQ(listener->ProcessedCount(), 5u) << "three files and two folders";

    // The summary reads the extraction record, which carries the destination.
    const SummaryModel summary =
        SummaryModel::Make(listener.get(), SummaryModel::Form::Wizard, u"");
    EXPECT_EQ(summary.kind, SummaryModel::Kind::Extraction);
    EXPECT_EQ(ZevString(summary.location).Utf8(), (dir / "out").string());
    EXPECT_TRUE(summary.success);
}

TEST(ArchiveJob, ResultsOfFailedOperations)
{
    zev::test::ScratchDir dir;
    zev::test::writeFile(dir / "notes.txt", std::string(300, 'x'));
    struct Case {
        const char *what;
        fs::path archive;
        bool cancelFirst;
        std::int32_t result;
    };
    // All three failures give the same result, 4, and none of them writes the file that a good
    // extraction of the sample creates, or counts a processed entry.
    const Case cases[] = {
        {"not an archive", dir / "notes.txt", false, 4},
        {"missing file", dir / "absent.zip", false, 4},
        {"cancelled before it starts", kSample, true, 4},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const auto listener = zevCreateProgressListener();
        const auto job = makeJob(listener, c.archive, dir / "out");
        // Cancelling before Run must keep Run from extracting anything, even though the archive is
        // the valid sample.
        if (c.cancelFirst)
            job->Cancel();
        EXPECT_EQ(job->Run(), c.result);
        EXPECT_FALSE(fs::exists(dir / "out/exemple/lisez-moi.txt"));
        EXPECT_EQ(listener->ProcessedCount(), 0u);
    }
}

TEST(ArchiveJob, RunsOnceUnderTheProgressDialog)
{
    zev::test::ScratchDir dir;
    const auto listener = zevCreateProgressListener();
    const auto job = makeJob(listener, kSample, dir / "out");
    // Taken before the dialog starts the worker, so the comparison after Join shows that the
    // worker's reference was released.
    const std::uint32_t before = job->RefCount();
    EXPECT_EQ(zevDisplayProgress(job.get(), 0, nullptr, kProgressHelpId, nullptr), 0u);
    job->Join();
    EXPECT_EQ(job->Result(), 0);
    EXPECT_EQ(job->RefCount(), before) << "the worker's reference is given back by Join";
    EXPECT_TRUE(fs::exists(dir / "out/exemple/lisez-moi.txt"));
    // A job runs once.
    EXPECT_EQ(job->Start(nullptr), kStatusUnexpected);
    job->Join();
}

} // namespace
} // namespace zev::shell
