// Conventions shared by every codec engine: the read and write callbacks and the work sizes.
//
// A codec engine is a plain function that runs one whole entry per call. It pulls input through
// a ReadInput callback, pushes output through a WriteOutput callback and keeps all its state in
// one work area allocated by the caller with CodecWorkSize bytes (not cleared by the caller,
// aligned to at least 4 bytes). Engines never allocate, never throw and return an integer result
// (0 success); the decoder and encoder streams turn results into engine error codes.
#pragma once

#include <cstdint>

namespace zev {

// Places at most `size` bytes into `buffer`; returns how many, 0 at the end of the input.
using ReadInput = std::uint32_t (*)(std::uint8_t *buffer, std::uint32_t size, void *user);
// Takes all `size` bytes of `buffer`.
using WriteOutput = void (*)(const std::uint8_t *buffer, std::uint32_t size, void *user);

// Work-area codes: the method number for a compressor, kDecoderCode + method for a decoder.
constexpr std::uint32_t kDecoderCode = 0x8000;

// Bytes of work area the engine for `code` needs; 0 for a code without an engine.
std::uint32_t CodecWorkSize(std::uint32_t code);

// Engine results shared by the decoders (engines add their own values above these).
enum EngineResult : int {
    kEngineOk = 0,
    kEngineBadTables = 5, // invalid code lengths, code table or stored-block length
    kEngineBadBlockType = 6,
    kEngineBadCode = 7, // invalid code, or the input ended inside the data
};

} // namespace zev
