// Decoder of ZIP method 1: LZW with growing code size and partial clearing.
//
// Dictionary: for each code 257 to 8,191 its prefix code and last byte, and whether it is in
// use. A code's string is found by walking prefixes down to a byte value; it is built backwards
// at the end of one of two string buffers, so that the previous string stays available for the
// code that is not yet in the dictionary (the decoder lags one entry behind the encoder). The
// two buffers swap roles after each code.
#include "codecs/unshrink.h"

#include <cstring>
#include <new>

#include "codecs/lsb_bit_reader.h"

namespace zev {
namespace {

constexpr std::uint32_t kCodes = 8192;
constexpr std::uint32_t kControlCode = 256;
constexpr std::uint32_t kFirstEntry = 257;
constexpr unsigned kMinCodeSize = 9;
constexpr unsigned kMaxCodeSize = 13;
constexpr std::uint16_t kPrefixMask = 0x1FFF;
constexpr std::uint16_t kInUse = 0x8000;
constexpr std::uint16_t kIsPrefix = 0x4000; // scratch mark of the partial clearing
constexpr std::uint32_t kStringBuffer = 8192;
constexpr std::uint32_t kMaxString = kStringBuffer - 1;
constexpr std::uint32_t kInputSize = 4096;
constexpr std::uint32_t kOutputSize = 4096;

struct UnshrinkWork {
    std::uint16_t prefix[kCodes]; // prefix code in bits 0-12, flags above
    std::uint8_t last[kCodes];
    std::uint8_t strings[2][kStringBuffer];
    std::uint8_t input[kInputSize];
    std::uint8_t output[kOutputSize];
};
static_assert(sizeof(UnshrinkWork) <= kUnshrinkWorkSize, "unshrink work area too small");
static_assert(alignof(UnshrinkWork) <= 4);

// A string at the end of a string buffer.
struct String {
    const std::uint8_t *data;
    std::uint32_t size;
};

class Unshrinker {
public:
    Unshrinker(UnshrinkWork &w, detail::LsbBitReader &in, WriteOutput write, void *user,
               std::uint64_t expectedSize)
        : m_w(w), m_in(in), m_write(write), m_user(user), m_remaining(expectedSize),
          m_sizeKnown(expectedSize != UINT64_MAX)
    {
    }

    int run()
    {
        int result = decode();
        if (m_outCount)
            m_write(m_w.output, m_outCount, m_user);
        return result;
    }

private:
    bool readCode(std::uint32_t &code)
    {
        if (m_in.fill(m_codeSize) < m_codeSize)
            return false;
        code = m_in.take(m_codeSize);
        return true;
    }

    int endOfInput() const { return m_sizeKnown && m_remaining > 0 ? kEngineBadCode : kUnshrinkOk; }

    bool inUse(std::uint32_t code) const { return (m_w.prefix[code] & kInUse) != 0; }

    void output(String s)
    {
        std::uint32_t size = s.size;
        if (size > m_remaining)
            size = static_cast<std::uint32_t>(m_remaining);
        m_remaining -= size;
        const std::uint8_t *p = s.data;
        while (size > 0) {
            std::uint32_t n = kOutputSize - m_outCount;
            if (n > size)
                n = size;
            std::memcpy(m_w.output + m_outCount, p, n);
            m_outCount += n;
            p += n;
            size -= n;
            if (m_outCount == kOutputSize) {
                m_write(m_w.output, kOutputSize, m_user);
                m_outCount = 0;
            }
        }
    }

    // Writes `prev` followed by its own first byte in front of position `pos` of `buffer`; the
    // string of a code the encoder has defined but this decoder has not added yet. False when
    // it does not fit.
    bool prependPreviousPlusFirst(std::uint8_t *buffer, std::uint32_t &pos) const
    {
        if (m_prev.size + 1 > pos - 1) // position 0 stays unused: strings are at most 8,191
            return false;
        buffer[--pos] = m_prev.data[0];
        pos -= m_prev.size;
        std::memcpy(buffer + pos, m_prev.data, m_prev.size);
        return true;
    }

