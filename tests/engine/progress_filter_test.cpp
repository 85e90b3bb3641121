// The progress filter: begin, progress and end reports around one item's transfer.
#include "engine/progress_filter.h"
#include "io/memory_stream.h"

#include "support/test_support.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zev {
namespace {

using test::codeOf;

// Records every notification as a short line; answers 4 to the n-th OnProgress when asked.
class Recorder final : public ZevImpl<ZevProgressListener> {
public:
    // Each notification is appended as one line, so a test can check both the order and the values
    // of a whole report with a single vector comparison.
    std::vector<std::string> events;
    int cancelAtProgress = -1; // index of the OnProgress to answer 4 (-1: never)
    // When set, OnBegin answers kAnswerCancel; the cancel case shows the filter surfacing that
    // answer on the first Write rather than at AttachProgress.
    bool cancelAtBegin = false;
    // The item of the most recent OnBegin, so a test can check which object the report was about.
    ZevObject *lastItem = nullptr;

    std::int32_t OnBegin(ZevObject *, ZevObject *item, std::int32_t operation, const char16_t *,
                         std::uint64_t total) override
    {
        lastItem = item;
        // The operation is printed as a number: op::kTransfer shows as 5 and op::kDecompress as 13
        // in the expected lines.
        events.push_back("begin " + std::to_string(operation) + " " + std::to_string(total));
        return cancelAtBegin ? kAnswerCancel : kAnswerContinue;
    }
    std::int32_t OnProgress(ZevObject *, ZevObject *, std::int32_t, const char16_t *,
                            std::uint64_t done, std::uint64_t total) override
    {
        events.push_back("progress " + std::to_string(done) + "/" + std::to_string(total));
        // The post-increment compares the zero-based count before it grows: with cancelAtProgress
        // 1, call 0 continues and call 1 (the second OnProgress) cancels.
        return m_progressCount++ == cancelAtProgress ? kAnswerCancel : kAnswerContinue;
    }
    std::int32_t OnEnd(ZevObject *, ZevObject *, std::int32_t, const char16_t *,
                       std::int32_t result) override
    {
        // The result code as given: 0 after success, 4 after a cancel and 201 after the inner
        // stream failed, in these tests.
        events.push_back("end " + std::to_string(result));
        return kAnswerContinue;
    }

private:
    // Counts OnProgress calls over the recorder's whole life; clearing events does not reset it.
    int m_progressCount = 0;
};

using Events = std::vector<std::string>;

// Each test gets a fresh root, a context, a recorder registered with that context and a filter
// bound to both, so no counts carry over between tests.
struct ProgressFixture : testing::Test {
    ProgressFixture()
    {
        root = CreateRootObject(0, u"test");
        context = CreateArchiveContext(root.get());
        recorder = ZevMake<Recorder>();
        // The filter reports through the context, so the recorder sees its notifications only
        // because it is registered here.
        context->AddProgressListener(recorder.get());
        archive = CreateMemoryStream(); // any object serves as the notifications' source
        // A separate stream that stands for the reported item; lastItem is compared against it.
        item = CreateMemoryStream();
        filter = CreateProgressFilter(context.get(), archive.get());
    }
    ZevPtr<ZevRootObject> root;
    ZevPtr<ZevArchiveContext> context;
    ZevPtr<Recorder> recorder;
    ZevPtr<ZevMemoryStream> archive, item;
    ZevPtr<ZevProgressFilter> filter;
};

// Attaching alone already sends begin with the announced total, and Close sends end 0 even though
// no byte moved.
TEST_F(ProgressFixture, ClosedWithoutTransferStillBeginsAndEnds)
{
    auto sink = CreateMemoryStream();
    filter->AttachProgress(sink.get(), item.get(), op::kTransfer, 1234);
    filter->Close();
    EXPECT_EQ(recorder->events, (Events{"begin 5 1234", "end 0"}));
    EXPECT_EQ(recorder->lastItem, static_cast<ZevStream *>(item.get()));
    filter->Close();
    EXPECT_EQ(recorder->events.size(), 2u) << "a second Close reports nothing";
}

// Writes of 1, 31, 0 and 4093 bytes: each non-empty write gives one progress with the running
// total, 1, then 1 + 31 = 32, then 32 + 4093 = 4125.
TEST_F(ProgressFixture, OneProgressPerWriteInOddChunks)
{
    const auto data = test::makeText(4125);
    auto sink = CreateMemoryStream();
    filter->AttachProgress(sink.get(), item.get(), op::kTransfer, data.size());
    EXPECT_EQ(filter->Write(data.data(), 1), 1u);
    EXPECT_EQ(filter->Write(data.data() + 1, 31), 31u);
    EXPECT_EQ(filter->Write(data.data() + 32, 0), 0u) << "an empty write reports nothing";
    EXPECT_EQ(filter->Write(data.data() + 32, 4093), 4093u);
    // Done returns the cumulative count of bytes passed through.
    EXPECT_EQ(filter->Done(), 4125u);
    filter->Close();
    EXPECT_EQ(sink->Bytes(), data);
    EXPECT_EQ(recorder->events, (Events{"begin 5 4125", "progress 1/4125", "progress 32/4125",
                                        "progress 4125/4125", "end 0"}));

    // Attaching again finishes nothing twice and starts a fresh count.
    recorder->events.clear();
    // Attaching while a report is open ends it with end 0 first; the new report counts from zero,
    // so 5 bytes show as 5/20, not as a sum with earlier writes.
    filter->AttachProgress(sink.get(), item.get(), op::kDecompress, 10);
    filter->AttachProgress(sink.get(), item.get(), op::kDecompress, 20);
    filter->Write(data.data(), 5);
    filter->Close();
    EXPECT_EQ(recorder->events,
              (Events{"begin 13 10", "end 0", "begin 13 20", "progress 5/20", "end 0"}));
}

// Reading through the filter is counted like writing: CopyTo pulls all 100 bytes and gives one
// progress.
TEST_F(ProgressFixture, ReadsAreReportedToo)
{
    const auto data = test::makeBinary(100);
    auto source = CreateMemoryStream(data);
    filter->AttachProgress(source.get(), item.get(), op::kTransfer, 100);
    auto target = CreateMemoryStream();
    std::uint64_t read = 0;
    filter->CopyTo(target.get(), kCopyAll, &read, nullptr);
    EXPECT_EQ(read, 100u);
    filter->Close();
    EXPECT_EQ(recorder->events, (Events{"begin 5 100", "progress 100/100", "end 0"}))
        << "the read that found the end moved nothing and reports nothing";
    std::uint8_t b;
    // After Close the filter has no inner stream, so a read fails with 201.
    EXPECT_EQ(codeOf([&] { filter->Read(&b, 1); }), 201);
    // Attaching again makes the filter usable, so the following failures come from the arguments
    // alone: a zero-sized read, a null read buffer and a null write buffer each give 104.
    filter->AttachProgress(source.get(), item.get(), op::kTransfer, 100);
    EXPECT_EQ(codeOf([&] { filter->Read(&b, 0); }), 104);
    EXPECT_EQ(codeOf([&] { filter->Read(nullptr, 1); }), 104);
    EXPECT_EQ(codeOf([&] { filter->Write(nullptr, 1); }), 104);
}

// Each case ends the report exactly once with the failing code, and the later Close adds nothing.
TEST_F(ProgressFixture, CancelAndFailuresEndTheReportFirst)
{
    const auto data = test::makeText(300);
    struct Case {
        const char *what;
        bool cancelAtBegin;
        int cancelAtProgress;
        bool closedInner;
        std::int32_t code;
        Events events;
    } cases[] = {
        {"cancel in OnProgress",
         false,
         1,
         false,
         4,
         {"begin 5 300", "progress 100/300", "progress 200/300", "end 4"}},
        {"cancel in OnBegin", true, -1, false, 4, {"begin 5 300", "end 4"}},
        {"inner stream fails",
         false,
         -1,
         true,
         201,
         {"begin 5 300", "progress 100/300", "end 201"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        recorder->events.clear();
        recorder->cancelAtBegin = c.cancelAtBegin;
        recorder->cancelAtProgress = c.cancelAtProgress;
        auto sink = CreateMemoryStream();
        filter->AttachProgress(sink.get(), item.get(), op::kTransfer, 300);
        std::int32_t code = 0;
        // Up to three 100-byte writes, stopping at the first non-zero code. Cancel in OnProgress:
        // write 0 reports 100/300 (call 0 continues), write 1 reports 200/300 (call 1 cancels) and
        // yields 4.
        for (int i = 0; i < 3 && code == 0; ++i) {
            // Closing the sink before the second write makes that inner write fail with 201; as
            // the expected lines show, the failed write reports no progress.
            if (c.closedInner && i == 1)
                sink->Close();
            code = codeOf([&] { filter->Write(data.data() + 100 * i, 100); });
        }
        EXPECT_EQ(code, c.code);
        // The item was reported as failed: closing must not report it again as a success.
        filter->Close();
        EXPECT_EQ(recorder->events, c.events);
    }
}

// With a null context and source the filter still passes data and keeps its operation, but reports
// to no one.
TEST(ZevProgressFilter, WithoutContextOnlyPassesData)
{
    auto filter = CreateProgressFilter(nullptr, nullptr);
    auto sink = CreateMemoryStream();
    filter->AttachProgress(sink.get(), nullptr, op::kTransfer, 3);
    EXPECT_EQ(filter->Write("abc", 3), 3u);
    EXPECT_EQ(filter->Operation(), op::kTransfer);
    filter->Close();
    EXPECT_EQ(sink->Bytes().size(), 3u);
    // Both the class id and the id 140 return the filter itself seen as a ZevStream.
    EXPECT_EQ(filter->QueryInterface(ZevProgressFilter::kClassId),
              static_cast<ZevStream *>(filter.get()));
    EXPECT_EQ(filter->QueryInterface(140), static_cast<ZevStream *>(filter.get()));
    // After Close the filter has no inner stream, so writing fails with 201.
    EXPECT_EQ(codeOf([&] { filter->Write("abc", 3); }), 201);
}

} // namespace
} // namespace zev
