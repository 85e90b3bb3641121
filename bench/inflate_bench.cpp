// Inflate throughput of our engine beside zlib and libdeflate on the benchmark corpus.
//
// Every corpus file is compressed once (zlib level 6, raw) before its first run; each
// benchmark decodes the whole stream per iteration and counts uncompressed bytes. Each decoder
// leaves its output in its own memory: zlib and libdeflate in one output buffer, our engine in
// its window, whose pieces the write callback only counts (a real destination would copy them
// either way). Our output is compared with the original once, outside the timed loop.
// BM_Inflate64 uses Deflate64 data made by 7z when it is installed. The "<corpus>_4k" inputs cut
// the first 4 MiB of a file into 4 KiB pieces compressed one by one, the "<corpus>_1k5" inputs
// into 1,536-byte pieces: they measure the per-entry costs (set-up, tables) that dominate
// archives of small files.
#include "codecs/inflate.h"

#include "bench_corpus.h"

#include <benchmark/benchmark.h>
#include <libdeflate.h>
#include <zlib.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

// Compresses with zlib at level 6 into a raw stream with a 32 KiB window. The output is allocated
// at deflateBound, then trimmed to the bytes actually produced.
Bytes deflateRaw(const Bytes &input)
{
    z_stream z{};
    deflateInit2(&z, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
    Bytes out(deflateBound(&z, static_cast<uLong>(input.size())));
    z.next_in = const_cast<Bytef *>(input.data());
    z.avail_in = static_cast<uInt>(input.size());
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

// Deflate64 data of `input` from 7z, through a ZIP file in a temporary folder; empty when 7z
// is missing or fails.
Bytes deflate64By7z(const Bytes &input)
{
    // Uses the shell's `command -v` to check whether 7z can be found; a non-zero exit status means
    // it cannot.
    if (std::system("command -v 7z >/dev/null 2>&1") != 0)
        return {};
    // mkdtemp replaces the XXXXXX in place with a unique name and creates the folder, so
    // afterwards pattern holds its path.
    char pattern[] = "/tmp/zev_bench_XXXXXX";
    if (!mkdtemp(pattern))
        return {};
    const std::filesystem::path dir = pattern;
    {
        // The stream is a temporary, so it is flushed and closed at the end of this statement,
        // before 7z reads the file.
        std::ofstream(dir / "data", std::ios::binary)
            .write(reinterpret_cast<const char *>(input.data()),
                   static_cast<std::streamsize>(input.size()));
    }
    Bytes raw;
    const std::string command =
        "cd '" + dir.string() + "' && 7z a -tzip -mm=Deflate64 -mx=5 out.zip data >/dev/null";
    if (std::system(command.c_str()) == 0) {
        std::ifstream in(dir / "out.zip", std::ios::binary);
        const Bytes zip{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
        // The lambdas read little-endian 16- and 32-bit fields of the ZIP; u32 joins two u16
        // reads.
        auto u16 = [&](std::size_t at) {
            return std::size_t{zip[at]} | std::size_t{zip[at + 1]} << 8;
        };
        auto u32 = [&](std::size_t at) { return u16(at) | u16(at + 2) << 16; };
        // Accepts the file only if it starts with the ZIP local file header signature and its
        // method field is 9, Deflate64. If 7z stored the data instead, raw stays empty, and runZev
        // reports that case.
        if (zip.size() >= 30 && u32(0) == 0x04034B50 && u16(8) == 9) {
            // Data begins after the 30-byte fixed header, the file name (its length is at offset
            // 26) and the extra field (its length is at 28). For example, the name "data" and no
            // extra field give 34. The compressed size is at offset 18.
            const std::size_t start = 30 + u16(26) + u16(28);
            const std::size_t size = u32(18);
            if (start + size <= zip.size())
                raw.assign(zip.begin() + static_cast<std::ptrdiff_t>(start),
                           zip.begin() + static_cast<std::ptrdiff_t>(start + size));
        }
    }
    // The temporary folder is removed whether or not 7z succeeded.
    std::filesystem::remove_all(dir);
    return raw;
}

// Compressed forms, made on first use so that filtered runs pay only for what they measure.
const Bytes &deflated(const zev::bench::CorpusFile &file)
{
    // Keyed by the file's address, which stays the same because corpus() returns a static vector.
    // A miss compresses the file once, and later calls reuse the result.
    static std::map<const zev::bench::CorpusFile *, Bytes> cache;
    auto it = cache.find(&file);
    if (it == cache.end())
        it = cache.emplace(&file, deflateRaw(file.data)).first;
    return it->second;
}

const Bytes &deflated64(const zev::bench::CorpusFile &file)
{
    // A failed 7z run is cached as an empty result too, so 7z is not run a second time for the
    // same file.
    static std::map<const zev::bench::CorpusFile *, Bytes> cache;
    auto it = cache.find(&file);
    if (it == cache.end())
        it = cache.emplace(&file, deflate64By7z(file.data)).first;
    return it->second;
}

// Also the size of the output buffer in the zlib and libdeflate piece runners, which holds any
// piece because 1536 is smaller than 4096.
constexpr std::size_t kPiece = 4096; // the largest piece size
constexpr std::size_t kPiecesTotal = 4u << 20;

struct Pieces {
    std::vector<Bytes> original;
    std::vector<Bytes> compressed;
    std::size_t bytes = 0;
};

const Pieces &pieces(const zev::bench::CorpusFile &file, std::size_t pieceSize)
{
    // Keyed by both file and piece size, so the "_4k" and "_1k5" inputs of one file are built and
    // cached separately.
    static std::map<std::pair<const zev::bench::CorpusFile *, std::size_t>, Pieces> cache;
    const auto key = std::make_pair(&file, pieceSize);
    auto it = cache.find(key);
    if (it == cache.end()) {
        Pieces p;
        // At most 4 MiB is cut. For example, 4 MiB in 4096-byte pieces gives 1024 pieces; in
        // 1536-byte pieces it gives 2730 full pieces plus one of 1024 bytes.
        const std::size_t total = std::min(file.data.size(), kPiecesTotal);
        for (std::size_t at = 0; at < total; at += pieceSize) {
            const auto begin = file.data.begin() + static_cast<std::ptrdiff_t>(at);
            p.original.emplace_back(
                begin, begin + static_cast<std::ptrdiff_t>(std::min(pieceSize, total - at)));
            p.compressed.push_back(deflateRaw(p.original.back()));
            // bytes is the uncompressed total of all pieces, which the piece runners use for
            // throughput.
            p.bytes += p.original.back().size();
        }
        it = cache.emplace(key, std::move(p)).first;
    }
    return it->second;
}

// State shared by readInput and writeOutput through the user pointer. inPos and outPos advance as
// the decoder pulls and pushes data.
struct Io {
    const Bytes *input;
    std::size_t inPos;
    std::uint8_t *output; // null: only count
    std::size_t outPos;
};

// Copies at most `size` bytes. It returns fewer than asked near the end of the input and zero once
// the input is used up.
std::uint32_t readInput(std::uint8_t *buffer, std::uint32_t size, void *user)
{
    auto &io = *static_cast<Io *>(user);
    const std::size_t n = std::min<std::size_t>(size, io.input->size() - io.inPos);
    std::memcpy(buffer, io.input->data() + io.inPos, n);
    io.inPos += n;
    return static_cast<std::uint32_t>(n);
}

// With a null output the bytes are only counted, so outPos still gives the decoded length.
void writeOutput(const std::uint8_t *buffer, std::uint32_t size, void *user)
{
    auto &io = *static_cast<Io *>(user);
    if (io.output)
        std::memcpy(io.output + io.outPos, buffer, size);
    io.outPos += size;
}

void runZev(benchmark::State &state, const zev::bench::CorpusFile &file, const Bytes &stream,
            bool deflate64)
{
    if (stream.empty()) {
        state.SkipWithError("no Deflate64 data (7z missing, or it stored the file)");
        return;
    }
    // The work area is CodecWorkSize(kDecoderCode + 8) bytes held as 32-bit words.
    std::vector<std::uint32_t> work(zev::CodecWorkSize(zev::kDecoderCode + 8) / 4);
    // Inflate's last argument is 1 for plain Deflate and 0 for Deflate64.
    const int isDeflate = deflate64 ? 0 : 1;
    {
        // A single checking pass decodes into a buffer of the original size, then compares the
        // result code, the length and the bytes before any timing. A mismatch skips the benchmark
        // instead of reporting a throughput.
        Bytes out(file.data.size());
        Io io{&stream, 0, out.data(), 0};
        if (zev::Inflate(readInput, writeOutput, work.data(), &io, isDeflate) != zev::kEngineOk ||
            io.outPos != out.size() || out != file.data) {
            state.SkipWithError("output differs");
            return;
        }
    }
    for (auto _ : state) {
        // Timed passes use a null output, so writeOutput only counts; the decoded data stays in
        // the engine's window.
        Io io{&stream, 0, nullptr, 0};
        const int r = zev::Inflate(readInput, writeOutput, work.data(), &io, isDeflate);
        benchmark::DoNotOptimize(r);
        benchmark::DoNotOptimize(io.outPos);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * file.data.size()));
}

void runZlib(benchmark::State &state, const zev::bench::CorpusFile &file)
{
    const Bytes &stream = deflated(file);
    Bytes out(file.data.size());
    z_stream z{};
    // -15 selects a raw stream. The same z_stream is reused through inflateReset on every
    // iteration.
    inflateInit2(&z, -15);
    for (auto _ : state) {
        inflateReset(&z);
        z.next_in = const_cast<Bytef *>(stream.data());
        z.avail_in = static_cast<uInt>(stream.size());
        z.next_out = out.data();
        z.avail_out = static_cast<uInt>(out.size());
        // The whole input and an output of exactly the original size are given at once, so
        // Z_FINISH must reach the end of the stream.
        if (inflate(&z, Z_FINISH) != Z_STREAM_END) {
            state.SkipWithError("zlib failed");
            break;
        }
        benchmark::DoNotOptimize(out.data());
    }
    inflateEnd(&z);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * file.data.size()));
}

