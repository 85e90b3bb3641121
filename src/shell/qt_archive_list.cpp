// The archive list of the viewer window.
#include "shell/qt_archive_list.h"

#include "shell/brevant_command_line.h"
#include "shell/brevant_texts.h"

#include <QDateTime>
#include <QDesktopServices>
#include <QFileIconProvider>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMimeData>
#include <QMimeDatabase>

#include <algorithm>
#include <filesystem>

namespace zev::shell {

namespace {

// The length is passed explicitly, so the view need not end in a NUL.
QString qs(std::u16string_view text)
{
    return QString::fromUtf16(text.data(), static_cast<qsizetype>(text.size()));
}

// Only the folder bit of the item's properties decides. Callers use it to keep folders first and
// to leave size columns blank.
bool isFolder(ZevItem *item)
{
    return (item->GetProperties() & item_prop::kFolder) != 0;
}

// Letter case ignored first, then exact, so that the order is total and stable.
int compareNames(ZevItem *a, ZevItem *b)
{
    // Only ASCII A–Z are folded to lower case. Other characters compare by code unit, so "é" sorts
    // after every ASCII letter.
    const std::u16string_view x = a->GetOwnName().View();
    const std::u16string_view y = b->GetOwnName().View();
    const std::size_t n = std::min(x.size(), y.size());
    for (std::size_t i = 0; i < n; ++i) {
        const char16_t cx = x[i] < 0x80 && x[i] >= u'A' && x[i] <= u'Z' ? x[i] + 32 : x[i];
        const char16_t cy = y[i] < 0x80 && y[i] >= u'A' && y[i] <= u'Z' ? y[i] + 32 : y[i];
        if (cx != cy)
            return cx < cy ? -1 : 1;
    }
    // A name that is a prefix of the other comes first: "ab" before "abc".
    if (x.size() != y.size())
        return x.size() < y.size() ? -1 : 1;
    // Names equal apart from case fall back to the exact comparison, which keeps the order total.
    // For example, "README" comes before "Readme" because 'E' (0x45) is below 'e' (0x65). Only the
    // sign of the result is used.
    return x.compare(y);
}

// Needs only operator<, and yields -1, 0 or 1.
template <class T> int compareValues(T a, T b)
{
    return a < b ? -1 : (b < a ? 1 : 0);
}

// Name (and Count) give 0 here, so the name tie-break in applySort alone orders them. Encrypted
// compares the masked bit, so unencrypted entries come first in ascending order.
int compareColumn(ViewerColumn column, ZevItem *a, ZevItem *b)
{
    switch (column) {
    case ViewerColumn::Size:
        return compareValues(a->GetUncompressedSize(), b->GetUncompressedSize());
    case ViewerColumn::PackedSize:
        return compareValues(a->GetCompressedSize(), b->GetCompressedSize());
    case ViewerColumn::Ratio:
        return compareValues(a->GetRatio(), b->GetRatio());
    case ViewerColumn::Method:
        return compareValues(a->GetMethod(), b->GetMethod());
    case ViewerColumn::Modified:
        return compareValues(a->GetTime(2).Get(), b->GetTime(2).Get());
    case ViewerColumn::Crc:
        return compareValues(a->GetCRC(), b->GetCRC());
    case ViewerColumn::Encrypted:
        return compareValues(a->GetProperties() & item_prop::kEncrypted,
                             b->GetProperties() & item_prop::kEncrypted);
    case ViewerColumn::Name:
    case ViewerColumn::Count:
        break;
    }
    return 0;
}

} // namespace

// ---- Model -------------------------------------------------------------------------------

ArchiveListModel::ArchiveListModel(QObject *parent) : QAbstractTableModel(parent) {}

// The reset makes views drop every index into the old vector. Sorting inside the reset keeps the
// current column and order for the new entries.
void ArchiveListModel::SetEntries(std::vector<ZevItem *> entries)
{
    beginResetModel();
    m_entries = std::move(entries);
    applySort();
    endResetModel();
}

// Any row outside the vector gives nullptr, and every caller checks for it.
ZevItem *ArchiveListModel::ItemAt(int row) const
{
    return row >= 0 && static_cast<std::size_t>(row) < m_entries.size() ? m_entries[row] : nullptr;
}

// The list is flat: no index has children.
int ArchiveListModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : static_cast<int>(m_entries.size());
}

int ArchiveListModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : static_cast<int>(ViewerColumn::Count);
}

// Icons are cached by MIME type name, so each type is looked up only once. Files are typed by
// their name's extension alone, without reading content. A file falls back from the theme icon, to
// the generic theme icon, to the plain file icon.
QIcon ArchiveListModel::iconFor(ZevItem *item) const
{
    static const QString folderKey = QStringLiteral("inode/directory");
    if (isFolder(item)) {
        auto it = m_icons.find(folderKey);
        if (it == m_icons.end())
            it = m_icons.insert(folderKey, QFileIconProvider().icon(QFileIconProvider::Folder));
        return *it;
    }
    static const QMimeDatabase database;
    const QMimeType type =
        database.mimeTypeForFile(qs(item->GetOwnName().View()), QMimeDatabase::MatchExtension);
    auto it = m_icons.find(type.name());
    if (it == m_icons.end()) {
        QIcon icon = QIcon::fromTheme(type.iconName());
        if (icon.isNull())
            icon = QIcon::fromTheme(type.genericIconName());
        if (icon.isNull())
            icon = QFileIconProvider().icon(QFileIconProvider::File);
        it = m_icons.insert(type.name(), icon);
    }
    return *it;
}

QVariant ArchiveListModel::data(const QModelIndex &index, int role) const
{
    ZevItem *item = index.isValid() ? ItemAt(index.row()) : nullptr;
    if (!item)
        return {};
    const auto column = static_cast<ViewerColumn>(index.column());
    if (role == Qt::DecorationRole && column == ViewerColumn::Name)
        return iconFor(item);
    if (role == Qt::TextAlignmentRole && column != ViewerColumn::Name &&
        column != ViewerColumn::Method)
        return QVariant::fromValue(Qt::AlignRight | Qt::AlignVCenter);
    // The user role carries the full path inside the archive, independent of the column.
    if (role == Qt::UserRole)
        return qs(ViewerArchive::FullName(item));
    if (role != Qt::DisplayRole && role != Qt::ToolTipRole)
        return {};
    // Folders leave Size, Packed, Ratio, Method and CRC empty. Modified and Encrypted are still
    // shown for them.
    const bool folder = isFolder(item);
    switch (column) {
    case ViewerColumn::Name:
        return qs(item->GetOwnName().View());
    case ViewerColumn::Size:
        return folder ? QVariant() : qs(FormatNumber(u"%I64u", item->GetUncompressedSize()));
    case ViewerColumn::PackedSize:
        return folder ? QVariant() : qs(FormatNumber(u"%I64u", item->GetCompressedSize()));
    case ViewerColumn::Ratio:
        // The ratio is rounded half up: 42.6 shows "43 %".
        return folder ? QVariant()
                      : QStringLiteral("%1 %").arg(static_cast<int>(item->GetRatio() + 0.5));
    case ViewerColumn::Method: {
        if (folder)
            return {};
        ZevString name;
        item->GetMethodName(name);
        return qs(name.View());
    }
    case ViewerColumn::Modified: {
        const ZevTime time = item->GetTime(2);
        if (!time.IsSet())
            return {};
        // fromSecsSinceEpoch gives local time, so the shown date depends on the machine's time
        // zone.
        return QDateTime::fromSecsSinceEpoch(time.ToUnixTime())
            .toString(QStringLiteral("dd/MM/yyyy HH:mm"));
    }
    case ViewerColumn::Crc:
        // The CRC is padded to eight upper-case hex digits: 0x1a2b shows "00001A2B".
        return folder ? QVariant()
                      : QStringLiteral("%1").arg(item->GetCRC(), 8, 16, QLatin1Char('0')).toUpper();
    case ViewerColumn::Encrypted:
        return item->GetProperties() & item_prop::kEncrypted ? qs(kEncryptedYes) : QString();
    case ViewerColumn::Count:
        break;
    }
    return {};
}

