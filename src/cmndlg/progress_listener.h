// The default progress listener: it turns the engine's begin, progress and end reports into
// progress-dialog events (thinned, never blocking the worker), records every step as a tree of
// detail records, and counts what the summary needs.
#pragma once

#include "cmndlg/progress.h"

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace zev::cmndlg {

// A ZevProgressWindow that hands each event to a function until Detach; the function runs on the
// posting thread and must not block (it queues the event for the dialog's thread).
class ProgressSink final : public ZevImpl<ZevProgressWindow> {
public:
    using Handler = std::function<void(const ProgressEvent &)>;
    explicit ProgressSink(Handler handler, QWidget *owner = nullptr)
        : m_handler(std::move(handler)), m_owner(owner)
    {
    }
    QWidget *DialogOwner() override { return m_owner; }
    void Post(const ProgressEvent &event) override
    {
        std::lock_guard lock(m_lock);
        if (m_handler)
            m_handler(event);
    }
    // Later events are dropped; returns once no Post is running any more.
    void Detach()
    {
        std::lock_guard lock(m_lock);
        m_handler = nullptr;
    }

private:
    std::mutex m_lock;
    Handler m_handler;
    QWidget *m_owner;
};

class ZevCmnProgressListenerInt final : public ZevImpl<ZevCmnProgressListener, ZevActionDetails> {
public:
    ZevCmnProgressListenerInt() = default;

    // ZevProgressListener
    std::int32_t OnBegin(ZevObject *source, ZevObject *item, std::int32_t type,
                         const char16_t *name, std::uint64_t total) override;
    std::int32_t OnProgress(ZevObject *source, ZevObject *item, std::int32_t type,
                            const char16_t *name, std::uint64_t done, std::uint64_t total) override;
    std::int32_t OnEnd(ZevObject *source, ZevObject *item, std::int32_t type, const char16_t *name,
                       std::int32_t result) override;
    // ZevCmnProgressListener
    void SetWindow(ZevProgressWindow *window) override { m_window = window; }
    void Cancel() override { m_cancelled.store(true, std::memory_order_relaxed); }
    bool NoErrors() override { return m_errors == 0; }
    bool NoAuthenticationFailures() override { return m_authFailures == 0; }
    bool AuthenticationChecked() override { return m_authChecked; }
    std::uint64_t ProcessedCount() override { return m_processed; }
    std::uint64_t ErrorCount() override { return m_errors; }
    std::uint64_t AuthenticationFailureCount() override { return m_authFailures; }
    // ZevActionDetails
    const DetailRecord *FirstRecord() override { return m_first; }
    const DetailRecord *NextSibling(const DetailRecord *r) override
    {
        return r ? r->nextSibling : nullptr;
    }
    const DetailRecord *FirstChild(const DetailRecord *r) override
    {
        return r ? r->firstChild : nullptr;
    }
    void AddRecord(std::uint64_t type, std::uint64_t done, std::uint64_t total,
                   const char16_t *name, std::int32_t result) override;
    void CloseCurrentRecord(std::uint64_t type, std::int32_t result) override;
    bool DescribeRecord(const DetailRecord *record, ZevString &text) override;

    bool Cancelled() const { return m_cancelled.load(std::memory_order_relaxed); }
    const DetailRecord *CurrentRecord() const { return m_current; }

    // Percentage of done/total as the bars show it (100 when done equals total).
    static std::int32_t Percent(std::uint64_t done, std::uint64_t total);
    // The text of a method for type 13 (decompressing) or 15 (compressing).
    static std::u16string MethodText(std::uint32_t method, bool compressing);

private:
    void post(ProgressEvent::Kind kind, std::int32_t position, std::int32_t range,
              std::u16string text = {});

    std::atomic<bool> m_cancelled{false};
    ZevPtr<ZevProgressWindow> m_window;
    std::vector<std::unique_ptr<DetailRecord>> m_records; // owns every record of the tree
    DetailRecord *m_first = nullptr;
    DetailRecord *m_current = nullptr;
    std::u16string m_title;
    std::uint64_t m_phaseTotal = 0, m_phaseDone = 0;
    std::int32_t m_phasePercent = 0;
    std::uint64_t m_itemTotal = 0, m_itemDone = 0;
    std::int32_t m_itemPercent = 0;
    std::uint64_t m_processed = 0;
    std::uint64_t m_errors = 0;
    std::uint64_t m_authFailures = 0;
    bool m_authChecked = false;
};

} // namespace zev::cmndlg
