// Texts of the strong-encryption error codes.
#include "cli/zev_strong_options.h"

namespace zev::cli {

const char *DescribeStrongCode(int code)
{
    switch (code) {
    case 7:
        return "no usable certificate for this entry";
    case 9:
        return "no valid password or certificate given";
    case 103:
        return "this encryption cannot be decrypted here (algorithm or key missing)";
    case 106:
        return "unknown decryption header format";
    case 500:
        return "cryptographic service failure";
    case 501:
        return "cryptographic hash unavailable";
    case 503:
        return "no cryptographic provider";
    case 504:
        return "key derivation failed";
    case 506:
        return "recipient key could not be imported";
    case 507:
        return "decryption header truncated";
    case 508:
        return "bad encrypted data (damaged entry)";
    default:
        return nullptr;
    }
}

} // namespace zev::cli
