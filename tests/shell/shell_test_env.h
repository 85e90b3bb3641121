// What the shell's tests share: a process set up so that nothing touches the real user's files
// or screen, helpers to make archives, and a scripted front end.
#pragma once

#include "shell/front_end.h"
#include "support/test_support.h"

#include <deque>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace zev::shell::test {

// The scratch home of the test process: HOME, XDG_CONFIG_HOME, XDG_DATA_HOME, XDG_CACHE_HOME
// and BREVANT_CONFIG_DIR point below it for the whole run (set before the first test).
const std::filesystem::path &ScratchHome();

// True when the Qt front end is built; the tests' QApplication (offscreen) then exists.
bool HaveQt();

// Sets an environment variable for the life of the object, then restores it.
using EnvOverride = zev::test::ScopedEnv;

// Makes `archive` with the zip program from `files` (relative name -> content) in a folder of
// its own; `password` encrypts with the traditional cipher. False when zip is missing.
bool MakeZip(const std::filesystem::path &archive,
             const std::vector<std::pair<std::string, std::string>> &files,
             const std::string &password = {});

std::string ReadText(const std::filesystem::path &path);

// One record of a list file: the byte length, then `name` in UTF-16LE with its NUL.
std::string ListRecord(std::u16string_view name);
// Writes a list file naming `paths` (UTF-8 paths).
void WriteListFile(const std::filesystem::path &list,
                   const std::vector<std::filesystem::path> &paths);

// A front end that answers from a script and records what it was shown.
class ScriptedUi : public ShellUi {
public:
    struct PageAnswer {
        int end = 1;         // page_end value
        std::u16string text; // the text the page ends with (kKeep: as shown)
        bool keep = false;
    };
    static PageAnswer Accept(std::u16string text) { return {1, std::move(text), false}; }
    static PageAnswer AcceptShown() { return {1, {}, true}; }
    static PageAnswer Back() { return {206, {}, true}; }
    static PageAnswer Cancel() { return {2, {}, true}; }

    struct PageShown {
        ChooseVariant variant;
        bool backEnabled;
        std::u16string text;
    };

    std::deque<PageAnswer> answers;
    std::vector<PageShown> pages;
    std::vector<std::u16string> messages;
    std::vector<SummaryModel> summaries;

    void ShowMessage(std::u16string_view text, std::u16string_view caption, Icon icon) override;
    int ShowChoosePage(ChooseVariant variant, bool backEnabled, std::u16string &text) override;
    // The password page: ends as the next of `passwordAnswers` says (cancelled when none is left)
    // and records how it was asked for.
    struct PasswordAnswer {
        int end = 2;
        std::string password;
    };
    struct PasswordShown {
        bool enforceMinimum;
        int minimumLength;
        bool backEnabled;
    };
    std::deque<PasswordAnswer> passwordAnswers;
    std::vector<PasswordShown> passwordPages;
    int ShowPasswordPage(bool enforceMinimum, int minimumLength, bool backEnabled,
                         std::string &password) override
    {
        passwordPages.push_back({enforceMinimum, minimumLength, backEnabled});
        if (passwordAnswers.empty())
            return 2;
        PasswordAnswer answer = passwordAnswers.front();
        passwordAnswers.pop_front();
        password = answer.password;
        return answer.end;
    }
    void ShowSummary(const SummaryModel &summary) override { summaries.push_back(summary); }
};

} // namespace zev::shell::test
