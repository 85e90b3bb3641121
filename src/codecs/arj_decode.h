// Decoder of ARJ method 4, the fast method: LZ77 over a 26,624-byte window with lengths and
// positions in bit-prefix codes instead of Huffman tables. (Methods 1 to 3 are the static
// Huffman decoder of codecs/lzh.h with LzhVariant::kArj.)
//
// A step reads a length code: k leading one bits (at most 7; a zero bit ends them unless there
// are 7), then k bits v, giving n = 2^k - 1 + v. n = 0 is a literal, its byte in the next 8 bits.
// n > 0 copies n + 2 bytes from a position read the same way with at most 4 ones and 9 + k bits:
// 512 * (2^k - 1) + v, the copy starting position + 1 bytes back.
//
// Contract (see codecs/codec_engine.h for the callback conventions):
//  - `work`: kArjFastWorkSize bytes (= CodecWorkSize(kDecoderCode + kCodecArjFast)), 4-byte
//    aligned, not cleared by the caller; no allocation inside, no exceptions.
//  - `expectedSize`: the entry's uncompressed size; decoding stops after exactly that many bytes
//    (a last match is cut there). The method has no end marker, so the size is required.
//  - `write` receives the output in pieces of at most 65,536 bytes.
//
// Results:
//  - kEngineOk (0).
//  - kEngineBadTables (5): a match reaching before the first byte of output.
//  - kEngineBadCode (7): the input ended before `expectedSize` bytes were produced.
#pragma once

#include "codecs/codec_engine.h"

#include <cstdint>

namespace zev {

constexpr std::uint32_t kArjFastWorkSize = 120000;

int ArjDecodeFast(ReadInput read, WriteOutput write, void *work, void *user,
                  std::uint64_t expectedSize);

} // namespace zev
