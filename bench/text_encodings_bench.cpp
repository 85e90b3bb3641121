// Benchmarks of the six-bit decoder: base64 and uuencode text decoded through the decoder stream,
// beside GNU coreutils' `base64 -d` and sharutils' `uudecode` on the same text (whole program
// runs over a file, so their start-up is included; the input is made large enough to make that
// small); all rows are timed by the wall clock. Throughput is counted in bytes of decoded data. The
// peers' rows are absent when the programs are not installed.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench_corpus.h"
#include "codecs/six_bit.h"
#include "codecs/six_bit_stream.h"
#include "io/memory_stream.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
namespace fs = std::filesystem;

constexpr std::size_t kMinimumInput = 32u << 20; // decoded bytes per run

// The corpus files one after the other, repeated up to kMinimumInput bytes.
const Bytes &plainInput()
{
    static const Bytes input = [] {
        Bytes out;
        while (out.size() < kMinimumInput) {
            for (const auto &file : zev::bench::corpus())
                out.insert(out.end(), file.data.begin(), file.data.end());
        }
        return out;
    }();
    return input;
}

Bytes encoded(int variant)
{
    using namespace zev;
    ZevPtr<ZevMemoryStream> sink = CreateMemoryStream();
    ZevPtr<ZevCoderStream> encoder = CreateEncoder(sink.get(), variant, line_end::kLf);
    const Bytes &plain = plainInput();
    for (std::size_t i = 0; i < plain.size(); i += 1u << 20)
        encoder->Write(plain.data() + i, static_cast<std::uint32_t>(
                                             std::min<std::size_t>(1u << 20, plain.size() - i)));
    encoder->Close();
    Bytes text(sink->Seek(0, kSeekEnd, kCurrentVolume));
    sink->Seek(0, kSeekBegin, kCurrentVolume);
    sink->Read(text.data(), static_cast<std::uint32_t>(text.size()));
    return text;
}

// The text of `variant` framed as its peer expects it.
const Bytes &text(int variant)
{
    static const Bytes base64 = encoded(zev::six_bit::kBase64);
    static const Bytes uu = [] {
        const std::string begin = "begin 644 bench.out\n";
        Bytes out(begin.begin(), begin.end());
        const Bytes body = encoded(zev::six_bit::kUuBackquote);
        out.insert(out.end(), body.begin(), body.end());
        const std::string end = "end\n";
        out.insert(out.end(), end.begin(), end.end());
        return out;
    }();
    return variant == zev::six_bit::kBase64 ? base64 : uu;
}

void ours(benchmark::State &state, int variant)
{
    using namespace zev;
    const Bytes &input = text(variant);
    Bytes buffer(32768);
    std::uint64_t total = 0;
    for (auto _ : state) {
        ZevPtr<ZevStream> source(CreateMemoryStream(input).get());
        ZevPtr<ZevCoderStream> decoder = CreateDecoder(source.get(), variant);
        std::uint64_t produced = 0;
        while (const std::uint32_t n =
                   decoder->Read(buffer.data(), static_cast<std::uint32_t>(buffer.size())))
            produced += n;
        benchmark::DoNotOptimize(buffer.data());
        total += produced;
    }
    if (total != state.iterations() * plainInput().size())
        state.SkipWithError("decoded size differs");
    state.SetBytesProcessed(static_cast<std::int64_t>(total));
}

// One run of a peer program over the text in a file; timed by the wall clock.
void peer(benchmark::State &state, int variant, const std::string &program,
          const std::string &command)
{
    if (std::system(("command -v " + program + " >/dev/null 2>&1").c_str()) != 0) {
        state.SkipWithError((program + " is not installed").c_str());
        return;
    }
    const fs::path dir = fs::temp_directory_path() / ("zev_text_bench_" + program);
    fs::create_directories(dir);
    const fs::path in = dir / "in.txt";
    {
        const Bytes &input = text(variant);
        std::ofstream(in, std::ios::binary)
            .write(reinterpret_cast<const char *>(input.data()),
                   static_cast<std::streamsize>(input.size()));
    }
    const std::string line = "cd '" + dir.string() + "' && " + command + " in.txt";
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        if (std::system(line.c_str()) != 0) {
            state.SkipWithError((program + " failed").c_str());
            break;
        }
        state.SetIterationTime(
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * plainInput().size()));
    fs::remove_all(dir);
}

void BM_Base64Decode_Ours(benchmark::State &state)
{
    ours(state, zev::six_bit::kBase64);
}
void BM_Base64Decode_CoreutilsBase64(benchmark::State &state)
{
    peer(state, zev::six_bit::kBase64, "base64", "base64 -d >/dev/null");
}
void BM_UudecodeLines_Ours(benchmark::State &state)
{
    ours(state, zev::six_bit::kUuBackquote);
}
void BM_UudecodeLines_SharutilsUudecode(benchmark::State &state)
{
    peer(state, zev::six_bit::kUuBackquote, "uudecode", "uudecode -o /dev/null");
}

BENCHMARK(BM_Base64Decode_Ours)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Base64Decode_CoreutilsBase64)->Unit(benchmark::kMillisecond)->UseManualTime();
BENCHMARK(BM_UudecodeLines_Ours)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_UudecodeLines_SharutilsUudecode)->Unit(benchmark::kMillisecond)->UseManualTime();

} // namespace
