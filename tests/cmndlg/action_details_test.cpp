// Dialog 135: the lines of an operation's record tree, on the terminal and in Qt.
#include "cmndlg/action_details.h"

#include "cmndlg/cmndlg.h"
#include "cmndlg/dialog_texts.h"
#include "cmndlg/progress_listener.h"

#include <gtest/gtest.h>

#include <sstream>

#if ZEV_CMNDLG_QT
#include <QApplication>
#include <QPushButton>
#include <QTimer>
#include <QTreeWidget>
#endif

namespace zev::cmndlg {
namespace {

// An extraction as the engine reports it: the load, then the phase with two items, the second
// failing its check; a name carrying an escape sequence.
ZevPtr<ZevCmnProgressListenerInt> extraction()
{
    // The calls come as balanced begin and end pairs. The load closes before the extraction
    // begins, so it stays at depth 0. The two kDecompress pairs fall inside the open kExtract pair
    // and become its depth-1 children.
    ZevPtr<ZevCmnProgressListenerInt> listener = ZevMake<ZevCmnProgressListenerInt>();
    auto &l = *listener;
    l.OnBegin(nullptr, nullptr, op::kLoadDirectory, u"a.zip", 2);
    l.OnEnd(nullptr, nullptr, op::kLoadDirectory, nullptr, 0);
    l.OnBegin(nullptr, nullptr, op::kExtract, u"/out", 2);
    l.OnBegin(nullptr, nullptr, op::kDecompress, u"un.txt", 1);
    l.OnEnd(nullptr, nullptr, op::kDecompress, nullptr, 0);
    l.OnBegin(nullptr, nullptr, op::kDecompress, u"d\x1b[2Jeux.txt", 1);
    // Ending with a nonzero value marks the second item as failed, while the first ends with 0.
    // The 1002 given here reappears in the expected line texts.
    l.OnEnd(nullptr, nullptr, op::kDecompress, nullptr, 1002);
    l.OnEnd(nullptr, nullptr, op::kExtract, nullptr, 0);
    return listener;
}

// Depth-first order is expected: the load, the extraction, then its two items, four lines in all.
TEST(ActionDetails, LinesFollowTheRecordTree)
{
    const auto listener = extraction();
    const std::vector<DetailLine> lines = DetailLines(*listener);
    ASSERT_EQ(lines.size(), 4u);
    const struct {
        std::size_t depth;
        std::int32_t result;
        std::u16string_view start;
    } expected[] = {{0, 0, u"Chargement"},
                    {0, 0, u"Extraction"},
                    {1, 0, u"Déstockage un.txt"},
                    {1, 1002, u"Déstockage d"}};
    for (std::size_t i = 0; i < lines.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(lines[i].depth, expected[i].depth);
        EXPECT_EQ(lines[i].result, expected[i].result);
        // rfind(prefix, 0) returns 0 only when the text starts with the prefix, so only the start
        // of each line is compared. The tail, which holds the name with its escape sequence, is
        // checked in the terminal test.
        EXPECT_EQ(lines[i].text.rfind(expected[i].start, 0), 0u) << ToUtf8(lines[i].text);
    }
    EXPECT_EQ(DetailText(lines[3]), lines[3].text + u" : Erreur 1002");
    EXPECT_EQ(DetailText(lines[2]), lines[2].text);
    // No record: no line.
    const auto empty = ZevMake<ZevCmnProgressListenerInt>();
    EXPECT_TRUE(DetailLines(*empty).empty());
}

TEST(ActionDetails, TerminalFormIndentsAndEscapes)
{
    const auto listener = extraction();
    std::istringstream in;
    std::ostringstream out;
    // The string streams stand in for the terminal, so the whole output can be read back and
    // searched.
    ConsoleIo io(in, out);
    ConsoleShowActionDetails(io, DetailLines(*listener));
    const std::string text = out.str();
    EXPECT_EQ(text.rfind("Erreurs et avertissements\n", 0), 0u) << text;
    // Depth-1 lines are indented by four spaces, and every line ends with a newline.
    EXPECT_NE(text.find("\n    D\u00e9stockage un.txt\n"), std::string::npos) << text;
    EXPECT_EQ(text.find('\x1b'), std::string::npos) << "names are escaped";
    // The raw ESC byte never reaches the output. It is shown as ^[ followed by the rest of the
    // name, and the error suffix still follows.
    EXPECT_NE(text.find("^[[2Jeux.txt : Erreur 1002"), std::string::npos) << text;
}

#if ZEV_CMNDLG_QT
TEST(ActionDetails, DialogShowsTheTree)
{
    // The dialog needs a running QApplication. Without one, the test is skipped rather than
    // failed.
    if (!QApplication::instance())
        GTEST_SKIP() << "no QApplication";
    const auto listener = extraction();
    int topLevel = -1, children = -1;
    QString failed;
    QString name;
    QTimer timer;
    // zevDisplayActionDetails blocks in a modal loop, so the 10 ms timer reads the dialog from
    // inside that loop and then closes it with ctl1. Ticks that arrive before the modal is active
    // just return and wait for the next one.
    QObject::connect(&timer, &QTimer::timeout, [&] {
        QWidget *modal = QApplication::activeModalWidget();
        if (!modal)
            return;
        name = modal->objectName();
        auto *tree = modal->findChild<QTreeWidget *>(QStringLiteral("ctl231"));
        if (tree) {
            topLevel = tree->topLevelItemCount();
            // Top-level item 1 is the extraction, and its child 1 is the item that ended with
            // 1002.
            children = tree->topLevelItem(1)->childCount();
            failed = tree->topLevelItem(1)->child(1)->text(0);
        }
        modal->findChild<QPushButton *>(QStringLiteral("ctl1"))->click();
    });
    timer.start(10);
    // 0 is expected once the timer has closed the dialog through ctl1.
    EXPECT_EQ(zevDisplayActionDetails(listener.get(), 7, nullptr), 0u);
    EXPECT_EQ(name, QStringLiteral("dlg135"));
    EXPECT_EQ(topLevel, 2);
    EXPECT_EQ(children, 2);
    EXPECT_TRUE(failed.endsWith(QStringLiteral(" : Erreur 1002"))) << failed.toStdString();
}
#endif

} // namespace
} // namespace zev::cmndlg
