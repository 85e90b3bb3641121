// The operations driver.
#include "shell/operations_driver.h"

#include "cmndlg/cmndlg.h"
#include "shell/archive_job.h"
#include "shell/brevant_texts.h"

#include <optional>

namespace zev::shell {

namespace {

struct ExtractionRequest {
    ZevString archivePath;
    ZevString destination;
};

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

void runAndSummarize(const ZevPtr<ZevCmnProgressListener> &listener,
                     const ExtractionRequest &request, ShellUi &ui, const std::string &helpFile)
{
    const ZevPtr<CArchiveJob> job =
        ZevMake<CArchiveJob>(listener, request.archivePath, request.destination, ZevBuffer(),
                             CArchiveJob::kExtract, false, helpFile);
    const char *help = helpFile.empty() ? nullptr : helpFile.c_str();
    const std::uint32_t shown = zevDisplayProgress(job.get(), 0, nullptr, kProgressHelpId, help);
    // A dialog that ended abnormally may have left the worker running: stop it before waiting.
    if (shown != 0)
        job->Cancel();
    job->Join();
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
            // Not offered by this version: say so, and leave the list file where it is.
            ui.ShowMessage(ShellText(text_id::kModeNotAvailable), ShellText(text_id::kProductName),
                           ShellUi::Icon::Warning);
            return;
        }
        if (request)
            runAndSummarize(listener, *request, ui, helpFile);
    } catch (...) {
        ui.ShowMessage(ShellText(text_id::kInternalError), ShellText(text_id::kProductName),
                       ShellUi::Icon::Warning);
    }
}

} // namespace zev::shell
