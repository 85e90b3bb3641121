// Most-significant-bit-first bit reader and linear output window shared by the LHA and ARJ
// decoders (codecs/lzh.cpp, codecs/arj_decode.cpp).
//
// The reader lives on the engine's stack frame; only its input chunk lives in the work area.
// The next bit is bit 63 of a 64-bit buffer and `count` bits are valid. refill() leaves at least
// 56 of them: eight bytes at a time with one unaligned big-endian load while the chunk has eight
// bytes left (the bits that load brings beyond the counted ones are the true next bits, which
// the next load ORs in again unchanged), byte by byte otherwise. Past the end of the input zero
// bytes are supplied, as the formats' own decoders do, and counted: a decoder that needed more
// than kMaxPadding of them reads a truncated stream.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "codecs/codec_engine.h"

namespace zev::detail {

class MsbBitReader {
public:
    static constexpr std::uint32_t kMaxPadding = 16;

    MsbBitReader(ReadInput read, void *user, std::uint8_t *chunk, std::uint32_t capacity)
        : m_read(read), m_user(user), m_chunk(chunk), m_capacity(capacity)
    {
    }

    inline void refill()
    {
        if (m_count > 56)
            return;
        if (m_end - m_next >= 8) {
            m_buf |= loadBigEndian64(m_next) >> m_count;
            m_next += (63 - m_count) >> 3;
            m_count |= 56;
            return;
        }
        refillSlow();
    }
    // The top `n` bits (1 to 32) without consuming them; refill() must have made them valid.
    inline std::uint32_t peek(unsigned n) const
    {
        return static_cast<std::uint32_t>(m_buf >> (64 - n));
    }
    // `n` bits (1 to 32) after the first `skip` (skip + n <= 64).
    inline std::uint32_t peekAfter(unsigned skip, unsigned n) const
    {
        return static_cast<std::uint32_t>((m_buf << skip) >> (64 - n));
    }
    // The whole buffer, for counting leading one bits.
    inline std::uint64_t bits() const { return m_buf; }
    inline void consume(unsigned n)
    {
        m_buf <<= n;
        m_count -= n;
    }
    // `n` bits (0 to 32), refilling first.
    inline std::uint32_t get(unsigned n)
    {
        if (n == 0)
            return 0;
        refill();
        const std::uint32_t v = peek(n);
        consume(n);
        return v;
    }
    // More zero bytes than kMaxPadding were needed past the end of the input.
    bool truncated() const { return m_padding > kMaxPadding; }
    // Every whole input byte has been consumed: the valid bits are padding and at most the
    // unused bits of the last byte.
    bool exhausted() const { return m_ended && m_next == m_end && m_count < (m_padding + 1) * 8; }

private:
    static inline std::uint64_t loadBigEndian64(const std::uint8_t *p)
    {
        std::uint64_t v;
        std::memcpy(&v, p, 8);
#if defined(__GNUC__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
        return __builtin_bswap64(v);
#else
        std::uint64_t r = 0;
        for (int i = 0; i < 8; ++i)
            r = (r << 8) | p[i];
        return r;
#endif
    }
    void refillSlow()
    {
        while (m_count <= 56) {
            if (m_next == m_end && !fetch()) {
                ++m_padding;
                m_count += 8;
                continue;
            }
            m_buf |= std::uint64_t{*m_next++} << (56 - m_count);
            m_count += 8;
        }
    }
    bool fetch()
    {
        if (m_ended)
            return false;
        const std::uint32_t n = m_read(m_chunk, m_capacity, m_user);
        if (n == 0) {
            m_ended = true;
            return false;
        }
        m_next = m_chunk;
        m_end = m_chunk + std::min(n, m_capacity);
        return true;
    }

    std::uint64_t m_buf = 0;
    unsigned m_count = 0;
    const std::uint8_t *m_next = nullptr;
    const std::uint8_t *m_end = nullptr;
    ReadInput m_read;
    void *m_user;
    std::uint8_t *m_chunk;
    std::uint32_t m_capacity;
    std::uint32_t m_padding = 0;
    bool m_ended = false;
};

// The output of an LZ decoder in one linear buffer of history + kFlushSize + slack bytes: the
// last `history` bytes of output at its front, new output after them. When the new output
// reaches kFlushSize it is written out and the history moves to the front, so a match source
// is always a plain pointer below the output position and copies may overshoot into the slack.
class LinearWindow {
public:
    static constexpr std::size_t kFlushSize = 65536;
    static constexpr std::size_t kPieceSize = 65536;

    LinearWindow(std::uint8_t *buffer, std::size_t history, WriteOutput write, void *user)
        : m_buffer(buffer), m_history(history), m_flushAt(history + kFlushSize), m_write(write),
          m_user(user)
    {
    }

    std::uint8_t *data() const { return m_buffer; }
    std::size_t position() const { return m_pos; }
    void setPosition(std::size_t pos) { m_pos = pos; }
    // Output position at which the buffer must be flushed before the next step.
    std::size_t flushAt() const { return m_flushAt; }
    // Copies a match of `length` bytes from `distance` + 1 bytes back to the caller's running
    // output position `pos`, cut at the `remaining` bytes of the entry, and advances both. False
    // (nothing copied) when the source lies before the first byte of output or beyond the
    // history. With a distance of 8 or more the copy moves 8 bytes at a time and may write up to
    // 7 bytes past its end, into output space not yet produced (the slack).
    inline bool copyMatch(std::size_t &pos, std::size_t distance, std::size_t length,
                          std::uint64_t &remaining)
    {
        if (distance >= m_history || distance >= pos)
            return false;
        if (length > remaining)
            length = static_cast<std::size_t>(remaining);
        const std::uint8_t *src = m_buffer + pos - distance - 1;
        std::uint8_t *dst = m_buffer + pos;
        if (distance + 1 >= 8) {
            for (std::size_t k = 0; k < length; k += 8)
                std::memcpy(dst + k, src + k, 8);
        } else {
            for (std::size_t k = 0; k < length; ++k)
                dst[k] = src[k];
        }
        pos += length;
        remaining -= length;
        return true;
    }

    // Writes out what is pending when the buffer is full, keeping the history.
    void slideIfFull()
    {
        if (m_pos < m_flushAt)
            return;
        flush();
        std::memmove(m_buffer, m_buffer + m_pos - m_history, m_history);
        m_pos = m_history;
        m_flushed = m_history;
    }
    // Writes out everything not yet written, in pieces of at most kPieceSize bytes.
    void flush()
    {
        while (m_flushed < m_pos) {
            const std::size_t n = std::min(m_pos - m_flushed, kPieceSize);
            m_write(m_buffer + m_flushed, static_cast<std::uint32_t>(n), m_user);
            m_flushed += n;
        }
    }

private:
    std::uint8_t *m_buffer;
    std::size_t m_history;
    std::size_t m_flushAt;
    WriteOutput m_write;
    void *m_user;
    std::size_t m_pos = 0;
    std::size_t m_flushed = 0;
};

} // namespace zev::detail
