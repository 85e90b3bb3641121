// Throughput of the entry ciphers and their primitives, each implementation beside libcrypto's.
//
// BM_TraditionalDecrypt/<size>            traditional cipher, bytes per second
// BM_AesCtrHmac/<keybits>/<impl>/<size>   what reading an AES entry costs per byte: HMAC-SHA1
//                                         over the ciphertext, then the counter-mode key stream
// BM_AesEntryRead/<keybits>/<size>        an AES entry's data read through the decrypting filter
//                                         from a window over memory, as the ZIP reader reads
//                                         them (key derivation left out of the timing); compare
//                                         with BM_AesCtrHmac/<keybits>/openssl/<size>
// BM_AesCtr/<keybits>/<impl>/<size>       the counter mode alone
// BM_Pbkdf2/<impl>                        one AES-256 entry key derivation (66 bytes, 1000
//                                         iterations): the fixed cost of every AES entry
// BM_Sha1/<impl>/<size>                   SHA-1 throughput
//
// <impl> is portable, aesni or shani (ours; an AES+HMAC row names both paths), or openssl. The
// libcrypto rows use its standard big-endian counter mode, which costs the same per byte.
#include "bench_corpus.h"
#include "crypto/aes_ctr_zip.h"
#include "crypto/aes_filter.h"
#include "crypto/hmac_sha1.h"
#include "crypto/sha1.h"
#include "crypto/traditional_cipher.h"
#include "io/memory_stream.h"
#include "io/window_stream.h"

#include <benchmark/benchmark.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace zev::crypto {
namespace {

// `size` bytes of the first corpus file, repeated when it is shorter.
std::vector<std::uint8_t> input(std::size_t size)
{
    // Each memcpy copies either the whole source or what remains of `size`. For example, a
    // 40,000-byte source and size 65536 give copies of 40,000 and then 25,536 bytes.
    const std::vector<std::uint8_t> &src = zev::bench::corpus().front().data;
    std::vector<std::uint8_t> out(size);
    for (std::size_t at = 0; at < size; at += src.size())
        std::memcpy(out.data() + at, src.data(), std::min(src.size(), size - at));
    return out;
}

// Throughput is iterations times the bytes handled per iteration, which the library reports as
// bytes per second.
void setBytes(benchmark::State &state, std::size_t perIteration)
{
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(perIteration));
}

// Fixed key, salt and password make every run identical. Each keyed benchmark uses the first
// keyBits / 8 bytes of kKey.
const std::uint8_t kKey[32] = {1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15, 16,
                               17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32};
const std::uint8_t kSalt[16] = {0xA5, 0x5A, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14};
// sizeof counts the terminating zero, so every use passes sizeof kPassword - 1 as the password
// length.
const std::uint8_t kPassword[] = "benchmark password";

// Decrypts the same buffer in place on every iteration, so later passes work on the previous
// pass's output; only the per-byte cost is being measured.
void traditionalDecrypt(benchmark::State &state, std::size_t size)
{
    std::vector<std::uint8_t> buf = input(size);
    TraditionalCipher cipher;
    cipher.initKeys(kPassword, sizeof kPassword - 1);
    for (auto _ : state) {
        cipher.decrypt(buf.data(), buf.size());
        benchmark::DoNotOptimize(buf.data());
    }
    setBytes(state, size);
}

// Reading an AES entry: the same per-chunk work the decrypting filter does.
void aesCtrHmac(benchmark::State &state, std::size_t keyBits, AesImpl aesImpl, Sha1Impl shaImpl,
                std::size_t size)
{
    // The buffer is transformed in place on each pass; its contents do not affect the cost.
    std::vector<std::uint8_t> buf = input(size);
    AesCtrZip ctr;
    // keyBits / 8 is the key length in bytes: 16, 24 or 32. The HMAC is keyed with the same
    // leading bytes of kKey.
    ctr.init(kKey, keyBits / 8, aesImpl);
    HmacSha1 hmac(kKey, keyBits / 8, shaImpl);
    std::uint8_t mac[kHmacSha1Size];
    for (auto _ : state) {
        // The HMAC update comes before the counter-mode transform because the code is computed
        // over the bytes as stored. Both then work on the same buffer in place.
        hmac.update(buf.data(), buf.size());
        ctr.apply(buf.data(), buf.size());
        hmac.finish(mac);
        benchmark::DoNotOptimize(mac);
    }
    setBytes(state, size);
}

