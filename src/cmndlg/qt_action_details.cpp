// Dialog 135 in Qt.
#include "cmndlg/action_details.h"

#include "cmndlg/dialog_texts.h"
#include "cmndlg/qt_dialogs.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace zev::cmndlg::qtui {

// Lines come in tree order, each with its depth, and `parents` holds the last item seen at each
// depth. Depths 0, 1, 2, 1 put A at the top, B under A and C under B; the fourth goes under A
// again after the stack is cut back to one entry.
void ShowActionDetails(const std::vector<DetailLine> &lines, std::uint32_t helpId,
                       const char *helpFile, QWidget *owner)
{
    QDialog dialog(owner);
    dialog.setObjectName(QStringLiteral("dlg135"));
    dialog.setWindowTitle(ToQString(ui::kDetailsCaption));
    auto *layout = new QVBoxLayout(&dialog);
    auto *tree = new QTreeWidget(&dialog);
    tree->setObjectName(QStringLiteral("ctl231"));
    tree->setHeaderHidden(true);
    tree->setUniformRowHeights(true);
    // Item texts are plain text: names from an archive are never read as markup.
    std::vector<QTreeWidgetItem *> parents;
    for (const DetailLine &line : lines) {
        parents.resize(std::min(parents.size(), line.depth));
        auto *item =
            parents.empty() ? new QTreeWidgetItem(tree) : new QTreeWidgetItem(parents.back());
        item->setText(0, ToQString(DetailText(line)));
        // Lines with a nonzero result are shown in red.
        if (line.result != 0)
            item->setForeground(0, QBrush(Qt::red));
        // A line more than one level deeper than the one before it is attached to the deepest item
        // there is, and does not become a parent itself.
        if (parents.size() == line.depth)
            parents.push_back(item);
    }
    tree->expandAll();
    layout->addWidget(tree);
    auto *buttons = new QHBoxLayout;
    buttons->addStretch();
    auto *ok = new QPushButton(ToQString(ui::kOk), &dialog);
    ok->setObjectName(QStringLiteral("ctl1"));
    ok->setDefault(true);
    buttons->addWidget(ok);
    buttons->addWidget(MakeHelpButton(&dialog, helpId, helpFile));
    layout->addLayout(buttons);
    QObject::connect(ok, &QPushButton::clicked, &dialog, &QDialog::accept);
    dialog.resize(520, 360);
    dialog.exec();
}

} // namespace zev::cmndlg::qtui
