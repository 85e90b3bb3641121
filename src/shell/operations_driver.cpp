// The operations driver.
#include "shell/operations_driver.h"

#include "cmndlg/cmndlg.h"
#include "shell/archive_job.h"
#include "shell/brevant_texts.h"
#include "shell/list_file.h"

#include <optional>
#include <sys/stat.h>

namespace zev::shell {

namespace {

// What the job is made with. For an extraction the second path is the destination; for adding
// and creating it is the list file.
struct ExtractionRequest {
    ZevString archivePath;
    ZevString destination;
    ZevBuffer password;
    int mode = CArchiveJob::kExtract;
    bool emptyArchive = false;
};

// The minimum length the password page asks of a password for new entries.
constexpr int kMinimumPasswordLength = 4;

// zevMakeDestinationFromArchive, with a failure that throws read as "no proposal".
std::uint32_t proposeDestination(const ZevString &archivePath, ZevString &destination)
{
    try {
        return zevMakeDestinationFromArchive(archivePath, destination);
    } catch (...) {
        destination = ZevString();
        return dlg_result::kFailed;
    }
}

// The two-page wizard: archive, then destination. "< Précédent" on the destination page goes
// back to the archive page and keeps what was typed as destination. Nothing when a page was left
// any other way.
std::optional<ExtractionRequest> runWizard(ShellUi &ui)
{
    std::u16string archiveText;
    std::u16string destinationText;
    bool destinationTyped = false;
    for (;;) {
        if (ui.ShowChoosePage(ChooseVariant::Archive, false, archiveText) != page_end::kAccepted)
            return std::nullopt;
        ExtractionRequest request;
        request.archivePath = ResolveShellPath(ZevString(archiveText));
        if (!destinationTyped) {
            ZevString proposal;
            proposeDestination(request.archivePath, proposal);
            destinationText = proposal.View();
        }
        const int end = ui.ShowChoosePage(ChooseVariant::Destination, true, destinationText);
        if (end == page_end::kBack) {
            destinationTyped = true;
            continue;
        }
        if (end != page_end::kAccepted)
            return std::nullopt;
        request.destination = ZevString(destinationText);
        return request;
    }
}

// The archive named on the command line: the destination is "-dir=", else the proposal, which
// the user confirms on the destination page when it lies under the documents folder because the
// archive is in a temporary or removable place.
std::optional<ExtractionRequest> commandLineRequest(const CommandLineOptions &options,
                                                    ArgumentVector args, ShellUi &ui)
{
    try {
        ExtractionRequest request;
        request.archivePath = ResolveShellPath(ArchiveArgument(options, args));
        if (options.destinationGiven) {
            request.destination = ResolveShellPath(DestinationArgument(options, args));
            return request;
        }
        const std::uint32_t answer =
            zevMakeDestinationFromArchive(request.archivePath, request.destination);
        if (answer == dlg_result::kSpecialPlace) {
            std::u16string text(request.destination.View());
            if (ui.ShowChoosePage(ChooseVariant::Destination, false, text) != page_end::kAccepted)
                return std::nullopt;
            request.destination = ZevString(text);
        }
        return request;
    } catch (...) {
        ui.ShowMessage(ShellText(text_id::kInternalError), ShellText(text_id::kProductName),
                       ShellUi::Icon::Warning);
        return std::nullopt;
    }
}

// Adding to an archive or creating one from a list file: the password (when the command line
// asked for one), the list file and the archive. An archive named on the command line that exists
// and is empty is left alone: a new archive is made instead, on the desktop.
std::optional<ExtractionRequest> listRequest(RunMode mode, const CommandLineOptions &options,
                                             ArgumentVector args, ShellUi &ui)
{
    ExtractionRequest request;
    if (options.password) {
        std::string password;
        if (ui.ShowPasswordPage(true, kMinimumPasswordLength, false, password) !=
            page_end::kAccepted)
            return std::nullopt;
        if (!password.empty())
            request.password.Assign(password.data(), static_cast<std::uint32_t>(password.size()));
        std::fill(password.begin(), password.end(), '\0');
    }
    try {
        request.destination = ListFileArgument(options, args);
        request.mode = CArchiveJob::kCreateFromList;
        if (mode == RunMode::AddFromList) {
            request.mode = CArchiveJob::kAddFromList;
            request.archivePath = ResolveShellPath(ArchiveArgument(options, args));
            struct stat info {};
            if (::stat(request.archivePath.Utf8().c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
                info.st_size == 0) {
                request.archivePath = ZevString();
                request.emptyArchive = true;
                request.mode = CArchiveJob::kCreateFromList;
            }
        }
        return request;
    } catch (...) {
        ui.ShowMessage(ShellText(text_id::kInternalError), ShellText(text_id::kProductName),
                       ShellUi::Icon::Warning);
        return std::nullopt;
    }
}

// Why a list file could not serve, for its user.
void reportListFault(const CArchiveJob &job, const ZevString &listFile, ShellUi &ui)
{
    std::uint32_t id = 0;
    switch (job.ListStatus()) {
    case ListFile::Status::Ok:
        return;
    case ListFile::Status::CannotOpen:
        id = text_id::kListUnreadable;
        break;
    case ListFile::Status::Empty:
        id = text_id::kListEmpty;
        break;
    case ListFile::Status::Cut:
        id = text_id::kListCut;
        break;
    case ListFile::Status::BadRecord:
        id = text_id::kListDamaged;
        break;
    }
    const std::u16string text =
        FormatNumber(FormatText(ShellText(id), listFile.View()), job.ListFaultOffset());
    ui.ShowMessage(text, ShellText(text_id::kProductName), ShellUi::Icon::Warning);
}

void runAndSummarize(const ZevPtr<ZevCmnProgressListener> &listener,
                     const ExtractionRequest &request, ShellUi &ui, const std::string &helpFile)
{
    const ZevPtr<CArchiveJob> job =
        ZevMake<CArchiveJob>(listener, request.archivePath, request.destination, request.password,
                             request.mode, request.emptyArchive, helpFile);
    const char *help = helpFile.empty() ? nullptr : helpFile.c_str();
    const std::uint32_t shown = zevDisplayProgress(job.get(), 0, nullptr, kProgressHelpId, help);
    // A dialog that ended abnormally may have left the worker running: stop it before waiting.
    if (shown != 0)
        job->Cancel();
    job->Join();
    if (request.mode != CArchiveJob::kExtract) {
        if (job->PasswordNotTaken())
            ui.ShowMessage(ShellText(text_id::kPasswordSetupFailed),
                           ShellText(text_id::kProductName), ShellUi::Icon::Warning);
        reportListFault(*job, request.destination, ui);
        // Whatever the outcome: the program that wrote the list leaves its removal to us.
        DeleteListFile(request.destination);
    }
    ui.ShowSummary(SummaryModel::Make(listener.get(), SummaryModel::Form::Wizard, DesktopFolder()));
}

} // namespace

void RunOperations(RunMode mode, const CommandLineOptions &options, ArgumentVector args,
                   ShellUi &ui, const std::string &helpFile)
{
    try {
        const ZevPtr<ZevCmnProgressListener> listener = zevCreateProgressListener();
        std::optional<ExtractionRequest> request;
        switch (mode) {
        case RunMode::ChooseAndExtract:
            request = runWizard(ui);
            break;
        case RunMode::Extract:
            request = commandLineRequest(options, args, ui);
            break;
        case RunMode::AddFromList:
        case RunMode::CreateFromList:
            request = listRequest(mode, options, args, ui);
            break;
        }
        if (request)
            runAndSummarize(listener, *request, ui, helpFile);
    } catch (...) {
        ui.ShowMessage(ShellText(text_id::kInternalError), ShellText(text_id::kProductName),
                       ShellUi::Icon::Warning);
    }
}

} // namespace zev::shell
