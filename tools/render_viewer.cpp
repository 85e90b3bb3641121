// Shows Brevant's viewer window on an archive and saves a picture of the real window as the
// window system holds it (not a rendering of the widgets): run it under an X server, such as
// Xvfb, with the locale the picture should show.
//
//   render_viewer ARCHIVE OUTPUT.png [FOLDER [ROW]]
//
// FOLDER (a full name inside the archive) is entered first; ROW is selected.
#include "shell/qt_archive_list.h"
#include "shell/qt_viewer.h"

#include <QApplication>
#include <QEventLoop>
#include <QPixmap>
#include <QScreen>
#include <QTimer>

#include <clocale>
#include <cstdio>
#include <cstdlib>

namespace {

void wait(int milliseconds)
{
    QEventLoop loop;
    QTimer::singleShot(milliseconds, &loop, &QEventLoop::quit);
    loop.exec();
}

} // namespace

int main(int argc, char **argv)
{
    std::setlocale(LC_ALL, "");
    if (argc < 3) {
        std::fprintf(stderr, "usage: render_viewer ARCHIVE OUTPUT.png [FOLDER [ROW]]\n");
        return 2;
    }
    QApplication app(argc, argv);
    using namespace zev::shell;
    const std::u16string archive = QString::fromLocal8Bit(argv[1]).toStdU16String();
    ViewerDialog viewer(archive, std::string(), zev::registry::Registry(),
                        [](const std::u16string &) {});
    viewer.show();
    if (argc > 3)
        viewer.List().Navigate(0, QString::fromLocal8Bit(argv[3]).toStdU16String());
    if (argc > 4) {
        const int row = std::atoi(argv[4]);
        viewer.List().setCurrentIndex(viewer.List().model()->index(row, 0));
    }
    // Time for the window system to map and draw the window.
    wait(800);
    const QPixmap picture = viewer.screen()->grabWindow(viewer.winId());
    const bool saved = !picture.isNull() && picture.save(QString::fromLocal8Bit(argv[2]));
    std::fprintf(stderr, "%s %s (%dx%d, platform %s)\n", saved ? "wrote" : "FAILED", argv[2],
                 picture.width(), picture.height(),
                 QGuiApplication::platformName().toUtf8().constData());
    return saved ? 0 : 1;
}
