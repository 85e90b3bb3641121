// Inflate engine for ZIP methods 8 (Deflate) and 9 (Deflate64).
//
// One call decodes one whole entry: compressed bytes come in through `read`, decoded bytes leave
// through `write`, and all state lives in the caller's work area. Nothing is allocated and
// nothing is thrown.
#pragma once

#include "codecs/codec_engine.h"

namespace zev {

// Decodes one raw Deflate (isDeflate = 1) or Deflate64 (isDeflate = 0) stream.
//
// work   CodecWorkSize(kDecoderCode + 8) bytes (the same for method 9), 4-byte aligned, owned
//        by the caller; its contents on entry do not matter and are left undefined.
// read   called for more input only when every byte it delivered so far has been taken into
//        the bit reader; never called again once it has returned 0. Nothing beyond the final
//        block is examined (at most the few bytes the bit reader holds are taken from it).
// write  receives the output in whole 65,536-byte pieces, except the last piece; the pointer
//        is only valid during the call. On an error the output not yet handed over is dropped.
// user   passed through to both callbacks.
//
// Results:
//   0 (kEngineOk)           success; an empty input (read returns 0 at once) gives no output.
//   5 (kEngineBadTables)    invalid stored-block length, invalid code lengths or code table,
//                           or a match that reaches back before the first byte of output.
//   6 (kEngineBadBlockType) block type 3.
//   7 (kEngineBadCode)      a code that the tables do not define, or input that ends inside
//                           the stream (any failure met after the input ran out reports 7).
//
// Both variants accept the 32 distance codes (codes 30 and 31 reach 32,769 to 65,536) and the
// length codes 286 and 287 (lengths from 323 and 387, six extra bits). In Deflate64, length
// code 285 carries 16 extra bits (lengths 3 to 65,538); the value 0 is an ordinary length 3.
int Inflate(ReadInput read, WriteOutput write, void *work, void *user, int isDeflate);

// As Inflate; on success `unused` receives how many of the bytes `read` delivered follow the
// final block (a container's trailer or next member starts there), 0 on failure.
int InflateWithTail(ReadInput read, WriteOutput write, void *work, void *user, int isDeflate,
                    std::uint32_t *unused);

} // namespace zev
