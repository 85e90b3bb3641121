// The password page: what "&Terminer" does with the two fields, in the model and in the Qt view.
#include "shell/password_page.h"

#include "shell/brevant_texts.h"
#include "shell_test_env.h"

#if defined(ZEV_SHELL_QT)
#include "qt_responder.h"
#include "shell/qt_front_end.h"

#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#endif

#include <gtest/gtest.h>

namespace zev::shell {
namespace {

using Outcome = PasswordPageModel::Finish::Outcome;

// focus is the field the page sends the user back to. 208 is the password field and 209 the
// confirmation, as the Qt test finds them by name.
struct Case {
    const char16_t *password;
    const char16_t *confirmation;
    Outcome outcome;
    std::uint32_t message;
    int focus;
};

// With a minimum of 4 characters enforced.
const Case kCases[] = {
    {u"abc", u"abc", Outcome::Refuse, 104, 208}, {u"abcd", u"abcd", Outcome::Accept, 0, 0},
    {u"abcd", u"", Outcome::Refuse, 103, 209},   {u"abcd", u"abcD", Outcome::Refuse, 105, 209},
    {u"", u"abcd", Outcome::Refuse, 107, 208},   {u"", u"", Outcome::Question, 106, 208},
};

// The table reads: too short goes back to the password; a missing or different confirmation goes
// to the confirmation, and the comparison is case-sensitive (abcD). A confirmation without a
// password is refused, and two empty fields raise a question instead of a refusal.
TEST(PasswordPage, FinishRules)
{
    const PasswordPageModel model(true, 4);
    for (const Case &c : kCases) {
        SCOPED_TRACE(ZevString(c.password).Utf8() + "/" + ZevString(c.confirmation).Utf8());
        const auto finish = model.CheckFinish(c.password, c.confirmation);
        EXPECT_EQ(finish.outcome, c.outcome);
        EXPECT_EQ(finish.messageId, c.message);
        // focus is only checked when the page does not accept, and the returned password only when
        // it does.
        if (c.outcome != Outcome::Accept)
            EXPECT_EQ(finish.focus, c.focus);
        else
            EXPECT_EQ(finish.password, c.password);
    }
    const auto minimum = model.CheckFinish(u"abc", u"abc");
    // The refusal text carries the minimum, here 4, inside it.
    EXPECT_NE(minimum.message.find(u"de 4-caract\u00e8res minimum"), std::u16string::npos);
    // Without the minimum a short password is fine.
    EXPECT_EQ(PasswordPageModel(false, 4).CheckFinish(u"a", u"a").outcome, Outcome::Accept);
}

#if defined(ZEV_SHELL_QT)

TEST(PasswordPageQt, MessagesAndEnds)
{
    for (const Case &c : kCases) {
        SCOPED_TRACE(ZevString(c.password).Utf8() + "/" + ZevString(c.confirmation).Utf8());
        // The third argument is false here and Back (ctl206) starts disabled. The last test passes
        // true, and there Back ends the page.
        PasswordPageDialog page(true, 4, false);
        page.show();
        EXPECT_EQ(page.windowTitle(),
                  QString::fromStdU16String(std::u16string(kPasswordPageTitle)));
        EXPECT_FALSE(page.findChild<QPushButton *>("ctl206")->isEnabled());
        auto *password = page.findChild<QLineEdit *>("ctl208");
        auto *confirmation = page.findChild<QLineEdit *>("ctl209");
        ASSERT_TRUE(password && confirmation);
        EXPECT_EQ(password->echoMode(), QLineEdit::Password);
        EXPECT_EQ(confirmation->echoMode(), QLineEdit::Password);
        password->setText(QString::fromStdU16String(c.password));
        confirmation->setText(QString::fromStdU16String(c.confirmation));
        QStringList messages;
        // The question is answered "No" first: the page stays.
        test::ModalResponder responder(
            test::ModalResponder::MessageBoxes(messages, QMessageBox::No));
        // ctl1 is the button that finishes the page.
        QTest::mouseClick(page.findChild<QPushButton *>("ctl1"), Qt::LeftButton);
        if (c.outcome == Outcome::Accept) {
            EXPECT_TRUE(messages.isEmpty());
            EXPECT_EQ(page.result(), page_end::kAccepted);
            EXPECT_EQ(page.Password(), ZevString(c.password).Utf8());
            continue;
        }
        ASSERT_EQ(messages.size(), 1);
        // Text 104 gets the minimum put in; the others are shown as they are.
        const std::u16string expected = c.message == 104 ? FormatNumber(ShellText(104), 4)
                                                         : std::u16string(ShellText(c.message));
        EXPECT_EQ(messages[0], QString::fromStdU16String(expected));
        // Each refusal, and the question answered No, leaves the page open.
        EXPECT_TRUE(page.isVisible());
    }
}

// Answering Yes to the question about having no password accepts the page with an empty password.
TEST(PasswordPageQt, NoPasswordConfirmedEndsWithoutOne)
{
    PasswordPageDialog page(false, 0, true);
    page.show();
    QStringList messages;
    test::ModalResponder responder(test::ModalResponder::MessageBoxes(messages, QMessageBox::Yes));
    QTest::mouseClick(page.findChild<QPushButton *>("ctl1"), Qt::LeftButton);
    ASSERT_EQ(messages.size(), 1);
    EXPECT_EQ(page.result(), page_end::kAccepted);
    EXPECT_TRUE(page.Password().empty());

    PasswordPageDialog back(false, 0, true);
    back.show();
    // With the third argument true, Back is enabled and ends the page with kBack.
    QTest::mouseClick(back.findChild<QPushButton *>("ctl206"), Qt::LeftButton);
    EXPECT_EQ(back.result(), page_end::kBack);
}

#endif

} // namespace
} // namespace zev::shell