QVariant ArchiveListModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    // Only horizontal display titles are given; rows have no header.
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole || section < 0 ||
        section >= static_cast<int>(ViewerColumn::Count))
        return {};
    return qs(ColumnTitle(static_cast<ViewerColumn>(section)));
}

Qt::ItemFlags ArchiveListModel::flags(const QModelIndex &index) const
{
    if (!index.isValid())
        return Qt::NoItemFlags;
    // Every valid cell can be selected and dragged but never edited.
    return Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsDragEnabled |
           Qt::ItemNeverHasChildren;
}

// The column and order are stored so that SetEntries re-applies them. The layout signals surround
// the reorder so views repaint without a reset.
void ArchiveListModel::sort(int column, Qt::SortOrder order)
{
    m_sortColumn = column;
    m_sortOrder = order;
    emit layoutAboutToBeChanged();
    applySort();
    emit layoutChanged();
}

void ArchiveListModel::applySort()
{
    // A column outside the table, such as the -1 the header starts with, leaves entries in the
    // order they were given.
    if (m_sortColumn < 0 || m_sortColumn >= static_cast<int>(ViewerColumn::Count))
        return;
    const auto column = static_cast<ViewerColumn>(m_sortColumn);
    const bool descending = m_sortOrder == Qt::DescendingOrder;
    // Folders stay before files whatever the order, as the tree lists them.
    std::stable_sort(m_entries.begin(), m_entries.end(), [&](ZevItem *a, ZevItem *b) {
        // Folders stay first even when descending. Ties on the column fall back to the name, and
        // descending reverses both. For example, Size descending lists folders first, then files
        // from largest to smallest, with equal sizes from Z to A.
        const bool fa = isFolder(a), fb = isFolder(b);
        if (fa != fb)
            return fa;
        int c = compareColumn(column, a, b);
        if (c == 0)
            c = compareNames(a, b);
        return descending ? c > 0 : c < 0;
    });
}

// Drags offer only a URI list of files extracted to disk.
QStringList ArchiveListModel::mimeTypes() const
{
    return {QStringLiteral("text/uri-list")};
}

QMimeData *ArchiveListModel::mimeData(const QModelIndexList &indexes) const
{
    std::vector<std::u16string> names;
    for (const QModelIndex &index : indexes) {
        // A selected row contributes one index per column, so only column 0 is kept to count each
        // row once.
        if (index.column() == 0)
            if (ZevItem *item = ItemAt(index.row()))
                names.push_back(ViewerArchive::FullName(item));
    }
    // A null result means nothing to drag: no selection, no extractor, or an extraction that
    // produced no file.
    if (names.empty() || !m_dragExtractor)
        return nullptr;
    const QList<QUrl> urls = m_dragExtractor(names);
    if (urls.isEmpty())
        return nullptr;
    auto *mime = new QMimeData;
    mime->setUrls(urls);
    return mime;
}

// ---- Control -----------------------------------------------------------------------------

ArchiveListControl::ArchiveListControl(std::string helpFile, QWidget *parent)
    : QTreeView(parent), m_helpFile(std::move(helpFile)),
      m_opener([](const QUrl &url) { QDesktopServices::openUrl(url); })
{
    // The model is parented to the control and dies with it.
    m_model = new ArchiveListModel(this);
    m_model->SetDragExtractor(
        [this](const std::vector<std::u16string> &names) { return extractForDrag(names); });
    setModel(m_model);
    // One row height for all rows lets the view place 100,000 rows without measuring them.
    setUniformRowHeights(true);
    setRootIsDecorated(false);
    setItemsExpandable(false);
    setAllColumnsShowFocus(true);
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setDragEnabled(true);
    setDragDropMode(QAbstractItemView::DragOnly);
    setDefaultDropAction(Qt::CopyAction);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    // A sort indicator of -1 means no column is sorted at first, so entries keep the archive's
    // order until a header is clicked.
    header()->setSortIndicator(-1, Qt::AscendingOrder);
    header()->setSectionsClickable(true);
    setSortingEnabled(true);
    // Fixed widths: sizing columns to their contents would measure every row.
    const int widths[] = {210, 80, 80, 50, 75, 115, 75, 50};
    for (int column = 0; column < static_cast<int>(std::size(widths)); ++column)
        header()->resizeSection(column, widths[column]);
    // The selection count is sent again on every selection change.
    connect(selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] {
        if (onSelectionChanged)
            onSelectionChanged(static_cast<int>(selectionModel()->selectedRows().size()));
    });
    // Activation (double-click or the platform's activation key) goes through activate, which
    // applies the start-option rule.
    connect(this, &QAbstractItemView::activated, this,
            [this](const QModelIndex &index) { activate(index); });
}

