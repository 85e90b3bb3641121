// The window stream: bounded reads, shared inner streams, seeking, sequential inner streams.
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

// A stream that can only go forwards (a pipe): no 0x08, no 0x10.
class Sequential final : public ZevFilter {
public:
    explicit Sequential(ZevStream *inner) : ZevFilter(inner) {}
    // Clears the seek and tell bits from whatever the inner stream reports, so a window over this
    // filter learns from the capabilities alone that it must not seek.
    std::uint32_t GetCapabilities(ZevStat *record) override
    {
        return ZevFilter::GetCapabilities(record) & ~(cap::kSeekable | cap::kTell);
    }
    // Every seek throws, even a zero move from the current position, so any success seen later
    // must come from the window itself.
    std::uint64_t Seek(std::int64_t, int, std::int32_t) override
    {
        throw ZevException(err::kBadSeek);
    }
};

// Only a zero-length read ends the loop, and a short read keeps going. For example, a 9999-byte
// window read in 4093-byte chunks gives 4093, 4093 and 1813 bytes, then 0.
Bytes readAll(ZevStream &stream, std::uint32_t chunk)
{
    Bytes out, piece(chunk);
    for (;;) {
        const std::uint32_t got = stream.Read(piece.data(), chunk);
        if (got == 0)
            return out;
        out.insert(out.end(), piece.begin(), piece.begin() + got);
    }
}

// Each test gets a fresh scratch directory holding the 20000 generated bytes as a file, opened
// read-only in SetUp. The windows are built over that file.
struct WindowFixture : testing::Test {
    void SetUp() override
    {
        test::writeFile(dir / "archive", data);
        const ZevString name = ZevString::FromUtf8((dir / "archive").string());
        file = OpenFile(name.c_str(), access::kRead, 0, disposition::kOpenExisting);
    }
    // Has no bounds check, so callers keep offset plus length within the 20000 bytes.
    Bytes slice(std::size_t offset, std::size_t length) const
    {
        return Bytes(data.begin() + offset, data.begin() + offset + length);
    }
    test::ScratchDir dir;
    Bytes data = test::makeBinary(20000);
    ZevPtr<ZevStream> file;
};

TEST_F(WindowFixture, ReadsExactlyItsBytesInAnyChunkSize)
{
    // The sizes run from single bytes to a chunk larger than the whole window, so the window's end
    // must cap the last read rather than the caller's count.
    for (std::uint32_t chunk : {1u, 31u, 4093u, 65536u}) {
        SCOPED_TRACE(chunk);
        // A new window is made for each chunk size, because each one is read to its end.
        auto window = CreateWindowStream(file.get(), 1234, 9999);
        EXPECT_EQ(readAll(*window, chunk), slice(1234, 9999));
        EXPECT_TRUE(window->GetCapabilities(nullptr) & cap::kAtEnd);
        std::uint8_t b;
        EXPECT_EQ(window->Read(&b, 1), 0u) << "never past the window's end";
    }
    // A window reaching past the inner stream's end stops where the data stops.
    auto tail = CreateWindowStream(file.get(), 19990, 100);
    // The window asks for 100 bytes from 19990, but the file holds only 10 more, so 10 come back
    // and no error is raised.
    EXPECT_EQ(readAll(*tail, 31), slice(19990, 10));
}

TEST_F(WindowFixture, WindowsTakeTurnsOnOneStream)
{
    auto a = CreateWindowStream(file.get(), 0, 8000);
    auto b = CreateWindowStream(file.get(), 10000, 8000);
    Bytes gotA, gotB, piece(4093);
    for (int round = 0; round < 3; ++round) {
        std::uint32_t n = a->Read(piece.data(), 4093);
        gotA.insert(gotA.end(), piece.begin(), piece.begin() + n);
        // Moving the shared file between reads means each window has to seek to its own position
        // before every read. Across the three rounds, a gets 4093, 3907 and then 0 bytes, and b
        // gets 3 × 31 = 93.
        file->Seek(3, kSeekBegin, 0); // the archive reader moves the stream as well
        n = b->Read(piece.data(), 31);
        gotB.insert(gotB.end(), piece.begin(), piece.begin() + n);
    }
    EXPECT_EQ(gotA, slice(0, 8000));
    EXPECT_EQ(gotB, slice(10000, 93));
}

