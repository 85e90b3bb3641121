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

} // namespace

CArchiveJob::CArchiveJob(ZevPtr<ZevCmnProgressListener> listener, ZevString archivePath,
                         ZevString secondPath, ZevBuffer password, int mode, bool emptyArchive,
                         std::string helpFile)
    : WorkerJob(std::move(listener)), m_archivePath(std::move(archivePath)),
      m_secondPath(std::move(secondPath)), m_password(std::move(password)), m_mode(mode),
      m_emptyArchive(emptyArchive), m_helpFile(std::move(helpFile))
{
}

CArchiveJob::~CArchiveJob()
{
    WaitForWorker();
    m_password.Wipe();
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
        const OperationListeners listeners(*context, *m_listener, m_window.get(), m_helpFile);
        ZevPtr<ZevArchiveOptions> options = CreateArchiveOptions(archive_type::kZip);
        // Every link to a file goes in with its data: other archivers, and an extraction that
        // does not follow hard links, would make an empty file of a hard-link entry.
        options->SetExtractFlags(options->GetExtractFlags() | extract_option::kFollowHardLinks);
        if (m_password.Size() != 0) {
            if (zevSetDefaultListenerPassword(context.get(), m_password) == dlg_result::kFailed)
                m_passwordNotTaken = true;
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
        const OperationListeners listeners(*context, *m_listener, m_window.get(), m_helpFile);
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