ArchiveListControl::~ArchiveListControl()
{
    // The model's pointers die with the archive: drop them first.
    m_model->SetEntries({});
}

void ArchiveListControl::OpenArchive(const std::u16string &path)
{
    // The old entries are dropped before Open, since their pointers belong to the archive being
    // replaced. The open result goes to the completion callback through a load record.
    m_model->SetEntries({});
    const std::int32_t result = m_archive.Open(ZevString(path));
    finished(LoadRecord(ZevString(path), result).get());
}

void ArchiveListControl::Navigate(std::uint32_t flags, const std::u16string &folder)
{
    // A failed navigation leaves the list and the folder as they were.
    if (!m_archive.Navigate(flags, folder))
        return;
    reload();
}

void ArchiveListControl::reload()
{
    m_model->SetEntries(m_archive.Entries());
    // The reset cleared the selection, so the count reported is 0.
    if (onSelectionChanged)
        onSelectionChanged(0);
    if (onFolderChanged)
        onFolderChanged(m_archive.CurrentFolder());
}

std::vector<std::u16string> ArchiveListControl::SelectedNames() const
{
    // Rows are sorted so that names follow the list's order, not the order of clicking.
    QModelIndexList rows = selectionModel()->selectedRows();
    std::sort(rows.begin(), rows.end(),
              [](const QModelIndex &a, const QModelIndex &b) { return a.row() < b.row(); });
    std::vector<std::u16string> names;
    names.reserve(static_cast<std::size_t>(rows.size()));
    for (const QModelIndex &index : rows) {
        if (ZevItem *item = m_model->ItemAt(index.row()))
            names.push_back(ViewerArchive::FullName(item));
    }
    return names;
}

void ArchiveListControl::finished(ZevCmnProgressListener *listener)
{
    // Nothing is reported without both a completion callback and a listener.
    if (m_completion && listener)
        m_completion(listener);
}

void ArchiveListControl::Extract(int, const std::u16string &destination)
{
    // With no archive open, extraction does nothing and reports nothing.
    if (!m_archive.IsOpen())
        return;
    ViewerRequest request;
    request.kind = ViewerRequest::Kind::Extract;
    request.archivePath = m_archive.Path();
    request.names = SelectedNames();
    // A relative folder is read from the current folder, as on the command line.
    request.destination = ResolveShellPath(ZevString(destination));
    const ViewerOutcome outcome = RunViewerJob(request, window(), m_helpFile);
    finished(outcome.listener.get());
}

void ArchiveListControl::ActOnSelection(SelectionAction kind, int)
{
    // Every kind other than Open deletes.
    if (kind == SelectionAction::Open)
        openSelected();
    else
        deleteSelected();
}

void ArchiveListControl::activate(const QModelIndex &index)
{
    // Activation acts only when m_startOption is 1. A folder is entered directly; a file goes
    // through openSelected, which requires exactly one selected row.
    if (m_startOption != 1)
        return;
    ZevItem *item = m_model->ItemAt(index.row());
    if (!item)
        return;
    if (isFolder(item)) {
        Navigate(0, ViewerArchive::FullName(item));
        return;
    }
    openSelected();
}