void runLibdeflate(benchmark::State &state, const zev::bench::CorpusFile &file)
{
    const Bytes &stream = deflated(file);
    Bytes out(file.data.size());
    std::unique_ptr<libdeflate_decompressor, decltype(&libdeflate_free_decompressor)> d(
        libdeflate_alloc_decompressor(), libdeflate_free_decompressor);
    for (auto _ : state) {
        // With a null actual-size pointer, libdeflate succeeds only when the data decodes to
        // exactly out.size() bytes, which checks the length on every pass.
        if (libdeflate_deflate_decompress(d.get(), stream.data(), stream.size(), out.data(),
                                          out.size(), nullptr) != LIBDEFLATE_SUCCESS) {
            state.SkipWithError("libdeflate failed");
            break;
        }
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * file.data.size()));
}

// Checks every piece once before timing, then each timed iteration decodes all pieces one after
// another. One work area is reused for all of them.
void runZevPieces(benchmark::State &state, const Pieces &p)
{
    std::vector<std::uint32_t> work(zev::CodecWorkSize(zev::kDecoderCode + 8) / 4);
    for (std::size_t i = 0; i < p.compressed.size(); ++i) {
        Bytes out(p.original[i].size());
        Io io{&p.compressed[i], 0, out.data(), 0};
        if (zev::Inflate(readInput, writeOutput, work.data(), &io, 1) != zev::kEngineOk ||
            out != p.original[i]) {
            state.SkipWithError("output differs");
            return;
        }
    }
    for (auto _ : state) {
        for (const Bytes &stream : p.compressed) {
            Io io{&stream, 0, nullptr, 0};
            const int r = zev::Inflate(readInput, writeOutput, work.data(), &io, 1);
            benchmark::DoNotOptimize(r);
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * p.bytes));
}

