// The archive context and the root object.
#include "engine/archive_context.h"

#include "foundation/path.h"

#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace zev {
namespace {

class RootObject final : public ZevImpl<ZevRootObject> {
public:
    // The options value is ignored; a null or empty name leaves the base path empty.
    RootObject(std::uint32_t, const char16_t *name) : m_name(name)
    {
        if (name && *name) {
            // The base path is the name made canonical, kept with a trailing separator.
            CanonicalPath(m_basePath, name, 0, 0);
        }
    }
    void *QueryInterface(std::uint32_t id) override
    {
        return (id == kInterfaceId || id == kClassId) ? static_cast<ZevRootObject *>(this)
                                                      : nullptr;
    }
    const ZevString &GetName() override { return m_name; }
    const ZevString &GetBasePath() override { return m_basePath; }

private:
    ZevString m_name;
    // Stays empty unless the constructor got a non-empty name.
    ZevString m_basePath;
};

class ArchiveContext final : public ZevImpl<ZevArchiveContext> {
public:
    explicit ArchiveContext(ZevObject *owner) : m_owner(owner) {}

    // The context answers for itself, hands out its listeners and extra object as stored (null
    // when unset), and forwards the root-object request to its owner.
    void *QueryInterface(std::uint32_t id) override
    {
        switch (id) {
        case kInterfaceId:
        case kClassId:
            return static_cast<ZevArchiveContext *>(this);
        case ZevItemFilterListener::kInterfaceId:
            return m_itemFilter.get();
        case ZevPasswordListener::kInterfaceId:
            return m_password.get();
        case ZevSplitArchiveListener::kInterfaceId:
            return m_split.get();
        case ZevRootObject::kInterfaceId:
            return m_owner ? m_owner->QueryInterface(ZevRootObject::kInterfaceId) : nullptr;
        // The extra object is read under the lock, as SetExtraObject writes it under the same
        // lock.
        case kExtraObjectId: {
            std::lock_guard guard(m_lock);
            return m_extra.get();
        }
        default:
            return nullptr;
        }
    }

    void GetOwner(ZevPtr<ZevObject> &out) override { out = m_owner; }

    void AddProgressListener(ZevProgressListener *listener) override
    {
        std::lock_guard guard(m_lock);
        // Listeners are appended, so notify calls them in the order they were added; the same
        // listener added twice is called twice.
        m_progress.emplace_back(listener);
    }

    void RemoveProgressListener(ZevProgressListener *listener) override
    {
        ZevPtr<ZevProgressListener> removed; // released after the lock
        std::lock_guard guard(m_lock);
        // Only the first entry for the listener is removed.
        for (auto it = m_progress.begin(); it != m_progress.end(); ++it) {
            if (it->get() == listener) {
                removed = std::move(*it);
                m_progress.erase(it);
                break;
            }
        }
    }

    // removed is declared before the guard, so it is destroyed after the lock is released: the
    // listeners' last references go outside the lock.
    void RemoveAllProgressListeners() override
    {
        std::vector<ZevPtr<ZevProgressListener>> removed;
        std::lock_guard guard(m_lock);
        removed.swap(m_progress);
    }

    std::uint32_t GetProgressListenerCount() override
    {
        std::lock_guard guard(m_lock);
        return static_cast<std::uint32_t>(m_progress.size());
    }

    void GetProgressListener(ZevPtr<ZevProgressListener> &out, std::uint32_t index) override
    {
        std::lock_guard guard(m_lock);
        // An index past the end throws kBadArgument rather than yielding null.
        if (index >= m_progress.size())
            throw ZevException(err::kBadArgument);
        out = m_progress[index];
    }

    void GetItemFilterListener(ZevPtr<ZevItemFilterListener> &out) override { out = m_itemFilter; }
    void SetItemFilterListener(ZevItemFilterListener *listener) override
    {
        m_itemFilter = listener;
    }
    void GetPasswordListener(ZevPtr<ZevPasswordListener> &out) override { out = m_password; }
    void SetPasswordListener(ZevPasswordListener *listener) override { m_password = listener; }
    void GetSplitArchiveListener(ZevPtr<ZevSplitArchiveListener> &out) override { out = m_split; }
    void SetSplitArchiveListener(ZevSplitArchiveListener *listener) override { m_split = listener; }

