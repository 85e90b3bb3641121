// The default progress listener: the record tree, the counters and the thinning of bar updates.
#include "cmndlg/cmndlg.h"
#include "cmndlg/dialog_texts.h"
#include "cmndlg/progress_listener.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include <vector>

namespace zev::cmndlg {
namespace {

class Recorder final : public ZevImpl<ZevProgressWindow> {
public:
    std::vector<ProgressEvent> events;
    void Post(const ProgressEvent &event) override { events.push_back(event); }
    std::vector<std::int32_t> Bars(ProgressEvent::Kind kind) const
    {
        std::vector<std::int32_t> out;
        for (const auto &e : events)
            if (e.kind == kind)
                out.push_back(e.position);
        return out;
    }
};

class CmndlgProgressListener : public ::testing::Test {
protected:
    ZevPtr<ZevCmnProgressListenerInt> listener = ZevMake<ZevCmnProgressListenerInt>();
    ZevPtr<Recorder> window = ZevMake<Recorder>();
    void SetUp() override { listener->SetWindow(window.get()); }
};

TEST_F(CmndlgProgressListener, RecordTreeAndCounters)
{
    auto &l = *listener;
    EXPECT_EQ(l.OnBegin(nullptr, nullptr, op::kLoadDirectory, nullptr, 2), 0);
    EXPECT_EQ(l.OnEnd(nullptr, nullptr, op::kLoadDirectory, nullptr, 0), 0);
    EXPECT_EQ(l.OnBegin(nullptr, nullptr, op::kExtract, nullptr, 3), 0);
    EXPECT_EQ(l.OnBegin(nullptr, nullptr, op::kDecompress, u"a.txt", 10), 0);
    EXPECT_EQ(l.OnEnd(nullptr, nullptr, op::kDecompress, nullptr, 0), 0);
    EXPECT_EQ(l.OnBegin(nullptr, nullptr, op::kDecompress, u"b.txt", 10), 0);
    EXPECT_EQ(l.OnEnd(nullptr, nullptr, op::kDecompress, nullptr, err::kCheckFailed), 0);
    // An authentication check reported as an event (begin and end at once).
    EXPECT_EQ(l.OnBegin(nullptr, nullptr, op::kAuthenticity, nullptr, 0), 0);
    EXPECT_EQ(l.OnEnd(nullptr, nullptr, op::kAuthenticity, nullptr, 1), 0);
    EXPECT_EQ(l.OnEnd(nullptr, nullptr, op::kExtract, nullptr, 0), 0);

    EXPECT_EQ(l.ProcessedCount(), 1u);
    EXPECT_EQ(l.ErrorCount(), 2u); // the failed item and the failed authentication
    EXPECT_FALSE(l.NoErrors());
    EXPECT_TRUE(l.AuthenticationChecked());
    EXPECT_FALSE(l.NoAuthenticationFailures());

    const DetailRecord *load = l.FirstRecord();
    ASSERT_NE(load, nullptr);
    EXPECT_EQ(load->type, 10u);
    EXPECT_TRUE(load->closed);
    EXPECT_EQ(load->firstChild, nullptr);
    const DetailRecord *extract = l.NextSibling(load);
    ASSERT_NE(extract, nullptr);
    EXPECT_EQ(extract->type, 12u);
    EXPECT_EQ(extract->done, 3u);
    EXPECT_EQ(extract->result, 0);
    EXPECT_EQ(l.NextSibling(extract), nullptr);
    const DetailRecord *a = l.FirstChild(extract);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->name.Utf8(), "a.txt");
    EXPECT_EQ(a->parent, extract);
    const DetailRecord *b = l.NextSibling(a);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->result, err::kCheckFailed);
    const DetailRecord *auth = l.NextSibling(b);
    ASSERT_NE(auth, nullptr);
    EXPECT_EQ(auth->type, 19u);
    EXPECT_EQ(auth->result, 1);
    EXPECT_EQ(l.NextSibling(auth), nullptr);

    // The texts the dialog got: phase texts with the archive name (none here), item texts with
    // the method (an item without details counts as method 0) and the name.
    std::vector<std::u16string> items;
    for (const auto &e : window->events)
        if (e.kind == ProgressEvent::kItemText)
            items.push_back(e.text);
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(ToUtf8(items[0]), "Déstockage a.txt");
    ASSERT_GE(window->events.size(), 3u);
    EXPECT_EQ(window->events[0].kind, ProgressEvent::kTitle);
    EXPECT_EQ(ToUtf8(window->events[0].text), "Chargement");
    EXPECT_EQ(window->events[1].kind, ProgressEvent::kPhaseText);
    EXPECT_EQ(window->events[2].kind, ProgressEvent::kPhaseBar);
    // Loading shows no item bar; extraction does.
    EXPECT_EQ(window->events[3].kind, ProgressEvent::kPhaseBar);
    EXPECT_EQ(window->events[3].position, 100);
    EXPECT_EQ(window->events[3].range, 0);

