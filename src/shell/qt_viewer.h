// The viewer window (dialog 102): the archive list, the toolbar of five commands, the
// destination with its history, and the buttons. Controls carry the object names "ctl<id>",
// toolbar commands "cmd<id>".
//
// Controls are placed by hand, as the window's resize rules move and grow each one by its own
// share of the change in size (the list grows, the buttons follow half the widening, the
// destination row follows the bottom edge).
#pragma once

#include "platform/registry/registry.h"
#include "shell/qt_front_end.h"
#include "shell/viewer_model.h"

#include <QDialog>

#include <map>
#include <string>
#include <vector>

class QAction;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QToolBar;

namespace zev::shell {

class ArchiveListControl;

class ViewerDialog : public QDialog {
public:
    ViewerDialog(const std::u16string &archivePath, std::string helpFile = {},
                 registry::Registry registry = {}, FolderOpener opener = DesktopFolderOpener(),
                 QWidget *parent = nullptr);
    ~ViewerDialog() override;

    ArchiveListControl &List() { return *m_list; }
    QAction *Command(int id) const;
    QSize InitialSize() const { return m_initial; }

protected:
    void resizeEvent(QResizeEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    void placeControls();
    void onExtract();
    void onBack();
    void onBrowse();
    void onDestinationTyped(const QString &text);
    void onDestinationChosen(int index);
    void onFolderChanged(const std::u16string &folder);
    void onSelectionChanged(int count);
    void onFinished(ZevCmnProgressListener *listener);
    void fillHistory(const std::vector<std::u16string> &entries);
    void applyCommands();

    std::u16string m_archivePath;
    std::string m_helpFile;
    registry::Registry m_registry;
    FolderOpener m_opener;

    QToolBar *m_toolbar = nullptr;
    std::map<int, QAction *> m_commands;
    QLabel *m_archiveLabel = nullptr;
    QLineEdit *m_archiveEdit = nullptr;
    ArchiveListControl *m_list = nullptr;
    QLabel *m_destinationLabel = nullptr;
    QComboBox *m_destination = nullptr;
    QPushButton *m_browse = nullptr;
    QPushButton *m_extract = nullptr;
    QPushButton *m_close = nullptr;
    QPushButton *m_help = nullptr;

    FolderHistory m_history;
    ViewerCommands m_state;
    QSize m_initial;
    QSize m_last;
    bool m_resizing = false;
};

} // namespace zev::shell
