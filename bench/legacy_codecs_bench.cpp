// Benchmarks of the older ZIP codecs: explode (method 6), unshrink (method 1), and the
// method-10 decoder and compressor. Throughput is counted in bytes of uncompressed data.
//
// Nothing on this machine writes methods 1 and 6, so their inputs are the entries of the
// third-party archives in ../shared/fixtures (or $ZEV_FIXTURES_DIR); those benchmarks are
// absent when the fixtures are. The method-10 benchmarks use the bench corpus and compress it
// first. No reference library implements these formats; zlib's level-1 deflate of the same data
// runs beside the compressor only as a yardstick of speed.
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "bench_corpus.h"
#include "codecs/codec_engine.h"
#include "codecs/drevo.h"
#include "codecs/explode.h"
#include "codecs/unshrink.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// Io is the state shared by the two callbacks: it travels as the opaque user pointer, readInput
// drains `in` from `pos` forward and writeOutput counts into `produced`, also copying into `keep`
// when one is set. The decoders and the method-10 compressor never see Io itself, only these
// callbacks. registerAll runs once during static initialisation, through kRegistered, and adds its
// benchmarks before the benchmark runner starts. The corpus rows come first. The fixture rows
// follow only when the fixtures folder exists, and each of those benchmarks owns the ZIP entries
// that zipEntries pulled out of local headers.
struct Io {
    const Bytes *in = nullptr;
    std::size_t pos = 0;
    std::uint64_t produced = 0;
    Bytes *keep = nullptr; // gathers the output when set
};

std::uint32_t readInput(std::uint8_t *buffer, std::uint32_t size, void *user)
{
    auto &io = *static_cast<Io *>(user);
    // The remaining input is clamped to the request, so a 10000-byte input read 4096 at a time
    // gives 4096, 4096, 1808 and then 0, which is how the decoder sees the end.
    std::size_t n = io.in->size() - io.pos;
    if (n > size)
        n = size;
    if (n)
        std::memcpy(buffer, io.in->data() + io.pos, n);
    io.pos += n;
    return static_cast<std::uint32_t>(n);
}

void writeOutput(const std::uint8_t *buffer, std::uint32_t size, void *user)
{
    auto &io = *static_cast<Io *>(user);
    // Every byte is counted even when nothing is kept, so the timed runs measure output without
    // storing it.
    io.produced += size;
    if (io.keep)
        io.keep->insert(io.keep->end(), buffer, buffer + size);
    // DoNotOptimize keeps the output buffer observable, so the work that fills it cannot be
    // optimised away.
    benchmark::DoNotOptimize(buffer);
}

std::filesystem::path fixturesDir()
{
    // A non-empty variable wins; a set but empty one falls back to the default.
    if (const char *dir = std::getenv("ZEV_FIXTURES_DIR"); dir && *dir)
        return dir;
    // The default is resolved from this source file's own path, two folders up and then into
    // shared/fixtures.
    return std::filesystem::path(__FILE__).parent_path() / ".." / ".." / "shared" / "fixtures";
}

