// The terminal front end, driven through its input stream.
#include "cmndlg/dialog_texts.h"
#include "cmndlg/progress_listener.h"
#include "cmndlg/terminal_dialogs.h"
#include "dialogs_test_env.h"
#include "platform/terminal/screen.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <thread>

namespace zev::cmndlg {
namespace {

using test::BufferString;

// A scripted terminal: input comes from a string and output is collected. With terminal false
// ConsoleRunProgress prints plain lines; with true it draws the bar.
struct Terminal {
    std::istringstream in;
    std::ostringstream out;
    ConsoleIo io;
    explicit Terminal(const std::string &input, bool terminal = false)
        : in(input), io(in, out, -1, terminal)
    {
    }
    std::string Text() const { return out.str(); }
};

// Compares in UTF-8, the encoding the output stream holds.
bool Contains(const std::string &text, std::u16string_view part)
{
    return text.find(ToUtf8(part)) != std::string::npos;
}

TEST(CmndlgConsole, PasswordAnswers)
{
    struct Case {
        const char *input;
        bool confirm;
        std::uint32_t result;
        std::string password;
        std::vector<std::uint32_t> messages;
    };
    // Lines starting with "!" are commands: "!ignorer", "!tout" and "!annuler" give 1, 2 and 4,
    // and "!!" enters a literal "!". With confirmation, an empty first entry gives 130, a mismatch
    // such as "abd" gives 128, and an empty confirmation gives 127. Without confirmation an empty
    // line gives 126 and asks again. A trailing CR is dropped, and closed input gives 4.
    const Case cases[] = {
        {"secret\n", false, 0, "secret", {}},
        {"\nsecret\n", false, 0, "secret", {126}},
        {"\nabc\nabd\nabc\nabc\n", true, 0, "abc", {130, 128}},
        {"abc\n\nabc\nabc\n", true, 0, "abc", {127}},
        {"!!bang\n", false, 0, "!bang", {}},
        {"!ignorer\n", false, 1, "", {}},
        {"!tout\n", false, 2, "", {}},
        {"!annuler\n", false, 4, "", {}},
        {"", false, 4, "", {}},      // closed input: the close box
        {"\n", false, 4, "", {126}}, // refused, then closed
        {"abc\n", true, 4, "", {}},  // closed before the confirmation
        {"été\r\n", false, 0, "été", {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.input);
        Terminal t(c.input);
        ZevBuffer password;
        const PasswordModel model(u"docs/a.txt", c.confirm, false, 0);
        EXPECT_EQ(ConsoleAskForPassword(t.io, model, password), c.result);
        EXPECT_EQ(BufferString(password), c.password);
        EXPECT_TRUE(Contains(t.Text(), u"Entrez le mot de passe pour : docs/a.txt"));
        // Each of the four message ids must appear exactly when the case lists it.
        for (std::uint32_t id : {126u, 127u, 128u, 130u}) {
            const bool expected =
                std::find(c.messages.begin(), c.messages.end(), id) != c.messages.end();
            EXPECT_EQ(Contains(t.Text(), cmndlg::Text(id)), expected) << id;
        }
    }
}

TEST(CmndlgConsole, DiskAnswers)
{
    struct Case {
        const char *input;
        std::u16string proposal;
        std::uint32_t result;
        std::string location;
    };
    // Enter keeps a non-empty proposal and is refused when there is none. "!annuler" or closed
    // input returns 3 and leaves the proposal.
    const Case cases[] = {
        {"/media/b/a.z02\n", u"", 0, "/media/b/a.z02"},
        {"\n", u"/media/a/a.z02", 0, "/media/a/a.z02"}, // Enter keeps the proposal
        {"\n\n/x\n", u"", 0, "/x"},                     // nothing to accept yet
        {"!annuler\n", u"/p", 3, "/p"},
        {"", u"/p", 3, "/p"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.input);
        Terminal t(c.input);
        ZevString location(c.proposal);
        EXPECT_EQ(ConsoleAskForDisk(t.io, DiskModel(1, false), location), c.result);
        EXPECT_EQ(location.Utf8(), c.location);
        EXPECT_TRUE(Contains(t.Text(), u"Insérer une disquette"));
        EXPECT_TRUE(Contains(t.Text(), DiskModel(1, false).Prompt()));
    }
}

TEST(CmndlgConsole, ReplaceAnswers)
{
    ZevStat existing, incoming;
    existing.SetMask(0);
    existing.SetAttributes(attr::kHidden);
    existing.SetSize(10);
    incoming.SetMask(0);
    incoming.SetSize(20);
    struct Case {
        const char *input;
        std::uint32_t result;
        std::string newName;
    };
    // o, t, N and j give 5 to 8, and an unknown key asks again. "m" enters rename mode, where a
    // name is joined to /out and gives 9, refused names ask again, and an empty name goes back to
    // the question. Closed input gives 7 in either mode.
    const Case cases[] = {
        {"o\n", 5, ""},
        {"t\n", 6, ""},
        {"N\n", 7, ""},
        {"j\n", 8, ""},
        {"", 7, ""},       // closed: "Non"
        {"x\no\n", 5, ""}, // unknown key: asked again
        {"m\nb.txt\n", 9, "/out/b.txt"},
        {"m\n.bad\nA.TXT\nc\n", 9, "/out/c"}, // refused names keep the dialog in rename mode
        {"m\n\no\n", 5, ""},                  // an empty name goes back to the question
        {"m\n", 7, ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.input);
        Terminal t(c.input);
        ReplaceModel model(u"/out/a.txt", existing, incoming, 1);
        ZevString newName;
        EXPECT_EQ(ConsoleConfirmReplace(t.io, model, newName), c.result);
        EXPECT_EQ(newName.Utf8(), c.newName);
        const std::string text = t.Text();
        EXPECT_TRUE(Contains(text, u"Confirmer le remplacement du fichier"));
        EXPECT_TRUE(Contains(text, FormatText(119, {u"/out"})));
        EXPECT_TRUE(Contains(text, cmndlg::Text(101)));
        EXPECT_TRUE(Contains(text, cmndlg::Text(104)));
        EXPECT_TRUE(text.find("Taille : 10\n") != std::string::npos);
        EXPECT_TRUE(text.find("Taille : 20\n") != std::string::npos);
        // Text 108 appears only in cases that enter rename mode.
        EXPECT_EQ(Contains(text, cmndlg::Text(108)), c.input[0] == 'm');
    }
}

TEST(CmndlgConsole, BrowseForArchive)
{
    const auto &session = test::TestSession();
    const auto folder = session.home / "browse";
    std::filesystem::create_directories(folder);
    {
        std::ofstream(folder / "a.zip") << "x";
    }
    // A relative name is looked up in the start folder. A missing one is reported with its full
    // path and asked again.
    Terminal t("missing.zip\na.zip\n");
    ZevString path;
    EXPECT_EQ(ConsoleBrowseForArchive(t.io, Text(166), folder.string(), path), 0u);
    EXPECT_EQ(path.Utf8(), (folder / "a.zip").string());
    EXPECT_NE(t.Text().find("Fichier introuvable : " + (folder / "missing.zip").string()),
              std::string::npos);
    Terminal closed("");
    // Closed input returns 3.
    EXPECT_EQ(ConsoleBrowseForArchive(closed.io, Text(166), folder.string(), path), 3u);
    std::filesystem::remove_all(folder);
}

TEST(CmndlgConsole, AboutWithCheck)
{
    // With this input the check runs once and the licence path is printed.
    Terminal t("v\nl\n\n");
    int checks = 0;
    ConsoleAbout about{u"À propos de Brevant", u"Brevant 1.0", AboutLayoutOf(6),
                       u"/usr/share/doc/brevant/licence.txt",
                       [&](std::u16string &page) -> std::uint32_t {
                           ++checks;
                           // A file URL, which the about screen never prints; only web addresses
                           // are shown.
                           page = u"file:///etc/passwd";
                           return 0;
                       }};
    ConsoleShowAbout(t.io, about);
    EXPECT_EQ(checks, 1);
    const std::string text = t.Text();
    EXPECT_TRUE(Contains(text, u"Brevant 1.0"));
    EXPECT_TRUE(Contains(text, Text(163)));
    EXPECT_TRUE(Contains(text, u"/usr/share/doc/brevant/licence.txt"));
    EXPECT_EQ(text.find("file:///"), std::string::npos); // not a web address: never shown
}

// An action that reports from a worker thread, as the engine's job does.
class ScriptedAction final : public ZevImpl<CZevAction> {
public:
    // A negative start status makes Start return it at once, with no worker. The names are the
    // items the worker reports.
    explicit ScriptedAction(std::int32_t startStatus = 0,
                            std::vector<std::u16string> names = {u"a.txt", u"b.txt"})
        : m_status(startStatus), m_names(std::move(names))
    {
    }
    ~ScriptedAction() override
    {
        if (m_worker.joinable())
            m_worker.join();
    }
    void Cancel() override {}
    std::int32_t Start(ZevProgressWindow *window) override
    {
        if (m_status < 0)
            return m_status;
        ZevPtr<ZevProgressWindow> keep(window);
        m_worker = std::thread([this, keep] {
            // The listener is created on the worker. Each name gets a decompress begin, a full
            // transfer, an end and an extract step.
            auto listener = ZevMake<ZevCmnProgressListenerInt>();
            listener->SetWindow(keep.get());
            listener->OnBegin(nullptr, nullptr, op::kExtract, nullptr, m_names.size());
            for (const std::u16string &name : m_names) {
                listener->OnBegin(nullptr, nullptr, op::kDecompress, name.c_str(), 100);
                listener->OnProgress(nullptr, nullptr, op::kTransfer, nullptr, 100, 100);
                listener->OnEnd(nullptr, nullptr, op::kDecompress, nullptr, 0);
                listener->OnProgress(nullptr, nullptr, op::kExtract, nullptr, 0, 0);
            }
            listener->OnEnd(nullptr, nullptr, op::kExtract, nullptr, 0);
            ProgressEvent ok;
            ok.kind = ProgressEvent::kOk;
            // The posted kOk ends ConsoleRunProgress.
            keep->Post(ok);
        });
        return 0;
    }

private:
    std::int32_t m_status;
    std::vector<std::u16string> m_names;
    std::thread m_worker;
};

TEST(CmndlgConsole, ProgressAsPlainLinesAndBar)
{
    {
        // Non-terminal output with first argument 1 gives item lines only.
        Terminal t("");
        auto action = ZevMake<ScriptedAction>();
        ConsoleRunProgress(t.io, *action, 1);
        const std::string text = t.Text();
        EXPECT_NE(text.find("Extraction\n"), std::string::npos) << text;
        EXPECT_NE(text.find("  Déstockage a.txt\n"), std::string::npos) << text;
        EXPECT_NE(text.find("  Déstockage b.txt\n"), std::string::npos) << text;
        // Without a terminal there is no bar at all, only the item lines.
        EXPECT_EQ(text.find('%'), std::string::npos) << text;
        EXPECT_EQ(text.find('\r'), std::string::npos);
    }
    {
        Terminal t("", true);
        auto action = ZevMake<ScriptedAction>();
        ConsoleRunProgress(t.io, *action, 0);
        const std::string text = t.Text();
        // On a terminal each bar update starts with CR and erase-line. After the last item both
        // bars read 100%.
        EXPECT_NE(text.find("\r\x1b[K[##########] 100% [##########] 100% D"), std::string::npos)
            << text;
        EXPECT_EQ(text.substr(text.size() - 4), "\r\x1b[K"); // the bar is wiped at the end
    }
    {
        Terminal t("", true);
        auto action = ZevMake<ScriptedAction>();
        ConsoleRunProgress(t.io, *action, 2); // the small box: phase texts only
        EXPECT_EQ(t.Text(), "Extraction\n");
    }
    {
        Terminal t("");
        auto action = ZevMake<ScriptedAction>(-1); // the start fails: the dialog ends at once
        ConsoleRunProgress(t.io, *action, 1);
        EXPECT_EQ(t.Text(), "");
    }
}

// The bar line on a terminal never reaches the last column, whatever the width and the names
// (accented, wide, long, or holding control characters, which are shown, never sent).
TEST(CmndlgConsole, BarFitsTheTerminalWidth)
{
    // Names chosen to strain the width: 120 accented letters, wide CJK characters, combining
    // accents with a long tail, and escape, bell and CR characters.
    const std::vector<std::u16string> names = {
        u"dossier/" + std::u16string(120, u'\u00e9') + u".txt",
        u"\u65e5\u672c\u8a9e\u306e\u540d\u524d/" + std::u16string(60, u'\u4e2d'),
        u"e\u0301te\u0301-" + std::u16string(100, u'x'),
        u"\x1b]0;pwned\x07\x1b[2J\rMot de passe :",
    };
    for (const int columns : {80, 40, 20, 132}) {
        SCOPED_TRACE(columns);
        Terminal t("", true);
        t.io.SetColumns(columns);
        auto action = ZevMake<ScriptedAction>(0, names);
        ConsoleRunProgress(t.io, *action, 0);
        const std::u16string text = ToU16(t.Text());
        std::size_t lines = 0;
        // Each bar line runs from an erase sequence to the next CR. It must stay narrower than the
        // column count and hold no ESC, BEL or LF.
        for (std::size_t at = 0; (at = text.find(u"\r\x1b[K", at)) != std::u16string::npos;) {
            at += 4;
            const std::size_t end = std::min(text.find(u'\r', at), text.size());
            const std::u16string line = text.substr(at, end - at);
            EXPECT_LT(terminal::DisplayWidth(line), static_cast<std::size_t>(columns))
                << ToUtf8(line);
            EXPECT_EQ(line.find(u'\x1b'), std::u16string::npos) << ToUtf8(line);
            EXPECT_EQ(line.find(u'\x07'), std::u16string::npos) << ToUtf8(line);
            EXPECT_EQ(line.find(u'\n'), std::u16string::npos) << ToUtf8(line);
            ++lines;
        }
        EXPECT_GT(lines, 4u);
        if (columns >= 80) { // the escaped name shows in caret form
            EXPECT_NE(text.find(u"^[]0;"), std::u16string::npos);
        }
    }
}

// Names reach the terminal with their control characters shown, in questions and item lines.
TEST(CmndlgConsole, NamesAreEscaped)
{
    Terminal t("");
    // ESC in a name prints as ^[ and LF as ^J, so the item stays on one line.
    auto action = ZevMake<ScriptedAction>(0, std::vector<std::u16string>{u"a\x1b[31mb\nc.txt"});
    ConsoleRunProgress(t.io, *action, 1);
    EXPECT_NE(t.Text().find("a^[[31mb^Jc.txt\n"), std::string::npos) << t.Text();
    Terminal q("!annuler\n");
    ZevBuffer password;
    // CR and BEL in a question's name show as ^M and ^G, and no raw BEL reaches the output.
    const PasswordModel model(u"x\ry\x07.txt", false, false, 0);
    ConsoleAskForPassword(q.io, model, password);
    EXPECT_NE(q.Text().find("x^My^G.txt"), std::string::npos) << q.Text();
    EXPECT_EQ(q.Text().find('\x07'), std::string::npos);
}

// After a cancel every question answers "cancel" without asking; Resume ends that.
TEST(CmndlgConsole, QuestionsAfterACancel)
{
    Terminal t("secret\no\n/media\n");
    // After Cancel, the three questions return 4, 4 and 3 without printing or reading input.
    // "secret" is therefore still the first line when the question after Resume reads.
    t.io.Cancel();
    ZevBuffer password;
    EXPECT_EQ(ConsoleAskForPassword(t.io, PasswordModel(u"a", false, false, 0), password), 4u);
    ZevStat st;
    ReplaceModel replace(u"/out/a.txt", st, st, 1);
    ZevString newName, location;
    EXPECT_EQ(ConsoleConfirmReplace(t.io, replace, newName), 4u);
    EXPECT_EQ(ConsoleAskForDisk(t.io, DiskModel(1, false), location), 3u);
    EXPECT_EQ(t.Text(), "");
    t.io.Resume();
    EXPECT_EQ(ConsoleAskForPassword(t.io, PasswordModel(u"a", false, false, 0), password), 0u);
    EXPECT_EQ(BufferString(password), "secret");
}

} // namespace
} // namespace zev::cmndlg
