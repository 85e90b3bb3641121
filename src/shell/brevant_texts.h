// Brevant's string table: every French text of the program's own windows and messages, addressed
// by its number, quoted as stored (placeholders included).
//
// The same number names the same text in every window (the viewer, the wizard pages, the
// summary). Texts that are dialog captions or control labels without a number of their own are
// named constants below the table.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace zev::shell {

// Text numbers.
namespace text_id {
constexpr std::uint32_t kBrowseFolderTitle = 101;    // "Parcourir le dossier"
constexpr std::uint32_t kAuthInvalid = 102;          // invalid authenticity information
constexpr std::uint32_t kPasswordTwice = 103;        // password page: confirmation empty
constexpr std::uint32_t kPasswordMinimum = 104;      // password page: "%u" the minimum
constexpr std::uint32_t kPasswordMismatch = 105;     // password page: the two differ
constexpr std::uint32_t kPasswordNoneQuestion = 106; // password page: both empty
constexpr std::uint32_t kPasswordMissing = 107;      // password page: only confirmation
constexpr std::uint32_t kChooseArchiveIntro = 108;   // choose page, archive variant, 212
constexpr std::uint32_t kChooseArchivePrompt = 109;  // choose page, archive variant, 214
constexpr std::uint32_t kToolbarLabels = 110;        // viewer toolbar labels, NUL-separated
constexpr std::uint32_t kChooseFolderIntro = 111;    // choose page, destination variant, 212
constexpr std::uint32_t kChooseFolderPrompt = 112;   // choose page, destination variant, 214
constexpr std::uint32_t kArchiveMissing = 113;       // not an archive we can read
constexpr std::uint32_t kArchiveNameEmpty = 114;     // no archive name typed
constexpr std::uint32_t kFolderNameEmpty = 115;      // no folder name typed
constexpr std::uint32_t kBrowseArchiveTitle = 116;   // the archive browser's title
constexpr std::uint32_t kViewerLoadError = 117;      // the viewer could not load the archive
constexpr std::uint32_t kNextButton = 119;           // "&Suivant >"
constexpr std::uint32_t kFinishButton = 120;         // "&Terminer"
constexpr std::uint32_t kZipCreated = 121;
constexpr std::uint32_t kZipNotCreated = 122;
constexpr std::uint32_t kExtractionDone = 123;
constexpr std::uint32_t kExtractionFailed = 124;
constexpr std::uint32_t kCreationWarnings = 125;
constexpr std::uint32_t kExtractionWarnings = 126;
constexpr std::uint32_t kCompressedCount = 127; // "%I64u" the count
constexpr std::uint32_t kExtractedCount = 128;  // "%I64u" the count
constexpr std::uint32_t kCreatedWhere = 129;
constexpr std::uint32_t kExtractedWhere = 130;
constexpr std::uint32_t kOpenArchiveFolder = 131;
constexpr std::uint32_t kOpenExtractedFolder = 132;
constexpr std::uint32_t kAuthNone = 133;
constexpr std::uint32_t kAuthValid = 134;
constexpr std::uint32_t kFolderNotFile = 136;       // viewer: a file was named
constexpr std::uint32_t kPasswordSetupFailed = 137; // adding: the password was not taken
constexpr std::uint32_t kViewerTitleSuffix = 138;   // "Afficheur de fichier .zip"
constexpr std::uint32_t kTipExtract = 142;
constexpr std::uint32_t kTipOpen = 143;
constexpr std::uint32_t kTipDelete = 144;
constexpr std::uint32_t kTipUp = 145;
constexpr std::uint32_t kTipBack = 146;
constexpr std::uint32_t kOperationFailed = 147;
constexpr std::uint32_t kTryAgain = 148;
constexpr std::uint32_t kProductName = 6000; // the caption of every message
constexpr std::uint32_t kChooseArchiveTitle = 6002;
constexpr std::uint32_t kChooseFolderTitle = 6003;
constexpr std::uint32_t kCommandLineError = 6004;
constexpr std::uint32_t kInternalError = 6005;
constexpr std::uint32_t kAboutTitle = 6006;
constexpr std::uint32_t kSummaryTitle = 6007;
// Ours: the modes this version does not offer yet.
constexpr std::uint32_t kModeNotAvailable = 6900;
constexpr std::uint32_t kDisplayFallback = 6901; // "%ls" the display
constexpr std::uint32_t kNoDisplay = 6902;       // "%ls" the display
constexpr std::uint32_t kFailedItems = 6903;     // the summary's list of failures
constexpr std::uint32_t kMoreFailures = 6904;    // "%I64u" how many more
constexpr std::uint32_t kErrorNumber = 6905;     // "%u" a code without a text of its own
// A list file that cannot serve: "%ls" its name; "%I64u" where the faulty record starts.
constexpr std::uint32_t kListUnreadable = 6906;
constexpr std::uint32_t kListEmpty = 6907;
constexpr std::uint32_t kListCut = 6908;
constexpr std::uint32_t kListDamaged = 6909;
constexpr std::uint32_t kReasonBase = 10000; // + an engine error code: why an item failed
} // namespace text_id

// The text of number `id`; empty for an unknown number.
std::u16string_view ShellText(std::uint32_t id);

// The same as UTF-8.
std::string ShellTextUtf8(std::uint32_t id);

// `text` with its first "%u" (or "%I64u") replaced by `value` in decimal, its digits grouped as
// the user's locale groups them.
std::u16string FormatNumber(std::u16string_view text, std::uint64_t value);

// `text` with its first "%ls" replaced by `value`.
std::u16string FormatText(std::u16string_view text, std::u16string_view value);

// Why an item failed, for an engine error code ("Erreur 1234" for a code without a text).
std::u16string ErrorReason(std::int32_t code);

// The text a button or label shows without its '&' mnemonic marks ("&&" stays one '&').
std::u16string WithoutMnemonic(std::u16string_view text);

// Captions and labels of the wizard pages and the summary that have no number.
inline constexpr std::u16string_view kPasswordPageTitle =
    u"Entrer un mot de passe pour crypter les fichiers";
inline constexpr std::u16string_view kBackButton = u"< &Pr\u00e9c\u00e9dent";
inline constexpr std::u16string_view kCancelButton = u"Annuler";
inline constexpr std::u16string_view kHelpButton = u"Aide";
inline constexpr std::u16string_view kBrowseButton = u"P&arcourir...";
inline constexpr std::u16string_view kCloseButton = u"Fermer";
inline constexpr std::u16string_view kOkButton = u"OK";
inline constexpr std::u16string_view kDetailsButton = u"&D\u00e9tails...";
inline constexpr std::u16string_view kAboutButton = u"\u00c0 &propos de...";
inline constexpr std::u16string_view kPasswordLabel = u"&Mot de passe :";
inline constexpr std::u16string_view kConfirmLabel = u"&Confirmer le mot de passe :";

// The maker's web address in the authenticity texts.
inline constexpr std::u16string_view kWebAddress = u"https://brevant.example.org";

} // namespace zev::shell
