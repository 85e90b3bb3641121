// Fuzz target: a strongly encrypted entry's stored bytes (decryption header, then data) opened
// with the password "pw" and read to the end, and the header bytes parsed on their own. Every
// outcome is data or an error code; a wrong key never yields output; the raw bytes lent in place
// and read give the same outcome.
#include "crypto/strong_decrypt.h"
#include "engine/archive_context.h"
#include "foundation/exception.h"
#include "io/filter.h"
#include "io/memory_stream.h"

#include <cstdint>
#include <cstdlib>
#include <utility>
#include <vector>

namespace {

using namespace zev;

class OnePassword final : public ZevImpl<ZevPasswordListener> {
public:
    std::int32_t GetPassword(ZevObject *, const char16_t *, std::int32_t, std::int32_t,
                             std::int32_t attempt, ZevBuffer &password, void *) override
    {
        if (attempt > 0)
            return kAnswerSkip;
        password.Assign("pw", 2);
        return kAnswerContinue;
    }
};

// A filter that only passes reads through: no view of its own.
class Plain final : public ZevFilter {
public:
    explicit Plain(ZevStream *inner) : ZevFilter(inner) {}
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    // One provider for every input: acquiring one loads libcrypto's providers, which is slow.
    static const ZevPtr<crypto::CryptoProvider> provider = crypto::CryptoProvider::Create();
    try {
        crypto::ParseStrongHeader(data, size);
    } catch (const ZevException &) {
    }
    ZevPtr<ZevArchiveContext> context = CreateArchiveContext(CreateRootObject(0, u"fuzz").get());
    ZevPtr<ZevObject> previous;
    context->SetNamedObject(previous, crypto::CryptoProvider::kContextName, provider.get());
    auto listener = ZevMake<OnePassword>();
    context->SetPasswordListener(listener.get());
    EncryptedEntry entry{};
    entry.flags = 0x0041;
    entry.crc32 = 0x12345678;
    entry.uncompressedSize = 100;
    entry.compressedSize = size;
    std::vector<std::uint8_t> bytes(data, data + size);
    // Read twice: from a memory stream, which lends its bytes in place, and through a plain
    // filter over it, which only reads them. Both roads must give the same data and the same
    // error.
    auto run = [&](bool lend) {
        std::pair<std::vector<std::uint8_t>, std::int32_t> out{{}, 0};
        try {
            auto memory = CreateMemoryStream(bytes);
            auto plain = ZevMake<Plain>(memory.get());
            ZevStream *raw = lend ? static_cast<ZevStream *>(memory.get()) : plain.get();
            auto stream = OpenDecryptingStream(context.get(), nullptr, raw, entry);
            std::uint8_t chunk[4096];
            while (const std::uint32_t n = stream->Read(chunk, sizeof chunk))
                out.first.insert(out.first.end(), chunk, chunk + n);
        } catch (const ZevException &e) {
            // Bad headers, wrong keys and bad padding end in error codes.
            out.second = e.Code();
        }
        return out;
    };
    if (run(true) != run(false))
        std::abort();
    return 0;
}
