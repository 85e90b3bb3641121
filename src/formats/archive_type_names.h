// Which archive type a new archive gets from its name or from a format's name, and the type
// codes of a tar inside a compressed file.
#pragma once

#include "engine/archive.h"
#include "foundation/object.h"

#include <cstdint>
#include <string_view>

namespace zev {

namespace archive_type {
// A tar of dialect 4 to 7 inside a compressed file of type 1, 3, 20 or 21 is written as the
// type (compression << 8) | dialect; readers still report such a file as a tar (4).
constexpr std::uint32_t CompressedTar(std::uint32_t compression, std::uint32_t dialect)
{
    return (compression << 8) | dialect;
}
// The dialect of a type that writes a tar (4 to 7; 0 for none), and the compression around it
// (0 for a plain tar).
std::uint32_t TarDialectOf(std::uint32_t type);
std::uint32_t CompressionOf(std::uint32_t type);
// The dialect new tar archives are written in: pax, which every current tar reads and which
// holds any name, size and time.
constexpr std::uint32_t kNewTarDialect = 7;
} // namespace archive_type

// The type a new archive named `path` gets from the end of its name: a.tar, a.tar.gz, a.tgz,
// a.tar.bz2, a.tbz2, a.tbz, a.tar.xz, a.txz, a.tar.zst, a.tzst, a.gz, a.bz2, a.xz, a.zst,
// a.zip, a.uue, a.xxe (case ignored); 255 for a name that says none of them.
std::uint32_t TypeForNewArchive(const char16_t *path);

// The type `name` stands for ("zip", "tar", "tar.gz", "tgz", "tar.bz2", "tar.xz", "tar.zst",
// "gz", "gzip", "bz2", "bzip2", "xz", "zst", "zstd", "uu", "xx", also "ustar", "v7", "gnu" and
// "pax" for the tar dialects); 255 for an unknown name.
std::uint32_t TypeFromFormatName(std::string_view name);

// The type of a new archive named `path` for the format name `format` (empty: the name alone).
// A tar dialect ("gnu") keeps the compression the name asks for (a.tar.gz: GNU tar in gzip).
std::uint32_t ChooseNewArchiveType(const char16_t *path, std::string_view format);

// The type an existing archive is written back in: a tar is written in pax (which reads as
// ustar where no value needs more), a compressed tar keeps its compression; `fallback` for
// anything else.
std::uint32_t WriteTypeOf(ZevArchive *reader, std::uint32_t fallback);

} // namespace zev
