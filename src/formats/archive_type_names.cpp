// New archives' types from their names.
#include "formats/archive_type_names.h"

#include "formats/archive_detect.h"
#include "formats/gzip_bzip2/single_file_archive.h"
#include "formats/tar/tar_reader.h"

#include <algorithm>
#include <cctype>
#include <string>

namespace zev {

namespace archive_type {

// Splits a type into its low byte, the tar dialect, and the bits above it, the compression. For
// example CompressedTar(kGzip, 7) gives dialect 7 and compression kGzip. A dialect outside 4 to 7,
// or a compression other than none, bzip2, gzip, xz or zstd, makes the whole type count as no tar
// (0).
std::uint32_t TarDialectOf(std::uint32_t type)
{
    const std::uint32_t dialect = type & 0xFF;
    const std::uint32_t compression = type >> 8;
    if (dialect < 4 || dialect > 7)
        return 0;
    if (compression != 0 && compression != kBzip2 && compression != kGzip && compression != kXz &&
        compression != kZstd)
        return 0;
    return dialect;
}

std::uint32_t CompressionOf(std::uint32_t type)
{
    // Only a type that TarDialectOf accepts has its compression reported, so a type that writes no
    // tar always gives 0 here, never its own value shifted.
    return TarDialectOf(type) ? type >> 8 : 0;
}

} // namespace archive_type

namespace {

// One table row: a lowercase text and the type it selects. kRules reads the text as a name ending,
// kFormats as a whole format name.
struct NameRule {
    const char *suffix;
    std::uint32_t type;
};

using namespace archive_type;

// Longest first where one ends another (".tar.gz" before ".gz").
constexpr NameRule kRules[] = {
    {".tar.gz", CompressedTar(kGzip, kNewTarDialect)},
    {".tgz", CompressedTar(kGzip, kNewTarDialect)},
    {".tar.bz2", CompressedTar(kBzip2, kNewTarDialect)},
    {".tbz2", CompressedTar(kBzip2, kNewTarDialect)},
    {".tbz", CompressedTar(kBzip2, kNewTarDialect)},
    {".tar.xz", CompressedTar(kXz, kNewTarDialect)},
    {".txz", CompressedTar(kXz, kNewTarDialect)},
    {".tar.zst", CompressedTar(kZstd, kNewTarDialect)},
    {".tzst", CompressedTar(kZstd, kNewTarDialect)},
    {".tar", kNewTarDialect},
    {".gz", kGzip},
    {".bz2", kBzip2},
    {".xz", kXz},
    {".zst", kZstd},
    {".zip", kZip},
    {".uue", kUuencode},
    {".xxe", kXxencode},
};

// Matched whole, after lowering, by TypeFromFormatName. The dialect names give the bare dialect
// numbers 4 to 7, with no compression.
constexpr NameRule kFormats[] = {
    {"zip", kZip},
    {"tar", kNewTarDialect},
    {"v7", 4},
    {"ustar", 5},
    {"gnu", 6},
    {"pax", 7},
    {"tar.gz", CompressedTar(kGzip, kNewTarDialect)},
    {"tgz", CompressedTar(kGzip, kNewTarDialect)},
    {"tar.bz2", CompressedTar(kBzip2, kNewTarDialect)},
    {"tar.xz", CompressedTar(kXz, kNewTarDialect)},
    {"tar.zst", CompressedTar(kZstd, kNewTarDialect)},
    {"gz", kGzip},
    {"gzip", kGzip},
    {"bz2", kBzip2},
    {"bzip2", kBzip2},
    {"xz", kXz},
    {"zst", kZstd},
    {"zstd", kZstd},
    {"uu", kUuencode},
    {"xx", kXxencode},
};

// Each byte goes through unsigned char, so bytes above 127 reach tolower as non-negative values.
// The argument is taken by value and the changed copy is returned.
std::string lowered(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

} // namespace

std::uint32_t TypeForNewArchive(const char16_t *path)
{
    // A null path names nothing, so it gets kUnknown like a name with no known ending.
    if (!path)
        return kUnknown;
    // Lowered once so that "A.TAR.GZ" matches ".tar.gz". Only the part after the last '/' is kept,
    // so a dot in a folder name such as "x.tar/y" cannot decide the type.
    std::string name = lowered(ZevString(path).Utf8());
    const std::size_t slash = name.find_last_of('/');
    if (slash != std::string::npos)
        name.erase(0, slash + 1);
    // The first match in table order wins. "a.tar.gz" meets ".tar.gz" before ".gz", so it gets the
    // compressed tar rather than plain gzip.
    for (const auto &rule : kRules) {
        const std::string_view suffix(rule.suffix);
        // The suffix alone is no name ("a.tar" names a tar, ".tar" is a hidden file).
        if (name.size() > suffix.size() &&
            name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0)
            return rule.type;
    }
    return kUnknown;
}

std::uint32_t TypeFromFormatName(std::string_view name)
{
    // A linear scan where the first equal row wins, so "ZIP" and "Tar.Gz" match too. A name in no
    // row gives kUnknown.
    const std::string key = lowered(std::string(name));
    for (const auto &format : kFormats)
        if (key == format.suffix)
            return format.type;
    return kUnknown;
}

std::uint32_t ChooseNewArchiveType(const char16_t *path, std::string_view format)
{
    // The name's type is worked out even when a format is given, because a tar dialect takes its
    // compression from it.
    const std::uint32_t named = TypeForNewArchive(path);
    if (format.empty())
        return named;
    const std::uint32_t chosen = TypeFromFormatName(format);
    // For "a.tar.gz" with format "gnu", named is CompressedTar(kGzip, 7) and chosen is 6, so the
    // result is CompressedTar(kGzip, 6). "tar" maps to 7 and so also keeps the name's compression.
    // A format that is no dialect ("zip", "tar.xz"), or an unknown one (kUnknown), is returned
    // unchanged.
    if (chosen >= 4 && chosen <= 7 && CompressionOf(named) != 0)
        return CompressedTar(CompressionOf(named), chosen);
    return chosen;
}

std::uint32_t WriteTypeOf(ZevArchive *reader, std::uint32_t fallback)
{
    // A null reader, or one that does not answer to the tar class id, keeps the fallback type.
    if (!reader || !reader->QueryInterface(ZevTarArchive::kClassId))
        return fallback;
    auto *archive = static_cast<ZevTarArchive *>(reader->QueryInterface(ZevTarArchive::kClassId));
    // A compressed tar archive that holds no tar, that is a plain compressed file, keeps the
    // fallback. One that holds a tar is written in kNewTarDialect inside the same compression.
    if (auto *compressed = dynamic_cast<ZevCompressedTarArchive *>(archive)) {
        if (!compressed->HoldsTar())
            return fallback;
        return CompressedTar(compressed->CompressionType(), kNewTarDialect);
    }
    // A plain tar of any dialect that was read is written back in kNewTarDialect.
    return kNewTarDialect;
}

} // namespace zev
