// Unpredictable bytes from the kernel's random generator, for encryption headers and salts.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zev::crypto {

// Fills out[0..size) from getrandom(2), blocking only until the kernel pool is first seeded
// (early boot). Never returns predictable bytes: if the kernel refuses, throws
// std::system_error with its errno. Thread-safe.
void RandomBytes(std::uint8_t *out, std::size_t size);

} // namespace zev::crypto
