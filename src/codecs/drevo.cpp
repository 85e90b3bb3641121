// ZIP method 10, both directions: the fixed code tables, the decoder and the compressor.
//
// The three alphabets (16 length codes, 64 distance codes, 256 ASCII literals) have fixed bit
// lengths. Their codes are the canonical prefix codes of those lengths with every bit inverted,
// sent most significant bit first; as the stream is read least significant bit first, the tables
// below hold each code bit-reversed. Both directions use the same tables, built at compile time,
// so they cannot disagree.
#include "codecs/drevo.h"

#include <array>
#include <bit>
#include <cstring>
#include <new>

#include "codecs/lsb_bit_reader.h"

namespace zev {
namespace {

// clang-format off
constexpr std::array<std::uint8_t, 16> kLengthBits = {3, 2, 3, 3, 4, 4, 4, 5, 5, 5, 5, 6, 6, 6, 7, 7};
constexpr std::array<std::uint8_t, 16> kLengthExtra = {0, 0, 0, 0, 0, 0, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8};
constexpr std::array<std::uint16_t, 16> kLengthBase = {0, 1, 2, 3, 4, 5, 6, 7, 8, 10, 14, 22, 38, 70,
                                                       134, 262};

constexpr std::array<std::uint8_t, 64> kDistanceBits = {
    2, 4, 4, 5, 5, 5, 5, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7,
    7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8};

constexpr std::array<std::uint8_t, 256> kAsciiBits = {
    11, 12, 12, 12, 12, 12, 12, 12, 12,  8,  7, 12, 12,  7, 12, 12, // 0x00
    12, 12, 12, 12, 12, 12, 12, 12, 12, 12, 13, 12, 12, 12, 12, 12, // 0x10
     4, 10,  8, 12, 10, 12, 10,  8,  7,  7,  8,  9,  7,  6,  7,  8, // 0x20
     7,  6,  7,  7,  7,  7,  8,  7,  7,  8,  8, 12, 11,  7,  9, 11, // 0x30
    12,  6,  7,  6,  6,  5,  7,  8,  8,  6, 11,  9,  6,  7,  6,  6, // 0x40
     7, 11,  6,  6,  6,  7,  9,  8,  9,  9, 11,  8, 11,  9, 12,  8, // 0x50
    12,  5,  6,  6,  6,  5,  6,  6,  6,  5, 11,  7,  5,  6,  5,  5, // 0x60
     6, 10,  5,  5,  5,  5,  8,  7,  8,  8, 10, 11, 11, 12, 12, 12, // 0x70
    13, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13, // 0x80
    13, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13, // 0x90
    13, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13, // 0xA0
    12, 12, 12, 12, 12, 12, 12, 12, 12, 12, 12, 12, 12, 12, 12, 12, // 0xB0
    12, 12, 12, 12, 12, 12, 12, 12, 12, 12, 12, 12, 12, 12, 12, 12, // 0xC0
    12, 12, 12, 12, 12, 12, 12, 12, 12, 12, 12, 12, 12, 12, 12, 12, // 0xD0
    13, 12, 13, 13, 13, 12, 13, 13, 13, 12, 13, 13, 13, 13, 12, 13, // 0xE0
    13, 13, 12, 12, 12, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13, // 0xF0
};
// clang-format on

constexpr unsigned kEndLength = 519; // length code 15 with extra value 255
constexpr unsigned kMaxLength = 518; // the longest real match
constexpr unsigned kMinLength = 2;

struct Code {
    std::uint16_t bits; // as sent, least significant bit first
    std::uint8_t length;
};

// Canonical code (shorter codes first, ascending symbols within a length), inverted, reversed.
template <std::size_t N>
constexpr std::array<Code, N> makeCodes(const std::array<std::uint8_t, N> &lengths)
{
    unsigned count[17] = {};
    for (auto length : lengths)
        ++count[length];
    unsigned next[17] = {};
    unsigned code = 0;
    for (unsigned length = 1; length <= 16; ++length) {
        code = (code + count[length - 1]) << 1;
        next[length] = code;
    }
    std::array<Code, N> codes{};
    for (std::size_t s = 0; s < N; ++s) {
        unsigned length = lengths[s];
        unsigned inverted = ~next[length]++ & ((1u << length) - 1);
        unsigned reversed = 0;
        for (unsigned i = 0; i < length; ++i)
            reversed |= ((inverted >> i) & 1u) << (length - 1 - i);
        codes[s] = {static_cast<std::uint16_t>(reversed), static_cast<std::uint8_t>(length)};
    }
    return codes;
}

template <std::size_t N> constexpr bool isCompleteCode(const std::array<std::uint8_t, N> &lengths)
{
    std::uint32_t sum = 0; // Kraft sum in units of 2^-16
    for (auto length : lengths)
        sum += 1u << (16 - length);
    return sum == 0x10000;
}
static_assert(isCompleteCode(kLengthBits) && isCompleteCode(kDistanceBits) &&
              isCompleteCode(kAsciiBits));

constexpr auto kLengthCodes = makeCodes(kLengthBits);
constexpr auto kDistanceCodes = makeCodes(kDistanceBits);
constexpr auto kAsciiCodes = makeCodes(kAsciiBits);

// Decoding tables indexed by the next `Bits` input bits: symbol in bits 0-7, code length in bits
// 8-11. The codes are complete, so every entry is filled.
template <unsigned Bits, std::size_t N>
constexpr std::array<std::uint16_t, (1u << Bits)> makeDecodeTable(const std::array<Code, N> &codes)
{
    std::array<std::uint16_t, (1u << Bits)> table{};
    for (std::size_t s = 0; s < N; ++s)
        for (unsigned i = codes[s].bits; i < (1u << Bits); i += 1u << codes[s].length)
            table[i] = static_cast<std::uint16_t>(s | (codes[s].length << 8));
    return table;
}

constexpr auto kLengthDecode = makeDecodeTable<7>(kLengthCodes);
constexpr auto kDistanceDecode = makeDecodeTable<8>(kDistanceCodes);
constexpr auto kAsciiDecode = makeDecodeTable<13>(kAsciiCodes);

// ---------------------------------------------------------------------------------------------
// Decoder

constexpr std::uint32_t kHistory = 4096; // the largest dictionary
constexpr std::uint32_t kBlock = 4096;   // output handed on per block
constexpr std::uint32_t kCopyOvershoot = 7;
constexpr std::uint32_t kDecoderInput = 2048;
constexpr unsigned kMaxItemBits = 1 + 7 + 8 + 8 + 6; // flag, length code + extra, distance

struct DrevoExplodeWork {
    std::uint8_t window[kHistory + kBlock + kMaxLength + kCopyOvershoot + 1];
    std::uint8_t input[kDecoderInput];
};
static_assert(sizeof(DrevoExplodeWork) <= kDrevoExplodeWorkSize, "decoder work area too small");
static_assert(alignof(DrevoExplodeWork) <= 4);
static_assert(kMaxItemBits + 8 <= 56 && kMaxItemBits + 8 <= detail::LsbBitReader::kMaxFill);

// Byte-by-byte semantics (overlapping matches repeat the pattern); eight bytes per step when
// the distance allows, writing up to kCopyOvershoot bytes past the end into unused window.
inline void copyMatch(std::uint8_t *dst, std::uint32_t distance, std::uint32_t length)
{
    const std::uint8_t *src = dst - distance;
    if (distance >= 8) {
        std::uint8_t *end = dst + length;
        do {
            std::memcpy(dst, src, 8);
            dst += 8;
            src += 8;
        } while (dst < end);
    } else if (distance == 1) {
        std::memset(dst, *src, length);
    } else {
        for (std::uint32_t i = 0; i < length; ++i)
            dst[i] = src[i];
    }
}

// Decodes the item at bit 0 of `bits` (at least kMaxItemBits valid bits or zero padding).
// Returns the bits it takes; `length` is 1 for a literal (stored in `literal`), the match
// length, or kEndLength.
inline unsigned decodeItem(std::uint64_t bits, bool ascii, unsigned dictionaryBits,
                           std::uint8_t &literal, std::uint32_t &length, std::uint32_t &distance)
{
    if ((bits & 1) == 0) {
        length = 1;
        if (!ascii) {
            literal = static_cast<std::uint8_t>(bits >> 1);
            return 9;
        }
        unsigned entry = kAsciiDecode[(bits >> 1) & 0x1FFF];
        literal = static_cast<std::uint8_t>(entry);
        return 1 + (entry >> 8);
    }
    unsigned entry = kLengthDecode[(bits >> 1) & 0x7F];
    unsigned code = entry & 0xFF;
    unsigned used = 1 + (entry >> 8);
    unsigned extra = kLengthExtra[code];
    length = kLengthBase[code] + kMinLength +
             (static_cast<std::uint32_t>(bits >> used) & ((1u << extra) - 1));
    used += extra;
    if (length == kEndLength)
        return used;
    entry = kDistanceDecode[(bits >> used) & 0xFF];
    used += entry >> 8;
    unsigned lowBits = length == 2 ? 2 : dictionaryBits;
    distance = ((entry & 0xFF) << lowBits) +
               (static_cast<std::uint32_t>(bits >> used) & ((1u << lowBits) - 1)) + 1;
    return used + lowBits;
}

} // namespace

int DrevoExplode(ReadInput read, WriteOutput write, void *work, void *user)
{
    auto *w = ::new (work) DrevoExplodeWork;
    detail::LsbBitReader in(read, user, w->input, kDecoderInput);
    // Gather the header and the shortest possible body even from a source that hands over one
    // byte per call.
    if (in.gatherBytes(5) < 5)
        return kDrevoTooShort;
    const unsigned dictionaryBits = in.bytes()[1];
    if (dictionaryBits < 4 || dictionaryBits > 6)
        return kDrevoBadDictionary;
    if (in.bytes()[0] > 1)
        return kDrevoBadMode;
    const bool ascii = in.bytes()[0] == 1;
    in.skipBytes(2);

    std::memset(w->window, 0, kHistory); // matches before the first byte copy zeros
    std::uint32_t pos = kHistory;
    std::uint8_t literal = 0;
    std::uint32_t length = 0, distance = 0;
    int result = kDrevoOk;
    for (;;) {
        unsigned used;
        if (in.hasFastInput()) {
            // At least 56 valid bits after the refill: a whole item is present.
            in.refillFast();
            used = decodeItem(in.peek(), ascii, dictionaryBits, literal, length, distance);
        } else {
            // Any item but the end code is followed by at least the end code's 16 bits, so
            // one that leaves fewer than 8 bits of input behind it is cut off: it is dropped.
            unsigned valid = in.fill(kMaxItemBits + 8);
            used = decodeItem(in.peek(), ascii, dictionaryBits, literal, length, distance);
            if (used > valid || (length != kEndLength && used + 8 > valid)) {
                result = kDrevoBadData;
                break;
            }
        }
        in.drop(used);
        if (length == 1) {
            w->window[pos++] = literal;
        } else {
            if (length == kEndLength)
                break;
            copyMatch(w->window + pos, distance, length); // distance <= 4096 <= pos
            pos += length;
        }
        if (pos >= kHistory + kBlock) {
            write(w->window + kHistory, kBlock, user);
            std::memmove(w->window, w->window + kBlock, pos - kBlock);
            pos -= kBlock;
        }
    }
    if (pos > kHistory)
        write(w->window + kHistory, pos - kHistory, user);
    return result;
}

// ---------------------------------------------------------------------------------------------
// Compressor
//
// The input gathers in a window behind up to a dictionary's worth of already encoded bytes.
// Positions are encoded while 517 bytes of look-ahead stand behind them (a match of up to 516
// bytes, and the same for the next position, which the lazy choice looks at); then the window
// slides, keeping the dictionary. Candidates come from hash chains over the first two bytes of
// every position, nearest first.

namespace {

constexpr std::uint32_t kMaxMatch = 516; // longest match the compressor sends
constexpr std::uint32_t kLookAhead = kMaxMatch + 1;
constexpr std::uint32_t kWindowCapacity = 4096 + 4096 + kLookAhead - 1;
constexpr std::uint32_t kHashBits = 11;
constexpr std::uint32_t kHashSize = 1u << kHashBits;
constexpr std::uint16_t kNil = 0xFFFF;
constexpr std::uint32_t kOutputBlock = 2048;
constexpr std::uint32_t kGoodEnough = 10; // a longer match ends the search
constexpr std::uint32_t kMaxChain = 64;   // bounds the search on pathological input
constexpr std::uint32_t kRunning = 0x44524556;

static_assert(kWindowCapacity < kNil);

struct LiteralCodes {
    std::array<std::array<std::uint16_t, 256>, 2> bits;
    std::array<std::array<std::uint8_t, 256>, 2> length;
};

// Literals with their flag bit 0: binary mode sends the byte, ASCII mode its code.
constexpr LiteralCodes makeLiteralCodes()
{
    LiteralCodes codes{};
    for (unsigned b = 0; b < 256; ++b) {
        codes.bits[0][b] = static_cast<std::uint16_t>(b << 1);
        codes.length[0][b] = 9;
        codes.bits[1][b] = static_cast<std::uint16_t>(kAsciiCodes[b].bits << 1);
        codes.length[1][b] = static_cast<std::uint8_t>(kAsciiCodes[b].length + 1);
    }
    return codes;
}

struct LengthCodes {
    std::array<std::uint16_t, kEndLength + 1> bits; // flag 1, length code, extra bits
    std::array<std::uint8_t, kEndLength + 1> length;
};

constexpr LengthCodes makeLengthCodes()
{
    LengthCodes codes{};
    for (unsigned value = kMinLength; value <= kEndLength; ++value) {
        unsigned code = 15;
        while (kLengthBase[code] > value - kMinLength)
            --code;
        unsigned extra = value - kMinLength - kLengthBase[code];
        unsigned bits = 1u | (unsigned{kLengthCodes[code].bits} << 1) |
                        (extra << (1 + kLengthCodes[code].length));
        codes.bits[value] = static_cast<std::uint16_t>(bits);
        codes.length[value] =
            static_cast<std::uint8_t>(1 + kLengthCodes[code].length + kLengthExtra[code]);
    }
    return codes;
}

constexpr LiteralCodes kLiteralOut = makeLiteralCodes();
constexpr LengthCodes kLengthOut = makeLengthCodes();
static_assert(kLengthOut.length[kEndLength] == 16);

struct ImplodeState {
    std::uint32_t running; // kRunning between Start and Finish
    std::uint32_t mode;
    std::uint32_t dictionaryBits;
    std::uint32_t dictionarySize;
    std::uint32_t fill;      // bytes in the window
    std::uint32_t encodePos; // next window position to encode
    std::uint32_t insertPos; // positions below it are in the hash chains
    std::uint32_t bitBuffer; // pending output bits (fewer than 32)
    std::uint32_t bitCount;
    std::uint32_t outCount; // bytes in the output buffer
    std::uint32_t sawInput;
    // A function pointer and a pointer need 8-byte alignment on some hosts; the work area only
    // promises 4, so they are kept as bytes.
    unsigned char writeBytes[sizeof(WriteOutput)];
    unsigned char userBytes[sizeof(void *)];
};

struct ImplodeWork {
    ImplodeState s;
    std::uint16_t head[kHashSize];
    std::uint16_t prev[kWindowCapacity];
    std::uint8_t window[kWindowCapacity];
    std::uint8_t out[kOutputBlock + 8];
};
static_assert(sizeof(ImplodeWork) <= kDrevoImplodeWorkSize, "compressor work area too small");
static_assert(alignof(ImplodeWork) <= 4);

inline std::uint32_t hashAt(const std::uint8_t *p)
{
    return (p[0] * 33u + p[1]) & (kHashSize - 1);
}

struct Match {
    std::uint32_t length = 0; // 0 or 1: no match
    std::uint32_t distance = 0;
};

// The running compressor for the duration of one API call: loads the output state from the
// work area and stores it back on the way out.
class Imploder {
public:
    explicit Imploder(ImplodeWork &w) : m_w(w), m_s(w.s)
    {
        std::memcpy(&m_write, m_s.writeBytes, sizeof m_write);
        std::memcpy(&m_user, m_s.userBytes, sizeof m_user);
        m_bits = m_s.bitBuffer;
        m_count = m_s.bitCount;
    }
    ~Imploder()
    {
        m_s.bitBuffer = static_cast<std::uint32_t>(m_bits);
        m_s.bitCount = m_count;
    }
    Imploder(const Imploder &) = delete;
    Imploder &operator=(const Imploder &) = delete;

