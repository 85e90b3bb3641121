// The inflate fuzz targets' driver, shared by the Deflate and Deflate64 targets.
//
// Each input is decoded twice: in one read with a work area of zeros, and in small reads with a
// work area of 0xFF bytes. Result, length and content of the output must agree, so any
// dependence on read sizes or on stale work-area memory shows up as a crash.
#pragma once

#include "codecs/crc32.h"
#include "codecs/inflate.h"

#include <cstdint>
#include <cstring>
#include <vector>

namespace inflate_fuzz {

constexpr std::uint64_t kOutputCap = 16u << 20; // checked bytes; the rest is only counted

struct Io {
    const std::uint8_t *data;
    std::size_t size;
    std::size_t pos;
    std::size_t chunk;
    std::uint64_t produced;
    std::uint32_t crc;
};

inline std::uint32_t readInput(std::uint8_t *buffer, std::uint32_t size, void *user)
{
    auto &io = *static_cast<Io *>(user);
    std::size_t n = io.size - io.pos;
    n = n < size ? n : size;
    n = n < io.chunk ? n : io.chunk;
    if (n != 0)
        std::memcpy(buffer, io.data + io.pos, n);
    io.pos += n;
    return static_cast<std::uint32_t>(n);
}

inline void writeOutput(const std::uint8_t *buffer, std::uint32_t size, void *user)
{
    auto &io = *static_cast<Io *>(user);
    if (io.produced < kOutputCap) {
        const std::uint64_t room = kOutputCap - io.produced;
        io.crc = zev::Crc32(io.crc, buffer, size < room ? size : static_cast<std::size_t>(room));
    }
    io.produced += size;
}

inline Io decode(const std::uint8_t *data, std::size_t size, std::size_t chunk, std::uint8_t fill,
                 int isDeflate, int *result)
{
    std::vector<std::uint32_t> work(zev::CodecWorkSize(zev::kDecoderCode + (isDeflate ? 8 : 9)) /
                                    4);
    std::memset(work.data(), fill, work.size() * sizeof work[0]); // stale contents
    Io io{data, size, 0, chunk, 0, 0};
    *result = zev::Inflate(readInput, writeOutput, work.data(), &io, isDeflate);
    return io;
}

inline int FuzzInflate(const std::uint8_t *data, std::size_t size, int isDeflate)
{
    int wholeResult = 0;
    int piecesResult = 0;
    const Io whole = decode(data, size, size, 0x00, isDeflate, &wholeResult);
    const Io pieces = decode(data, size, 1 + size % 61, 0xFF, isDeflate, &piecesResult);
    if (wholeResult != piecesResult || whole.produced != pieces.produced || whole.crc != pieces.crc)
        __builtin_trap();
    return 0;
}

} // namespace inflate_fuzz
