// The copy algorithm shared by every stream.
#include "io/stream.h"

#include <algorithm>
#include <vector>

namespace zev {

void CopyStream(ZevStream &source, ZevStream *target, std::uint64_t size, std::uint64_t *bytesRead,
                std::uint64_t *bytesWritten)
{
    if (!target)
        throw ZevException(err::kBadArgument);
    std::uint64_t read = 0, written = 0;
    if (size != 0) {
        std::vector<std::uint8_t> buffer(
            static_cast<std::size_t>(std::min<std::uint64_t>(size, 32768)));
        while (read < size) {
            const auto want =
                static_cast<std::uint32_t>(std::min<std::uint64_t>(size - read, buffer.size()));
            const std::uint32_t got = source.Read(buffer.data(), want);
            if (got == 0)
                break;
            const std::uint32_t put = target->Write(buffer.data(), got);
            written += put;
            read += got;
            // Bytes the target did not take are lost: a copy never passes that off as done.
            if (put != got)
                throw ZevException(err::kShortWrite);
        }
    }
    if (bytesRead)
        *bytesRead = read;
    if (bytesWritten)
        *bytesWritten = written;
}

} // namespace zev
