// The part every operation run under the progress dialog shares: the worker thread, the
// references it holds, the cancel flag and the result.
//
// The progress dialog starts the job on its own thread; the worker runs the operation, reports
// through the progress listener and, whatever happened, posts OK to the dialog, which then ends.
// The reference counts of the job, the listener and the dialog's window are plain integers, so
// the worker never changes them: the references the running worker needs are taken in Start and
// given back in Join, both on the thread that shows the dialog.
#pragma once

#include "cmndlg/progress.h"
#include "engine/archive_context.h"

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>

namespace zev::shell {

// Help context ids of the dialogs the default listeners show during an operation.
constexpr std::uint32_t kReplaceHelpId = 27;
constexpr std::uint32_t kPasswordHelpId = 14;
constexpr std::uint32_t kDiskHelpId = 30;
constexpr std::uint32_t kProgressHelpId = 31;

// Status codes of Start.
constexpr std::int32_t kStatusUnexpected = static_cast<std::int32_t>(0x8000FFFFu); // E_UNEXPECTED
constexpr std::int32_t kStatusFailed = static_cast<std::int32_t>(0x80004005u);     // E_FAIL

class WorkerJob : public ZevImpl<CZevAction> {
public:
    explicit WorkerJob(ZevPtr<ZevCmnProgressListener> listener);
    ~WorkerJob() override;

    // A job answers no interface by number.
    void *QueryInterface(std::uint32_t) override { return nullptr; }
    // Makes every later listener request answer "cancel" (the worker still posts OK).
    void Cancel() override;
    // Gives the listener the window, takes the worker's reference and starts the worker. 0, or
    // kStatusUnexpected when a worker was already started, or the system's failure status when
    // no thread could be made.
    std::int32_t Start(ZevProgressWindow *window) override;
    // Waits for the worker to end and gives back the references it held (the listener's window
    // too). Call it on the thread that called Start, once the dialog has ended; without a worker
    // it does nothing.
    void Join();
    // The operation itself; runs on the worker, callable directly in tests.
    virtual std::int32_t Run() = 0;
    // Run's result once Join has returned (kStatusFailed when Run threw).
    std::int32_t Result() const { return m_result.load(); }

protected:
    // For the destructors of derived jobs, before their members go: a worker still running then
    // means Join was never called on a job whose count was mishandled; waiting is the only safe
    // choice.
    void WaitForWorker();

    ZevPtr<ZevCmnProgressListener> m_listener;
    ZevPtr<ZevProgressWindow> m_window; // while the dialog shows the job

private:
    void workerMain();

    ZevPtr<WorkerJob> m_self; // the worker's reference
    std::thread m_worker;
    bool m_started = false; // a job runs once
    std::atomic<std::int32_t> m_result{0};
};

// The job's progress listener and the dialogs library's default listeners on `context` for one
// operation, taken off again however it ends, so they never outlive it. The questions asked
// meanwhile belong to the progress window `window` (null: none): centred on it, kept above it,
// and answered "cancel" once its user has cancelled.
class OperationListeners {
public:
    OperationListeners(ZevArchiveContext &context, ZevCmnProgressListener &progress,
                       ZevProgressWindow *window, const std::string &helpFile);
    ~OperationListeners();
    OperationListeners(const OperationListeners &) = delete;
    OperationListeners &operator=(const OperationListeners &) = delete;

private:
    void remove() noexcept;

    ZevArchiveContext &m_context;
    ZevProgressListener &m_progress;
};

} // namespace zev::shell
