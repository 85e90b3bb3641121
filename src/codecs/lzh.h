// Static-Huffman LZ decoder of LHA "-lh5-", "-lh6-", "-lh7-" entries and ARJ methods 1 to 3.
//
// The four variants share one block format: each block starts with a 16-bit symbol count and
// three code-length tables (a pre-tree that codes the literal/length lengths, the 510
// literal/length codes, the position codes); literals are bytes, a length symbol c >= 256 copies
// c - 253 bytes from a distance given by a position code and its extra bits. They differ only in
// the history window and the number of position codes:
//
//   variant      window        position codes   count field
//   kLh5          8,192 bytes  14               4 bits
//   kLh6         32,768 bytes  16               5 bits
//   kLh7         65,536 bytes  17               5 bits
//   kArj         26,624 bytes  17               5 bits
//
// Contract (see codecs/codec_engine.h for the callback conventions):
//  - `work`: kLzhWorkSize bytes (= CodecWorkSize(kDecoderCode + any lzh code)), 4-byte aligned,
//    not cleared by the caller; no allocation inside, no exceptions.
//  - `expectedSize`: the entry's uncompressed size. Decoding stops after exactly that many bytes
//    (a last match is cut there). UINT64_MAX decodes until the input ends at a block boundary.
//  - `write` receives the output in pieces of at most 65,536 bytes.
//
// Results:
//  - kEngineOk (0).
//  - kEngineBadTables (5): a code-length set that does not fill the code space exactly, a count
//    above its table's size, a code length above 16, or a match reaching before the first byte
//    of output or beyond the variant's window.
//  - kEngineBadCode (7): the input ended before `expectedSize` bytes were produced.
#pragma once

#include "codecs/codec_engine.h"

#include <cstdint>

namespace zev {

enum class LzhVariant : int { kLh5 = 5, kLh6 = 6, kLh7 = 7, kArj = 1 };

// Codec codes of these engines for CodecWorkSize and ZevCodecDecoder (outside the ZIP method
// numbers, which the same tables index).
constexpr std::uint32_t kCodecLh5 = 0x4C05;
constexpr std::uint32_t kCodecLh6 = 0x4C06;
constexpr std::uint32_t kCodecLh7 = 0x4C07;
constexpr std::uint32_t kCodecArj = 0x4101;     // ARJ methods 1 to 3
constexpr std::uint32_t kCodecArjFast = 0x4104; // ARJ method 4 (codecs/arj_decode.h)

// Bytes of work area LzhDecode needs.
constexpr std::uint32_t kLzhWorkSize = 184000;

int LzhDecode(ReadInput read, WriteOutput write, void *work, void *user, LzhVariant variant,
              std::uint64_t expectedSize);

} // namespace zev