TEST_F(WindowFixture, SeekStaysInsideTheWindow)
{
    auto window = CreateWindowStream(file.get(), 500, 1000);
    struct Case {
        std::int64_t offset;
        int origin;
        // The cases run in order, and the relative cases depend on the position left by the last
        // accepted one. A refused seek must leave the position alone: after the refused -1001 from
        // the end, 5 from the current position still gives 990 + 5 = 995.
        std::int64_t expected; // -1: refused with 206
    } cases[] = {
        {0, kSeekBegin, 0},
        {1000, kSeekBegin, 1000},
        {1001, kSeekBegin, -1},
        {-1, kSeekBegin, -1},
        {-10, kSeekEnd, 990},
        {1, kSeekEnd, -1},
        {-1001, kSeekEnd, -1},
        {5, kSeekCurrent, 995},
        {-995, kSeekCurrent, 0},
        {INT64_MIN, kSeekCurrent, -1},
        {INT64_MAX, kSeekCurrent, -1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << c.offset << " from " << c.origin);
        const std::int32_t code = codeOf([&] { window->Seek(c.offset, c.origin, 0); });
        if (c.expected < 0) {
            EXPECT_EQ(code, 206);
            continue;
        }
        EXPECT_EQ(code, 0);
        EXPECT_EQ(window->Tell(), static_cast<std::uint64_t>(c.expected));
    }
    // Position 100 in a window starting at 500 reads the file's byte 600. The other volume number,
    // 3, is refused below.
    window->Seek(100, kSeekBegin, kCurrentVolume);
    std::uint8_t b = 0;
    ASSERT_EQ(window->Read(&b, 1), 1u);
    EXPECT_EQ(b, data[600]);
    EXPECT_EQ(codeOf([&] { window->Seek(0, kSeekBegin, 3); }), 206);
}

TEST_F(WindowFixture, ReadOnlyViewAndReopen)
{
    auto window = CreateWindowStream(file.get(), 100, 200);
    // 0x021A of the file without 0x04, 0x20 and 0x40.
    EXPECT_EQ(window->GetCapabilities(nullptr), 0x021Au);
    std::uint8_t b = 0;
    EXPECT_EQ(codeOf([&] { window->Write(&b, 1); }), 208);
    EXPECT_EQ(codeOf([&] { window->SetSize(0); }), 209);
    EXPECT_EQ(codeOf([&] { window->Read(nullptr, 1); }), 104);
    EXPECT_EQ(window->QueryInterface(ZevWindowStream::kClassId),
              static_cast<ZevStream *>(window.get()));
    EXPECT_EQ(window->QueryInterface(140), static_cast<ZevStream *>(window.get()));

    // The copy starts at the window's position 50, which is file offset 150. The original window
    // is read afterwards and still yields the same 150 bytes, so reading the copy did not move it.
    window->Seek(50, kSeekBegin, 0);
    ZevPtr<ZevStream> copy;
    window->Reopen(copy);
    ASSERT_TRUE(copy);
    EXPECT_EQ(readAll(*copy, 31), slice(150, 150));
    EXPECT_EQ(readAll(*window, 4093), slice(150, 150)) << "the copy has its own file position";

    // A window over nothing is refused when it is created, not on first use.
    EXPECT_EQ(codeOf([] { CreateWindowStream(nullptr, 0, 1); }), 104);
    window->Close();
    EXPECT_EQ(codeOf([&] { window->Read(&b, 1); }), 201);
}

TEST(ZevWindowStream, SequentialOverAStreamThatCannotSeek)
{
    const Bytes data = test::makeText(10000);
    auto memory = CreateMemoryStream(data);
    auto pipe = ZevMake<Sequential>(memory.get());
    // The inner stream is moved to 100 before any window exists, and the first window must start
    // there without seeking.
    memory->Seek(100, kSeekBegin, 0);
    // Two items back to back, read in turn as a pipe delivers them.
    auto first = CreateWindowHere(pipe.get(), 3000);
    EXPECT_FALSE(first->GetCapabilities(nullptr) & cap::kSeekable);
    EXPECT_EQ(readAll(*first, 31), Bytes(data.begin() + 100, data.begin() + 3100));
    // The second window starts where the first one stopped reading, at 3100, because its inner
    // stream only goes forwards.
    auto second = CreateWindowHere(pipe.get(), 5000);
    EXPECT_EQ(readAll(*second, 4093), Bytes(data.begin() + 3100, data.begin() + 8100));
    EXPECT_EQ(codeOf([&] { second->Seek(0, kSeekBegin, 0); }), 206);
    // A zero move from the current position is answered with the position inside the window, while
    // an absolute seek is refused.
    EXPECT_EQ(second->Seek(0, kSeekCurrent, 0), 5000u) << "telling the position still works";
}

TEST(ZevWindowStream, HereStartsAtTheCurrentPosition)
{
    const Bytes data = test::makeBinary(300);
    auto memory = CreateMemoryStream(data);
    memory->Seek(40, kSeekBegin, 0);
    auto window = CreateWindowHere(memory.get(), 10);
    // Offset reports where the window starts in the inner stream, taken from the position the
    // inner stream had when the window was created.
    EXPECT_EQ(window->Offset(), 40u);
    EXPECT_EQ(readAll(*window, 1), Bytes(data.begin() + 40, data.begin() + 50));
}

} // namespace
} // namespace zev
