// ZevBuffer: bytes owned by the buffer, in process-wide allocator memory.
//
// The bytes always come from std::malloc and go back through std::free, in whichever deliverable
// the buffer ends up, so a buffer filled by the dialogs library can be freed by the program.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zev {

class ZevBuffer {
public:
    ZevBuffer() noexcept = default;
    ZevBuffer(const ZevBuffer &other);
    ZevBuffer(ZevBuffer &&other) noexcept;
    ZevBuffer &operator=(const ZevBuffer &other);
    ZevBuffer &operator=(ZevBuffer &&other) noexcept;
    ~ZevBuffer();

    // Frees, then allocates `size` bytes (zeroed on request). 104 for size 0, 101 on failure
    // (the buffer is then empty).
    void Allocate(std::uint32_t size, bool zeroFill);
    // Copies `size` bytes. (null, 0) empties the buffer; data with size 0 throws 104.
    void Assign(const void *data, std::uint32_t size);
    // Takes ownership of `data` (malloc memory) unless `copy` is set.
    void Attach(void *data, std::uint32_t size, bool copy);
    void AssignFrom(const ZevBuffer &other);
    // Hands the bytes to the caller (who frees them with std::free) and empties the buffer.
    std::uint8_t *Detach() noexcept;
    void Free() noexcept;
    // Overwrites every byte with zeros in a way the compiler cannot drop.
    void Wipe() noexcept;

    std::uint32_t Size() const noexcept { return m_size; }
    std::uint8_t *Data() noexcept { return m_data; }
    const std::uint8_t *Data() const noexcept { return m_data; }
    bool Empty() const noexcept { return m_size == 0; }

private:
    std::uint32_t m_size = 0;
    std::uint8_t *m_data = nullptr;
};

// Zeroes memory so that the store is never optimised away (passwords, keys).
void SecureZero(void *data, std::size_t size) noexcept;

} // namespace zev
