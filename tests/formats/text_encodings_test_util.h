// Helpers of the text-encoding tests: decoding through the streams in odd read sizes, and opening
// and extracting encoded texts through the engine with a listener that records the outcomes.
#pragma once

#include "codecs/six_bit.h"
#include "codecs/six_bit_stream.h"
#include "engine/archive_context.h"
#include "engine/extract.h"
#include "formats/archive_open.h"
#include "io/filter.h"
#include "io/memory_stream.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace zev::texttest {

using Bytes = std::vector<std::uint8_t>;

inline Bytes bytesOf(const std::string &s)
{
    return Bytes(s.begin(), s.end());
}

// A filter whose reads return at most `chunk` bytes, so decoders meet every split of their input.
class ChunkedStream final : public ZevFilter {
public:
    ChunkedStream(ZevStream *inner, std::uint32_t chunk) : ZevFilter(inner), m_chunk(chunk) {}
    std::uint32_t Read(void *buffer, std::uint32_t count) override
    {
        return ZevFilter::Read(buffer, std::min(count, m_chunk));
    }
    void CopyTo(ZevStream *target, std::uint64_t size, std::uint64_t *bytesRead,
                std::uint64_t *bytesWritten) override
    {
        CopyStream(*this, target, size, bytesRead, bytesWritten);
    }

private:
    std::uint32_t m_chunk;
};

// A sink that takes only its first `room` bytes, as a full disk does (Write returns less).
class ShortSink final : public ZevFilter {
public:
    explicit ShortSink(std::uint64_t room) : ZevFilter(CreateMemoryStream().get()), m_room(room) {}
    std::uint32_t Write(const void *buffer, std::uint32_t count) override
    {
        const auto n = static_cast<std::uint32_t>(std::min<std::uint64_t>(count, m_room));
        m_room -= n;
        return n ? ZevFilter::Write(buffer, n) : 0;
    }

private:
    std::uint64_t m_room;
};

// The result of decoding the first file of `o`'s archive into a sink with room for `room` bytes.
template <typename OpenedT> std::int32_t decodeIntoShortSink(OpenedT &o, std::uint64_t room)
{
    ZevItem *item = o.handle->GetItemAt(0, item_kind::kFiles);
    ZevPtr<ZevStream> input;
    o.handle->OpenItemStream(input, o.context.get(), item, 0);
    auto sink = ZevMake<ShortSink>(room);
    try {
        o.handle->DecodeItem(o.context.get(), item, input.get(), sink.get());
    } catch (const ZevException &e) {
        return e.code;
    }
    return 0;
}

// The text `input` decoded with `variant`: its input offered in reads of at most `inChunk`
// bytes (0: whole), read out `outChunk` bytes at a time.
inline Bytes decode(const Bytes &input, int variant, std::uint32_t inChunk = 0,
                    std::uint32_t outChunk = 32768)
{
    ZevPtr<ZevStream> source(CreateMemoryStream(input).get());
    if (inChunk)
        source = ZevPtr<ZevStream>(ZevMake<ChunkedStream>(source.get(), inChunk).get());
    ZevPtr<ZevCoderStream> decoder = CreateDecoder(source.get(), variant);
    Bytes out;
    Bytes piece(outChunk);
    for (;;) {
        const std::uint32_t n = decoder->Read(piece.data(), outChunk);
        if (n == 0)
            break;
        out.insert(out.end(), piece.begin(), piece.begin() + n);
    }
    decoder->Close();
    return out;
}

// `input` encoded with `variant` and line ends of `mode`, written `chunk` bytes at a time.
inline Bytes encode(const Bytes &input, int variant, std::uint32_t mode,
                    std::size_t chunk = 1 << 20)
{
    ZevPtr<ZevMemoryStream> sink = CreateMemoryStream();
    ZevPtr<ZevCoderStream> encoder = CreateEncoder(sink.get(), variant, mode);
    for (std::size_t i = 0; i < input.size(); i += chunk) {
        const std::size_t n = std::min(chunk, input.size() - i);
        encoder->Write(input.data() + i, static_cast<std::uint32_t>(n));
    }
    encoder->Close();
    sink->Seek(0, kSeekBegin, kCurrentVolume);
    Bytes out(sink->Seek(0, kSeekEnd, kCurrentVolume));
    sink->Seek(0, kSeekBegin, kCurrentVolume);
    if (!out.empty())
        sink->Read(out.data(), static_cast<std::uint32_t>(out.size()));
    return out;
}

