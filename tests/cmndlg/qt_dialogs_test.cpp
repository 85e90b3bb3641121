// The Qt dialogs, driven by object name on the offscreen platform, and an operation on a worker
// thread that asks its questions while the progress dialog runs.
#if ZEV_CMNDLG_QT

#include "cmndlg/cmndlg.h"
#include "cmndlg/default_listeners.h"
#include "cmndlg/dialog_texts.h"
#include "cmndlg/progress_listener.h"
#include "cmndlg/qt_dialogs.h"
#include "dialogs_test_env.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <QTextEdit>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

namespace zev::cmndlg {
namespace {

using namespace qtui;

// Looks a control up by the object name "ctl" followed by its number. A missing control is
// recorded as a failure but null is still returned, so a caller that goes on must check the
// result.
template <class W = QWidget> W *Control(QWidget *dialog, int id)
{
    W *w = dialog->findChild<W *>(QStringLiteral("ctl%1").arg(id));
    EXPECT_NE(w, nullptr) << "ctl" << id;
    return w;
}

// Converts the UTF-16 texts the tests build so they can be compared with Qt strings.
QString Q(std::u16string_view s)
{
    return ToQString(s);
}

void Click(QWidget *dialog, int id)
{
    // ASSERT_NE in a void helper only returns from Click. The calling test goes on after a missing
    // button, with the failure recorded.
    QPushButton *button = Control<QPushButton>(dialog, id);
    ASSERT_NE(button, nullptr);
    QTest::mouseClick(button, Qt::LeftButton);
}

void Type(QWidget *dialog, int id, const QString &text)
{
    QLineEdit *edit = Control<QLineEdit>(dialog, id);
    // The field is emptied first, so each call replaces the text rather than appending to it. The
    // tests rely on this when they type into the same field again.
    edit->clear();
    // keyClicks handles ASCII only; other characters go one by one.
    for (QChar c : text)
        QTest::sendKeyEvent(QTest::Click, edit, Qt::Key_unknown, QString(c), Qt::NoModifier);
}

TEST(CmndlgQt, PasswordDialog)
{
    // The model asks for a confirmation, so field 221 is shown. The clicks below show that 4 is
    // the least length it accepts.
    const PasswordModel model(u"docs/été.txt", true, true, 4);
    PasswordDialog dialog(model, nullptr, 0, nullptr);
    QStringList messages;
    dialog.showMessage = [&](const QString &m) { messages << m; };
    dialog.show();
    EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Mot de passe"));
    EXPECT_EQ(Control<QLabel>(&dialog, 219)->text(), QStringLiteral("docs/été.txt"));
    EXPECT_TRUE(Control(&dialog, 221)->isVisible());
    EXPECT_EQ(Control<QLineEdit>(&dialog, 222)->echoMode(), QLineEdit::Password);
    EXPECT_EQ(Control<QLineEdit>(&dialog, 222)->maxLength(), 260);
    EXPECT_FALSE(Control(&dialog, 9)->isEnabled()); // no help file

    // Each refused OK sends one message through showMessage and leaves the dialog open. Both
    // fields empty give text 130. "abc", three characters against the model's 4, gives text 129
    // formatted with "4". "abcdé" with an empty confirmation gives 127. A confirmation of "abcde"
    // against "abcdé" gives 128.
    Click(&dialog, 1);
    Type(&dialog, 222, QStringLiteral("abc"));
    Click(&dialog, 1);
    Type(&dialog, 222, QStringLiteral("abcdé"));
    Click(&dialog, 1);
    Type(&dialog, 221, QStringLiteral("abcde"));
    Click(&dialog, 1);
    ASSERT_EQ(messages.size(), 4);
    EXPECT_EQ(messages[0], Q(Text(130)));
    EXPECT_EQ(messages[1], Q(FormatText(129, {u"4"})));
    EXPECT_EQ(messages[2], Q(Text(127)));
    EXPECT_EQ(messages[3], Q(Text(128)));
    EXPECT_TRUE(dialog.isVisible());
    // Only when both fields hold "abcdé" does OK end the dialog with kOk and that password.
    Type(&dialog, 221, QStringLiteral("abcdé"));
    Click(&dialog, 1);
    EXPECT_EQ(dialog.result(), end_id::kOk);
    EXPECT_EQ(dialog.password(), QStringLiteral("abcdé"));

    // An empty name shows as "tous les fichiers", and without confirmation field 221 is hidden.
    // Each pass builds a new dialog, since a button ends the one it is in.
    const PasswordModel plain(u"", false, false, 0);
    struct Case {
        int button;
        int end;
    };
    for (const Case c :
         {Case{217, end_id::kSkip}, Case{215, end_id::kSkipAll}, Case{2, end_id::kCancel}}) {
        // With a help file given, Help (control 9) is enabled, unlike in the first dialog, which
        // was built with none.
        PasswordDialog d(plain, nullptr, 5, "/doc/help.html");
        d.show();
        EXPECT_FALSE(Control(&d, 221)->isVisible());
        EXPECT_EQ(Control<QLabel>(&d, 219)->text(), QStringLiteral("tous les fichiers"));
        EXPECT_TRUE(Control(&d, 9)->isEnabled());
        Click(&d, c.button);
        EXPECT_EQ(d.result(), c.end);
    }
}

TEST(CmndlgQt, DiskDialog)
{
    // Built with an empty proposed location, so OK starts disabled and then follows whether field
    // 223 holds any text.
    DiskDialog dialog(DiskModel(DiskModel::kLastPart, false), QString(), nullptr, 0, nullptr);
    dialog.show();
    EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Insérer une disquette"));
    EXPECT_EQ(Control<QLabel>(&dialog, 225)->text(), Q(Text(132)));
    EXPECT_FALSE(Control(&dialog, 1)->isEnabled());
    Type(&dialog, 223, QStringLiteral("/media/b"));
    EXPECT_TRUE(Control(&dialog, 1)->isEnabled());
    Control<QLineEdit>(&dialog, 223)->clear();
    EXPECT_FALSE(Control(&dialog, 1)->isEnabled());
    Type(&dialog, 223, QStringLiteral("/media/c/a.z03"));
    Click(&dialog, 1);
    EXPECT_EQ(dialog.result(), end_id::kOk);
    EXPECT_EQ(dialog.location(), QStringLiteral("/media/c/a.z03"));
}

TEST(CmndlgQt, ReplaceDialog)
{
    // The masks are cleared before the fields are set. Label 211 then begins with the existing
    // file's size, 5.
    ZevStat existing, incoming;
    existing.SetMask(0);
    existing.SetAttributes(attr::kReadOnly);
    existing.SetSize(5);
    incoming.SetMask(0);
    incoming.SetSize(6);
    ReplaceModel model(u"/out/a.txt", existing, incoming, 1);
    ReplaceDialog dialog(model, nullptr, 0, nullptr);
    dialog.show();
    EXPECT_EQ(dialog.windowTitle(), Q(Text(116)));
    // The path is split at its last slash: label 207 gets text 123 formatted with "/out", and
    // label 208 gets "a.txt".
    EXPECT_EQ(Control<QLabel>(&dialog, 207)->text(), Q(FormatText(123, {u"/out"})));
    EXPECT_EQ(Control<QLabel>(&dialog, 208)->text(), QStringLiteral("a.txt"));
    EXPECT_EQ(Control<QLabel>(&dialog, 209)->text(), Q(Text(101)));
    EXPECT_EQ(Control<QLabel>(&dialog, 212)->text(), Q(Text(104)));
    EXPECT_TRUE(Control<QLabel>(&dialog, 211)->text().startsWith(QStringLiteral("Taille : 5\n")));
    EXPECT_FALSE(Control<QLabel>(&dialog, 210)->pixmap().isNull());
    EXPECT_EQ(Control<QPushButton>(&dialog, 205)->text(), Q(Text(112)));
    EXPECT_FALSE(Control(&dialog, 206)->isVisible());

    // Button 205 switches to rename mode. The title, label 209 and the button's own text change,
    // the name field 206 appears, and the information label 211 hides.
    Click(&dialog, 205);
    EXPECT_EQ(dialog.windowTitle(), Q(Text(115)));
    EXPECT_EQ(Control<QLabel>(&dialog, 209)->text(), Q(Text(108)));
    EXPECT_EQ(Control<QPushButton>(&dialog, 205)->text(), Q(Text(113)));
    EXPECT_TRUE(Control(&dialog, 206)->isVisible());
    EXPECT_FALSE(Control(&dialog, 211)->isVisible());
    EXPECT_FALSE(Control(&dialog, 1)->isEnabled()); // the start name
    // Blank, leading-dot and colon names are refused. So is "A.TXT", which differs from the
    // existing "a.txt" only in case.
    for (const char *bad : {"   ", ".x", "a:b", "A.TXT"}) {
        Type(&dialog, 206, QString::fromUtf8(bad));
        EXPECT_FALSE(Control(&dialog, 1)->isEnabled()) << bad;
    }
    Type(&dialog, 206, QStringLiteral("b.txt"));
    EXPECT_TRUE(Control(&dialog, 1)->isEnabled());
    Click(&dialog, 1);
    EXPECT_EQ(dialog.result(), 9);
    // The new name is joined to the existing file's folder, so "b.txt" becomes "/out/b.txt", and
    // rename ends with result 9.
    EXPECT_EQ(ToUtf8(dialog.newName()), "/out/b.txt");

    // A fresh dialog is built for each button, since each click ends its dialog. Buttons 6, 203, 7
    // and 204 end it with 5, 6, 7 and 8.
    for (int button : {6, 203, 7, 204}) {
        ReplaceModel m(u"/out/a.txt", existing, incoming, 1);
        ReplaceDialog d(m, nullptr, 0, nullptr);
        d.show();
        Click(&d, button);
        EXPECT_EQ(d.result(), button == 6 ? 5 : button == 203 ? 6 : button == 7 ? 7 : 8);
    }
    ReplaceModel m(u"/out/a.txt", existing, incoming, 1);
    ReplaceDialog closed(m, nullptr, 0, nullptr);
    closed.show();
    // Closing without a button gives 7, the same result as button 7.
    closed.reject();
    EXPECT_EQ(closed.result(), 7);
}

TEST(CmndlgQt, AboutDialogOpensOnlyWebPages)
{
    std::u16string nextPage;
    std::uint32_t nextResult = 0;
    // The check callback hands out whatever page and status the test last set, so each runCheck
    // below sees a chosen answer.
    AboutDialog dialog(
        QStringLiteral("À propos"), QStringLiteral("Brevant 1.0"), AboutLayoutOf(3),
        QStringLiteral("/usr/share/doc/brevant/copyright"),
        [&](std::u16string &page) {
            page = nextPage;
            return nextResult;
        },
        nullptr);
    std::vector<QString> reports;
    std::vector<QUrl> opened;
    // report and openUrl are replaced by recorders, so no message box is shown and nothing is
    // really opened.
    dialog.report = [&](const VersionMessage &m, const QString &) {
        reports.push_back(Q(Text(m.textId)));
        return true;
    };
    dialog.openUrl = [&](const QUrl &url) {
        opened.push_back(url);
        return true;
    };
    dialog.show();
    // AboutLayoutOf(3) shows button 241, hides 240 and puts control 242 at y 7.
    EXPECT_EQ(Control<QTextEdit>(&dialog, 233)->toPlainText(), QStringLiteral("Brevant 1.0"));
    EXPECT_TRUE(Control(&dialog, 241)->isVisible());
    EXPECT_FALSE(Control(&dialog, 240)->isVisible());
    EXPECT_EQ(Control(&dialog, 242)->y(), 7);
    // The licence path is opened as a local-file URL.
    Click(&dialog, 241);
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0], QUrl::fromLocalFile(QStringLiteral("/usr/share/doc/brevant/copyright")));

