// Benchmark inputs: the files of the folder named by ZEV_BENCH_CORPUS, or generated data.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace zev::bench {

struct CorpusFile {
    std::string name;               // short name used in benchmark names
    std::vector<std::uint8_t> data; // whole content
};

// The corpus: every regular file of $ZEV_BENCH_CORPUS (by file name), or, when that is unset,
// generated "text" and "binary" inputs of a few MB each.
const std::vector<CorpusFile> &corpus();

} // namespace zev::bench
