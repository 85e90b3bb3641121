// ZIP method 10: a sliding-dictionary coder with fixed prefix codes, both directions.
//
// Stream format: byte 0 is the literal mode (0 binary, 1 ASCII-coded literals), byte 1 the
// dictionary bits d (4, 5 or 6: 1,024, 2,048 or 4,096 bytes); then items, least significant bit
// first, each a flag bit (0 literal, 1 match) and its codes, closed by the end code (length 519).
//
// Decoder (DrevoExplode): one whole stream per call, the conventions of codecs/codec_engine.h:
//  - `work`: at least kDrevoExplodeWorkSize bytes (= CodecWorkSize(0x800A)), 4-byte aligned, not
//    cleared by the caller; no allocation, no exceptions.
//  - Stops at the end code; input after it is not read further than the current chunk.
//  - A match reaching before the first output byte copies zeros (the history starts zeroed).
//  - Output leaves through `write` in blocks of 4,096 bytes and a final partial block, also
//    when decoding ends on an error.
//  - Results: kDrevoOk (0); kDrevoBadDictionary (1) byte 1 not 4 to 6; kDrevoBadMode (2)
//    byte 0 not 0 or 1; kDrevoTooShort (3) fewer than 5 bytes of input in all; kDrevoBadData (4)
//    the input ends before the end code (an item other than the end code that leaves less than
//    a byte of input behind it is cut off and dropped). A decoder stream maps 3 to
//    error 404 and 1, 2 and 4 to error 402 (the general engine mapping does exactly that).
//
// Compressor (DrevoImplodeStart / DrevoImplodeWrite / DrevoImplodeFinish): fed in pieces of
// any size, so a write filter can pass each of its writes straight on.
//  - `work`: at least kDrevoImplodeWorkSize bytes (= CodecWorkSize(10)), 4-byte aligned. It
//    holds the whole compressor state from Start to Finish (the callback and `user` included);
//    the caller keeps it alive and unmoved in between and may drop it after Finish.
//  - Output leaves through `write` in blocks of 2,048 bytes, from inside Write and Finish.
//  - DrevoImplodeStart -> kDrevoOk; kDrevoBadDictionary (1) when the size is not 1,024, 2,048
//    or 4,096; kDrevoBadMode (2) when the mode is not 0 or 1. Nothing is written yet.
//  - DrevoImplodeWrite, DrevoImplodeFinish -> kDrevoOk; kDrevoNotStarted (5) when the work area
//    was not started or is already finished (a caller bug). A write filter reports a failing
//    Start as 401, Write as 402 and Finish as 403.
//  - The output of an empty input is the header, the end code and one zero byte, so that every
//    stream is at least the 5 bytes that decoders require.
#pragma once

#include <cstddef>
#include <cstdint>

#include "codecs/codec_engine.h"

namespace zev {

// Work-area sizes (CodecWorkSize(kDecoderCode + 10) and CodecWorkSize(10)).
constexpr std::uint32_t kDrevoExplodeWorkSize = 12596;
constexpr std::uint32_t kDrevoImplodeWorkSize = 36330;

enum DrevoResult : int {
    kDrevoOk = 0,
    kDrevoBadDictionary = 1,
    kDrevoBadMode = 2,
    kDrevoTooShort = 3,
    kDrevoBadData = 4,
    kDrevoNotStarted = 5, // compressor only: Write or Finish without a running Start
};

constexpr std::uint32_t kDrevoModeBinary = 0;
constexpr std::uint32_t kDrevoModeAscii = 1;

int DrevoExplode(ReadInput read, WriteOutput write, void *work, void *user);

int DrevoImplodeStart(WriteOutput write, void *work, void *user, std::uint32_t mode,
                      std::uint32_t dictionarySize);
int DrevoImplodeWrite(void *work, const std::uint8_t *bytes, std::size_t count);
int DrevoImplodeFinish(void *work);

} // namespace zev
