// Kernel random bytes through getrandom(2).
#include "crypto/random_bytes.h"

#include <cerrno>
#include <sys/random.h>
#include <system_error>

namespace zev::crypto {

void RandomBytes(std::uint8_t *out, std::size_t size)
{
    // Requests above 256 bytes may return short, and a signal may interrupt any of them.
    while (size != 0) {
        const ssize_t got = getrandom(out, size, 0);
        if (got < 0) {
            if (errno == EINTR)
                continue;
            throw std::system_error(errno, std::generic_category(), "getrandom");
        }
        out += got;
        size -= std::size_t(got);
    }
}

} // namespace zev::crypto
