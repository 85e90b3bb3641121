// The Qt dialogs.
#include "cmndlg/qt_dialogs.h"

#include "cmndlg/dialog_texts.h"
#include "cmndlg/progress_listener.h"
#include "cmndlg/qt_help_key.h"

#include <QBoxLayout>
#include <QCloseEvent>
#include <QDesktopServices>
#include <QFileDialog>
#include <QFileIconProvider>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QMimeDatabase>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QTextEdit>

namespace zev::cmndlg::qtui {

namespace {

// Controls are named "ctl" followed by their id, for example ctl231. refresh, RunProgress and
// CenterChild find widgets by these names, so the ids passed to Named and Label must match the
// ones looked up.
QString ControlName(int id)
{
    return QStringLiteral("ctl%1").arg(id);
}

template <class W> W *Named(W *widget, int id)
{
    widget->setObjectName(ControlName(id));
    return widget;
}

QPushButton *Button(QWidget *parent, std::u16string_view text, int id)
{
    return Named(new QPushButton(ToQString(text), parent), id);
}

// An id of 0 leaves the label unnamed; such labels are never looked up.
QLabel *Label(QWidget *parent, std::u16string_view text, int id)
{
    auto *label = new QLabel(parent);
    // Labels show names, paths and server texts: never read them as markup.
    label->setTextFormat(Qt::PlainText);
    label->setText(LabelText(text));
    label->setWordWrap(true);
    if (id)
        label->setObjectName(ControlName(id));
    return label;
}

// The shell's icon for a name and its attributes, from the name alone (the file is not read).
QPixmap ItemIcon(const std::u16string &name, bool folder)
{
    // The provider gives the generic folder or file icon. For a file, the MIME type is guessed
    // from the name's extension only; a theme icon for that type, or else for its generic type,
    // replaces the generic icon when the theme has one.
    QFileIconProvider provider;
    QIcon icon =
        provider.icon(folder ? QAbstractFileIconProvider::Folder : QAbstractFileIconProvider::File);
    if (!folder) {
        const QMimeType mime =
            QMimeDatabase().mimeTypeForFile(ToQString(name), QMimeDatabase::MatchExtension);
        const QIcon themed =
            QIcon::fromTheme(mime.iconName(), QIcon::fromTheme(mime.genericIconName()));
        if (!themed.isNull())
            icon = themed;
    }
    return icon.pixmap(32, 32);
}

void PlaceBanner(QBoxLayout *layout, QWidget *parent)
{
    // The banner sits centred, 7 pixels below the top edge.
    QMargins margins = layout->contentsMargins();
    margins.setTop(7);
    layout->setContentsMargins(margins);
    auto *row = new QHBoxLayout;
    row->addStretch();
    row->addWidget(MakeBanner(parent));
    row->addStretch();
    layout->addLayout(row);
}

} // namespace

bool Available()
{
    // True only when the running application is a QApplication, which widgets need. A
    // QCoreApplication, or no application at all, gives false.
    return qobject_cast<QApplication *>(QCoreApplication::instance()) != nullptr;
}

bool OwnerCancelled(QWidget *owner)
{
    // Any owner that is not a ProgressDialog, and a null owner, counts as not cancelled.
    const auto *progress = dynamic_cast<ProgressDialog *>(owner);
    return progress && progress->cancelled();
}

UrlOpener DesktopOpener()
{
    // The default opener of AboutDialog. The lambda returns what QDesktopServices::openUrl
    // reports.
    return [](const QUrl &url) { return QDesktopServices::openUrl(url); };
}

QString ToQString(std::u16string_view text)
{
    // The length is passed explicitly, so the view needs no terminating zero.
    return QString::fromUtf16(text.data(), static_cast<qsizetype>(text.size()));
}

QString LabelText(std::u16string_view text)
{
    // Windows line ends become single newlines; lone carriage returns are left as they are.
    QString s = ToQString(text);
    s.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    return s;
}

QPushButton *MakeHelpButton(QWidget *parent, std::uint32_t helpId, const char *helpFile)
{
    // The button is disabled when HelpTarget gives an empty target for this file and id. The
    // target is split at its last '#': what comes before becomes a local file URL and what follows
    // becomes its fragment. It is captured by value because the connection outlives this function.
    QPushButton *help = Button(parent, ui::kHelp, ctl::kHelp);
    qthelp::HelpOnF1(qobject_cast<QDialog *>(parent), help);
    const std::string target = HelpTarget(helpFile, helpId, ProgramDirectory());
    help->setEnabled(!target.empty());
    QObject::connect(help, &QPushButton::clicked, parent, [target] {
        const std::size_t hash = target.rfind('#');
        QUrl url = QUrl::fromLocalFile(QString::fromStdString(target.substr(0, hash)));
        url.setFragment(QString::fromStdString(target.substr(hash + 1)));
        QDesktopServices::openUrl(url);
    });
    return help;
}

QLabel *MakeBanner(QWidget *parent)
{
    // The banner is painted once into a 360 by 48 pixmap, and the label is fixed to that size so
    // that layouts never stretch it.
    QPixmap banner(360, 48);
    banner.fill(QColor(0x1f, 0x4e, 0x79));
    {
        QPainter painter(&banner);
        painter.setPen(Qt::white);
        QFont font = painter.font();
        font.setPointSize(16);
        font.setBold(true);
        painter.setFont(font);
        painter.drawText(banner.rect(), Qt::AlignCenter, QStringLiteral("Brevant"));
    }
    auto *label = Named(new QLabel(parent), ctl::kBanner);
    label->setPixmap(banner);
    label->setFixedSize(banner.size());
    return label;
}

// ---- password ----

PasswordDialog::PasswordDialog(const PasswordModel &model, QWidget *owner, std::uint32_t helpId,
                               const char *helpFile)
    : QDialog(owner), m_model(model)
{
    setWindowTitle(ToQString(ui::kPasswordCaption));
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(Label(this, ui::kPasswordFor, 0));
    QLabel *item = Label(this, model.ItemLabel(), ctl::kPasswordItem);
    item->setTextFormat(Qt::PlainText);
    layout->addWidget(item);
    layout->addWidget(Label(this, ui::kPasswordLabel, 0));
    m_password = Named(new QLineEdit(this), ctl::kPasswordEdit);
    m_password->setEchoMode(QLineEdit::Password);
    m_password->setMaxLength(PasswordModel::kMaxLength);
    layout->addWidget(m_password);
    QLabel *confirmLabel = Label(this, ui::kConfirmLabel, ctl::kConfirmLabel);
    m_confirm = Named(new QLineEdit(this), ctl::kConfirmEdit);
    m_confirm->setEchoMode(QLineEdit::Password);
    m_confirm->setMaxLength(PasswordModel::kMaxLength);
    layout->addWidget(confirmLabel);
    layout->addWidget(m_confirm);
    // Both confirmation controls always exist, so tryAccept can always read m_confirm; they are
    // shown only when the model asks for confirmation.
    confirmLabel->setVisible(model.ShowsConfirmation());
    m_confirm->setVisible(model.ShowsConfirmation());

    auto *buttons = new QHBoxLayout;
    QPushButton *ok = Button(this, ui::kOk, ctl::kOk);
    ok->setDefault(true);
    QPushButton *skip = Button(this, ui::kSkip, ctl::kSkip);
    QPushButton *skipAll = Button(this, ui::kSkipAll, ctl::kSkipAll);
    QPushButton *cancel = Button(this, ui::kCancel, ctl::kCancel);
    buttons->addWidget(ok);
    buttons->addWidget(skip);
    buttons->addWidget(skipAll);
    buttons->addWidget(cancel);
    buttons->addWidget(MakeHelpButton(this, helpId, helpFile));
    layout->addLayout(buttons);
    // OK goes through tryAccept so the model can refuse the entry. Skip and skip-all end with
    // their own codes, and cancel rejects.
    connect(ok, &QPushButton::clicked, this, [this] { tryAccept(); });
    connect(skip, &QPushButton::clicked, this, [this] { done(end_id::kSkip); });
    connect(skipAll, &QPushButton::clicked, this, [this] { done(end_id::kSkipAll); });
    connect(cancel, &QPushButton::clicked, this, [this] { reject(); });
    // showMessage is a replaceable member. By default it shows the model's message in a modal box,
    // as plain text.
    showMessage = [this](const QString &text) {
        QMessageBox box(QMessageBox::NoIcon, QString(), text, QMessageBox::Ok, this);
        box.setTextFormat(Qt::PlainText);
        box.exec();
    };
}

void PasswordDialog::tryAccept()
{
    const QString p = m_password->text(), c = m_confirm->text();
    // The views point into p and c, which stay alive for the whole call.
    const PasswordModel::Check check =
        m_model.CheckOk(std::u16string_view(reinterpret_cast<const char16_t *>(p.utf16()),
                                            static_cast<std::size_t>(p.size())),
                        std::u16string_view(reinterpret_cast<const char16_t *>(c.utf16()),
                                            static_cast<std::size_t>(c.size())));
    // On refusal the dialog stays open: the message is shown, and the field the model names is
    // focused with its text selected. The confirmation field is chosen only when check.focus is
    // kConfirmEdit.
    if (check.accepted) {
        done(end_id::kOk);
        return;
    }
    if (showMessage)
        showMessage(ToQString(check.message));
    QLineEdit *focus = check.focus == ctl::kConfirmEdit ? m_confirm : m_password;
    focus->setFocus();
    focus->selectAll();
}

QString PasswordDialog::password() const
{
    return m_password->text();
}

// ---- disk ----

DiskDialog::DiskDialog(const DiskModel &model, const QString &proposal, QWidget *owner,
                       std::uint32_t helpId, const char *helpFile)
    : QDialog(owner)
{
    setWindowTitle(ToQString(ui::kDiskCaption));
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(Label(this, model.Prompt(), ctl::kDiskPrompt));
    auto *row = new QHBoxLayout;
    m_location = Named(new QLineEdit(proposal, this), ctl::kLocationEdit);
    // Entries are limited to 260 characters.
    m_location->setMaxLength(260);
    row->addWidget(m_location, 1);
    QPushButton *browse = Button(this, ui::kBrowse, ctl::kBrowse);
    row->addWidget(browse);
    layout->addLayout(row);
    auto *buttons = new QHBoxLayout;
    buttons->addStretch();
    m_ok = Button(this, ui::kOk, ctl::kOk);
    m_ok->setDefault(true);
    QPushButton *cancel = Button(this, ui::kCancel, ctl::kCancel);
    buttons->addWidget(m_ok);
    buttons->addWidget(cancel);
    buttons->addWidget(MakeHelpButton(this, helpId, helpFile));
    layout->addLayout(buttons);

    // The OK button follows DiskModel::OkEnabled on every edit. Calling update once first sets it
    // for the proposal shown at the start.
    auto update = [this] {
        const QString t = m_location->text();
        m_ok->setEnabled(DiskModel::OkEnabled(std::u16string_view(
            reinterpret_cast<const char16_t *>(t.utf16()), static_cast<std::size_t>(t.size()))));
    };
    update();
    connect(m_location, &QLineEdit::textChanged, this, update);
    // The dialog ends with OK only while the button is enabled.
    connect(m_ok, &QPushButton::clicked, this, [this] {
        if (m_ok->isEnabled())
            done(end_id::kOk);
    });
    connect(cancel, &QPushButton::clicked, this, [this] { reject(); });
    // A cancelled folder picker returns an empty string, which leaves the location unchanged.
    connect(browse, &QPushButton::clicked, this, [this] {
        const QString folder =
            QFileDialog::getExistingDirectory(this, ToQString(Text(133)), m_location->text());
        if (!folder.isEmpty())
            m_location->setText(folder);
    });
}

QString DiskDialog::location() const
{
    return m_location->text();
}

// ---- replace ----

ReplaceDialog::ReplaceDialog(ReplaceModel &model, QWidget *owner, std::uint32_t helpId,
                             const char *helpFile)
    : QDialog(owner), m_model(model)
{
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(Label(this, model.FolderText(), ctl::kFolderText));
    QLabel *name = Label(this, model.ItemName(), ctl::kItemName);
    name->setTextFormat(Qt::PlainText);
    QFont bold = name->font();
    bold.setBold(true);
    name->setFont(bold);
    layout->addWidget(name);
    layout->addWidget(Label(this, model.Question(), ctl::kQuestion));
    // The edit starts with the item's current name and is shown only in rename mode.
    m_name = Named(new QLineEdit(ToQString(model.ItemName()), this), ctl::kNewName);
    layout->addWidget(m_name);

    // Both info rows show an icon guessed from the item's name, with the folder flag of their own
    // side. The lambda captures by reference and is used only within the constructor.
    auto infoRow = [&](int iconId, int infoId, const std::u16string &info, bool folder) {
        auto *row = new QHBoxLayout;
        auto *icon = Named(new QLabel(this), iconId);
        icon->setPixmap(ItemIcon(model.ItemName(), folder));
        row->addSpacing(16);
        row->addWidget(icon);
        row->addWidget(Label(this, info, infoId), 1);
        layout->addLayout(row);
    };
    infoRow(ctl::kExistingIcon, ctl::kExistingInfo, model.ExistingInfo(), model.ExistingIsFolder());
    layout->addWidget(Label(this, model.Complement(), ctl::kComplement));
    infoRow(ctl::kIncomingIcon, ctl::kIncomingInfo, model.IncomingInfo(), model.IncomingIsFolder());

    auto *buttons = new QHBoxLayout;
    QPushButton *yes = Button(this, ui::kYes, ctl::kYes);
    QPushButton *always = Button(this, ui::kAlways, ctl::kAlways);
    QPushButton *no = Button(this, ui::kNo, ctl::kNo);
    QPushButton *never = Button(this, ui::kNever, ctl::kNever);
    m_ok = Button(this, ui::kOk, ctl::kOk);
    QPushButton *rename = Button(this, model.RenameButton(), ctl::kRenameToggle);
    yes->setDefault(true);
    for (QPushButton *b : {yes, always, no, never, m_ok, rename})
        buttons->addWidget(b);
    buttons->addWidget(MakeHelpButton(this, helpId, helpFile));
    layout->addLayout(buttons);

    // End codes: 5 yes, 6 always, 7 no, 8 never, 9 rename. ConfirmReplace passes these on.
    connect(yes, &QPushButton::clicked, this, [this] { done(5); });
    connect(always, &QPushButton::clicked, this, [this] { done(6); });
    connect(no, &QPushButton::clicked, this, [this] { done(7); });
    connect(never, &QPushButton::clicked, this, [this] { done(8); });
    // OK ends with 9 only in rename mode and with an acceptable name, the state in which refresh
    // enables it.
    connect(m_ok, &QPushButton::clicked, this, [this] {
        if (m_model.RenameMode() && m_ok->isEnabled())
            done(9);
    });
    connect(rename, &QPushButton::clicked, this, [this] { toggleRenameMode(); });
    connect(m_name, &QLineEdit::textChanged, this, [this] { refresh(); });
    // refresh runs once here to set the title, texts and visibility for the model's initial mode.
    refresh();
}

void ReplaceDialog::toggleRenameMode()
{
    m_model.ToggleRenameMode();
    refresh();
    // Entering rename mode focuses the name edit and selects its text, so typing replaces it.
    if (m_model.RenameMode()) {
        m_name->setFocus();
        m_name->selectAll();
    }
}

std::u16string ReplaceDialog::newName() const
{
    const QString t = m_name->text();
    // The model turns the edited text into the name returned.
    return m_model.NewName(std::u16string_view(reinterpret_cast<const char16_t *>(t.utf16()),
                                               static_cast<std::size_t>(t.size())));
}

void ReplaceDialog::refresh()
{
    // The widgets are found by the names set in the constructor. Rename mode shows the name edit
    // and OK, and hides the info rows and the yes, always and never buttons; "no" stays visible in
    // both modes.
    const bool rename = m_model.RenameMode();
    setWindowTitle(ToQString(m_model.Title()));
    findChild<QLabel *>(ControlName(ctl::kQuestion))->setText(LabelText(m_model.Question()));
    findChild<QLabel *>(ControlName(ctl::kComplement))->setText(LabelText(m_model.Complement()));
    findChild<QPushButton *>(ControlName(ctl::kRenameToggle))
        ->setText(ToQString(m_model.RenameButton()));
    m_name->setVisible(rename);
    for (int id : {ctl::kExistingIcon, ctl::kExistingInfo, ctl::kIncomingIcon, ctl::kIncomingInfo})
        findChild<QLabel *>(ControlName(id))->setVisible(!rename);
    for (int id : {ctl::kYes, ctl::kAlways, ctl::kNever})
        findChild<QPushButton *>(ControlName(id))->setVisible(!rename);
    m_ok->setVisible(rename);
    const QString t = m_name->text();
    // OK is enabled only in rename mode, and only while the model accepts the current text.
    m_ok->setEnabled(rename && m_model.RenameAcceptable(std::u16string_view(
                                   reinterpret_cast<const char16_t *>(t.utf16()),
                                   static_cast<std::size_t>(t.size()))));
}

// ---- about ----

AboutDialog::AboutDialog(const QString &title, const QString &text, AboutLayout layout,
                         const QString &licenceTarget, Check check, QWidget *owner)
    : QDialog(owner), openUrl(DesktopOpener()), m_licence(licenceTarget), m_check(std::move(check))
{
    setWindowTitle(title);
    auto *box = new QVBoxLayout(this);
    PlaceBanner(box, this);
    auto *edit = Named(new QTextEdit(this), ctl::kAboutText);
    edit->setReadOnly(true);
    edit->setPlainText(text);
    // A flat text has no frame and takes the button colour as its background, so it reads like
    // part of the dialog.
    if (layout.flatText) {
        edit->setFrameStyle(QFrame::NoFrame);
        QPalette palette = edit->palette();
        palette.setColor(QPalette::Base, palette.color(QPalette::Button));
        edit->setPalette(palette);
    }
    box->addWidget(edit, 1);
    auto *buttons = new QHBoxLayout;
    QPushButton *checkButton = Button(this, ui::kCheckVersion, ctl::kCheckVersion);
    QPushButton *licence = Button(this, ui::kLicence, ctl::kLicence);
    QPushButton *ok = Button(this, ui::kOk, ctl::kOk);
    ok->setDefault(true);
    checkButton->setVisible(layout.checkButton);
    licence->setVisible(layout.licenceButton);
    buttons->addWidget(checkButton);
    buttons->addWidget(licence);
    buttons->addStretch();
    buttons->addWidget(ok);
    box->addLayout(buttons);
    resize(520, 360);

    connect(ok, &QPushButton::clicked, this, [this] { accept(); });
    // fromUserInput accepts a local path as well as a web address as the licence target.
    connect(licence, &QPushButton::clicked, this,
            [this] { openUrl(QUrl::fromUserInput(m_licence)); });
    connect(checkButton, &QPushButton::clicked, this, [this] { runCheck(); });
    // report is a replaceable member. By default it shows a warning with the message's caption and
    // text, offers Cancel besides OK when the message offers a page, and answers true only for OK.
    // It does not use the page argument.
    report = [this](const VersionMessage &message, const QString &) {
        QMessageBox messageBox(
            QMessageBox::Warning, ToQString(Text(message.captionId)),
            LabelText(Text(message.textId)),
            message.offersPage ? QMessageBox::Ok | QMessageBox::Cancel : QMessageBox::Ok, this);
        messageBox.setTextFormat(Qt::PlainText);
        return messageBox.exec() == QMessageBox::Ok;
    };
}

void AboutDialog::runCheck()
{
    std::u16string page;
    // Without a check function the result is 4, nvc::kUnexpected.
    const std::uint32_t result = m_check ? m_check(page) : 4;
    const VersionMessage message = VersionMessageFor(result);
    const bool pressedOk = report ? report(message, ToQString(page)) : false;
    // The page is opened only when the message offers it, the user pressed OK and IsWebAddress
    // accepts it. StrictMode parsing turns a malformed page into an invalid URL rather than a
    // corrected one.
    if (message.offersPage && pressedOk && IsWebAddress(page))
        openUrl(QUrl(ToQString(page), QUrl::StrictMode));
}

// ---- progress ----

ProgressDialog::ProgressDialog(std::uint32_t style, QWidget *owner, std::uint32_t helpId,
                               const char *helpFile)
    : QDialog(owner), m_resource(style == 0   ? 136
                                 : style == 2 ? 216
                                              : 202)
{
    setWindowTitle(ToQString(ui::kWaitCaption));
    auto *layout = new QVBoxLayout(this);
    auto *buttons = new QHBoxLayout;
    buttons->addStretch();
    // Style 2 (resource 216) builds only the phase text and a cancel button, with no bars, item
    // text or help, so apply must skip those. Style 0 (136) adds the banner and disabled back and
    // finish buttons; any other style gives 202.
    if (m_resource == 216) {
        m_phaseText = Label(this, ui::kWaitCaption, ctl::kPhaseText);
        m_phaseText->setMinimumWidth(360);
        layout->addWidget(m_phaseText);
        buttons->addWidget(Button(this, ui::kCancel, ctl::kCancel));
    } else {
        if (m_resource == 136)
            PlaceBanner(layout, this);
        auto group = [&](int textId, int barId, QLabel *&text, QProgressBar *&bar) {
            auto *box = new QGroupBox(this);
            auto *inner = new QVBoxLayout(box);
            text = Label(box, u"", textId);
            // The texts do not wrap, so long names never resize the group. The bars run from 0 to
            // 100 without text.
            text->setWordWrap(false);
            text->setMinimumWidth(380);
            bar = Named(new QProgressBar(box), barId);
            bar->setRange(0, 100);
            bar->setValue(0);
            bar->setTextVisible(false);
            inner->addWidget(text);
            inner->addWidget(bar);
            layout->addWidget(box);
        };
        group(ctl::kPhaseText, ctl::kPhaseBar, m_phaseText, m_phaseBar);
        group(ctl::kItemText, ctl::kItemBar, m_itemText, m_itemBar);
        if (m_resource == 136) {
            QPushButton *back = Button(this, ui::kBack, ctl::kBack);
            QPushButton *finish = Button(this, ui::kFinish, ctl::kFinish);
            back->setEnabled(false);
            finish->setEnabled(false);
            buttons->addWidget(back);
            buttons->addWidget(finish);
        }
        buttons->addWidget(Button(this, ui::kCancel, ctl::kCancel));
        buttons->addWidget(MakeHelpButton(this, helpId, helpFile));
    }
    layout->addLayout(buttons);
    // Both layouts create a cancel button named ctl::kCancel, so this lookup always finds one.
    connect(findChild<QPushButton *>(ControlName(ctl::kCancel)), &QPushButton::clicked, this,
            [this] { reject(); });
}

void ProgressDialog::reject()
{
    // reject is overridden so that cancelling never closes the dialog. It tells the action through
    // onCancel and cancels open questions; the dialog stays until the work posts kOk or kCancel.
    if (onCancel)
        onCancel();
    cancelQuestions();
}

void ProgressDialog::cancelQuestions()
{
    // The flag is set before the questions are rejected, so their callers' OwnerCancelled check
    // after exec already sees it.
    m_cancelled = true;
    // A question open on the worker's behalf is a child dialog: end it as its close box does;
    // its caller then sees this dialog cancelled and answers "cancel".
    for (QDialog *question : findChildren<QDialog *>(Qt::FindDirectChildrenOnly))
        if (question->isVisible())
            question->reject();
}

void ProgressDialog::closeEvent(QCloseEvent *event)
{
    // The close box is routed to reject, so closing the window cancels the work instead of ending
    // the dialog.
    event->ignore();
    reject();
}

void ProgressDialog::apply(const ProgressEvent &event)
{
    // The small layout has only the phase text, so bar and item-text events are ignored there.
    // Title and end events apply to every layout.
    const bool small = m_resource == 216;
    auto setBar = [](QProgressBar *bar, const ProgressEvent &e) {
        // An end report comes with an empty range: the bar is then shown full (an empty range
        // would turn a Qt bar into a busy indicator).
        if (e.range <= 0) {
            bar->setRange(0, 100);
            bar->setValue(100);
        } else {
            bar->setRange(0, e.range);
            bar->setValue(std::clamp(e.position, 0, e.range));
        }
    };
    switch (event.kind) {
    case ProgressEvent::kPhaseBar:
        if (!small)
            setBar(m_phaseBar, event);
        break;
    case ProgressEvent::kItemBar:
        if (!small)
            setBar(m_itemBar, event);
        break;
    case ProgressEvent::kPhaseText:
        m_phaseText->setText(LabelText(event.text));
        break;
    case ProgressEvent::kItemText:
        if (!small)
            m_itemText->setText(LabelText(event.text));
        break;
    case ProgressEvent::kTitle:
        setWindowTitle(ToQString(event.text));
        break;
    case ProgressEvent::kCancel:
        // A cancel event ends the dialog without marking it finished, so RunProgress still waits
        // for the work's OK.
        done(end_id::kCancel);
        break;
    case ProgressEvent::kOk:
        // finished is set before done, so RunProgress can tell a dialog ended by the work's OK
        // from one ended any other way.
        m_finished = true;
        done(end_id::kOk);
        break;
    }
}

// ---- entry points ----

std::uint32_t AskForPassword(const PasswordModel &model, ZevBuffer &password, QWidget *owner,
                             std::uint32_t helpId, const char *helpFile)
{
    return OnGuiThread([&]() -> std::uint32_t {
        // The check before exec skips the dialog when the progress dialog is already cancelled.
        // The check after it turns any end of a question rejected by cancelQuestions into cancel.
        if (OwnerCancelled(owner))
            return PasswordModel::ResultOf(end_id::kCancel);
        PasswordDialog dialog(model, owner, helpId, helpFile);
        const int end = dialog.exec();
        if (OwnerCancelled(owner))
            return PasswordModel::ResultOf(end_id::kCancel);
        if (end == end_id::kOk) {
            // The old contents are wiped before the new password is assigned, and an empty entry
            // frees the buffer. The temporary UTF-8 copy is zeroed afterwards.
            QByteArray bytes = dialog.password().toUtf8();
            password.Wipe();
            if (bytes.isEmpty())
                password.Free();
            else
                password.Assign(bytes.constData(), static_cast<std::uint32_t>(bytes.size()));
            SecureZero(bytes.data(), static_cast<std::size_t>(bytes.size()));
        }
        // Skip, skip all and cancel also go through ResultOf; the password buffer is touched only
        // on OK.
        return PasswordModel::ResultOf(end);
    });
}

std::uint32_t AskForDisk(const DiskModel &model, ZevString &location, QWidget *owner,
                         std::uint32_t helpId, const char *helpFile)
{
    return OnGuiThread([&]() -> std::uint32_t {
        // Any end but OK, and a cancelled owner, answer 3. On OK the location is replaced by what
        // DiskModel::Accepted makes of the text, and the answer is 0.
        if (OwnerCancelled(owner))
            return 3;
        DiskDialog dialog(model, ToQString(location.View()), owner, helpId, helpFile);
        if (dialog.exec() != end_id::kOk || OwnerCancelled(owner))
            return 3;
        const QString text = dialog.location();
        location = ZevString(DiskModel::Accepted(
            std::u16string_view(reinterpret_cast<const char16_t *>(text.utf16()),
                                static_cast<std::size_t>(text.size()))));
        return 0;
    });
}

std::uint32_t ConfirmReplace(ReplaceModel &model, ZevString &newName, QWidget *owner,
                             std::uint32_t helpId, const char *helpFile)
{
    return OnGuiThread([&]() -> std::uint32_t {
        // 4 is no answer of the dialog's own: the default listener reads it as "cancel".
        if (OwnerCancelled(owner))
            return 4u;
        ReplaceDialog dialog(model, owner, helpId, helpFile);
        const int end = dialog.exec();
        if (OwnerCancelled(owner))
            return 4u;
        // The new name is written only for a rename. Any other end code, such as 0 from Escape or
        // the close box, answers 7 like "no".
        if (end == 9)
            newName = ZevString(dialog.newName());
        return end >= 5 && end <= 9 ? static_cast<std::uint32_t>(end) : 7u;
    });
}

std::uint32_t BrowseForArchive(const std::u16string &title, const std::string &startFolder,
                               ZevString &path, QWidget *owner)
{
    return OnGuiThread([&]() -> std::uint32_t {
        QStringList filters;
        // Each filter pair gives a label and ';'-separated patterns. Lower-case copies are
        // appended when they differ, the separators become spaces, and the label's own text from
        // '(' on is replaced. A pair "Archives (*.ZIP)" with "*.ZIP" gives "Archives (*.ZIP
        // *.zip)".
        for (const auto &pair : ui::kArchiveFilters) {
            QString patterns = ToQString(pair[1]);
            // The patterns are upper case; names on this system are mostly lower case.
            const QString lower = patterns.toLower();
            if (lower != patterns)
                patterns += QLatin1Char(';') + lower;
            patterns.replace(QLatin1Char(';'), QLatin1Char(' '));
            filters << ToQString(pair[0]).section(QLatin1Char('('), 0, 0).trimmed() +
                           QStringLiteral(" (") + patterns + QLatin1Char(')');
        }
        QFileDialog dialog(owner, ToQString(title), QString::fromStdString(startFolder));
        dialog.setFileMode(QFileDialog::ExistingFile);
        dialog.setNameFilters(filters);
        // The first filter is preselected, so the filter table must not be empty.
        dialog.selectNameFilter(filters.front());
        dialog.setDefaultSuffix(QStringLiteral("zip"));
        // 3 answers a cancelled dialog or an empty selection. 0 answers a chosen file, whose path
        // goes through UTF-8 into the ZevString.
        if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
            return 3;
        path = ZevString::FromUtf8(dialog.selectedFiles().front().toStdString());
        return 0;
    });
}

void ShowAbout(const std::u16string &title, const std::u16string &text, AboutLayout layout,
               const std::u16string &licenceTarget, AboutDialog::Check check)
{
    OnGuiThread([&]() -> int {
        // The dialog is owned by the active window, which may be null. The lambda's result is
        // ignored.
        AboutDialog dialog(ToQString(title), ToQString(text), layout, ToQString(licenceTarget),
                           check, QApplication::activeWindow());
        dialog.exec();
        return 0;
    });
}

std::uint32_t RunProgress(CZevAction &action, std::uint32_t style, QWidget *owner,
                          std::uint32_t helpId, const char *helpFile)
{
    return OnGuiThread([&]() -> std::uint32_t {
        ProgressDialog dialog(style, owner, helpId, helpFile);
        // Posting never blocks: the event is queued for the dialog. The sink is detached before
        // the dialog goes, and Qt drops the events still queued for a deleted dialog.
        ProgressDialog *target = &dialog;
        auto sink = ZevMake<ProgressSink>(
            [target](const ProgressEvent &event) {
                QMetaObject::invokeMethod(
                    target, [target, event] { target->apply(event); }, Qt::QueuedConnection);
            },
            target);
        // Detaching on scope exit also covers an exception from exec. Detach waits for any Post in
        // progress, and because detach is declared after the sink and the dialog, it runs before
        // either of them goes.
        struct DetachOnExit {
            ProgressSink &sink;
            ~DetachOnExit() { sink.Detach(); }
        } detach{*sink};
        // A cancel from the user reaches the action through reject.
        dialog.onCancel = [&action] { action.Cancel(); };
        bool started = false;
        // Start is queued so that it runs only once exec's event loop is running with the dialog
        // up. A negative status ends the dialog with cancel and skips the wait below.
        QMetaObject::invokeMethod(
            &dialog,
            [&] {
                started = action.Start(sink.get()) >= 0;
                if (!started)
                    dialog.done(end_id::kCancel);
            },
            Qt::QueuedConnection);
        dialog.exec();
        if (started && !dialog.finished()) {
            // The dialog ended before the work did (a cancel event, a dialog closed from
            // outside): cancel the work, answer the questions it still asks with "cancel" and
            // wait for its OK here, so that no worker is left waiting for this thread.
            action.Cancel();
            dialog.cancelQuestions();
            // The loop relies on the action posting kOk after Cancel, as CZevAction requires.
            // Until then this thread keeps handling events, so queued events and questions are
            // still processed.
            while (!dialog.finished())
                QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        }
        // The answer is 0 whether the work finished, failed to start or was cancelled.
        return 0u;
    });
}

std::uint32_t CenterChild(QWidget *dialog, unsigned int controlId)
{
    // 4 answers a null dialog, or one without a child of that control id; 0 answers a centred
    // child.
    if (!dialog)
        return 4;
    QWidget *child = dialog->findChild<QWidget *>(ControlName(static_cast<int>(controlId)));
    if (!child)
        return 4;
    // The child is centred across the dialog's contents width at y 7: a 360-pixel child in a
    // 500-pixel width goes to x 70.
    child->move((dialog->contentsRect().width() - child->width()) / 2, 7);
    return 0;
}

} // namespace zev::cmndlg::qtui
