// The filter base, the coder stream base, the copy algorithm and the memory streams.
#include "io/coder_stream.h"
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

// A pass-through filter whose capabilities can be narrowed, to drive the base's seek rule.
class MaskFilter final : public ZevFilter {
public:
    // OwnClassId returns this value, so QueryInterface answers it with this filter itself.
    static constexpr std::uint32_t kClassId = 9001;
    MaskFilter(ZevStream *inner, std::uint32_t keep, std::uint32_t add = 0)
        : ZevFilter(inner), m_keep(keep), m_add(add)
    {
    }
    std::uint32_t GetCapabilities(ZevStat *record) override
    {
        // AND with m_keep drops capability bits and OR with m_add adds them. SeekRule keeps 0x0F
        // and then adds only the bits under test.
        return (ZevFilter::GetCapabilities(record) & m_keep) | m_add;
    }

protected:
    std::uint32_t OwnClassId() const override { return kClassId; }

private:
    std::uint32_t m_keep, m_add;
};

// Accepts at most `limit` bytes per write, as a full volume does.
class ShortSink final : public ZevFilter {
public:
    ShortSink(ZevStream *inner, std::uint32_t limit) : ZevFilter(inner), m_limit(limit) {}
    std::uint32_t Write(const void *buffer, std::uint32_t count) override
    {
        // At most m_limit bytes go down, and the inner stream's count is returned, so a larger
        // write comes back short.
        return ZevFilter::Write(buffer, count < m_limit ? count : m_limit);
    }

private:
    std::uint32_t m_limit;
};

// A coder that adds 1 to every byte on its way (reading) or subtracts it (writing).
class ShiftCoder final : public ZevCoderStreamBase {
public:
    explicit ShiftCoder(bool writing) : ZevCoderStreamBase(writing) {}
    // Count the Begin and End calls, so tests can see when Attach, Seek and Close start or finish
    // coding.
    int begins = 0, ends = 0;
    void Begin() override
    {
        ++begins;
        ZevCoderStreamBase::Begin();
    }
    void End() override
    {
        ++ends;
        ZevCoderStreamBase::End();
    }

protected:
    std::uint32_t DoRead(void *buffer, std::uint32_t count) override
    {
        // The base fills the buffer from the attached stream first, and only the bytes it got are
        // shifted.
        const std::uint32_t got = ZevCoderStreamBase::DoRead(buffer, count);
        for (std::uint32_t i = 0; i < got; ++i)
            static_cast<std::uint8_t *>(buffer)[i] += 1;
        return got;
    }
    std::uint32_t DoWrite(const void *buffer, std::uint32_t count) override
    {
        // The bytes are copied so the caller's buffer stays unchanged. The base's count is
        // returned, so a short write below shows through.
        Bytes shifted(static_cast<const std::uint8_t *>(buffer),
                      static_cast<const std::uint8_t *>(buffer) + count);
        for (auto &b : shifted)
            b -= 1;
        return ZevCoderStreamBase::DoWrite(shifted.data(), count);
    }
};

TEST(CopyStream, SizesAndTotals)
{
    const Bytes data = test::makeBinary(100000);
    struct Case {
        std::uint64_t size, expected;
    } cases[] = {
        {0, 0},         {1, 1},         {31, 31},         {4093, 4093},     {32768, 32768},
        {32769, 32769}, {99999, 99999}, {100000, 100000}, {100001, 100000}, {kCopyAll, 100000},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.size);
        auto source = CreateMemoryStream(data);
        auto target = CreateMemoryStream();
        // Both counters start at 7, so every case must overwrite them.
        std::uint64_t read = 7, written = 7;
        source->CopyTo(target.get(), c.size, &read, &written);
        EXPECT_EQ(read, c.expected);
        EXPECT_EQ(written, c.expected);
        EXPECT_EQ(target->Bytes(), Bytes(data.begin(), data.begin() + c.expected));
    }
    auto source = CreateMemoryStream(data);
    // A null target fails with 104.
    EXPECT_EQ(codeOf([&] { source->CopyTo(nullptr, 10, nullptr, nullptr); }), 104);
}