    // There are four checks: a web page with status 0, a file URL with status 0, status 3, and a
    // status computed in unsigned arithmetic that wraps to 0xFFFFFF50. Each check gives one
    // report. Only the http page joins the licence in opened, so the file URL is never launched.
    nextPage = u"http://x.test/new";
    dialog.runCheck();
    nextPage = u"file:///usr/bin/xterm";
    dialog.runCheck();
    nextResult = 3;
    dialog.runCheck();
    nextResult = 0u - 256u + 80u;
    dialog.runCheck();
    ASSERT_EQ(reports.size(), 4u);
    EXPECT_EQ(reports[0], Q(Text(163)));
    EXPECT_EQ(reports[2], Q(Text(165)));
    EXPECT_EQ(reports[3], Q(Text(160)));
    ASSERT_EQ(opened.size(), 2u); // the licence and the web page, never the local program
    EXPECT_EQ(opened[1], QUrl(QStringLiteral("http://x.test/new")));
}

TEST(CmndlgQt, ProgressDialogStyles)
{
    // First argument 0 with help id 3 and a help file gives resource 136. Controls 12323 and 12325
    // are disabled, Help is enabled and control 242 exists.
    ProgressDialog wizard(0, nullptr, 3, "/doc/help.html");
    wizard.show();
    EXPECT_EQ(wizard.resourceId(), 136);
    EXPECT_FALSE(Control(&wizard, 12323)->isEnabled());
    EXPECT_FALSE(Control(&wizard, 12325)->isEnabled());
    EXPECT_TRUE(Control(&wizard, 9)->isEnabled());
    EXPECT_NE(wizard.findChild<QWidget *>(QStringLiteral("ctl242")), nullptr);
    // One event value is reused, changing only the kind and the fields that kind reads.
    ProgressEvent e;
    e.kind = ProgressEvent::kPhaseText;
    e.text = u"Extraction a.zip";
    wizard.apply(e);
    e.kind = ProgressEvent::kItemBar;
    e.position = 40;
    e.range = 100;
    wizard.apply(e);
    EXPECT_EQ(Control<QLabel>(&wizard, 228)->text(), QStringLiteral("Extraction a.zip"));
    EXPECT_EQ(Control<QProgressBar>(&wizard, 231)->value(), 40);
    // With range 0 the bar is set full, value and maximum both 100, whatever the earlier position
    // of 40.
    e.range = 0; // an end report: full
    wizard.apply(e);
    EXPECT_EQ(Control<QProgressBar>(&wizard, 231)->value(), 100);
    EXPECT_EQ(Control<QProgressBar>(&wizard, 231)->maximum(), 100);
    int cancels = 0;
    // Both the Cancel button and closing the window call onCancel, once each, yet neither ends the
    // dialog.
    wizard.onCancel = [&] { ++cancels; };
    Click(&wizard, 2);
    wizard.close();
    EXPECT_EQ(cancels, 2);
    EXPECT_TRUE(wizard.isVisible()); // only the action's OK ends it
    // The posted kOk hides the dialog and sets its result to kOk.
    e.kind = ProgressEvent::kOk;
    wizard.apply(e);
    EXPECT_FALSE(wizard.isVisible());
    EXPECT_EQ(wizard.result(), end_id::kOk);

    // First argument 2 gives resource 216, with no progress bar and no Help control. A default
    // waiting text shows until a phase text replaces it.
    ProgressDialog small(2, nullptr, 0, nullptr);
    EXPECT_EQ(small.resourceId(), 216);
    EXPECT_EQ(small.findChild<QProgressBar *>(), nullptr);
    EXPECT_EQ(small.findChild<QWidget *>(QStringLiteral("ctl9")), nullptr);
    EXPECT_EQ(Control<QLabel>(&small, 228)->text(), QStringLiteral("Veuillez patienter…"));
    e.kind = ProgressEvent::kPhaseText;
    e.text = u"Chargement a.zip";
    small.apply(e);
    EXPECT_EQ(Control<QLabel>(&small, 228)->text(), QStringLiteral("Chargement a.zip"));
    // First argument 1 gives resource 202 and no control 12323. Help is disabled because no help
    // file is given.
    ProgressDialog plain(1, nullptr, 0, nullptr);
    EXPECT_EQ(plain.resourceId(), 202);
    EXPECT_EQ(plain.findChild<QWidget *>(QStringLiteral("ctl12323")), nullptr);
    EXPECT_FALSE(Control(&plain, 9)->isEnabled());
}

