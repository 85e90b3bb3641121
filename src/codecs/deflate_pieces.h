// Deflate in pieces: the encoder the ZIP writer uses for methods 8 and 9, which lets one large
// entry use every core.
//
// The input is cut every kDeflatePiece bytes. Each piece is compressed on its own, with a fresh
// history, and every piece but the last ends with a sync flush (a non-final block and an empty
// stored block) so the pieces join into one ordinary Deflate stream. The cut depends only on the
// input, never on the thread count, so the output bytes are the same for one thread or many;
// an input of at most one piece comes out exactly as the plain Deflate encoder makes it. Losing
// the history at each cut costs well under 1% at this piece size.
//
// With more than one thread, pieces are compressed on worker threads started by the first full
// piece and written to the stream below in order; at most two pieces per thread are held at
// once (input and output), so memory does not grow with the entry.
#pragma once

#include "io/stream.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace zev {

constexpr std::uint32_t kDeflatePiece = 1u << 20;

// An encoder for `method` (8 or 9; else 104) at `level` (low 16 bits; 0 means 5, above 9 means
// 9) writing into `below` (null: 104) with up to `threads` workers (0 or 1: the calling thread
// compresses). Close writes what is left and releases `below` without closing it; a failure on
// a worker (101) is thrown by the Write or Close that meets it.
ZevPtr<ZevStream> CreatePieceDeflater(ZevStream *below, std::uint16_t method, std::uint32_t level,
                                      unsigned threads);

// The engine's work area for DeflateInPieces, kept by a caller that compresses many inputs in a
// row (each small file would otherwise allocate its own).
class DeflateWorkArea {
public:
    void *Get();

private:
    std::unique_ptr<std::uint32_t[]> m_area;
};

// Compresses `size` bytes that are all in memory, appending to `output` exactly the bytes that
// CreatePieceDeflater gives for them (104 for a method other than 8 and 9).
void DeflateInPieces(std::uint16_t method, std::uint32_t level, const std::uint8_t *input,
                     std::size_t size, std::vector<std::uint8_t> &output, DeflateWorkArea &work);

} // namespace zev