    // A new phase starts its counts again (errors stay).
    EXPECT_EQ(l.OnBegin(nullptr, nullptr, op::kSave, u"out.zip", 1), 0);
    EXPECT_EQ(l.ProcessedCount(), 0u);
    EXPECT_FALSE(l.AuthenticationChecked());
    EXPECT_EQ(l.ErrorCount(), 2u);
    EXPECT_EQ(ToUtf8(window->events[window->events.size() - 3].text), "Enregistrement out.zip");
}

// A save reads back what it wrote: that loading starts no new count, and an entry being added,
// which has no item yet, is shown by the name it is announced with.
TEST_F(CmndlgProgressListener, ASaveKeepsItsCountPastItsReload)
{
    auto &l = *listener;
    l.OnBegin(nullptr, nullptr, op::kSave, u"out.zip", 2);
    l.OnBegin(nullptr, nullptr, op::kCompress, u"dossier/a.txt", 1);
    l.OnEnd(nullptr, nullptr, op::kCompress, u"dossier/a.txt", 0);
    l.OnEnd(nullptr, nullptr, op::kSave, u"out.zip", 0);
    l.OnBegin(nullptr, nullptr, op::kLoadDirectory, nullptr, 1);
    l.OnEnd(nullptr, nullptr, op::kLoadDirectory, nullptr, 0);
    EXPECT_EQ(l.ProcessedCount(), 1u);
    bool named = false;
    for (const auto &e : window->events)
        if (e.kind == ProgressEvent::kItemText)
            named = ToUtf8(e.text).find("dossier/a.txt") != std::string::npos;
    EXPECT_TRUE(named);
}

TEST_F(CmndlgProgressListener, ItemBarIsThinnedToFivePercentSteps)
{
    auto &l = *listener;
    l.OnBegin(nullptr, nullptr, op::kDecompress, u"big", 20000);
    for (std::uint64_t done = 1; done <= 20000; ++done)
        ASSERT_EQ(l.OnProgress(nullptr, nullptr, op::kTransfer, nullptr, done, 20000), 0);
    std::vector<std::int32_t> expected;
    for (int p = 5; p <= 100; p += 5)
        expected.push_back(p);
    EXPECT_EQ(window->Bars(ProgressEvent::kItemBar), expected);

    // An item of 0 bytes: the bar goes to 100 at once.
    window->events.clear();
    l.OnBegin(nullptr, nullptr, op::kDecompress, u"empty", 0);
    l.OnProgress(nullptr, nullptr, op::kTransfer, nullptr, 0, 0);
    EXPECT_EQ(window->Bars(ProgressEvent::kItemBar), std::vector<std::int32_t>{100});
}

TEST_F(CmndlgProgressListener, PhaseBarIsThinnedToTwoPercentSteps)
{
    auto &l = *listener;
    l.OnBegin(nullptr, nullptr, op::kExtract, nullptr, 200);
    window->events.clear();
    for (int i = 0; i < 250; ++i) // more steps than items: the count stops at the total
        l.OnProgress(nullptr, nullptr, op::kExtract, nullptr, 0, 0);
    const auto bars = window->Bars(ProgressEvent::kPhaseBar);
    ASSERT_EQ(bars.size(), 50u + 50u); // 2, 4, ..., 100, then 100 for every later step
    EXPECT_EQ(bars.front(), 2);
    EXPECT_EQ(bars[49], 100);
    EXPECT_EQ(ZevCmnProgressListenerInt::Percent(50, 200), 25);
    EXPECT_EQ(ZevCmnProgressListenerInt::Percent(12345678901ull, 12345678901ull * 2), 50);
    EXPECT_EQ(ZevCmnProgressListenerInt::Percent(0, 0), 100);
}

TEST_F(CmndlgProgressListener, CancelAnswersFourAndCountsEnds)
{
    auto &l = *listener;
    l.OnBegin(nullptr, nullptr, op::kExtract, nullptr, 2);
    l.OnBegin(nullptr, nullptr, op::kDecompress, u"a", 5);
    l.Cancel();
    EXPECT_EQ(l.OnProgress(nullptr, nullptr, op::kTransfer, nullptr, 1, 5), 4);
    EXPECT_EQ(l.OnBegin(nullptr, nullptr, op::kDecompress, u"b", 5), 4);
    EXPECT_EQ(l.OnEnd(nullptr, nullptr, op::kDecompress, nullptr, 4), 4);
    EXPECT_EQ(l.OnEnd(nullptr, nullptr, op::kExtract, nullptr, 4), 4);
    EXPECT_EQ(l.ErrorCount(), 2u);
    // The records were still closed.
    EXPECT_TRUE(l.FirstRecord()->closed);
}