    void GetNamedObject(ZevPtr<ZevObject> &out, const char16_t *name) override
    {
        std::lock_guard guard(m_lock);
        out = lookup(m_named, name);
    }

    void SetNamedObject(ZevPtr<ZevObject> &previous, const char16_t *name,
                        ZevObject *object) override
    {
        std::lock_guard guard(m_lock);
        previous = replace(m_named, name, object);
    }

    void GetScopedNamedObject(ZevPtr<ZevObject> &out, const void *scope,
                              const char16_t *name) override
    {
        std::lock_guard guard(m_lock);
        auto it = m_scoped.find(scope);
        // A scope never set reads as null; looking it up does not create it.
        out = it == m_scoped.end() ? ZevPtr<ZevObject>() : lookup(it->second, name);
    }

    void SetScopedNamedObject(ZevPtr<ZevObject> &previous, const void *scope, const char16_t *name,
                              ZevObject *object) override
    {
        std::lock_guard guard(m_lock);
        // Setting through operator[] creates the scope's map on first use, even when object is
        // null and nothing is stored in it.
        previous = replace(m_scoped[scope], name, object);
    }

    void GetExtraObject(ZevPtr<ZevObject> &out) override
    {
        std::lock_guard guard(m_lock);
        out = m_extra;
    }

    void SetExtraObject(ZevObject *object) override
    {
        std::lock_guard guard(m_lock);
        m_extra = object;
    }

    void GetArchiveSettings(ZevPtr<ZevObject> &out, const void *archive) override
    {
        std::lock_guard guard(m_lock);
        auto it = m_settings.find(archive);
        out = it == m_settings.end() ? ZevPtr<ZevObject>() : it->second;
    }

    void SetArchiveSettings(const void *archive, ZevObject *settings) override
    {
        std::lock_guard guard(m_lock);
        // A null settings object removes the archive's entry instead of storing null.
        if (settings)
            m_settings[archive] = settings;
        else
            m_settings.erase(archive);
    }

    std::int32_t NotifyBegin(ZevObject *source, ZevObject *item, std::int32_t operation,
                             const char16_t *text, std::uint64_t total) override
    {
        return notify([&](ZevProgressListener &l) {
            return l.OnBegin(source, item, operation, text, total);
        });
    }

    std::int32_t NotifyProgress(ZevObject *source, ZevObject *item, std::int32_t operation,
                                const char16_t *text, std::uint64_t done,
                                std::uint64_t total) override
    {
        return notify([&](ZevProgressListener &l) {
            return l.OnProgress(source, item, operation, text, done, total);
        });
    }

    std::int32_t NotifyEnd(ZevObject *source, ZevObject *item, std::int32_t operation,
                           const char16_t *text, std::int32_t result) override
    {
        return notify(
            [&](ZevProgressListener &l) { return l.OnEnd(source, item, operation, text, result); });
    }

    std::int32_t NotifyEvent(ZevObject *source, ZevObject *item, std::int32_t operation,
                             const char16_t *text, std::int32_t result) override
    {
        return notify([&](ZevProgressListener &l) {
            // An event is delivered as a begin with total 0 followed by an end with the result;
            // the end's answer wins when nonzero, else the begin's: begin 3, end 0 gives 3.
            std::int32_t answer = l.OnBegin(source, item, operation, text, 0);
            std::int32_t end = l.OnEnd(source, item, operation, text, result);
            return end != 0 ? end : answer;
        });
    }

private:
    using NameMap = std::map<std::u16string, ZevPtr<ZevObject>>;

    static ZevPtr<ZevObject> lookup(const NameMap &map, const char16_t *name)
    {
        // A null name is treated as the empty key, both here and in replace.
        auto it = map.find(name ? name : u"");
        return it == map.end() ? ZevPtr<ZevObject>() : it->second;
    }

    // Returns the object previously under the name (null if none); a null object removes the
    // entry, so a name never maps to null. Replacing A with B returns A and leaves B stored.
    static ZevPtr<ZevObject> replace(NameMap &map, const char16_t *name, ZevObject *object)
    {
        ZevPtr<ZevObject> keep(object); // the new object is held before the old one goes
        ZevPtr<ZevObject> previous;
        const std::u16string key(name ? name : u"");
        auto it = map.find(key);
        // The old entry is erased before the new one is emplaced, because emplace would keep an
        // existing key's value.
        if (it != map.end()) {
            previous = std::move(it->second);
            map.erase(it);
        }
        if (object)
            map.emplace(key, std::move(keep));
        return previous;
    }

