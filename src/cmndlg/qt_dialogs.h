// The Qt front end: each dialog as a QDialog over its model, with the control ids as object names
// ("ctl222") and the French texts of the models.
//
// Dialogs live on the GUI thread. The functions at the bottom may be called from any thread: from
// another one they run on the GUI thread through a blocking queued call, so that thread must be
// running its event loop.
#pragma once

#include "cmndlg/dialog_models.h"
#include "cmndlg/progress.h"
#include "foundation/buffer.h"
#include "foundation/utf16_string.h"

#include <QApplication>
#include <QDialog>
#include <QThread>
#include <QUrl>

#include <cstdint>
#include <exception>
#include <functional>
#include <string>

class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QTextEdit;

namespace zev::cmndlg::qtui {

// A QApplication runs in this process.
bool Available();

// True when `owner` is a progress dialog whose user has cancelled: a question it owns is then
// answered "cancel" without being shown.
bool OwnerCancelled(QWidget *owner);

// Runs `work` on the GUI thread and hands back its result (or its exception).
template <class F> auto OnGuiThread(F &&work) -> decltype(work())
{
    using R = decltype(work());
    QCoreApplication *app = QCoreApplication::instance();
    if (!app || QThread::currentThread() == app->thread())
        return work();
    R result{};
    std::exception_ptr failure;
    QMetaObject::invokeMethod(
        app,
        [&] {
            try {
                result = work();
            } catch (...) {
                failure = std::current_exception();
            }
        },
        Qt::BlockingQueuedConnection);
    if (failure)
        std::rethrow_exception(failure);
    return result;
}

// Opens a page through the desktop; tests replace it to see what would be opened.
using UrlOpener = std::function<bool(const QUrl &)>;
UrlOpener DesktopOpener();

QString ToQString(std::u16string_view text);
// A dialog text for a label ("\r\n" becomes "\n").
QString LabelText(std::u16string_view text);

// The Help button (id 9): enabled when a help page can be named.
QPushButton *MakeHelpButton(QWidget *parent, std::uint32_t helpId, const char *helpFile);
// The banner bitmap 242 (drawn: the library ships no picture).
QLabel *MakeBanner(QWidget *parent);

class PasswordDialog final : public QDialog {
public:
    PasswordDialog(const PasswordModel &model, QWidget *owner, std::uint32_t helpId,
                   const char *helpFile);
    // OK: checks the fields with the model; a refusal shows its message and moves the focus.
    void tryAccept();
    void reject() override { done(end_id::kCancel); }
    QString password() const;
    // Shows a refusal (a message box owned by the dialog with an empty caption and OK).
    std::function<void(const QString &)> showMessage;

private:
    const PasswordModel &m_model;
    QLineEdit *m_password;
    QLineEdit *m_confirm;
};

class DiskDialog final : public QDialog {
public:
    DiskDialog(const DiskModel &model, const QString &proposal, QWidget *owner,
               std::uint32_t helpId, const char *helpFile);
    void reject() override { done(end_id::kCancel); }
    QString location() const;

private:
    QLineEdit *m_location;
    QPushButton *m_ok;
};

class ReplaceDialog final : public QDialog {
public:
    ReplaceDialog(ReplaceModel &model, QWidget *owner, std::uint32_t helpId, const char *helpFile);
    // The results 5 to 9 are the dialog's end values; closing ends with 7.
    void reject() override { done(7); }
    void toggleRenameMode();
    std::u16string newName() const;

private:
    void refresh();

    ReplaceModel &m_model;
    QLineEdit *m_name;
    QPushButton *m_ok;
};

class AboutDialog final : public QDialog {
public:
    using Check = std::function<std::uint32_t(std::u16string &page)>;
    AboutDialog(const QString &title, const QString &text, AboutLayout layout,
                const QString &licenceTarget, Check check, QWidget *owner);
    // "Vérifier ...": runs the check and reports it.
    void runCheck();
    // Shows the outcome; true when the user pressed OK (tests replace it).
    std::function<bool(const VersionMessage &, const QString &page)> report;
    UrlOpener openUrl;

private:
    QString m_licence;
    Check m_check;
};

class ProgressDialog final : public QDialog {
public:
    // Style 0: dialog 136, 2: dialog 216, other values: dialog 202.
    ProgressDialog(std::uint32_t style, QWidget *owner, std::uint32_t helpId, const char *helpFile);
    int resourceId() const { return m_resource; }
    void apply(const ProgressEvent &event);
    // "Annuler", Escape and the close box call this: the action is asked to cancel and the
    // dialog stays until the action posts OK.
    std::function<void()> onCancel;
    void reject() override;
    // Ends the questions this dialog owns with their cancel answer; later ones are not shown
    // (they answer "cancel" at once).
    void cancelQuestions();
    bool cancelled() const { return m_cancelled; }
    // The action has posted OK.
    bool finished() const { return m_finished; }

private:
    void closeEvent(QCloseEvent *event) override;

    int m_resource;
    bool m_cancelled = false;
    bool m_finished = false;
    QLabel *m_phaseText = nullptr;
    QLabel *m_itemText = nullptr;
    QProgressBar *m_phaseBar = nullptr;
    QProgressBar *m_itemBar = nullptr;
};

// The front-end side of the exported functions.
std::uint32_t AskForPassword(const PasswordModel &model, ZevBuffer &password, QWidget *owner,
                             std::uint32_t helpId, const char *helpFile);
std::uint32_t AskForDisk(const DiskModel &model, ZevString &location, QWidget *owner,
                         std::uint32_t helpId, const char *helpFile);
std::uint32_t ConfirmReplace(ReplaceModel &model, ZevString &newName, QWidget *owner,
                             std::uint32_t helpId, const char *helpFile);
std::uint32_t BrowseForArchive(const std::u16string &title, const std::string &startFolder,
                               ZevString &path, QWidget *owner);
void ShowAbout(const std::u16string &title, const std::u16string &text, AboutLayout layout,
               const std::u16string &licenceTarget, AboutDialog::Check check);
std::uint32_t RunProgress(CZevAction &action, std::uint32_t style, QWidget *owner,
                          std::uint32_t helpId, const char *helpFile);
std::uint32_t CenterChild(QWidget *dialog, unsigned int controlId);

} // namespace zev::cmndlg::qtui