// The stored bytes of an AE-2 entry of `size` bytes: salt, verifier, data, code.
std::shared_ptr<std::vector<std::uint8_t>> aesEntry(int strength, std::size_t size)
{
    // Encrypts the input through the encrypting filter into a memory stream with the fixed salt,
    // so the stored bytes are the same on every run. Close ends the entry before the bytes are
    // taken.
    auto out = CreateMemoryStream();
    const std::vector<std::uint8_t> plain = input(size);
    auto filter =
        CreateAesEncryptFilterWithSalt(out.get(), strength, kPassword, sizeof kPassword - 1, kSalt);
    filter->Write(plain.data(), std::uint32_t(plain.size()));
    filter->Close();
    // The stored bytes are kept in a shared vector, so every timed iteration can wrap them in a
    // new memory stream without encrypting again.
    return std::make_shared<std::vector<std::uint8_t>>(out->Bytes());
}

void aesEntryRead(benchmark::State &state, std::size_t keyBits, std::size_t size)
{
    // keyBits / 64 - 1 maps 128, 192 and 256 to strength 1, 2 and 3. Only 256 is registered,
    // giving 3.
    const int strength = int(keyBits / 64 - 1);
    const auto stored = aesEntry(strength, size);
    // header is the salt-plus-verifier length for this strength; head is sized for the largest
    // salt, so it fits every strength.
    const std::size_t header = aesZipHeaderSize(strength);
    std::vector<std::uint8_t> out(65536);
    for (auto _ : state) {
        // Everything up to the first data read is rebuilt with timing paused: the memory stream,
        // the window, the header read and the filter. Each timed pass therefore reads a fresh
        // entry from its start.
        state.PauseTiming();
        auto memory = ZevMake<ZevMemoryStream>(stored);
        auto window = CreateWindowStream(memory.get(), 0, stored->size());
        std::uint8_t head[kAesZipMaxSaltLength + kAesZipVerifierSize];
        window->Read(head, std::uint32_t(header));
        auto filter = CreateAesDecryptFilter(window.get(), strength, head, kPassword,
                                             sizeof kPassword - 1, stored->size());
        state.ResumeTiming();
        // Reads in 64 KiB chunks until Read returns zero. The loop body is empty because only the
        // decrypting reads are measured.
        while (filter->Read(out.data(), std::uint32_t(out.size()))) {
        }
        // A non-zero AuthenticationResult after the whole entry was read marks the run as an
        // error, so no throughput is reported for wrong output.
        if (filter->AuthenticationResult() != 0)
            state.SkipWithError("authentication failed");
        benchmark::DoNotOptimize(out.data());
    }
    setBytes(state, size);
}

// Counter mode alone, applied in place to the same buffer on every iteration.
void aesCtr(benchmark::State &state, std::size_t keyBits, AesImpl impl, std::size_t size)
{
    std::vector<std::uint8_t> buf = input(size);
    AesCtrZip ctr;
    ctr.init(kKey, keyBits / 8, impl);
    for (auto _ : state) {
        ctr.apply(buf.data(), buf.size());
        benchmark::DoNotOptimize(buf.data());
    }
    setBytes(state, size);
}

// Any key size other than 128 or 192 selects AES-256.
const EVP_CIPHER *opensslCtrCipher(std::size_t keyBits)
{
    return keyBits == 128   ? EVP_aes_128_ctr()
           : keyBits == 192 ? EVP_aes_192_ctr()
                            : EVP_aes_256_ctr();
}