TEST(CopyStream, ATargetThatTakesLessFailsTheCopy)
{
    auto source = CreateMemoryStream(test::makeText(50000));
    auto sink = CreateMemoryStream();
    auto shortSink = ZevMake<ShortSink>(sink.get(), 1000);
    // The sink takes 1000 of the 50000 bytes on the first write, and CopyTo throws 202 at once.
    EXPECT_EQ(codeOf([&] { source->CopyTo(shortSink.get(), kCopyAll, nullptr, nullptr); }), 202)
        << "bytes the target did not take are lost, never reported as copied";
    EXPECT_EQ(sink->Bytes().size(), 1000u) << "the copy stops at the first short write";
}

// Stands below the filter under test: takes every seek and counts it.
class SeekRecorder final : public ZevFilter {
public:
    explicit SeekRecorder(ZevStream *inner) : ZevFilter(inner) {}
    // Returns the running count of seeks rather than a position, so only the count is meaningful.
    std::uint64_t Seek(std::int64_t, int, std::int32_t) override { return ++seeks; }
    int seeks = 0;
};

TEST(ZevFilter, SeekRule)
{
    struct Case {
        std::uint32_t caps; // capabilities the filter reports besides 0x0F
        std::int64_t offset;
        std::int32_t volume;
        bool allowed;
    } cases[] = {
        {cap::kSeekable, 5, kCurrentVolume, true},
        {cap::kSeekable, 5, 0, true},
        {cap::kSeekable, 5, 1, false}, // another volume needs 0x20
        {cap::kSeekable | cap::kVolumes, 5, 1, true},
        {0, 5, kCurrentVolume, false}, // no 0x10: a positive offset is refused
        {0, 0, kCurrentVolume, true},
        {0, -3, 0, true},
        {0, -3, 1, false},
        {cap::kVolumes, -3, 1, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message()
                     << "caps " << c.caps << " offset " << c.offset << " volume " << c.volume);
        auto memory = CreateMemoryStream();
        auto recorder = ZevMake<SeekRecorder>(memory.get());
        // The chain is filter, recorder, memory. An allowed seek reaches the recorder once, while
        // a refused one throws 206 before it gets there.
        auto filter = ZevMake<MaskFilter>(recorder.get(), 0x0F, c.caps);
        const std::int32_t code = codeOf([&] { filter->Seek(c.offset, kSeekCurrent, c.volume); });
        EXPECT_EQ(code, c.allowed ? 0 : 206);
        EXPECT_EQ(recorder->seeks, c.allowed ? 1 : 0);
    }
}

