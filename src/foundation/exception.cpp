// The two exception classes of the engine.
#include "foundation/exception.h"

namespace zev {

ZevException::ZevException(std::int32_t code_, const char16_t *text_) noexcept : code(code_)
{
    if (text_) {
        hasText = 1;
        text = ZevString(text_);
    }
}

ZevFileException::ZevFileException(std::int32_t code_, const char16_t *path,
                                   std::uint32_t systemError_) noexcept
    : ZevException(code_, nullptr), systemError(systemError_)
{
    // Unlike the base constructor, the path fills text without setting hasText, so hasText stays 0
    // for a file exception.
    if (path)
        text = ZevString(path);
}

} // namespace zev