// The libcrypto counterpart of aesCtrHmac (withHmac true) and of aesCtr (withHmac false). The
// cipher context is initialized once, so the counter keeps advancing across iterations and
// updates.
void opensslAesCtr(benchmark::State &state, std::size_t keyBits, bool withHmac, std::size_t size)
{
    std::vector<std::uint8_t> buf = input(size);
    // Only the first IV byte is 1; the other fifteen are zero.
    const std::uint8_t iv[16] = {1};
    std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(),
                                                                        EVP_CIPHER_CTX_free);
    EVP_EncryptInit_ex(ctx.get(), opensslCtrCipher(keyBits), nullptr, kKey, iv);
    std::unique_ptr<EVP_MAC, decltype(&EVP_MAC_free)> mac(EVP_MAC_fetch(nullptr, "HMAC", nullptr),
                                                          EVP_MAC_free);
    std::unique_ptr<EVP_MAC_CTX, decltype(&EVP_MAC_CTX_free)> macCtx(EVP_MAC_CTX_new(mac.get()),
                                                                     EVP_MAC_CTX_free);
    // A non-const array, because OSSL_PARAM_construct_utf8_string takes a char pointer. A length
    // of 0 lets the parameter take the string's own length.
    char digest[] = "SHA1";
    const OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digest, 0),
                                 OSSL_PARAM_END};
    std::uint8_t code[EVP_MAX_MD_SIZE];
    std::size_t codeLen = 0;
    for (auto _ : state) {
        if (withHmac) {
            // The MAC is initialized again with key and digest on every iteration, so each code
            // covers only that iteration's bytes. The MAC update runs before the encryption, in
            // the same order as aesCtrHmac.
            EVP_MAC_init(macCtx.get(), kKey, keyBits / 8, params);
            EVP_MAC_update(macCtx.get(), buf.data(), buf.size());
        }
        int len = 0;
        EVP_EncryptUpdate(ctx.get(), buf.data(), &len, buf.data(), int(buf.size()));
        if (withHmac)
            EVP_MAC_final(macCtx.get(), code, &codeLen, sizeof code);
        benchmark::DoNotOptimize(buf.data());
        benchmark::DoNotOptimize(code);
    }
    setBytes(state, size);
}

// One full derivation per iteration. It is counted as an item, not as bytes, so the report is
// derivations per second.
void pbkdf2(benchmark::State &state, Sha1Impl impl)
{
    std::uint8_t out[66];
    for (auto _ : state) {
        // The salt length of 16 matches kSalt, and the iteration count is the library's AES ZIP
        // constant, the same one opensslPbkdf2 uses.
        Pbkdf2HmacSha1(kPassword, sizeof kPassword - 1, kSalt, 16, kAesZipIterations, out,
                       sizeof out, impl);
        benchmark::DoNotOptimize(out);
    }
    state.SetItemsProcessed(std::int64_t(state.iterations()));
}

// The same password, salt, iteration count and output length through libcrypto. The casts fit its
// signature, which takes a char pointer and int counts.
void opensslPbkdf2(benchmark::State &state)
{
    std::uint8_t out[66];
    for (auto _ : state) {
        PKCS5_PBKDF2_HMAC_SHA1(reinterpret_cast<const char *>(kPassword), sizeof kPassword - 1,
                               kSalt, 16, int(kAesZipIterations), sizeof out, out);
        benchmark::DoNotOptimize(out);
    }
    state.SetItemsProcessed(std::int64_t(state.iterations()));
}

// One-shot digest of the whole buffer per iteration, with the chosen implementation.
void sha1(benchmark::State &state, Sha1Impl impl, std::size_t size)
{
    const std::vector<std::uint8_t> buf = input(size);
    std::uint8_t md[kSha1DigestSize];
    for (auto _ : state) {
        Sha1::digest(buf.data(), buf.size(), md, impl);
        benchmark::DoNotOptimize(md);
    }
    setBytes(state, size);
}

// A null engine lets libcrypto pick its default SHA-1 implementation.
void opensslSha1(benchmark::State &state, std::size_t size)
{
    const std::vector<std::uint8_t> buf = input(size);
    std::uint8_t md[EVP_MAX_MD_SIZE];
    unsigned len = 0;
    for (auto _ : state) {
        EVP_Digest(buf.data(), buf.size(), md, &len, EVP_sha1(), nullptr);
        benchmark::DoNotOptimize(md);
    }
    setBytes(state, size);
}