    template <class Call> std::int32_t notify(Call call)
    {
        // The recursive lock is held while listeners run, so a listener may call back into this
        // context on the same thread, while other threads wait.
        std::lock_guard guard(m_lock);
        std::int32_t kept = 0;
        for (const auto &listener : m_progress) {
            // A null entry throws kNullObject, ending the round for the listeners after it.
            if (!listener)
                throw ZevException(err::kNullObject);
            const std::int32_t answer = call(*listener);
            // A later nonzero answer overrides an earlier one: answers 0, 4, 3 give 3, and 4, 0
            // gives 4.
            if (answer != 0)
                kept = answer;
        }
        return kept;
    }

    ZevPtr<ZevObject> m_owner;
    // One recursive lock guards the settings, names, scoped names, progress listeners and extra
    // object.
    std::recursive_mutex m_lock;
    std::map<const void *, ZevPtr<ZevObject>> m_settings;
    NameMap m_named;
    // Named objects per scope pointer, each scope with its own name map.
    std::map<const void *, NameMap> m_scoped;
    std::vector<ZevPtr<ZevProgressListener>> m_progress;
    ZevPtr<ZevItemFilterListener> m_itemFilter;
    ZevPtr<ZevSplitArchiveListener> m_split;
    ZevPtr<ZevPasswordListener> m_password;
    ZevPtr<ZevObject> m_extra;
};

} // namespace

ZevPtr<ZevRootObject> CreateRootObject(std::uint32_t options, const char16_t *name)
{
    return ZevMake<RootObject>(options, name);
}

ZevPtr<ZevArchiveContext> CreateArchiveContext(ZevObject *owner)
{
    // The owner must answer the root-object class id; a null or other owner throws kBadArgument.
    if (!owner || !owner->QueryInterface(ZevRootObject::kClassId))
        throw ZevException(err::kBadArgument);
    return ZevMake<ArchiveContext>(owner);
}

const char16_t *MethodOperationText(std::uint32_t method, bool compressing)
{
    // Method numbers map to the progress text for compressing or extracting; 11 and 12 give one
    // text for both directions, and unlisted methods such as 7 get the generic text.
    switch (method) {
    case 0:
        return compressing ? u"Stockage" : u"Déstockage";
    case 1:
        return compressing ? u"Shrinking" : u"Unshrinking";
    case 2:
    case 3:
    case 4:
    case 5:
        return compressing ? u"Reducing" : u"Unreducing";
    case 6:
        return compressing ? u"Imploding" : u"Exploding";
    case 8:
    case 9:
        return compressing ? u"Deflating" : u"Inflating";
    case 10:
        return compressing ? u"Drevo Imploding" : u"Drevo Exploding";
    case 11:
        return u"BUCCing";
    case 12:
        return u"BZIP2ing";
    default:
        return compressing ? u"Compression" : u"Extraction";
    }
}

std::int32_t NotifyFromWriter(ZevArchiveContext *context, ZevObject *writer, ZevObject *item,
                              int kind, std::int32_t operation, const char16_t *text,
                              std::uint64_t a, std::uint64_t b, bool eventsCancel)
{
    // Without a context nothing is notified and 0 is returned.
    if (!context)
        return 0;
    // kind selects the notification: 0 begin with a as total, 1 progress with a done of b, 2 end
    // with a as the result, anything else an event with a as the result.
    switch (kind) {
    case 0:
        return CheckCancel(context->NotifyBegin(writer, item, operation, text, a));
    case 1:
        return CheckCancel(context->NotifyProgress(writer, item, operation, text, a, b));
    case 2:
        // The end's answer is returned without going through CheckCancel.
        return context->NotifyEnd(writer, item, operation, text, static_cast<std::int32_t>(a));
    default: {
        const std::int32_t answer =
            context->NotifyEvent(writer, item, operation, text, static_cast<std::int32_t>(a));
        // For events CheckCancel applies only when eventsCancel is set.
        return eventsCancel ? CheckCancel(answer) : answer;
    }
    }
}

} // namespace zev
