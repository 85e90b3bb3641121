// Benchmarks of the LHA and ARJ decoders: -lh5- and -lh7- (the static-Huffman decoder with its
// smallest and largest window), ARJ method 1 (the same decoder over ARJ's window) and ARJ method
// 4. Throughput is counted in bytes of uncompressed data.
//
// The inputs are the bench corpus files compressed at setup by the peers themselves (lha from
// jlha-utils, arj); a benchmark whose peer is absent is not registered. No reference library
// decodes these formats: bench/compare_lha_arj.sh times whole extractions beside lhasa and arj.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "bench_corpus.h"
#include "codecs/arj_decode.h"
#include "codecs/codec_engine.h"
#include "codecs/lzh.h"
#include "formats/arj/arj_records.h"
#include "formats/lha/lha_records.h"
#include "io/memory_stream.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// Io is the state carried through the opaque user pointer: readInput consumes `in` from `pos`
// forward and writeOutput adds to `produced`, which runDecoder checks afterwards. At static
// initialisation the Registration constructor checks for the lha and arj programs. For each corpus
// file and variant, it has compressWith run the program in a scratch folder, then lhaEntry or
// arjEntry reads the archive's first entry header to cut out the compressed bytes, the size and
// the method. Each registered lambda owns its Entry and hands it to runDecoder, which picks the
// workspace for the codec and checks every run.
struct Io {
    const Bytes *in = nullptr;
    std::size_t pos = 0;
    std::uint64_t produced = 0;
};

std::uint32_t readInput(std::uint8_t *buffer, std::uint32_t size, void *user)
{
    auto &io = *static_cast<Io *>(user);
    // Clamped to the request; once `pos` reaches the end, the 0 returned marks the end of input.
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
    // Output is only counted; runDecoder compares this count with the entry's size.
    static_cast<Io *>(user)->produced += size;
    benchmark::DoNotOptimize(buffer);
}

bool havePeer(const char *name)
{
    // The shell's `command -v` exits with 0 only when the program is found.
    return std::system((std::string("command -v ") + name + " >/dev/null 2>&1").c_str()) == 0;
}