// Registers every crypto benchmark during static initialization. Faster implementations are listed
// only when aesImplAvailable or sha1ImplAvailable reports them, so the set of rows depends on the
// machine.
int registerAll()
{
    // 1 KiB, 64 KiB and 1 MiB, used by the traditional-cipher rows and by the AES+HMAC rows.
    const std::size_t sizes[] = {1024, 65536, 1 << 20};
    auto name = [](const std::string &base, const std::string &impl, std::size_t size) {
        return base + "/" + impl + "/" + std::to_string(size);
    };
    for (std::size_t size : sizes)
        benchmark::RegisterBenchmark(("BM_TraditionalDecrypt/" + std::to_string(size)).c_str(),
                                     traditionalDecrypt, size);

    // Portable always comes first, so back() is the AES-NI or SHA-NI path when it is listed, and
    // Portable otherwise.
    std::vector<AesImpl> aesImpls = {AesImpl::Portable};
    if (aesImplAvailable(AesImpl::AesNi))
        aesImpls.push_back(AesImpl::AesNi);
    std::vector<Sha1Impl> shaImpls = {Sha1Impl::Portable};
    if (sha1ImplAvailable(Sha1Impl::ShaNi))
        shaImpls.push_back(Sha1Impl::ShaNi);

    for (std::size_t bits : {128u, 192u, 256u}) {
        const std::string base = "BM_AesCtrHmac/" + std::to_string(bits);
        for (std::size_t size : sizes) {
            // All portable, and the best of each family together.
            benchmark::RegisterBenchmark(name(base, "portable", size).c_str(), aesCtrHmac, bits,
                                         AesImpl::Portable, Sha1Impl::Portable, size);
            // The combined row is added only when at least one family has a second implementation.
            // For example, with AES-NI but no SHA-NI, the row pairs the AES-NI path with portable
            // SHA-1.
            if (aesImpls.size() > 1 || shaImpls.size() > 1)
                benchmark::RegisterBenchmark(name(base,
                                                  std::string(aesImplName(aesImpls.back())) + "+" +
                                                      sha1ImplName(shaImpls.back()),
                                                  size)
                                                 .c_str(),
                                             aesCtrHmac, bits, aesImpls.back(), shaImpls.back(),
                                             size);
            benchmark::RegisterBenchmark(name(base, "openssl", size).c_str(), opensslAesCtr, bits,
                                         true, size);
        }
    }
    // Entry-read rows at 1 and 4 MiB, each compared with a libcrypto row of the same size.
    for (std::size_t size : {std::size_t(1) << 20, std::size_t(4) << 20}) {
        benchmark::RegisterBenchmark(("BM_AesEntryRead/256/" + std::to_string(size)).c_str(),
                                     aesEntryRead, 256, size);
        // sizes[2] is 1 << 20, and the loop above already registered the 1 MiB AES-256 libcrypto
        // row. Only the 4 MiB row is added here, which avoids a duplicate name.
        if (size != sizes[2])
            benchmark::RegisterBenchmark(name("BM_AesCtrHmac/256", "openssl", size).c_str(),
                                         opensslAesCtr, 256, true, size);
    }
    // Counter mode alone at 64 KiB for 128- and 256-bit keys: each available implementation of
    // ours, then libcrypto with the MAC turned off.
    for (std::size_t bits : {128u, 256u}) {
        const std::string base = "BM_AesCtr/" + std::to_string(bits);
        for (AesImpl impl : aesImpls)
            benchmark::RegisterBenchmark(name(base, aesImplName(impl), 65536).c_str(), aesCtr, bits,
                                         impl, std::size_t(65536));
        benchmark::RegisterBenchmark(name(base, "openssl", 65536).c_str(), opensslAesCtr, bits,
                                     false, std::size_t(65536));
    }
    // One PBKDF2 row for each listed SHA-1 implementation, plus libcrypto's.
    for (Sha1Impl impl : shaImpls)
        benchmark::RegisterBenchmark((std::string("BM_Pbkdf2/") + sha1ImplName(impl)).c_str(),
                                     pbkdf2, impl);
    benchmark::RegisterBenchmark("BM_Pbkdf2/openssl", opensslPbkdf2);
    // SHA-1 at 64 bytes, where per-call overhead dominates, and at 64 KiB for bulk throughput.
    for (std::size_t size : {std::size_t(64), std::size_t(65536)}) {
        for (Sha1Impl impl : shaImpls)
            benchmark::RegisterBenchmark(name("BM_Sha1", sha1ImplName(impl), size).c_str(), sha1,
                                         impl, size);
        benchmark::RegisterBenchmark(name("BM_Sha1", "openssl", size).c_str(), opensslSha1, size);
    }
    return 0;
}

// The value is only there to run registerAll during static initialization.
[[maybe_unused]] const int kRegistered = registerAll();

} // namespace
} // namespace zev::crypto
