// Compression-method record: level normalisation and display names.
#include "engine/compression_method.h"

namespace zev {

std::uint8_t NormaliseLevel(std::uint32_t methodNumber, std::uint32_t requestedLevel)
{
    switch (methodNumber) {
    case method_id::kStore:
        return 0;
    case method_id::kImplode:
    case method_id::kDrevoImplode:
        // The request is a dictionary size; the level is that size in KB.
        if (requestedLevel == 1024)
            return 1;
        if (requestedLevel == 2048)
            return 2;
        // Any other dictionary size, 4096 or not, gives 4, which GetLevel turns back into 4096.
        return 4;
    case method_id::kDeflate:
    case method_id::kDeflate64:
    case method_id::kDeflateInternal:
        if (requestedLevel == 0)
            return 5;
        // After 0 has become 5, the request is clamped: 7 stays 7, 12 becomes 9.
        return static_cast<std::uint8_t>(requestedLevel > 9 ? 9 : requestedLevel);
    case method_id::kBzip2:
        // Unlike deflate, a zero request here takes the highest level, 9, not 5.
        return static_cast<std::uint8_t>(
            requestedLevel == 0 || requestedLevel > 9 ? 9 : requestedLevel);
    case method_id::kBucc:
        if (requestedLevel == 0)
            return 14;
        return static_cast<std::uint8_t>(requestedLevel > 28 ? 28 : requestedLevel);
    case method_id::kX3:
        if (requestedLevel == 2 || requestedLevel == 4 || requestedLevel == 8 ||
            requestedLevel == 16)
            return static_cast<std::uint8_t>(requestedLevel);
        return 4;
    default:
        // Unlisted methods keep just the low byte of the request: 300 is stored as 44.
        return static_cast<std::uint8_t>(requestedLevel & 0xFF);
    }
}

void ZevCompressionMethod::SetMethod(std::uint32_t methodNumber, std::uint32_t requestedLevel,
                                     std::uint32_t extraValue)
{
    method = static_cast<std::uint8_t>(methodNumber & 0xFF);
    // The method is stored first and normalised from its low byte, so a number such as 264 (0x108)
    // is normalised as deflate (8), not as 264.
    level = NormaliseLevel(method, requestedLevel);
    // Only the low 16 bits are kept: 0x12345 is stored as 0x2345.
    extra = static_cast<std::uint16_t>(extraValue & 0xFFFF);
}

std::uint32_t ZevCompressionMethod::GetLevel() const
{
    // Implode levels 1, 2 and 4 come back as dictionary sizes 1024, 2048 and 4096.
    if (method == method_id::kImplode || method == method_id::kDrevoImplode)
        return static_cast<std::uint32_t>(level) * 1024;
    return level;
}

const char16_t *GetMethodName(std::uint32_t methodNumber)
{
    // The whole 32-bit number is matched, so the internal deflate variant 136 is named "Unknown".
    switch (methodNumber) {
    case 0:
        return u"Store";
    case 1:
        return u"Shrunk";
    case 2:
    case 3:
    case 4:
    case 5:
        return u"Reduce";
    case 6:
        return u"Implode";
    case 7:
        return u"Tokenize";
    case 8:
        return u"Deflate";
    case 9:
        return u"Deflate64";
    case 10:
        return u"Drevo Implode";
    case 11:
        return u"BUCC";
    case 12:
        return u"BZip2";
    case 13:
        return u"X3";
    default:
        return u"Unknown";
    }
}

} // namespace zev
