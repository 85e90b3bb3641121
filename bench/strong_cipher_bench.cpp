// Throughput of strongly encrypted entry data: the whole read path (decryption header, key from
// the decrypt-method list, validation, cipher filter) beside libcrypto's own CBC decryption of
// the same bytes in the same 16 KiB pieces.
//
// BM_StrongRead/<row>/<size>     our reading of an entry of table row <row> (2 AES-256, 5 3DES)
// BM_StrongOpenssl/<row>/<size>  libcrypto's EVP decryption alone
#include "bench_corpus.h"
#include "crypto/strong_decrypt.h"
#include "crypto/strong_encrypt.h"
#include "engine/archive_context.h"
#include "io/memory_stream.h"

#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <cstring>
#include <memory>
#include <vector>

namespace zev::crypto {
namespace {

// FixedPassword answers every prompt with "bench", the same password makeSample encrypts with, so
// each read in BM_StrongRead gets its key without user input. makeSample builds the stored bytes
// of one entry: the decryption header from a StrongKeySet, followed by the ciphertext of corpus
// data repeated up to the requested size. BM_StrongRead wraps a shared copy of those bytes in a
// new memory stream each iteration and reads the decrypting stream to its end. BM_StrongOpenssl
// decrypts the same number of bytes with the matching EVP cipher and a fixed key.
class FixedPassword final : public ZevImpl<ZevPasswordListener> {
public:
    std::int32_t GetPassword(ZevObject *, const char16_t *, std::int32_t, std::int32_t,
                             std::int32_t, ZevBuffer &password, void *) override
    {
        password.Assign("bench", 5);
        return kAnswerContinue;
    }
};

struct Sample {
    std::vector<std::uint8_t> stored;
    EncryptedEntry info{};
};

Sample makeSample(int row, std::size_t size)
{
    const std::vector<std::uint8_t> &src = zev::bench::corpus().front().data;
    std::vector<std::uint8_t> plain(size);
    // The first corpus file is repeated and the last copy cut short; a 1 MiB source and a 4 MiB
    // size give four whole copies.
    for (std::size_t at = 0; at < size; at += src.size())
        std::memcpy(plain.data() + at, src.data(), std::min(src.size(), size - at));
    StrongKeySet set(CryptoProvider::Create(), row, 1,
                     reinterpret_cast<const std::uint8_t *>("bench"), 5);
    auto entry = set.NextEntry();
    // The 16 extra bytes give the cipher room to grow the data to a block boundary; `n` comes back
    // as the ciphertext length.
    plain.resize(size + 16);
    std::size_t n = size;
    entry.fileKey->Encrypt(true, plain.data(), &n, plain.size());
    plain.resize(n);
    Sample s;
    // The entry's decryption header comes before the ciphertext, as the read path expects.
    s.stored = entry.header;
    s.stored.insert(s.stored.end(), plain.begin(), plain.end());
    // In ZIP's general-purpose flags, bit 0 marks encryption and bit 6 strong encryption.
    s.info.flags = 0x41;
    s.info.compressedSize = s.stored.size();
    s.info.uncompressedSize = size;
    return s;
}

void BM_StrongRead(benchmark::State &state)
{
    const int row = int(state.range(0));
    const Sample s = makeSample(row, std::size_t(state.range(1)));
    auto context = CreateArchiveContext(CreateRootObject(0, u"bench").get());
    auto listener = ZevMake<FixedPassword>();
    context->SetPasswordListener(listener.get());
    std::vector<std::uint8_t> out(65536);
    // Shared, so that no iteration pays for copying the entry.
    auto stored = std::make_shared<std::vector<std::uint8_t>>(s.stored);
    for (auto _ : state) {
        auto raw = ZevMake<ZevMemoryStream>(stored);
        auto stream = OpenDecryptingStream(context.get(), nullptr, raw.get(), s.info);
        // The loop reads until Read returns 0, so the whole entry is decrypted and validated.
        while (stream->Read(out.data(), std::uint32_t(out.size()))) {
        }
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * state.range(1));
}

void BM_StrongOpenssl(benchmark::State &state)
{
    const int row = int(state.range(0));
    const EVP_CIPHER *cipher = row == 5 ? EVP_des_ede3_cbc() : EVP_aes_256_cbc();
    // The input is one block longer than the size, and its bytes are constant; the output holds
    // one 16384-byte piece plus two blocks.
    std::vector<std::uint8_t> data(std::size_t(state.range(1)) + 16, 0x5A), out(16384 + 32);
    const std::uint8_t key[32] = {1, 2, 3}, iv[16] = {4, 5, 6};
    EVP_CIPHER_CTX *ctx = EVP_CIPHER_CTX_new();
    for (auto _ : state) {
        // Each iteration re-initialises the context, so every pass starts a fresh CBC chain.
        EVP_DecryptInit_ex(ctx, cipher, nullptr, key, iv);
        // Padding is off and no final call is made, since only the update work over the pieces is
        // timed.
        EVP_CIPHER_CTX_set_padding(ctx, 0);
        for (std::size_t at = 0; at < data.size(); at += 16384) {
            int n = 0;
            EVP_DecryptUpdate(ctx, out.data(), &n, data.data() + at,
                              int(std::min<std::size_t>(16384, data.size() - at)));
        }
        benchmark::DoNotOptimize(out.data());
    }
    EVP_CIPHER_CTX_free(ctx);
    state.SetBytesProcessed(std::int64_t(state.iterations()) * state.range(1));
}

BENCHMARK(BM_StrongRead)->Args({2, 4 << 20})->Args({5, 4 << 20})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StrongOpenssl)->Args({2, 4 << 20})->Args({5, 4 << 20})->Unit(benchmark::kMillisecond);

} // namespace
} // namespace zev::crypto
