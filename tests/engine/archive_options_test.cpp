// The options object: defaults by archive type, ranges and the encryption rules.
#include "engine/archive_options.h"

#include <gtest/gtest.h>

#include <functional>

namespace zev {
namespace {

// Runs the action and returns the code of the ZevException it throws, or 0 when it returns
// normally. Any other exception type is not caught here and fails the test.
int codeOf(const std::function<void()> &f)
{
    try {
        f();
    } catch (const ZevException &e) {
        return e.code;
    }
    return 0;
}

TEST(ArchiveOptions, DefaultsByType)
{
    // Expected method and level for each archive type. Types 0 and 3 give method 8 at level 5,
    // type 1 gives 12 at level 9, and types 4 and 11 give 0 at level 0. Every other default
    // checked below is the same for each of these types.
    struct Case {
        std::uint32_t type, method, level;
    } cases[] = {{0, 8, 5}, {3, 8, 5}, {1, 12, 9}, {4, 0, 0}, {11, 0, 0}};
    for (const auto &c : cases) {
        auto options = CreateArchiveOptions(c.type);
        // Preset to 99 so that a getter which leaves an output unwritten shows up as a mismatch.
        std::uint32_t method = 99, level = 99, param = 99;
        options->GetMethod(method, level, param);
        EXPECT_EQ(method, c.method) << "type " << c.type;
        EXPECT_EQ(level, c.level) << "type " << c.type;
        EXPECT_EQ(options->GetAttributeMask(), 0xFFFFFFFFu);
        EXPECT_EQ(options->GetWriterMode(), 2u);
        EXPECT_EQ(options->GetExtractFlags(), 3u);
        EXPECT_EQ(options->GetOverwriteMode(), 4u);
        EXPECT_EQ(options->GetUpdateMode(), 0u);
        EXPECT_EQ(options->GetTimeMask(), 7u);
        EXPECT_EQ(options->GetPathStoring(), 1u);
        EXPECT_EQ(options->GetConversion(), 0u);
        ZevString base;
        options->GetBasePath(base);
        EXPECT_TRUE(base.EndsWithChar(u'/')) << base.Utf8();
    }
}

// Each setter is tried at its largest accepted value, which must not throw, and at one past it,
// which must throw code 104. For example, overwrite mode 4 is taken and 5 is refused.
TEST(ArchiveOptions, RangesReject104)
{
    auto o = CreateArchiveOptions(0);
    struct Case {
        const char *what;
        std::function<void(std::uint32_t)> set;
        std::uint32_t max;
    } cases[] = {
        {"writer mode", [&](std::uint32_t v) { o->SetWriterMode(v); }, 2},
        {"conversion", [&](std::uint32_t v) { o->SetConversion(v); }, 4},
        {"path form", [&](std::uint32_t v) { o->SetPathForm(v); }, 2},
        {"overwrite", [&](std::uint32_t v) { o->SetOverwriteMode(v); }, 4},
        {"update", [&](std::uint32_t v) { o->SetUpdateMode(v); }, 2},
        {"path storing", [&](std::uint32_t v) { o->SetPathStoring(v); }, 3},
        {"after add", [&](std::uint32_t v) { o->SetAfterAddFlags(v); }, 0xFF},
        {"extract flags", [&](std::uint32_t v) { o->SetExtractFlags(v); }, 0xFFFF},
        {"time mask", [&](std::uint32_t v) { o->SetTimeMask(v); }, 0xFFFF},
        {"writer word", [&](std::uint32_t v) { o->SetWriterWord(v); }, 0xFFFF},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(codeOf([&] { c.set(c.max); }), 0) << c.what;
        EXPECT_EQ(codeOf([&] { c.set(c.max + 1); }), 104) << c.what;
    }
    // Restores the defaults of archive type 0, whose overwrite mode is 4.
    o->ResetOptions(0);
    EXPECT_EQ(o->GetOverwriteMode(), 4u) << "reset restores the defaults";
}

TEST(ArchiveOptions, EncryptionRules)
{
    auto o = CreateArchiveOptions(0);
    // Each row gives the algorithm, the requested key length and flags, the expected thrown code,
    // then the key length and flags read back. A key length of 0 takes the algorithm's own
    // default: 1 gives 96 and 0x6610 gives 256. Flags 0 come back as 257, while non-zero flags
    // such as 5 and 9 are kept. 0x6702 takes 40 but refuses 56 with 104, and an unknown algorithm
    // is refused. Algorithm 0 reads back key length 0 whatever was asked.
    struct Case {
        std::uint32_t algorithm, keyIn, flagsIn;
        int code;
        std::uint32_t keyOut, flagsOut;
    } cases[] = {
        {1, 0, 0, 0, 96, 257},       {0x6601, 0, 5, 0, 56, 5},    {0x6603, 0, 0, 0, 168, 257},
        {0x6609, 0, 0, 0, 112, 257}, {0x660E, 0, 0, 0, 128, 257}, {0x660F, 0, 0, 0, 192, 257},
        {0x6610, 0, 0, 0, 256, 257}, {0x6702, 40, 0, 0, 40, 257}, {0x6801, 128, 0, 0, 128, 257},
        {0x6702, 56, 0, 104, 0, 0},  {0x1234, 0, 0, 104, 0, 0},   {0, 77, 9, 0, 0, 9},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.algorithm);
        EXPECT_EQ(codeOf([&] { o->SetEncryption(c.algorithm, c.keyIn, c.flagsIn); }), c.code);
        if (c.code)
            continue;
        // Preset to 1 so that a getter writing 0 can be told apart from one writing nothing.
        std::uint32_t key = 1, flags = 1;
        // GetEncryption returns the algorithm and fills in the key length and flags.
        EXPECT_EQ(o->GetEncryption(key, flags), c.algorithm);
        EXPECT_EQ(key, c.keyOut);
        EXPECT_EQ(flags, c.flagsOut);
    }
}

} // namespace
} // namespace zev
