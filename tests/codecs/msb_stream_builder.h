// Helpers of the LHA and ARJ decoder tests: a most-significant-bit-first bit writer for
// hand-made streams and a runner that decodes through the engine callbacks in chosen chunks.
#pragma once

#include "codecs/codec_engine.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <vector>

namespace zev::msbtest {

using Bytes = std::vector<std::uint8_t>;

class BitWriter {
public:
    // Appends the low `n` bits of `value`, the highest first.
    BitWriter &put(std::uint32_t value, unsigned n)
    {
        for (unsigned i = n; i-- > 0;) {
            m_acc = static_cast<std::uint8_t>((m_acc << 1) | ((value >> i) & 1));
            if (++m_bits == 8) {
                m_bytes.push_back(m_acc);
                m_bits = 0;
                m_acc = 0;
            }
        }
        return *this;
    }
    // The bytes so far, a partial last byte padded with zero bits.
    Bytes bytes() const
    {
        Bytes out = m_bytes;
        if (m_bits)
            out.push_back(static_cast<std::uint8_t>(m_acc << (8 - m_bits)));
        return out;
    }

private:
    Bytes m_bytes;
    std::uint8_t m_acc = 0;
    unsigned m_bits = 0;
};

struct Io {
    const Bytes *data = nullptr;
    std::size_t pos = 0;
    std::size_t chunk = SIZE_MAX;
    Bytes out;
    std::size_t largestPiece = 0;
};

inline std::uint32_t readSource(std::uint8_t *buffer, std::uint32_t size, void *user)
{
    auto &s = *static_cast<Io *>(user);
    const std::size_t n =
        std::min({static_cast<std::size_t>(size), s.chunk, s.data->size() - s.pos});
    if (n)
        std::memcpy(buffer, s.data->data() + s.pos, n);
    s.pos += n;
    return static_cast<std::uint32_t>(n);
}

inline void writeSink(const std::uint8_t *buffer, std::uint32_t size, void *user)
{
    auto &s = *static_cast<Io *>(user);
    s.out.insert(s.out.end(), buffer, buffer + size);
    s.largestPiece = std::max<std::size_t>(s.largestPiece, size);
}

struct Decoded {
    int result;
    Bytes bytes;
    std::size_t largestPiece;
};

// Runs `engine` (read, write, work, user) over `stream` with a dirty work area of `workSize`.
inline Decoded run(const std::function<int(ReadInput, WriteOutput, void *, void *)> &engine,
                   std::uint32_t workSize, const Bytes &stream, std::size_t chunk = SIZE_MAX)
{
    // Not cleared, like a real caller's; 4 bytes in: 4-byte alignment is all that is promised.
    Bytes work(workSize + 4, 0xA5);
    Io io;
    io.data = &stream;
    io.chunk = chunk;
    const int result = engine(readSource, writeSink, work.data() + 4, &io);
    return {result, io.out, io.largestPiece};
}

} // namespace zev::msbtest