void runZlibPieces(benchmark::State &state, const Pieces &p)
{
    // kPiece bytes holds the output of any piece, since every piece is at most 4096 bytes.
    Bytes out(kPiece);
    z_stream z{};
    inflateInit2(&z, -15);
    for (auto _ : state) {
        for (const Bytes &stream : p.compressed) {
            inflateReset(&z);
            z.next_in = const_cast<Bytef *>(stream.data());
            z.avail_in = static_cast<uInt>(stream.size());
            z.next_out = out.data();
            z.avail_out = static_cast<uInt>(out.size());
            // The result is kept only for DoNotOptimize. Each piece overwrites the same output
            // buffer.
            benchmark::DoNotOptimize(inflate(&z, Z_FINISH));
        }
    }
    inflateEnd(&z);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * p.bytes));
}

void runLibdeflatePieces(benchmark::State &state, const Pieces &p)
{
    Bytes out(kPiece);
    std::unique_ptr<libdeflate_decompressor, decltype(&libdeflate_free_decompressor)> d(
        libdeflate_alloc_decompressor(), libdeflate_free_decompressor);
    for (auto _ : state) {
        for (std::size_t i = 0; i < p.compressed.size(); ++i)
            benchmark::DoNotOptimize(libdeflate_deflate_decompress(
                d.get(), p.compressed[i].data(), p.compressed[i].size(), out.data(),
                p.original[i].size(), nullptr));
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * p.bytes));
}

