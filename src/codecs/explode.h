// Decoder of ZIP method 6 ("imploded" entries): a sliding dictionary of 4 or 8 KB whose match
// lengths, distances and optionally literals are coded with Shannon-Fano trees stored at the
// start of the entry's data.
//
// Contract (see codecs/codec_engine.h for the callback conventions):
//  - `work` is a caller-owned area of at least kExplodeWorkSize bytes (= CodecWorkSize(0x8006)),
//    aligned to 4 bytes, not cleared by the caller. The engine keeps all its buffers there and
//    allocates nothing; its small state lives on its own stack frame. It never throws.
//  - `flags` are the entry's general-purpose flags; only bit 1 (8 KB dictionary, 7 low distance
//    bits) and bit 2 (three trees: literals are coded, minimum match 3) are used.
//  - `expectedSize` is the entry's uncompressed size, or UINT64_MAX when it is not known. The
//    data has no end code: with a known size the engine stops after exactly that many bytes (bits
//    left over in the last input byte are padding); without one it decodes until the input ends,
//    and an item whose bits run past the last input byte is dropped.
//  - Output leaves through `write` in blocks of 12,288 bytes (4 KB dictionary) or 8,192 bytes
//    (8 KB dictionary) and a final partial block; on an error the output decoded so far has
//    already been handed over.
//  - A match reaching before the first output byte copies zeros (the dictionary starts zeroed).
//
// Results (a decoder stream maps them as for every engine: 5 -> 404, 7 -> 405):
//  - kEngineOk (0): success.
//  - kEngineBadTables (5): a tree description that is too short, too long, overruns its alphabet,
//    or describes an over-subscribed or non-prefix code.
//  - kEngineBadCode (7): a bit pattern that no code of an incomplete tree owns, input that ends
//    inside the tree descriptions, or input that ends before `expectedSize` bytes were produced.
#pragma once

#include <cstdint>

#include "codecs/codec_engine.h"

namespace zev {

// Bytes of work area Explode needs (the value of CodecWorkSize(kDecoderCode + 6)).
constexpr std::uint32_t kExplodeWorkSize = 30362;

// General-purpose flag bits that choose the variant.
constexpr std::uint32_t kExplodeFlagLargeDictionary = 0x0002;
constexpr std::uint32_t kExplodeFlagLiteralTree = 0x0004;

int Explode(ReadInput read, WriteOutput write, void *work, void *user, std::uint32_t flags,
            std::uint64_t expectedSize);

} // namespace zev