Bytes readFile(const std::filesystem::path &path)
{
    std::ifstream in(path, std::ios::binary);
    // A file that cannot be opened reads as an empty vector; zipEntries then finds no entries.
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The flags are the header's general-purpose bits, size is the uncompressed size and data holds
// the compressed bytes only.
struct ZipEntry {
    std::string name;
    std::uint16_t flags, method;
    std::uint32_t size;
    Bytes data;
};

// The entries of a ZIP file with the given method, walked through their local headers.
std::vector<ZipEntry> zipEntries(const std::string &relative, std::uint16_t method)
{
    Bytes zip = readFile(fixturesDir() / relative);
    // ZIP fields are little-endian.
    auto u16 = [&](std::size_t at) { return std::uint16_t(zip[at] | zip[at + 1] << 8); };
    auto u32 = [&](std::size_t at) {
        return std::uint32_t(u16(at)) | std::uint32_t(u16(at + 2)) << 16;
    };
    std::vector<ZipEntry> entries;
    // The walk continues while a whole 30-byte fixed header fits and starts with the local-header
    // signature, so it stops at the central directory.
    for (std::size_t at = 0; at + 30 <= zip.size() && u32(at) == 0x04034b50;) {
        // The compressed size sits at offset 18 and the name and extra lengths at 26 and 28. For a
        // header at 0 with a 9-byte name and no extra field, the data starts at 39.
        std::uint32_t packed = u32(at + 18);
        std::size_t nameLength = u16(at + 26);
        std::size_t data = at + 30 + nameLength + u16(at + 28);
        // An entry whose data would run past the file ends the walk, and the entries already found
        // are kept.
        if (data + packed > zip.size())
            break;
        // The method is at offset 8. Entries with zero uncompressed size are skipped.
        if (u16(at + 8) == method && u32(at + 22) > 0) {
            ZipEntry e{std::string(zip.begin() + at + 30, zip.begin() + at + 30 + nameLength),
                       u16(at + 6), method, u32(at + 22),
                       Bytes(zip.begin() + data, zip.begin() + data + packed)};
            entries.push_back(std::move(e));
        }
        at = data + packed;
    }
    return entries;
}

void explodeEntries(benchmark::State &state, const std::vector<ZipEntry> &entries)
{
    // One workspace is allocated outside the timed loop and reused by every entry and iteration.
    Bytes work(zev::CodecWorkSize(zev::kDecoderCode + 6));
    std::uint64_t total = 0;
    for (auto _ : state) {
        for (const auto &e : entries) {
            Io io;
            io.in = &e.data;
            // The flags go along because method 6 takes its window size and tree count from bits 1
            // and 2 of them.
            if (zev::Explode(readInput, writeOutput, work.data(), &io, e.flags, e.size) != 0)
                state.SkipWithError("explode failed");
            // The sum uses the bytes actually produced, not the sizes the headers claim.
            total += io.produced;
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(total));
}

void unshrinkEntries(benchmark::State &state, const std::vector<ZipEntry> &entries)
{
    Bytes work(zev::CodecWorkSize(zev::kDecoderCode + 1));
    std::uint64_t total = 0;
    for (auto _ : state) {
        for (const auto &e : entries) {
            Io io;
            io.in = &e.data;
            if (zev::Unshrink(readInput, writeOutput, work.data(), &io, e.size) != 0)
                state.SkipWithError("unshrink failed");
            total += io.produced;
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(total));
}

// This compresses once, outside any timing, with `keep` gathering the packed bytes; Start, Write
// and Finish must come in that order on the same workspace.
Bytes implode(const Bytes &input, std::uint32_t mode, Bytes &work)
{
    Bytes packed;
    Io io;
    io.keep = &packed;
    zev::DrevoImplodeStart(writeOutput, work.data(), &io, mode, 4096);
    zev::DrevoImplodeWrite(work.data(), input.data(), input.size());
    zev::DrevoImplodeFinish(work.data());
    return packed;
}

void drevoImplode(benchmark::State &state, const Bytes *input, std::uint32_t mode)
{
    // Without kDecoderCode the size is for the compressor's workspace.
    Bytes work(zev::CodecWorkSize(10));
    std::size_t packedSize = 0;
    for (auto _ : state) {
        Io io;
        zev::DrevoImplodeStart(writeOutput, work.data(), &io, mode, 4096);
        zev::DrevoImplodeWrite(work.data(), input->data(), input->size());
        zev::DrevoImplodeFinish(work.data());
        // With no `keep`, the output is only counted; the last iteration's size feeds the ratio.
        packedSize = io.produced;
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * input->size()));
    // For example, 40000 packed bytes from 100000 input bytes give 40. Empty input divides by 1
    // instead of 0.
    state.counters["ratio%"] = 100.0 * static_cast<double>(packedSize) /
                               static_cast<double>(input->size() ? input->size() : 1);
}

void drevoExplode(benchmark::State &state, const Bytes *input, std::uint32_t mode)
{
    Bytes work(zev::CodecWorkSize(10));
    // The input is packed before timing, in its own workspace, separate from the decoder's.
    const Bytes packed = implode(*input, mode, work);
    Bytes decoderWork(zev::CodecWorkSize(zev::kDecoderCode + 10));
    for (auto _ : state) {
        Io io;
        io.in = &packed;
        // Only the return code is checked; the decoded bytes are counted, not compared.
        if (zev::DrevoExplode(readInput, writeOutput, decoderWork.data(), &io) != 0)
            state.SkipWithError("method-10 decoding failed");
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * input->size()));
}

void zlibDeflateReference(benchmark::State &state, const Bytes *input)
{
    Bytes out(compressBound(static_cast<uLong>(input->size())));
    for (auto _ : state) {
        // compress2 overwrites `size` with the output length, so it is reset to the buffer's
        // capacity each time.
        uLongf size = static_cast<uLongf>(out.size());
        compress2(out.data(), &size, input->data(), static_cast<uLong>(input->size()), 1);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * input->size()));
}

bool registerAll()
{
    for (const auto &file : zev::bench::corpus()) {
        const Bytes *data = &file.data;
        for (std::uint32_t mode : {zev::kDrevoModeBinary, zev::kDrevoModeAscii}) {
            // Any nonzero mode is labelled ascii.
            std::string suffix = file.name + (mode ? "/ascii" : "/binary");
            benchmark::RegisterBenchmark(("BM_DrevoImplode/" + suffix).c_str(), drevoImplode, data,
                                         mode);
            benchmark::RegisterBenchmark(("BM_DrevoExplode/" + suffix).c_str(), drevoExplode, data,
                                         mode);
        }
        benchmark::RegisterBenchmark(("BM_ZlibDeflateLevel1Reference/" + file.name).c_str(),
                                     zlibDeflateReference, data);
    }

    std::error_code ec;
    // The error_code overload reports a missing or unreadable folder as false instead of throwing,
    // and only the corpus rows remain.
    if (!std::filesystem::is_directory(fixturesDir(), ec))
        return true;
    struct Set {
        const char *name;
        const char *zip;
        std::uint16_t method;
    };
    // The moby archive appears twice: once for its method-6 entries and once for its method-1
    // entries.
    const Set sets[] = {
        {"BM_Explode/lorem_8K_3trees", "zip-implode/lorem-ipsum-implode.zip", 6},
        {"BM_Explode/moby_8K_3trees", "zip-implode/moby-imploded.zip", 6},
        {"BM_Explode/mixed_4K_2trees_and_8K_3trees", "zip-implode/Zip.implode.zip", 6},
        {"BM_Unshrink/text_and_exe", "zip-shrink/Zip.shrink.zip", 1},
        {"BM_Unshrink/moby_entry", "zip-implode/moby-imploded.zip", 1},
    };
    for (const auto &set : sets) {
        auto entries = zipEntries(set.zip, set.method);
        // A missing archive or one with no entries of the method adds no benchmark.
        if (entries.empty())
            continue;
        if (set.method == 6)
            benchmark::RegisterBenchmark(set.name, explodeEntries, std::move(entries));
        else
            benchmark::RegisterBenchmark(set.name, unshrinkEntries, std::move(entries));
    }
    return true;
}

const bool kRegistered = registerAll();

} // namespace
