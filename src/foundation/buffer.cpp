// ZevBuffer: bytes owned by the buffer, in process-wide allocator memory.
#include "foundation/buffer.h"

#include "foundation/exception.h"

#include <cstdlib>
#include <cstring>
#include <string.h>
#include <utility>

namespace zev {

// ZevBuffer owns m_size bytes at m_data, taken with malloc or calloc and released with std::free
// in Free; m_size is 0 exactly when m_data is null, since every path that stores a pointer rejects
// a zero size. Copies go through Assign, which allocates and fills the new block before freeing
// the old one, so a failed allocation leaves the old contents intact. Moves hand the pointer over
// and leave the source empty. Attach without copy adopts a caller's block, which must then come
// from malloc, and Detach gives the block back to the caller; Wipe zeroes the contents through
// explicit_bzero, which is not optimised away.
void SecureZero(void *data, std::size_t size) noexcept
{
    if (data && size)
        explicit_bzero(data, size);
}

ZevBuffer::ZevBuffer(const ZevBuffer &other)
{
    AssignFrom(other);
}

ZevBuffer::ZevBuffer(ZevBuffer &&other) noexcept
    : m_size(std::exchange(other.m_size, 0)), m_data(std::exchange(other.m_data, nullptr))
{
}

ZevBuffer &ZevBuffer::operator=(const ZevBuffer &other)
{
    if (this != &other)
        AssignFrom(other);
    return *this;
}

ZevBuffer &ZevBuffer::operator=(ZevBuffer &&other) noexcept
{
    if (this != &other) {
        Free();
        m_size = std::exchange(other.m_size, 0);
        m_data = std::exchange(other.m_data, nullptr);
    }
    return *this;
}

ZevBuffer::~ZevBuffer()
{
    Free();
}

void ZevBuffer::Allocate(std::uint32_t size, bool zeroFill)
{
    // The old block is freed first, so a failed allocation leaves the buffer empty.
    Free();
    if (size == 0)
        throw ZevException(err::kBadArgument);
    auto *bytes = static_cast<std::uint8_t *>(zeroFill ? std::calloc(size, 1) : std::malloc(size));
    if (!bytes)
        throw ZevException(err::kNoMemory);
    m_data = bytes;
    m_size = size;
}

void ZevBuffer::Assign(const void *data, std::uint32_t size)
{
    if (!data) {
        if (size != 0)
            throw ZevException(err::kBadArgument);
        Free();
        return;
    }
    if (size == 0)
        throw ZevException(err::kBadArgument);
    auto *bytes = static_cast<std::uint8_t *>(std::malloc(size));
    if (!bytes)
        throw ZevException(err::kNoMemory);
    std::memcpy(bytes, data, size);
    Free();
    m_data = bytes;
    m_size = size;
}

void ZevBuffer::Attach(void *data, std::uint32_t size, bool copy)
{
    if (copy) {
        Assign(data, size);
        return;
    }
    // A null pointer empties the buffer whatever size is passed.
    if (data && size == 0)
        throw ZevException(err::kBadArgument);
    Free();
    m_data = static_cast<std::uint8_t *>(data);
    m_size = data ? size : 0;
}

void ZevBuffer::AssignFrom(const ZevBuffer &other)
{
    if (&other == this)
        return;
    if (other.Empty()) {
        Free();
        return;
    }
    Assign(other.m_data, other.m_size);
}

std::uint8_t *ZevBuffer::Detach() noexcept
{
    // The caller now owns the block and has to release it with std::free.
    m_size = 0;
    return std::exchange(m_data, nullptr);
}

void ZevBuffer::Free() noexcept
{
    std::free(m_data);
    m_data = nullptr;
    m_size = 0;
}

void ZevBuffer::Wipe() noexcept
{
    SecureZero(m_data, m_size);
}

} // namespace zev
