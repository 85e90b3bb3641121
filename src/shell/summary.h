// The summary shown after an operation, without a toolkit: which icon, which texts and whether
// the open-folder box is shown and checked, all read from the progress listener that watched
// the operation. Also the about box that the summary offers.
#pragma once

#include "cmndlg/progress.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zev::shell {

// Control ids of the summary (object names "ctl<id>" in the Qt view).
namespace summary_ctl {
constexpr int kOk = 1, kClose = 2, kHelp = 9;
constexpr int kAbout = 217;
constexpr int kStatus = 220, kCount = 221, kDetail = 222, kWhere = 223, kLocation = 224;
constexpr int kOpenFolder = 225, kDetails = 226, kAuthentication = 228, kBanner = 231;
constexpr int kSuccessIcon = 232, kErrorIcon = 233;
} // namespace summary_ctl

// Detail record types the summary tells apart.
namespace record_type {
constexpr std::uint64_t kLoad = 10;
constexpr std::uint64_t kExtract = 12;
constexpr std::uint64_t kSave = 14;
} // namespace record_type

// Number of path elements: the separators ('\\' or '/') that are not the last character, plus 1.
std::size_t PathElementCount(std::u16string_view path);

// True for the desktop itself or a folder directly on it: `location` starts with `desktop`
// (letter case included) at a component boundary and has at most one element more.
bool IsOnDesktop(std::u16string_view location, std::u16string_view desktop);

struct SummaryModel {
    enum class Form { Wizard, Viewer }; // dialog 112 / 205
    enum class Kind { Failure, Extraction, Creation };

    Form form = Form::Wizard;
    Kind kind = Kind::Failure;
    bool success = false; // icon 232 when set, else 233

    std::u16string title;  // 6007
    std::u16string status; // 220
    // An empty text means the control is hidden.
    std::u16string detail;         // 222
    std::u16string authentication; // 228
    std::u16string count;          // 221
    std::u16string where;          // 223
    std::u16string location;       // 224 (and the location of the operation)
    std::u16string openLabel;      // 225
    bool openChecked = false;      // 225

    std::uint32_t helpId = 7;

    // The items that failed, "name : reason" each (the terminal lists them; the window's
    // details button stays hidden).
    std::vector<std::u16string> failures;

    // Builds the summary of what `listener` collected. `desktop` is the desktop folder (the
    // open-folder box is unchecked for it and for folders directly on it).
    static SummaryModel Make(ZevCmnProgressListener *listener, Form form,
                             std::u16string_view desktop);

    // The folder that closing the summary opens: none when the box is unchecked; the folder that
    // holds the archive after a creation; the location itself after an extraction.
    std::u16string FolderToOpen() const;
};

// The desktop folder of the session (empty when there is none).
std::u16string DesktopFolder();

// Brevant's new-version server, from the setting BREVANT_NVC_SERVER ("host" or "host:port");
// nothing when it is unset or malformed. Brevant offers the check only when it is set: the
// dialogs library holds no server of its own.
struct UpdateServer {
    std::string host;
    std::uint16_t port = 80;
};
std::optional<UpdateServer> UpdateServerSetting();
// What Brevant asks the server.
inline constexpr std::string_view kUpdatePath = "/nvc/brevant.txt";
inline constexpr std::string_view kProductId = "brevant-fr";
inline constexpr std::uint32_t kVersionNumber = 100;

// The about box: our rich-text document under text 6006, with the "&Licence" button opening
// `licence.rtf` next to the program, and the new-version check when a server is set. Returns
// what zevDisplayAbout returns.
std::uint32_t ShowAboutBox();

// The licence file next to the running program.
std::u16string LicenceFilePath();

// The about text (a rich-text document, UTF-8).
std::string_view AboutText();

} // namespace zev::shell
