// Folders of the user's session (the XDG folders) and the extraction destination that
// the library proposes for an archive.
#pragma once

#include "io/file_system.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zev::cmndlg {

// The folders of the session, as absolute UTF-8 paths without a trailing '/' (temp keeps its
// '/'). Empty when they cannot be had (no home folder).
struct SessionFolders {
    std::string home;
    std::string documents;     // XDG_DOCUMENTS_DIR of user-dirs.dirs, else ~/Documents
    std::string desktop;       // XDG_DESKTOP_DIR, else ~/Desktop
    std::string internetCache; // $XDG_CACHE_HOME, else ~/.cache: where browsers keep downloads
    std::string config;        // $XDG_CONFIG_HOME, else ~/.config
    std::string data;          // $XDG_DATA_HOME, else ~/.local/share
    std::string temp;          // the file-system object's temporary folder

    // From the environment now; `fs` gives the temporary folder.
    static SessionFolders FromEnvironment(ZevFileSystem &fs);
};

// The folder of a folder id (folder_id in cmndlg.h); nothing for an unknown id or an empty
// folder.
std::optional<std::string> FolderPath(int folder, const SessionFolders &places);

// 5 when `path` lies on a removable medium, under the browser cache, in a folder named "Cache"
// or under the temporary folder; else 6. Throws what the file-system object throws.
std::uint32_t IsInSessionFolder(std::u16string_view path, const SessionFolders &places,
                                ZevFileSystem &fs);

// The destination of zevMakeDestinationFromArchive: 5 or 6 with `destination` set, else 4.
std::uint32_t MakeDestination(std::u16string_view archivePath, const SessionFolders &places,
                              ZevFileSystem &fs, std::u16string &destination);

// The library's registration entries (HKEY_CLASSES_ROOT).
inline constexpr std::u16string_view kLibraryAppId = u"{34E0CC30-D5B5-4A5A-9022-0A56EA8733E2}";
inline constexpr std::u16string_view kLibraryAppIdKey =
    u"AppID\\{34E0CC30-D5B5-4A5A-9022-0A56EA8733E2}";
inline constexpr std::u16string_view kLibraryDllKey = u"AppID\\ZevCmnDlg.DLL";

} // namespace zev::cmndlg
