// The wizard's password page (the password that new entries are encrypted with) without a
// toolkit: what "&Terminer" does with the two fields.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace zev::shell {

// Control ids of the page (object names "ctl<id>" in the Qt view).
namespace password_ctl {
constexpr int kPassword = 208;
constexpr int kConfirmation = 209;
} // namespace password_ctl

class PasswordPageModel {
public:
    static constexpr std::size_t kMaxLength = 260;
    static constexpr std::uint32_t kHelpId = 33;

    PasswordPageModel(bool enforceMinimum, int minimumLength)
        : m_enforceMinimum(enforceMinimum), m_minimumLength(minimumLength)
    {
    }

    struct Finish {
        enum class Outcome {
            Accept,   // the page ends with 1; `password` is the password (empty: none)
            Refuse,   // message `messageId`, focus to `focus`, the page stays
            Question, // question 106 (Yes: end with 1 and no password; No: focus to 208)
        };
        Outcome outcome = Outcome::Refuse;
        std::uint32_t messageId = 0;
        std::u16string message; // placeholders filled
        int focus = 0;
        std::u16string password;
    };

    // "&Terminer" with `password` in 208 and `confirmation` in 209 (each read as at most 260
    // characters). The comparison is exact.
    Finish CheckFinish(std::u16string_view password, std::u16string_view confirmation) const;

private:
    bool m_enforceMinimum;
    int m_minimumLength;
};

} // namespace zev::shell