    void write(const std::uint8_t *bytes, std::size_t count)
    {
        while (count > 0) {
            std::uint32_t room = kWindowCapacity - m_s.fill;
            std::uint32_t n = count < room ? static_cast<std::uint32_t>(count) : room;
            std::memcpy(m_w.window + m_s.fill, bytes, n);
            m_s.fill += n;
            bytes += n;
            count -= n;
            if (n)
                m_s.sawInput = 1;
            if (m_s.fill == kWindowCapacity) {
                encode(m_s.fill - kLookAhead);
                slide();
            }
        }
    }

    void finish()
    {
        encode(m_s.fill);
        put(kLengthOut.bits[kEndLength], kLengthOut.length[kEndLength]);
        while (m_count > 0) { // pad the last byte with zero bits
            m_w.out[m_s.outCount++] = static_cast<std::uint8_t>(m_bits);
            m_bits >>= 8;
            m_count = m_count > 8 ? m_count - 8 : 0;
        }
        // Decoders refuse streams under 5 bytes; only the empty input's would be 4.
        if (!m_s.sawInput)
            m_w.out[m_s.outCount++] = 0;
        m_write(m_w.out, m_s.outCount, m_user);
        m_s.outCount = 0;
        m_s.running = 0;
    }

private:
    void put(std::uint32_t bits, unsigned count) // count <= 16
    {
        m_bits |= std::uint64_t{bits} << m_count;
        m_count += count;
        if (m_count >= 32) {
            auto word = static_cast<std::uint32_t>(m_bits);
            std::memcpy(m_w.out + m_s.outCount, &word, 4); // little-endian host (bit reader)
            m_s.outCount += 4;
            m_bits >>= 32;
            m_count -= 32;
            if (m_s.outCount >= kOutputBlock) {
                m_write(m_w.out, kOutputBlock, m_user);
                m_s.outCount -= kOutputBlock;
                std::memcpy(m_w.out, m_w.out + kOutputBlock, m_s.outCount);
            }
        }
    }

