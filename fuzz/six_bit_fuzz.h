// The six-bit decoder fuzz targets' driver, one target per variant.
//
// Each input is decoded twice through the decoder stream: offered whole and read out in large
// pieces, then offered in small reads and read out in small pieces; both must give the same
// bytes. For the variants that can encode, the input is also encoded and decoded back, which
// must give the input again.
#pragma once

#include "codecs/six_bit_stream.h"
#include "io/filter.h"
#include "io/memory_stream.h"

#include <algorithm>
#include <cstdint>
#include <vector>

namespace six_bit_fuzz {

class Chunked final : public zev::ZevFilter {
public:
    Chunked(zev::ZevStream *inner, std::uint32_t chunk) : ZevFilter(inner), m_chunk(chunk) {}
    std::uint32_t Read(void *buffer, std::uint32_t count) override
    {
        return ZevFilter::Read(buffer, std::min(count, m_chunk));
    }

private:
    std::uint32_t m_chunk;
};

inline std::vector<std::uint8_t> decode(const std::uint8_t *data, std::size_t size, int variant,
                                        std::uint32_t inChunk, std::uint32_t outChunk)
{
    using namespace zev;
    ZevPtr<ZevStream> source(CreateMemoryStream(data, size).get());
    if (inChunk)
        source = ZevPtr<ZevStream>(ZevMake<Chunked>(source.get(), inChunk).get());
    ZevPtr<ZevCoderStream> decoder = CreateDecoder(source.get(), variant);
    std::vector<std::uint8_t> out, piece(outChunk);
    while (const std::uint32_t n = decoder->Read(piece.data(), outChunk)) {
        if (n > outChunk)
            __builtin_trap();
        out.insert(out.end(), piece.begin(), piece.begin() + n);
    }
    decoder->Close();
    return out;
}

inline int FuzzVariant(const std::uint8_t *data, std::size_t size, int variant)
{
    using namespace zev;
    const auto whole = decode(data, size, variant, 0, 32768);
    const auto pieces = decode(data, size, variant, 1 + static_cast<std::uint32_t>(size % 61), 7);
    if (whole != pieces)
        __builtin_trap();
    if (variant <= 4) {
        ZevPtr<ZevMemoryStream> sink = CreateMemoryStream();
        ZevPtr<ZevCoderStream> encoder = CreateEncoder(sink.get(), variant, 3);
        if (size)
            encoder->Write(data, static_cast<std::uint32_t>(size));
        encoder->Close();
        std::vector<std::uint8_t> text(sink->Seek(0, kSeekEnd, kCurrentVolume));
        sink->Seek(0, kSeekBegin, kCurrentVolume);
        if (!text.empty())
            sink->Read(text.data(), static_cast<std::uint32_t>(text.size()));
        const auto back = decode(text.data(), text.size(), variant, 0, 32768);
        if (back.size() != size || (size && !std::equal(back.begin(), back.end(), data)))
            __builtin_trap();
    }
    return 0;
}

} // namespace six_bit_fuzz