TEST(CmndlgQt, ExportedPasswordRunsModally)
{
    // The dialog is found and answered once it is up.
    QTimer::singleShot(0, [] {
        // The zero-delay timer fires only once an event loop runs, which here is the modal loop
        // inside zevAskForPassword, so the active modal widget is the password dialog.
        QWidget *dialog = QApplication::activeModalWidget();
        ASSERT_NE(dialog, nullptr);
        Type(dialog, 222, QStringLiteral("pw"));
        Click(dialog, 1);
    });
    ZevBuffer password;
    // The call blocks until the dialog ends. It then returns 0 with the typed text in the buffer.
    EXPECT_EQ(zevAskForPassword(ZevString(u"a"), false, false, 0, password, nullptr, 0, nullptr),
              0u);
    EXPECT_EQ(test::BufferString(password), "pw");
    // Button 2 ends the disk dialog: the call returns 3 and leaves the proposed location "/keep"
    // as it was.
    QTimer::singleShot(0, [] { Click(QApplication::activeModalWidget(), 2); });
    ZevString location(u"/keep");
    EXPECT_EQ(zevAskForDisk(0, false, location, nullptr, 0, nullptr), 3u);
    EXPECT_EQ(location.Utf8(), "/keep");
    QWidget parent;
    auto *banner = new QLabel(&parent);
    banner->setObjectName(QStringLiteral("ctl242"));
    banner->resize(40, 10);
    parent.resize(200, 100);
    // The banner is centred across the parent's width, (200 − 40) / 2 = 80, and lands at y 7. A
    // missing control id (243) or a null parent gives 4.
    EXPECT_EQ(zevHorizCenterDlgItem(&parent, 242), 0u);
    EXPECT_EQ(banner->pos(), QPoint(80, 7));
    EXPECT_EQ(zevHorizCenterDlgItem(&parent, 243), 4u);
    EXPECT_EQ(zevHorizCenterDlgItem(nullptr, 242), 4u);
}