Bytes readFile(const std::filesystem::path &path)
{
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// `method` stays -1 when no header could be read, and -1 never matches a variant, so such an entry
// is skipped.
struct Entry {
    Bytes data;
    std::uint64_t size = 0;
    int method = -1;
};

// Compresses `file` with `command` ("{in}" and "{out}" replaced) in a scratch folder and returns
// the archive's bytes (empty on failure).
Bytes compressWith(const zev::bench::CorpusFile &file, const std::string &command,
                   const std::string &archiveName)
{
    // All variants share one fixed folder, and each call overwrites input.dat.
    const auto dir = std::filesystem::temp_directory_path() / "zev_lzh_bench";
    std::filesystem::create_directories(dir);
    const auto input = dir / "input.dat";
    {
        std::ofstream out(input, std::ios::binary);
        out.write(reinterpret_cast<const char *>(file.data.data()),
                  static_cast<std::streamsize>(file.data.size()));
    }
    const auto archive = dir / archiveName;
    // The old archive is removed so that the peer starts a new one instead of adding to it, and so
    // that a failed run leaves nothing to read.
    std::filesystem::remove(archive);
    std::string cmd = "cd '" + dir.string() + "' && " + command + " >/dev/null 2>&1";
    // Every occurrence is replaced. `{out}` becomes an absolute path and `{in}` a name relative to
    // the folder the command changes into, so "lha c0o5 {out} {in}" becomes "lha c0o5 <dir>/b.lzh
    // input.dat".
    for (const auto &[key, value] :
         {std::pair<std::string, std::string>{"{in}", "input.dat"}, {"{out}", archive.string()}}) {
        for (std::size_t at; (at = cmd.find(key)) != std::string::npos;)
            cmd.replace(at, key.size(), value);
    }
    // A nonzero exit gives empty bytes; the header read then fails and `method` stays -1.
    if (std::system(cmd.c_str()) != 0)
        return {};
    return readFile(archive);
}

Entry lhaEntry(const Bytes &archive)
{
    Entry e;
    auto stream = zev::CreateMemoryStream(archive);
    zev::zip::ReadAhead in(*stream, 0);
    zev::lha::LhaHeader header;
    if (zev::lha::ReadLhaHeader(in, header) != zev::lha::HeaderResult::Ok)
        return e;
    // Only the first entry is used, sliced by the offset and compressed size its header gives.
    e.data.assign(archive.begin() + static_cast<std::ptrdiff_t>(header.dataOffset),
                  archive.begin() +
                      static_cast<std::ptrdiff_t>(header.dataOffset + header.compressedSize));
    e.size = header.uncompressedSize;
    // In a method id such as "-lh5-", index 3 is the digit, giving 5 or 7; a stored "-lh0-" gives
    // 0 and is skipped.
    e.method = header.method[3] - '0';
    return e;
}

Entry arjEntry(const Bytes &archive)
{
    Entry e;
    auto stream = zev::CreateMemoryStream(archive);
    zev::zip::ReadAhead in(*stream, 0);
    zev::arj::ArjHeader header;
    // The main header, then the entry.
    if (zev::arj::ReadArjHeader(in, header) != zev::arj::HeaderResult::Ok ||
        zev::arj::ReadArjHeader(in, header) != zev::arj::HeaderResult::Ok)
        return e;
    e.data.assign(archive.begin() + static_cast<std::ptrdiff_t>(header.dataOffset),
                  archive.begin() +
                      static_cast<std::ptrdiff_t>(header.dataOffset + header.compressedSize));
    e.size = header.originalSize;
    e.method = header.method;
    return e;
}

enum class Codec { Lh5, Lh7, Arj1, Arj4 };

void runDecoder(benchmark::State &state, const Entry &entry, Codec codec)
{
    // The three LzhDecode variants share one workspace size, while method 4 uses the fast
    // decoder's own.
    const std::uint32_t code = codec == Codec::Arj4 ? zev::kCodecArjFast : zev::kCodecLh5;
    Bytes work(zev::CodecWorkSize(zev::kDecoderCode + code));
    for (auto _ : state) {
        // A fresh Io each iteration rewinds the input and zeroes the count.
        Io io{&entry.data, 0, 0};
        int result = 0;
        switch (codec) {
        case Codec::Lh5:
            result = zev::LzhDecode(readInput, writeOutput, work.data(), &io, zev::LzhVariant::kLh5,
                                    entry.size);
            break;
        case Codec::Lh7:
            result = zev::LzhDecode(readInput, writeOutput, work.data(), &io, zev::LzhVariant::kLh7,
                                    entry.size);
            break;
        case Codec::Arj1:
            result = zev::LzhDecode(readInput, writeOutput, work.data(), &io, zev::LzhVariant::kArj,
                                    entry.size);
            break;
        case Codec::Arj4:
            result = zev::ArjDecodeFast(readInput, writeOutput, work.data(), &io, entry.size);
            break;
        }
        // Both an error code and a byte count that differs from the header's size fail. Returning
        // stops the run before any throughput is set.
        if (result != 0 || io.produced != entry.size) {
            state.SkipWithError("decoding failed");
            return;
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * entry.size));
}

struct Registration {
    Registration()
    {
        // Each peer is looked up once, not once per file.
        const bool lha = havePeer("lha");
        const bool arj = havePeer("arj");
        for (const auto &file : zev::bench::corpus()) {
            struct Variant {
                const char *label;
                bool available;
                const char *command;
                const char *archive;
                Codec codec;
                int method;
                bool isArj;
            } variants[] = {
                {"Lh5Decode", lha, "lha c0o5 {out} {in}", "b.lzh", Codec::Lh5, 5, false},
                {"Lh7Decode", lha, "lha c0o7 {out} {in}", "b.lzh", Codec::Lh7, 7, false},
                {"ArjMethod1Decode", arj, "arj a -y -m1 {out} {in}", "b.arj", Codec::Arj1, 1, true},
                {"ArjMethod4Decode", arj, "arj a -y -m4 {out} {in}", "b.arj", Codec::Arj4, 4, true},
            };
            for (const Variant &v : variants) {
                if (!v.available)
                    continue;
                const Bytes archive = compressWith(file, v.command, v.archive);
                Entry entry = v.isArj ? arjEntry(archive) : lhaEntry(archive);
                if (entry.method != v.method) // the peer stored it (incompressible) or failed
                    continue;
                // The codec is copied out of `v`, so the lambda captures a value rather than the
                // loop variable.
                const Codec codec = v.codec;
                benchmark::RegisterBenchmark(
                    (std::string(v.label) + "/" + file.name).c_str(),
                    [entry = std::move(entry), codec](benchmark::State &state) {
                        runDecoder(state, entry, codec);
                    });
            }
        }
    }
} registration;

} // namespace
