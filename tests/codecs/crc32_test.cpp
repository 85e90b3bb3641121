// Tests of CRC-32: known answers, zlib's crc32 as the oracle for every implementation, and the
// raw register step used by the traditional ZIP cipher.
#include "codecs/crc32.h"

#include "support/test_support.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace zev {
namespace {

using CrcFn = std::uint32_t (*)(std::uint32_t, const std::uint8_t *, std::size_t);

struct Impl {
    const char *name;
    CrcFn fn;
};

const Impl kImpls[] = {{"dispatch", Crc32}, {"portable", Crc32Portable}, {"clmul", Crc32Clmul}};

std::uint32_t oracle(std::uint32_t crc, const std::uint8_t *data, std::size_t size)
{
    return static_cast<std::uint32_t>(crc32(crc, data, static_cast<uInt>(size)));
}

TEST(Crc32, KnownAnswers)
{
    // Check values of the CRC-32 of ISO 3309 / ITU-T V.42 (as used by RFC 1952).
    const struct {
        const char *text;
        std::uint32_t crc;
    } cases[] = {{"", 0x00000000},
                 {"a", 0xE8B7BE43},
                 {"abc", 0x352441C2},
                 {"123456789", 0xCBF43926},
                 {"The quick brown fox jumps over the lazy dog", 0x414FA339}};
    for (const Impl &impl : kImpls) {
        for (const auto &c : cases) {
            SCOPED_TRACE(std::string(impl.name) + " \"" + c.text + "\"");
            const auto *data = reinterpret_cast<const std::uint8_t *>(c.text);
            EXPECT_EQ(impl.fn(0, data, std::strlen(c.text)), c.crc);
        }
    }
}

TEST(Crc32, MatchesZlibAtEveryLengthAndAlignment)
{
    if (!Crc32ClmulAvailable())
        std::printf("note: no carry-less multiplication here, Crc32Clmul falls back\n");
    const std::vector<std::uint8_t> data = test::makeRandom(300 + 16, 9);
    for (const Impl &impl : kImpls) {
        for (std::size_t offset = 0; offset < 16; ++offset) {
            for (std::size_t size = 0; size <= 300; ++size) {
                const std::uint8_t *p = data.data() + offset;
                ASSERT_EQ(impl.fn(0, p, size), oracle(0, p, size))
                    << impl.name << " offset " << offset << " size " << size;
                ASSERT_EQ(impl.fn(0x12345678, p, size), oracle(0x12345678, p, size))
                    << impl.name << " offset " << offset << " size " << size << " continued";
            }
        }
    }
}

TEST(Crc32, LargeBuffersAndSplitCalls)
{
    const std::vector<std::uint8_t> data = test::makeBinary((1u << 20) + 7, 4);
    const std::uint32_t expected = oracle(0, data.data(), data.size());
    for (const Impl &impl : kImpls) {
        SCOPED_TRACE(impl.name);
        EXPECT_EQ(impl.fn(0, data.data(), data.size()), expected);
        // Split points chosen to land inside the folding loop, its tail and the byte loops.
        for (std::size_t split : {1u, 63u, 64u, 65u, 1000u, 65536u, 1u << 19}) {
            const std::uint32_t head = impl.fn(0, data.data(), split);
            EXPECT_EQ(impl.fn(head, data.data() + split, data.size() - split), expected)
                << "split at " << split;
        }
    }
    EXPECT_EQ(Crc32(0, nullptr, 0), 0u);
}

TEST(Crc32, RawStepAndTable)
{
    const std::uint32_t *table = Crc32Table();
    EXPECT_EQ(table[0], 0x00000000u);
    EXPECT_EQ(table[1], 0x77073096u);
    EXPECT_EQ(table[128], 0xEDB88320u);
    EXPECT_EQ(table[255], 0x2D02EF8Du);

    // The raw step carries no complement: starting from all ones and inverting at the end gives
    // the standard CRC.
    const std::string text = "123456789";
    std::uint32_t reg = 0xFFFFFFFF;
    for (char c : text)
        reg = Crc32Byte(reg, static_cast<std::uint8_t>(c));
    EXPECT_EQ(~reg, 0xCBF43926u);
    EXPECT_EQ(Crc32Byte(0, 1), table[1]);
    EXPECT_EQ(Crc32Byte(0x12345678, 0xAB), table[(0x78 ^ 0xAB)] ^ 0x00123456u);
}

} // namespace
} // namespace zev