// An extraction on a worker thread: it reports progress, asks for a password and a replace
// decision through the default listeners, and ends with OK, while the progress dialog runs.
class WorkerAction final : public ZevImpl<CZevAction> {
public:
    // Neither pointer is owned. The test keeps the context and the listener alive until the action
    // is destroyed.
    WorkerAction(ZevArchiveContext *context, ZevCmnProgressListener *listener)
        : m_context(context), m_listener(listener)
    {
    }
    // Joins the worker so the std::thread is never destroyed while joinable, which would call
    // std::terminate.
    ~WorkerAction() override
    {
        if (m_worker.joinable())
            m_worker.join();
    }
    void Cancel() override { m_listener->Cancel(); }
    std::int32_t Start(ZevProgressWindow *window) override
    {
        // The listener must know the window before the worker reports, so SetWindow runs on the
        // calling thread before the thread starts.
        m_listener->SetWindow(window);
        // A counted reference is captured for the worker, which posts the final kOk to the window.
        ZevPtr<ZevProgressWindow> keep(window);
        m_worker = std::thread([this, keep] {
            // The test expects false here. The questions below therefore come from a non-GUI
            // thread and must be shown on the GUI thread.
            m_guiThreadAtStart = QThread::currentThread() == qApp->thread();
            auto &l = *m_listener;
            l.OnBegin(nullptr, nullptr, op::kExtract, nullptr, 2);
            l.OnBegin(nullptr, nullptr, op::kDecompress, u"secret.txt", 10);
            ZevPtr<ZevPasswordListener> password;
            m_context->GetPasswordListener(password);
            // The password listener is the default one the test installed. The call blocks this
            // thread until the dialog on the GUI thread is answered.
            m_passwordAnswer =
                password->GetPassword(nullptr, u"secret.txt", 0, 0, 0, m_password, nullptr);
            l.OnProgress(nullptr, nullptr, op::kTransfer, nullptr, 10, 10);
            l.OnEnd(nullptr, nullptr, op::kDecompress, nullptr, 0);
            ZevPtr<ZevItemFilterListener> filter;
            m_context->GetItemFilterListener(filter);
            ZevStat existing, incoming;
            ZevString newName;
            m_replaceAnswer =
                filter->ConfirmReplace(nullptr, u"/out/b.txt", existing, incoming, 1, newName);
            // After button 203 on the first conflict, this second ConfirmReplace returns 0 without
            // bringing up a dialog.
            m_secondReplace =
                filter->ConfirmReplace(nullptr, u"/out/c.txt", existing, incoming, 1, newName);
            l.OnProgress(nullptr, nullptr, op::kExtract, nullptr, 0, 0);
            l.OnEnd(nullptr, nullptr, op::kExtract, nullptr, 0);
            // kOk is the event that ends the progress dialog and lets zevDisplayProgress return.
            ProgressEvent ok;
            ok.kind = ProgressEvent::kOk;
            keep->Post(ok);
        });
        return 0;
    }

