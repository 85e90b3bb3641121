// The default listeners.
#include "cmndlg/default_listeners.h"

#include "cmndlg/cmndlg.h"

namespace zev::cmndlg {

namespace {

// Each method forwards its question unchanged to the matching exported dialog function and passes
// on the owner window, help id and help file of the DialogOwner it receives; the listeners reach
// it through a DialogService reference.
class LibraryDialogs final : public DialogService {
public:
    std::uint32_t AskForPassword(const ZevString &itemName, bool confirm, ZevBuffer &password,
                                 const DialogOwner &o) override
    {
        // HelpFile() yields null when the owner has no help file, which is how the dialog is told
        // that Help is disabled.
        return zevAskForPassword(itemName, confirm, false, 0, password, o.owner, o.helpId,
                                 o.HelpFile());
    }
    std::uint32_t ConfirmReplace(const char16_t *destination, const ZevStat &existing,
                                 const ZevStat &incoming, std::int32_t action, ZevString &newName,
                                 const DialogOwner &o) override
    {
        return zevConfirmReplace(destination, existing, incoming, action, newName, o.owner,
                                 o.helpId, o.HelpFile());
    }
    std::uint32_t AskForDisk(std::uint32_t partNumber, bool writing, ZevString &location,
                             const DialogOwner &o) override
    {
        return zevAskForDisk(partNumber, writing, location, o.owner, o.helpId, o.HelpFile());
    }
};

// The destination is wiped in both branches before it is freed or reassigned. An empty source
// leaves the destination freed rather than holding an empty copy.
void CopyPassword(ZevBuffer &to, const ZevBuffer &from)
{
    to.Wipe();
    if (from.Empty())
        to.Free();
    else
        to.AssignFrom(from);
}

} // namespace

DialogService &DefaultDialogService()
{
    // Stateless: one instance serves every listener and thread.
    static LibraryDialogs service;
    return service;
}

// ---- password ----

void ZevCmnPasswordListener::SetStoredPassword(const ZevBuffer &password)
{
    // The stored password is what GetPassword offers on attempt 0 without showing a dialog.
    CopyPassword(m_stored, password);
}

// Each call is decided from the attempt number and three flags that persist across items. A cancel
// or "Ignorer tout" answer holds for every later call. Attempt 0 may answer silently with the
// stored password. Attempts 3 and above skip the item. Retries 1 and 2 replay the stored password
// once the item was given up, and otherwise show the dialog.
std::int32_t ZevCmnPasswordListener::GetPassword(ZevObject *, const char16_t *itemName,
                                                 std::int32_t purpose, std::int32_t,
                                                 std::int32_t attempt, ZevBuffer &password, void *)
{
    if (m_cancelled)
        return kAnswerCancel;
    if (m_skipAll)
        return kAnswerSkip;
    // Attempt 0 starts a new item, so m_givenUp is reset. The stored password is offered only when
    // its first unit is not zero; an empty stored password, or one starting with a zero unit,
    // leads to the dialog.
    if (attempt == 0) {
        m_givenUp = false;
        if (m_stored.Size() > 0 && m_stored.Data()[0] != 0) {
            CopyPassword(password, m_stored);
            return kAnswerContinue;
        }
    } else if (attempt >= 3) {
        // Once three retries have been refused, the item is skipped and marked given up.
        m_givenUp = true;
        return kAnswerSkip;
    } else if (m_givenUp) {
        // After giving up, retries 1 and 2 replay the stored password instead of prompting again,
        // until an attempt 0 resets the flag.
        CopyPassword(password, m_stored);
        return kAnswerContinue;
    }

    // The dialog edits m_stored in place, so a typed password becomes the stored one for later
    // items. It is then copied to the engine's buffer whatever the answer. An encrypting purpose
    // asks for confirmation.
    const std::uint32_t result = m_dialogs.AskForPassword(
        ZevString(itemName), purpose == ZevPasswordListener::kPurposeEncrypt, m_stored, m_owner);
    CopyPassword(password, m_stored);
    // The results follow PasswordModel::ResultOf. Result 2 ("Ignorer tout") skips this item and
    // every later one. Result 4 (closed) cancels, and from then on every call answers cancel
    // before any other check.
    switch (result) {
    case 0:
        return kAnswerContinue;
    case 2:
        m_skipAll = true;
        m_givenUp = true;
        return kAnswerSkip;
    case 4:
        m_cancelled = true;
        m_skipAll = true;
        m_givenUp = true;
        return kAnswerCancel;
    default:
        // "Ignorer", and a dialog that could not be shown: skip this item without asking again.
        m_givenUp = true;
        return kAnswerSkip;
    }
}

// ---- item filter ----

std::int32_t ZevCmnItemFilterListener::Filter(ZevObject *, const char16_t *, const ZevStat &,
                                              std::int32_t)
{
    // Every item passes the filter; it only relays the cancel set when a replace dialog was
    // closed.
    return m_cancelled ? kAnswerCancel : kAnswerContinue;
}

std::int32_t ZevCmnItemFilterListener::ConfirmReplace(ZevObject *, const char16_t *name,
                                                      const ZevStat &existing,
                                                      const ZevStat &incoming, std::int32_t action,
                                                      ZevString &newName)
{
    // A remembered "always" or "never" answer bypasses the dialog for the rest of the operation.
    if (m_cancelled)
        return kAnswerCancel;
    if (m_remembered == kAlwaysReplace)
        return kAnswerContinue;
    if (m_remembered == kNeverReplace)
        return kAnswerNo;
    // newName is emptied so that it comes back non-empty only when a name was typed in rename
    // mode.
    newName.Truncate(0);
    const std::uint32_t result =
        m_dialogs.ConfirmReplace(name, existing, incoming, action, newName, m_owner);
    // Results 5 and 6 replace, and 6 also remembers the choice. Results 7 and 8 refuse, and 8
    // remembers the choice. Result 9 continues with newName holding the folder part plus the typed
    // name. Result 4 also makes later Filter calls answer cancel.
    switch (result) {
    case 5:
        return kAnswerContinue;
    case 6:
        m_remembered = kAlwaysReplace;
        return kAnswerContinue;
    case 7:
        return kAnswerNo;
    case 8:
        m_remembered = kNeverReplace;
        return kAnswerNo;
    case 9:
        return kAnswerContinue;
    case 4:
        m_cancelled = true;
        return kAnswerCancel;
    default:
        // Any other result reaches the engine unchanged as the answer.
        return static_cast<std::int32_t>(result);
    }
}

// ---- split archive ----

std::int32_t ZevCmnSplitArchiveListener::AskForVolume(std::uint32_t volume, bool writing,
                                                      const char16_t *, ZevString &location)
{
    if (m_cancelled)
        return kAnswerCancel;
    const std::uint32_t result = m_dialogs.AskForDisk(volume, writing, location, m_owner);
    // Only result 3 is turned into a cancel; every other result, 0 included, is returned as it is.
    return result == 3 ? kAnswerCancel : static_cast<std::int32_t>(result);
}

// ---- installation ----

std::uint32_t SetDefaultListeners(ZevArchiveContext &context, const DialogOwner &replace,
                                  const DialogOwner &password, const DialogOwner &disk,
                                  DialogService &dialogs)
{
    // previous receives whatever object the name held before; it is reused for each slot and
    // otherwise ignored.
    ZevPtr<ZevObject> previous;
    ZevPtr<ZevPasswordListener> currentPassword;
    context.GetPasswordListener(currentPassword);
    // A listener is installed only in an empty slot, so a listener set by the caller stays. Each
    // installed listener is also recorded under its name, which is how SetDefaultListenerPassword
    // and RemoveDefaultListeners find it later.
    if (!currentPassword) {
        auto listener = ZevMake<ZevCmnPasswordListener>(password, dialogs);
        context.SetPasswordListener(listener.get());
        context.SetNamedObject(previous, kPasswordListenerName, listener.get());
    }
    ZevPtr<ZevItemFilterListener> currentFilter;
    context.GetItemFilterListener(currentFilter);
    if (!currentFilter) {
        auto listener = ZevMake<ZevCmnItemFilterListener>(replace, dialogs);
        context.SetItemFilterListener(listener.get());
        context.SetNamedObject(previous, kItemFilterListenerName, listener.get());
    }
    ZevPtr<ZevSplitArchiveListener> currentSplit;
    context.GetSplitArchiveListener(currentSplit);
    if (!currentSplit) {
        auto listener = ZevMake<ZevCmnSplitArchiveListener>(disk, dialogs);
        context.SetSplitArchiveListener(listener.get());
        context.SetNamedObject(previous, kSplitArchiveListenerName, listener.get());
    }
    return 0;
}

std::uint32_t SetDefaultListenerPassword(ZevArchiveContext &context, const ZevBuffer &password)
{
    ZevPtr<ZevObject> object;
    context.GetNamedObject(object, kPasswordListenerName);
    // Returns 4 when no default password listener was recorded, for example before
    // SetDefaultListeners or after RemoveDefaultListeners.
    if (!object)
        return 4;
    // Another object registered under the same name fails this cast and makes the call throw.
    auto *listener = dynamic_cast<ZevCmnPasswordListener *>(object.get());
    if (!listener)
        throw ZevException(err::kNullObject);
    listener->SetStoredPassword(password);
    return 0;
}

std::uint32_t RemoveDefaultListeners(ZevArchiveContext &context)
{
    // A slot is cleared only while it still holds the listener recorded under the name, so a
    // listener the caller put there meanwhile stays.
    ZevPtr<ZevObject> object, previous;
    context.GetNamedObject(object, kPasswordListenerName);
    if (object) {
        // The name is released even when the slot no longer holds the listener, so a later
        // SetDefaultListenerPassword answers 4.
        context.SetNamedObject(previous, kPasswordListenerName, nullptr);
        ZevPtr<ZevPasswordListener> current;
        context.GetPasswordListener(current);
        if (static_cast<ZevObject *>(current.get()) == object.get())
            context.SetPasswordListener(nullptr);
    }
    context.GetNamedObject(object, kItemFilterListenerName);
    if (object) {
        context.SetNamedObject(previous, kItemFilterListenerName, nullptr);
        ZevPtr<ZevItemFilterListener> current;
        context.GetItemFilterListener(current);
        if (static_cast<ZevObject *>(current.get()) == object.get())
            context.SetItemFilterListener(nullptr);
    }
    context.GetNamedObject(object, kSplitArchiveListenerName);
    if (object) {
        context.SetNamedObject(previous, kSplitArchiveListenerName, nullptr);
        ZevPtr<ZevSplitArchiveListener> current;
        context.GetSplitArchiveListener(current);
        if (static_cast<ZevObject *>(current.get()) == object.get())
            context.SetSplitArchiveListener(nullptr);
    }
    return 0;
}

} // namespace zev::cmndlg
