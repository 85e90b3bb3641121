// F1 in a dialog does what its Help button does. Header-only, so that the dialogs library and
// Brevant's own windows share it without the library exporting it.
#pragma once

#include <QDialog>
#include <QEvent>
#include <QKeyEvent>
#include <QPointer>
#include <QPushButton>

namespace zev::qthelp {

class HelpKey final : public QObject {
public:
    HelpKey(QDialog *dialog, QPushButton *help) : QObject(dialog), m_help(help) {}

    // Key presses that no child took (a line edit leaves F1 alone) reach the dialog here.
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::KeyPress &&
            static_cast<QKeyEvent *>(event)->key() == Qt::Key_F1 && m_help &&
            m_help->isVisibleTo(m_help->window()) && m_help->isEnabled()) {
            m_help->click();
            return true;
        }
        return QObject::eventFilter(watched, event);
    }

private:
    QPointer<QPushButton> m_help;
};

// From now on F1 anywhere in `dialog` presses `help` (while it is shown and enabled).
inline void HelpOnF1(QDialog *dialog, QPushButton *help)
{
    if (dialog && help)
        dialog->installEventFilter(new HelpKey(dialog, help));
}

} // namespace zev::qthelp
