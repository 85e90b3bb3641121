// Fuzz target: independently compressed Deflate and Deflate64 streams joined by sync flushes, as
// the ZIP writer joins the pieces of a large entry.
//
// Input layout: byte 0 chooses the level (byte % 9 + 1) and the variant (bit of byte / 9: 0
// Deflate, 1 Deflate64); byte 1 the number of cuts (% 8); then two bytes per cut, each a piece
// length; the rest is the payload, cut into those pieces (the last taking what remains).
//
// Checks, aborting on any failure: every piece but the last ends with the bytes 00 00 FF FF of
// the empty stored block, and the joined stream decodes through our inflate to the payload with
// nothing left over.
#include "codecs/deflate.h"
#include "codecs/inflate.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

[[noreturn]] void failure(const char *what)
{
    std::fprintf(stderr, "deflate sync: %s\n", what);
    std::abort();
}

void collect(const std::uint8_t *buffer, std::uint32_t size, void *user)
{
    auto *out = static_cast<Bytes *>(user);
    out->insert(out->end(), buffer, buffer + size);
}

struct InflateIo {
    const Bytes *input;
    std::size_t pos;
    Bytes output;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size < 2)
        return 0;
    const int level = data[0] % 9 + 1;
    const bool deflate = (data[0] / 9) % 2 == 0;
    const std::size_t cuts = data[1] % 8;
    if (size < 2 + 2 * cuts)
        return 0;
    std::vector<std::size_t> lengths;
    for (std::size_t i = 0; i < cuts; ++i)
        lengths.push_back(data[2 + 2 * i] | (data[3 + 2 * i] << 8));
    const Bytes payload(data + 2 + 2 * cuts, data + size);

    static std::vector<std::uint32_t> work(zev::CodecWorkSize(8) / 4 + 1);
    Bytes joined;
    std::size_t pos = 0;
    for (std::size_t i = 0; i <= cuts; ++i) {
        const bool last = i == cuts;
        const std::size_t n =
            last ? payload.size() - pos : std::min(lengths[i], payload.size() - pos);
        Bytes piece;
        zev::DeflateStart(collect, work.data(), &piece, level, deflate ? 1 : 0);
        zev::DeflateWrite(work.data(), payload.data() + pos, n);
        if (last) {
            zev::DeflateFinish(work.data());
        } else {
            zev::DeflateFinishSync(work.data());
            static const std::uint8_t kMarker[4] = {0x00, 0x00, 0xFF, 0xFF};
            if (piece.size() < 4 || std::memcmp(piece.data() + piece.size() - 4, kMarker, 4) != 0)
                failure("a piece does not end with the empty stored block");
        }
        joined.insert(joined.end(), piece.begin(), piece.end());
        pos += n;
    }

    static std::vector<std::uint32_t> inflateWork(zev::CodecWorkSize(zev::kDecoderCode + 8) / 4 +
                                                  1);
    InflateIo io{&joined, 0, {}};
    std::uint32_t unused = 0;
    const int rc = zev::InflateWithTail(
        [](std::uint8_t *buffer, std::uint32_t count, void *user) -> std::uint32_t {
            auto *s = static_cast<InflateIo *>(user);
            const std::size_t n = std::min<std::size_t>(count, s->input->size() - s->pos);
            if (n != 0)
                std::memcpy(buffer, s->input->data() + s->pos, n);
            s->pos += n;
            return static_cast<std::uint32_t>(n);
        },
        [](const std::uint8_t *buffer, std::uint32_t count, void *user) {
            auto *s = static_cast<InflateIo *>(user);
            s->output.insert(s->output.end(), buffer, buffer + count);
        },
        inflateWork.data(), &io, deflate ? 1 : 0, &unused);
    if (rc != 0)
        failure("the joined stream does not decode");
    if (io.output != payload)
        failure("the joined stream decodes to other bytes");
    if (unused != 0 || io.pos != joined.size())
        failure("bytes are left after the joined stream");
    return 0;
}
