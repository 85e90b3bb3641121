// ARJ method 4 decoder.
//
// Design. The codes are unary prefixes followed by plain bits, so a step needs no table: the
// number of leading one bits comes from one count-leading-zeros of the inverted bit buffer,
// capped at the code's maximum. A step reads at most 7 + 7 (length) + 4 + 13 (position) = 31
// bits, or 1 + 8 for a literal, so one refill of the 56-bit-minimum buffer per step suffices
// (detail::MsbBitReader). The output is the same linear window as the Huffman decoder's
// (detail::LinearWindow), so match copies are plain pointer moves checked once against the
// output produced so far; the longest match is 256 bytes and the farthest position 15,871.
#include "codecs/arj_decode.h"

#include "codecs/msb_bit_reader.h"

#include <bit>
#include <cstddef>
#include <cstdint>

namespace zev {
namespace {

constexpr std::size_t kWindow = 26624;
constexpr std::uint32_t kInputSize = 16384;
constexpr std::size_t kSlack = 256 + 16;

struct WorkArea {
    std::uint8_t input[kInputSize];
    std::uint8_t window[kWindow + detail::LinearWindow::kFlushSize + kSlack];
};
static_assert(sizeof(WorkArea) <= kArjFastWorkSize, "work area overflow");

// Leading one bits of the buffer, at most `limit`; consumes them and the zero bit after them
// when there are fewer than `limit`.
inline unsigned unaryPrefix(detail::MsbBitReader &in, unsigned limit)
{
    unsigned ones = static_cast<unsigned>(std::countl_zero(~in.bits()));
    if (ones >= limit) {
        in.consume(limit);
        return limit;
    }
    in.consume(ones + 1);
    return ones;
}

} // namespace

int ArjDecodeFast(ReadInput read, WriteOutput write, void *work, void *user,
                  std::uint64_t expectedSize)
{
    auto &w = *static_cast<WorkArea *>(work);
    detail::MsbBitReader in(read, user, w.input, kInputSize);
    detail::LinearWindow out(w.window, kWindow, write, user);
    std::uint8_t *const window = out.data();
    std::uint64_t remaining = expectedSize;

    while (remaining != 0) {
        std::size_t pos = out.position();
        const std::size_t flushAt = out.flushAt();
        while (remaining != 0 && pos < flushAt) {
            in.refill();
            const unsigned k = unaryPrefix(in, 7);
            const std::uint32_t n = (std::uint32_t{1} << k) - 1 + (k ? in.peek(k) : 0);
            in.consume(k);
            if (n == 0) {
                window[pos++] = static_cast<std::uint8_t>(in.peek(8));
                in.consume(8);
                --remaining;
                continue;
            }
            const unsigned p = unaryPrefix(in, 4);
            const std::size_t distance = 512 * ((std::size_t{1} << p) - 1) + in.peek(9 + p);
            in.consume(9 + p);
            if (!out.copyMatch(pos, distance, n + 2, remaining))
                return in.truncated() ? kEngineBadCode : kEngineBadTables;
        }
        out.setPosition(pos);
        if (in.truncated())
            return kEngineBadCode;
        out.slideIfFull();
    }
    out.flush();
    return kEngineOk;
}

} // namespace zev