TEST(ZevFilter, DefaultsWithAndWithoutInnerStream)
{
    auto inner = CreateMemoryStream(test::makeText(64));
    // Keeping every bit makes the filter report the inner stream's capabilities unchanged.
    auto filter = ZevMake<MaskFilter>(inner.get(), 0xFFFFFFFF);
    EXPECT_TRUE(filter->IsOpen());
    EXPECT_EQ(filter->GetCapabilities(nullptr), inner->GetCapabilities(nullptr));
    EXPECT_EQ(filter->GetVolumeCount(), 1);
    std::uint8_t buffer[16];
    EXPECT_EQ(filter->Read(buffer, 16), 16u);
    EXPECT_EQ(filter->Tell(), 16u);
    // The size is relative to the current position: after reading 16 bytes, +4 cuts the 64-byte
    // inner stream to 20.
    filter->SetSizeRelative(4);
    EXPECT_EQ(inner->Bytes().size(), 20u);
    ZevPtr<ZevStream> reopened;
    // A filter offers no reopened stream, so the result stays null.
    filter->Reopen(reopened);
    EXPECT_FALSE(reopened);

    // Identifiers: 32, 140 and the kind's own answer here; others are the inner stream's.
    EXPECT_EQ(filter->QueryInterface(32), static_cast<ZevStream *>(filter.get()));
    EXPECT_EQ(filter->QueryInterface(140), static_cast<ZevStream *>(filter.get()));
    EXPECT_EQ(filter->QueryInterface(MaskFilter::kClassId), static_cast<ZevStream *>(filter.get()));
    EXPECT_EQ(filter->QueryInterface(ZevMemoryStream::kClassId),
              static_cast<ZevStream *>(inner.get()));

    filter->Close();
    filter->Close(); // closing twice is harmless
    EXPECT_FALSE(filter->IsOpen());
    // After Close the filter no longer reaches the inner stream. The volume index 0 and count 1
    // still answer, and every other call below throws 201.
    EXPECT_EQ(filter->QueryInterface(ZevMemoryStream::kClassId), nullptr);
    EXPECT_EQ(filter->GetVolumeIndex(), 0);
    EXPECT_EQ(filter->GetVolumeCount(), 1);
    EXPECT_EQ(codeOf([&] { filter->Read(buffer, 1); }), 201);
    EXPECT_EQ(codeOf([&] { filter->Write(buffer, 1); }), 201);
    EXPECT_EQ(codeOf([&] { filter->Flush(); }), 201);
    EXPECT_EQ(codeOf([&] { filter->Seek(0, kSeekCurrent, kCurrentVolume); }), 201);
    EXPECT_EQ(codeOf([&] { filter->SetSize(0); }), 201);
    EXPECT_EQ(codeOf([&] { filter->GetCapabilities(nullptr); }), 201);
}

struct CoderFixture : testing::Test {
    Bytes data = test::makeBinary(10000);
};

TEST_F(CoderFixture, ReadingCoderDirectionCountersAndCapabilities)
{
    auto inner = CreateMemoryStream(data);
    auto coder = ZevMake<ShiftCoder>(false);
    // Attach calls Begin once and keeps the two parameters for Param1 and Param2.
    coder->Attach(inner.get(), 3, 4);
    EXPECT_EQ(coder->begins, 1);
    EXPECT_FALSE(coder->IsWriting());
    EXPECT_EQ(coder->Param1(), 3);
    EXPECT_EQ(coder->Param2(), 4);
    // 0x025E without 0x04, 0x10, 0x20 and 0x40.
    EXPECT_EQ(coder->GetCapabilities(nullptr), 0x020Au);

    Bytes out;
    // The chunks add up to 1 + 31 + 4093 = 4125, the figure both counters and Tell must show.
    for (std::uint32_t chunk : {1u, 31u, 4093u}) {
        Bytes piece(chunk);
        ASSERT_EQ(coder->Read(piece.data(), chunk), chunk);
        out.insert(out.end(), piece.begin(), piece.end());
    }
    for (std::size_t i = 0; i < out.size(); ++i)
        ASSERT_EQ(out[i], static_cast<std::uint8_t>(data[i] + 1)) << i;
    EXPECT_EQ(coder->GetBytesIn(), 4125u);
    EXPECT_EQ(coder->GetBytesOut(), 4125u);
    // Both shown cases fit 100 × (out − in) / out: 4125 in and 4125 out give 0, and 200 in and 400
    // out give 50.
    EXPECT_EQ(coder->GetRatio(), 0.0);
    EXPECT_EQ(coder->Tell(), 4125u);

    std::uint8_t b = 0;
    // A reading coder refuses Write with 208 and size changes with 209. A seek to another volume
    // throws 206, while a seek elsewhere in this volume is not performed and only reports 4125.
    EXPECT_EQ(codeOf([&] { coder->Write(&b, 1); }), 208);
    EXPECT_EQ(codeOf([&] { coder->SetSize(1); }), 209);
    EXPECT_EQ(codeOf([&] { coder->SetSizeRelative(1); }), 209);
    EXPECT_EQ(codeOf([&] { coder->Seek(0, kSeekBegin, 1); }), 206);
    EXPECT_EQ(coder->Seek(100, kSeekBegin, 0), 4125u) << "other positions only report";

    // Identifiers 9 and 117 give the coder interface and 32 the stream interface. The memory
    // stream's identifier is passed on to the attached stream.
    EXPECT_EQ(coder->QueryInterface(9), static_cast<ZevCoderStream *>(coder.get()));
    EXPECT_EQ(coder->QueryInterface(117), static_cast<ZevCoderStream *>(coder.get()));
    EXPECT_EQ(coder->QueryInterface(32), static_cast<ZevStream *>(coder.get()));
    EXPECT_EQ(coder->QueryInterface(ZevMemoryStream::kClassId),
              static_cast<ZevStream *>(inner.get()));

    coder->Close();
    EXPECT_EQ(coder->ends, 1);
    // Close calls End exactly once and sets kFinished. Read and Seek then throw 201.
    EXPECT_TRUE(coder->Flags() & coder_flag::kFinished);
    EXPECT_FALSE(coder->IsOpen());
    EXPECT_EQ(codeOf([&] { coder->Read(&b, 1); }), 201);
    EXPECT_EQ(codeOf([&] { coder->Seek(0, kSeekBegin, 0); }), 201);
}