    // The worker writes these and the test reads them after the display returns. −1 marks an
    // answer that never came.
    std::int32_t m_passwordAnswer = -1, m_replaceAnswer = -1, m_secondReplace = -1;
    // Starts true, so a worker that never ran fails the test's check for false.
    bool m_guiThreadAtStart = true;
    ZevBuffer m_password;

private:
    ZevArchiveContext *m_context;
    ZevCmnProgressListener *m_listener;
    std::thread m_worker;
};

TEST(CmndlgQt, WorkerAsksWhileProgressRuns)
{
    auto context = ZevMake<test::FakeContext>();
    // Installs the default question listeners on the context; WorkerAction fetches them from the
    // worker thread.
    ASSERT_EQ(zevSetDefaultListeners(context.get(), nullptr, 1, 2, 3, nullptr), 0u);
    auto listener = zevCreateProgressListener();
    auto action = ZevMake<WorkerAction>(context.get(), listener.get());

    // The test answers whatever modal dialog the worker brings up.
    QStringList seen;
    QTimer answerer;
    // Polls every 10 ms for the current modal dialog, since the questions open from the worker at
    // times the test does not control. A password dialog is answered with "s3cret" and a replace
    // dialog with button 203.
    QObject::connect(&answerer, &QTimer::timeout, [&] {
        QWidget *w = QApplication::activeModalWidget();
        if (auto *p = dynamic_cast<PasswordDialog *>(w)) {
            seen << p->windowTitle();
            Type(p, 222, QStringLiteral("s3cret"));
            Click(p, 1);
        } else if (auto *r = dynamic_cast<ReplaceDialog *>(w)) {
            seen << r->windowTitle();
            Click(r, 203); // "Toujours": the second conflict gets no question
        }
    });
    answerer.start(10);
    // Runs the progress dialog with first argument 1 until the worker posts kOk, then returns 0.
    EXPECT_EQ(zevDisplayProgress(action.get(), 1, nullptr, 0, nullptr), 0u);
    answerer.stop();

    EXPECT_FALSE(action->m_guiThreadAtStart);
    EXPECT_EQ(action->m_passwordAnswer, 0);
    EXPECT_EQ(test::BufferString(action->m_password), "s3cret");
    // Both conflicts answer 0: the first by the click, the second from the earlier 203. That is
    // why only two dialogs were seen.
    EXPECT_EQ(action->m_replaceAnswer, 0);
    EXPECT_EQ(action->m_secondReplace, 0);
    ASSERT_EQ(seen.size(), 2);
    EXPECT_EQ(seen[0], QStringLiteral("Mot de passe"));
    EXPECT_EQ(seen[1], Q(Text(116)));
    EXPECT_EQ(listener->ProcessedCount(), 1u);
    EXPECT_TRUE(listener->NoErrors());
    zevRemoveDefaultListeners(context.get());
}

