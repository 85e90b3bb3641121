// The summary's rules and the about box.
#include "shell/summary.h"

#include <algorithm>
#include <cstdlib>
#include <vector>

#include "cmndlg/cmndlg.h"
#include "foundation/buffer.h"
#include "foundation/utf16_string.h"
#include "shell/brevant_command_line.h"
#include "shell/brevant_texts.h"

#include <array>
#include <filesystem>

namespace zev::shell {

namespace {

bool isSeparator(char16_t c)
{
    return c == u'/' || c == u'\\';
}

// Walks only the top-level records and skips load records, so the first extract or save record
// names the operation's target; returns null when the listener has no details.
const DetailRecord *firstOperationRecord(ZevCmnProgressListener *listener)
{
    ZevActionDetails *details = ZevQuery<ZevActionDetails>(listener);
    if (!details)
        return nullptr;
    for (const DetailRecord *record = details->FirstRecord(); record;
         record = details->NextSibling(record)) {
        if (record->type != record_type::kLoad)
            return record;
    }
    return nullptr;
}

// The items that failed, each once, with the reason of its first failing record. Every record
// that names something counts (an item's copy, its check, the loading of the archive) but the
// phases of extracting and saving, whose name is the destination.
std::vector<std::u16string> failedItems(ZevCmnProgressListener *listener)
{
    // At most 50 names get a line. Further distinct names are only counted, so 53 failures give 50
    // lines plus one line carrying 3.
    constexpr std::size_t kShown = 50;
    std::vector<std::u16string> lines;
    ZevActionDetails *details = listener ? ZevQuery<ZevActionDetails>(listener) : nullptr;
    if (!details)
        return lines;
    std::vector<std::u16string> names;
    std::uint64_t more = 0;
    auto namesAnItem = [](std::uint64_t type) {
        return type != record_type::kExtract && type != record_type::kSave && type != 11;
    };
    // Depth-first preorder using an explicit stack: the roots and each child list are pushed in
    // reverse, so the pops come back in document order. Roots A and B, with A holding A1 and A2,
    // are visited as A, A1, A2, B.
    std::vector<const DetailRecord *> pending;
    for (const DetailRecord *r = details->FirstRecord(); r; r = details->NextSibling(r))
        pending.push_back(r);
    std::reverse(pending.begin(), pending.end());
    while (!pending.empty()) {
        const DetailRecord *record = pending.back();
        pending.pop_back();
        std::vector<const DetailRecord *> children;
        for (const DetailRecord *c = details->FirstChild(record); c; c = details->NextSibling(c))
            children.push_back(c);
        pending.insert(pending.end(), children.rbegin(), children.rend());
        // Skips successful records (result 0), records rejected by namesAnItem, and records
        // without a name.
        if (record->result == 0 || !namesAnItem(record->type) || record->name.Empty())
            continue;
        const std::u16string name(record->name.View());
        // A name is listed once, with the reason from its first failing record in visiting order;
        // later reasons for the same name are dropped.
        if (std::find(names.begin(), names.end(), name) != names.end())
            continue;
        names.push_back(name);
        if (lines.size() >= kShown) {
            ++more;
            continue;
        }
        lines.push_back(name + u" : " + ErrorReason(record->result));
    }
    if (more != 0)
        lines.push_back(FormatNumber(ShellText(text_id::kMoreFailures), more));
    return lines;
}

// The folder that holds `path` (its text up to the last separator; "/" for a top-level name).
std::u16string parentFolder(std::u16string_view path)
{
    // Trailing separators are removed, but a lone "/" is kept. "/home/me/a.zip" gives "/home/me",
    // "/a.zip" gives "/", and "a.zip" gives an empty string.
    while (path.size() > 1 && isSeparator(path.back()))
        path.remove_suffix(1);
    const auto at = path.find_last_of(u"/\\");
    if (at == std::u16string_view::npos)
        return {};
    return std::u16string(path.substr(0, at == 0 ? 1 : at));
}

// clang-format off
// Our about text: a small rich-text document (Windows-1252 escapes for the accented letters).
constexpr std::string_view kAboutRtf =
    "{\\rtf1\\ansi\\ansicpg1252\\deff0{\\fonttbl{\\f0\\fswiss Sans;}}\\f0\\fs20\n"
    "{\\b Qarvex\\'ae Reader}\\par\n"
    "Brevant 0.1\\par\n"
    "\\par\n"
    "D\\'e9compresse les archives ZIP (et tar, gzip, bzip2, LHA, ARJ, CAB, RAR) "
    "dans le dossier de votre choix, v\\'e9rifie leur authenticit\\'e et r\\'e9sume "
    "ce qui a \\'e9t\\'e fait.\\par\n"
    "\\par\n"
    "Ce programme est fourni tel quel, sans aucune garantie. Consultez la licence "
    "(bouton Licence) pour les conditions d'utilisation.\\par\n"
    "}\n";
// clang-format on

} // namespace

std::size_t PathElementCount(std::u16string_view path)
{
    // A separator in the last position is not counted. "/home/me/Desktop" and "/home/me/Desktop/"
    // both give 4, and an empty path gives 1.
    std::size_t count = 1;
    for (std::size_t i = 0; i + 1 < path.size(); ++i)
        if (isSeparator(path[i]))
            ++count;
    return count;
}

bool IsOnDesktop(std::u16string_view location, std::u16string_view desktop)
{
    if (desktop.empty() || location.substr(0, desktop.size()) != desktop)
        return false;
    // "/home/me/Desktop2" starts with "/home/me/Desktop" but is not on the desktop.
    if (location.size() > desktop.size() && !isSeparator(desktop.back()) &&
        !isSeparator(location[desktop.size()]))
        return false;
    // Accepts the desktop itself or a direct child. With desktop "/home/me/Desktop" (4 elements),
    // "/home/me/Desktop/out" (5) is on it, but "/home/me/Desktop/a/b" (6) is not.
    const std::size_t elements = PathElementCount(location);
    const std::size_t base = PathElementCount(desktop);
    return elements == base || elements == base + 1;
}

SummaryModel SummaryModel::Make(ZevCmnProgressListener *listener, Form form,
                                std::u16string_view desktop)
{
    SummaryModel m;
    m.form = form;
    m.title = ShellText(text_id::kSummaryTitle);
    // Failures are collected before the operation record is looked up, so even the Failure form
    // lists them.
    m.failures = failedItems(listener);
    const DetailRecord *record = listener ? firstOperationRecord(listener) : nullptr;
    // Without an operation record the model is a plain failure with nothing offered to open.
    if (!record) {
        m.kind = Kind::Failure;
        m.success = false;
        m.status = ShellText(text_id::kOperationFailed);
        m.detail = ShellText(text_id::kTryAgain);
        m.openChecked = false;
        return m;
    }
    const std::u16string target(record->name.View());
    m.location = target;
    m.openChecked = true;
    const bool noErrors = listener->NoErrors();
    const std::uint64_t processed = listener->ProcessedCount();
    // A save record means an archive was created. Success also requires the listener to report no
    // errors, and a failed save clears the location, so FolderToOpen returns an empty string.
    if (record->type == record_type::kSave) {
        m.kind = Kind::Creation;
        if (record->result == 0) {
            m.status = ShellText(text_id::kZipCreated);
            m.count = FormatNumber(ShellText(text_id::kCompressedCount), processed);
            m.where = ShellText(text_id::kCreatedWhere);
            m.openLabel = ShellText(text_id::kOpenArchiveFolder);
            m.success = noErrors;
            if (!noErrors)
                m.detail = ShellText(text_id::kCreationWarnings);
        } else {
            m.success = false;
            m.status = ShellText(text_id::kZipNotCreated);
            m.count = ShellText(text_id::kCreationWarnings);
            m.location.clear();
            m.openChecked = false;
        }
        return m;
    }
    m.kind = Kind::Extraction;
    m.success = noErrors;
    m.status = ShellText(noErrors ? text_id::kExtractionDone : text_id::kExtractionFailed);
    if (!noErrors)
        m.detail = ShellText(text_id::kExtractionWarnings);
    // A target on the desktop, or directly below it, keeps its open label but starts unchecked.
    if (IsOnDesktop(target, desktop))
        m.openChecked = false;
    if (!listener->AuthenticationChecked())
        m.authentication = ShellText(text_id::kAuthNone);
    else if (listener->NoAuthenticationFailures())
        m.authentication = ShellText(text_id::kAuthValid);
    else
        m.authentication = ShellText(text_id::kAuthInvalid);
    m.count = FormatNumber(ShellText(text_id::kExtractedCount), processed);
    // When nothing was extracted there is no location or open label, so FolderToOpen returns an
    // empty string.
    if (processed != 0) {
        m.where = ShellText(text_id::kExtractedWhere);
        m.openLabel = ShellText(text_id::kOpenExtractedFolder);
    } else {
        m.location.clear();
        m.openChecked = false;
    }
    return m;
}

// A created archive opens the folder that holds it, while an extraction opens the target folder
// itself. An empty result means there is nothing to open.
std::u16string SummaryModel::FolderToOpen() const
{
    if (!openChecked || openLabel.empty() || location.empty())
        return {};
    return kind == Kind::Creation ? parentFolder(location) : location;
}

std::u16string DesktopFolder()
{
    std::array<char, 260> path{};
    if (zevSHGetFolderPath(nullptr, folder_id::kDesktopDirectory, nullptr, 0, path.data()) !=
        kStatusOk)
        return {};
    // The last byte is forced to NUL, so the UTF-8 conversion stops inside the 260-byte buffer.
    path.back() = '\0';
    return std::u16string(ZevString::FromUtf8(path.data()).View());
}

std::string_view AboutText()
{
    return kAboutRtf;
}

std::u16string LicenceFilePath()
{
    // If ModuleFilePath is empty, the parent path is empty too and the result is just the relative
    // "license.rtf".
    const std::filesystem::path program(ModuleFilePath());
    const std::filesystem::path licence = program.parent_path() / "license.rtf";
    return std::u16string(ZevString::FromUtf8(licence.string()).View());
}

// The value is host[:port], split at the last colon, with port 80 when no colon appears.
// "host:8080" gives port 8080, while "host:", "host:0", "host:70000" and ":8080" all give no
// server.
std::optional<UpdateServer> UpdateServerSetting()
{
    const char *setting = std::getenv("BREVANT_NVC_SERVER");
    if (!setting || !*setting)
        return std::nullopt;
    UpdateServer server{setting, 80};
    const std::size_t colon = server.host.rfind(':');
    if (colon != std::string::npos) {
        const std::string port = server.host.substr(colon + 1);
        char *end = nullptr;
        const unsigned long n = std::strtoul(port.c_str(), &end, 10);
        if (port.empty() || !end || *end != '\0' || n == 0 || n > 65535)
            return std::nullopt;
        server.port = static_cast<std::uint16_t>(n);
        server.host.resize(colon);
    }
    if (server.host.empty())
        return std::nullopt;
    return server;
}

std::uint32_t ShowAboutBox()
{
    // With terminated set, the length counts one byte past the view, so the buffer carries the
    // terminating NUL that follows the characters.
    auto bytes = [](std::string_view s, bool terminated) {
        ZevBuffer b;
        b.Assign(s.data(), static_cast<std::uint32_t>(s.size() + (terminated ? 1 : 0)));
        return b;
    };
    ZevBuffer text = bytes(kAboutRtf, false);
    // The title is handed over with its terminating NUL.
    const std::string title = ShellTextUtf8(text_id::kAboutTitle);
    // The variant with an update server is chosen only when the environment setting parses;
    // otherwise the plain about box is shown.
    if (const auto server = UpdateServerSetting())
        return zevDisplayAboutWithNVC(std::move(text), bytes(title, true), 3,
                                      ZevString(LicenceFilePath()), bytes(server->host, true),
                                      bytes(kUpdatePath, true), server->port,
                                      bytes(kProductId, true), kVersionNumber);
    return zevDisplayAbout(std::move(text), bytes(title, true), 3, ZevString(LicenceFilePath()));
}

} // namespace zev::shell
