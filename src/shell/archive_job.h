// The archive job: one operation of the engine (extraction, adding or creating from a list file)
// run on a worker thread while the progress dialog is up.
#pragma once

#include "cmndlg/progress.h"
#include "foundation/buffer.h"
#include "foundation/utf16_string.h"
#include "shell/list_file.h"
#include "shell/worker_job.h"

#include <cstdint>
#include <string>

namespace zev::shell {

class CArchiveJob final : public WorkerJob {
public:
    enum Mode : int { kAddFromList = 1, kCreateFromList = 2, kExtract = 3 };

    // `secondPath` is the destination folder of an extraction, or the list file of add and
    // create. `password` (bytes, empty for none) encrypts what add and create write.
    CArchiveJob(ZevPtr<ZevCmnProgressListener> listener, ZevString archivePath,
                ZevString secondPath, ZevBuffer password, int mode, bool emptyArchive,
                std::string helpFile);
    ~CArchiveJob() override;

    // The operation itself. Extraction: 0, the code of the ZevException that ended it, or 4 for
    // an unknown archive type or any other exception. Adding and creating: 0 once the archive is
    // saved, else 4 (nothing saved). Runs on the worker; callable directly in tests.
    std::int32_t Run() override;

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

    ZevString m_archivePath;
    ZevString m_secondPath;
    ZevBuffer m_password;
    int m_mode;
    bool m_emptyArchive;
    std::string m_helpFile;
    ListFile::Status m_listStatus = ListFile::Status::Ok;
    std::uint64_t m_listFaultOffset = 0;
    ZevString m_firstItem;
    std::uint64_t m_itemCount = 0;
    bool m_passwordNotTaken = false;
};

} // namespace zev::shell
