// What the operations driver asks of a front end: message boxes, the wizard pages and the
// summary. Brevant has two front ends, Qt windows on a desktop and the terminal elsewhere; the
// driver only sees this interface (tests give it a scripted one).
#pragma once

#include "shell/choose_page.h"
#include "shell/summary.h"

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
};

// Which front end a run uses.
enum class UiKind { Console, Qt };

// BREVANT_UI chooses: "console", "qt", or "auto" (the default): Qt when a display is at hand
// (DISPLAY, WAYLAND_DISPLAY or QT_QPA_PLATFORM set), else the terminal. Always the terminal in
// a build without Qt.
UiKind ChooseUiKind();

// True when this build has the Qt front end.
bool HaveQtFrontEnd();

} // namespace zev::shell
