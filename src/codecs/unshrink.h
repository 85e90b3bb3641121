// Decoder of ZIP method 1 ("shrunk" entries): dynamic LZW with codes of 9 to 13 bits, where
// the control code 256 followed by 1 widens the codes by one bit and followed by 2 frees the
// dictionary's leaves (partial clearing).
//
// Contract (see codecs/codec_engine.h for the callback conventions):
//  - `work`: at least kUnshrinkWorkSize bytes (= CodecWorkSize(0x8001)), 4-byte aligned, not
//    cleared by the caller; no allocation inside, no exceptions.
//  - `expectedSize` is the entry's uncompressed size, or UINT64_MAX when not known. With a known
//    size decoding stops after exactly that many bytes; without one it runs until the input
//    ends (the bits of a last, incomplete code are padding).
//  - Empty input gives no output.
//
// Results (a decoder stream maps -1 to error 402 and 7 to error 405):
//  - kUnshrinkOk (0).
//  - kUnshrinkBadData (-1): a control code followed by anything but 1 or 2, or by the end of the
//    input; a request to widen codes beyond 13 bits; a first code that is not a byte value; an
//    entry to add when no code is free; a string longer than 8,191 bytes.
//  - kEngineBadCode (7): the input ended before `expectedSize` bytes were produced.
#pragma once

#include <cstdint>

#include "codecs/codec_engine.h"

namespace zev {

// Bytes of work area Unshrink needs (the value of CodecWorkSize(kDecoderCode + 1)).
constexpr std::uint32_t kUnshrinkWorkSize = 49481;

constexpr int kUnshrinkOk = 0;
constexpr int kUnshrinkBadData = -1;

int Unshrink(ReadInput read, WriteOutput write, void *work, void *user, std::uint64_t expectedSize);

} // namespace zev
