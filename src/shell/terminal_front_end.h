// The terminal front end of Brevant's own windows.
//
// Pages ask on the error stream and read answers line by line; the summary prints its texts on
// the output stream. An empty answer keeps the text a page proposes. A line starting with '!'
// names a button: "!precedent", "!annuler", or "!1" to "!5" for an entry of the history; a text
// that itself starts with '!' is typed with a second '!' in front. A closed input cancels the
// page. Message boxes print "caption: text" on the error stream.
#pragma once

#include "shell/front_end.h"

#include <iosfwd>

namespace zev::shell {

class ConsoleShellUi : public ShellUi {
public:
    // `inputFd` is the descriptor behind `in` when `in` is a terminal (passwords are then read
    // without echo), else -1 (each answer read then ends its prompt's line on `err`).
    ConsoleShellUi(std::istream &in, std::ostream &out, std::ostream &err, int inputFd = -1,
                   registry::Registry registry = registry::Registry());

    // Standard input, output and error.
    static std::unique_ptr<ConsoleShellUi> ForProcess();

    void ShowMessage(std::u16string_view text, std::u16string_view caption, Icon icon) override;
    int ShowChoosePage(ChooseVariant variant, bool backEnabled, std::u16string &text) override;
    int ShowPasswordPage(bool enforceMinimum, int minimumLength, bool backEnabled,
                         std::string &password) override;
    void ShowSummary(const SummaryModel &summary) override;
    void ShowViewer(const ZevString &archivePath, const std::string &helpFile) override;

private:
    enum class Answer { Text, Back, Cancel, Closed, History };
    // Reads one answer; `text` receives the typed text, or for History the entry index (0-based)
    // as `historyIndex`.
    Answer read(std::u16string &text, std::size_t &historyIndex, bool secret);
    void write(std::u16string_view text);
    void writeLine(std::u16string_view text);

    std::istream &m_in;
    std::ostream &m_out;
    std::ostream &m_err;
    int m_inputFd;
    registry::Registry m_registry;
};

} // namespace zev::shell
