// The terminal front end: each dialog as a short exchange on a ConsoleIo.
//
// Answers are lines. Where a dialog has buttons besides OK, a line starting with '!' names one
// ("!ignorer", "!tout", "!annuler"); a password that starts with '!' is typed with a second '!'
// in front. The replace question takes the buttons' letters (o, t, n, j, m). A closed input ends
// a dialog as its close box would.
#pragma once

#include "cmndlg/dialog_models.h"
#include "cmndlg/progress.h"
#include "cmndlg/terminal_io.h"
#include "foundation/buffer.h"

#include <cstdint>
#include <functional>
#include <string>

namespace zev::cmndlg {

std::uint32_t ConsoleAskForPassword(ConsoleIo &io, const PasswordModel &model, ZevBuffer &password);
std::uint32_t ConsoleAskForDisk(ConsoleIo &io, const DiskModel &model, ZevString &location);
std::uint32_t ConsoleConfirmReplace(ConsoleIo &io, ReplaceModel &model, ZevString &newName);
// `startFolder` resolves relative answers. 0 with `path` set, or 3.
std::uint32_t ConsoleBrowseForArchive(ConsoleIo &io, std::u16string_view title,
                                      const std::string &startFolder, ZevString &path);

struct ConsoleAbout {
    std::u16string title;
    std::u16string text;
    AboutLayout layout;
    std::u16string licenceTarget;
    // Runs the new-version check: its result code, and the page for result 0.
    std::function<std::uint32_t(std::u16string &page)> check;
};
void ConsoleShowAbout(ConsoleIo &io, const ConsoleAbout &about);

// Shows the progress of `action` until it posts OK (or its start fails). Style 2 shows only
// the phase texts, other styles a bar as well.
void ConsoleRunProgress(ConsoleIo &io, CZevAction &action, std::uint32_t style);

} // namespace zev::cmndlg
