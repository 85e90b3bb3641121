// The strong-encryption algorithm table.
#include "crypto/strong_algorithms.h"

namespace zev::crypto {

// Order matters because FindStrongAlgorithm takes the first row with a matching identifier. The
// three 0x6702 and three 0x6602 rows differ only in bit length, while rows with kStrongFixedLength
// match any length.
const StrongAlgorithm kStrongAlgorithms[kStrongAlgorithmCount] = {
    {"SHA-1", 0x8004, 160, 0x14, 40},          {"MD5", 0x8003, 128, 0x14, 40},
    {"AES (256-bit)", 0x6610, 256, 0x1B, 51},  {"AES (192-bit)", 0x660F, 192, 0x1B, 51},
    {"AES (128-bit)", 0x660E, 128, 0x1B, 51},  {"3DES (168-bit)", 0x6603, 168, 0x17, 50},
    {"3DES (112-bit)", 0x6609, 112, 0x15, 50}, {"DES", 0x6601, 56, 0x15, 50},
    {"RC2 (128-bit)", 0x6702, 128, 0x05, 51},  {"RC2 (64-bit)", 0x6702, 64, 0x05, 52},
    {"RC2 (40-bit)", 0x6702, 40, 0x05, 51},    {"RC2 (128-bit)", 0x6602, 128, 0x05, 50},
    {"RC2 (64-bit)", 0x6602, 64, 0x05, 50},    {"RC2 (40-bit)", 0x6602, 40, 0x05, 50},
    {"RC4 (128-bit)", 0x6801, 128, 0x05, 50},  {"RC4 (64-bit)", 0x6801, 64, 0x05, 50},
    {"RC4 (40-bit)", 0x6801, 40, 0x05, 50},
};

// For example, (0x6702, 64) passes row 8, which has 128 bits and no fixed length, and returns row
// 9; (0x6702, 56) matches no row and gives -1.
int FindStrongAlgorithm(std::uint32_t algId, std::uint32_t bits)
{
    for (std::size_t i = 0; i < kStrongAlgorithmCount; ++i) {
        const StrongAlgorithm &row = kStrongAlgorithms[i];
        if (row.algId == algId && (row.bits == bits || (row.properties & kStrongFixedLength)))
            return int(i);
    }
    return -1;
}

// Every row of the table has one of the two bits, so bit 0x100 is cleared for each: row 9 gives
// 0x6602, and the AES identifiers come back unchanged.
std::uint32_t ServiceAlgId(const StrongAlgorithm &row)
{
    return (row.properties & (kStrongCarriesMaster | kStrongQueryPlain)) ? row.algId & ~0x100u
                                                                         : row.algId;
}

// Apart from equality, only identifiers that become 0x6602 once bit 0x100 is cleared match:
// (0x6702, 0x6602) is true, (0x6610, 0x6710) is false.
bool SameStrongCipher(std::uint32_t a, std::uint32_t b)
{
    return (a == b) || ((a & ~0x100u) == 0x6602 && (b & ~0x100u) == 0x6602);
}

} // namespace zev::crypto