void ArchiveListControl::openSelected()
{
    const std::vector<std::u16string> names = SelectedNames();
    if (names.size() != 1)
        return;
    // A selected name ending in '/' is a folder and is entered instead of extracted.
    if (!names.front().empty() && names.front().back() == u'/') {
        Navigate(0, names.front());
        return;
    }
    // An empty folder name means no temporary folder was made. The job is then skipped, and the
    // failure is reported with a cancelled load record, because no listener exists.
    const std::string folder = m_temp.NewSubfolder();
    ViewerRequest request;
    request.kind = ViewerRequest::Kind::Open;
    request.archivePath = m_archive.Path();
    request.names = names;
    request.destination = ZevString::FromUtf8(folder);
    ViewerOutcome outcome;
    if (!folder.empty())
        outcome = RunViewerJob(request, window(), m_helpFile);
    const std::string file = OpenedEntryPath(folder, names.front());
    std::error_code ec;
    // Success needs a folder, a zero result, a listener without errors and the extracted file on
    // disk. Any other case shows the summary.
    if (folder.empty() || outcome.result != 0 || !outcome.listener->NoErrors() ||
        !std::filesystem::exists(file, ec)) {
        // Only a failure is worth a summary: a successful opening shows the file itself.
        finished(outcome.listener ? outcome.listener.get()
                                  : LoadRecord(m_archive.Path(), err::kCancelled).get());
        return;
    }
    // m_opener defaults to QDesktopServices::openUrl, which hands the file to the system's default
    // application.
    m_opener(QUrl::fromLocalFile(QString::fromStdString(file)));
}

void ArchiveListControl::deleteSelected()
{
    const std::vector<std::u16string> names = SelectedNames();
    if (names.empty() || !CanDelete())
        return;
    ViewerRequest request;
    request.kind = ViewerRequest::Kind::Delete;
    request.archivePath = m_archive.Path();
    request.names = names;
    const std::u16string folder = m_archive.CurrentFolder();
    const ViewerOutcome outcome = RunViewerJob(request, window(), m_helpFile);
    // The file changed under the tree: read it again and come back to the same folder, or to
    // the nearest one that is still there.
    m_model->SetEntries({});
    // The nearest surviving folder is found by dropping the last element until navigation
    // succeeds: "a/b/c", then "a/b", then "a", then "" (the root). If reopening fails, the list
    // stays empty.
    if (m_archive.Open(m_archive.Path()) == 0) {
        std::u16string target = folder;
        while (!target.empty() && !m_archive.Navigate(0, target)) {
            const std::size_t slash = target.find_last_of(u'/');
            target = slash == std::u16string::npos ? std::u16string() : target.substr(0, slash);
        }
        reload();
    }
    // The summary is shown whatever the delete or the reopen gave.
    finished(outcome.listener.get());
}

QList<QUrl> ArchiveListControl::extractForDrag(const std::vector<std::u16string> &names)
{
    // Extraction runs when the drag starts, into a fresh temporary subfolder. An empty list makes
    // mimeData return null, so no drag happens.
    const std::string folder = m_temp.NewSubfolder();
    if (folder.empty())
        return {};
    ViewerRequest request;
    request.kind = ViewerRequest::Kind::Open;
    request.archivePath = m_archive.Path();
    request.names = names;
    request.destination = ZevString::FromUtf8(folder);
    const ViewerOutcome outcome = RunViewerJob(request, window(), m_helpFile);
    QList<QUrl> urls;
    // A nonzero result drops the whole drag, even if some entries were written.
    if (outcome.result != 0)
        return urls;
    // Only the dragged entries travel (a folder carries its contents with it).
    for (const std::u16string &name : names) {
        const std::string path = OpenedEntryPath(folder, name);
        std::error_code ec;
        if (std::filesystem::exists(path, ec))
            urls.push_back(QUrl::fromLocalFile(QString::fromStdString(path)));
    }
    return urls;
}

void ArchiveListControl::keyPressEvent(QKeyEvent *event)
{
    // Backspace always goes one folder up.
    if (event->key() == Qt::Key_Backspace) {
        Navigate(navigate_flag::kUp, {});
        return;
    }
    // Enter and Return act like activation on the current row only when there is one. Other keys
    // keep the tree view's behaviour.
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) &&
        currentIndex().isValid()) {
        activate(currentIndex());
        return;
    }
    QTreeView::keyPressEvent(event);
}

} // namespace zev::shell
