// The process-wide file-system object and the file stream, on POSIX.
//
// Paths are ZevStrings; "/" and "\\" both separate components (every "\\" becomes "/" before a
// system call). System errors are errno values, translated to engine codes by MapError.
#pragma once

#include "foundation/file_status.h"
#include "foundation/object.h"
#include "io/stream.h"

#include <cstdint>

namespace zev {

// Access rights of OpenFile.
namespace access {
constexpr std::uint32_t kRead = 0x80000000;
constexpr std::uint32_t kWrite = 0x40000000;
constexpr std::uint32_t kReadWrite = kRead | kWrite;
} // namespace access

// Share modes (recorded; reported as capability 0x100).
namespace share {
constexpr std::uint32_t kRead = 1;
constexpr std::uint32_t kWrite = 2;
constexpr std::uint32_t kDelete = 4;
} // namespace share

// Creation dispositions (the low bits of OpenFile's flags) and the parent-creation request.
namespace disposition {
constexpr std::uint32_t kCreateNew = 1;
constexpr std::uint32_t kCreateAlways = 2;
constexpr std::uint32_t kOpenExisting = 3;
constexpr std::uint32_t kOpenAlways = 4;
constexpr std::uint32_t kTruncateExisting = 5;
constexpr std::uint32_t kCreateParents = 0x8000;
// The last component is never followed: an existing symbolic link there is removed and a new
// file created in its place (extraction never writes through a link it finds).
constexpr std::uint32_t kNoFollow = 0x2000;
} // namespace disposition

// Options of a file object.
namespace file_option {
constexpr std::uint16_t kDeleteOnClose = 0x0001;
constexpr std::uint16_t kNotOwned = 0x0004; // Close leaves the descriptor open
// A write the volume cannot take in full throws 306 (ENOSPC, EDQUOT) instead of returning a
// short count: for callers that have no next volume to move on to.
constexpr std::uint16_t kFailWhenFull = 0x0010;
} // namespace file_option

// Drive types of GetDriveType.
enum : std::uint32_t { kDriveUnknown = 0, kDriveRemovable = 2, kDriveFixed = 3, kDriveRemote = 4 };

// errno -> engine code (0 -> 0; unknown errors 300).
std::int32_t MapError(std::uint32_t systemError);

class ZevFileSystem : public ZevObject {
public:
    virtual bool IsUnicode() = 0;
    virtual bool IsDirectory(const char16_t *path) = 0;
    // Creates every missing folder of the path; true when it exists as a folder afterwards.
    virtual bool CreateDirectories(const char16_t *path) = 0;
    // Never throws for a failed delete (only for a null path).
    virtual bool DeleteFile(const char16_t *path) = 0;
    // With `recurse`, removes the whole tree (read-only entries included); stops without
    // removing the folder itself when anything inside could not be removed.
    virtual bool RemoveDirectory(const char16_t *path, bool recurse) = 0;
    virtual void GetFullPath(ZevString &out, const char16_t *path) = 0;
    virtual void GetShortPath(ZevString &out, const char16_t *path) = 0;
    virtual bool GetAttributes(std::uint32_t &out, const char16_t *path) = 0;
    virtual void SetAttributes(const char16_t *path, std::uint32_t attributes) = 0;
    // Fills the fields `record` asks for; false when the path does not exist.
    virtual bool Stat(ZevStat &record, const char16_t *path, ZevStat *templ) = 0;
    // Applies the times and attributes selected by the record's mask.
    virtual void SetFileInfo(const char16_t *path, const ZevStat &record) = 0;
    virtual bool GetFreeSpace(const char16_t *rootPath, std::uint64_t &out) = 0;
    virtual bool GetVolumeSerial(ZevString &out, std::int32_t flag) = 0;
    virtual void GetTempPath(ZevString &out) = 0;
    // Creates an empty file named "Zev..." in `folder` (else in the temporary folder).
    virtual void GetTempFileName(ZevString &out, const char16_t *folder) = 0;
    virtual std::int32_t Reserved(void *, void *, void *) = 0;
    virtual void GetCurrentDirectory(ZevString &out) = 0;
    // False (without throwing) when the two paths lie on different devices.
    virtual bool MoveFile(const char16_t *from, const char16_t *to) = 0;
    virtual std::uint32_t GetDriveType(const char16_t *path) = 0;
    virtual void GetVolumeLabel(ZevString &out, const char16_t *path) = 0;
    virtual void SetVolumeLabel(const char16_t *path, const char16_t *label) = 0;

    // Opens a descriptor: 0 or the engine code of the failure (errno in `systemError`).
    virtual std::int32_t OpenHandle(int &fd, const char16_t *path, std::uint32_t accessMode,
                                    std::uint32_t shareMode, std::uint32_t disp,
                                    const ZevStat *record, std::uint32_t &systemError) = 0;
};

// The one file-system object of the process (102 when it is missing).
ZevFileSystem &FileSystem();

// The status interface of an open file.
class ZevFileInfo : public ZevObject {
public:
    static constexpr std::uint32_t kInterfaceId = 190;
    virtual std::uint32_t GetStatus(ZevStat *record) = 0;
    // Applies the times and attributes the record's mask selects to the open file itself (never
    // through its path, which may have changed). Call it after the last write.
    virtual void SetStatus(const ZevStat &record) = 0;
};

// Opens `path`. The low bits of `flags` are the disposition; kCreateParents creates missing
// folders. With `outCode` a failure stores its engine code there and gives null; without it a
// failure throws ZevFileException. 104 for an empty path.
ZevPtr<ZevStream> OpenFile(const char16_t *path, std::uint32_t accessMode, std::uint32_t shareMode,
                           std::uint32_t flags, std::int32_t *outCode = nullptr,
                           const ZevStat *record = nullptr, std::uint16_t options = 0);

// A new temporary file in `folder` (read and write, created always). Pass kDeleteOnClose so
// that closing it removes it.
ZevPtr<ZevStream> CreateTempFile(const char16_t *folder, std::int32_t *outCode = nullptr,
                                 std::uint16_t options = file_option::kDeleteOnClose);

// The system path form of a ZevString (UTF-8, "\\" turned into "/").
std::string SystemPath(const char16_t *path);

} // namespace zev
