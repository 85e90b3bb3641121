// The choose page of the extraction wizard (archive or destination variant) without a toolkit:
// its texts, what OK accepts, and the history of the last five choices in the registry.
#pragma once

#include "platform/registry/registry.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace zev::shell {

// End values of the wizard pages (the ids of the buttons that end them).
namespace page_end {
constexpr int kAccepted = 1;  // "&Suivant >" / "&Terminer"
constexpr int kCancelled = 2; // "Annuler", Escape, closed
constexpr int kBack = 206;    // "< &Précédent"
} // namespace page_end

enum class ChooseVariant { Archive, Destination };

// Registry keys of the two histories (HKEY_CURRENT_USER; entry i is the default value of the
// subkey named by the digit i, 0 being the newest).
inline constexpr std::u16string_view kArchiveHistoryKey =
    u"SOFTWARE\\Hollax\\Qarvex Express\\ArchiveLocations";
inline constexpr std::u16string_view kDestinationHistoryKey =
    u"SOFTWARE\\Hollax\\Qarvex Express\\ExtractLocations";

// History lists hold at most this many entries, each at most kMaxPathLength characters.
constexpr std::size_t kHistorySize = 5;
constexpr std::size_t kMaxPathLength = 260;

// Reads entries "0" to "4" of `key`, stopping at the first one that is missing or unreadable.
// Entries are cut to 259 characters, as a 260-character buffer would.
std::vector<std::u16string> ReadHistory(const registry::Registry &registry,
                                        std::u16string_view key);

// `list` with `text` at its front: an entry equal to it without regard to letter case is removed
// first, so the text keeps the spelling just typed.
std::vector<std::u16string> MoveToTop(std::vector<std::u16string> list, std::u16string_view text);

// Writes entries "0" onwards from `list`, at most five, stopping at an entry longer than 260
// characters or at the first failed write. Entries after the written ones stay as they were.
void WriteHistory(const registry::Registry &registry, std::u16string_view key,
                  const std::vector<std::u16string> &list);

// Letter case ignored (the engine's simple case mapping).
bool EqualIgnoringCase(std::u16string_view a, std::u16string_view b);

class ChoosePageModel {
public:
    ChoosePageModel(ChooseVariant variant, registry::Registry registry = registry::Registry());

    ChooseVariant Variant() const { return m_variant; }
    std::u16string_view Title() const;      // 6002 / 6003
    std::u16string_view Intro() const;      // control 212: 108 / 111
    std::u16string_view Prompt() const;     // control 214: 109 / 112
    std::u16string_view OkLabel() const;    // button 1: 119 / 120
    std::u16string_view HistoryKey() const; // ArchiveLocations / ExtractLocations
    std::uint32_t HelpId() const;           // 28 / 29

    // The entries the combo box lists.
    std::vector<std::u16string> History() const { return ReadHistory(m_registry, HistoryKey()); }

    struct Check {
        bool accepted = false;
        std::uint32_t messageId = 0; // 113, 114 or 115 when refused
    };
    // What OK does with the combo's text: empty is refused (114 / 115); in the archive variant
    // a text that names nothing we can read as an archive is refused (113). Reads the file, never
    // writes anything.
    Check CheckOk(std::u16string_view text) const;

    // After an accepted OK: the text goes to the top of the history.
    void Remember(std::u16string_view text) const;

    // The combo's text as the page reads it: at most 260 characters.
    static std::u16string Clipped(std::u16string_view text);

private:
    ChooseVariant m_variant;
    registry::Registry m_registry;
};

} // namespace zev::shell
