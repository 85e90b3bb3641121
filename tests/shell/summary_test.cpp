// The summary: which texts it shows for what the progress listener collected, the desktop rule
// of the open-folder box, and its Qt view.
#include "shell/summary.h"

#include "shell/brevant_texts.h"
#include "shell_test_env.h"

#if defined(ZEV_SHELL_QT)
#include "shell/qt_front_end.h"

#include <QCheckBox>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#endif

#include <gtest/gtest.h>

#include <deque>

namespace zev::shell {
namespace {

// A listener whose counters and top-level records the test sets.
class FakeListener : public ZevImpl<ZevCmnProgressListener, ZevActionDetails> {
public:
    // The records live in a deque because push_back on a deque leaves references to existing
    // elements valid, so the nextSibling pointers that Add stores stay good as records are
    // appended.
    std::deque<DetailRecord> records;
    bool noErrors = true;
    bool authChecked = false;
    bool authFailures = false;
    std::uint64_t processed = 0;

    // Every call relinks the whole chain, so records[i].nextSibling points at records[i + 1]. The
    // loop never sets the last record's link. Each record is marked closed with the given result.
    void Add(std::uint64_t type, const char16_t *name, std::int32_t result = 0)
    {
        DetailRecord record;
        record.type = type;
        record.name = ZevString(name);
        record.result = result;
        record.closed = true;
        records.push_back(std::move(record));
        for (std::size_t i = 0; i + 1 < records.size(); ++i)
            records[i].nextSibling = &records[i + 1];
    }

    // The tests only set the counters and the records; these callbacks keep no state and always
    // return 0.
    std::int32_t OnBegin(ZevObject *, ZevObject *, std::int32_t, const char16_t *,
                         std::uint64_t) override
    {
        return 0;
    }
    std::int32_t OnProgress(ZevObject *, ZevObject *, std::int32_t, const char16_t *, std::uint64_t,
                            std::uint64_t) override
    {
        return 0;
    }
    std::int32_t OnEnd(ZevObject *, ZevObject *, std::int32_t, const char16_t *,
                       std::int32_t) override
    {
        return 0;
    }
    void SetWindow(ZevProgressWindow *) override {}
    void Cancel() override {}
    // The counts follow the flags. ErrorCount is 1 exactly when noErrors is false.
    // AuthenticationFailureCount is 1 exactly when authFailures is set.
    bool NoErrors() override { return noErrors; }
    bool NoAuthenticationFailures() override { return !authFailures; }
    bool AuthenticationChecked() override { return authChecked; }
    std::uint64_t ProcessedCount() override { return processed; }
    std::uint64_t ErrorCount() override { return noErrors ? 0 : 1; }
    std::uint64_t AuthenticationFailureCount() override { return authFailures ? 1 : 0; }

