// The compression-method record carried by options and items, and the method display names.
#pragma once

#include <cstdint>

namespace zev {

// Method numbers as stored in ZIP headers (136 is an engine-internal deflate variant).
namespace method_id {
constexpr std::uint32_t kStore = 0;
constexpr std::uint32_t kShrink = 1;
constexpr std::uint32_t kImplode = 6;
constexpr std::uint32_t kDeflate = 8;
constexpr std::uint32_t kDeflate64 = 9;
constexpr std::uint32_t kDrevoImplode = 10;
constexpr std::uint32_t kBucc = 11;
constexpr std::uint32_t kBzip2 = 12;
constexpr std::uint32_t kX3 = 13;
constexpr std::uint32_t kDeflateInternal = 136;
} // namespace method_id

// Three small fields; the level is kept normalised for its method (see NormaliseLevel).
struct ZevCompressionMethod {
    std::uint8_t method = 0;
    std::uint8_t level = 0;
    std::uint16_t extra = 0;

    // Stores the method (low byte), the normalised level and the extra value (low 16 bits).
    void SetMethod(std::uint32_t methodNumber, std::uint32_t requestedLevel,
                   std::uint32_t extraValue);
    std::uint32_t GetMethod() const { return method; }
    // The level, except for the implode methods (6 and 10), whose level is the dictionary size
    // in KB: level x 1024.
    std::uint32_t GetLevel() const;
    std::uint32_t GetExtra() const { return extra; }

    bool operator==(const ZevCompressionMethod &) const = default;
};

// The level a method keeps for a requested level:
//   0: 0; 6 and 10: a dictionary of 1024, 2048 or 4096 gives 1, 2 or 4, anything else 4;
//   8, 9 and 136: 0 gives 5, 1-9 stay, above 9 gives 9; 12: 0 or above 9 gives 9;
//   11: 0 gives 14, above 28 gives 28; 13: 2, 4, 8 and 16 stay, anything else 4;
//   any other method: the low byte of the request.
std::uint8_t NormaliseLevel(std::uint32_t methodNumber, std::uint32_t requestedLevel);

// "Store", "Shrunk", "Reduce" (2-5), "Implode", "Tokenize", "Deflate", "Deflate64",
// "Drevo Implode", "BUCC", "BZip2", "X3"; "Unknown" for any other number. Static text.
const char16_t *GetMethodName(std::uint32_t methodNumber);

} // namespace zev