TEST_F(CoderFixture, WritingCoderDirectionAndShortWrite)
{
    auto sink = CreateMemoryStream();
    auto coder = ZevMake<ShiftCoder>(true);
    coder->Attach(sink.get(), 0, 0);
    EXPECT_TRUE(coder->IsWriting());
    // 0x025E without 0x10, 0x20, 0x40, 0x02 and 0x200.
    EXPECT_EQ(coder->GetCapabilities(nullptr), 0x000Cu);
    EXPECT_EQ(coder->Write(data.data(), 5000), 5000u);
    EXPECT_EQ(coder->Tell(), 5000u);
    std::uint8_t b = 0;
    // A writing coder refuses Read with 207.
    EXPECT_EQ(codeOf([&] { coder->Read(&b, 1); }), 207);

    auto limited = ZevMake<ShortSink>(sink.get(), 10);
    coder->Attach(limited.get(), 0, 0);
    // Attaching to a new stream ends the running coding and zeroes the counters. An 11-byte write
    // to a sink that takes 10 then throws 202.
    EXPECT_EQ(coder->ends, 1) << "Attach ends the running coding";
    EXPECT_EQ(coder->GetBytesIn(), 0u) << "Attach zeroes the counters";
    EXPECT_EQ(codeOf([&] { coder->Write(data.data(), 11); }), 202);
}

TEST_F(CoderFixture, SeekToStartRestartsFromTheItemsFirstByte)
{
    // A reading coder over a window (the item's bytes) of a file; the file is shared and moved
    // by someone else in between.
    test::ScratchDir dir;
    test::writeFile(dir / "archive", data);
    const ZevString name = ZevString::FromUtf8((dir / "archive").string());
    auto file = OpenFile(name.c_str(), access::kRead, 0, disposition::kOpenExisting);
    // The window starts at byte 1000 of the file, so the coder's first output byte is data[1000] +
    // 1.
    auto window = CreateWindowStream(file.get(), 1000, 3000);
    auto coder = ZevMake<ShiftCoder>(false);
    coder->Attach(window.get(), 0, 0);
    Bytes first(500), again(500);
    ASSERT_EQ(coder->Read(first.data(), 500), 500u);
    // Moving the shared file elsewhere must not matter: a seek to 0 calls Begin again, zeroes the
    // output counter and rereads the window from its start.
    file->Seek(7, kSeekBegin, 0);
    EXPECT_EQ(coder->Seek(0, kSeekBegin, kCurrentVolume), 0u);
    EXPECT_EQ(coder->begins, 2);
    EXPECT_EQ(coder->GetBytesOut(), 0u);
    ASSERT_EQ(coder->Read(again.data(), 500), 500u);
    EXPECT_EQ(first, again);
    EXPECT_EQ(again[0], static_cast<std::uint8_t>(data[1000] + 1));
}

