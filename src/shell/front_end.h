// What the operations driver asks of a front end: message boxes, the wizard pages and the
// summary. Brevant has two front ends, Qt windows on a desktop and the terminal elsewhere; the
// driver only sees this interface (tests give it a scripted one).
#pragma once

#include "shell/choose_page.h"
#include "shell/summary.h"

#include "foundation/utf16_string.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace zev::shell {

class ShellUi {
public:
    enum class Icon { Warning, Error };

    virtual ~ShellUi() = default;

    // A message box with an OK button and no owner window.
    virtual void ShowMessage(std::u16string_view text, std::u16string_view caption, Icon icon) = 0;

    // The choose page in `variant`, "< &Précédent" enabled when `backEnabled`, the combo box
    // holding `text` on entry. page_end::kAccepted (the text accepted and remembered in the
    // history), kBack (the text kept) or kCancelled; `text` then holds the combo's text.
    virtual int ShowChoosePage(ChooseVariant variant, bool backEnabled, std::u16string &text) = 0;

    // The password page: page_end::kAccepted with `password` (UTF-8 bytes, empty for none), kBack
    // or kCancelled.
    virtual int ShowPasswordPage(bool enforceMinimum, int minimumLength, bool backEnabled,
                                 std::string &password) = 0;

    // The summary; returns when the user has closed it (after opening its folder when asked).
    virtual void ShowSummary(const SummaryModel &summary) = 0;

    // The viewer on `archivePath`; returns when the user has closed it. A front end without a
    // viewer says that the mode is not available.
    virtual void ShowViewer(const ZevString &archivePath, const std::string &helpFile);
};

// Which front end a run uses.
enum class UiKind { Console, Qt };

struct UiChoice {
    UiKind kind = UiKind::Console;
    // Qt was asked for (BREVANT_UI=qt) but no display answers: the run cannot go on.
    bool noDisplay = false;
    // The automatic choice found a display named but not answering, and took the terminal.
    bool fellBack = false;
    std::string display; // the display named, for the messages
};

// BREVANT_UI chooses: "console", "qt", or "auto" (the default): Qt when a display answers (see
// DisplayAnswers), else the terminal. Always the terminal in a build without Qt.
UiChoice ChooseUi();

// True when the display the environment names accepts a connection (tried, then closed at once):
// WAYLAND_DISPLAY's socket, or DISPLAY's X server (local socket, or TCP for a host name). A
// QT_QPA_PLATFORM that needs no display (offscreen, minimal, vnc...) answers true. `display`
// receives the name tried.
bool DisplayAnswers(std::string &display);

// True when this build has the Qt front end.
bool HaveQtFrontEnd();

} // namespace zev::shell
