// The French texts of the dialogs library, addressed by number, and the placeholder filler.
//
// Numbered texts keep their placeholders ("%ls", "%lu", "%u"); Format replaces them in order.
// The captions and button labels of the dialogs, which have no number, are named constants.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

namespace zev::cmndlg {

// The text numbered `id`, or an empty view for a number that has none.
std::u16string_view Text(std::uint32_t id);

// `text` with its placeholders ("%ls", "%lu", "%u", "%I64u") replaced by `args` in order; a
// placeholder without an argument becomes empty.
std::u16string Format(std::u16string_view text, std::initializer_list<std::u16string_view> args);
inline std::u16string FormatText(std::uint32_t id, std::initializer_list<std::u16string_view> args)
{
    return Format(Text(id), args);
}

// Dialog texts longer than 260 characters are cut at 259.
std::u16string CutDialogText(std::u16string text);

std::u16string ToU16(std::string_view utf8);
std::string ToUtf8(std::u16string_view text);
std::u16string Number(std::uint64_t value);

// Numbers of the terminal front end's own texts.
namespace text_id {
constexpr std::uint32_t kPasswordHint = 901; // the buttons of the password dialog
constexpr std::uint32_t kFileMissing = 902;  // "%ls" the path typed
constexpr std::uint32_t kCloseHint = 903;    // the about box's close key
constexpr std::uint32_t kReplaceKeys = 904;  // the replace question's answers
constexpr std::uint32_t kCheckVersionKey = 905;
constexpr std::uint32_t kLicenceKey = 906;
} // namespace text_id

namespace ui {
// Captions.
inline constexpr std::u16string_view kPasswordCaption = u"Mot de passe";
inline constexpr std::u16string_view kDiskCaption = u"Insérer une disquette";
inline constexpr std::u16string_view kAboutCaption = u"À propos";
inline constexpr std::u16string_view kWaitCaption = u"Veuillez patienter…";
inline constexpr std::u16string_view kDetailsCaption = u"Erreurs et avertissements";
// Labels of the password dialog (our own wording: the dialog layout is free).
inline constexpr std::u16string_view kPasswordFor = u"Entrez le mot de passe pour :";
inline constexpr std::u16string_view kPasswordLabel = u"Mot de passe :";
inline constexpr std::u16string_view kConfirmLabel = u"Confirmez le mot de passe :";
inline constexpr std::u16string_view kLocationLabel = u"Emplacement :";
// Buttons.
inline constexpr std::u16string_view kOk = u"OK";
inline constexpr std::u16string_view kCancel = u"Annuler";
inline constexpr std::u16string_view kHelp = u"Aide";
inline constexpr std::u16string_view kSkip = u"&Ignorer";
inline constexpr std::u16string_view kSkipAll = u"Ignorer &tout";
inline constexpr std::u16string_view kBrowse = u"Parcourir...";
inline constexpr std::u16string_view kYes = u"&Oui";
inline constexpr std::u16string_view kAlways = u"&Toujours";
inline constexpr std::u16string_view kNo = u"&Non";
inline constexpr std::u16string_view kNever = u"&Jamais";
inline constexpr std::u16string_view kRenameMode = u"Reno&mmer";
inline constexpr std::u16string_view kLicence = u"&Licence";
inline constexpr std::u16string_view kCheckVersion =
    u"&Vérifier si une nouvelle version est disponible";
inline constexpr std::u16string_view kBack = u"< &Précédent";
inline constexpr std::u16string_view kFinish = u"&Terminer";
// The file types of the archive browser, label and patterns in pairs.
inline constexpr std::u16string_view kArchiveFilters[][2] = {
    {u"ZIP Files (*.ZIP)", u"*.ZIP"},
    {u"ZevSFX Files (*.EXE)", u"*.EXE"},
    {u"Encoded Files (*.UUE;*.XXE;*.HQX)", u"*.UUE;*.XXE;*.HQX"},
    {u"TAR and Gzip Files (*.TAR;*.TGZ;*.GZ)", u"*.TAR;*.GZ;*.TGZ"},
    {u"Cabinet Files (*.CAB)", u"*.CAB"},
    {u"RAR Files (*.RAR)", u"*.RAR"},
    {u"Bzip2 Files (*.BZ2)", u"*.BZ2"},
    {u"Java Archive Files", u"*.JAR"},
    {u"All Archive Files "
     u"(*.ZIP;*.EXE;*.UUE;*.XXE;*.HQX;*.TAR;*.GZ;*.TGZ;*.CAB;*.RAR;*.BZ2;*.JAR)",
     u"*.ZIP;*.EXE;*.UUE;*.XXE;*.HQX;*.TAR;*.GZ;*.TGZ;*.CAB;*.RAR;*.BZ2;*.JAR"},
    {u"All Files", u"*.*"},
};
} // namespace ui

} // namespace zev::cmndlg