TEST_F(CmndlgProgressListener, UnmatchedEndsAndDetails)
{
    auto &l = *listener;
    l.OnEnd(nullptr, nullptr, op::kExtract, nullptr, 0); // no record at all: nothing happens
    EXPECT_EQ(l.FirstRecord(), nullptr);
    l.OnBegin(nullptr, nullptr, op::kExtract, nullptr, 1);
    l.OnEnd(nullptr, nullptr, op::kExtract, nullptr, 0);
    l.OnEnd(nullptr, nullptr, op::kExtract, nullptr, 0); // one end too many
    EXPECT_EQ(l.CurrentRecord(), nullptr);
    l.OnBegin(nullptr, nullptr, op::kSave, u"x.zip", 1); // still recorded, at the top level
    const DetailRecord *second = l.NextSibling(l.FirstRecord());
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(second->type, 14u);

    ZevString text;
    EXPECT_TRUE(l.DescribeRecord(second, text));
    EXPECT_EQ(text.Utf8(), "Enregistrement");
    EXPECT_FALSE(l.DescribeRecord(l.FirstRecord(), text)); // closed
    EXPECT_TRUE(text.Empty());
    // The dialog itself is tested with its own suite; here its answers, on the terminal.
    ::setenv("BREVANT_UI", "console", 1);
    EXPECT_EQ(zevDisplayActionDetails(listener.get(), 0, nullptr), 0u);
    ::unsetenv("BREVANT_UI");
    EXPECT_EQ(zevDisplayActionDetails(nullptr, 0, nullptr), 4u);
}

TEST(CmndlgProgressListenerTexts, MethodNames)
{
    struct Case {
        std::uint32_t method, decompress, compress;
    };
    const Case cases[] = {{0, 143, 150},  {1, 142, 149},  {2, 141, 148}, {5, 141, 148},
                          {6, 139, 147},  {8, 140, 146},  {9, 140, 146}, {10, 138, 145},
                          {11, 136, 136}, {12, 137, 137}, {7, 135, 144}, {99, 135, 144}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.method);
        EXPECT_EQ(ZevCmnProgressListenerInt::MethodText(c.method, false), Text(c.decompress));
        EXPECT_EQ(ZevCmnProgressListenerInt::MethodText(c.method, true), Text(c.compress));
    }
    auto listener = zevCreateProgressListener();
    ASSERT_TRUE(listener);
    EXPECT_NE(listener->QueryInterface(ZevActionDetails::kInterfaceId), nullptr);
    EXPECT_TRUE(listener->NoErrors());
    EXPECT_FALSE(listener->AuthenticationChecked());
}

} // namespace
} // namespace zev::cmndlg

namespace zev::cmndlg {
namespace {

// The reports a signature verification gives (as the ZIP reader sends them) and what the
// summary's authenticity line is built from: checked only when a signature was there.
TEST_F(CmndlgProgressListener, SignatureVerdictsDecideTheAuthenticityLine)
{
    struct Case {
        const char *what;
        std::int32_t verified; // -1: no signer in the store (1105)
        std::int32_t chain;
        bool noFailures;
    };
    const Case cases[] = {{"valid, trusted", 0, 0, true},
                          {"valid, untrusted chain", 0, 0x20, false},
                          {"invalid", 5, 0, false},
                          {"no signer", -1, 0, false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        auto l = ZevMake<ZevCmnProgressListenerInt>();
        l->SetWindow(window.get());
        EXPECT_EQ(l->OnBegin(nullptr, nullptr, op::kExtract, nullptr, 1), 0);
        EXPECT_FALSE(l->AuthenticationChecked());
        if (c.verified < 0) {
            EXPECT_EQ(l->OnBegin(nullptr, nullptr, 20, nullptr, 0), 0);
            EXPECT_EQ(l->OnEnd(nullptr, nullptr, 20, nullptr, 1105), 0);
        } else {
            EXPECT_EQ(l->OnBegin(nullptr, nullptr, 20, u"alice", 0), 0);
            for (auto [op, result] : {std::pair{21, c.verified}, std::pair{22, c.chain}}) {
                EXPECT_EQ(l->OnBegin(nullptr, nullptr, op, u"alice", 0), 0);
                EXPECT_EQ(l->OnEnd(nullptr, nullptr, op, u"alice", result), 0);
            }
            EXPECT_EQ(l->OnEnd(nullptr, nullptr, 20, u"alice", 0), 0);
        }
        EXPECT_EQ(l->OnEnd(nullptr, nullptr, op::kExtract, nullptr, 0), 0);
        EXPECT_TRUE(l->AuthenticationChecked());
        EXPECT_EQ(l->NoAuthenticationFailures(), c.noFailures);
    }
}

} // namespace
} // namespace zev::cmndlg
