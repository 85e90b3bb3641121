// One whole run of the driver with the Qt front end (offscreen): the progress dialog, the
// library's password dialog answered by a script, and the summary.
#include "shell/operations_driver.h"

#include "shell/brevant_texts.h"
#include "shell_test_env.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#if defined(ZEV_SHELL_QT)
#include "qt_responder.h"
#include "shell/qt_front_end.h"

#include <QCheckBox>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#endif

namespace zev::shell {
namespace {

namespace fs = std::filesystem;

#if defined(ZEV_SHELL_QT)

TEST(QtDriver, ExtractsAnEncryptedArchiveWithAScriptedPassword)
{
    zev::test::ScratchDir dir;
    const fs::path archive = dir / "secret.zip";
    // The test is skipped when the helper cannot build the encrypted archive.
    if (!zev::test::makeZipRefusing(archive, "faux", [&] {
            return test::MakeZip(
                archive, {{"un.txt", "1\n"}, {"deux.txt", "22\n"}, {"d/trois.txt", "333\n"}},
                "mot2passe");
        }))
        GTEST_SKIP() << "zip is not installed";
    // BREVANT_UI is set to qt for this test.
    const test::EnvOverride qt("BREVANT_UI", "qt");

    int passwordsAsked = 0;
    QString status;
    QString count;
    bool summaryBoxChecked = false;
    // The responder is handed each modal window; the callback returns true for the windows it
    // handles and false for any other.
    test::ModalResponder responder([&](QWidget *modal) {
        // The library's password dialog: a wrong password first, then the right one.
        if (auto *edit = modal->findChild<QLineEdit *>(QStringLiteral("ctl222"))) {
            // passwordsAsked counts the requests: the first gets the wrong password, every later
            // one the right password.
            edit->setText(passwordsAsked++ == 0 ? QStringLiteral("faux")
                                                : QStringLiteral("mot2passe"));
            modal->findChild<QPushButton *>(QStringLiteral("ctl1"))->click();
            return true;
        }
        // dlg112 is the summary window. Its status (ctl220), count (ctl221) and checkbox (ctl225)
        // are read before ctl2 closes it.
        if (modal->objectName() == QStringLiteral("dlg112")) {
            status = modal->findChild<QLabel *>(QStringLiteral("ctl220"))->text();
            count = modal->findChild<QLabel *>(QStringLiteral("ctl221"))->text();
            summaryBoxChecked =
                modal->findChild<QCheckBox *>(QStringLiteral("ctl225"))->isChecked();
            modal->findChild<QPushButton *>(QStringLiteral("ctl2"))->click();
            return true;
        }
        return false;
    });

    std::vector<std::u16string> opened;
    // The callback collects every folder the front end asks to open.
    QtShellUi ui({}, registry::Registry(),
                 [&opened](const std::u16string &folder) { opened.push_back(folder); });
    const std::string dirArgument = "-dir=" + (dir / "dest").string();
    const char *argv[] = {"brevant", archive.c_str(), dirArgument.c_str()};
    const ArgumentVector args(argv, 3);
    const LaunchDecision decision = DecideLaunch(args);
    // An archive and -dir make DecideLaunch choose extraction.
    ASSERT_EQ(decision.mode, RunMode::Extract);
    RunOperations(decision.mode, decision.options, args, ui, std::string());

    // There are at least two requests, because the wrong password cannot be the last one.
    EXPECT_GE(passwordsAsked, 2);
    EXPECT_EQ(status, QString::fromUtf8("La d\u00e9compression s'est termin\u00e9e correctement"));
    EXPECT_EQ(count, QString::fromUtf8("3 fichier(s) ou dossier(s) d\u00e9compress\u00e9s"));
    // The test expects the summary's checkbox to be checked and the destination to be passed to
    // the open callback exactly once.
    EXPECT_TRUE(summaryBoxChecked);
    EXPECT_EQ(opened, std::vector<std::u16string>{
                          std::u16string(ZevString::FromUtf8((dir / "dest").string()).View())});
    // The file under d/ shows that folders inside the archive are recreated.
    EXPECT_EQ(test::ReadText(dir / "dest/d/trois.txt"), "333\n");
}

// "Annuler" in the progress window while the worker waits in the password dialog: the dialog is
// owned by the progress window and ends, the question and every later one answer "cancel", the
// summary reports the failure and the driver returns (no thread left waiting).
TEST(QtDriver, CancelWhileThePasswordIsAsked)
{
    zev::test::ScratchDir dir;
    const fs::path archive = dir / "secret.zip";
    if (!test::MakeZip(archive, {{"un.txt", "1\n"}, {"deux.txt", "22\n"}}, "mot2passe"))
        GTEST_SKIP() << "zip is not installed";
    const test::EnvOverride qt("BREVANT_UI", "qt");

    int passwordsShown = 0;
    bool ownedByProgress = false;
    QString status;
    test::ModalResponder responder([&](QWidget *modal) {
        // Rejecting the parent progress window of the password dialog plays the user pressing
        // Annuler there.
        if (modal->findChild<QLineEdit *>(QStringLiteral("ctl222"))) {
            ++passwordsShown;
            QDialog *progress = qobject_cast<QDialog *>(modal->parentWidget());
            ownedByProgress = progress != nullptr;
            if (progress)
                progress->reject(); // what its "Annuler" does
            return true;
        }
        if (modal->objectName() == QStringLiteral("dlg112")) {
            status = modal->findChild<QLabel *>(QStringLiteral("ctl220"))->text();
            modal->findChild<QPushButton *>(QStringLiteral("ctl2"))->click();
            return true;
        }
        return false;
    });
    QtShellUi ui({}, registry::Registry(), [](const std::u16string &) {});
    const std::string dirArgument = "-dir=" + (dir / "dest").string();
    const char *argv[] = {"brevant", archive.c_str(), dirArgument.c_str()};
    const ArgumentVector args(argv, 3);
    const LaunchDecision decision = DecideLaunch(args);
    RunOperations(decision.mode, decision.options, args, ui, std::string());

    // Only one dialog appears: after the cancel no password is asked again.
    EXPECT_EQ(passwordsShown, 1);
    EXPECT_TRUE(ownedByProgress);
    EXPECT_EQ(status, QString::fromUtf8("La d\u00e9compression a \u00e9chou\u00e9"));
    // Neither file may appear in the destination.
    EXPECT_FALSE(fs::exists(dir / "dest/un.txt"));
    EXPECT_FALSE(fs::exists(dir / "dest/deux.txt"));
}

// Creating from a list file with "-password" in the Qt front end: the password page (a minimum
// of 4 characters, no way back) refuses a short password, takes the second one, and the summary
// reports the new archive, which opens with that password only.
TEST(QtDriver, CreatesFromAListWithThePasswordPage)
{
    zev::test::ScratchDir dir;
    zev::test::writeFile(dir / "rapport.doc", std::string("rapport\n"));
    zev::test::writeFile(dir / "annexe.txt", std::string("annexe\n"));
    test::WriteListFile(dir / "liste", {dir / "rapport.doc", dir / "annexe.txt"});
    const test::EnvOverride qt("BREVANT_UI", "qt");

    int pagesAnswered = 0;
    bool backEnabled = true;
    QStringList messages;
    QString status;
    QString count;
    test::ModalResponder responder([&](QWidget *modal) {
        // The test expects one box, the short-password refusal. Its text is kept and Ok is
        // clicked.
        if (auto *box = qobject_cast<QMessageBox *>(modal)) {
            messages << box->text();
            // Clicked once the responder has returned: the page's next round opens no modal
            // window inside this one.
            QTimer::singleShot(0, box->button(QMessageBox::Ok), &QAbstractButton::click);
            return true;
        }
        // dlg110 is the password page. It gets "abc" first, three characters, which the minimum of
        // four refuses, then "s3same" in both fields.
        if (modal->objectName() == QStringLiteral("dlg110")) {
            backEnabled = modal->findChild<QPushButton *>(QStringLiteral("ctl206"))->isEnabled();
            const QString typed =
                pagesAnswered++ == 0 ? QStringLiteral("abc") : QStringLiteral("s3same");
            modal->findChild<QLineEdit *>(QStringLiteral("ctl208"))->setText(typed);
            modal->findChild<QLineEdit *>(QStringLiteral("ctl209"))->setText(typed);
            // This click also comes after the responder returns, so the refusal box opens outside
            // this call.
            QTimer::singleShot(0, modal->findChild<QPushButton *>(QStringLiteral("ctl1")),
                               &QAbstractButton::click);
            return true;
        }
        if (modal->objectName() == QStringLiteral("dlg112")) {
            status = modal->findChild<QLabel *>(QStringLiteral("ctl220"))->text();
            count = modal->findChild<QLabel *>(QStringLiteral("ctl221"))->text();
            modal->findChild<QPushButton *>(QStringLiteral("ctl2"))->click();
            return true;
        }
        return false;
    });
    QtShellUi ui({}, registry::Registry(), [](const std::u16string &) {});
    const std::string listArgument = "@" + (dir / "liste").string();
    // "-password" with a list argument makes DecideLaunch choose creation from the list.
    const char *argv[] = {"brevant", "-password", listArgument.c_str()};
    const ArgumentVector args(argv, 3);
    const LaunchDecision decision = DecideLaunch(args);
    ASSERT_EQ(decision.mode, RunMode::CreateFromList);
    RunOperations(decision.mode, decision.options, args, ui, std::string());

    EXPECT_FALSE(backEnabled);
    ASSERT_EQ(messages.size(), 1);
    // The only message is the short-password refusal with 4 put in.
    EXPECT_EQ(messages[0], QString::fromStdU16String(FormatNumber(ShellText(104), 4)));
    EXPECT_EQ(status, QString::fromStdU16String(std::u16string(ShellText(text_id::kZipCreated))));
    // The count is 2, one for each listed file.
    EXPECT_EQ(count, QString::fromUtf8("2 fichier(s) ou dossier(s) compress\u00e9s"));
    EXPECT_FALSE(fs::exists(dir / "liste"));
    // The archive is named after the first listed item.
    ASSERT_TRUE(fs::exists(dir / "rapport.zip"));
    if (zev::test::haveProgram("unzip")) {
        const std::string archive = (dir / "rapport.zip").string();
        // The right password must open the archive and a wrong one must not.
        EXPECT_EQ(zev::test::runCommand("unzip -tqq -P s3same '" + archive + "' >/dev/null"), 0);
        EXPECT_NE(zev::test::runCommand("unzip -tqq -P faux '" + archive + "' >/dev/null 2>&1"), 0);
    }
}

#endif

} // namespace
} // namespace zev::shell