// F1 anywhere in a dialog presses its Help button, and only while Help is enabled.
TEST(CmndlgQt, F1PressesHelp)
{
    const PasswordModel model(u"a.txt", false, false, 0);
    ZevStat st;
    ReplaceModel replace(u"/out/a.txt", st, st, 1);
    const DiskModel disk(1, false);
    // Every dialog type is built twice, once with a help file and once with null.
    for (const char *file : {"/doc/help.html", static_cast<const char *>(nullptr)}) {
        PasswordDialog password(model, nullptr, 14, file);
        DiskDialog diskDialog(disk, QString(), nullptr, 30, file);
        ReplaceDialog replaceDialog(replace, nullptr, 27, file);
        ProgressDialog progress(0, nullptr, 31, file);
        for (QDialog *dialog :
             std::initializer_list<QDialog *>{&password, &diskDialog, &replaceDialog, &progress}) {
            SCOPED_TRACE(dialog->windowTitle().toStdString());
            dialog->show();
            auto *help = Control<QPushButton>(dialog, 9);
            ASSERT_NE(help, nullptr);
            // The test only counts presses: nothing is opened.
            QObject::disconnect(help, &QPushButton::clicked, nullptr, nullptr);
            int presses = 0;
            QObject::connect(help, &QPushButton::clicked, [&presses] { ++presses; });
            // F1 is sent to the first line edit if the dialog has one, otherwise to the dialog, so
            // it also works from a focused child.
            QWidget *focus = dialog->findChild<QLineEdit *>();
            QTest::keyClick(focus ? focus : dialog, Qt::Key_F1);
            // One press with a help file, none while Help is disabled.
            EXPECT_EQ(presses, file ? 1 : 0);
        }
    }
}

