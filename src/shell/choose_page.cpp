// The choose page's rules and its history.
#include "shell/choose_page.h"

#include "engine/archive_context.h"
#include "formats/archive_detect.h"
#include "foundation/utf16_string.h"
#include "io/file_system.h"
#include "shell/brevant_texts.h"

#include <algorithm>

namespace zev::shell {

namespace {

// Builds the subkey that holds history entry `index` as `key` plus a backslash and one digit, so
// index 3 gives key + "\3". The digit is u'0' + index, and kHistorySize of 5 keeps it to one
// digit.
std::u16string entryKey(std::u16string_view key, std::size_t index)
{
    std::u16string path(key);
    path += u'\\';
    path += static_cast<char16_t>(u'0' + index);
    return path;
}

} // namespace

// Each entry is the default value (the empty value name) of its subkey under the current user's
// hive. The loop breaks at the first read that does not succeed, so a gap at entry 2 hides entries
// 3 and 4 even if they exist.
std::vector<std::u16string> ReadHistory(const registry::Registry &registry, std::u16string_view key)
{
    std::vector<std::u16string> list;
    for (std::size_t i = 0; i < kHistorySize; ++i) {
        ZevString value;
        if (registry.GetString(registry::Hive::CurrentUser, entryKey(key, i), u"", value) !=
            registry::status::kSuccess)
            break;
        std::u16string text(value.View());
        if (text.size() >= kMaxPathLength)
            text.resize(kMaxPathLength - 1);
        list.push_back(std::move(text));
    }
    return list;
}

bool EqualIgnoringCase(std::u16string_view a, std::u16string_view b)
{
    // Equal lengths are required first, so strings of different lengths never match; then each
    // UTF-16 unit is lowered on its own and compared position by position.
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(),
                      [](char16_t x, char16_t y) { return WideToLower(x) == WideToLower(y); });
}

std::vector<std::u16string> MoveToTop(std::vector<std::u16string> list, std::u16string_view text)
{
    // Every case-insensitive match is removed, not only the first. For example, {"C:\A", "c:\b"}
    // with text "C:\B" becomes {"C:\B", "C:\A"}. The result can hold six entries; WriteHistory
    // writes only the first five.
    std::erase_if(list,
                  [text](const std::u16string &entry) { return EqualIgnoringCase(entry, text); });
    list.insert(list.begin(), std::u16string(text));
    return list;
}

void WriteHistory(const registry::Registry &registry, std::u16string_view key,
                  const std::vector<std::u16string> &list)
{
    // A list shorter than five writes only its own entries, so older registry entries past its end
    // stay readable by ReadHistory.
    const std::size_t count = std::min(list.size(), kHistorySize);
    for (std::size_t i = 0; i < count; ++i) {
        // An over-long entry stops the loop here, and entries already written in earlier passes
        // stay written.
        if (list[i].size() > kMaxPathLength)
            return;
        if (registry.SetString(registry::Hive::CurrentUser, entryKey(key, i), u"", list[i]) !=
            registry::status::kSuccess)
            return;
    }
}

ChoosePageModel::ChoosePageModel(ChooseVariant variant, registry::Registry registry)
    : m_variant(variant), m_registry(std::move(registry))
{
}

std::u16string_view ChoosePageModel::Title() const
{
    return ShellText(m_variant == ChooseVariant::Archive ? text_id::kChooseArchiveTitle
                                                         : text_id::kChooseFolderTitle);
}

std::u16string_view ChoosePageModel::Intro() const
{
    return ShellText(m_variant == ChooseVariant::Archive ? text_id::kChooseArchiveIntro
                                                         : text_id::kChooseFolderIntro);
}

std::u16string_view ChoosePageModel::Prompt() const
{
    return ShellText(m_variant == ChooseVariant::Archive ? text_id::kChooseArchivePrompt
                                                         : text_id::kChooseFolderPrompt);
}

std::u16string_view ChoosePageModel::OkLabel() const
{
    return ShellText(m_variant == ChooseVariant::Archive ? text_id::kNextButton
                                                         : text_id::kFinishButton);
}

std::u16string_view ChoosePageModel::HistoryKey() const
{
    return m_variant == ChooseVariant::Archive ? kArchiveHistoryKey : kDestinationHistoryKey;
}

std::uint32_t ChoosePageModel::HelpId() const
{
    return m_variant == ChooseVariant::Archive ? 28 : 29;
}

std::u16string ChoosePageModel::Clipped(std::u16string_view text)
{
    // Keeps the first 260 units, one more than ReadHistory keeps. A 300-unit text comes back as
    // its first 260 units.
    return std::u16string(text.substr(0, kMaxPathLength));
}

ChoosePageModel::Check ChoosePageModel::CheckOk(std::u16string_view text) const
{
    Check check;
    // An empty text is refused before any detection is tried, with the message that matches the
    // variant.
    if (text.empty()) {
        check.messageId = m_variant == ChooseVariant::Archive ? text_id::kArchiveNameEmpty
                                                              : text_id::kFolderNameEmpty;
        return check;
    }
    if (m_variant == ChooseVariant::Archive) {
        std::uint32_t type = archive_type::kUnknown;
        // Any exception raised while the engine is set up or the file is probed counts as an
        // unknown type. The page then shows the 113 refusal instead of letting the exception leave
        // CheckOk.
        try {
            (void)FileSystem();
            // A fresh root object is made for each check and released when `root` leaves the try
            // block.
            const ZevPtr<ZevRootObject> root = CreateRootObject(0, u"brevant");
            const ZevString path(text);
            type = DetectArchiveType(root.get(), path.c_str(), nullptr);
        } catch (...) {
            type = archive_type::kUnknown;
        }
        if (type == archive_type::kUnknown) {
            check.messageId = text_id::kArchiveMissing;
            return check;
        }
    }
    check.accepted = true;
    return check;
}

void ChoosePageModel::Remember(std::u16string_view text) const
{
    // The current history is read back from the registry and the text is moved to its front. The
    // result is then rewritten from entry "0", so the text always lands in entry "0" unless that
    // write fails.
    WriteHistory(m_registry, HistoryKey(), MoveToTop(History(), text));
}

} // namespace zev::shell
