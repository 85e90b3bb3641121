// The viewer window.
#include "shell/qt_viewer.h"

#include "cmndlg/cmndlg.h"
#include "shell/brevant_texts.h"
#include "shell/choose_page.h"
#include "shell/qt_archive_list.h"
#include "shell/summary.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QFileDialog>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QResizeEvent>
#include <QStyle>
#include <QToolBar>

namespace zev::shell {

namespace {

// The window's size when it opens, which is also the smallest it may become.
constexpr int kWidth = 780;
constexpr int kHeight = 500;
// The toolbar's band at the top; the archive row starts 6 pixels below it.
constexpr int kToolbarHeight = 64;
constexpr int kMargin = 8;
// Help context of the summary, which the details dialog shares.
constexpr std::uint32_t kSummaryHelpId = 7;

// Converts by explicit length, so the view needs no terminating NUL.
QString qs(std::u16string_view text)
{
    return QString::fromUtf16(text.data(), static_cast<qsizetype>(text.size()));
}

QString ctlName(int id)
{
    return QStringLiteral("ctl%1").arg(id);
}

// The toolbar labels: string 110 holds one per button, separated by NULs; an underscore there
// stands for a space that must not break the label.
std::vector<QString> toolbarLabels()
{
    std::vector<QString> labels;
    const std::u16string_view all = ShellText(text_id::kToolbarLabels);
    std::size_t start = 0;
    // Loops while start <= size so the text after the last NUL is also taken: "A\0B" gives "A" and
    // "B", an empty text gives one empty label, and a text ending in a NUL gives a final empty
    // label.
    while (start <= all.size()) {
        std::size_t end = all.find(u'\0', start);
        if (end == std::u16string_view::npos)
            end = all.size();
        QString label = qs(all.substr(start, end - start));
        // U+00A0 is the no-break space, so a label is not wrapped at that point.
        label.replace(QLatin1Char('_'), QChar(0x00A0));
        labels.push_back(label);
        start = end + 1;
    }
    return labels;
}

void showMessage(QWidget *owner, std::uint32_t id, QMessageBox::Icon icon)
{
    // The product name is the caption, and the text is shown as plain text.
    QMessageBox box(icon, qs(ShellText(text_id::kProductName)), qs(ShellText(id)), QMessageBox::Ok,
                    owner);
    box.setTextFormat(Qt::PlainText);
    box.exec();
}

} // namespace

ViewerDialog::ViewerDialog(const std::u16string &archivePath, std::string helpFile,
                           registry::Registry registry, FolderOpener opener, QWidget *parent)
    : QDialog(parent), m_archivePath(archivePath), m_helpFile(std::move(helpFile)),
      m_registry(std::move(registry)), m_opener(std::move(opener))
{
    setObjectName(QStringLiteral("dlg102"));
    setWindowTitle(qs(kViewerCaption));
    setSizeGripEnabled(true);
    setWindowFlag(Qt::WindowMaximizeButtonHint, true);
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);

    // 1. The proposed destination.
    ZevString proposal;
    // Starts as kFailed, so an exception from the call below leaves the proposal treated as failed
    // in step 9.
    std::uint32_t proposed = dlg_result::kFailed;
    try {
        proposed = zevMakeDestinationFromArchive(ZevString(archivePath), proposal);
    } catch (...) {
        proposal = ZevString();
    }

    // 2. The list.
    m_list = new ArchiveListControl(m_helpFile, this);
    m_list->setObjectName(ctlName(viewer_ctl::kList));
    // The list reports through these two callbacks; both update m_state and then run
    // applyCommands.
    m_list->onFolderChanged = [this](const std::u16string &folder) { onFolderChanged(folder); };
    m_list->onSelectionChanged = [this](int count) { onSelectionChanged(count); };

    // 3. The window's icon.
    setWindowIcon(QIcon::fromTheme(QStringLiteral("package-x-generic"),
                                   style()->standardIcon(QStyle::SP_DirIcon)));

