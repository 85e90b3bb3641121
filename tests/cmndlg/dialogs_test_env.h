// Shared pieces of the dialogs library's tests: the scratch session every test runs in, a small
// archive context, and a fake dialog service.
#pragma once

#include "cmndlg/default_listeners.h"
#include "engine/archive_context.h"

#include <deque>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace zev::cmndlg::test {

// The scratch session (set up before the first test): HOME, the XDG folders, TMPDIR and
// BREVANT_CONFIG_DIR all point below one scratch folder, so no test touches the user's files.
struct Session {
    // The unique mkdtemp folder, also used as XDG_RUNTIME_DIR; TearDown deletes it with everything
    // below.
    std::filesystem::path root;
    // HOME. Only its .config exists; XDG_CACHE_HOME and XDG_DATA_HOME point below it but are not
    // created.
    std::filesystem::path home;
    std::filesystem::path temp;
};
// The same session for the whole run, built on first use.
const Session &TestSession();

// An archive context with just what the dialogs library uses (listener slots, named objects).
class FakeContext final : public ZevImpl<ZevArchiveContext> {
public:
    void GetOwner(ZevPtr<ZevObject> &out) override { out = nullptr; }
    void AddProgressListener(ZevProgressListener *) override {}
    void RemoveProgressListener(ZevProgressListener *) override {}
    void RemoveAllProgressListeners() override {}
    std::uint32_t GetProgressListenerCount() override { return 0; }
    // The count is always 0, so every index is out of range and throws kBadArgument.
    void GetProgressListener(ZevPtr<ZevProgressListener> &, std::uint32_t) override
    {
        throw ZevException(err::kBadArgument);
    }
    // The three listener slots keep the pointer in a ZevPtr; setting null empties the slot.
    void GetItemFilterListener(ZevPtr<ZevItemFilterListener> &out) override { out = m_filter; }
    void SetItemFilterListener(ZevItemFilterListener *l) override { m_filter = l; }
    void GetPasswordListener(ZevPtr<ZevPasswordListener> &out) override { out = m_password; }
    void SetPasswordListener(ZevPasswordListener *l) override { m_password = l; }
    void GetSplitArchiveListener(ZevPtr<ZevSplitArchiveListener> &out) override { out = m_split; }
    void SetSplitArchiveListener(ZevSplitArchiveListener *l) override { m_split = l; }
    // Looks up the exact name. An unknown name yields null.
    void GetNamedObject(ZevPtr<ZevObject> &out, const char16_t *name) override
    {
        auto it = m_named.find(name);
        out = it == m_named.end() ? nullptr : it->second.get();
    }
    // Hands back the old object in previous, drops it, then stores the new one if it is not null.
    // Example: naming X as "a" and then null gives previous X and takes NamedCount from 1 to 0.
    void SetNamedObject(ZevPtr<ZevObject> &previous, const char16_t *name,
                        ZevObject *object) override
    {
        auto it = m_named.find(name);
        previous = it == m_named.end() ? nullptr : it->second.get();
        if (it != m_named.end())
            m_named.erase(it);
        // The old entry is erased first because emplace would leave an existing key unchanged.
        if (object)
            m_named.emplace(name, ZevPtr<ZevObject>(object));
    }
    // Scoped named objects are never kept: get gives null and set reports no previous object.
    void GetScopedNamedObject(ZevPtr<ZevObject> &out, const void *, const char16_t *) override
    {
        out = nullptr;
    }
    void SetScopedNamedObject(ZevPtr<ZevObject> &previous, const void *, const char16_t *,
                              ZevObject *) override
    {
        previous = nullptr;
    }
    void GetExtraObject(ZevPtr<ZevObject> &out) override { out = nullptr; }
    void SetExtraObject(ZevObject *) override {}
    void GetArchiveSettings(ZevPtr<ZevObject> &out, const void *) override { out = nullptr; }
    void SetArchiveSettings(const void *, ZevObject *) override {}
    // The four notifications record nothing and always return 0.
    std::int32_t NotifyBegin(ZevObject *, ZevObject *, std::int32_t, const char16_t *,
                             std::uint64_t) override
    {
        return 0;
    }
    std::int32_t NotifyProgress(ZevObject *, ZevObject *, std::int32_t, const char16_t *,
                                std::uint64_t, std::uint64_t) override
    {
        return 0;
    }
    std::int32_t NotifyEnd(ZevObject *, ZevObject *, std::int32_t, const char16_t *,
                           std::int32_t) override
    {
        return 0;
    }
    std::int32_t NotifyEvent(ZevObject *, ZevObject *, std::int32_t, const char16_t *,
                             std::int32_t) override
    {
        return 0;
    }

    // Lets tests check that named objects were released.
    std::size_t NamedCount() const { return m_named.size(); }

private:
    ZevPtr<ZevItemFilterListener> m_filter;
    ZevPtr<ZevPasswordListener> m_password;
    ZevPtr<ZevSplitArchiveListener> m_split;
    // Each entry holds its object for as long as the name is set.
    std::map<std::u16string, ZevPtr<ZevObject>> m_named;
};

// Answers the listeners' questions from queues and records what was asked.
class FakeDialogs final : public DialogService {
public:
    // One queued reply; result is returned as it is.
    struct PasswordAnswer {
        std::uint32_t result;
        std::string password; // stored on result 0
    };
    // Each prompt takes the front answer. An empty queue answers with a fixed code: 4 for
    // passwords, 7 for replace and 3 for disks.
    std::deque<PasswordAnswer> passwords;
    std::deque<std::uint32_t> replaces;
    std::deque<std::uint32_t> disks;
    // The name given back when a replace answer is 9.
    std::u16string renameTo;
    // Counted on every call, including those answered by the fixed codes.
    int passwordPrompts = 0, replacePrompts = 0, diskPrompts = 0;
    bool lastConfirm = false;

    // The buffer is written only when the answer is 0; on any other result it keeps what the
    // caller put there.
    std::uint32_t AskForPassword(const ZevString &, bool confirm, ZevBuffer &password,
                                 const DialogOwner &) override
    {
        ++passwordPrompts;
        lastConfirm = confirm;
        if (passwords.empty())
            return 4;
        PasswordAnswer a = passwords.front();
        passwords.pop_front();
        if (a.result == 0)
            password.Assign(a.password.data(), static_cast<std::uint32_t>(a.password.size()));
        return a.result;
    }
    // Only the answer 9 sets newName, to renameTo; any other answer leaves it alone.
    std::uint32_t ConfirmReplace(const char16_t *, const ZevStat &, const ZevStat &, std::int32_t,
                                 ZevString &newName, const DialogOwner &) override
    {
        ++replacePrompts;
        if (replaces.empty())
            return 7;
        const std::uint32_t r = replaces.front();
        replaces.pop_front();
        if (r == 9)
            newName = ZevString(renameTo);
        return r;
    }
    // Only the answer 0 fills location, always with the same path.
    std::uint32_t AskForDisk(std::uint32_t, bool, ZevString &location, const DialogOwner &) override
    {
        ++diskPrompts;
        if (disks.empty())
            return 3;
        const std::uint32_t r = disks.front();
        disks.pop_front();
        if (r == 0)
            location = ZevString(u"/media/disk2/a.z02");
        return r;
    }
};

// An empty buffer gives an empty string without reading Data(). Any zero byte stored in the buffer
// is copied too.
inline std::string BufferString(const ZevBuffer &b)
{
    return b.Empty() ? std::string()
                     : std::string(reinterpret_cast<const char *>(b.Data()), b.Size());
}

} // namespace zev::cmndlg::test
