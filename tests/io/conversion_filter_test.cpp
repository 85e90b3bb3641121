// The text conversion filter: the three modes, CR LF split across writes, detection, seeking.
#include "io/conversion_filter.h"
#include "io/filter.h"
#include "io/memory_stream.h"

#include "support/test_support.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zev {
namespace {

using test::codeOf;

std::string run(std::uint32_t mode, const std::vector<std::string> &writes, bool detect = false)
{
    auto sink = CreateMemoryStream();
    auto filter = CreateConversionFilter(sink.get(), mode, detect);
    for (const auto &w : writes)
        filter->Write(w.data(), static_cast<std::uint32_t>(w.size()));
    return std::string(sink->Bytes().begin(), sink->Bytes().end());
}

TEST(ZevConversionFilter, ModesAndSplitLineEnds)
{
    struct Case {
        std::uint32_t mode;
        std::vector<std::string> writes;
        std::string expected;
    } cases[] = {
        // Mode 1: every line end becomes CR LF.
        {1, {"a\nb\rc\r\nd"}, "a\r\nb\r\nc\r\nd"},
        {1, {"a\r", "\nb"}, "a\r\nb"},     // CR | LF split: one line end
        {1, {"a\r", "\r\n"}, "a\r\n\r\n"}, // CR | CR LF: two
        {1, {"a\n", "\n"}, "a\r\n\r\n"},   // LF | LF: two
        {1, {"\r\n\r\n"}, "\r\n\r\n"},
        {1, {"\n"}, "\r\n"},
        // Mode 2: every line end becomes CR.
        {2, {"a\nb\rc\r\nd"}, "a\rb\rc\rd"},
        {2, {"a\r", "\nb"}, "a\rb"},
        {2, {"a\n", "\nb"}, "a\r\rb"},
        // Mode 3: every line end becomes LF.
        {3, {"a\nb\rc\r\nd"}, "a\nb\nc\nd"},
        {3, {"a\r", "\nb"}, "a\nb"},
        {3, {"a\r", "\r", "\n"}, "a\n\n"},
        {3, {"\r"}, "\n"},
        // Mode 0 and mode 4 (taken as 1).
        {0, {"a\r\n\rb\n"}, "a\r\n\rb\n"},
        {4, {"a\nb"}, "a\r\nb"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << "mode " << c.mode << " case " << &c - cases);
        EXPECT_EQ(run(c.mode, c.writes), c.expected);
    }
}

TEST(ZevConversionFilter, OddChunksGiveTheSameResultAsOneWrite)
{
    // Text with every kind of line end, cut at 1, 31 and 4093 bytes so that pairs split.
    std::string text;
    for (int i = 0; i < 3000; ++i)
        text += (i % 3 == 0) ? "line\r\n" : (i % 3 == 1) ? "x\n" : "yz\r";
    for (std::uint32_t mode : {1u, 2u, 3u}) {
        const std::string whole = run(mode, {text});
        for (std::size_t chunk : {1u, 31u, 4093u}) {
            SCOPED_TRACE(testing::Message() << "mode " << mode << " chunk " << chunk);
            std::vector<std::string> pieces;
            for (std::size_t at = 0; at < text.size(); at += chunk)
                pieces.push_back(text.substr(at, chunk));
            EXPECT_EQ(run(mode, pieces), whole);
        }
    }
}

TEST(ZevConversionFilter, DetectionSwitchesBinaryDataOff)
{
    EXPECT_EQ(run(1, {"text\nmore\n"}, true), "text\r\nmore\r\n");
    const std::string binary("bin\n\x01\n", 6);
    EXPECT_EQ(run(1, {binary}, true), binary);
    EXPECT_EQ(run(1, {std::string("caf\xC3\xA9\n")}, true), "caf\xC3\xA9\n")
        << "bytes above 0x7E are not text to the C classification";
    // Only the first write is examined.
    EXPECT_EQ(run(3, {"ok\r\n", std::string("\x02\r\n", 3)}, true), std::string("ok\n\x02\n", 5));
    EXPECT_EQ(run(1, {binary}, false), std::string("bin\r\n\x01\r\n", 8));
}

TEST(ZevConversionFilter, WriteResultSeekAndReopen)
{
    auto sink = CreateMemoryStream();
    sink->Write("HDR", 3);
    auto filter = CreateConversionFilter(sink.get(), 1, false);
    EXPECT_EQ(filter->Write("a\nb\r", 4), 4u) << "all the input was taken (6 bytes written)";
    EXPECT_EQ(filter->Seek(0, kSeekCurrent, kCurrentVolume), 6u);
    EXPECT_EQ(codeOf([&] { filter->Seek(1, kSeekCurrent, 0); }), 206);
    EXPECT_EQ(codeOf([&] { filter->Seek(0, kSeekEnd, 0); }), 206);

    ZevPtr<ZevStream> copy;
    filter->Reopen(copy);
    ASSERT_TRUE(copy);
    EXPECT_EQ(copy->Seek(0, kSeekCurrent, 0), 6u) << "the copy keeps the total";
    EXPECT_EQ(copy->Write("\nc", 2), 2u) << "the input count, though the LF after CR is dropped";
    EXPECT_EQ(copy->Seek(0, kSeekCurrent, 0), 7u) << "and the last byte: one byte more";

    EXPECT_EQ(filter->Seek(0, kSeekBegin, 0), 0u);
    EXPECT_EQ(sink->Tell(), 3u) << "back where the filter was made";
    filter->Write("\nz", 2);
    EXPECT_EQ(std::string(sink->Bytes().begin(), sink->Bytes().end()), "HDR\r\nzb\r\nc")
        << "the rewound filter writes over the item from its start";

    // 0x025E without 0x02, 0x10 and 0x20.
    EXPECT_EQ(filter->GetCapabilities(nullptr), 0x024Cu);
    char c;
    EXPECT_EQ(codeOf([&] { filter->Read(&c, 1); }), 207);
    EXPECT_EQ(codeOf([&] { filter->Write(nullptr, 1); }), 104);
    EXPECT_EQ(codeOf([&] { filter->Write(&c, 0x3FFFFFFF); }), 204);
    EXPECT_EQ(filter->Write(&c, 0), 0u);
    EXPECT_EQ(codeOf([&] { CreateConversionFilter(sink.get(), 5, false); }), 104);
    EXPECT_EQ(codeOf([&] { CreateConversionFilter(nullptr, 1, false); }), 104);
    filter->Close();
    EXPECT_EQ(codeOf([&] { filter->Write("a", 1); }), 201);
}

// A lower stream that takes at most `limit` bytes of each write, as a full volume does.
class TakesLess final : public ZevFilter {
public:
    TakesLess(ZevStream *inner, std::uint32_t limit) : ZevFilter(inner), m_limit(limit) {}
    std::uint32_t Write(const void *buffer, std::uint32_t count) override
    {
        return ZevFilter::Write(buffer, count < m_limit ? count : m_limit);
    }

private:
    std::uint32_t m_limit;
};

// Every mode answers the input count when all its output was taken (a shrinking translation is
// no short write), and a lower stream that takes less fails the write.
TEST(ZevConversionFilter, AnswersTheInputCount)
{
    const std::string text = "a\r\nb\r\nc\rd\ne";
    for (std::uint32_t mode : {1u, 2u, 3u}) {
        SCOPED_TRACE(mode);
        auto sink = CreateMemoryStream();
        auto filter = CreateConversionFilter(sink.get(), mode, false);
        EXPECT_EQ(filter->Write(text.data(), static_cast<std::uint32_t>(text.size())), text.size());
        auto lower = ZevMake<TakesLess>(sink.get(), 3);
        auto limited = CreateConversionFilter(lower.get(), mode, false);
        EXPECT_EQ(
            codeOf([&] { limited->Write(text.data(), static_cast<std::uint32_t>(text.size())); }),
            202);
    }
}

} // namespace
} // namespace zev
