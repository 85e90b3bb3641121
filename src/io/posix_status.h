// Status helpers shared by the file-system object and the file stream (private to io/).
#pragma once

#include "foundation/file_status.h"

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
// Sets the requested access and write times on `fd`, or on `path` when fd is -1.
int ApplyTimes(int fd, const std::string &path, const ZevStat &record);

} // namespace zev::detail
