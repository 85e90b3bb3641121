// CRC-32 throughput: our portable and carry-less multiplication methods beside zlib's crc32.
#include "codecs/crc32.h"

#include <benchmark/benchmark.h>
#include <zlib.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace {

using CrcFn = std::uint32_t (*)(std::uint32_t, const std::uint8_t *, std::size_t);

// Adapts zlib's crc32 to the CrcFn signature. The size is narrowed to uInt; the largest size
// registered here is 1 MiB.
std::uint32_t zlibCrc(std::uint32_t crc, const std::uint8_t *data, std::size_t size)
{
    return static_cast<std::uint32_t>(crc32(crc, data, static_cast<uInt>(size)));
}

// Fills the buffer with seeded random bytes once. Each iteration then passes the previous CRC back
// in, so calls form a chain and the result stays live for DoNotOptimize.
void runCrc(benchmark::State &state, CrcFn fn, std::size_t size)
{
    std::vector<std::uint8_t> data(size);
    std::mt19937 rng(5);
    for (auto &b : data)
        b = static_cast<std::uint8_t>(rng());
    std::uint32_t crc = 0;
    for (auto _ : state) {
        crc = fn(crc, data.data(), data.size());
        benchmark::DoNotOptimize(crc);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
}

// Runs during static initialization, before the benchmark main. It registers each of the three
// implementations at 64 B, 4 KiB and 1 MiB, nine benchmarks in all.
const bool kRegistered = [] {
    const struct {
        const char *name;
        CrcFn fn;
    } impls[] = {{"portable", zev::Crc32Portable}, {"clmul", zev::Crc32Clmul}, {"zlib", zlibCrc}};
    for (const auto &impl : impls) {
        for (const std::size_t size : {std::size_t{64}, std::size_t{4096}, std::size_t{1} << 20}) {
            // The function pointer is copied into a local so the lambda captures it by value,
            // together with size.
            const CrcFn fn = impl.fn;
            benchmark::RegisterBenchmark(
                ("BM_Crc32/" + std::string(impl.name) + "/" + std::to_string(size)).c_str(),
                [fn, size](benchmark::State &s) { runCrc(s, fn, size); });
        }
    }
    return true;
}();

} // namespace
