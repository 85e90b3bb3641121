// Deflate compression throughput of our engine beside zlib and libdeflate on the benchmark corpus.
//
// BM_Deflate/<impl>/<level>/<corpus>: each iteration compresses the whole corpus file as one
// stream (raw Deflate, no header). Throughput counts uncompressed bytes; the counter
// "compressed" is the output size. Our engine receives the input in 64 KB writes and copies
// every output chunk into a buffer, as a real encoder stream would; zlib and libdeflate write
// into one preallocated buffer. BM_Deflate64 runs our engine in its Deflate64 variant. The
// "<corpus>_1k5" inputs cut the first 1 MiB of a file into 1,536-byte pieces compressed one by
// one, each a stream of its own (one work area or compressor reused): the per-stream costs of
// archives of small files.
#include "codecs/deflate.h"

#include "bench_corpus.h"

#include <benchmark/benchmark.h>
#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

// Destination for the output callback: chunks land at data + pos, and pos ends as the compressed
// size. The caller sizes data to hold a whole stream.
struct Sink {
    std::uint8_t *data;
    std::size_t pos;
};

// Output callback given to DeflateStart. user is the Sink passed there, and each chunk is appended
// after the previous one.
void collect(const std::uint8_t *buffer, std::uint32_t size, void *user)
{
    auto &sink = *static_cast<Sink *>(user);
    std::memcpy(sink.data + sink.pos, buffer, size);
    sink.pos += size;
}

// Throughput counts uncompressed input bytes. The "compressed" counter is the output size of the
// last iteration.
void finish(benchmark::State &state, const zev::bench::CorpusFile &file, std::size_t compressed)
{
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * file.data.size()));
    state.counters["compressed"] = static_cast<double>(compressed);
}

void runZev(benchmark::State &state, const zev::bench::CorpusFile &file, int level, bool deflate)
{
    // The work area is CodecWorkSize(8) bytes held as 32-bit words; dividing by 4 and adding one
    // word covers a size that is not a multiple of 4.
    std::vector<std::uint32_t> work(zev::CodecWorkSize(8) / 4 + 1);
    // Stored blocks bound the growth: 5 bytes per block of at least 1 KB, plus the last chunk.
    Bytes out(file.data.size() + file.data.size() / 128 + 400000);
    // Input is fed in 64 KiB writes, with the last write taking the remainder. For example, a 4
    // MiB file takes 64 writes.
    constexpr std::size_t kPiece = 65536;
    std::size_t size = 0;
    for (auto _ : state) {
        Sink sink{out.data(), 0};
        // The last argument is 1 for plain Deflate and 0 for Deflate64, matching the registrations
        // below, where BM_Deflate64 passes false.
        zev::DeflateStart(collect, work.data(), &sink, level, deflate ? 1 : 0);
        for (std::size_t pos = 0; pos < file.data.size(); pos += kPiece)
            zev::DeflateWrite(work.data(), file.data.data() + pos,
                              std::min(kPiece, file.data.size() - pos));
        zev::DeflateFinish(work.data());
        // After DeflateFinish, sink.pos is the size of the whole stream.
        size = sink.pos;
        benchmark::DoNotOptimize(out.data());
    }
    finish(state, file, size);
}