    // An empty deque gives a null first record. Siblings follow the links that Add sets.
    // FirstChild returns whatever the record holds, and Add never assigns it.
    const DetailRecord *FirstRecord() override { return records.empty() ? nullptr : &records[0]; }
    const DetailRecord *NextSibling(const DetailRecord *r) override { return r->nextSibling; }
    const DetailRecord *FirstChild(const DetailRecord *r) override { return r->firstChild; }
    // The writing methods ignore their arguments, so the record tree is only what Add built.
    void AddRecord(std::uint64_t, std::uint64_t, std::uint64_t, const char16_t *,
                   std::int32_t) override
    {
    }
    void CloseCurrentRecord(std::uint64_t, std::int32_t) override {}
    bool DescribeRecord(const DetailRecord *, ZevString &) override { return false; }
};

// This is the desktop passed to SummaryModel::Make by most cases; the desktop cases compare the
// destination against it.
constexpr char16_t kDesktop[] = u"/home/moi/Bureau";

// Each uint32 field is a text id looked up with ShellText, where 0 means the model field must be
// empty. checked is the expected state of the open-folder box.
struct Expect {
    bool success;
    std::uint32_t status, detail, count, where, open, auth; // 0: hidden
    bool checked;
};

// setUp fills a fresh listener. folderToOpen is what FolderToOpen must return, or empty when
// nothing is to be opened.
struct Case {
    const char *what;
    std::function<void(FakeListener &)> setUp;
    Expect expect;
    const char16_t *folderToOpen;
};

// Ids 127 and 128 have the processed count formatted into them. Every other id is used as
// ShellText gives it, and 0 stands for an empty text.
std::u16string textOf(std::uint32_t id, std::uint64_t processed)
{
    if (id == 0)
        return {};
    return id == 127 || id == 128 ? FormatNumber(ShellText(id), processed)
                                  : std::u16string(ShellText(id));
}

TEST(Summary, TextChoices)
{
    // An empty listener and one holding only a failed type-10 record both expect the same failure
    // texts, 147 and 148, with nothing else shown.
    const Case cases[] = {
        {"no record", [](FakeListener &) {}, {false, 147, 148, 0, 0, 0, 0, false}, u""},
        {"only loading (it failed)",
         [](FakeListener &l) { l.Add(10, u"", 1101); },
         {false, 147, 148, 0, 0, 0, 0, false},
         u""},
        {"extraction, no authentication",
         [](FakeListener &l) {
             // A type-10 record before the type-12 one changes nothing: the case expects the same
             // texts as an extraction alone.
             l.Add(10, u"");
             l.Add(12, u"/data/sortie");
             l.processed = 3;
         },
         {true, 123, 0, 128, 130, 132, 133, true},
         u"/data/sortie"},
        {"extraction with warnings, valid authentication",
         [](FakeListener &l) {
             // Clearing noErrors turns success off, changes the status to 124 and adds detail 126.
             // A checked authentication with no failures gives text 134.
             l.Add(12, u"/data/sortie");
             l.processed = 2;
             l.noErrors = false;
             l.authChecked = true;
         },
         {false, 124, 126, 128, 130, 132, 134, true},
         u"/data/sortie"},
        {"extraction, invalid authentication",
         [](FakeListener &l) {
             // A failed authentication leaves success true and only swaps the authentication text
             // for 102.
             l.Add(12, u"/data/sortie");
             l.processed = 1;
             l.authChecked = true;
             l.authFailures = true;
         },
         {true, 123, 0, 128, 130, 132, 102, true},
         u"/data/sortie"},
        {"extraction of nothing",
         [](FakeListener &l) { l.Add(12, u"/data/sortie"); },
         {true, 123, 0, 128, 0, 0, 133, false},
         u""},
        {"creation",
         [](FakeListener &l) {
             // For an archive destination, the folder to open is its parent: /data/neuf.zip gives
             // /data. The count text is 127 rather than 128.
             l.Add(14, u"/data/neuf.zip");
             l.processed = 4;
         },
         {true, 121, 0, 127, 129, 131, 0, true},
         u"/data"},
        {"creation with warnings",
         [](FakeListener &l) {
             l.Add(14, u"/data/neuf.zip");
             l.processed = 4;
             l.noErrors = false;
         },
         {false, 121, 125, 127, 129, 131, 0, true},
         u"/data"},
        {"creation failed",
         [](FakeListener &l) { l.Add(14, u"/data/neuf.zip", 1105); },
         {false, 122, 0, 125, 0, 0, 0, false},
         u""},
        {"extraction onto the desktop",
         [](FakeListener &l) {
             // These are the desktop rule cases. Extracting into the desktop itself or one folder
             // below it leaves the box unchecked and gives no folder to open.
             l.Add(12, kDesktop);
             l.processed = 1;
         },
         {true, 123, 0, 128, 130, 132, 133, false},
         u""},
        {"extraction into a folder on the desktop",
         [](FakeListener &l) {
             l.Add(12, u"/home/moi/Bureau/photos");
             l.processed = 1;
         },
         {true, 123, 0, 128, 130, 132, 133, false},
         u""},
        {"extraction two levels below the desktop",
         [](FakeListener &l) {
             // Two levels below the desktop, the box is checked again and the destination itself
             // is opened.
             l.Add(12, u"/home/moi/Bureau/photos/2024");
             l.processed = 1;
         },
         {true, 123, 0, 128, 130, 132, 133, true},
         u"/home/moi/Bureau/photos/2024"},
        {"a sibling folder whose name starts like the desktop's",
         [](FakeListener &l) {
             // The match is by path elements, not by string prefix: "Bureau2" shares the desktop's
             // first characters but is not inside it.
             l.Add(12, u"/home/moi/Bureau2");
             l.processed = 1;
         },
         {true, 123, 0, 128, 130, 132, 133, true},
         u"/home/moi/Bureau2"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Each case gets its own listener, so counters and records never carry over from the
        // previous case.
        const auto listener = ZevMake<FakeListener>();
        c.setUp(*listener);
        const SummaryModel m =
            SummaryModel::Make(listener.get(), SummaryModel::Form::Wizard, kDesktop);
        EXPECT_EQ(m.title, ShellText(6007));
        EXPECT_EQ(m.success, c.expect.success);
        EXPECT_EQ(m.status, textOf(c.expect.status, 0));
        EXPECT_EQ(m.detail, textOf(c.expect.detail, 0));
        // Only the count text takes the processed number; every other field is compared with 0
        // formatted in.
        EXPECT_EQ(m.count, textOf(c.expect.count, listener->processed));
        EXPECT_EQ(m.where, textOf(c.expect.where, 0));
        EXPECT_EQ(m.openLabel, textOf(c.expect.open, 0));
        EXPECT_EQ(m.authentication, textOf(c.expect.auth, 0));
        EXPECT_EQ(m.openChecked, c.expect.checked);
        EXPECT_EQ(m.FolderToOpen(), c.folderToOpen);
    }
}

// 5000000000 is above 2^32 = 4294967296, so the full value in the text shows the count kept all 64
// bits on its way into the Viewer form's summary.
TEST(Summary, CountsAreSixtyFourBit)
{
    const auto listener = ZevMake<FakeListener>();
    listener->Add(12, u"/x");
    listener->processed = 5000000000ull;
    const SummaryModel m = SummaryModel::Make(listener.get(), SummaryModel::Form::Viewer, u"");
    EXPECT_EQ(ZevString(m.count).Utf8(),
              "5000000000 fichier(s) ou dossier(s) d\u00e9compress\u00e9s");
}

TEST(Summary, PathElements)
{
    // The root counts as one element and a trailing separator adds none, so "/home/moi/Bureau"
    // gives 4 with or without the final slash. Backslashes separate too: "C:\a\b" gives 3.
    EXPECT_EQ(PathElementCount(u"/home/moi/Bureau"), 4u);
    EXPECT_EQ(PathElementCount(u"/home/moi/Bureau/"), 4u);
    EXPECT_EQ(PathElementCount(u"C:\\a\\b"), 3u);
    // The desktop itself matches even with a trailing slash. The comparison respects case, and an
    // empty desktop matches nothing.
    EXPECT_TRUE(IsOnDesktop(u"/home/moi/Bureau/", u"/home/moi/Bureau"));
    EXPECT_FALSE(IsOnDesktop(u"/home/moi/bureau/x", u"/home/moi/Bureau")) << "case counts";
    EXPECT_FALSE(IsOnDesktop(u"/home/moi/Bureau/x", u""));
}

#if defined(ZEV_SHELL_QT)

TEST(SummaryQt, ShowsTheModelAndOpensTheFolderOnClose)
{
    const auto listener = ZevMake<FakeListener>();
    listener->Add(12, u"/data/sortie");
    listener->processed = 3;
    const SummaryModel model =
        SummaryModel::Make(listener.get(), SummaryModel::Form::Wizard, kDesktop);
    // The same model is shown twice: once with the open-folder box left checked, and once
    // unchecked by a real click.
    for (const bool keepChecked : {true, false}) {
        std::vector<std::u16string> opened;
        SummaryDialog dialog(model, [&opened](const std::u16string &f) { opened.push_back(f); });
        dialog.show();
        EXPECT_EQ(dialog.objectName(), QStringLiteral("dlg112"));
        EXPECT_EQ(dialog.findChild<QLabel *>("ctl220")->text(),
                  QString::fromUtf8("La d\u00e9compression s'est termin\u00e9e correctement"));
        EXPECT_EQ(dialog.findChild<QLabel *>("ctl221")->text(),
                  QString::fromUtf8("3 fichier(s) ou dossier(s) d\u00e9compress\u00e9s"));
        EXPECT_EQ(dialog.findChild<QLabel *>("ctl224")->text(), QStringLiteral("/data/sortie"));
        EXPECT_FALSE(dialog.findChild<QLabel *>("ctl222")->isVisible());
        EXPECT_TRUE(dialog.findChild<QLabel *>("ctl232")->isVisible());
        EXPECT_FALSE(dialog.findChild<QLabel *>("ctl233")->isVisible());
        EXPECT_FALSE(dialog.findChild<QPushButton *>("ctl226")->isVisible());
        auto *box = dialog.findChild<QCheckBox *>("ctl225");
        EXPECT_TRUE(box->isVisible());
        EXPECT_TRUE(box->isChecked());
        if (!keepChecked)
            QTest::mouseClick(box, Qt::LeftButton);
        // Clicking ctl2 closes the dialog. The opener callback gets the destination only if the
        // box is still checked.
        QTest::mouseClick(dialog.findChild<QPushButton *>("ctl2"), Qt::LeftButton);
        EXPECT_FALSE(dialog.isVisible());
        EXPECT_EQ(opened, keepChecked ? std::vector<std::u16string>{u"/data/sortie"}
                                      : std::vector<std::u16string>{});
    }
}

TEST(SummaryQt, FailureAndViewerForms)
{
    const auto listener = ZevMake<FakeListener>();
    // A listener with no records gives the failure form. Shown as the Viewer form, the dialog is
    // dlg205 rather than the wizard's dlg112.
    SummaryModel model = SummaryModel::Make(listener.get(), SummaryModel::Form::Viewer, kDesktop);
    std::vector<std::u16string> opened;
    SummaryDialog dialog(model, [&opened](const std::u16string &f) { opened.push_back(f); });
    dialog.show();
    EXPECT_EQ(dialog.objectName(), QStringLiteral("dlg205"));
    EXPECT_TRUE(dialog.findChild<QLabel *>("ctl233")->isVisible());
    EXPECT_EQ(dialog.findChild<QLabel *>("ctl222")->text(),
              QString::fromStdU16String(std::u16string(ShellText(148))));
    for (const char *hidden : {"ctl221", "ctl223", "ctl224", "ctl228"})
        EXPECT_FALSE(dialog.findChild<QLabel *>(hidden)->isVisible()) << hidden;
    EXPECT_FALSE(dialog.findChild<QCheckBox *>("ctl225")->isVisible());
    dialog.reject(); // Escape
    // Closing by rejection never calls the opener.
    EXPECT_TRUE(opened.empty());
}

#endif

} // namespace
} // namespace zev::shell
