// What zev says about strong encryption: the texts of its error codes.
#pragma once

namespace zev::cli {

// The text of an error code of strong encryption, or null for any other code.
const char *DescribeStrongCode(int code);

} // namespace zev::cli