    void putLiteral(std::uint8_t byte)
    {
        put(kLiteralOut.bits[m_s.mode][byte], kLiteralOut.length[m_s.mode][byte]);
    }

    void putMatch(const Match &m)
    {
        put(kLengthOut.bits[m.length], kLengthOut.length[m.length]);
        unsigned lowBits = m.length == 2 ? 2 : m_s.dictionaryBits;
        std::uint32_t value = m.distance - 1;
        const Code &code = kDistanceCodes[value >> lowBits];
        put(code.bits, code.length);
        put(value & ((1u << lowBits) - 1), lowBits);
    }

    void insertUpTo(std::uint32_t pos)
    {
        std::uint32_t last = m_s.fill - 1; // a position needs its next byte to be hashed
        for (std::uint32_t i = m_s.insertPos; i < pos && i < last; ++i) {
            std::uint32_t h = hashAt(m_w.window + i);
            m_w.prev[i] = m_w.head[h];
            m_w.head[h] = static_cast<std::uint16_t>(i);
        }
        if (pos > m_s.insertPos)
            m_s.insertPos = pos;
    }

    static std::uint32_t matchLength(const std::uint8_t *a, const std::uint8_t *b,
                                     std::uint32_t limit)
    {
        std::uint32_t n = 0;
        while (n + 8 <= limit) {
            std::uint64_t x, y;
            std::memcpy(&x, a + n, 8);
            std::memcpy(&y, b + n, 8);
            if (x != y)
                return n + (static_cast<std::uint32_t>(std::countr_zero(x ^ y)) >> 3);
            n += 8;
        }
        while (n < limit && a[n] == b[n])
            ++n;
        return n;
    }

