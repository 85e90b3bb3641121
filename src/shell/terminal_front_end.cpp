// The terminal front end of Brevant's own windows.
#include "shell/terminal_front_end.h"

#include "foundation/utf16_string.h"
#include "shell/brevant_texts.h"
#include "shell/password_page.h"
#include "shell/terminal_viewer.h"

#include <iostream>
#include <string>

#include "platform/terminal/echo_off.h"
#include "platform/terminal/screen.h"
#include <unistd.h>

namespace zev::shell {

namespace {

using terminal::EchoOff;

// Converts UTF-16 text to UTF-8 through ZevString; both streams are written in UTF-8.
std::string utf8(std::u16string_view text)
{
    return ZevString(text).Utf8();
}

// Commands compare without accents and case, so "!Précédent" and "!precedent" both work.
std::string commandWord(std::string_view line)
{
    // Builds a lowercased copy byte by byte: ASCII capitals are lowered and every other single
    // byte passes through unchanged.
    std::string word;
    for (std::size_t i = 0; i < line.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(line[i]);
        // A lead byte 0xC3 that has a byte after it uses up both bytes. The two trail bytes listed
        // give 'e' and any other gives '?'. So "Pr", 0xC3 0xA9, "c" yields "prec". A 0xC3 at the
        // very end is copied as it is.
        if (c == 0xC3 && i + 1 < line.size()) {
            const unsigned char n = static_cast<unsigned char>(line[++i]);
            word.push_back(n == 0xA9 || n == 0x89 ? 'e' : '?');
            continue;
        }
        word.push_back(static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c));
    }
    return word;
}

} // namespace

ConsoleShellUi::ConsoleShellUi(std::istream &in, std::ostream &out, std::ostream &err, int inputFd,
                               registry::Registry registry)
    : m_in(in), m_out(out), m_err(err), m_inputFd(inputFd), m_registry(std::move(registry))
{
}

std::unique_ptr<ConsoleShellUi> ConsoleShellUi::ForProcess()
{
    // Only a real terminal on standard input passes its descriptor, which lets secret reads turn
    // echo off. A pipe or file passes -1, so read() ends each prompt's line itself.
    return std::make_unique<ConsoleShellUi>(std::cin, std::cout, std::cerr,
                                            isatty(STDIN_FILENO) ? STDIN_FILENO : -1);
}

void ConsoleShellUi::write(std::u16string_view text)
{
    // Prompts go to the error stream so that the output stream carries only the summary. The flush
    // makes the prompt visible before the blocking read.
    m_err << utf8(terminal::ForTerminal(text, true));
    m_err.flush();
}

void ConsoleShellUi::writeLine(std::u16string_view text)
{
    m_err << utf8(terminal::ForTerminal(text, true)) << '\n';
    m_err.flush();
}

ConsoleShellUi::Answer ConsoleShellUi::read(std::u16string &text, std::size_t &historyIndex,
                                            bool secret)
{
    std::string line;
    {
        // EchoOff given -1 is used for every non-secret read. The inner scope restores echo before
        // anything else is written.
        EchoOff quiet(secret ? m_inputFd : -1);
        // A stream that has already failed or reached its end counts as Closed, which every page
        // turns into cancellation.
        if (!m_in.good() || !std::getline(m_in, line))
            return Answer::Closed;
    }
    // A terminal has echoed the line; answers from a file or a pipe end the prompt's line here.
    if (m_inputFd < 0) {
        m_err << '\n';
        m_err.flush();
    }
    // Drops a carriage return left by CRLF input, so commands and texts compare without it.
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    if (!line.empty() && line[0] == '!') {
        // A doubled '!' escapes a literal text: "!!abc" yields the text "!abc".
        if (line.size() > 1 && line[1] == '!') {
            text = ZevString::FromUtf8(std::string_view(line).substr(1)).View();
            return Answer::Text;
        }
        const std::string word = commandWord(std::string_view(line).substr(1));
        if (word == "precedent")
            return Answer::Back;
        if (word == "annuler")
            return Answer::Cancel;
        // Only "!1" to "!5" are history commands. "!6", "!12" and unknown words fall through and
        // are returned as literal text, '!' included.
        if (word.size() == 1 && word[0] >= '1' && word[0] <= '5') {
            // The digit becomes a 0-based index: "!3" gives 2.
            historyIndex = static_cast<std::size_t>(word[0] - '1');
            return Answer::History;
        }
    }
    text = ZevString::FromUtf8(line).View();
    return Answer::Text;
}

void ConsoleShellUi::ShowMessage(std::u16string_view text, std::u16string_view caption, Icon)
{
    if (!caption.empty())
        m_err << utf8(caption) << ": ";
    m_err << utf8(terminal::ForTerminal(text, true)) << '\n';
    m_err.flush();
}

