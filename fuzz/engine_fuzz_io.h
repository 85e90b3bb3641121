// Input and output callbacks for the fuzz targets of the codec engines: the input comes from the
// fuzzer's bytes, the output is only counted.
#pragma once

#include <cstdint>
#include <cstring>

namespace engine_fuzz {

struct Io {
    const std::uint8_t *data;
    std::size_t size;
    std::size_t pos;
    std::uint64_t produced;
};

inline std::uint32_t readInput(std::uint8_t *buffer, std::uint32_t size, void *user)
{
    auto &io = *static_cast<Io *>(user);
    std::size_t n = io.size - io.pos;
    if (n > size)
        n = size;
    if (n != 0)
        std::memcpy(buffer, io.data + io.pos, n);
    io.pos += n;
    return static_cast<std::uint32_t>(n);
}

inline void writeOutput(const std::uint8_t *, std::uint32_t size, void *user)
{
    static_cast<Io *>(user)->produced += size;
}

} // namespace engine_fuzz