// Registers, for every corpus file, whole-stream rows for the three decoders and a Deflate64 row,
// then piece rows at 4 KiB and 1,536 bytes. The lambdas call deflated, deflated64 and pieces only
// when they run.
const bool kRegistered = [] {
    for (const zev::bench::CorpusFile &file : zev::bench::corpus()) {
        const auto *f = &file;
        benchmark::RegisterBenchmark(
            ("BM_Inflate/zev/" + file.name).c_str(),
            [f](benchmark::State &s) { runZev(s, *f, deflated(*f), false); });
        benchmark::RegisterBenchmark(("BM_Inflate/zlib/" + file.name).c_str(),
                                     [f](benchmark::State &s) { runZlib(s, *f); });
        benchmark::RegisterBenchmark(("BM_Inflate/libdeflate/" + file.name).c_str(),
                                     [f](benchmark::State &s) { runLibdeflate(s, *f); });
        benchmark::RegisterBenchmark(
            ("BM_Inflate64/zev/" + file.name).c_str(),
            [f](benchmark::State &s) { runZev(s, *f, deflated64(*f), true); });
        // Iterates over the two suffix and piece-size pairs, each adding a "_4k" or "_1k5" row for
        // all three decoders.
        for (const auto &[suffix, size] :
             {std::pair<const char *, std::size_t>{"_4k", kPiece}, {"_1k5", 1536}}) {
            const std::string small = file.name + suffix;
            // size is copied into a plain variable because C++17 lambdas cannot capture structured
            // bindings.
            const std::size_t n = size;
            benchmark::RegisterBenchmark(
                ("BM_Inflate/zev/" + small).c_str(),
                [f, n](benchmark::State &s) { runZevPieces(s, pieces(*f, n)); });
            benchmark::RegisterBenchmark(
                ("BM_Inflate/zlib/" + small).c_str(),
                [f, n](benchmark::State &s) { runZlibPieces(s, pieces(*f, n)); });
            benchmark::RegisterBenchmark(
                ("BM_Inflate/libdeflate/" + small).c_str(),
                [f, n](benchmark::State &s) { runLibdeflatePieces(s, pieces(*f, n)); });
        }
    }
    return true;
}();

} // namespace
