// The read view: memory streams and windows over them lend their bytes in place, no filter
// lends for the stream below it, and the view reader falls back to Read without asking more.
#include "io/file_system.h"
#include "io/filter.h"
#include "io/memory_stream.h"
#include "io/window_stream.h"

#include "support/test_support.h"

#include <gtest/gtest.h>

#include <vector>

namespace zev {
namespace {

using Bytes = std::vector<std::uint8_t>;

using test::codeOf;

// A filter of the plain kind: it passes Read through and records the counts asked of it.
class Passing final : public ZevFilter {
public:
    explicit Passing(ZevStream *inner) : ZevFilter(inner) {}
    std::uint32_t Read(void *buffer, std::uint32_t count) override
    {
        asked.push_back(count);
        return ZevFilter::Read(buffer, count);
    }
    std::vector<std::uint32_t> asked;
};

// Lends through `view` until the end, `count` at a time, checking each piece in place.
Bytes lendAll(ZevReadView &view, std::uint32_t count)
{
    Bytes out;
    const std::uint8_t *data = nullptr;
    while (std::uint32_t n = view.Lend(&data, count)) {
        EXPECT_LE(n, count);
        out.insert(out.end(), data, data + n);
    }
    return out;
}

TEST(ReadView, MemoryStreamLendsInPlace)
{
    const Bytes bytes = test::makeBinary(10000, 1);
    auto memory = CreateMemoryStream(bytes);
    ASSERT_EQ(ReadViewOf(memory.get()), static_cast<ZevReadView *>(memory.get()));
    const std::uint8_t *data = nullptr;
    ASSERT_EQ(memory->Lend(&data, 4000), 4000u);
    EXPECT_EQ(data, memory->Bytes().data()) << "the store itself, not a copy";
    EXPECT_EQ(memory->Tell(), 4000u);
    EXPECT_FALSE(memory->GetCapabilities(nullptr) & cap::kAtEnd);
    ASSERT_EQ(memory->Lend(&data, 7000), 6000u) << "short at the end";
    EXPECT_EQ(Bytes(data, data + 6000), Bytes(bytes.begin() + 4000, bytes.end()));
    EXPECT_TRUE(memory->GetCapabilities(nullptr) & cap::kAtEnd);
    EXPECT_EQ(memory->Lend(&data, 1), 0u);
    // Past the end after a seek there is nothing to lend either.
    memory->Seek(20000, kSeekBegin, 0);
    EXPECT_EQ(memory->Lend(&data, 1), 0u);
    EXPECT_EQ(codeOf([&] { memory->Lend(nullptr, 1); }), err::kBadArgument);
    memory->Close();
    EXPECT_EQ(codeOf([&] { memory->Lend(&data, 1); }), err::kStreamNotOpen);
}

TEST(ReadView, OnlyTheStreamItselfLends)
{
    auto memory = CreateMemoryStream(test::makeBinary(100, 2));
    // A filter asks its inner stream for identifiers it does not know; the view is never found
    // that way, or a filter's own work on the bytes would be skipped.
    auto filter = ZevMake<Passing>(memory.get());
    EXPECT_EQ(ReadViewOf(filter.get()), nullptr);
    EXPECT_EQ(ReadViewOf(nullptr), nullptr);
    // A window lends only over a stream that lends.
    auto overMemory = CreateWindowStream(memory.get(), 10, 50);
    EXPECT_NE(ReadViewOf(overMemory.get()), nullptr);
    auto overFilter = CreateWindowStream(filter.get(), 10, 50);
    EXPECT_EQ(ReadViewOf(overFilter.get()), nullptr);
    const std::uint8_t *data = nullptr;
    EXPECT_EQ(codeOf([&] { overFilter->Lend(&data, 1); }), err::kBadArgument);
}

TEST(ReadView, WindowsLendTheirOwnBytesInTurns)
{
    const Bytes bytes = test::makeBinary(20000, 3);
    auto memory = CreateMemoryStream(bytes);
    auto a = CreateWindowStream(memory.get(), 0, 8000);
    auto b = CreateWindowStream(memory.get(), 10000, 8000);
    Bytes gotA, gotB;
    const std::uint8_t *data = nullptr;
    for (int round = 0; round < 3; ++round) {
        std::uint32_t n = a->Lend(&data, 4093);
        gotA.insert(gotA.end(), data, data + n);
        memory->Seek(3, kSeekBegin, 0); // the archive reader moves the stream as well
        n = b->Lend(&data, 31);
        gotB.insert(gotB.end(), data, data + n);
    }
    EXPECT_EQ(gotA, Bytes(bytes.begin(), bytes.begin() + 8000));
    EXPECT_EQ(gotB, Bytes(bytes.begin() + 10000, bytes.begin() + 10093));
    EXPECT_TRUE(a->GetCapabilities(nullptr) & cap::kAtEnd);
    // Lends and reads mix, and nothing is lent past the window's end.
    auto c = CreateWindowStream(memory.get(), 19000, 5000);
    Bytes first(100);
    ASSERT_EQ(c->Read(first.data(), 100), 100u);
    const Bytes rest = lendAll(*c, 333);
    EXPECT_EQ(c->Tell(), 1000u);
    first.insert(first.end(), rest.begin(), rest.end());
    EXPECT_EQ(first, Bytes(bytes.begin() + 19000, bytes.end()));
}

// An archive file lends from its read-ahead buffer; windows over it take turns with the reader's
// own seeks and reads, across the buffer's refills, and see only their bytes.
TEST(ReadView, FilesLendFromTheirReadAheadBuffer)
{
    test::ScratchDir dir;
    const Bytes bytes = test::makeBinary(300000, 5);
    test::writeFile(dir / "archive", bytes);
    const ZevString name = ZevString::FromUtf8((dir / "archive").string());
    ZevPtr<ZevStream> file = OpenFile(name.c_str(), access::kRead, 0, disposition::kOpenExisting);
    ASSERT_NE(ReadViewOf(file.get()), nullptr);
    auto a = CreateWindowStream(file.get(), 100, 200000);
    auto b = CreateWindowStream(file.get(), 150000, 150000);
    ASSERT_NE(ReadViewOf(a.get()), nullptr);
    Bytes gotA, gotB;
    const std::uint8_t *data = nullptr;
    for (;;) {
        const std::uint32_t n = a->Lend(&data, 40000);
        gotA.insert(gotA.end(), data, data + n);
        file->Seek(7, kSeekBegin, 0);
        Bytes piece(3);
        ASSERT_EQ(file->Read(piece.data(), 3), 3u);
        EXPECT_EQ(piece, Bytes(bytes.begin() + 7, bytes.begin() + 10));
        const std::uint32_t m = b->Lend(&data, 30001);
        gotB.insert(gotB.end(), data, data + m);
        if (n == 0 && m == 0)
            break;
    }
    EXPECT_EQ(gotA, Bytes(bytes.begin() + 100, bytes.begin() + 200100));
    EXPECT_EQ(gotB, Bytes(bytes.begin() + 150000, bytes.end()));
    // A file opened for writing as well lends what it reads.
    ZevPtr<ZevStream> both =
        OpenFile(name.c_str(), access::kReadWrite, 0, disposition::kOpenExisting);
    both->Seek(299990, kSeekBegin, 0);
    EXPECT_EQ(lendAll(*ReadViewOf(both.get()), 4), Bytes(bytes.end() - 10, bytes.end()));
}

TEST(ReadView, ReaderFallsBackToReadWithoutAskingMore)
{
    const Bytes bytes = test::makeBinary(5000, 4);
    auto memory = CreateMemoryStream(bytes);
    auto filter = ZevMake<Passing>(memory.get());
    ZevViewReader reader(1024);
    const std::uint8_t *data = nullptr;
    // Into the caller's scratch memory: as many as asked.
    Bytes scratch(3000);
    ASSERT_EQ(reader.Lend(*filter, &data, 3000, scratch.data()), 3000u);
    EXPECT_EQ(data, scratch.data());
    EXPECT_EQ(Bytes(data, data + 3000), Bytes(bytes.begin(), bytes.begin() + 3000));
    // Into its own buffer: no more than it holds.
    ASSERT_EQ(reader.Lend(*filter, &data, 1500), 1024u);
    EXPECT_EQ(Bytes(data, data + 1024), Bytes(bytes.begin() + 3000, bytes.begin() + 4024));
    ASSERT_EQ(reader.Lend(*filter, &data, 10), 10u);
    EXPECT_EQ(filter->asked, (std::vector<std::uint32_t>{3000, 1024, 10}));
    EXPECT_EQ(reader.Lend(*filter, &data, 1024), 966u);
    EXPECT_EQ(reader.Lend(*filter, &data, 1024), 0u);
    // Over a stream that lends, the bytes come from where they lie.
    ZevViewReader direct(1024);
    memory->Seek(0, kSeekBegin, 0);
    ASSERT_EQ(direct.Lend(*memory, &data, 4096), 4096u);
    EXPECT_EQ(data, memory->Bytes().data());
    EXPECT_EQ(codeOf([&] { direct.Lend(*memory, nullptr, 1); }), err::kBadArgument);
}

} // namespace
} // namespace zev
