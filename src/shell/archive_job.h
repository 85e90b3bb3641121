// The archive job: one operation of the engine run on a worker thread while the progress dialog
// is up.
//
// The progress dialog starts the job on its own thread; the worker runs the operation, reports
// through the progress listener and, whatever happened, posts OK to the dialog, which then ends.
// The reference counts of the job, the listener and the dialog's window are plain integers, so
// the worker never changes them: the references the running worker needs are taken in Start and
// given back in Join, both on the thread that shows the dialog.
#pragma once

#include "cmndlg/progress.h"
#include "foundation/buffer.h"
#include "foundation/utf16_string.h"
#include "shell/list_file.h"

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>

namespace zev::shell {

// Status codes of Start.
constexpr std::int32_t kStatusUnexpected = static_cast<std::int32_t>(0x8000FFFFu); // E_UNEXPECTED
constexpr std::int32_t kStatusFailed = static_cast<std::int32_t>(0x80004005u);     // E_FAIL

// Help context ids of the dialogs the default listeners show during an operation.
constexpr std::uint32_t kReplaceHelpId = 27;
constexpr std::uint32_t kPasswordHelpId = 14;
constexpr std::uint32_t kDiskHelpId = 30;
constexpr std::uint32_t kProgressHelpId = 31;

class CArchiveJob : public ZevImpl<CZevAction> {
public:
    enum Mode : int { kAddFromList = 1, kCreateFromList = 2, kExtract = 3 };

    // `secondPath` is the destination folder of an extraction, or the list file of add and
    // create. `password` (bytes, empty for none) encrypts what add and create write.
    CArchiveJob(ZevPtr<ZevCmnProgressListener> listener, ZevString archivePath,
                ZevString secondPath, ZevBuffer password, int mode, bool emptyArchive,
                std::string helpFile);
    ~CArchiveJob() override;

    // The job answers no interface by number.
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

    // The operation itself. Extraction: 0, the code of the ZevException that ended it, or 4 for
    // an unknown archive type or any other exception. Adding and creating: 0 once the archive is
    // saved, else 4 (nothing saved). Runs on the worker; callable directly in tests.
    std::int32_t Run();

    // Run's result once Join has returned.
    std::int32_t Result() const { return m_result.load(); }

    // After an add or create, once Join has returned: what the list reader found, the first
    // listed item, how many items went to the engine, the archive written (its name may have
    // been made from the first item), and whether the password could not be handed to the
    // default password listener (the files then went in without encryption).
    ListFile::Status ListStatus() const { return m_listStatus; }
    std::uint64_t ListFaultOffset() const { return m_listFaultOffset; }
    const ZevString &FirstItem() const { return m_firstItem; }
    std::uint64_t ItemCount() const { return m_itemCount; }
    const ZevString &ArchivePath() const { return m_archivePath; }
    bool PasswordNotTaken() const { return m_passwordNotTaken; }

private:
    std::int32_t runExtract();
    std::int32_t runAddOrCreate();
    void workerMain();

    ZevPtr<ZevCmnProgressListener> m_listener;
    ZevString m_archivePath;
    ZevString m_secondPath;
    ZevBuffer m_password;
    int m_mode;
    bool m_emptyArchive;
    std::string m_helpFile;

    ZevPtr<ZevProgressWindow> m_window;
    ZevPtr<CArchiveJob> m_self; // the worker's reference
    std::thread m_worker;
    bool m_started = false; // a job runs once
    std::atomic<std::int32_t> m_result{0};

    ListFile::Status m_listStatus = ListFile::Status::Ok;
    std::uint64_t m_listFaultOffset = 0;
    ZevString m_firstItem;
    std::uint64_t m_itemCount = 0;
    bool m_passwordNotTaken = false;
};

} // namespace zev::shell
