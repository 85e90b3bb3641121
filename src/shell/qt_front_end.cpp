// The Qt front end of Brevant's own windows.
#include "shell/qt_front_end.h"

#include "cmndlg/cmndlg.h"
#include "cmndlg/qt_help_key.h"
#include "shell/brevant_command_line.h"
#include "shell/brevant_texts.h"
#include "shell/qt_viewer.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDesktopServices>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QMimeData>
#include <QPushButton>
#include <QStyle>
#include <QUrl>
#include <QVBoxLayout>

#include <filesystem>

namespace zev::shell {

namespace {

// Converts by explicit length, so the view needs no terminating NUL and any NULs inside it are
// kept as characters.
QString qs(std::u16string_view text)
{
    return QString::fromUtf16(text.data(), static_cast<qsizetype>(text.size()));
}

std::u16string u16(const QString &text)
{
    return text.toStdU16String();
}

// Object names follow the "ctl<id>" pattern, e.g. id 216 gives "ctl216";
// SummaryDialog::OfferDetails also looks its button up by this name.
QString ctlName(int id)
{
    return QStringLiteral("ctl%1").arg(id);
}

QPushButton *addButton(QHBoxLayout *row, int id, std::u16string_view label)
{
    auto *button = new QPushButton(qs(label));
    button->setObjectName(ctlName(id));
    // Without auto-default, a focused button does not take over Enter, so Enter reaches the one
    // button each page marks with setDefault.
    button->setAutoDefault(false);
    row->addWidget(button);
    return button;
}

// The banner across the top of the wizard pages (centred).
QLabel *makeBanner(QWidget *parent)
{
    auto *banner = new QLabel(qs(ShellText(text_id::kProductName)), parent);
    banner->setObjectName(ctlName(231));
    QFont font = banner->font();
    font.setBold(true);
    // Scales the label's current point size, e.g. a 10-point font becomes 14 points.
    font.setPointSizeF(font.pointSizeF() * 1.4);
    banner->setFont(font);
    banner->setAlignment(Qt::AlignHCenter);
    return banner;
}

QLabel *makeLabel(int id, std::u16string_view text)
{
    auto *label = new QLabel;
    // Labels show names and paths: never read them as markup.
    label->setTextFormat(Qt::PlainText);
    label->setText(qs(text));
    label->setObjectName(ctlName(id));
    label->setWordWrap(true);
    return label;
}

void showWarning(QWidget *owner, std::u16string_view text)
{
    // No title, and plain text, so names and paths in the message are never read as markup.
    QMessageBox box(QMessageBox::Warning, QString(), qs(text), QMessageBox::Ok, owner);
    box.setTextFormat(Qt::PlainText);
    box.exec();
}

} // namespace

FolderOpener DesktopFolderOpener()
{
    // The returned function turns the folder into a local file URL and hands it to the desktop;
    // what opens it is up to the desktop.
    return [](const std::u16string &folder) {
        QDesktopServices::openUrl(QUrl::fromLocalFile(qs(folder)));
    };
}

void OpenHelp(const std::string &helpFile, std::uint32_t helpId)
{
    // Every page disables its Help button for an empty help file, and F1 reaches this same early
    // return.
    if (helpFile.empty())
        return;
    // The help pages are installed with the program: next to the help file's folder or one
    // level up (bin/../share). A bare help file name means the program's own folder.
    namespace fs = std::filesystem;
    const fs::path relative = fs::path("share") / "brevant" / "help" / "index.html";
    // Example: for a help file "/opt/x/bin/h", the first candidate is
    // /opt/x/bin/share/…/index.html and the second, tried only if the first is not a regular file,
    // is /opt/x/share/…/index.html.
    fs::path base = fs::path(helpFile).parent_path();
    if (base.empty())
        base = fs::path(ModuleFilePath()).parent_path();
    fs::path page = base / relative;
    std::error_code ec;
    // The error_code overloads keep a missing or unreadable path from throwing; if neither
    // candidate is a regular file, the first one is opened anyway.
    if (!fs::is_regular_file(page, ec) && fs::is_regular_file(base.parent_path() / relative, ec))
        page = base.parent_path() / relative;
    QUrl url = QUrl::fromLocalFile(QString::fromStdString(page.string()));
    // The context id becomes the URL fragment in decimal, e.g. 7 gives "#7".
    url.setFragment(QString::number(helpId));
    QDesktopServices::openUrl(url);
}

// ---- Choose page -------------------------------------------------------------------------

ChoosePageDialog::ChoosePageDialog(ChooseVariant variant, bool backEnabled,
                                   const std::u16string &text, std::string helpFile,
                                   registry::Registry registry, QWidget *parent)
    : QDialog(parent), m_model(variant, std::move(registry)), m_helpFile(std::move(helpFile))
{
    setObjectName(QStringLiteral("dlg111"));
    setWindowTitle(qs(m_model.Title()));
    setAcceptDrops(true);
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(makeBanner(this));
    layout->addWidget(makeLabel(212, m_model.Intro()));
    auto *prompt = makeLabel(214, m_model.Prompt());
    layout->addWidget(prompt);
    auto *comboRow = new QHBoxLayout;
    m_combo = new QComboBox;
    m_combo->setObjectName(ctlName(216));
    m_combo->setEditable(true);
    // Typed text is never added to the drop-down list; the history grows only through
    // m_model.Remember in onOk.
    m_combo->setInsertPolicy(QComboBox::NoInsert);
    // This caps typing only; Text() clips as well, which also covers text set by Browse or a drop.
    m_combo->lineEdit()->setMaxLength(static_cast<int>(kMaxPathLength));
    for (const std::u16string &entry : m_model.History())
        m_combo->addItem(qs(entry));
    // Adding the history items makes the first one the edit text, so the caller's text is set
    // after them to take its place.
    m_combo->setEditText(qs(text));
    // The prompt's mnemonic moves focus to the combo box.
    prompt->setBuddy(m_combo);
    comboRow->addWidget(m_combo, 1);
    auto *browse = new QPushButton(qs(kBrowseButton));
    browse->setObjectName(ctlName(108));
    browse->setAutoDefault(false);
    comboRow->addWidget(browse);
    layout->addLayout(comboRow);
    layout->addStretch(1);

    auto *buttons = new QHBoxLayout;
    QPushButton *help = addButton(buttons, 9, kHelpButton);
    buttons->addStretch(1);
    QPushButton *back = addButton(buttons, page_end::kBack, kBackButton);
    QPushButton *ok = addButton(buttons, 1, m_model.OkLabel());
    QPushButton *cancel = addButton(buttons, 2, kCancelButton);
    layout->addLayout(buttons);
    back->setEnabled(backEnabled);
    ok->setDefault(true);
    // Help can only work with a help file, matching OpenHelp's early return.
    help->setEnabled(!m_helpFile.empty());

    connect(ok, &QPushButton::clicked, this, [this] { onOk(); });
    // Back and Cancel end exec() with page_end values directly; only OK runs the model's check.
    connect(back, &QPushButton::clicked, this, [this] { done(page_end::kBack); });
    connect(cancel, &QPushButton::clicked, this, [this] { done(page_end::kCancelled); });
    connect(browse, &QPushButton::clicked, this, [this] { onBrowse(); });
    connect(help, &QPushButton::clicked, this, [this] { OpenHelp(m_helpFile, m_model.HelpId()); });
    qthelp::HelpOnF1(this, help);
    m_combo->setFocus();
}

std::u16string ChoosePageDialog::Text() const
{
    // Clipping here holds text from the history, a drop or the browse dialog to the same length as
    // typed text.
    return ChoosePageModel::Clipped(u16(m_combo->currentText()));
}

int ChoosePageDialog::EndCode(int execResult)
{
    // Any other result, such as the one exec() gives on Escape or the window's close button,
    // becomes kCancelled.
    return execResult == page_end::kAccepted || execResult == page_end::kBack
               ? execResult
               : page_end::kCancelled;
}

void ChoosePageDialog::warn(std::u16string_view text)
{
    showWarning(this, text);
    // Focus goes back to the box so the text the warning was about can be corrected.
    m_combo->setFocus();
}

void ChoosePageDialog::onOk()
{
    const std::u16string text = Text();
    // The model decides whether the text is accepted and which message applies; the dialog only
    // turns messageId into a text.
    const ChoosePageModel::Check check = m_model.CheckOk(text);
    if (!check.accepted) {
        warn(ShellText(check.messageId));
        return;
    }
    // Remember runs only after the check passes, so refused text never reaches the history.
    m_model.Remember(text);
    done(page_end::kAccepted);
}

void ChoosePageDialog::onBrowse()
{
    if (m_model.Variant() == ChooseVariant::Archive) {
        ZevString path;
        const std::u16string title(ShellText(text_id::kBrowseArchiveTitle));
        // The text changes only when the browse call returns 0; any other result leaves the box as
        // it was.
        if (zevBrowseForArchive(path, 5, title.c_str(), nullptr, this) == 0)
            m_combo->setEditText(qs(path.View()));
        return;
    }
    const QString folder =
        QFileDialog::getExistingDirectory(this, qs(ShellText(text_id::kBrowseFolderTitle)),
                                          m_combo->currentText(), QFileDialog::ShowDirsOnly);
    // getExistingDirectory returns an empty string on cancel, which keeps the current text.
    if (!folder.isEmpty())
        m_combo->setEditText(folder);
}

void ChoosePageDialog::dragEnterEvent(QDragEnterEvent *event)
{
    // Only drags carrying URLs are accepted, and only an accepted drag enter lets the drop below
    // arrive.
    if (event->mimeData()->hasUrls())
        event->acceptProposedAction();
}

void ChoosePageDialog::dropEvent(QDropEvent *event)
{
    // The first dropped file becomes the text.
    for (const QUrl &url : event->mimeData()->urls()) {
        // Non-local URLs are skipped; if none is local, the drop stays unaccepted and the text is
        // unchanged.
        if (url.isLocalFile()) {
            m_combo->setEditText(url.toLocalFile());
            event->acceptProposedAction();
            return;
        }
    }
}

// ---- Password page -----------------------------------------------------------------------

PasswordPageDialog::PasswordPageDialog(bool enforceMinimum, int minimumLength, bool backEnabled,
                                       std::string helpFile, QWidget *parent)
    : QDialog(parent), m_model(enforceMinimum, minimumLength), m_helpFile(std::move(helpFile))
{
    setObjectName(QStringLiteral("dlg110"));
    setWindowTitle(qs(kPasswordPageTitle));
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(makeBanner(this));
    // Both fields are built the same way: masked echo, the model's maximum length, and a caption
    // whose mnemonic focuses the field.
    auto makeField = [layout](int id, std::u16string_view label) {
        auto *caption = new QLabel(qs(label));
        auto *edit = new QLineEdit;
        edit->setObjectName(ctlName(id));
        edit->setEchoMode(QLineEdit::Password);
        edit->setMaxLength(static_cast<int>(PasswordPageModel::kMaxLength));
        caption->setBuddy(edit);
        layout->addWidget(caption);
        layout->addWidget(edit);
        return edit;
    };
    m_passwordEdit = makeField(password_ctl::kPassword, kPasswordLabel);
    m_confirmationEdit = makeField(password_ctl::kConfirmation, kConfirmLabel);
    layout->addStretch(1);
    auto *buttons = new QHBoxLayout;
    QPushButton *help = addButton(buttons, 9, kHelpButton);
    buttons->addStretch(1);
    QPushButton *back = addButton(buttons, page_end::kBack, kBackButton);
    QPushButton *finish = addButton(buttons, 1, ShellText(text_id::kFinishButton));
    QPushButton *cancel = addButton(buttons, 2, kCancelButton);
    layout->addLayout(buttons);
    back->setEnabled(backEnabled);
    finish->setDefault(true);
    help->setEnabled(!m_helpFile.empty());
    connect(finish, &QPushButton::clicked, this, [this] { onFinish(); });
    connect(back, &QPushButton::clicked, this, [this] { done(page_end::kBack); });
    connect(cancel, &QPushButton::clicked, this, [this] { done(page_end::kCancelled); });
    connect(help, &QPushButton::clicked, this,
            [this] { OpenHelp(m_helpFile, PasswordPageModel::kHelpId); });
    qthelp::HelpOnF1(this, help);
    m_passwordEdit->setFocus();
}

void PasswordPageDialog::onFinish()
{
    const PasswordPageModel::Finish finish =
        m_model.CheckFinish(u16(m_passwordEdit->text()), u16(m_confirmationEdit->text()));
    using Outcome = PasswordPageModel::Finish::Outcome;
    // The model names the field at fault; any value other than the confirmation id means the
    // password field.
    QLineEdit *focus =
        finish.focus == password_ctl::kConfirmation ? m_confirmationEdit : m_passwordEdit;
    switch (finish.outcome) {
    case Outcome::Accept:
        // Stored as UTF-8, the form that Password() and ShowPasswordPage pass on.
        m_password = ZevString(finish.password).Utf8();
        done(page_end::kAccepted);
        return;
    case Outcome::Refuse:
        showWarning(this, finish.message);
        focus->setFocus();
        return;
    // A question lets the user go on without a password: Yes ends the page as accepted with
    // m_password empty, No returns to the field at fault.
    case Outcome::Question: {
        QMessageBox box(QMessageBox::Question, QString(), qs(finish.message),
                        QMessageBox::Yes | QMessageBox::No, this);
        if (box.exec() == QMessageBox::Yes) {
            m_password.clear();
            done(page_end::kAccepted);
            return;
        }
        focus->setFocus();
        return;
    }
    }
}

// ---- Summary -----------------------------------------------------------------------------

SummaryDialog::SummaryDialog(SummaryModel model, FolderOpener opener, std::string helpFile,
                             QWidget *parent)
    : QDialog(parent), m_model(std::move(model)), m_opener(std::move(opener)),
      m_helpFile(std::move(helpFile))
{
    // The wizard form gets the banner and a Close button; the viewer form has no banner and an OK
    // button.
    const bool wizard = m_model.form == SummaryModel::Form::Wizard;
    setObjectName(wizard ? QStringLiteral("dlg112") : QStringLiteral("dlg205"));
    setWindowTitle(qs(m_model.title));
    auto *layout = new QVBoxLayout(this);
    if (wizard)
        layout->addWidget(makeBanner(this));

    auto *statusRow = new QHBoxLayout;
    const int iconSize = style()->pixelMetric(QStyle::PM_MessageBoxIconSize, nullptr, this);
    auto makeIcon = [&](int id, QStyle::StandardPixmap which, bool shown) {
        auto *icon = new QLabel;
        icon->setObjectName(ctlName(id));
        icon->setPixmap(style()->standardIcon(which, nullptr, this).pixmap(iconSize, iconSize));
        icon->setVisible(shown);
        statusRow->addWidget(icon);
    };
    // Both icons are built and exactly one is shown, chosen by m_model.success.
    makeIcon(summary_ctl::kSuccessIcon, QStyle::SP_MessageBoxInformation, m_model.success);
    makeIcon(summary_ctl::kErrorIcon, QStyle::SP_MessageBoxCritical, !m_model.success);
    auto *status = makeLabel(summary_ctl::kStatus, m_model.status);
    QFont bold = status->font();
    bold.setBold(true);
    status->setFont(bold);
    statusRow->addWidget(status, 1);
    layout->addLayout(statusRow);

    auto addText = [layout](int id, const std::u16string &text) {
        QLabel *label = makeLabel(id, text);
        // A label whose text is empty is hidden, so the summary shows only the lines the model
        // filled.
        label->setVisible(!text.empty());
        layout->addWidget(label);
        return label;
    };
    addText(summary_ctl::kDetail, m_model.detail);
    addText(summary_ctl::kCount, m_model.count);
    addText(summary_ctl::kWhere, m_model.where);
    // The location is emptied, and therefore hidden, whenever the "where" line is empty.
    QLabel *location = addText(summary_ctl::kLocation,
                               m_model.where.empty() ? std::u16string() : m_model.location);
    // Selectable so the path can be copied.
    location->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_openFolder = new QCheckBox(qs(m_model.openLabel));
    m_openFolder->setObjectName(ctlName(summary_ctl::kOpenFolder));
    m_openFolder->setChecked(m_model.openChecked);
    // The checkbox appears only when the model gives it a label.
    m_openFolder->setVisible(!m_model.openLabel.empty());
    layout->addWidget(m_openFolder);
    addText(summary_ctl::kAuthentication, m_model.authentication);
    layout->addStretch(1);

    auto *buttons = new QHBoxLayout;
    QPushButton *help = addButton(buttons, summary_ctl::kHelp, kHelpButton);
    QPushButton *about = addButton(buttons, summary_ctl::kAbout, kAboutButton);
    QPushButton *details = addButton(buttons, summary_ctl::kDetails, kDetailsButton);
    // Stays hidden until OfferDetails shows it and connects it.
    details->setVisible(false);
    buttons->addStretch(1);
    QPushButton *close = wizard ? addButton(buttons, summary_ctl::kClose, kCloseButton)
                                : addButton(buttons, summary_ctl::kOk, kOkButton);
    layout->addLayout(buttons);
    close->setDefault(true);
    help->setEnabled(!m_helpFile.empty());
    connect(close, &QPushButton::clicked, this, [this] { done(QDialog::Accepted); });
    connect(about, &QPushButton::clicked, this, [] { ShowAboutBox(); });
    connect(help, &QPushButton::clicked, this, [this] { OpenHelp(m_helpFile, m_model.helpId); });
    qthelp::HelpOnF1(this, help);
    close->setFocus();
}

void SummaryDialog::OfferDetails(std::function<void()> show)
{
    // Found by the object name set in the constructor; the button exists in both forms.
    auto *details = findChild<QPushButton *>(ctlName(summary_ctl::kDetails));
    details->setVisible(true);
    connect(details, &QPushButton::clicked, this, [show = std::move(show)] { show(); });
}

void SummaryDialog::done(int result)
{
    // m_closing makes the folder open at most once, even if done is called again.
    if (!m_closing) {
        m_closing = true;
        // Works on a copy that carries the checkbox's final state, so FolderToOpen sees what the
        // user left while m_model keeps its original values.
        SummaryModel asLeft = m_model;
        asLeft.openChecked = m_openFolder->isChecked();
        const std::u16string folder = asLeft.FolderToOpen();
        // Nothing opens when the model yields no folder or no opener was given.
        if (!folder.empty() && m_opener)
            m_opener(folder);
    }
    QDialog::done(result);
}

// ---- The front end -----------------------------------------------------------------------

QtShellUi::QtShellUi(std::string helpFile, registry::Registry registry, FolderOpener opener)
    : m_helpFile(std::move(helpFile)), m_registry(std::move(registry)), m_opener(std::move(opener))
{
}

void QtShellUi::ShowMessage(std::u16string_view text, std::u16string_view caption, Icon icon)
{
    // Icon::Error maps to a critical box and every other Icon value to a warning box; the box has
    // no owner window.
    QMessageBox box(icon == Icon::Error ? QMessageBox::Critical : QMessageBox::Warning, qs(caption),
                    qs(text), QMessageBox::Ok, nullptr);
    box.setTextFormat(Qt::PlainText);
    box.exec();
}

int QtShellUi::ShowChoosePage(ChooseVariant variant, bool backEnabled, std::u16string &text)
{
    // The parent is the active window, which may be null.
    ChoosePageDialog page(variant, backEnabled, text, m_helpFile, m_registry,
                          QApplication::activeWindow());
    const int end = ChoosePageDialog::EndCode(page.exec());
    // The text is written back for every end code, including Back and Cancel.
    text = page.Text();
    return end;
}

int QtShellUi::ShowPasswordPage(bool enforceMinimum, int minimumLength, bool backEnabled,
                                std::string &password)
{
    PasswordPageDialog page(enforceMinimum, minimumLength, backEnabled, m_helpFile,
                            QApplication::activeWindow());
    // The password page uses the choose page's mapping of exec() results.
    const int end = ChoosePageDialog::EndCode(page.exec());
    // password is left untouched unless the page was accepted.
    if (end == page_end::kAccepted)
        password = page.Password();
    return end;
}

void QtShellUi::ShowSummary(const SummaryModel &summary)
{
    SummaryDialog dialog(summary, m_opener, m_helpFile, QApplication::activeWindow());
    dialog.exec();
}

void QtShellUi::ShowViewer(const ZevString &archivePath, const std::string &helpFile)
{
    // The viewer gets the helpFile argument, not m_helpFile, and shares this front end's registry
    // and folder opener.
    ViewerDialog viewer(std::u16string(archivePath.View()), helpFile, m_registry, m_opener);
    viewer.exec();
}

} // namespace zev::shell
