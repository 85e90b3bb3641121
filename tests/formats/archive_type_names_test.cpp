// The type a new archive gets from its name or from a format's name.
#include "formats/archive_type_names.h"

#include "formats/archive_detect.h"

#include <gtest/gtest.h>

namespace zev {
namespace {

// Checks how a type number for a new archive comes from a file name, a format name or both. It
// also checks how a compressed-tar number splits back into its tar dialect and its compression. A
// bare .tar with no stem gives kUnknown.
TEST(ArchiveTypeNames, NewArchivesTakeTheirTypeFromTheName)
{
    using namespace archive_type;
    const std::pair<const char16_t *, std::uint32_t> names[] = {
        {u"a.tar", 7},
        {u"/x/A.TAR.GZ", CompressedTar(kGzip, 7)},
        {u"a.tgz", CompressedTar(kGzip, 7)},
        {u"a.tar.bz2", CompressedTar(kBzip2, 7)},
        {u"a.tar.xz", CompressedTar(kXz, 7)},
        {u"a.tar.zst", CompressedTar(kZstd, 7)},
        {u"a.gz", kGzip},
        {u"a.zst", kZstd},
        {u"a.zip", kZip},
        {u"a.txt", kUnknown},
        {u".tar", kUnknown},
    };
    for (const auto &[name, type] : names)
        EXPECT_EQ(TypeForNewArchive(name), type) << ZevString(name).Utf8();
    EXPECT_EQ(TypeFromFormatName("GNU"), 6u);
    EXPECT_EQ(TypeFromFormatName("tar.zst"), CompressedTar(kZstd, 7));
    EXPECT_EQ(TypeFromFormatName("rar"), kUnknown);
    // When both are given, the format name decides: gnu keeps xz from the name but sets dialect 6,
    // zip drops the name's type, and tgz supplies the whole type for a name with no extension.
    EXPECT_EQ(ChooseNewArchiveType(u"a.tar.xz", "gnu"), CompressedTar(kXz, 6));
    EXPECT_EQ(ChooseNewArchiveType(u"a.tar.xz", "zip"), kZip);
    EXPECT_EQ(ChooseNewArchiveType(u"backup", "tgz"), CompressedTar(kGzip, 7));
    EXPECT_EQ(TarDialectOf(CompressedTar(kXz, 5)), 5u);
    EXPECT_EQ(CompressionOf(CompressedTar(kXz, 5)), kXz);
    EXPECT_EQ(TarDialectOf(CompressedTar(2, 5)), 0u);
}

} // namespace
} // namespace zev
