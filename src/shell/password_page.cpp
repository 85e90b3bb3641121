// The password page's rules.
#include "shell/password_page.h"

#include "shell/brevant_texts.h"

namespace zev::shell {

// Checks run in a fixed order and the first one that fails decides the outcome and the focus:
// empty password, then minimum length, then empty confirmation, then mismatch. For example, with a
// minimum of 4, "ab" against "xy" is refused for length, not for the mismatch.
PasswordPageModel::Finish PasswordPageModel::CheckFinish(std::u16string_view password,
                                                         std::u16string_view confirmation) const
{
    // Both fields are cut to 260 characters before any check. Two entries that differ only after
    // that point therefore compare equal, and the accepted password is the cut one.
    const std::u16string_view p = password.substr(0, kMaxLength);
    const std::u16string_view c = confirmation.substr(0, kMaxLength);
    Finish finish;
    auto refuse = [&finish](std::uint32_t id, std::u16string text, int focus) {
        finish.outcome = Finish::Outcome::Refuse;
        finish.messageId = id;
        finish.message = std::move(text);
        finish.focus = focus;
        return finish;
    };
    // Both fields empty asks whether to go on without a password. Only a confirmation typed
    // without a password is refused outright.
    if (p.empty()) {
        if (!c.empty())
            return refuse(text_id::kPasswordMissing,
                          std::u16string(ShellText(text_id::kPasswordMissing)),
                          password_ctl::kPassword);
        finish.outcome = Finish::Outcome::Question;
        finish.messageId = text_id::kPasswordNoneQuestion;
        finish.message = ShellText(text_id::kPasswordNoneQuestion);
        finish.focus = password_ctl::kPassword;
        return finish;
    }
    // The minimum applies only when enforced and positive. It counts UTF-16 code units, so with a
    // minimum of 4, "abc" is refused and the message carries the number 4.
    if (m_enforceMinimum && m_minimumLength > 0 &&
        p.size() < static_cast<std::size_t>(m_minimumLength))
        return refuse(text_id::kPasswordMinimum,
                      FormatNumber(ShellText(text_id::kPasswordMinimum),
                                   static_cast<std::uint64_t>(m_minimumLength)),
                      password_ctl::kPassword);
    if (c.empty())
        return refuse(text_id::kPasswordTwice, std::u16string(ShellText(text_id::kPasswordTwice)),
                      password_ctl::kConfirmation);
    if (c != p)
        return refuse(text_id::kPasswordMismatch,
                      std::u16string(ShellText(text_id::kPasswordMismatch)),
                      password_ctl::kConfirmation);
    finish.outcome = Finish::Outcome::Accept;
    finish.password = std::u16string(p);
    return finish;
}

} // namespace zev::shell