// Names, paths and server texts are shown as typed, never as markup.
TEST(CmndlgQt, LabelsArePlainText)
{
    // These names and texts look like markup, which a label in rich-text mode would render.
    const PasswordModel model(u"<b>gras</b>.txt", false, false, 0);
    PasswordDialog password(model, nullptr, 0, nullptr);
    ZevStat st;
    ReplaceModel replace(u"/out/<i>x/<b>y.txt", st, st, 1);
    ReplaceDialog replaceDialog(replace, nullptr, 0, nullptr);
    ProgressDialog progress(1, nullptr, 0, nullptr);
    progress.apply(ProgressEvent{ProgressEvent::kItemText, 0, 0, u"Extraction <b>x</b>"});
    progress.apply(ProgressEvent{ProgressEvent::kPhaseText, 0, 0, u"<h1>archive</h1>"});
    for (QDialog *dialog : std::initializer_list<QDialog *>{&password, &replaceDialog, &progress}) {
        for (QLabel *label : dialog->findChildren<QLabel *>()) {
            // Empty labels are skipped; only labels holding text must be PlainText.
            if (label->text().isEmpty())
                continue;
            EXPECT_EQ(label->textFormat(), Qt::PlainText) << label->text().toStdString();
        }
    }
    // Label 208 takes what follows the last slash, "<b>y.txt", kept as typed; "<i>x" belongs to
    // the folder part.
    EXPECT_EQ(Control<QLabel>(&replaceDialog, 208)->text(), QStringLiteral("<b>y.txt"));
}

// A worker whose steps are given by the test; the questions it asks belong to the progress
// window, as the archive job installs them.
class ScriptedWork final : public ZevImpl<CZevAction> {
public:
    using Steps = std::function<void(ScriptedWork &, ZevProgressWindow &)>;
    // As in WorkerAction, the context and listener are borrowed. The steps run on the worker
    // thread in Start.
    ScriptedWork(ZevArchiveContext *context, ZevCmnProgressListener *listener, Steps steps)
        : m_context(context), m_listener(listener), m_steps(std::move(steps))
    {
    }
    ~ScriptedWork() override
    {
        if (m_worker.joinable())
            m_worker.join();
    }
    void Cancel() override { m_listener->Cancel(); }
    std::int32_t Start(ZevProgressWindow *window) override
    {
        m_listener->SetWindow(window);
        ZevPtr<ZevProgressWindow> keep(window);
        // Installs the default listeners with the progress window's dialog owner. Each question
        // the steps ask is then a child of the progress window, which CancelWhileAQuestionIsOpen
        // checks.
        zevSetDefaultListeners(m_context, window->DialogOwner(), 27, 14, 30, nullptr);
        m_worker = std::thread([this, keep] {
            m_steps(*this, *keep);
            // m_done is set before kOk is posted. Once the display returns, the test can see that
            // every step has finished.
            m_done = true;
            keep->Post(ProgressEvent{ProgressEvent::kOk, 0, 0, {}});
        });
        return 0;
    }
    // Asks through the context's password listener and drops the typed text; only the answer code
    // is returned.
    std::int32_t AskPassword()
    {
        ZevPtr<ZevPasswordListener> password;
        m_context->GetPasswordListener(password);
        ZevBuffer typed;
        return password->GetPassword(nullptr, u"secret.txt", 0, 0, 0, typed, nullptr);
    }
    // Asks through the context's item filter listener with empty stats and returns its answer.
    std::int32_t AskReplace(const char16_t *name)
    {
        ZevPtr<ZevItemFilterListener> filter;
        m_context->GetItemFilterListener(filter);
        ZevStat existing, incoming;
        ZevString newName;
        return filter->ConfirmReplace(nullptr, name, existing, incoming, 1, newName);
    }
    // Atomic because the worker writes it while the test thread reads it.
    std::atomic<bool> m_done{false};

private:
    ZevArchiveContext *m_context;
    ZevCmnProgressListener *m_listener;
    Steps m_steps;
    std::thread m_worker;
};

