// Fuzz target: Deflate and Deflate64 compression round trips.
//
// Input layout: byte 0 chooses the level (byte % 9 + 1), the variant (bit of byte / 9: 0
// Deflate, 1 Deflate64) and whether the payload is expanded (byte / 18 odd: the payload repeated,
// each copy varied, up to 300,000 bytes, so that windows slide and long matches occur); byte 1
// seeds the sizes of the pieces the payload is written in; the rest is the payload.
//
// Checks, aborting on any failure: the output written in pieces equals the output written in one
// call; it decodes to the payload through our inflate (both variants, when it is in the tree)
// and through the system zlib (Deflate, when its shared library can be loaded: the fuzz targets
// link no reference codec).
#include "codecs/deflate.h"

#if __has_include("codecs/inflate.h")
#include "codecs/inflate.h"
#define ZEV_FUZZ_OWN_INFLATE 1
#else
#define ZEV_FUZZ_OWN_INFLATE 0
#endif

#include <dlfcn.h>
#include <zlib.h>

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
    std::fprintf(stderr, "deflate round trip: %s\n", what);
    std::abort();
}

void collect(const std::uint8_t *buffer, std::uint32_t size, void *user)
{
    auto *out = static_cast<Bytes *>(user);
    out->insert(out->end(), buffer, buffer + size);
}

Bytes compress(const Bytes &input, int level, bool deflate, std::uint8_t pieceSeed, bool pieces)
{
    // Only 4-byte aligned, as callers may hand the work area over.
    static std::vector<std::uint8_t> storage(zev::CodecWorkSize(8) + 8);
    void *work = storage.data() + 4;
    Bytes out;
    zev::DeflateStart(collect, work, &out, level, deflate ? 1 : 0);
    std::size_t pos = 0;
    for (std::size_t i = 1; pos < input.size(); ++i) {
        std::size_t n = input.size() - pos;
        if (pieces) // 1 to 70,000 bytes, a pattern fixed by the seed (0 bytes now and then)
            n = std::min(n, (i % 17 == 0) ? 0 : 1 + (pieceSeed + 1u) * i * 2654435761u % 70000);
        zev::DeflateWrite(work, input.data() + pos, n);
        pos += n;
    }
    zev::DeflateFinish(work);
    return out;
}

#if ZEV_FUZZ_OWN_INFLATE
struct InflateIo {
    const Bytes *input;
    std::size_t pos;
    Bytes output;
};

bool ourInflate(const Bytes &compressed, bool deflate, Bytes &out)
{
    static std::vector<std::uint8_t> work(zev::CodecWorkSize(zev::kDecoderCode + 8));
    InflateIo io{&compressed, 0, {}};
    const int rc = zev::Inflate(
        [](std::uint8_t *buffer, std::uint32_t size, void *user) -> std::uint32_t {
            auto *s = static_cast<InflateIo *>(user);
            const std::size_t n = std::min<std::size_t>(size, s->input->size() - s->pos);
            if (n != 0)
                std::memcpy(buffer, s->input->data() + s->pos, n);
            s->pos += n;
            return static_cast<std::uint32_t>(n);
        },
        [](const std::uint8_t *buffer, std::uint32_t size, void *user) {
            auto *s = static_cast<InflateIo *>(user);
            s->output.insert(s->output.end(), buffer, buffer + size);
        },
        work.data(), &io, deflate ? 1 : 0);
    out = std::move(io.output);
    return rc == 0;
}
#endif

// zlib's raw inflate through the shared library, loaded once; null when it is not there.
struct SystemZlib {
    decltype(&inflateInit2_) init = nullptr;
    decltype(&inflate) run = nullptr;
    decltype(&inflateEnd) end = nullptr;
    decltype(&zlibVersion) version = nullptr;

    static const SystemZlib *get()
    {
        static const SystemZlib lib = [] {
            SystemZlib z;
            if (void *h = dlopen("libz.so.1", RTLD_NOW | RTLD_LOCAL)) {
                z.init = reinterpret_cast<decltype(z.init)>(dlsym(h, "inflateInit2_"));
                z.run = reinterpret_cast<decltype(z.run)>(dlsym(h, "inflate"));
                z.end = reinterpret_cast<decltype(z.end)>(dlsym(h, "inflateEnd"));
                z.version = reinterpret_cast<decltype(z.version)>(dlsym(h, "zlibVersion"));
            }
            return z;
        }();
        return lib.init && lib.run && lib.end && lib.version ? &lib : nullptr;
    }

    bool inflateRaw(const Bytes &compressed, std::size_t expected, Bytes &out) const
    {
        z_stream s{};
        if (init(&s, -15, version(), static_cast<int>(sizeof(z_stream))) != Z_OK)
            return false;
        out.assign(expected + 1, 0);
        s.next_in = const_cast<Bytef *>(compressed.data());
        s.avail_in = static_cast<uInt>(compressed.size());
        s.next_out = out.data();
        s.avail_out = static_cast<uInt>(out.size());
        const int rc = run(&s, Z_FINISH);
        const bool ok = rc == Z_STREAM_END && s.avail_in == 0;
        out.resize(s.total_out);
        end(&s);
        return ok;
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size == 0)
        return 0;
    const int level = data[0] % 9 + 1;
    const bool deflate = (data[0] / 9) % 2 == 0;
    const bool expand = (data[0] / 18) % 2 == 1;
    const std::uint8_t pieceSeed = size > 1 ? data[1] : 0;
    Bytes input(data + std::min<std::size_t>(size, 2), data + size);
    if (expand && !input.empty()) {
        const std::size_t unit = input.size();
        for (std::uint8_t copy = 1; input.size() < 300000; ++copy)
            for (std::size_t i = 0; i < unit && input.size() < 300000; ++i)
                input.push_back(static_cast<std::uint8_t>(input[i] ^ (copy & 3 ? 0 : copy)));
    }

    const Bytes whole = compress(input, level, deflate, pieceSeed, false);
    if (compress(input, level, deflate, pieceSeed, true) != whole)
        failure("the output depends on the write sizes");
    if (whole.size() > input.size() + input.size() / 8 + 64)
        failure("the output grew beyond any block's bound");

    Bytes decoded;
#if ZEV_FUZZ_OWN_INFLATE
    if (!ourInflate(whole, deflate, decoded))
        failure("our inflate rejects the stream");
    if (decoded != input)
        failure("our inflate decodes other data");
#endif
    if (deflate) {
        if (const SystemZlib *z = SystemZlib::get()) {
            if (!z->inflateRaw(whole, input.size(), decoded))
                failure("zlib rejects the stream");
            if (decoded != input)
                failure("zlib decodes other data");
        }
    }
    return 0;
}