    // Builds the string of `code` (not the control code) in the free string buffer.
    bool buildString(std::uint32_t code, String &out)
    {
        std::uint8_t *buffer = m_w.strings[m_current];
        std::uint32_t pos = kStringBuffer;
        if (code < kControlCode) {
            buffer[--pos] = static_cast<std::uint8_t>(code);
        } else if (!inUse(code)) {
            // Not defined yet: the entry the encoder made from the previous string and that
            // string's first byte.
            if (!prependPreviousPlusFirst(buffer, pos))
                return false;
        } else {
            std::uint32_t c = code;
            while (c >= kFirstEntry) {
                if (!inUse(c)) {
                    // A prefix freed by a partial clearing stands for the string being defined,
                    // as a free code does.
                    if (!prependPreviousPlusFirst(buffer, pos))
                        return false;
                    break;
                }
                if (pos == 1) // longer than any string the dictionary can hold: a cycle
                    return false;
                buffer[--pos] = m_w.last[c];
                c = m_w.prefix[c] & kPrefixMask;
            }
            if (c < kControlCode) {
                if (pos == 1)
                    return false;
                buffer[--pos] = static_cast<std::uint8_t>(c);
            } else if (c == kControlCode) {
                return false;
            }
        }
        out = {buffer + pos, kStringBuffer - pos};
        return true;
    }

    bool addEntry(std::uint8_t lastByte)
    {
        while (m_nextFree < kCodes && inUse(m_nextFree))
            ++m_nextFree;
        if (m_nextFree == kCodes)
            return false;
        m_w.prefix[m_nextFree] = static_cast<std::uint16_t>(m_prevCode | kInUse);
        m_w.last[m_nextFree] = lastByte;
        ++m_nextFree;
        return true;
    }

    // Frees every entry that is not the prefix of another entry, free ones included (their
    // prefix fields are kept), so that strings still referred to stay decodable.
    void partialClear()
    {
        for (std::uint32_t c = kFirstEntry; c < kCodes; ++c) {
            std::uint32_t p = m_w.prefix[c] & kPrefixMask;
            if (p >= kFirstEntry)
                m_w.prefix[p] |= kIsPrefix;
        }
        for (std::uint32_t c = kFirstEntry; c < kCodes; ++c) {
            std::uint16_t v = m_w.prefix[c];
            m_w.prefix[c] =
                static_cast<std::uint16_t>((v & kPrefixMask) | ((v & kIsPrefix) ? kInUse : 0));
        }
        m_nextFree = kFirstEntry;
    }

    int decode()
    {
        // Every entry starts free, with a prefix that marks nothing at a partial clearing.
        std::memset(m_w.prefix, 0, sizeof m_w.prefix);
        if (m_remaining == 0)
            return kUnshrinkOk;
        std::uint32_t code;
        if (!readCode(code))
            return endOfInput();
        if (code >= kControlCode) // nothing is defined yet: the first code must be a byte
            return kUnshrinkBadData;
        String s;
        buildString(code, s);
        output(s);
        m_prev = s;
        m_prevCode = code;
        m_current ^= 1;

        while (m_remaining > 0) {
            if (!readCode(code))
                return endOfInput();
            while (code == kControlCode) {
                std::uint32_t action;
                if (!readCode(action))
                    return kUnshrinkBadData;
                if (action == 1) {
                    if (m_codeSize == kMaxCodeSize)
                        return kUnshrinkBadData;
                    ++m_codeSize;
                } else if (action == 2) {
                    partialClear();
                } else {
                    return kUnshrinkBadData;
                }
                if (!readCode(code))
                    return endOfInput();
            }
            if (!buildString(code, s))
                return kUnshrinkBadData;
            output(s);
            if (!addEntry(s.data[0]))
                return kUnshrinkBadData;
            m_prev = s;
            m_prevCode = code;
            m_current ^= 1;
        }
        return kUnshrinkOk;
    }

    UnshrinkWork &m_w;
    detail::LsbBitReader &m_in;
    WriteOutput m_write;
    void *m_user;
    std::uint64_t m_remaining;
    const bool m_sizeKnown;
    unsigned m_codeSize = kMinCodeSize;
    std::uint32_t m_nextFree = kFirstEntry;
    std::uint32_t m_prevCode = 0;
    String m_prev{nullptr, 0};
    unsigned m_current = 0; // the string buffer the next string is built in
    std::uint32_t m_outCount = 0;
};

} // namespace

int Unshrink(ReadInput read, WriteOutput write, void *work, void *user, std::uint64_t expectedSize)
{
    auto *w = ::new (work) UnshrinkWork;
    detail::LsbBitReader in(read, user, w->input, kInputSize);
    Unshrinker unshrinker(*w, in, write, user, expectedSize);
    return unshrinker.run();
}

} // namespace zev
