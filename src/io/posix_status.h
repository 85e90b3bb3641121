// Status helpers shared by the file-system object and the file stream (private to io/).
#pragma once

#include "foundation/file_status.h"
#include "foundation/object.h"
#include "io/stream.h"

#include <cstdint>
#include <string>
#include <sys/stat.h>

namespace zev::detail {

std::uint32_t lastError();
// Windows-style attributes of a status (directory, read-only, hidden dot-names, archive).
std::uint32_t attributesOf(const struct stat &st, const std::string &path);
// Fills the fields of `wanted` into `record`, whose mask the caller cleared.
void FillRecord(ZevStat &record, std::uint16_t wanted, const struct stat &st,
                const std::string &path);
// Sets the requested access and write times on `fd`, or on `path` (never through a link at its
// end) when fd is -1.
int ApplyTimes(int fd, const std::string &path, const ZevStat &record);
// open() flags of an access mode and a disposition.
int OpenFlags(std::uint32_t accessMode, std::uint32_t disp);
// The permission bits a new file is created with (through the umask).
mode_t CreationMode(const ZevStat *record);
// openat with the last component never followed; with O_CREAT a link found there is removed
// and the file created in its place. -1 with errno on failure.
int OpenNoFollow(int folder, const char *name, int flags, mode_t mode);
// The process's file-creation mask, read once.
mode_t ProcessUmask();
// The permission bits that `attributes` ask for on a file of status `st`: read-only, or the
// Unix mode carried in the high half (through the umask, never set-uid, set-gid or sticky).
mode_t ModeFor(const struct stat &st, std::uint32_t attributes);
// Applies the times and attributes `record` selects to an open descriptor; `path` names it in
// errors. `knownMode`: the permission bits of the file, a regular one, when the caller knows
// them (a file it has just created), sparing a look; -1 to look. Throws ZevFileException.
void ApplyRecord(int fd, const char16_t *path, const ZevStat &record, int knownMode = -1);

// Opens `name` in the open folder `folder` as a file stream named `path`, the last component
// never followed (a link there is replaced when the disposition creates). Null with the engine
// code and errno on failure. With `createdMode`, a file that the call creates (kCreateNew) knows
// its permission bits for its first SetStatus without asking the system: *createdMode when it
// is 0 or more, what the last file created in the same folder got (the umask and the folder's
// default ACL decide it alike for every new file there); otherwise they are read from the new
// file and stored in *createdMode.
ZevPtr<ZevStream> OpenFileAt(int folder, const char *name, const char16_t *path,
                             std::uint32_t accessMode, std::uint32_t disp, std::int32_t &code,
                             std::uint32_t &systemError, std::uint16_t options,
                             int *createdMode = nullptr);

} // namespace zev::detail
