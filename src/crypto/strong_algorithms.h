// The algorithms of the ZIP format's strong encryption: the table that names them, with the
// version an entry using each must declare, and the properties that steer key handling.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zev::crypto {

// Property bits of a row.
inline constexpr std::uint8_t kStrongFixedLength = 0x10;   // a lookup ignores the bit length
inline constexpr std::uint8_t kStrongCarriesMaster = 0x04; // usable as certificate master key
inline constexpr std::uint8_t kStrongQueryPlain = 0x08;    // asked for without bit 0x100
inline constexpr std::uint8_t kStrongOffered = 0x02;       // offered to users who encrypt

struct StrongAlgorithm {
    const char *name;
    std::uint16_t algId;
    std::uint16_t bits;
    std::uint8_t properties;
    std::uint8_t versionNeeded;
};

inline constexpr std::size_t kStrongAlgorithmCount = 17;
extern const StrongAlgorithm kStrongAlgorithms[kStrongAlgorithmCount];

// Row numbers used by name.
inline constexpr int kRowSha1 = 0;
inline constexpr int kRow3Des168 = 5;

// The row of (algId, bits): the first with that identifier whose length matches or is fixed;
// -1 when none.
int FindStrongAlgorithm(std::uint32_t algId, std::uint32_t bits);
// The identifier the cryptographic service knows the row by (the corrected RC2 0x6702 is asked
// for as 0x6602).
std::uint32_t ServiceAlgId(const StrongAlgorithm &row);
// Whether two identifiers name the same cipher (0x6602 and 0x6702 do).
bool SameStrongCipher(std::uint32_t a, std::uint32_t b);

} // namespace zev::crypto
