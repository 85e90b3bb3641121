// The viewer on a terminal.
#include "shell/terminal_viewer.h"

#include "cmndlg/cmndlg.h"
#include "platform/terminal/interrupt.h"
#include "platform/terminal/screen.h"
#include "shell/brevant_command_line.h"
#include "shell/brevant_texts.h"
#include "shell/choose_page.h"

#include <filesystem>
#include <iostream>
#include <sstream>

namespace zev::shell {

namespace {

std::string utf8(std::u16string_view text)
{
    return ZevString(text).Utf8();
}

// Escapes text for the terminal before converting it. It is used for names from the archive and
// for paths.
std::string shown(std::u16string_view text)
{
    return utf8(terminal::ForTerminal(text));
}

// Our texts of the terminal form (the window has its controls instead).
// Each line fits in 80 columns.
constexpr std::u16string_view kKeys1 =
    u"Num\u00e9ros : s\u00e9lection (* tout, 0 rien)   o ouvrir   d supprimer   q quitter";
constexpr std::u16string_view kKeys2 =
    u"u dossier parent   b pr\u00e9c\u00e9dent   x [dossier] d\u00e9compresser";
constexpr std::u16string_view kPrompt = u"Commande : ";
constexpr std::u16string_view kFolderLine = u"Dossier : /";
constexpr std::u16string_view kDestinationLine = u"Destination : ";
constexpr std::u16string_view kUnavailable = u"Commande indisponible.";
constexpr std::u16string_view kOpenedAt = u"Fichier ouvert dans : ";
constexpr std::u16string_view kEmptyFolder = u"(dossier vide)";
// Folders show this mark where files show size and method.
constexpr std::u16string_view kFolderMark = u"<dossier>";

} // namespace

TerminalViewer::TerminalViewer(const ZevString &archivePath, std::istream &in, std::ostream &out,
                               std::ostream &err, ShellUi &ui, registry::Registry registry,
                               std::string helpFile)
    : m_path(archivePath), m_in(in), m_out(out), m_err(err), m_ui(ui),
      m_registry(std::move(registry)), m_helpFile(std::move(helpFile))
{
}

void TerminalViewer::say(std::u16string_view text)
{
    // Messages go to the error stream, escaped with the same flag the front end's prompts use.
    m_err << utf8(terminal::ForTerminal(text, true)) << '\n';
    m_err.flush();
}

void TerminalViewer::finished(ZevCmnProgressListener *listener)
{
    // LoadFailed has a value only when the listener holds nothing but a load record. A failed load
    // then shows an error box and a successful one shows nothing. Every listener with a further
    // phase gets the full summary.
    const std::optional<bool> loadFailed = LoadFailed(listener);
    if (loadFailed) {
        if (*loadFailed)
            m_ui.ShowMessage(ShellText(text_id::kViewerLoadError), ShellText(text_id::kProductName),
                             ShellUi::Icon::Error);
        return;
    }
    // The desktop folder lets the summary leave the open-folder box unchecked for it.
    m_ui.ShowSummary(SummaryModel::Make(listener, SummaryModel::Form::Viewer, DesktopFolder()));
}

void TerminalViewer::list()
{
    // Each listing fetches the entries again and clears the selection, because selection numbers
    // refer to this listing. The command state learns that nothing is selected.
    m_entries = m_archive.Entries();
    m_selection.clear();
    m_state.SelectionChanged(0, [this] { return m_archive.CanDelete(); });
    m_out << utf8(ViewerTitle(m_path.View())) << '\n';
    m_out << utf8(kFolderLine) << shown(m_archive.CurrentFolder()) << '\n';
    if (m_entries.empty())
        m_out << "  " << utf8(kEmptyFolder) << '\n';
    for (std::size_t i = 0; i < m_entries.size(); ++i) {
        ZevItem *item = m_entries[i];
        const bool folder = (item->GetProperties() & item_prop::kFolder) != 0;
        // An own name whose view holds no data prints as empty instead of building a string from a
        // null pointer.
        std::u16string name = item->GetOwnName().View().data()
                                  ? std::u16string(item->GetOwnName().View())
                                  : std::u16string();
        if (folder)
            name += u'/';
        // Numbers are right-aligned in four columns: entry 7 gets three spaces, entry 42 two and
        // entry 512 one. From 1000 on, no padding is added.
        m_out << (i + 1 < 10     ? "   "
                  : i + 1 < 100  ? "  "
                  : i + 1 < 1000 ? " "
                                 : "")
              << i + 1 << "  ";
        if (folder) {
            m_out << utf8(kFolderMark);
        } else {
            ZevString method;
            item->GetMethodName(method);
            m_out << utf8(FormatNumber(u"%I64u", item->GetUncompressedSize())) << "  "
                  << shown(method.View());
            if (item->GetProperties() & item_prop::kEncrypted)
                m_out << "  " << utf8(kEncryptedYes);
        }
        m_out << "  " << shown(name) << '\n';
    }
    m_out.flush();
    // The destination and key lines are written after the listing is flushed, so they come below
    // it when both streams share one terminal.
    m_err << utf8(kDestinationLine) << shown(m_destination) << '\n'
          << utf8(kKeys1) << '\n'
          << utf8(kKeys2) << '\n';
    m_err.flush();
}

void TerminalViewer::navigate(std::uint32_t flags, const std::u16string &folder)
{
    // A failed navigation leaves the folder, the history and the listing untouched.
    if (!m_archive.Navigate(flags, folder))
        return;
    // The command state and the history are updated before the listing is redrawn.
    m_state.FolderChanged(m_history, m_archive.CurrentFolder());
    list();
}

void TerminalViewer::select(const std::string &line)
{
    // The new selection is built from scratch and replaces the old one. "1 3 x 99" on five entries
    // selects indexes 0 and 2, and "0" selects nothing.
    std::set<std::size_t> selection;
    std::istringstream words(line);
    std::string word;
    while (words >> word) {
        if (word == "*") {
            for (std::size_t i = 0; i < m_entries.size(); ++i)
                selection.insert(i);
            continue;
        }
        std::size_t number = 0;
        try {
            // stoul throws on words that aren't numbers, which become 0 and fail the range check.
            // A word like "3a" parses as 3.
            number = std::stoul(word);
        } catch (...) {
            number = 0;
        }
        if (number >= 1 && number <= m_entries.size())
            selection.insert(number - 1);
    }
    m_selection = std::move(selection);
    m_state.SelectionChanged(static_cast<std::uint32_t>(m_selection.size()),
                             [this] { return m_archive.CanDelete(); });
}

void TerminalViewer::open()
{
    // The open flag is set only when exactly one entry is selected, so the selection's first
    // element is that entry.
    if (!m_state.open) {
        say(kUnavailable);
        return;
    }
    ZevItem *item = m_entries[*m_selection.begin()];
    const std::u16string name = ViewerArchive::FullName(item);
    if (item->GetProperties() & item_prop::kFolder) {
        // A folder is entered, not extracted.
        navigate(0, name);
        return;
    }
    // Each open gets a fresh numbered subfolder, so opening the same name twice does not write
    // over the earlier copy.
    const std::string folder = m_temp.NewSubfolder();
    if (folder.empty()) {
        // With no subfolder available, a load record with the cancelled result goes through
        // finished(), which shows the load error box.
        finished(LoadRecord(m_path, err::kCancelled).get());
        return;
    }
    ViewerRequest request;
    request.kind = ViewerRequest::Kind::Open;
    request.archivePath = m_path;
    request.names = {name};
    request.destination = ZevString::FromUtf8(folder);
    const ViewerOutcome outcome = RunViewerJob(request, nullptr, m_helpFile);
    const std::string file = OpenedEntryPath(folder, name);
    std::error_code ec;
    // Success needs a zero result, no recorded errors and the file present at the path built from
    // the entry name. Otherwise the summary is shown.
    if (outcome.result != 0 || !outcome.listener->NoErrors() ||
        !std::filesystem::exists(file, ec)) {
        finished(outcome.listener.get());
        return;
    }
    // On success the path is printed and nothing further happens.
    say(std::u16string(kOpenedAt) + std::u16string(ZevString::FromUtf8(file).View()));
}

void TerminalViewer::remove()
{
    if (!m_state.remove) {
        say(kUnavailable);
        return;
    }
    ViewerRequest request;
    request.kind = ViewerRequest::Kind::Delete;
    request.archivePath = m_path;
    for (std::size_t index : m_selection)
        request.names.push_back(ViewerArchive::FullName(m_entries[index]));
    // The folder is kept as a name because the archive is reopened after the job. m_entries is
    // cleared first because its pointers belong to the archive that is about to be replaced.
    std::u16string folder = m_archive.CurrentFolder();
    m_entries.clear();
    const ViewerOutcome outcome = RunViewerJob(request, nullptr, m_helpFile);
    if (m_archive.Open(m_path) == 0) {
        // If the folder no longer exists, the name is cut one component at a time: "a/b/c" tries
        // "a/b", then "a", then the root.
        while (!folder.empty() && !m_archive.Navigate(0, folder)) {
            const std::size_t slash = folder.find_last_of(u'/');
            folder = slash == std::u16string::npos ? std::u16string() : folder.substr(0, slash);
        }
    }
    // The job's summary comes first, then the command state and the listing are refreshed from the
    // reopened archive.
    finished(outcome.listener.get());
    m_state.FolderChanged(m_history, m_archive.CurrentFolder());
    list();
}

void TerminalViewer::extract(const std::string &argument)
{
    // Without an argument the shown destination is used. The clipped text goes to the command
    // state, which decides whether extraction is available.
    std::u16string text =
        argument.empty() ? m_destination : std::u16string(ZevString::FromUtf8(argument).View());
    text = ChoosePageModel::Clipped(text);
    m_state.DestinationChanged(text);
    if (!m_state.extract) {
        say(kUnavailable);
        return;
    }
    // An existing path that is not a folder is refused with a warning, and the history and the
    // destination are left unchanged.
    if (NamesAFile(text)) {
        m_ui.ShowMessage(ShellText(text_id::kFolderNotFile), ShellText(text_id::kProductName),
                         ShellUi::Icon::Warning);
        return;
    }
    // The destination is stored in the registry history and kept as the shown destination before
    // the job runs, whatever the job's outcome.
    RememberDestination(m_registry, ReadDestinationHistory(m_registry), text);
    m_destination = text;
    ViewerRequest request;
    request.kind = ViewerRequest::Kind::Extract;
    request.archivePath = m_path;
    for (std::size_t index : m_selection)
        request.names.push_back(ViewerArchive::FullName(m_entries[index]));
    // An empty selection leaves the names empty, which runExtract treats as the whole archive.
    request.destination = ResolveShellPath(ZevString(text));
    const ViewerOutcome outcome = RunViewerJob(request, nullptr, m_helpFile);
    finished(outcome.listener.get());
}

void TerminalViewer::Run()
{
    ZevString proposal;
    try {
        // The proposal derived from the archive path is used unless the call reports failure. An
        // exception leaves the destination empty.
        if (zevMakeDestinationFromArchive(m_path, proposal) != dlg_result::kFailed)
            m_destination = proposal.View();
    } catch (...) {
    }
    const std::int32_t loaded = m_archive.Open(m_path);
    // The open result is always reported through a load record. A failure shows its box, then the
    // viewer ends.
    finished(LoadRecord(m_path, loaded).get());
    if (loaded != 0)
        return;
    m_state.DestinationChanged(m_destination);
    // Going to the root records it as the first history node and draws the first listing.
    navigate(0, {});
    std::string line;
    for (;;) {
        m_err << utf8(kPrompt);
        m_err.flush();
        bool read = false;
        {
            // Ctrl-C at the prompt ends the viewer as "q" does (the read returns interrupted),
            // so that its private folder goes; the progress display has its own handling.
            const terminal::InterruptCatcher interrupt;
            // The catcher is scoped to this read, so Ctrl-C outside the prompt is not caught here.
            read = static_cast<bool>(std::getline(m_in, line));
            if (terminal::InterruptCatcher::Interrupted()) {
                m_err << '\n';
                break;
            }
        }
        if (!read)
            break;
        std::size_t start = line.find_first_not_of(" \t");
        if (start == std::string::npos)
            continue;
        const std::string command = line.substr(start);
        const char first = command[0];
        // A line starting with a digit or '*' is a selection, which is why "0" clears it.
        if ((first >= '0' && first <= '9') || first == '*') {
            select(command);
            continue;
        }
        const std::size_t space = command.find_first_of(" \t");
        std::string rest;
        if (space != std::string::npos) {
            const std::size_t from = command.find_first_not_of(" \t", space);
            if (from != std::string::npos)
                rest = command.substr(from);
        }
        // One letter per command; only "x" takes a folder after it.
        if ((space == std::string::npos ? command.size() : space) != 1 ||
            (first != 'x' && !rest.empty())) {
            say(kUnavailable);
            continue;
        }
        switch (first) {
        case 'o':
            open();
            break;
        case 'd':
            remove();
            break;
        case 'u':
            if (m_state.up)
                navigate(navigate_flag::kUp, {});
            else
                say(kUnavailable);
            break;
        case 'b':
            if (!m_state.back) {
                say(kUnavailable);
                break;
            }
            // Back pops the history and returns the folder before. navigate() then visits that
            // folder again, but Visit skips it because it is already on top, so the history does
            // not grow.
            if (std::optional<std::u16string> folder = m_state.Back(m_history))
                navigate(0, *folder);
            break;
        case 'x':
            extract(rest);
            break;
        case 'q':
            // Returning ends the loop. m_temp removes the private folder when the viewer is
            // destroyed.
            return;
        default:
            say(kUnavailable);
            break;
        }
    }
}

} // namespace zev::shell
