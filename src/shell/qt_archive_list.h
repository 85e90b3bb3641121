// The archive list of the viewer window (control 104): a lazy table model over the current
// folder of the item tree and the tree view that shows it, with the list's operations (open
// archive, navigate, set destination, completion callback, extract, act on selection, start
// option, can delete) and its two events.
//
// The model holds one pointer per entry of the current folder and builds every cell when the
// view asks for it, so a folder of 100,000 entries costs 800 KB and the view draws only the rows
// on screen. Names from the archive are data: they are shown as plain text.
#pragma once

#include "shell/viewer_model.h"

#include <QAbstractTableModel>
#include <QHash>
#include <QIcon>
#include <QTreeView>
#include <QUrl>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace zev::shell {

class ArchiveListModel : public QAbstractTableModel {
public:
    // Asked for the files a drag carries (the dragged entries extracted).
    using DragExtractor = std::function<QList<QUrl>(const std::vector<std::u16string> &names)>;

    explicit ArchiveListModel(QObject *parent = nullptr);

    // Shows `entries` (kept alive by the archive's tree) in the current sort order.
    void SetEntries(std::vector<ZevItem *> entries);
    ZevItem *ItemAt(int row) const;
    void SetDragExtractor(DragExtractor extractor) { m_dragExtractor = std::move(extractor); }

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;
    void sort(int column, Qt::SortOrder order) override;
    QStringList mimeTypes() const override;
    QMimeData *mimeData(const QModelIndexList &indexes) const override;
    Qt::DropActions supportedDragActions() const override { return Qt::CopyAction; }

private:
    QIcon iconFor(ZevItem *item) const;
    void applySort();

    std::vector<ZevItem *> m_entries;
    int m_sortColumn = -1;
    Qt::SortOrder m_sortOrder = Qt::AscendingOrder;
    mutable QHash<QString, QIcon> m_icons; // by MIME type: one theme lookup per type
    DragExtractor m_dragExtractor;
};

class ArchiveListControl : public QTreeView {
public:
    // Where an opened entry goes (the desktop's application by default; replaced in tests).
    using UrlOpener = std::function<void(const QUrl &)>;
    // Called when an operation on entries has finished, with the listener that watched it.
    using CompletionCallback = std::function<void(ZevCmnProgressListener *)>;

    explicit ArchiveListControl(std::string helpFile = {}, QWidget *parent = nullptr);
    ~ArchiveListControl() override;

    void SetUrlOpener(UrlOpener opener) { m_opener = std::move(opener); }

    // The list's operations.
    void OpenArchive(const std::u16string &path);
    void Navigate(std::uint32_t flags, const std::u16string &folder);
    void SetDestination(const std::u16string &folder) { m_destination = folder; }
    void SetCompletionCallback(CompletionCallback callback) { m_completion = std::move(callback); }
    // Extracts the selected entries (every entry when none is selected) into `destination`.
    void Extract(int reserved, const std::u16string &destination);
    void ActOnSelection(SelectionAction kind, int reserved);
    // 1: entries open on a double-click or Enter, folders are entered.
    void SetStartOption(int option) { m_startOption = option; }
    bool CanDelete() const { return m_archive.CanDelete(); }

    const ViewerArchive &Archive() const { return m_archive; }
    ArchiveListModel &Model() { return *m_model; }
    // The full names of the selected entries, in list order.
    std::vector<std::u16string> SelectedNames() const;
    // The private folder the opened entries go to (made on first use).
    const std::string &TempFolder() { return m_temp.Path(); }

    // The two events: the current folder changed (its full name, empty for the root); the
    // selection changed (the number of selected entries).
    std::function<void(const std::u16string &folder)> onFolderChanged;
    std::function<void(int count)> onSelectionChanged;

protected:
    void keyPressEvent(QKeyEvent *event) override;

private:
    void reload();
    void activate(const QModelIndex &index);
    void openSelected();
    void deleteSelected();
    void finished(ZevCmnProgressListener *listener);
    QList<QUrl> extractForDrag(const std::vector<std::u16string> &names);

    std::string m_helpFile;
    ViewerArchive m_archive;
    ArchiveListModel *m_model = nullptr;
    std::u16string m_destination;
    CompletionCallback m_completion;
    UrlOpener m_opener;
    PrivateTempFolder m_temp;
    int m_startOption = 0;
};

} // namespace zev::shell
