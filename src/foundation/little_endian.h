// Little-endian numbers appended to a growing record (the byte order of every archive format here).
#pragma once

#include <cstdint>
#include <vector>

namespace zev {

inline void AppendLe16(std::vector<std::uint8_t> &out, std::uint32_t v)
{
    out.push_back(static_cast<std::uint8_t>(v));
    out.push_back(static_cast<std::uint8_t>(v >> 8));
}

inline void AppendLe32(std::vector<std::uint8_t> &out, std::uint32_t v)
{
    AppendLe16(out, v & 0xFFFF);
    AppendLe16(out, v >> 16);
}

} // namespace zev
