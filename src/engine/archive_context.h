// The archive context: the one channel between an archive operation and its user.
//
// It holds the listeners and the named objects of one operation. The dialogs library reaches it
// only through its virtual operations, whose order is part of the contract between Brevant and
// the library. The listener list, the named-object maps, the archive settings and the extra object
// are guarded by one recursive lock, held while notifications are delivered.
#pragma once

#include "engine/listeners.h"

#include <cstdint>

namespace zev {

// The root object that operations are started from: a name and a normalised base path.
class ZevRootObject : public ZevObject {
public:
    static constexpr std::uint32_t kInterfaceId = 30;
    static constexpr std::uint32_t kClassId = 156;
    virtual const ZevString &GetName() = 0;
    virtual const ZevString &GetBasePath() = 0;
};

ZevPtr<ZevRootObject> CreateRootObject(std::uint32_t options, const char16_t *name);

class ZevArchiveContext : public ZevObject {
public:
    static constexpr std::uint32_t kInterfaceId = 0;
    static constexpr std::uint32_t kClassId = 101;
    static constexpr std::uint32_t kExtraObjectId = 45;

    virtual void GetOwner(ZevPtr<ZevObject> &out) = 0;
    virtual void AddProgressListener(ZevProgressListener *listener) = 0;
    virtual void RemoveProgressListener(ZevProgressListener *listener) = 0;
    virtual void RemoveAllProgressListeners() = 0;
    virtual std::uint32_t GetProgressListenerCount() = 0;
    // 104 for an index past the end.
    virtual void GetProgressListener(ZevPtr<ZevProgressListener> &out, std::uint32_t index) = 0;
    virtual void GetItemFilterListener(ZevPtr<ZevItemFilterListener> &out) = 0;
    virtual void SetItemFilterListener(ZevItemFilterListener *listener) = 0;
    virtual void GetPasswordListener(ZevPtr<ZevPasswordListener> &out) = 0;
    virtual void SetPasswordListener(ZevPasswordListener *listener) = 0;
    virtual void GetSplitArchiveListener(ZevPtr<ZevSplitArchiveListener> &out) = 0;
    virtual void SetSplitArchiveListener(ZevSplitArchiveListener *listener) = 0;
    virtual void GetNamedObject(ZevPtr<ZevObject> &out, const char16_t *name) = 0;
    // Removes the entry of that name (returned through `previous`) and inserts `object` unless
    // it is null.
    virtual void SetNamedObject(ZevPtr<ZevObject> &previous, const char16_t *name,
                                ZevObject *object) = 0;
    virtual void GetScopedNamedObject(ZevPtr<ZevObject> &out, const void *scope,
                                      const char16_t *name) = 0;
    virtual void SetScopedNamedObject(ZevPtr<ZevObject> &previous, const void *scope,
                                      const char16_t *name, ZevObject *object) = 0;
    virtual void GetExtraObject(ZevPtr<ZevObject> &out) = 0;
    virtual void SetExtraObject(ZevObject *object) = 0;

    // Engine-side operations (not part of the shared slot order).

    // The settings object registered for `archive`, or null (the archive's own settings apply).
    virtual void GetArchiveSettings(ZevPtr<ZevObject> &out, const void *archive) = 0;
    virtual void SetArchiveSettings(const void *archive, ZevObject *settings) = 0;

    // Each calls every progress listener in order, under the lock, and returns the last non-zero
    // answer (0 when all answered 0). Every listener is called even after one answered 4.
    // A null entry in the list throws 102.
    virtual std::int32_t NotifyBegin(ZevObject *source, ZevObject *item, std::int32_t operation,
                                     const char16_t *text, std::uint64_t total) = 0;
    virtual std::int32_t NotifyProgress(ZevObject *source, ZevObject *item, std::int32_t operation,
                                        const char16_t *text, std::uint64_t done,
                                        std::uint64_t total) = 0;
    virtual std::int32_t NotifyEnd(ZevObject *source, ZevObject *item, std::int32_t operation,
                                   const char16_t *text, std::int32_t result) = 0;
    // OnBegin with total 0, then at once OnEnd with `result`, for each listener in turn.
    virtual std::int32_t NotifyEvent(ZevObject *source, ZevObject *item, std::int32_t operation,
                                     const char16_t *text, std::int32_t result) = 0;
};

// A new context owned by `owner`, which must answer the root object's class identifier (104).
ZevPtr<ZevArchiveContext> CreateArchiveContext(ZevObject *owner);

// Turns a listener answer of 4 into ZevException(4); returns the answer otherwise.
inline std::int32_t CheckCancel(std::int32_t answer)
{
    if (answer == kAnswerCancel)
        throw ZevException(err::kCancelled);
    return answer;
}

// What a writer tells the listeners of `context` (nothing when it is null) about `item` (may be
// null): `kind` 0 a begin (a = total), 1 progress (a of b), 2 an end (a = result), anything else
// an event (a = result). A cancel answer to a begin or a progress throws 4, and to an event too
// with `eventsCancel`; otherwise the answer is returned.
std::int32_t NotifyFromWriter(ZevArchiveContext *context, ZevObject *writer, ZevObject *item,
                              int kind, std::int32_t operation, const char16_t *text,
                              std::uint64_t a, std::uint64_t b, bool eventsCancel);

} // namespace zev