// Records item results (operation 13) and check events (18) by item name.
class Recorder final : public ZevImpl<ZevProgressListener> {
public:
    std::map<std::string, std::int32_t> results;
    std::map<std::string, std::int32_t> checks;

    std::int32_t OnBegin(ZevObject *, ZevObject *, std::int32_t, const char16_t *,
                         std::uint64_t) override
    {
        return 0;
    }
    std::int32_t OnProgress(ZevObject *, ZevObject *, std::int32_t, const char16_t *, std::uint64_t,
                            std::uint64_t) override
    {
        return 0;
    }
    std::int32_t OnEnd(ZevObject *, ZevObject *item, std::int32_t operation, const char16_t *text,
                       std::int32_t result) override
    {
        const std::int32_t code = operation & 0xFFFF;
        if (code == op::kDecompress) {
            results[text ? ZevString(text).Utf8() : std::string()] = result;
        } else if (code == op::kCrcCheck) {
            ZevString name;
            if (auto *it = ZevQuery<ZevItem>(item))
                it->GetName(name, 0, true);
            checks[name.Utf8()] = result;
        }
        return 0;
    }
};

// An opened text with its context and recorder.
struct Opened {
    ZevPtr<ZevRootObject> root = CreateRootObject(0, u"texttest");
    ZevPtr<ZevArchiveContext> context = CreateArchiveContext(root.get());
    ZevPtr<Recorder> recorder = ZevMake<Recorder>();
    ZevPtr<ZevArchiveHandle> handle;

    Opened() { context->AddProgressListener(recorder.get()); }
    // Opens `bytes` under the name `name` (for detection) as `type` (255: detect), its reads
    // returning at most `chunk` bytes when `chunk` is not 0.
    void open(const Bytes &bytes, const char16_t *name, std::uint32_t type = 255,
              std::uint32_t chunk = 0)
    {
        ZevPtr<ZevStream> stream(CreateMemoryStream(bytes).get());
        if (chunk)
            stream = ZevPtr<ZevStream>(ZevMake<ChunkedStream>(stream.get(), chunk).get());
        handle = OpenArchive(root.get(), context.get(), name, type, stream.get());
    }
    void openFile(const std::filesystem::path &path, std::uint32_t type = 255)
    {
        handle = OpenArchive(root.get(), context.get(), ZevString::FromUtf8(path.string()).c_str(),
                             type);
    }
    // Full names and decoded sizes of the files.
    std::vector<std::pair<std::string, std::uint64_t>> files()
    {
        std::vector<std::pair<std::string, std::uint64_t>> out;
        ZevPtr<ZevItemEnumerator> items;
        handle->Enumerate(items, item_kind::kFiles, true, 0);
        while (items->HasNext()) {
            ZevItem *item = items->Next();
            ZevString name;
            item->GetName(name, 0, true);
            out.emplace_back(name.Utf8(), item->GetUncompressedSize());
        }
        return out;
    }
    // Extracts everything into `dir` (flags: keep folders, recursive); returns the count.
    std::uint32_t extract(const std::filesystem::path &dir)
    {
        return handle->Extract(context.get(), u"*", ZevString::FromUtf8(dir.string()).c_str(),
                               nullptr, nullptr, nullptr,
                               extract_flag::kKeepFolders | extract_flag::kRecursive);
    }
};

// Every regular file below `dir`, by relative path, with its bytes.
inline std::map<std::string, Bytes> filesBelow(const std::filesystem::path &dir)
{
    std::map<std::string, Bytes> out;
    for (const auto &entry : std::filesystem::recursive_directory_iterator(dir)) {
        if (entry.is_regular_file())
            out[std::filesystem::relative(entry.path(), dir).string()] =
                test::readFile(entry.path());
    }
    return out;
}

} // namespace zev::texttest
