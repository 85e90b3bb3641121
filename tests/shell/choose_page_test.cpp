// The choose page: its rules and history, and its Qt view driven offscreen.
#include "shell/choose_page.h"

#include "shell/brevant_texts.h"
#include "shell_test_env.h"
#include "support/test_support.h"

#if defined(ZEV_SHELL_QT)
#include "qt_responder.h"
#include "shell/qt_front_end.h"

#include <QComboBox>
#include <QDropEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QPushButton>
#include <QTest>
#include <QUrl>
#endif

#include <gtest/gtest.h>

namespace zev::shell {
namespace {

namespace fs = std::filesystem;

const fs::path kSample = fs::path(ZEV_SOURCE_DIR) / "samples" / "exemple.zip";

// Converts UTF-8 test text to UTF-16 through ZevString, the conversion the model's texts go
// through.
std::u16string u(std::string_view text)
{
    return std::u16string(ZevString::FromUtf8(text).View());
}

// A registry of the test's own.
struct ScratchRegistry {
    zev::test::ScratchDir dir;
    // Both registry files live in the scratch folder, so every test starts with an empty history.
    registry::Registry registry{registry::RegistryFiles{dir / "user.ini", dir / "machine.ini"}};

    // Writes `value` as the unnamed value of the subkey key\index. `index` is a single character,
    // for example '0' gives key\0.
    void set(std::u16string_view key, char index, std::u16string_view value)
    {
        std::u16string path(key);
        path += u'\\';
        path += static_cast<char16_t>(index);
        ASSERT_EQ(registry.SetString(registry::Hive::CurrentUser, path, u"", value), 0);
    }
};

TEST(ChoosePage, HistoryStopsAtTheFirstMissingEntry)
{
    ScratchRegistry r;
    // There is no entry '1'... entry '2' is missing, so the history ends after '1' and "/d.zip"
    // under '3' is never read.
    r.set(kArchiveHistoryKey, '0', u"/a.zip");
    r.set(kArchiveHistoryKey, '1', u"/b.zip");
    r.set(kArchiveHistoryKey, '3', u"/d.zip");
    const ChoosePageModel model(ChooseVariant::Archive, r.registry);
    EXPECT_EQ(model.History(), (std::vector<std::u16string>{u"/a.zip", u"/b.zip"}));
}

TEST(ChoosePage, AcceptedTextsMoveToTheTopOfAtMostFiveEntries)
{
    ScratchRegistry r;
    const ChoosePageModel model(ChooseVariant::Destination, r.registry);
    // Six texts go in, but only the five newest are kept, newest first, so "/un" falls off.
    for (const char16_t *folder : {u"/un", u"/deux", u"/trois", u"/quatre", u"/cinq", u"/six"})
        model.Remember(folder);
    EXPECT_EQ(model.History(),
              (std::vector<std::u16string>{u"/six", u"/cinq", u"/quatre", u"/trois", u"/deux"}));
    // Letter case is ignored when the text is already listed; the new spelling is kept.
    model.Remember(u"/QUATRE");
    EXPECT_EQ(model.History(),
              (std::vector<std::u16string>{u"/QUATRE", u"/six", u"/cinq", u"/trois", u"/deux"}));
    // The other variant has a history of its own.
    EXPECT_TRUE(ChoosePageModel(ChooseVariant::Archive, r.registry).History().empty());
}

TEST(ChoosePage, WhatOkAccepts)
{
    ScratchRegistry r;
    zev::test::writeFile(r.dir / "notes.txt", std::string(200, 'n'));
    // `message` is the expected text id of the refusal, and 0 means the text is accepted.
    struct Case {
        ChooseVariant variant;
        std::string text;
        std::uint32_t message; // 0: accepted
    };
    // An empty text is refused with a different id for each variant. A missing file, a file that
    // is not an archive, and a folder are all refused as an archive. A destination folder that
    // does not exist yet is accepted.
    const Case cases[] = {
        {ChooseVariant::Archive, "", 114},
        {ChooseVariant::Destination, "", 115},
        {ChooseVariant::Archive, (r.dir / "absent.zip").string(), 113},
        {ChooseVariant::Archive, (r.dir / "notes.txt").string(), 113},
        {ChooseVariant::Archive, r.dir.path().string(), 113},
        {ChooseVariant::Archive, kSample.string(), 0},
        {ChooseVariant::Destination, (r.dir / "nouveau").string(), 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        const ChoosePageModel model(c.variant, r.registry);
        const ChoosePageModel::Check check = model.CheckOk(u(c.text));
        EXPECT_EQ(check.accepted, c.message == 0);
        EXPECT_EQ(check.messageId, c.message);
    }
    // CheckOk only judges the text: nothing it accepted above shows up in the history.
    EXPECT_TRUE(ChoosePageModel(ChooseVariant::Archive, r.registry).History().empty())
        << "checking writes no history";
}

#if defined(ZEV_SHELL_QT)

// Looks for a label first and then a button with that object name. If neither exists it returns a
// text naming the missing control, so a failed comparison says which one was absent.
QString text(QWidget &dialog, const char *name)
{
    if (auto *label = dialog.findChild<QLabel *>(name))
        return label->text();
    if (auto *button = dialog.findChild<QPushButton *>(name))
        return button->text();
    return QStringLiteral("<missing %1>").arg(name);
}

QString qs(std::u16string_view t)
{
    return QString::fromStdU16String(std::u16string(t));
}

TEST(ChoosePageQt, VariantsShowTheirTexts)
{
    ScratchRegistry r;
    struct Case {
        ChooseVariant variant;
        bool back;
        std::uint32_t title, intro, prompt, ok;
    };
    // The Archive variant comes without a working back button and the Destination variant with
    // one. Each variant shows its own title, intro, prompt and OK texts.
    for (const Case &c : {Case{ChooseVariant::Archive, false, 6002, 108, 109, 119},
                          Case{ChooseVariant::Destination, true, 6003, 111, 112, 120}}) {
        // The starting text, with a non-ASCII letter, must appear unchanged in the combo's edit
        // field.
        ChoosePageDialog page(c.variant, c.back, u"/d\u00e9part", {}, r.registry);
        EXPECT_EQ(page.windowTitle(), qs(ShellText(c.title)));
        EXPECT_EQ(text(page, "ctl212"), qs(ShellText(c.intro)));
        EXPECT_EQ(text(page, "ctl214"), qs(ShellText(c.prompt)));
        EXPECT_EQ(text(page, "ctl1"), qs(ShellText(c.ok)));
        EXPECT_EQ(page.findChild<QPushButton *>("ctl206")->isEnabled(), c.back);
        EXPECT_EQ(page.findChild<QComboBox *>("ctl216")->currentText(),
                  QString::fromUtf8("/d\u00e9part"));
    }
}

TEST(ChoosePageQt, OkRefusesWithMessagesThenAcceptsAndRemembers)
{
    ScratchRegistry r;
    r.set(kArchiveHistoryKey, '0', u"/ancienne.zip");
    ChoosePageDialog page(ChooseVariant::Archive, false, u"", {}, r.registry);
    page.show();
    auto *combo = page.findChild<QComboBox *>("ctl216");
    // The one history entry written above fills the combo's list.
    ASSERT_EQ(combo->count(), 1);
    QStringList messages;
    // Answers each message box with OK and records its text, so refusals do not block the test.
    test::ModalResponder responder(test::ModalResponder::MessageBoxes(messages, QMessageBox::Ok));
    auto *ok = page.findChild<QPushButton *>("ctl1");

    // The first click comes with an empty text and the second with a missing file. This gives two
    // refusals, in that order.
    QTest::mouseClick(ok, Qt::LeftButton);
    combo->setEditText(QString::fromStdString((r.dir / "absent.zip").string()));
    QTest::mouseClick(ok, Qt::LeftButton);
    EXPECT_TRUE(page.isVisible()) << "refused texts keep the page open";
    ASSERT_EQ(messages.size(), 2);
    EXPECT_EQ(messages[0], qs(ShellText(114)));
    EXPECT_EQ(messages[1], qs(ShellText(113)));

    combo->setEditText(QString::fromStdString(kSample.string()));
    QTest::mouseClick(ok, Qt::LeftButton);
    // An accepted text closes the page, ends it as accepted and writes the text to the front of
    // the history.
    EXPECT_FALSE(page.isVisible());
    EXPECT_EQ(page.result(), page_end::kAccepted);
    EXPECT_EQ(page.Text(), u(kSample.string()));
    EXPECT_EQ(ChoosePageModel(ChooseVariant::Archive, r.registry).History(),
              (std::vector<std::u16string>{u(kSample.string()), u"/ancienne.zip"}));
}

TEST(ChoosePageQt, DestinationVariantBackAndCancel)
{
    ScratchRegistry r;
    QStringList messages;
    test::ModalResponder responder(test::ModalResponder::MessageBoxes(messages, QMessageBox::Ok));
    {
        ChoosePageDialog page(ChooseVariant::Destination, true, u"", {}, r.registry);
        page.show();
        QTest::mouseClick(page.findChild<QPushButton *>("ctl1"), Qt::LeftButton);
        ASSERT_EQ(messages.size(), 1);
        EXPECT_EQ(messages[0], qs(ShellText(115)));
        page.findChild<QComboBox *>("ctl216")->setEditText(QStringLiteral("/tap\u00e9"));
        QTest::mouseClick(page.findChild<QPushButton *>("ctl206"), Qt::LeftButton);
        EXPECT_EQ(page.result(), page_end::kBack);
        // Back ends the page even though OK was refused, and it keeps whatever was typed.
        EXPECT_EQ(page.Text(), u"/tap\u00e9") << "back keeps the text";
    }
    {
        ChoosePageDialog page(ChooseVariant::Destination, true, u"/x", {}, r.registry);
        page.show();
        QTest::mouseClick(page.findChild<QPushButton *>("ctl2"), Qt::LeftButton);
        // EndCode maps the dialog's result to a page end, so Cancel and reject give the same code.
        EXPECT_EQ(ChoosePageDialog::EndCode(page.result()), page_end::kCancelled);
        page.show();
        page.reject(); // Escape or the close box
        EXPECT_EQ(ChoosePageDialog::EndCode(page.result()), page_end::kCancelled);
    }
    // Neither back nor cancel writes history, and the refused OK click wrote none either.
    EXPECT_TRUE(ChoosePageModel(ChooseVariant::Destination, r.registry).History().empty());
}

TEST(ChoosePageQt, ADroppedFileBecomesTheText)
{
    ScratchRegistry r;
    // Derives from the dialog only to make its protected dropEvent callable from the test.
    struct DropTarget : ChoosePageDialog {
        using ChoosePageDialog::ChoosePageDialog;
        using ChoosePageDialog::dropEvent;
    };
    DropTarget page(ChooseVariant::Archive, false, u"", {}, r.registry);
    page.show();
    QMimeData data;
    // Two files are dropped, and only the first becomes the text.
    data.setUrls({QUrl::fromLocalFile(QString::fromStdString(kSample.string())),
                  QUrl::fromLocalFile(QStringLiteral("/autre.zip"))});
    QDropEvent drop(QPointF(5, 5), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    page.dropEvent(&drop);
    EXPECT_EQ(page.Text(), u(kSample.string()));
}

#endif

} // namespace
} // namespace zev::shell