    // 4. The toolbar: five commands with text under their images, tooltips on each.
    m_toolbar = new QToolBar(this);
    m_toolbar->setObjectName(QStringLiteral("rebar"));
    m_toolbar->setIconSize(QSize(32, 32));
    m_toolbar->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
    m_toolbar->setMovable(false);
    const std::vector<QString> labels = toolbarLabels();
    struct CommandSpec {
        int id;
        std::uint32_t tip;
        const char *themeIcon;
        QStyle::StandardPixmap fallback;
    };
    const CommandSpec specs[] = {
        {viewer_ctl::kCmdExtract, text_id::kTipExtract, "archive-extract",
         QStyle::SP_DialogSaveButton},
        {viewer_ctl::kCmdOpen, text_id::kTipOpen, "document-open", QStyle::SP_DialogOpenButton},
        {viewer_ctl::kCmdDelete, text_id::kTipDelete, "edit-delete", QStyle::SP_TrashIcon},
        {viewer_ctl::kCmdUp, text_id::kTipUp, "go-up", QStyle::SP_FileDialogToParent},
        {viewer_ctl::kCmdBack, text_id::kTipBack, "go-previous", QStyle::SP_ArrowBack},
    };
    // Labels are matched to specs by position: the i-th label goes to the i-th command, and a
    // missing label leaves that button without text.
    for (std::size_t i = 0; i < std::size(specs); ++i) {
        const CommandSpec &spec = specs[i];
        QAction *action =
            m_toolbar->addAction(QIcon::fromTheme(QString::fromLatin1(spec.themeIcon),
                                                  style()->standardIcon(spec.fallback)),
                                 i < labels.size() ? labels[i] : QString());
        action->setObjectName(QStringLiteral("cmd%1").arg(spec.id));
        action->setToolTip(qs(ShellText(spec.tip)));
        // m_commands maps each command id to its action; applyCommands and Command() look actions
        // up there.
        m_commands[spec.id] = action;
    }
    connect(m_commands[viewer_ctl::kCmdExtract], &QAction::triggered, this,
            [this] { onExtract(); });
    connect(m_commands[viewer_ctl::kCmdOpen], &QAction::triggered, this,
            [this] { m_list->ActOnSelection(SelectionAction::Open, 0); });
    connect(m_commands[viewer_ctl::kCmdDelete], &QAction::triggered, this,
            [this] { m_list->ActOnSelection(SelectionAction::Delete, 0); });
    // Up is a navigation flag with no folder name, while Back goes through onBack and the viewer's
    // own folder history.
    connect(m_commands[viewer_ctl::kCmdUp], &QAction::triggered, this,
            [this] { m_list->Navigate(navigate_flag::kUp, {}); });
    connect(m_commands[viewer_ctl::kCmdBack], &QAction::triggered, this, [this] { onBack(); });

    // The other controls.
    m_archiveLabel = new QLabel(qs(kArchiveLabelText), this);
    m_archiveLabel->setObjectName(ctlName(viewer_ctl::kArchiveLabel));
    m_archiveEdit = new QLineEdit(this);
    m_archiveEdit->setObjectName(ctlName(viewer_ctl::kArchivePath));
    m_archiveEdit->setReadOnly(true);
    m_archiveLabel->setBuddy(m_archiveEdit);
    m_destinationLabel = new QLabel(qs(kDestinationLabelText), this);
    m_destinationLabel->setObjectName(ctlName(viewer_ctl::kDestinationLabel));
    m_destination = new QComboBox(this);
    m_destination->setObjectName(ctlName(viewer_ctl::kDestination));
    m_destination->setEditable(true);
    m_destination->setInsertPolicy(QComboBox::NoInsert);
    m_destination->lineEdit()->setMaxLength(static_cast<int>(kMaxPathLength));
    m_destinationLabel->setBuddy(m_destination);
    m_browse = new QPushButton(qs(kBrowseText), this);
    m_browse->setObjectName(ctlName(viewer_ctl::kBrowse));
    m_extract = new QPushButton(qs(kExtractText), this);
    m_extract->setObjectName(ctlName(viewer_ctl::kExtract));
    m_close = new QPushButton(qs(kCloseButton), this);
    m_close->setObjectName(ctlName(viewer_ctl::kClose));
    m_help = new QPushButton(qs(kHelpButton), this);
    m_help->setObjectName(ctlName(viewer_ctl::kHelp));
    // Enter must not press whichever button has focus; keyPressEvent also swallows a bare Enter.
    for (QPushButton *button : {m_browse, m_extract, m_close, m_help})
        button->setAutoDefault(false);
    connect(m_extract, &QPushButton::clicked, this, [this] { onExtract(); });
    // Close rejects the dialog, which ends the exec() in ShowViewer.
    connect(m_close, &QPushButton::clicked, this, [this] { reject(); });
    connect(m_help, &QPushButton::clicked, this, [this] { OpenHelp(m_helpFile, kViewerHelpId); });
    connect(m_browse, &QPushButton::clicked, this, [this] { onBrowse(); });

