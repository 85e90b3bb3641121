// The rules of the dialogs, without any toolkit: which texts they show, what they accept and what
// they answer. The Qt and terminal front ends are thin views over these models.
#pragma once

#include "foundation/file_status.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace zev::cmndlg {

// End values of the dialogs (the ids of the buttons that end them).
namespace end_id {
constexpr int kOk = 1;
constexpr int kCancel = 2;
constexpr int kSkipAll = 215;
constexpr int kSkip = 217;
} // namespace end_id

// Control ids (object names "ctl<id>" in the Qt views).
namespace ctl {
constexpr int kOk = 1, kCancel = 2, kHelp = 9;
constexpr int kPasswordItem = 219, kConfirmLabel = 220, kConfirmEdit = 221, kPasswordEdit = 222;
constexpr int kSkipAll = 215, kSkip = 217;
constexpr int kLocationEdit = 223, kBrowse = 224, kDiskPrompt = 225;
constexpr int kAlways = 203, kNever = 204, kRenameToggle = 205, kNewName = 206;
constexpr int kFolderText = 207, kItemName = 208, kQuestion = 209, kExistingIcon = 210;
constexpr int kExistingInfo = 211, kComplement = 212, kIncomingIcon = 213, kIncomingInfo = 214;
constexpr int kYes = 6, kNo = 7;
constexpr int kPhaseText = 228, kItemText = 229, kPhaseBar = 230, kItemBar = 231;
constexpr int kAboutText = 233, kCheckVersion = 240, kLicence = 241, kBanner = 242;
constexpr int kBack = 12323, kFinish = 12325;
} // namespace ctl

// The password prompt.
class PasswordModel {
public:
    static constexpr int kMaxLength = 260;

    PasswordModel(std::u16string_view itemName, bool confirm, bool enforceMinimum,
                  int minimumLength);

    // Static 219: the item's name, or "tous les fichiers".
    const std::u16string &ItemLabel() const { return m_itemLabel; }
    // Label 220 and edit 221.
    bool ShowsConfirmation() const { return m_confirm; }

    struct Check {
        bool accepted = false;
        std::uint32_t messageId = 0; // 126 to 130 when refused
        std::u16string message;
        int focus = 0; // the control that gets the focus when refused
    };
    // What pressing OK does with password `p` and confirmation `c`.
    Check CheckOk(std::u16string_view p, std::u16string_view c) const;
    // The dialog's answer for an end value: OK 0, "Ignorer" 1, "Ignorer tout" 2, closed 4, any
    // other value unchanged.
    static std::uint32_t ResultOf(int endValue);

private:
    std::u16string m_itemLabel;
    bool m_confirm;
    bool m_enforceMinimum;
    int m_minimumLength;
};

// The prompt for the next part of a split archive.
class DiskModel {
public:
    static constexpr std::uint32_t kLastPart = 0xFFFFFFFF;
    DiskModel(std::uint32_t partNumber, bool writing) : m_part(partNumber), m_writing(writing) {}
    // Static 225: text 134, 132 or 131.
    std::u16string Prompt() const;
    static bool OkEnabled(std::u16string_view location) { return !location.empty(); }
    // The location stored on OK (at most 260 characters).
    static std::u16string Accepted(std::u16string_view location);

private:
    std::uint32_t m_part;
    bool m_writing;
};

// The replace confirmation: existing is what lies at the destination, incoming the new item.
class ReplaceModel {
public:
    ReplaceModel(std::u16string_view destination, const ZevStat &existing, const ZevStat &incoming,
                 std::int32_t action);

    std::u16string Title() const;                                     // 116, or 115 in rename mode
    const std::u16string &FolderText() const { return m_folderText; } // 207
    const std::u16string &ItemName() const { return m_itemName; }     // 208, the rename start
    std::u16string Question() const;                                  // 209
    std::u16string Complement() const;                                // 212
    const std::u16string &ExistingInfo() const { return m_existingInfo; } // 211
    const std::u16string &IncomingInfo() const { return m_incomingInfo; } // 214
    std::u16string RenameButton() const; // 205: 112, or 113 in rename mode
    std::uint32_t FolderTextId() const { return m_folderTextId; }
    bool ExistingIsFolder() const { return m_existingFolder; }
    bool IncomingIsFolder() const { return m_incomingFolder; }
    std::uint32_t ExistingAttributes() const { return m_existingAttributes; }
    std::uint32_t IncomingAttributes() const { return m_incomingAttributes; }

    bool RenameMode() const { return m_renameMode; }
    void ToggleRenameMode() { m_renameMode = !m_renameMode; }
    // OK in rename mode: the typed name is valid and differs, ignoring case, from the start name.
    bool RenameAcceptable(std::u16string_view typed) const;
    // The new name answered with result 9.
    std::u16string NewName(std::u16string_view typed) const;

    // Trimmed of white space; not empty, not starting with '.', none of *\/:?"<>|.
    static bool ValidName(std::u16string_view name);
    static std::u16string Trimmed(std::u16string_view name);

private:
    std::u16string m_itemName;
    std::u16string m_folderPart; // the destination up to and including the last separator
    std::u16string m_folderText;
    std::u16string m_existingInfo;
    std::u16string m_incomingInfo;
    std::uint32_t m_folderTextId = 117;
    std::uint32_t m_existingAttributes = 0;
    std::uint32_t m_incomingAttributes = 0;
    bool m_existingFolder = false;
    bool m_incomingFolder = false;
    bool m_appendSlash = false;
    bool m_renameMode = false;
};

// Size and time as the dialogs show them (the process's locale; "(inconnu)" when unknown).
std::u16string FormatSize(std::uint64_t size);
std::u16string FormatTime(ZevTime time);

// The about box.
struct AboutLayout {
    bool flatText = false;      // bit 0
    bool licenceButton = false; // bit 1
    bool checkButton = false;   // bit 2
};
AboutLayout AboutLayoutOf(std::uint32_t flags);
// The about text as plain text: rich text ("{\rtf") loses its control words and groups.
std::u16string AboutPlainText(std::string_view bytes);

// The message box that reports a new-version check result.
struct VersionMessage {
    std::uint32_t textId = 154;
    std::uint32_t captionId = 161;
    bool offersPage = false; // result 0: OK opens the page
};
VersionMessage VersionMessageFor(std::uint32_t result);
// Only web addresses are opened: a server must not make the desktop open a local file or program.
bool IsWebAddress(std::u16string_view page);

// The help page for a help file and context id: "<page>#<id>", or empty when Help is disabled.
// A help file naming an .html page is used as it is; otherwise the page is
// share/brevant/help/index.html next to the help file or the program (`programDir`).
std::string HelpTarget(const char *helpFile, std::uint32_t helpId, const std::string &programDir);
// The folder of the running program.
std::string ProgramDirectory();

} // namespace zev::cmndlg
