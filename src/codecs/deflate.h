// Deflate and Deflate64 compressor engine (ZIP methods 8 and 9).
//
// The engine keeps its whole state in one caller-allocated work area of CodecWorkSize(8) ==
// CodecWorkSize(9) bytes and hands compressed bytes to a WriteOutput callback. A stream wrapper
// feeds the data in pieces of any size:
//
//     DeflateStart(write, work, user, level, isDeflate);
//     DeflateWrite(work, piece, n);   // as often as needed, pieces of any size (0 included)
//     DeflateFinish(work);            // last block; the work area may then be released
//
// The compressed stream depends only on the concatenated input, the level and the variant, never
// on how the input was cut into pieces. Level 1 is a greedy coder over two-entry hash buckets
// (matches of 4 bytes or more); levels 2 to 9 are lazy coders over hash chains whose effort grows
// with the level and which adapt to text or binary data. Blocks are fixed-Huffman below 300 bytes
// of input, otherwise dynamic-Huffman or (levels 3 to 9, incompressible data) stored.
//
// Output chunks: WriteOutput receives the engine's whole output buffer each time it fills (8,252
// bytes at levels 2 to 9, 320,068 bytes at level 1) and, from DeflateFinish, the rest.
//
// The functions never allocate, never throw and check no arguments: the work area must be at
// least CodecWorkSize(8) bytes, aligned to 4 bytes, and one stream uses it from one thread at a
// time. It is not cleared by the caller and must not be moved between calls.
#pragma once

#include "codecs/codec_engine.h"

#include <cstddef>
#include <cstdint>

namespace zev {

// Lays out `work` for a new stream and returns 0. `level` 1 to 9 (0 and below count as 5, above
// 9 as 9); `isDeflate` is 1 for Deflate (method 8) and 0 for Deflate64 (method 9). `write` and
// `user` are kept for the whole stream; `write` may be called from DeflateWrite and
// DeflateFinish only.
int DeflateStart(WriteOutput write, void *work, void *user, int level, int isDeflate);

// Takes all `size` bytes of `buffer` (which may be null when `size` is 0) and returns 0.
// Compressed output may be handed to the callback during the call.
int DeflateWrite(void *work, const std::uint8_t *buffer, std::size_t size);

// Compresses what is left, writes the final block, hands all remaining output (rounded up to
// whole bytes) to the callback and returns 0. No other call may follow but a new DeflateStart.
int DeflateFinish(void *work);

// As DeflateFinish, but the last block is not marked final and an empty stored block follows it
// (the bytes 00 00 FF FF on a byte boundary): the stream stays open, and the blocks of another
// stream started afresh may follow it, which is how independently compressed pieces of one
// entry are joined.
int DeflateFinishSync(void *work);

} // namespace zev
