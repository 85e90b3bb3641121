// The default listeners: they answer the engine's questions with the library's dialogs and
// remember the answers that hold for the rest of an operation ("Toujours", "Ignorer tout", a
// typed password).
#pragma once

#include "engine/archive_context.h"
#include "foundation/buffer.h"

#include <cstdint>
#include <string>

class QWidget;

namespace zev::cmndlg {

// Registration names of the default listeners in the context's named objects.
inline constexpr const char16_t *kPasswordListenerName = u"ZevCmnPasswordListener";
inline constexpr const char16_t *kItemFilterListenerName = u"ZevCmnItemFilterListener";
inline constexpr const char16_t *kSplitArchiveListenerName = u"ZevCmnSplitArchiveListener";

// Where a listener's dialogs go: the owner window, help file and help id it was made with.
struct DialogOwner {
    QWidget *owner = nullptr;
    std::uint32_t helpId = 0;
    std::string helpFile; // empty: Help disabled

    const char *HelpFile() const { return helpFile.empty() ? nullptr : helpFile.c_str(); }
};

// The three questions the listeners ask. The default service shows the library's dialogs
// (zevAskForPassword, zevConfirmReplace, zevAskForDisk); tests put answers in their place.
class DialogService {
public:
    virtual ~DialogService() = default;
    virtual std::uint32_t AskForPassword(const ZevString &itemName, bool confirm,
                                         ZevBuffer &password, const DialogOwner &owner) = 0;
    virtual std::uint32_t ConfirmReplace(const char16_t *destination, const ZevStat &existing,
                                         const ZevStat &incoming, std::int32_t action,
                                         ZevString &newName, const DialogOwner &owner) = 0;
    virtual std::uint32_t AskForDisk(std::uint32_t partNumber, bool writing, ZevString &location,
                                     const DialogOwner &owner) = 0;
};
DialogService &DefaultDialogService();

class ZevCmnPasswordListener final : public ZevImpl<ZevPasswordListener> {
public:
    ZevCmnPasswordListener(DialogOwner owner, DialogService &dialogs = DefaultDialogService())
        : m_owner(std::move(owner)), m_dialogs(dialogs)
    {
    }
    ~ZevCmnPasswordListener() override { m_stored.Wipe(); }

    // The default listeners answer no identifier.
    void *QueryInterface(std::uint32_t) override { return nullptr; }
    std::int32_t GetPassword(ZevObject *source, const char16_t *itemName, std::int32_t purpose,
                             std::int32_t reserved, std::int32_t attempt, ZevBuffer &password,
                             void *reserved2) override;

    // Replaces the stored password (offered without a prompt).
    void SetStoredPassword(const ZevBuffer &password);

private:
    DialogOwner m_owner;
    DialogService &m_dialogs;
    ZevBuffer m_stored;
    bool m_skipAll = false;
    bool m_givenUp = false;
    bool m_cancelled = false;
};

class ZevCmnItemFilterListener final : public ZevImpl<ZevItemFilterListener> {
public:
    static constexpr int kNoAnswer = 4, kAlwaysReplace = 6, kNeverReplace = 8;

    ZevCmnItemFilterListener(DialogOwner owner, DialogService &dialogs = DefaultDialogService())
        : m_owner(std::move(owner)), m_dialogs(dialogs)
    {
    }
    void *QueryInterface(std::uint32_t) override { return nullptr; }
    std::int32_t Filter(ZevObject *source, const char16_t *name, const ZevStat &candidate,
                        std::int32_t direction) override;
    std::int32_t ConfirmReplace(ZevObject *source, const char16_t *name, const ZevStat &existing,
                                const ZevStat &incoming, std::int32_t action,
                                ZevString &newName) override;

private:
    DialogOwner m_owner;
    DialogService &m_dialogs;
    int m_remembered = kNoAnswer;
    bool m_cancelled = false;
};

class ZevCmnSplitArchiveListener final : public ZevImpl<ZevSplitArchiveListener> {
public:
    ZevCmnSplitArchiveListener(DialogOwner owner, DialogService &dialogs = DefaultDialogService())
        : m_owner(std::move(owner)), m_dialogs(dialogs)
    {
    }
    void *QueryInterface(std::uint32_t) override { return nullptr; }
    std::int32_t AskForVolume(std::uint32_t volume, bool writing, const char16_t *archiveName,
                              ZevString &location) override;
    std::int32_t OnDiskEvent(std::int32_t) override { return kAnswerSkip; }
    std::int32_t AskReuseDisk(std::int32_t, std::int32_t) override { return kAnswerSkip; }

private:
    DialogOwner m_owner;
    DialogService &m_dialogs;
    bool m_cancelled = false; // never set by this class; kept for the contract
};

// zevSetDefaultListeners, zevSetDefaultListenerPassword and zevRemoveDefaultListeners with a
// chosen dialog service.
std::uint32_t SetDefaultListeners(ZevArchiveContext &context, const DialogOwner &replace,
                                  const DialogOwner &password, const DialogOwner &disk,
                                  DialogService &dialogs = DefaultDialogService());
std::uint32_t SetDefaultListenerPassword(ZevArchiveContext &context, const ZevBuffer &password);
std::uint32_t RemoveDefaultListeners(ZevArchiveContext &context);

} // namespace zev::cmndlg
