// Renders every Qt dialog of the dialogs library offscreen into PNG files.
//
//   render_dialogs [output folder]     (default: docs/screenshots)
//
// The dialogs are built with sample data and grabbed as they would show; nothing is run.
#include "cmndlg/dialog_models.h"
#include "cmndlg/dialog_texts.h"
#include "cmndlg/qt_dialogs.h"

#include <QApplication>
#include <QDir>
#include <QLineEdit>
#include <QPixmap>

#include <clocale>
#include <cstdio>
#include <cstdlib>

using namespace zev;
using namespace zev::cmndlg;
using namespace zev::cmndlg::qtui;

namespace {

// Shows, sizes and grabs one dialog into folder/name.png, then hides it so the same dialog can be
// shown and grabbed again, as the replace dialog is; it returns whether the file was written.
bool Save(QWidget &dialog, const QDir &folder, const char *name)
{
    dialog.show();
    dialog.adjustSize();
    // Several passes of the event loop let the queued show, resize and layout events be handled
    // before the widget is painted into the pixmap.
    for (int i = 0; i < 5; ++i)
        QApplication::processEvents();
    const QString path = folder.filePath(QString::fromLatin1(name) + QStringLiteral(".png"));
    const bool ok = dialog.grab().save(path);
    std::fprintf(stderr, "%s %s\n", ok ? "wrote" : "FAILED", path.toUtf8().constData());
    dialog.hide();
    return ok;
}

// Builds a file status with only attributes, size and last-write time set.
ZevStat Sample(std::uint32_t attributes, std::uint64_t size, std::int64_t unixTime)
{
    ZevStat s;
    s.SetMask(0);
    s.SetAttributes(attributes);
    s.SetSize(size);
    s.SetTime(kTimeLastWrite, ZevTime::FromUnixTime(unixTime));
    return s;
}

// Range is fixed at 100, so a bar position reads as a percentage, e.g. 46 fills 46 of 100.
ProgressEvent Event(ProgressEvent::Kind kind, int position, std::u16string text = {})
{
    ProgressEvent e;
    e.kind = kind;
    e.position = position;
    e.range = 100;
    e.text = std::move(text);
    return e;
}

// Gives a dialog a title, both texts and two bars at different fill levels (46 and 70), so each
// variant shows all of its parts.
void Fill(ProgressDialog &dialog)
{
    dialog.apply(Event(ProgressEvent::kTitle, 0, u"Extraction rapport-2024.zip"));
    dialog.apply(Event(ProgressEvent::kPhaseText, 0, u"Extraction rapport-2024.zip"));
    dialog.apply(Event(ProgressEvent::kItemText, 0, u"Inflating annexes/tableaux.ods"));
    dialog.apply(Event(ProgressEvent::kPhaseBar, 46));
    dialog.apply(Event(ProgressEvent::kItemBar, 70));
}

} // namespace

int main(int argc, char **argv)
{
    // A platform chosen by the caller is kept; it must be set before QApplication is built, since
    // that is when the platform is picked.
    if (!std::getenv("QT_QPA_PLATFORM"))
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    // Sizes and dates as the user's locale writes them (run it with LANG=fr_FR.UTF-8).
    std::setlocale(LC_ALL, "");
    QApplication app(argc, argv);
    QDir folder(argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("docs/screenshots"));
    // mkpath creates the folder and any missing parents; without it nothing could be saved, so the
    // run stops first.
    if (!folder.mkpath(QStringLiteral("."))) {
        std::fprintf(stderr, "cannot make %s\n", folder.path().toUtf8().constData());
        return 1;
    }
    // Each Save result is ANDed in, so one failure makes the exit code 1 while the remaining
    // dialogs are still rendered.
    bool ok = true;
    const char *help = "brevant.chm";

    const PasswordModel password(u"documents/budget été.xlsx", false, false, 0);
    PasswordDialog passwordDialog(password, nullptr, 14, help);
    ok &= Save(passwordDialog, folder, "password");

    const PasswordModel newPassword(u"", true, true, 8);
    PasswordDialog confirmDialog(newPassword, nullptr, 33, help);
    ok &= Save(confirmDialog, folder, "password_confirm");

    DiskDialog disk(DiskModel(1, false), QStringLiteral("/media/usb/sauvegarde.z02"), nullptr, 30,
                    help);
    ok &= Save(disk, folder, "insert_disk");

    // The second sample is 1775 bytes larger and 1,000,000 seconds later than the first.
    ReplaceModel replace(u"/home/claire/Documents/rapport/notes.txt",
                         Sample(attr::kArchive, 18342, 1717000000),
                         Sample(attr::kArchive, 20117, 1718000000), 1);
    ReplaceDialog replaceDialog(replace, nullptr, 27, help);
    ok &= Save(replaceDialog, folder, "confirm_replace");
    // The same dialog is grabbed a second time in rename mode, with a sample name typed into its
    // line edit.
    replaceDialog.toggleRenameMode();
    replaceDialog.findChild<QLineEdit *>(QStringLiteral("ctl206"))
        ->setText(QStringLiteral("notes (archive).txt"));
    ok &= Save(replaceDialog, folder, "confirm_replace_rename");

    AboutDialog about(
        QStringLiteral("À propos de Brevant"),
        QStringLiteral("Brevant 0.1\n\nLecteur d'archives ZIP : extraction, y compris "
                       "des archives ZIP64 et cryptées."),
        AboutLayoutOf(7), QStringLiteral("/usr/share/doc/brevant/copyright"), nullptr, nullptr);
    ok &= Save(about, folder, "about");

    ProgressDialog wizard(0, nullptr, 31, help);
    Fill(wizard);
    ok &= Save(wizard, folder, "progress_136");
    ProgressDialog twoBars(1, nullptr, 31, help);
    Fill(twoBars);
    ok &= Save(twoBars, folder, "progress_202");
    // This variant gets only a phase text and no help file.
    ProgressDialog wait(2, nullptr, 0, nullptr);
    wait.apply(Event(ProgressEvent::kPhaseText, 0, u"Chargement rapport-2024.zip"));
    ok &= Save(wait, folder, "progress_216");
    return ok ? 0 : 1;
}
