// Fuzz target: AES entry decryption through the decryption entry point, with a listener that
// knows one fixed password.
//
// A fuzzer almost never guesses a 2-byte verifier and never a 10-byte code, so besides raw
// inputs the target also builds entries with the right key and then damages them:
// - byte 0, bit 0 clear (raw): byte 1 modulo 5 is the strength (0 and 4 are invalid), bits 1..7
//   of byte 0 are added to the compressed size the directory claims (the stored bytes then end
//   early); bytes 2.. are the stored data.
// - bit 0 set (built): byte 1 modulo 3 plus 1 is the strength; bytes 2..3 (little-endian) the
//   index of one stored byte to flip (past the end: none); byte 4 how many stored bytes to cut
//   from the end; bytes 5.. the plaintext, encrypted with the fixed password and a fixed salt.
// An undamaged built entry must decrypt to its plaintext and authenticate; a damaged one that
// still opens must fail authentication. Only engine error codes may end a run.
#include "crypto/aes_filter.h"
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

std::vector<std::uint8_t> readAll(ZevStream &stream)
{
    std::vector<std::uint8_t> out;
    std::uint8_t buf[1500];
    while (std::uint32_t n = stream.Read(buf, sizeof buf))
        out.insert(out.end(), buf, buf + n);
    return out;
}

std::vector<std::uint8_t> encrypt(int strength, const std::uint8_t *plain, std::size_t size)
{
    const std::uint8_t salt[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    auto out = CreateMemoryStream();
    auto filter = crypto::CreateAesEncryptFilterWithSalt(
        out.get(), strength, reinterpret_cast<const std::uint8_t *>("fuzz"), 4, salt);
    if (size)
        filter->Write(plain, std::uint32_t(size));
    filter->Close();
    return out->Bytes();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    std::uint8_t head[5] = {};
    if (size != 0)
        std::memcpy(head, data, size < 5 ? size : 5);
    const bool built = head[0] & 1;

    EncryptedEntry entry{};
    entry.name = u"fuzz";
    entry.flags = 0x0001;
    entry.method = 99;
    entry.aesVendorVersion = 2;
    entry.aesMethod = 0;

    try {
        std::vector<std::uint8_t> stored;
        std::vector<std::uint8_t> plain;
        bool damaged = false;
        if (built) {
            const int strength = 1 + head[1] % 3;
            if (size > 5)
                plain.assign(data + 5, data + size);
            stored = encrypt(strength, plain.data(), plain.size());
            entry.aesStrength = std::uint8_t(strength);
            entry.compressedSize = stored.size();
            const std::size_t flip = std::size_t(head[2] | head[3] << 8);
            if (flip < stored.size()) {
                stored[flip] ^= 0x01;
                damaged = true;
            }
            const std::size_t cut = head[4] < stored.size() ? head[4] : stored.size();
            stored.resize(stored.size() - cut);
            damaged = damaged || cut != 0;
        } else {
            if (size > 2)
                stored.assign(data + 2, data + size);
            entry.aesStrength = std::uint8_t(head[1] % 5);
            entry.compressedSize = stored.size() + (head[0] >> 1);
        }

        auto context = CreateArchiveContext(CreateRootObject(0, u"fuzz").get());
        auto listener = ZevMake<FixedPassword>();
        context->SetPasswordListener(listener.get());
        auto raw = CreateMemoryStream(stored.data(), stored.size());
        auto stream = OpenDecryptingStream(context.get(), nullptr, raw.get(), entry);
        const std::vector<std::uint8_t> out = readAll(*stream);
        const std::int32_t verdict = AesAuthenticationResult(stream.get());
        if (verdict != 0 && verdict != crypto::kAesAuthenticationFailed)
            std::abort();
        if (built && !damaged && (out != plain || verdict != 0))
            std::abort();
        if (built && damaged && verdict == 0)
            std::abort();
    } catch (const ZevException &) {
    }
    return 0;
}