// "Annuler" in the progress window while the worker waits in a question: the question ends,
// it and every later question answer "cancel" without being shown, and the progress window
// ends once the work has posted OK.
TEST(CmndlgQt, CancelWhileAQuestionIsOpen)
{
    enum class Open { Password, Replace };
    // Runs once with a password question open first and once with a replace question open first.
    for (const Open open : {Open::Password, Open::Replace}) {
        SCOPED_TRACE(open == Open::Password ? "password" : "replace");
        auto context = ZevMake<test::FakeContext>();
        auto listener = zevCreateProgressListener();
        std::int32_t answers[3] = {-1, -1, -1};
        auto work = ZevMake<ScriptedWork>(context.get(), listener.get(),
                                          [&](ScriptedWork &w, ZevProgressWindow &) {
                                              if (open == Open::Password) {
                                                  answers[0] = w.AskPassword();
                                              } else {
                                                  answers[0] = w.AskReplace(u"/out/a.txt");
                                              }
                                              answers[1] = w.AskPassword();
                                              answers[2] = w.AskReplace(u"/out/b.txt");
                                          });
        QStringList shown;
        bool ownedByProgress = false;
        QTimer answerer;
        // Skips ticks with no modal widget or with the progress dialog itself modal. Each title is
        // handled once, so a question still on screen after the reject is not counted twice.
        QObject::connect(&answerer, &QTimer::timeout, [&] {
            QWidget *w = QApplication::activeModalWidget();
            if (!w || dynamic_cast<ProgressDialog *>(w))
                return;
            if (shown.contains(w->windowTitle()))
                return;
            shown << w->windowTitle();
            // The question must be a child of the progress dialog. Rejecting that dialog is the
            // same as pressing "Annuler".
            auto *progress = dynamic_cast<ProgressDialog *>(w->parentWidget());
            ownedByProgress = progress != nullptr;
            if (progress)
                progress->reject(); // what "Annuler" does
        });
        answerer.start(10);
        EXPECT_EQ(zevDisplayProgress(work.get(), 0, nullptr, 31, nullptr), 0u);
        answerer.stop();
        EXPECT_TRUE(work->m_done.load());
        EXPECT_TRUE(ownedByProgress);
        // Only the first question was shown. The reject ended it, and the two later questions
        // answered 4 without a dialog.
        EXPECT_EQ(shown.size(), 1);
        for (std::int32_t answer : answers)
            EXPECT_EQ(answer, 4);
        zevRemoveDefaultListeners(context.get());
    }
}

// The progress window ends before the work does (a cancel event) while the worker is about to
// ask: the question answers "cancel" without being shown, and the display returns only after the
// work's OK, so that nobody waits for the other.
TEST(CmndlgQt, DisplayEndingEarlyLeavesNoWorkerWaiting)
{
    auto context = ZevMake<test::FakeContext>();
    auto listener = zevCreateProgressListener();
    std::int32_t answer = -1;
    auto work = ZevMake<ScriptedWork>(
        context.get(), listener.get(), [&](ScriptedWork &w, ZevProgressWindow &window) {
            // The worker posts kCancel and sleeps 50 ms, so the display has ended before
            // AskPassword runs.
            window.Post(ProgressEvent{ProgressEvent::kCancel, 0, 0, {}});
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            answer = w.AskPassword();
        });
    bool questionShown = false;
    QTimer watcher;
    // If a password dialog ever shows, the watcher records it so the test fails, and closes it so
    // the test cannot hang.
    QObject::connect(&watcher, &QTimer::timeout, [&] {
        if (dynamic_cast<PasswordDialog *>(QApplication::activeModalWidget())) {
            questionShown = true;
            QApplication::activeModalWidget()->close();
        }
    });
    watcher.start(5);
    EXPECT_EQ(zevDisplayProgress(work.get(), 0, nullptr, 31, nullptr), 0u);
    watcher.stop();
    EXPECT_TRUE(work->m_done.load());
    EXPECT_FALSE(questionShown);
    EXPECT_EQ(answer, 4);
    // The work itself was cancelled: the listener answers "cancel" from now on.
    EXPECT_EQ(listener->OnBegin(nullptr, nullptr, 3, u"x", 1), 4);
    zevRemoveDefaultListeners(context.get());
}

TEST(CmndlgQt, ProgressStartFailureEndsAtOnce)
{
    // Start returns −1, so no worker exists and Cancel has nothing to do.
    struct Failing final : ZevImpl<CZevAction> {
        void Cancel() override {}
        std::int32_t Start(ZevProgressWindow *) override { return -1; }
    };
    auto action = ZevMake<Failing>();
    // A failed start still ends the display with 0; only a null action returns 4.
    EXPECT_EQ(zevDisplayProgress(action.get(), 0, nullptr, 0, nullptr), 0u);
    EXPECT_EQ(zevDisplayProgress(nullptr, 0, nullptr, 0, nullptr), 4u);
}

} // namespace
} // namespace zev::cmndlg

#endif
