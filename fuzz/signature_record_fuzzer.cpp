// Fuzz target: the signature records of signed ZIP archives. The input is parsed as one
// SignatureInfo and opened as a PKCS #7 certificate store, then split into a signer field, a
// store field and the bytes after the directory (each behind a 2-byte length), which go through
// the directory's signature check. Damage ends in a verdict or nothing, never a crash.
#include "zip/zip_signature.h"

#include "foundation/exception.h"

#include <cstdint>
#include <span>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    using namespace zev;
    const std::span<const std::uint8_t> input(data, size);
    try {
        zip::ParseSignatureInfo(input);
        cryptoapi::CertificateStore::OpenPkcs7(data, size);

        auto take = [&](std::span<const std::uint8_t> &rest) {
            if (rest.size() < 2)
                return std::span<const std::uint8_t>();
            const std::size_t length =
                std::min<std::size_t>(rest[0] | rest[1] << 8, rest.size() - 2);
            auto part = rest.subspan(2, length);
            rest = rest.subspan(2 + length);
            return part;
        };
        std::span<const std::uint8_t> rest = input;
        const auto signer = take(rest);
        const auto store = take(rest);
        static const std::uint8_t kHeaders[] = {0x50, 0x4B, 0x01, 0x02, 0x14, 0x00};
        zip::DirectorySignature signature;
        signature.Check(signer, store, kHeaders, rest);
        signature.State();
    } catch (const ZevException &) {
        // A failure of the cryptographic service is an error code.
    }
    return 0;
}
