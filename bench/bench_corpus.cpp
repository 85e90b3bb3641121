// Benchmark inputs: the files of the folder named by ZEV_BENCH_CORPUS, or generated data.
#include "bench_corpus.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>

namespace zev::bench {
namespace {

// Builds exactly `size` bytes of pseudo-text from whole words of the table. The fixed seed makes
// every run produce the same bytes, so results can be compared between runs.
std::vector<std::uint8_t> generatedText(std::size_t size)
{
    static const char *const words[] = {"archive ",  "la ", "data ",  "fichier ", "the ",
                                        "compress ", "de ", "zip ",   "stream\n", "window ",
                                        "entry ",    "et ", "block ", "Huffman ", "le "};
    std::mt19937 rng(42);
    std::vector<std::uint8_t> out;
    out.reserve(size);
    while (out.size() < size) {
        // Picks one of the 15 words by taking the generator's output modulo the table length. The
        // inner loop can stop in the middle of a word, which keeps the output at exactly `size`
        // bytes.
        const char *w = words[rng() % (sizeof(words) / sizeof(words[0]))];
        for (; *w && out.size() < size; ++w)
            out.push_back(static_cast<std::uint8_t>(*w));
    }
    return out;
}

// Writes 32-bit values that rise slowly, as little-endian bytes. About one byte in eight (rng() %
// 8 == 0) is replaced by a random byte, so the data has structure but little exact repetition.
std::vector<std::uint8_t> generatedBinary(std::size_t size)
{
    std::mt19937 rng(7);
    std::vector<std::uint8_t> out(size);
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < size; i += 4) {
        // Each step adds 0 to 63 to the value, so neighbouring values usually share their upper
        // bytes.
        value += rng() % 64;
        for (std::size_t k = 0; k < 4 && i + k < size; ++k)
            out[i + k] = static_cast<std::uint8_t>((rng() % 8 == 0) ? rng() : value >> (8 * k));
    }
    return out;
}

std::vector<CorpusFile> load()
{
    std::vector<CorpusFile> files;
    // An unset or empty variable skips the folder. The error_code form makes a folder that cannot
    // be opened yield no entries rather than throw.
    if (const char *dir = std::getenv("ZEV_BENCH_CORPUS"); dir && *dir) {
        std::error_code ec;
        for (const auto &entry : std::filesystem::directory_iterator(dir, ec)) {
            if (!entry.is_regular_file())
                continue;
            std::ifstream in(entry.path(), std::ios::binary);
            CorpusFile file{entry.path().stem().string(),
                            {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()}};
            // Empty files are dropped, as are files whose read produced nothing.
            if (!file.data.empty())
                files.push_back(std::move(file));
        }
        // Directory order is unspecified, so sorting by name gives benchmark names a stable order
        // from run to run.
        std::sort(files.begin(), files.end(),
                  [](const CorpusFile &a, const CorpusFile &b) { return a.name < b.name; });
    }
    // When no file was loaded, two 4 MiB (4 << 20) generated inputs are used instead, so the
    // result is never empty. Callers such as input() in the crypto benchmarks rely on front().
    if (files.empty()) {
        files.push_back({"text", generatedText(4 << 20)});
        files.push_back({"binary", generatedBinary(4 << 20)});
    }
    return files;
}

} // namespace

const std::vector<CorpusFile> &corpus()
{
    // The vector is built once, on the first call, and the same vector is returned to every later
    // caller. Pointers into it therefore stay valid until the program exits.
    static const std::vector<CorpusFile> files = load();
    return files;
}

} // namespace zev::bench
