// Fuzz target: a strongly encrypted entry's stored bytes (decryption header, then data) opened
// with the password "pw" and read to the end, and the header bytes parsed on their own. Every
// outcome is data or an error code; a wrong key never yields output.
#include "crypto/strong_decrypt.h"
#include "engine/archive_context.h"
#include "foundation/exception.h"
#include "io/memory_stream.h"

#include <cstdint>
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
    try {
        auto raw = CreateMemoryStream(bytes);
        auto stream = OpenDecryptingStream(context.get(), nullptr, raw.get(), entry);
        std::uint8_t chunk[4096];
        while (stream->Read(chunk, sizeof chunk)) {
        }
    } catch (const ZevException &) {
        // Bad headers, wrong keys and bad padding end in error codes.
    }
    return 0;
}