    // The longest match for `pos` among the chained positions within the dictionary (length-2
    // matches only up to 256 bytes back, as their distance has 2 low bits).
    Match findMatch(std::uint32_t pos) const
    {
        Match best;
        std::uint32_t limit = m_s.fill - pos;
        if (limit > kMaxMatch)
            limit = kMaxMatch;
        if (limit < kMinLength)
            return best;
        const std::uint8_t *here = m_w.window + pos;
        std::uint32_t candidate = m_w.head[hashAt(here)];
        std::uint32_t bestLength = 1;
        for (std::uint32_t steps = 0; candidate != kNil && steps < kMaxChain; ++steps) {
            std::uint32_t distance = pos - candidate;
            if (distance > m_s.dictionarySize)
                break;
            const std::uint8_t *there = m_w.window + candidate;
            if (there[bestLength] == here[bestLength] && there[0] == here[0] &&
                there[1] == here[1]) {
                std::uint32_t length = matchLength(here, there, limit);
                if (length > bestLength && (length > 2 || distance <= 256)) {
                    bestLength = length;
                    best = {length, distance};
                    if (length >= limit || length > kGoodEnough)
                        break;
                }
            }
            candidate = m_w.prev[candidate];
        }
        return best;
    }

    // Encodes positions below `end` (a match may run on into the look-ahead).
    void encode(std::uint32_t end)
    {
        std::uint32_t pos = m_s.encodePos;
        Match pending;
        bool havePending = false;
        while (pos < end) {
            insertUpTo(pos);
            Match current = havePending ? pending : findMatch(pos);
            havePending = false;
            if (current.length >= kMinLength && current.length < 8) {
                // A literal now may allow a clearly longer match at the next position.
                insertUpTo(pos + 1);
                Match next = findMatch(pos + 1);
                if (next.length >= current.length + 2 ||
                    (next.length == current.length + 1 && current.distance >= 130)) {
                    putLiteral(m_w.window[pos]);
                    ++pos;
                    pending = next;
                    havePending = true;
                    continue;
                }
            }
            if (current.length >= kMinLength) {
                putMatch(current);
                pos += current.length;
            } else {
                putLiteral(m_w.window[pos]);
                ++pos;
            }
        }
        m_s.encodePos = pos;
    }