int ConsoleShellUi::ShowChoosePage(ChooseVariant variant, bool backEnabled, std::u16string &text)
{
    const ChoosePageModel model(variant, m_registry);
    const std::vector<std::u16string> history = model.History();
    writeLine(model.Title());
    writeLine(model.Intro());
    // Entries are numbered by adding the index to '1', which matches the "!1" to "!5" commands
    // read() accepts.
    for (std::size_t i = 0; i < history.size(); ++i)
        writeLine(u"  !" + std::u16string(1, static_cast<char16_t>(u'1' + i)) + u" " +
                  terminal::ForTerminal(history[i]));
    for (;;) {
        std::u16string prompt = WithoutMnemonic(model.Prompt());
        // The current proposal is shown in brackets, and an empty answer keeps it.
        if (!text.empty())
            prompt += u" [" + terminal::ForTerminal(text) + u"]";
        write(prompt + u" ");
        std::u16string typed;
        std::size_t index = 0;
        switch (read(typed, index, false)) {
        case Answer::Closed:
            // The prompt's line is still open, so it is ended before cancelling.
            writeLine(u"");
            return page_end::kCancelled;
        case Answer::Cancel:
            return page_end::kCancelled;
        case Answer::Back:
            if (backEnabled)
                return page_end::kBack;
            continue;
        case Answer::History:
            // An index beyond the printed history, such as "!4" with two entries, asks again.
            if (index >= history.size())
                continue;
            typed = history[index];
            break;
        case Answer::Text:
            if (typed.empty())
                typed = text;
            break;
        }
        // Typed, kept and history texts all pass through Clipped and CheckOk. After a refusal the
        // clipped text becomes the proposal for the next prompt.
        text = ChoosePageModel::Clipped(typed);
        const ChoosePageModel::Check check = model.CheckOk(text);
        if (!check.accepted) {
            ShowMessage(ShellText(check.messageId), u"", Icon::Warning);
            continue;
        }
        // The text is remembered only once it has been accepted.
        model.Remember(text);
        return page_end::kAccepted;
    }
}

int ConsoleShellUi::ShowPasswordPage(bool enforceMinimum, int minimumLength, bool backEnabled,
                                     std::string &password)
{
    const PasswordPageModel model(enforceMinimum, minimumLength);
    writeLine(kPasswordPageTitle);
    for (;;) {
        std::u16string fields[2];
        const std::u16string_view labels[2] = {kPasswordLabel, kConfirmLabel};
        // Both fields are read without echo. A Back that is not allowed clears that field and
        // moves on to the next one.
        for (int f = 0; f < 2; ++f) {
            write(WithoutMnemonic(labels[f]) + u" ");
            std::size_t index = 0;
            switch (read(fields[f], index, true)) {
            case Answer::Closed:
                writeLine(u"");
                return page_end::kCancelled;
            case Answer::Cancel:
                return page_end::kCancelled;
            case Answer::Back:
                if (backEnabled)
                    return page_end::kBack;
                fields[f].clear();
                break;
            case Answer::History:
            // read() leaves the field empty for History, so "!2" here counts as an empty entry.
            case Answer::Text:
                break;
            }
        }
        const PasswordPageModel::Finish finish = model.CheckFinish(fields[0], fields[1]);
        using Outcome = PasswordPageModel::Finish::Outcome;
        if (finish.outcome == Outcome::Accept) {
            password = utf8(finish.password);
            return page_end::kAccepted;
        }
        if (finish.outcome == Outcome::Refuse) {
            ShowMessage(finish.message, u"", Icon::Warning);
            continue;
        }
        // Any outcome other than Accept or Refuse is a yes/no question. Only an answer starting
        // with 'o' or 'O' accepts, and it does so with an empty password. Back, an empty line or
        // anything else asks for both fields again.
        write(finish.message + u" (o/n) ");
        std::u16string answer;
        std::size_t index = 0;
        const Answer kind = read(answer, index, false);
        if (kind == Answer::Closed || kind == Answer::Cancel)
            return page_end::kCancelled;
        if (kind == Answer::Text && !answer.empty() && (answer[0] == u'o' || answer[0] == u'O')) {
            password.clear();
            return page_end::kAccepted;
        }
    }
}

void ConsoleShellUi::ShowSummary(const SummaryModel &summary)
{
    // Empty texts are skipped, just as empty texts hide their controls in the window form.
    auto line = [this](std::u16string_view text) {
        if (!text.empty())
            m_out << utf8(text) << '\n';
    };
    line(summary.title);
    line(summary.status);
    line(summary.detail);
    if (!summary.failures.empty()) {
        line(ShellText(text_id::kFailedItems));
        for (const std::u16string &failure : summary.failures)
            line(u"  " + terminal::ForTerminal(failure));
    }
    line(summary.count);
    // The label and the location share one line, and only the label decides whether that line is
    // printed. Only the location is escaped for the terminal.
    if (!summary.where.empty())
        m_out << utf8(summary.where) << ' ' << utf8(terminal::ForTerminal(summary.location))
              << '\n';
    line(summary.authentication);
    m_out.flush();
}

void ConsoleShellUi::ShowViewer(const ZevString &archivePath, const std::string &helpFile)
{
    // The viewer shares this front end's streams and registry and uses this object for its
    // messages and summaries.
    TerminalViewer(archivePath, m_in, m_out, m_err, *this, m_registry, helpFile).Run();
}

} // namespace zev::shell
