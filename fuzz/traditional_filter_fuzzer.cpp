// Fuzz target: traditional decryption of arbitrary stored bytes, through the decryption entry
// point, with a listener that knows one fixed password.
//
// Input: byte 0 chooses flag bit 3 (0x08) and the read size (high nibble); bytes 1..4 the
// entry's CRC-32 and 5..8 its DOS date/time (little-endian), which between them give the check
// byte a fuzzer must hit; the rest is the entry's stored data. An opened entry is read to its
// end, rewound and read again, and both passes must agree. Only engine error codes may end a run.
#include "crypto/zip_decrypt.h"
#include "engine/archive_context.h"
#include "io/memory_stream.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

using namespace zev;

class FixedPassword final : public ZevImpl<ZevPasswordListener> {
public:
    std::int32_t GetPassword(ZevObject *, const char16_t *, std::int32_t, std::int32_t,
                             std::int32_t attempt, ZevBuffer &password, void *) override
    {
        if (attempt > 0)
            return kAnswerSkip;
        password.Assign("fuzz", 4);
        return kAnswerContinue;
    }
};

std::uint32_t le32(const std::uint8_t *p)
{
    return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 |
           std::uint32_t(p[3]) << 24;
}

std::vector<std::uint8_t> readAll(ZevStream &stream, std::uint32_t chunk)
{
    std::vector<std::uint8_t> out, buf(chunk);
    while (std::uint32_t n = stream.Read(buf.data(), chunk))
        out.insert(out.end(), buf.begin(), buf.begin() + n);
    return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    std::uint8_t head[9] = {};
    if (size != 0)
        std::memcpy(head, data, size < 9 ? size : 9);
    const std::uint8_t *stored = size > 9 ? data + 9 : nullptr;
    const std::size_t storedSize = size > 9 ? size - 9 : 0;

    EncryptedEntry entry{};
    entry.name = u"fuzz";
    entry.flags = std::uint16_t(0x0001 | (head[0] & 0x08));
    entry.method = 8;
    entry.crc32 = le32(head + 1);
    entry.dosDateTime = le32(head + 5);
    entry.compressedSize = storedSize;
    const std::uint32_t chunk = 1u + (std::uint32_t(head[0] >> 4) * 257u);

    try {
        auto context = CreateArchiveContext(CreateRootObject(0, u"fuzz").get());
        auto listener = ZevMake<FixedPassword>();
        context->SetPasswordListener(listener.get());
        auto raw = CreateMemoryStream(stored, storedSize);
        auto stream = OpenDecryptingStream(context.get(), nullptr, raw.get(), entry);
        const std::vector<std::uint8_t> first = readAll(*stream, chunk);
        if (first.size() + 12 != storedSize || stream->Tell() != first.size())
            std::abort();
        stream->Seek(0, kSeekBegin, kCurrentVolume);
        if (readAll(*stream, chunk + 1) != first)
            std::abort();
    } catch (const ZevException &) {
    }
    return 0;
}
