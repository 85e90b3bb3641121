// Telling that a file holds a cabinet that does not start it: self-extracting installers carry
// their cabinet behind a program. The reader itself finds it through the cabinet interface's
// search; detection only needs to know that one is there.
#pragma once

#include "io/stream.h"

#include <cstdint>
#include <optional>

namespace zev::cab {

// How far into a file a cabinet is looked for.
constexpr std::uint64_t kCabinetSearchLimit = 1u << 20;

// Where the cabinet header lies that the bytes at `offset` of a `streamSize`-byte stream start:
// the "MSCF" signature, zero reserved fields, format version 1, at least one folder and one
// file, and a cabinet size and file-table offset that fit the stream. `header` holds at least
// 36 bytes from `offset`; the cabinet's size when the header is plausible.
std::optional<std::uint32_t> PlausibleCabinetHeader(const std::uint8_t *header,
                                                    std::uint64_t offset, std::uint64_t streamSize);

// The offset of the first plausible cabinet header below kCabinetSearchLimit, with the
// cabinet's size. The stream is left at an unspecified position.
struct CabinetPlace {
    std::uint64_t offset = 0;
    std::uint32_t size = 0;
};
std::optional<CabinetPlace> FindCabinet(ZevStream &stream);

} // namespace zev::cab
