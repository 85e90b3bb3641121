// The masked password cache and the wiped secret container.
#include "crypto/password_cache.h"

#include "engine/archive_context.h"
#include "foundation/buffer.h"

#include <new>
#include <utility>

namespace zev::crypto {
namespace {

// The mask is its own inverse, so one function masks and unmasks.
void applyMask(std::uint8_t *bytes, std::size_t size) noexcept
{
    // Byte i of an n-byte string is XORed with (n - i) & 0xFF: for n = 3 the mask is 3, 2, 1. It
    // depends only on length and position, so equal passwords mask equally.
    for (std::size_t i = 0; i < size; ++i)
        bytes[i] ^= std::uint8_t((size - i) & 0xFF);
}

SecretBytes masked(const std::uint8_t *password, std::size_t size)
{
    SecretBytes out(password, size);
    applyMask(out.data(), out.size());
    return out;
}

} // namespace

// The guard matters: assign() wipes this object first, so self-assignment would erase the source
// before copying it.
SecretBytes &SecretBytes::operator=(const SecretBytes &other)
{
    if (this != &other)
        assign(other.data(), other.size());
    return *this;
}

SecretBytes &SecretBytes::operator=(SecretBytes &&other) noexcept
{
    if (this != &other) {
        // Wipes this object's old bytes before taking over the other's buffer, and leaves the
        // source explicitly empty.
        clear();
        m_bytes = std::move(other.m_bytes);
        other.m_bytes.clear();
    }
    return *this;
}

void SecretBytes::assign(const std::uint8_t *data, std::size_t size)
{
    clear();
    // Clearing first means a null or empty source, or a failed allocation, leaves the object
    // empty.
    if (!data || size == 0)
        return;
    try {
        m_bytes.assign(data, data + size);
    } catch (const std::bad_alloc &) {
        throw ZevException(err::kNoMemory);
    }
}

void SecretBytes::clear() noexcept
{
    SecureZero(m_bytes.data(), m_bytes.size());
    // Release the storage too: an emptied vector would otherwise keep (wiped) capacity that a
    // later assign could grow from, leaving the grown-out copy unwiped.
    std::vector<std::uint8_t>().swap(m_bytes);
}

void *PasswordCache::QueryInterface(std::uint32_t id)
{
    return id == kClassId ? static_cast<ZevObject *>(this) : nullptr;
}

SecretBytes PasswordCache::Get(std::size_t index) const
{
    if (index >= m_masked.size())
        throw ZevException(err::kBadArgument);
    // Unmasks a copy; the stored entry stays masked.
    SecretBytes out = m_masked[index];
    applyMask(out.data(), out.size());
    return out;
}

bool PasswordCache::Contains(const std::uint8_t *password, std::size_t size) const
{
    if (!password && size != 0)
        throw ZevException(err::kBadArgument);
    // The masked probe is compared with the masked entries, which works because equal bytes of
    // equal length mask the same way.
    const SecretBytes probe = masked(password, size);
    for (const SecretBytes &held : m_masked)
        if (held == probe)
            return true;
    return false;
}

bool PasswordCache::Add(const std::uint8_t *password, std::size_t size)
{
    // A duplicate changes nothing; Contains also rejects null data with a non-zero size before
    // anything is appended.
    if (Contains(password, size))
        return false;
    SecretBytes entry = masked(password, size);
    try {
        m_masked.push_back(std::move(entry));
    } catch (const std::bad_alloc &) {
        throw ZevException(err::kNoMemory);
    }
    return true;
}

ZevPtr<PasswordCache> GetPasswordCache(ZevArchiveContext *context)
{
    if (!context)
        throw ZevException(err::kBadArgument);
    ZevPtr<ZevObject> held;
    context->GetNamedObject(held, PasswordCache::kContextName);
    if (held) {
        // QueryInterface returned the object as ZevObject*, so the void* goes back through
        // ZevObject* before the downcast, reversing that conversion exactly.
        if (void *part = held->QueryInterface(PasswordCache::kClassId))
            return ZevPtr<PasswordCache>(
                static_cast<PasswordCache *>(static_cast<ZevObject *>(part)));
    }
    // Nothing usable under the name: a new empty cache replaces it in the context.
    ZevPtr<PasswordCache> cache = ZevMake<PasswordCache>();
    ZevPtr<ZevObject> previous;
    context->SetNamedObject(previous, PasswordCache::kContextName, cache.get());
    return cache;
}

} // namespace zev::crypto
