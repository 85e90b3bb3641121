// The worker thread of the jobs run under the progress dialog.
#include "shell/worker_job.h"

#include "cmndlg/cmndlg.h"
#include "engine/archive_context.h"
#include "shell/registration.h"

#include <system_error>

namespace zev::shell {

WorkerJob::WorkerJob(ZevPtr<ZevCmnProgressListener> listener) : m_listener(std::move(listener)) {}

WorkerJob::~WorkerJob()
{
    WaitForWorker();
}

void WorkerJob::WaitForWorker()
{
    if (!m_worker.joinable())
        return;
    // Joining its own thread would deadlock, so when the job's last reference is dropped on the
    // worker itself, the thread is detached instead.
    if (m_worker.get_id() == std::this_thread::get_id())
        m_worker.detach();
    else
        m_worker.join();
}

void WorkerJob::Cancel()
{
    if (m_listener)
        m_listener->Cancel();
}

std::int32_t WorkerJob::Start(ZevProgressWindow *window)
{
    if (m_started)
        return kStatusUnexpected;
    m_window = window;
    if (m_listener)
        m_listener->SetWindow(window);
    // The worker's reference is taken before the thread exists and given back on each failure
    // path, so a job that never started holds none.
    m_self = this;
    try {
        m_worker = std::thread([this] { workerMain(); });
        // Set only once the thread is made, so a failed start can be retried.
        m_started = true;
    } catch (const std::system_error &e) {
        m_self.reset();
        return StatusFromError(e.code().value());
    } catch (...) {
        m_self.reset();
        return kStatusFailed;
    }
    return 0;
}

void WorkerJob::workerMain()
{
    std::int32_t result = kStatusFailed;
    try {
        result = Run();
    } catch (...) {
        result = kStatusFailed;
    }
    // Stored before posting OK, so once Join has returned, Result sees the value.
    m_result.store(result);
    // Posting never blocks; a dialog that is gone drops it.
    if (m_window) {
        try {
            // Failures here are swallowed because the worker has nobody left to report to.
            m_window->Post(ProgressEvent{ProgressEvent::kOk, 0, 0, {}});
        } catch (...) {
        }
    }
}

void WorkerJob::Join()
{
    // Joined first, so the worker no longer touches the listener or window when they are released
    // below.
    if (m_worker.joinable())
        m_worker.join();
    if (m_listener)
        m_listener->SetWindow(nullptr);
    m_window.reset();
    // Last: the caller's own reference keeps the job alive past this.
    m_self.reset();
}

OperationListeners::OperationListeners(ZevArchiveContext &context, ZevCmnProgressListener &progress,
                                       ZevProgressWindow *window, const std::string &helpFile)
    : m_context(context), m_progress(progress)
{
    m_context.AddProgressListener(&m_progress);
    try {
        QWidget *owner = window ? window->DialogOwner() : nullptr;
        zevSetDefaultListeners(&m_context, owner, kReplaceHelpId, kPasswordHelpId, kDiskHelpId,
                               helpFile.empty() ? nullptr : helpFile.c_str());
    } catch (...) {
        // A throwing constructor runs no destructor, so the progress listener added above is taken
        // off here before rethrowing.
        remove();
        throw;
    }
}

OperationListeners::~OperationListeners()
{
    remove();
}

void OperationListeners::remove() noexcept
{
    try {
        // Each removal is guarded on its own, so one failing never skips the other.
        m_context.RemoveProgressListener(&m_progress);
    } catch (...) {
        // The context is going away with the job; nothing is left to report to.
    }
    try {
        zevRemoveDefaultListeners(&m_context);
    } catch (...) {
    }
}

} // namespace zev::shell