void runZlib(benchmark::State &state, const zev::bench::CorpusFile &file, int level)
{
    z_stream z{};
    // windowBits of -15 selects a raw stream with no header and a 32 KiB window. The same z_stream
    // is reused through deflateReset on every iteration.
    deflateInit2(&z, level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
    // deflateBound gives room for the whole stream, so a single Z_FINISH call must end it. Any
    // result other than Z_STREAM_END is reported as a failure.
    Bytes out(deflateBound(&z, static_cast<uLong>(file.data.size())));
    std::size_t size = 0;
    for (auto _ : state) {
        deflateReset(&z);
        z.next_in = const_cast<Bytef *>(file.data.data());
        z.avail_in = static_cast<uInt>(file.data.size());
        z.next_out = out.data();
        z.avail_out = static_cast<uInt>(out.size());
        if (deflate(&z, Z_FINISH) != Z_STREAM_END) {
            state.SkipWithError("zlib failed");
            break;
        }
        // deflateReset clears total_out, so this is the size from this iteration alone.
        size = z.total_out;
        benchmark::DoNotOptimize(out.data());
    }
    deflateEnd(&z);
    finish(state, file, size);
}

void runLibdeflate(benchmark::State &state, const zev::bench::CorpusFile &file, int level)
{
    std::unique_ptr<libdeflate_compressor, decltype(&libdeflate_free_compressor)> c(
        libdeflate_alloc_compressor(level), libdeflate_free_compressor);
    // The buffer uses libdeflate's worst-case bound. A return value of 0 means the output did not
    // fit, and it is reported as a failure.
    Bytes out(libdeflate_deflate_compress_bound(c.get(), file.data.size()));
    std::size_t size = 0;
    for (auto _ : state) {
        size = libdeflate_deflate_compress(c.get(), file.data.data(), file.data.size(), out.data(),
                                           out.size());
        if (size == 0) {
            state.SkipWithError("libdeflate failed");
            break;
        }
        benchmark::DoNotOptimize(out.data());
    }
    finish(state, file, size);
}

// Small-file mode: 1,536-byte pieces taken from at most the first 1 MiB of each file.
constexpr std::size_t kSmallPiece = 1536;
constexpr std::size_t kSmallTotal = 1u << 20;

// A file shorter than 1 MiB is used whole. For example, a 600,000-byte file gives 390 full pieces
// plus a last piece of 960 bytes.
std::size_t smallTotal(const zev::bench::CorpusFile &file)
{
    return std::min(file.data.size(), kSmallTotal);
}

void finishSmall(benchmark::State &state, const zev::bench::CorpusFile &file,
                 std::size_t compressed)
{
    // Throughput counts only the bytes that were cut into pieces, not the whole file.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * smallTotal(file)));
    state.counters["compressed"] = static_cast<double>(compressed);
}

// Each piece is a separate stream: DeflateStart restarts the same work area for it, always in
// plain Deflate (1). The output buffer holds one piece's stream, since the sink starts again at 0
// for every piece.
void runZevSmall(benchmark::State &state, const zev::bench::CorpusFile &file, int level)
{
    std::vector<std::uint32_t> work(zev::CodecWorkSize(8) / 4 + 1);
    Bytes out(2 * kSmallPiece + 64);
    const std::size_t total = smallTotal(file);
    std::size_t size = 0;
    for (auto _ : state) {
        // Reset on every iteration, so size sums the compressed pieces of a single pass.
        size = 0;
        for (std::size_t at = 0; at < total; at += kSmallPiece) {
            Sink sink{out.data(), 0};
            zev::DeflateStart(collect, work.data(), &sink, level, 1);
            zev::DeflateWrite(work.data(), file.data.data() + at,
                              std::min(kSmallPiece, total - at));
            zev::DeflateFinish(work.data());
            size += sink.pos;
        }
        benchmark::DoNotOptimize(out.data());
    }
    finishSmall(state, file, size);
}

void runZlibSmall(benchmark::State &state, const zev::bench::CorpusFile &file, int level)
{
    z_stream z{};
    deflateInit2(&z, level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
    // Bound for one piece, because every piece's output overwrites the buffer from its start.
    Bytes out(deflateBound(&z, kSmallPiece));
    const std::size_t total = smallTotal(file);
    std::size_t size = 0;
    for (auto _ : state) {
        size = 0;
        for (std::size_t at = 0; at < total; at += kSmallPiece) {
            // deflateReset starts a new independent stream for each piece while keeping zlib's
            // allocations.
            deflateReset(&z);
            z.next_in = const_cast<Bytef *>(file.data.data() + at);
            z.avail_in = static_cast<uInt>(std::min(kSmallPiece, total - at));
            z.next_out = out.data();
            z.avail_out = static_cast<uInt>(out.size());
            if (deflate(&z, Z_FINISH) != Z_STREAM_END) {
                state.SkipWithError("zlib failed");
                break;
            }
            // total_out is cleared by the reset, so it adds only this piece's size.
            size += z.total_out;
        }
        benchmark::DoNotOptimize(out.data());
    }
    deflateEnd(&z);
    finishSmall(state, file, size);
}

void runLibdeflateSmall(benchmark::State &state, const zev::bench::CorpusFile &file, int level)
{
    std::unique_ptr<libdeflate_compressor, decltype(&libdeflate_free_compressor)> c(
        libdeflate_alloc_compressor(level), libdeflate_free_compressor);
    Bytes out(libdeflate_deflate_compress_bound(c.get(), kSmallPiece));
    const std::size_t total = smallTotal(file);
    std::size_t size = 0;
    for (auto _ : state) {
        size = 0;
        // Each piece overwrites the same output buffer; only the returned sizes are summed.
        for (std::size_t at = 0; at < total; at += kSmallPiece)
            size += libdeflate_deflate_compress(c.get(), file.data.data() + at,
                                                std::min(kSmallPiece, total - at), out.data(),
                                                out.size());
        benchmark::DoNotOptimize(out.data());
    }
    finishSmall(state, file, size);
}

// Registers, for every corpus file and levels 1, 6 and 9, four whole-file rows. It then registers
// three rows on 1,536-byte pieces, each reported in milliseconds.
[[maybe_unused]] const bool kRegistered = [] {
    for (const zev::bench::CorpusFile &file : zev::bench::corpus()) {
        // A pointer can be captured because corpus() returns a vector that lives until the program
        // exits.
        const auto *f = &file;
        for (int level : {1, 6, 9}) {
            const std::string tail = "/" + std::to_string(level) + "/" + file.name;
            benchmark::RegisterBenchmark(
                ("BM_Deflate/zev" + tail).c_str(),
                [f, level](benchmark::State &s) { runZev(s, *f, level, true); })
                ->Unit(benchmark::kMillisecond);
            benchmark::RegisterBenchmark(("BM_Deflate/zlib" + tail).c_str(),
                                         [f, level](benchmark::State &s) { runZlib(s, *f, level); })
                ->Unit(benchmark::kMillisecond);
            benchmark::RegisterBenchmark(
                ("BM_Deflate/libdeflate" + tail).c_str(),
                [f, level](benchmark::State &s) { runLibdeflate(s, *f, level); })
                ->Unit(benchmark::kMillisecond);
            benchmark::RegisterBenchmark(
                ("BM_Deflate64/zev" + tail).c_str(),
                [f, level](benchmark::State &s) { runZev(s, *f, level, false); })
                ->Unit(benchmark::kMillisecond);
        }
        // The "_1k5" rows, for our engine, zlib and libdeflate, all in plain Deflate.
        for (int level : {1, 6, 9}) {
            const std::string tail = "/" + std::to_string(level) + "/" + file.name + "_1k5";
            benchmark::RegisterBenchmark(
                ("BM_Deflate/zev" + tail).c_str(),
                [f, level](benchmark::State &s) { runZevSmall(s, *f, level); })
                ->Unit(benchmark::kMillisecond);
            benchmark::RegisterBenchmark(
                ("BM_Deflate/zlib" + tail).c_str(),
                [f, level](benchmark::State &s) { runZlibSmall(s, *f, level); })
                ->Unit(benchmark::kMillisecond);
            benchmark::RegisterBenchmark(
                ("BM_Deflate/libdeflate" + tail).c_str(),
                [f, level](benchmark::State &s) { runLibdeflateSmall(s, *f, level); })
                ->Unit(benchmark::kMillisecond);
        }
    }
    return true;
}();

} // namespace