    // 5. Size and place; the opening size is the smallest.
    resize(kWidth, kHeight);
    // m_last must match the size placeControls lays out for, because resizeEvent moves controls by
    // the difference from m_last.
    m_initial = m_last = QSize(kWidth, kHeight);
    setMinimumSize(m_initial);
    placeControls();

    // 6. The archive's path.
    m_archiveEdit->setText(qs(archivePath));

    // 7. The list: completion callback, the archive, its root, the start option.
    m_list->SetCompletionCallback([this](ZevCmnProgressListener *l) { onFinished(l); });
    // The completion callback is set just above, before opening, so any completion the opening
    // reports reaches onFinished.
    m_list->OpenArchive(archivePath);
    // Flags 0 with an empty folder show the root.
    m_list->Navigate(0, {});
    m_list->SetStartOption(1);

    // 8. The destination history.
    fillHistory(ReadDestinationHistory(m_registry));

    // 9. The proposal.
    if (proposed == dlg_result::kFailed) {
        // m_state.extract is set directly because the box's signals are connected only below, so
        // these setEditText calls never reach onDestinationTyped.
        m_state.extract = false;
        m_list->SetDestination({});
        m_destination->setEditText(QString());
    } else {
        m_destination->setEditText(qs(proposal.View()));
        m_state.extract = true;
        m_list->SetDestination(std::u16string(proposal.View()));
    }
    connect(m_destination, &QComboBox::editTextChanged, this,
            [this](const QString &text) { onDestinationTyped(text); });
    connect(m_destination, qOverload<int>(&QComboBox::activated), this,
            [this](int index) { onDestinationChosen(index); });
    // Brings the commands in line with m_state once everything is set up.
    applyCommands();

    // 10. The title.
    setWindowTitle(qs(ViewerTitle(archivePath)));

    // 11. Focus on the list.
    m_list->setFocus();
}

ViewerDialog::~ViewerDialog() = default;

QAction *ViewerDialog::Command(int id) const
{
    const auto it = m_commands.find(id);
    // Returns null for an id that has no action.
    return it == m_commands.end() ? nullptr : it->second;
}

void ViewerDialog::placeControls()
{
    // Lays out for the fixed opening size, not the current size: listTop is 64+6+24+6 = 100 and
    // listBottom 500-112 = 388, so the list is 764 by 288, and the three bottom buttons start at x
    // (780-330-16)/2 = 217, y 500-28-10 = 462.
    const int w = kWidth, h = kHeight;
    const int buttonWidth = 110, buttonHeight = 28, rowHeight = 24;
    m_toolbar->setGeometry(0, 0, w, kToolbarHeight);
    m_archiveLabel->setGeometry(kMargin, kToolbarHeight + 6, 150, rowHeight);
    m_archiveEdit->setGeometry(kMargin + 155, kToolbarHeight + 6, w - 2 * kMargin - 155, rowHeight);
    const int listTop = kToolbarHeight + 6 + rowHeight + 6;
    const int listBottom = h - 112;
    m_list->setGeometry(kMargin, listTop, w - 2 * kMargin, listBottom - listTop);
    m_destinationLabel->setGeometry(kMargin, listBottom + 8, w - 2 * kMargin, rowHeight);
    // The box is 780-24-110 = 646 pixels wide, leaving room for Browse at x 780-8-110 = 662.
    m_destination->setGeometry(kMargin, listBottom + 34, w - 3 * kMargin - buttonWidth, rowHeight);
    m_browse->setGeometry(w - kMargin - buttonWidth, listBottom + 32, buttonWidth, buttonHeight);
    const int buttonsTop = h - buttonHeight - 10;
    const int buttonsLeft = (w - 3 * buttonWidth - 2 * kMargin) / 2;
    m_extract->setGeometry(buttonsLeft, buttonsTop, buttonWidth, buttonHeight);
    m_close->setGeometry(buttonsLeft + buttonWidth + kMargin, buttonsTop, buttonWidth,
                         buttonHeight);
    m_help->setGeometry(buttonsLeft + 2 * (buttonWidth + kMargin), buttonsTop, buttonWidth,
                        buttonHeight);
}

