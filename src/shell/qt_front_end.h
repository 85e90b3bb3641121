// The Qt front end of Brevant's own windows: the choose page, the password page and the summary
// as modal dialogs, and the ShellUi that shows them.
//
// Controls carry the object names "ctl<id>" of their control ids so that tests find them.
#pragma once

#include "shell/front_end.h"
#include "shell/password_page.h"

#include <QDialog>

#include <functional>
#include <string>

class QCheckBox;
class QComboBox;
class QDragEnterEvent;
class QDropEvent;
class QLineEdit;

namespace zev::shell {

// Opens a folder in the desktop's file manager (replaced in tests).
using FolderOpener = std::function<void(const std::u16string &folder)>;
FolderOpener DesktopFolderOpener();

// Opens the help page for context `helpId` (nothing when `helpFile` is empty).
void OpenHelp(const std::string &helpFile, std::uint32_t helpId);

// Dialog 111. exec() ends with page_end values (a closed dialog counts as kCancelled, see
// EndCode).
class ChoosePageDialog : public QDialog {
public:
    ChoosePageDialog(ChooseVariant variant, bool backEnabled, const std::u16string &text,
                     std::string helpFile = {}, registry::Registry registry = {},
                     QWidget *parent = nullptr);

    // The combo box's text (at most 260 characters).
    std::u16string Text() const;
    // exec()'s result as a page end value.
    static int EndCode(int execResult);

protected:
    void dragEnterEvent(QDragEnterEvent *event) override;
    void dropEvent(QDropEvent *event) override;

private:
    void onOk();
    void onBrowse();
    void warn(std::u16string_view text);

    ChoosePageModel m_model;
    std::string m_helpFile;
    QComboBox *m_combo = nullptr;
};

// Dialog 110.
class PasswordPageDialog : public QDialog {
public:
    PasswordPageDialog(bool enforceMinimum, int minimumLength, bool backEnabled,
                       std::string helpFile = {}, QWidget *parent = nullptr);

    // The password after an end with page_end::kAccepted (UTF-8; empty for none).
    const std::string &Password() const { return m_password; }

private:
    void onFinish();

    PasswordPageModel m_model;
    std::string m_helpFile;
    QLineEdit *m_passwordEdit = nullptr;
    QLineEdit *m_confirmationEdit = nullptr;
    std::string m_password;
};

// Dialog 112 (wizard) or 205 (viewer).
class SummaryDialog : public QDialog {
public:
    SummaryDialog(SummaryModel model, FolderOpener opener, std::string helpFile = {},
                  QWidget *parent = nullptr);

    // Every way of closing goes through here: the folder is opened when the box is checked.
    void done(int result) override;

    // Shows "&Détails..." (hidden otherwise), which calls `show`.
    void OfferDetails(std::function<void()> show);

private:
    SummaryModel m_model;
    FolderOpener m_opener;
    std::string m_helpFile;
    QCheckBox *m_openFolder = nullptr;
    bool m_closing = false;
};

class QtShellUi : public ShellUi {
public:
    explicit QtShellUi(std::string helpFile, registry::Registry registry = {},
                       FolderOpener opener = DesktopFolderOpener());

    void ShowMessage(std::u16string_view text, std::u16string_view caption, Icon icon) override;
    int ShowChoosePage(ChooseVariant variant, bool backEnabled, std::u16string &text) override;
    int ShowPasswordPage(bool enforceMinimum, int minimumLength, bool backEnabled,
                         std::string &password) override;
    void ShowSummary(const SummaryModel &summary) override;
    void ShowViewer(const ZevString &archivePath, const std::string &helpFile) override;

private:
    std::string m_helpFile;
    registry::Registry m_registry;
    FolderOpener m_opener;
};

} // namespace zev::shell
