// The two exception classes of the engine. Thrown by value, caught by reference.
#pragma once

#include "foundation/error_codes.h"
#include "foundation/utf16_string.h"

#include <cstdint>

namespace zev {

class ZevException {
public:
    // `text` may be null; only a non-null text sets hasText. Never throws itself: a failure to
    // copy the text leaves it empty.
    explicit ZevException(std::int32_t code, const char16_t *text = nullptr) noexcept;
    ZevException(const ZevException &) = default;
    ZevException &operator=(const ZevException &) = default;
    virtual ~ZevException() = default;

    std::int32_t code = 0;
    std::uint16_t hasText = 0;
    ZevString text;
    ZevString detail;

    std::int32_t Code() const { return code; }
};

// A file-system failure: the path concerned and the system error (errno) that caused it.
class ZevFileException : public ZevException {
public:
    ZevFileException(std::int32_t code, const char16_t *path, std::uint32_t systemError) noexcept;

    std::uint32_t systemError = 0;
};

// Throws ZevException(code) when `condition` is false.
inline void ZevCheck(bool condition, std::int32_t code)
{
    if (!condition)
        throw ZevException(code);
}

} // namespace zev