void ViewerDialog::resizeEvent(QResizeEvent *event)
{
    QDialog::resizeEvent(event);
    // m_list is null until the constructor creates it, and m_resizing ignores a resize event that
    // arrives while the deltas are being applied.
    if (m_resizing || !m_list)
        return;
    m_resizing = true;
    const QSize now = event->size();
    const int dx = now.width() - m_last.width();
    const int dy = now.height() - m_last.height();
    // Example: going from 780x500 to 880x560 gives dx 100 and dy 60; the list grows by 100 by 60,
    // and the bottom buttons move 50 right and 60 down.
    m_last = now;
    auto move = [](QWidget *w, int x, int y) { w->move(w->x() + x, w->y() + y); };
    auto grow = [](QWidget *w, int x, int y) { w->resize(w->width() + x, w->height() + y); };
    // Every change is worked out from the geometry before this resize, so they apply together.
    grow(m_list, dx, dy);
    // Half the width change keeps the centred row centred; integer division drops the odd pixel,
    // e.g. dx 101 moves the buttons 50.
    for (QWidget *button : {static_cast<QWidget *>(m_close), static_cast<QWidget *>(m_extract),
                            static_cast<QWidget *>(m_help)})
        move(button, dx / 2, dy);
    grow(m_toolbar, dx, 0);
    move(m_destinationLabel, 0, dy);
    grow(m_destinationLabel, dx, 0);
    move(m_destination, 0, dy);
    grow(m_destination, dx, 0);
    // Browse stays pinned to the right and bottom edges while the destination box widens by the
    // full dx.
    move(m_browse, dx, dy);
    grow(m_archiveEdit, dx, 0);
    m_resizing = false;
}

void ViewerDialog::keyPressEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_F1) {
        // F1 anywhere in the window opens the viewer's help context.
        OpenHelp(m_helpFile, kViewerHelpId);
        return;
    }
    // Enter in the destination box must not close the window.
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) &&
        event->modifiers() == Qt::NoModifier)
        return;
    // Other keys, Escape included, and Enter with a modifier go on to QDialog's own handling.
    QDialog::keyPressEvent(event);
}

void ViewerDialog::fillHistory(const std::vector<std::u16string> &entries)
{
    // clear() and addItem replace the edit text, so the text is saved first and restored
    // afterwards.
    const QString text = m_destination->currentText();
    // Blocks the box's signals while the list is rebuilt, so onDestinationTyped and
    // onDestinationChosen do not run for the intermediate texts.
    const QSignalBlocker block(m_destination);
    m_destination->clear();
    for (const std::u16string &entry : entries)
        m_destination->addItem(qs(entry));
    m_destination->setEditText(text);
}

void ViewerDialog::applyCommands()
{
    // Each command follows one flag of m_state; the Extract button and the Extract toolbar action
    // both follow m_state.extract.
    m_commands[viewer_ctl::kCmdOpen]->setEnabled(m_state.open);
    m_commands[viewer_ctl::kCmdDelete]->setEnabled(m_state.remove);
    m_commands[viewer_ctl::kCmdUp]->setEnabled(m_state.up);
    m_commands[viewer_ctl::kCmdBack]->setEnabled(m_state.back);
    m_extract->setEnabled(m_state.extract);
    m_commands[viewer_ctl::kCmdExtract]->setEnabled(m_state.extract);
}

