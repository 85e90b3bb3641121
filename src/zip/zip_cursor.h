// A bounds-checked little-endian reader over a byte span whose failure sticks.
//
// Records are parsed by reading every field in order and checking Ok() once at the end: a read
// past the end yields zeros and marks the cursor failed, so no field read can run off the buffer
// and no caller needs a check per field.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace zev::zip {

class ZipCursor {
public:
    ZipCursor(const std::uint8_t *data, std::size_t size) noexcept : m_data(data), m_size(size) {}
    explicit ZipCursor(std::span<const std::uint8_t> bytes) noexcept
        : m_data(bytes.data()), m_size(bytes.size())
    {
    }

    std::uint8_t U8() noexcept { return static_cast<std::uint8_t>(read(1)); }
    std::uint16_t U16() noexcept { return static_cast<std::uint16_t>(read(2)); }
    std::uint32_t U32() noexcept { return static_cast<std::uint32_t>(read(4)); }
    std::uint64_t U64() noexcept { return read(8); }

    // A view of the next `count` bytes (empty and failed when fewer remain).
    std::span<const std::uint8_t> Bytes(std::size_t count) noexcept
    {
        if (!take(count))
            return {};
        return {m_data + m_position - count, count};
    }
    void Skip(std::size_t count) noexcept { take(count); }

    bool Ok() const noexcept { return m_ok; }
    std::size_t Position() const noexcept { return m_position; }
    std::size_t Remaining() const noexcept { return m_ok ? m_size - m_position : 0; }

private:
    bool take(std::size_t count) noexcept
    {
        if (!m_ok || count > m_size - m_position) {
            m_ok = false;
            return false;
        }
        m_position += count;
        return true;
    }
    std::uint64_t read(unsigned width) noexcept
    {
        if (!take(width))
            return 0;
        std::uint64_t value = 0;
        for (unsigned i = width; i-- > 0;)
            value = (value << 8) | m_data[m_position - width + i];
        return value;
    }

    const std::uint8_t *m_data;
    std::size_t m_size;
    std::size_t m_position = 0;
    bool m_ok = true;
};

// Little-endian stores for building records.
inline void PutU16(std::uint8_t *p, std::uint16_t v) noexcept
{
    p[0] = static_cast<std::uint8_t>(v);
    p[1] = static_cast<std::uint8_t>(v >> 8);
}
inline void PutU32(std::uint8_t *p, std::uint32_t v) noexcept
{
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}
inline void PutU64(std::uint8_t *p, std::uint64_t v) noexcept
{
    for (int i = 0; i < 8; ++i)
        p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

} // namespace zev::zip