    // Keeps the dictionary before the next position to encode and everything after it.
    void slide()
    {
        std::uint32_t shift = m_s.encodePos - m_s.dictionarySize; // encodePos > 8,000 here
        std::uint32_t kept = m_s.fill - shift;
        std::memmove(m_w.window, m_w.window + shift, kept);
        auto rebase = [shift](std::uint16_t v) -> std::uint16_t {
            return (v == kNil || v < shift) ? kNil : static_cast<std::uint16_t>(v - shift);
        };
        for (auto &h : m_w.head)
            h = rebase(h);
        for (std::uint32_t i = shift; i < m_s.insertPos; ++i)
            m_w.prev[i - shift] = rebase(m_w.prev[i]);
        m_s.fill = kept;
        m_s.encodePos -= shift;
        m_s.insertPos -= shift; // at least encodePos - 516 > shift
    }

    ImplodeWork &m_w;
    ImplodeState &m_s;
    WriteOutput m_write;
    void *m_user;
    std::uint64_t m_bits;
    unsigned m_count;
};

ImplodeWork *runningWork(void *work)
{
    auto *w = std::launder(static_cast<ImplodeWork *>(work));
    return w && w->s.running == kRunning ? w : nullptr;
}

} // namespace

int DrevoImplodeStart(WriteOutput write, void *work, void *user, std::uint32_t mode,
                      std::uint32_t dictionarySize)
{
    unsigned bits = dictionarySize == 1024 ? 4 : dictionarySize == 2048 ? 5 : 6;
    if (dictionarySize != 1024 && dictionarySize != 2048 && dictionarySize != 4096)
        return kDrevoBadDictionary;
    if (mode > 1)
        return kDrevoBadMode;
    auto *w = ::new (work) ImplodeWork;
    ImplodeState &s = w->s;
    s = ImplodeState{};
    s.running = kRunning;
    s.mode = mode;
    s.dictionaryBits = bits;
    s.dictionarySize = dictionarySize;
    std::memcpy(s.writeBytes, &write, sizeof write);
    std::memcpy(s.userBytes, &user, sizeof user);
    for (auto &h : w->head)
        h = kNil;
    w->out[0] = static_cast<std::uint8_t>(mode);
    w->out[1] = static_cast<std::uint8_t>(bits);
    s.outCount = 2;
    return kDrevoOk;
}

int DrevoImplodeWrite(void *work, const std::uint8_t *bytes, std::size_t count)
{
    ImplodeWork *w = runningWork(work);
    if (!w)
        return kDrevoNotStarted;
    Imploder(*w).write(bytes, count);
    return kDrevoOk;
}

int DrevoImplodeFinish(void *work)
{
    ImplodeWork *w = runningWork(work);
    if (!w)
        return kDrevoNotStarted;
    Imploder(*w).finish();
    return kDrevoOk;
}

} // namespace zev
