// The archive job and its worker thread.
#include "shell/archive_job.h"

#include "cmndlg/cmndlg.h"
#include "engine/archive_context.h"
#include "engine/extract.h"
#include "formats/archive_detect.h"
#include "formats/archive_open.h"
#include "formats/archive_update_open.h"
#include "io/file_system.h"
#include "shell/registration.h"
#include "shell/summary.h"

#include <filesystem>

#include <system_error>

namespace zev::shell {

namespace {

// Kinds of items the job counts before extracting: files (0x10) and folders (0x80).
constexpr std::uint32_t kCountKinds = 0x90;

// Takes the listeners off the context however the operation ends, so they never outlive it.
class ListenerScope {
public:
    ListenerScope(ZevArchiveContext &context, ZevProgressListener &progress)
        : m_context(context), m_progress(progress)
    {
    }
    ~ListenerScope()
    {
        try {
            m_context.RemoveProgressListener(&m_progress);
        } catch (...) {
            // The context is going away with the job; nothing is left to report to.
        }
        try {
            zevRemoveDefaultListeners(&m_context);
        } catch (...) {
        }
    }
    ListenerScope(const ListenerScope &) = delete;
    ListenerScope &operator=(const ListenerScope &) = delete;

private:
    ZevArchiveContext &m_context;
    ZevProgressListener &m_progress;
};

} // namespace

CArchiveJob::CArchiveJob(ZevPtr<ZevCmnProgressListener> listener, ZevString archivePath,
                         ZevString secondPath, ZevBuffer password, int mode, bool emptyArchive,
                         std::string helpFile)
    : m_listener(std::move(listener)), m_archivePath(std::move(archivePath)),
      m_secondPath(std::move(secondPath)), m_password(std::move(password)), m_mode(mode),
      m_emptyArchive(emptyArchive), m_helpFile(std::move(helpFile))
{
}

CArchiveJob::~CArchiveJob()
{
    // The worker holds a reference until Join, so a worker still running here means Join was
    // never called on a job whose count was mishandled; waiting is the only safe choice.
    if (m_worker.joinable()) {
        if (m_worker.get_id() == std::this_thread::get_id())
            m_worker.detach();
        else
            m_worker.join();
    }
    m_password.Wipe();
}

void CArchiveJob::Cancel()
{
    if (m_listener)
        m_listener->Cancel();
}

std::int32_t CArchiveJob::Start(ZevProgressWindow *window)
{
    if (m_started)
        return kStatusUnexpected;
    m_window = window;
    if (m_listener)
        m_listener->SetWindow(window);
    m_self = this;
    try {
        m_worker = std::thread([this] { workerMain(); });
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

void CArchiveJob::workerMain()
{
    std::int32_t result = kStatusFailed;
    try {
        result = Run();
    } catch (...) {
        result = kStatusFailed;
    }
    m_result.store(result);
    // Posting never blocks; a dialog that is gone drops it.
    if (m_window) {
        try {
            m_window->Post(ProgressEvent{ProgressEvent::kOk, 0, 0, {}});
        } catch (...) {
        }
    }
}

void CArchiveJob::Join()
{
    if (m_worker.joinable())
        m_worker.join();
    if (m_listener)
        m_listener->SetWindow(nullptr);
    m_window.reset();
    // Last: the driver's own reference keeps the job alive past this.
    m_self.reset();
}

std::int32_t CArchiveJob::Run()
{
    switch (m_mode) {
    case kExtract:
        return runExtract();
    case kAddFromList:
    case kCreateFromList:
        return runAddOrCreate();
    default:
        return err::kCancelled;
    }
}

std::int32_t CArchiveJob::runAddOrCreate()
{
    try {
        // The whole list is read first: a damaged one adds nothing rather than part of it.
        const ListFile list = ReadListFile(m_secondPath);
        m_listStatus = list.status;
        m_listFaultOffset = list.badOffset;
        if (list.status != ListFile::Status::Ok)
            return err::kCancelled;
        (void)FileSystem();
        const ZevPtr<ZevRootObject> root = CreateRootObject(0, u"brevant");
        const ZevPtr<ZevArchiveContext> context = CreateArchiveContext(root.get());
        context->AddProgressListener(m_listener.get());
        const ListenerScope scope(*context, *m_listener);
        const char *help = m_helpFile.empty() ? nullptr : m_helpFile.c_str();
        QWidget *owner = m_window ? m_window->DialogOwner() : nullptr;
        zevSetDefaultListeners(context.get(), owner, kReplaceHelpId, kPasswordHelpId, kDiskHelpId,
                               help);
        ZevPtr<ZevArchiveOptions> options;
        if (m_password.Size() != 0) {
            if (zevSetDefaultListenerPassword(context.get(), m_password) == dlg_result::kFailed)
                m_passwordNotTaken = true;
            options = CreateArchiveOptions(archive_type::kZip);
            options->SetEncryption(1, 0, 0);
        }
        if (m_mode == kCreateFromList && m_archivePath.View().empty()) {
            m_firstItem = list.names.front();
            const std::u16string desktop = m_emptyArchive ? DesktopFolder() : std::u16string();
            m_archivePath = NewArchiveName(m_firstItem, m_emptyArchive, desktop);
            if (m_emptyArchive && !desktop.empty()) {
                std::error_code ec;
                std::filesystem::create_directories(ZevString(desktop).Utf8(), ec);
            }
        }
        // An existing file is opened as what it is and must be a ZIP archive we can save over;
        // a missing one becomes a new archive only when creating.
        const bool exists = std::filesystem::exists(m_archivePath.Utf8());
        const ZevPtr<ZevWritableArchive> archive = OpenArchiveForUpdate(
            root.get(), context.get(), m_archivePath.c_str(), archive_type::kZip);
        if (archive->Reader() && archive->Reader()->GetType() != archive_type::kZip)
            return err::kCancelled;
        const std::uint32_t state = archive->GetState(false);
        const std::uint32_t needed = exists || m_mode == kAddFromList
                                         ? update_state::kChangeable | update_state::kSaveOver
                                         : update_state::kChangeable;
        if ((state & needed) != needed)
            return err::kCancelled;
        for (const ZevString &name : list.names) {
            archive->AddFile(context.get(), name.c_str(), nullptr, options.get(), nullptr,
                             add_flag::kRecurse | add_flag::kKeepFolder);
            ++m_itemCount;
        }
        // Items that no longer exist add nothing; an archive left as it was is not rewritten,
        // and no empty archive is made.
        if (m_itemCount == 0 || !(archive->GetState(true) & update_state::kModified))
            return err::kCancelled;
        archive->Save(context.get(), nullptr, nullptr);
        return 0;
    } catch (...) {
        return err::kCancelled;
    }
}

std::int32_t CArchiveJob::runExtract()
{
    try {
        (void)FileSystem();
        const ZevPtr<ZevRootObject> root = CreateRootObject(0, u"brevant");
        const ZevPtr<ZevArchiveContext> context = CreateArchiveContext(root.get());
        const std::uint32_t type = DetectArchiveType(root.get(), m_archivePath.c_str(), nullptr);
        if (type == archive_type::kUnknown)
            return err::kCancelled;
        context->AddProgressListener(m_listener.get());
        const ListenerScope scope(*context, *m_listener);
        const char *help = m_helpFile.empty() ? nullptr : m_helpFile.c_str();
        // The questions asked during the operation belong to the progress window: centred on it,
        // kept above it, and answered "cancel" once its user has cancelled.
        QWidget *owner = m_window ? m_window->DialogOwner() : nullptr;
        zevSetDefaultListeners(context.get(), owner, kReplaceHelpId, kPasswordHelpId, kDiskHelpId,
                               help);
        const ZevPtr<ZevArchiveHandle> archive =
            OpenArchive(root.get(), context.get(), m_archivePath.c_str(), type);
        (void)archive->Count(kCountKinds, true);
        archive->Extract(context.get(), u"*", m_secondPath.c_str(), nullptr, nullptr, nullptr,
                         extract_flag::kKeepFolders | extract_flag::kRecursive);
        return 0;
    } catch (const ZevException &e) {
        return e.code;
    } catch (...) {
        return err::kCancelled;
    }
}

} // namespace zev::shell
