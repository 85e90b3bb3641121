// The password cache of an archive context, and the byte container that holds secrets.
//
// The cache ("zev_PwdCache", a named object of the context) remembers every password that opened
// an entry, so later entries of any archive opened with the same context are tried with those
// passwords before the user is asked. Passwords are byte strings, never texts: the listener or
// the command line decides how typed characters become bytes. The cache keeps each password
// masked, so a stray memory dump does not show the passwords as plain strings; the masking is no
// protection against anyone who can read the process, only against accidental disclosure.
#pragma once

#include "foundation/object.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace zev {
class ZevArchiveContext;
}

namespace zev::crypto {

// Bytes of a password or a key. The memory is wiped before it is freed, on destruction, on
// assignment and on clear(); its size never changes in place, so the vector never leaves an
// unwiped copy behind by growing.
class SecretBytes {
public:
    SecretBytes() = default;
    SecretBytes(const std::uint8_t *data, std::size_t size) { assign(data, size); }
    SecretBytes(const SecretBytes &other) : SecretBytes(other.data(), other.size()) {}
    SecretBytes(SecretBytes &&other) noexcept = default;
    SecretBytes &operator=(const SecretBytes &other);
    SecretBytes &operator=(SecretBytes &&other) noexcept;
    ~SecretBytes() { clear(); }

    // Wipes the old bytes, then copies `size` bytes (null data: nothing). 101 when memory runs
    // out.
    void assign(const std::uint8_t *data, std::size_t size);
    void clear() noexcept;

    const std::uint8_t *data() const noexcept { return m_bytes.data(); }
    std::uint8_t *data() noexcept { return m_bytes.data(); }
    std::size_t size() const noexcept { return m_bytes.size(); }
    bool empty() const noexcept { return m_bytes.empty(); }
    friend bool operator==(const SecretBytes &a, const SecretBytes &b) noexcept
    {
        return a.m_bytes == b.m_bytes;
    }

private:
    std::vector<std::uint8_t> m_bytes;
};

// The ordered list of passwords that opened entries, first accepted first. Byte i of a stored
// password of length n is kept XOR ((n - i) AND 0xFF). Used by one action thread at a time.
class PasswordCache : public ZevImpl<ZevObject> {
public:
    static constexpr std::uint32_t kClassId = 240;
    // The name under which the context keeps the cache.
    static constexpr const char16_t *kContextName = u"zev_PwdCache";

    PasswordCache() = default;

    // Answers kClassId with the cache itself.
    void *QueryInterface(std::uint32_t id) override;

    std::size_t Count() const noexcept { return m_masked.size(); }
    // The unmasked password at `index`; 104 past the end.
    SecretBytes Get(std::size_t index) const;
    // Appends the password unless it is already held (the empty password is a password like any
    // other); returns whether it was appended. 104 for null data with a non-zero size.
    bool Add(const std::uint8_t *password, std::size_t size);
    bool Contains(const std::uint8_t *password, std::size_t size) const;

private:
    std::vector<SecretBytes> m_masked;
};

// The context's password cache, created empty and stored under PasswordCache::kContextName when
// the context has none (or holds something else under that name, which is then replaced).
// 104 for a null context; 101 when the cache cannot be made.
ZevPtr<PasswordCache> GetPasswordCache(ZevArchiveContext *context);

} // namespace zev::crypto