void ViewerDialog::onExtract()
{
    const std::u16string text =
        ChoosePageModel::Clipped(m_destination->currentText().toStdU16String());
    // A destination that NamesAFile judges to be a file is refused with a warning before anything
    // is remembered or extracted.
    if (NamesAFile(text)) {
        showMessage(this, text_id::kFolderNotFile, QMessageBox::Warning);
        return;
    }
    std::vector<std::u16string> entries;
    // The current drop-down items are collected so RememberDestination can return the new history
    // with the text added; fillHistory then rebuilds the box from it and keeps the typed text.
    for (int i = 0; i < m_destination->count(); ++i)
        entries.push_back(m_destination->itemText(i).toStdU16String());
    fillHistory(RememberDestination(m_registry, std::move(entries), text));
    // The list extracts its selection, or every entry when nothing is selected, into the clipped
    // text.
    m_list->Extract(0, text);
}

void ViewerDialog::onBack()
{
    // When m_state.Back yields no folder, no navigation happens; the commands are refreshed either
    // way.
    if (std::optional<std::u16string> folder = m_state.Back(m_history))
        m_list->Navigate(0, *folder);
    applyCommands();
}

void ViewerDialog::onBrowse()
{
    const QString folder =
        QFileDialog::getExistingDirectory(this, qs(ShellText(text_id::kBrowseFolderTitle)),
                                          m_destination->currentText(), QFileDialog::ShowDirsOnly);
    if (!folder.isEmpty())
        m_destination->setEditText(folder);
}

void ViewerDialog::onDestinationTyped(const QString &text)
{
    // Each edit updates both the command state and the list's destination, so an extract started
    // from the list uses the text as typed.
    m_state.DestinationChanged(text.toStdU16String());
    m_list->SetDestination(text.toStdU16String());
    applyCommands();
}

void ViewerDialog::onDestinationChosen(int index)
{
    // For an index of -1, Extract is disabled and the list keeps its previous destination.
    m_state.extract = index >= 0;
    if (index >= 0)
        m_list->SetDestination(m_destination->itemText(index).toStdU16String());
    applyCommands();
}

void ViewerDialog::onFolderChanged(const std::u16string &folder)
{
    // m_history is shared with onBack: FolderChanged updates it with the new folder, and Back
    // reads it.
    m_state.FolderChanged(m_history, folder);
    applyCommands();
}

void ViewerDialog::onSelectionChanged(int count)
{
    // A negative count is clamped to 0; CanDelete is passed as a function, so the list is asked
    // only if the state calls it.
    m_state.SelectionChanged(static_cast<std::uint32_t>(std::max(count, 0)),
                             [this] { return m_list->CanDelete(); });
    applyCommands();
}

void ViewerDialog::onFinished(ZevCmnProgressListener *listener)
{
    const std::optional<bool> loadFailed = LoadFailed(listener);
    // When LoadFailed gives a value, no summary follows: true shows the load error and false shows
    // nothing.
    if (loadFailed) {
        if (*loadFailed)
            showMessage(this, text_id::kViewerLoadError, QMessageBox::Critical);
        return;
    }
    // Falls back to the viewer itself when no window is active.
    QWidget *owner = QApplication::activeWindow() ? QApplication::activeWindow() : this;
    SummaryDialog summary(SummaryModel::Make(listener, SummaryModel::Form::Viewer, DesktopFolder()),
                          m_opener, m_helpFile, owner);
    // The viewer's summary leads to the record tree of what was done (dialog 135).
    ZevPtr<ZevCmnProgressListener> kept(listener);
    // The lambda holds its own ZevPtr copy of the listener, and the Details button uses that
    // handle.
    summary.OfferDetails([this, kept] {
        // An empty help file is passed as null rather than as an empty C string.
        zevDisplayActionDetails(ZevQuery<ZevActionDetails>(kept.get()), kSummaryHelpId,
                                m_helpFile.empty() ? nullptr : m_helpFile.c_str());
    });
    // When the summary closes, SummaryDialog::done opens the folder if the box was left checked.
    summary.exec();
}

} // namespace zev::shell
