// Least-significant-bit-first bit reader shared by the explode, method-10 and unshrink decoders.
//
// The reader lives on the engine's stack frame (it holds pointers, which the 4-byte aligned work
// area could not hold portably); only its input buffer lives in the work area. Bits are kept in a
// 64-bit buffer, the next bit to read in bit 0. `m_count` says how many of them are valid.
//
// Two ways of topping up the buffer:
//  - refillFast(), for hot loops, loads eight bytes at once and leaves at least 56 valid bits.
//    It may only run while eight or more bytes remain in the current chunk (hasFastInput()).
//    The bits it leaves above m_count are the low bits of the next unconsumed byte, the same
//    bits a later load puts in the same place, so OR-ing them in again is harmless.
//  - fill(), the careful path, loads one byte at a time and asks ReadInput for a new chunk
//    when the current one is used up. Once ReadInput has returned 0 it is never called again,
//    and the buffer's bits above m_count stay zero: peeking past the end of the input sees
//    zero bits, and a decoder finds out that a code ran past the end by comparing the code's
//    length with count().
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>

#include "codecs/codec_engine.h"

namespace zev::detail {

static_assert(std::endian::native == std::endian::little,
              "the bit reader's eight-byte loads assume a little-endian host");

class LsbBitReader {
public:
    // The most bits a caller may ask fill() for. With this bound the count stays below 64
    // (fill() stops after the byte that reaches `want`), which refillFast() relies on.
    static constexpr unsigned kMaxFill = 56;

    LsbBitReader(ReadInput read, void *user, std::uint8_t *buffer, std::uint32_t capacity)
        : m_read(read), m_user(user), m_buffer(buffer), m_capacity(capacity), m_next(buffer),
          m_end(buffer)
    {
    }

    // Bytes already in the chunk and not yet loaded into the bit buffer.
    std::uint32_t bufferedBytes() const { return static_cast<std::uint32_t>(m_end - m_next); }
    bool hasFastInput() const { return m_end - m_next >= 8; }

    void refillFast()
    {
        std::uint64_t word;
        std::memcpy(&word, m_next, sizeof word);
        m_bits |= word << m_count;
        m_next += (63 - m_count) >> 3;
        m_count |= 56;
    }

    // Loads bytes until at least `want` bits (at most kMaxFill) are valid or the input has
    // ended; returns the count of valid bits.
    unsigned fill(unsigned want)
    {
        while (m_count < want) {
            if (m_next == m_end && !nextChunk())
                break;
            m_bits |= static_cast<std::uint64_t>(*m_next++) << m_count;
            m_count += 8;
        }
        return m_count;
    }

    // Makes at least `size` input bytes directly readable through bytes() (for byte-aligned
    // headers read before any bit); returns how many are available, fewer at the end.
    std::uint32_t gatherBytes(std::uint32_t size)
    {
        if (m_next != m_buffer && bufferedBytes() < size) {
            std::uint32_t kept = bufferedBytes();
            std::memmove(m_buffer, m_next, kept);
            m_next = m_buffer;
            m_end = m_buffer + kept;
        }
        while (bufferedBytes() < size && !m_ended) {
            std::uint32_t room = m_capacity - static_cast<std::uint32_t>(m_end - m_buffer);
            std::uint32_t got = room ? m_read(m_end, room, m_user) : 0;
            // A callback claiming more than it was offered is treated as the end of the input.
            if (got == 0 || got > room) {
                m_ended = true;
                break;
            }
            m_end += got;
        }
        return bufferedBytes();
    }
    const std::uint8_t *bytes() const { return m_next; }
    void skipBytes(std::uint32_t count) { m_next += count; } // count <= bufferedBytes()

    std::uint64_t peek() const { return m_bits; }
    unsigned count() const { return m_count; }
    void drop(unsigned n) // n <= count()
    {
        m_bits >>= n;
        m_count -= n;
    }
    // Takes n bits (n <= count(), n < 64).
    std::uint32_t take(unsigned n)
    {
        std::uint32_t value = static_cast<std::uint32_t>(m_bits & ((std::uint64_t{1} << n) - 1));
        drop(n);
        return value;
    }

private:
    bool nextChunk()
    {
        if (m_ended)
            return false;
        std::uint32_t got = m_read(m_buffer, m_capacity, m_user);
        if (got == 0 || got > m_capacity) {
            m_ended = true;
            return false;
        }
        m_next = m_buffer;
        m_end = m_buffer + got;
        return true;
    }

    ReadInput m_read;
    void *m_user;
    std::uint8_t *m_buffer;
    std::uint32_t m_capacity;
    std::uint8_t *m_next;
    std::uint8_t *m_end;
    std::uint64_t m_bits = 0;
    unsigned m_count = 0;
    bool m_ended = false;
};

} // namespace zev::detail