TEST(ZevCoderStream, RatioOfACoderThatChangesTheSize)
{
    class Halving final : public ZevCoderStreamBase {
    public:
        Halving() : ZevCoderStreamBase(false) {}

    protected:
        std::uint32_t DoRead(void *, std::uint32_t count) override
        {
            // Each read counts half its length as input, so reading 400 bytes gives 200 in and 400
            // out.
            m_bytesIn += count / 2;
            m_bytesOut += count;
            return count;
        }
    };
    auto inner = CreateMemoryStream();
    auto coder = ZevMake<Halving>();
    // With nothing produced yet, the ratio is 0 rather than a division by zero.
    EXPECT_EQ(coder->GetRatio(), 0.0) << "nothing produced yet";
    coder->Attach(inner.get(), 0, 0);
    std::uint8_t buffer[400];
    coder->Read(buffer, 400);
    EXPECT_DOUBLE_EQ(coder->GetRatio(), 50.0);
}

TEST(ZevMemoryStream, ReadWriteSeekAndReopen)
{
    auto stream = CreateMemoryStream();
    EXPECT_EQ(stream->GetCapabilities(nullptr), 0x025Eu);
    EXPECT_EQ(stream->Write("abc", 3), 3u);
    // Seeking 5 past the 3-byte end gives 8, and the write there fills the gap with zero bytes.
    EXPECT_EQ(stream->Seek(5, kSeekEnd, 0), 8u);
    EXPECT_EQ(stream->Write("z", 1), 1u);
    EXPECT_EQ(stream->Bytes(), (Bytes{'a', 'b', 'c', 0, 0, 0, 0, 0, 'z'}));
    // A negative resulting position throws 206, and so does volume 2.
    EXPECT_EQ(codeOf([&] { stream->Seek(-10, kSeekCurrent, 0); }), 206);
    EXPECT_EQ(codeOf([&] { stream->Seek(0, kSeekBegin, 2); }), 206);

    stream->Seek(1, kSeekBegin, 0);
    ZevPtr<ZevStream> other;
    // The reopened stream starts at 1, the original's position, and writes into the same bytes.
    stream->Reopen(other);
    ASSERT_TRUE(other);
    char c = 0;
    EXPECT_EQ(other->Read(&c, 1), 1u);
    EXPECT_EQ(c, 'b');
    other->Write("X", 1);
    EXPECT_EQ(stream->Bytes()[2], 'X') << "a reopened stream shares the bytes";
    EXPECT_EQ(stream->Tell(), 1u) << "but has its own position";

    char buffer[20];
    stream->Seek(0, kSeekBegin, 0);
    // Reading 20 from the 9-byte stream returns 9 and sets kAtEnd.
    EXPECT_EQ(stream->Read(buffer, 20), 9u);
    EXPECT_TRUE(stream->GetCapabilities(nullptr) & cap::kAtEnd);
    // SetSize can shrink the stream, cutting it to 2 bytes.
    stream->SetSize(2);
    EXPECT_EQ(stream->Bytes().size(), 2u);
    stream->Close();
    EXPECT_EQ(codeOf([&] { stream->Read(buffer, 1); }), 201);
}

TEST(ZevNullSink, CountsAndRefusesReads)
{
    auto sink = CreateNullSink();
    EXPECT_EQ(sink->Write("abcd", 4), 4u);
    // A zero-length write with a null buffer is accepted and counts nothing, while a null buffer
    // with a nonzero length throws 104.
    EXPECT_EQ(sink->Write(nullptr, 0), 0u);
    EXPECT_EQ(sink->BytesWritten(), 4u);
    EXPECT_EQ(sink->Tell(), 4u);
    // The sink reports the same capability word as a writing coder.
    EXPECT_EQ(sink->GetCapabilities(nullptr), 0x000Cu);
    char c;
    EXPECT_EQ(codeOf([&] { sink->Read(&c, 1); }), 207);
    EXPECT_EQ(codeOf([&] { sink->Write(nullptr, 1); }), 104);
    EXPECT_EQ(codeOf([&] { sink->Seek(1, kSeekBegin, 0); }), 206);
}

} // namespace
} // namespace zev
