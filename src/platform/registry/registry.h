// The registry stand-in: hives of keys and named values kept in two small text files.
//
// HKEY_CURRENT_USER and HKEY_CLASSES_ROOT live in the user's file, `$BREVANT_CONFIG_DIR/
// registry.ini` when that variable is set, else `$XDG_CONFIG_HOME/brevant/registry.ini` (default
// `~/.config/brevant/registry.ini`). HKEY_LOCAL_MACHINE lives in `/etc/brevant/registry.ini`,
// which normal users can read but not write: their writes there fail with kAccessDenied and
// leave the file as it was.
//
// Key paths are components separated by "\\" below a hive ("SOFTWARE\\Hollax\\Qarvex Express");
// empty components are ignored, so a leading or doubled "\\" changes nothing. Key and value names
// compare without regard to letter case and keep the spelling they were created with. The empty
// value name is the key's default value. Values are strings (any UTF-16 text, unpaired
// surrogates included; a ZevString result ends at the first NUL) or 32-bit numbers.
//
// Nothing is cached: every call reads the file, so other processes' writes are seen at once.
// A write reads, changes and replaces the whole file under an exclusive lock on "<file>.lock",
// writing a temporary file in the same folder that is renamed over the old one, so readers see
// either the old or the new file, never a mix, and concurrent writers never lose each other's
// changes. A file with lines this code does not understand (a damaged or hand-edited file) is
// still read as far as it goes, but never rewritten: writes answer kCorrupt instead of dropping
// those lines.
//
// Every operation answers a status code (the system's registry status numbers) and never
// throws. Any thread may call; writers in several threads or processes serialise on the lock.
#pragma once

#include "foundation/utf16_string.h"

#include <cstdint>
#include <filesystem>
#include <string_view>
#include <vector>

namespace zev::registry {

// Status codes of every operation.
namespace status {
constexpr std::int32_t kSuccess = 0;
constexpr std::int32_t kNotFound = 2;           // the key or the value does not exist
constexpr std::int32_t kAccessDenied = 5;       // the hive's file cannot be read or replaced
constexpr std::int32_t kOutOfMemory = 14;       // the file would grow past kMaxFileSize
constexpr std::int32_t kWriteFault = 29;        // another failure while writing the file
constexpr std::int32_t kInvalidParameter = 87;  // e.g. deleting a hive's root key
constexpr std::int32_t kCorrupt = 1009;         // the file holds lines we cannot read
constexpr std::int32_t kUnsupportedType = 1630; // the value exists with the other type
} // namespace status

// Files larger than this are not read (kCorrupt) and never written (kOutOfMemory).
constexpr std::uintmax_t kMaxFileSize = 16u << 20;

enum class Hive { ClassesRoot, CurrentUser, LocalMachine };

// The numbers are the system's value type codes.
enum class ValueType : std::uint32_t { String = 1, Dword = 4 };

struct RegistryValue {
    ZevString name; // empty for the default value
    ValueType type = ValueType::String;
    ZevString text;           // String values
    std::uint32_t number = 0; // Dword values
};

struct RegistryFiles {
    std::filesystem::path user;    // HKEY_CURRENT_USER and HKEY_CLASSES_ROOT
    std::filesystem::path machine; // HKEY_LOCAL_MACHINE
};

// The files named by the environment now (see the top of this file).
RegistryFiles DefaultRegistryFiles();

// The file that holds `hive`.
const std::filesystem::path &HiveFile(const RegistryFiles &files, Hive hive);

// A handle on one pair of hive files. Cheap to copy; holds no open file between calls.
class Registry {
public:
    Registry() : m_files(DefaultRegistryFiles()) {}
    explicit Registry(RegistryFiles files) : m_files(std::move(files)) {}

    const RegistryFiles &Files() const { return m_files; }

    // Reading. kNotFound for a missing key or value (also when the file does not exist),
    // kUnsupportedType when the value holds the other type, kAccessDenied when the file exists
    // but cannot be read. `out` is changed only on success.
    std::int32_t GetString(Hive hive, std::u16string_view key, std::u16string_view name,
                           ZevString &out) const;
    std::int32_t GetDword(Hive hive, std::u16string_view key, std::u16string_view name,
                          std::uint32_t &out) const;
    bool KeyExists(Hive hive, std::u16string_view key) const;
    // The key's values in the order they were first set; its direct subkeys' names, ordered
    // without regard to case. `out` is replaced on success.
    std::int32_t EnumValues(Hive hive, std::u16string_view key,
                            std::vector<RegistryValue> &out) const;
    std::int32_t EnumKeys(Hive hive, std::u16string_view key, std::vector<ZevString> &out) const;

    // Writing. Setting a value creates its key and every missing key above it; an existing
    // value of either type is replaced. DeleteKey removes the key with all its subkeys and values
    // (kNotFound when it does not exist, kInvalidParameter for the hive's root). DeleteValue
    // answers kNotFound for a missing key or value.
    std::int32_t CreateKey(Hive hive, std::u16string_view key) const;
    std::int32_t SetString(Hive hive, std::u16string_view key, std::u16string_view name,
                           std::u16string_view value) const;
    std::int32_t SetDword(Hive hive, std::u16string_view key, std::u16string_view name,
                          std::uint32_t value) const;
    std::int32_t DeleteValue(Hive hive, std::u16string_view key, std::u16string_view name) const;
    std::int32_t DeleteKey(Hive hive, std::u16string_view key) const;

private:
    RegistryFiles m_files;
};

} // namespace zev::registry
