// Reference-counted objects reached through numbered interfaces, and their smart pointer.
//
// An interface derives from ZevObject and appends its operations after AddRef, Release and
// QueryInterface; g++ lays the vtable out in declaration order, so an operation's position is its
// slot number, which both deliverables share. Interfaces declare no destructor slot: the only
// virtual destructor lives in ZevObjBase, and Release destroys through it.
#pragma once

#include "foundation/exception.h"

#include <cstdint>
#include <new>
#include <utility>

namespace zev {

class ZevObject {
public:
    virtual std::uint32_t AddRef() = 0;
    virtual std::uint32_t Release() = 0;
    // The part of the object that implements interface or class `id`, or null. The reference
    // count does not change.
    virtual void *QueryInterface(std::uint32_t id) = 0;

protected:
    ZevObject() = default;
    ZevObject(const ZevObject &) = default;
    ZevObject &operator=(const ZevObject &) = default;
    ~ZevObject() = default;
};

// Owns the reference count of a concrete object. A new object has count 0; whoever creates it
// takes the first reference.
class ZevObjBase {
public:
    ZevObjBase() = default;
    ZevObjBase(const ZevObjBase &) = delete;
    ZevObjBase &operator=(const ZevObjBase &) = delete;
    virtual ~ZevObjBase() = default;

    std::uint32_t RefCount() const { return m_refCount; }

protected:
    std::uint32_t AddRefImpl() { return ++m_refCount; }
    // At 0 nothing happens; at 1 the object is destroyed (the count is not lowered first).
    std::uint32_t ReleaseImpl()
    {
        if (m_refCount == 0)
            return 0;
        if (m_refCount == 1) {
            delete this;
            return 0;
        }
        return --m_refCount;
    }

private:
    std::uint32_t m_refCount = 0;
};

// Concrete base for a class implementing `Interfaces...`: one count for all interface parts.
// The derived class answers QueryInterface (QueryBase covers the listed interfaces).
template <class... Interfaces> class ZevImpl : public Interfaces..., public ZevObjBase {
public:
    std::uint32_t AddRef() override { return AddRefImpl(); }
    std::uint32_t Release() override { return ReleaseImpl(); }
    void *QueryInterface(std::uint32_t id) override { return QueryBase(id); }

protected:
    // Answers the identifier of each listed interface that has one.
    void *QueryBase(std::uint32_t id)
    {
        void *found = nullptr;
        (
            [&] {
                if constexpr (requires { Interfaces::kInterfaceId; }) {
                    if (!found && id == Interfaces::kInterfaceId)
                        found = static_cast<Interfaces *>(this);
                }
            }(),
            ...);
        return found;
    }
};

// Holds one reference to an interface. Dereferencing an empty pointer throws 102.
template <class T> class ZevPtr {
public:
    ZevPtr() noexcept = default;
    ZevPtr(std::nullptr_t) noexcept {}
    ZevPtr(T *raw) : m_ptr(raw)
    {
        if (m_ptr)
            m_ptr->AddRef();
    }
    ZevPtr(const ZevPtr &other) : ZevPtr(other.m_ptr) {}
    ZevPtr(ZevPtr &&other) noexcept : m_ptr(std::exchange(other.m_ptr, nullptr)) {}
    template <class U> ZevPtr(const ZevPtr<U> &other) : ZevPtr(static_cast<T *>(other.get())) {}
    ~ZevPtr()
    {
        if (m_ptr)
            m_ptr->Release();
    }

    // The new target gains its reference before the old one loses it, so assigning a pointer to
    // itself (or to an object that only the old target keeps alive) is safe.
    ZevPtr &operator=(T *raw)
    {
        if (raw)
            raw->AddRef();
        T *old = m_ptr;
        m_ptr = raw;
        if (old)
            old->Release();
        return *this;
    }
    ZevPtr &operator=(const ZevPtr &other) { return *this = other.m_ptr; }
    ZevPtr &operator=(ZevPtr &&other) noexcept
    {
        if (this != &other) {
            T *old = m_ptr;
            m_ptr = std::exchange(other.m_ptr, nullptr);
            if (old)
                old->Release();
        }
        return *this;
    }

    T *operator->() const
    {
        if (!m_ptr)
            throw ZevException(err::kNullObject);
        return m_ptr;
    }
    T &operator*() const
    {
        if (!m_ptr)
            throw ZevException(err::kNullObject);
        return *m_ptr;
    }
    T *get() const noexcept { return m_ptr; }
    explicit operator bool() const noexcept { return m_ptr != nullptr; }
    bool operator==(const ZevPtr &other) const noexcept { return m_ptr == other.m_ptr; }
    bool operator==(std::nullptr_t) const noexcept { return m_ptr == nullptr; }

    // Gives up the reference without releasing it (for out-parameters that hand one over).
    T *detach() noexcept { return std::exchange(m_ptr, nullptr); }
    // Takes over a reference that was already added.
    void attach(T *raw) noexcept
    {
        if (m_ptr)
            m_ptr->Release();
        m_ptr = raw;
    }
    void reset() noexcept
    {
        if (m_ptr)
            std::exchange(m_ptr, nullptr)->Release();
    }

private:
    T *m_ptr = nullptr;
};

// Factory: creates the object and returns the only reference to it; 101 when it cannot be made.
template <class T, class... Args> ZevPtr<T> ZevMake(Args &&...args)
{
    T *raw = new (std::nothrow) T(std::forward<Args>(args)...);
    if (!raw)
        throw ZevException(err::kNoMemory);
    return ZevPtr<T>(raw);
}

// Typed QueryInterface: the `T` part of `object` (T::kInterfaceId), or null.
template <class T, class U> T *ZevQuery(U *object)
{
    return object ? static_cast<T *>(object->QueryInterface(T::kInterfaceId)) : nullptr;
}
template <class T, class U> ZevPtr<T> ZevQuery(const ZevPtr<U> &object)
{
    return ZevPtr<T>(ZevQuery<T>(object.get()));
}

} // namespace zev
