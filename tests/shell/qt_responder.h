// Answers the modal windows that open while a Qt test drives a dialog: every few milliseconds the
// active modal window is handed to a script, which may record it and close it.
#pragma once

#if defined(ZEV_SHELL_QT)

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <functional>

namespace zev::shell::test {

class ModalResponder {
public:
    // `handle` gets the active modal window each time one is up; it returns true once it has
    // dealt with it (it is then not offered again until another one is active).
    explicit ModalResponder(std::function<bool(QWidget *)> handle) : m_handle(std::move(handle))
    {
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            QWidget *modal = QApplication::activeModalWidget();
            if (!modal || modal == m_done)
                return;
            if (m_handle(modal))
                m_done = modal;
        });
        m_timer.start(10);
    }

    // Records the text of every message box and answers it with `answer`.
    static std::function<bool(QWidget *)> MessageBoxes(QStringList &texts,
                                                       QMessageBox::StandardButton answer)
    {
        return [&texts, answer](QWidget *modal) {
            auto *box = qobject_cast<QMessageBox *>(modal);
            if (!box)
                return false;
            texts << box->text();
            if (auto *button = box->button(answer))
                button->click();
            else
                box->done(answer);
            return true;
        };
    }

private:
    std::function<bool(QWidget *)> m_handle;
    QTimer m_timer;
    QPointer<QWidget> m_done;
};

} // namespace zev::shell::test

#endif
