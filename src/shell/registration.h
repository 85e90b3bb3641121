// The registration switches of Brevant: "RegServer" and "UnregServer".
//
// Registering writes the program's application identifier entries in the registry stand-in
// (HKEY_CLASSES_ROOT\AppID) and installs a desktop entry that declares the archive types Brevant
// opens, so that file managers offer it; unregistering removes both again. HKEY_CLASSES_ROOT\AppID
// itself is shared with other programs and is never removed.
#pragma once

#include "platform/registry/registry.h"
#include "shell/brevant_command_line.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace zev::shell {

inline constexpr std::u16string_view kAppId = u"{7969398D-9E52-4DD7-8E20-F167042AAC24}";
inline constexpr std::u16string_view kAppIdName = u"QarvexExpress";
inline constexpr std::u16string_view kAppIdKey = u"AppID\\{7969398D-9E52-4DD7-8E20-F167042AAC24}";
inline constexpr std::u16string_view kAppExeKey = u"AppID\\QarvexExpress.EXE";

// Status codes: 0 for success, otherwise the failing registry or file status n as the system's
// status form 0x80070000 | n (negative as an int). As a process exit code only the low eight
// bits survive, which are n itself for every status the stand-ins produce below 256.
constexpr std::int32_t StatusFromError(std::int32_t error)
{
    return error == 0 ? 0 : static_cast<std::int32_t>(0x80070000u | (error & 0xFFFF));
}

enum class RegistrationSwitch { None, Register, Unregister };

// The raw command line the switches are searched in: arguments 1 onwards joined by blanks.
std::string RawCommandLine(ArgumentVector args);

// Finds the first switch word in a raw command line. A switch word is a blank-separated word
// that starts with '-' or '/' and whose rest equals "UnregServer" or "RegServer" without regard
// to letter case (tested in that order). Only a '-' or '/' at the start of a word introduces a
// switch, so a path such as "/srv/regserver" is not taken for one.
RegistrationSwitch FindRegistrationSwitch(std::string_view commandLine);

// Where registration writes.
struct RegistrationTargets {
    registry::Registry registry;
    std::filesystem::path desktopEntry; // the desktop entry file to install or remove
    std::string programPath;            // the program the desktop entry starts
};

// `$XDG_DATA_HOME/applications/brevant.desktop` (default `~/.local/share/...`).
std::filesystem::path DefaultDesktopEntryPath();

// The registry named by the environment, the default desktop entry path and this program's own
// path (plain "brevant", found on PATH, when it cannot be read).
RegistrationTargets DefaultRegistrationTargets();

// The desktop entry's content for a program at `programPath`: starting Brevant on a file
// extracts it, its "View" action shows the archive's contents.
std::string DesktopEntryText(std::string_view programPath);

// Writes the AppID entries, then installs the desktop entry (atomically: temporary file and
// rename). Returns the status of the first step that failed.
std::int32_t RegisterServer(const RegistrationTargets &targets);

// Removes the two AppID keys (never HKEY_CLASSES_ROOT\AppID) and the desktop entry; entries
// that are already gone are not an error. Returns the status of the first failure.
std::int32_t UnregisterServer(const RegistrationTargets &targets);

// The switch step of the process entry: when a switch is on the command line, performs it on
// the default targets and returns its status (the process then ends with it); otherwise
// nothing happens and the result is empty.
std::optional<std::int32_t> HandleRegistrationSwitches(ArgumentVector args);

} // namespace zev::shell
