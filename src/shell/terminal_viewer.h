// The viewer on a terminal: the current folder of the archive as a numbered list, and the
// toolbar's commands as short answers read line by line.
//
//   1 3 7   select entries by their numbers (a new list of numbers replaces the selection;
//           "*" selects every entry, "0" none)
//   o       open the one selected entry: a folder is entered, a file extracted into the
//           viewer's private folder (its path is printed; the folder goes when the viewer ends)
//   d       delete the selected entries (when the archive allows it)
//   u       up one folder            b   back to the previous folder
//   x [F]   extract the selection (everything when nothing is selected) into F, or into the
//           destination shown when F is left out
//   q       quit (as do the end of the input and Ctrl-C at the prompt)
//
// The listing goes to the output stream, prompts and messages to the error stream. Names from
// the archive are escaped for the terminal.
#pragma once

#include "platform/registry/registry.h"
#include "shell/front_end.h"
#include "shell/viewer_model.h"

#include <iosfwd>
#include <set>
#include <string>

namespace zev::shell {

class TerminalViewer {
public:
    TerminalViewer(const ZevString &archivePath, std::istream &in, std::ostream &out,
                   std::ostream &err, ShellUi &ui, registry::Registry registry = {},
                   std::string helpFile = {});

    // Runs until "q" or the end of the input.
    void Run();

private:
    void list();
    void navigate(std::uint32_t flags, const std::u16string &folder);
    void select(const std::string &line);
    void open();
    void remove();
    void extract(const std::string &argument);
    void finished(ZevCmnProgressListener *listener);
    void say(std::u16string_view text);

    ZevString m_path;
    std::istream &m_in;
    std::ostream &m_out;
    std::ostream &m_err;
    ShellUi &m_ui;
    registry::Registry m_registry;
    std::string m_helpFile;

    ViewerArchive m_archive;
    std::vector<ZevItem *> m_entries;
    std::set<std::size_t> m_selection; // indexes into m_entries
    FolderHistory m_history;
    ViewerCommands m_state;
    std::u16string m_destination;
    PrivateTempFolder m_temp;
};

} // namespace zev::shell
