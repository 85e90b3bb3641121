// The terminal dialogs.
#include "cmndlg/terminal_dialogs.h"

#include "cmndlg/dialog_texts.h"
#include "cmndlg/progress_listener.h"
#include "foundation/buffer.h"

#include "platform/terminal/interrupt.h"
#include "platform/terminal/screen.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>

namespace zev::cmndlg {

namespace {

// Reads a password line without echo; false when the input is closed.
bool ReadSecret(ConsoleIo &io, std::u16string_view label, std::u16string &out)
{
    // ReadLine with secret set turns echo off before writing the prompt, so nothing typed after
    // the label shows; the added space keeps the typed text apart from the label.
    std::string line;
    const bool ok = io.ReadLine(line, true, std::u16string(label) + u" ");
    out = ToU16(line);
    // The UTF-8 copy is wiped as soon as it is converted, which leaves `out` as the only copy of
    // the answer; the caller wipes `out` itself.
    SecureZero(line.data(), line.size());
    return ok;
}

// A name or path inside a line: every control character shown, line feeds included.
std::u16string Shown(std::u16string_view name)
{
    return terminal::ForTerminal(name);
}

// Keeps at most kMaxLength characters, as the edit fields do.
void Clip(std::u16string &s)
{
    // A longer answer is cut rather than refused, so the check sees the same text that an edit
    // field would have kept.
    if (s.size() > static_cast<std::size_t>(PasswordModel::kMaxLength))
        s.resize(PasswordModel::kMaxLength);
}

} // namespace

std::uint32_t ConsoleAskForPassword(ConsoleIo &io, const PasswordModel &model, ZevBuffer &password)
{
    // The lock is held for the whole exchange, waits for input included, so neither the progress
    // display nor another dialog can write between the question and its answer.
    auto lock = io.Lock();
    // After a cancel every question answers "cancel" without being asked.
    if (io.Cancelled())
        return PasswordModel::ResultOf(end_id::kCancel);
    io.WriteLine(ui::kPasswordCaption);
    io.WriteLine(std::u16string(ui::kPasswordFor) + u" " + Shown(model.ItemLabel()));
    io.WriteLine(Text(text_id::kPasswordHint));
    for (;;) {
        std::u16string p, c;
        if (!ReadSecret(io, ui::kPasswordLabel, p))
            return PasswordModel::ResultOf(end_id::kCancel);
        // The button words are compared before the escape below is removed, so typing "!!tout"
        // gives the password "!tout" and not Skip All.
        if (p == u"!ignorer")
            return PasswordModel::ResultOf(end_id::kSkip);
        if (p == u"!tout")
            return PasswordModel::ResultOf(end_id::kSkipAll);
        if (p == u"!annuler")
            return PasswordModel::ResultOf(end_id::kCancel);
        // Only one leading '!' is dropped, so "!!x" becomes "!x" and "!!!x" becomes "!!x"; a
        // single "!x" that names no button stays as typed.
        if (p.size() >= 2 && p[0] == u'!' && p[1] == u'!')
            p.erase(0, 1);
        Clip(p);
        // An empty password skips the confirmation, and `c` then reaches CheckOk empty.
        if (model.ShowsConfirmation() && !p.empty()) {
            if (!ReadSecret(io, ui::kConfirmLabel, c)) {
                // The end-of-loop wipe is not reached on this return, so `p` is wiped here.
                SecureZero(p.data(), p.size() * sizeof(char16_t));
                return PasswordModel::ResultOf(end_id::kCancel);
            }
            if (c.size() >= 2 && c[0] == u'!' && c[1] == u'!')
                c.erase(0, 1);
            Clip(c);
        }
        const PasswordModel::Check check = model.CheckOk(p, c);
        if (check.accepted) {
            // The buffer receives UTF-8 bytes; an accepted empty password frees the buffer instead
            // of assigning zero bytes.
            const std::string bytes = ToUtf8(p);
            password.Wipe();
            if (bytes.empty())
                password.Free();
            else
                password.Assign(bytes.data(), static_cast<std::uint32_t>(bytes.size()));
            SecureZero(const_cast<char *>(bytes.data()), bytes.size());
        }
        SecureZero(p.data(), p.size() * sizeof(char16_t));
        SecureZero(c.data(), c.size() * sizeof(char16_t));
        if (check.accepted)
            return PasswordModel::ResultOf(end_id::kOk);
        // After a refused check the model's message is written and the password prompt repeats.
        io.WriteLine(check.message);
    }
}

std::uint32_t ConsoleAskForDisk(ConsoleIo &io, const DiskModel &model, ZevString &location)
{
    auto lock = io.Lock();
    // The disk question ends with 3 on a cancel, on a closed input and on "!annuler", and with 0
    // when a location is accepted.
    if (io.Cancelled())
        return 3;
    io.WriteLine(ui::kDiskCaption);
    io.WriteLine(model.Prompt());
    // The proposal is taken once, so an empty answer always means the location passed in, even
    // after refused tries.
    const std::u16string proposal(location.View());
    for (;;) {
        io.Write(ui::kLocationLabel);
        // For example, with the proposal "/mnt/a" the prompt reads as the label, then " [/mnt/a]
        // ".
        io.Write(proposal.empty() ? u" " : u" [" + Shown(proposal) + u"] ");
        std::string line;
        if (!io.ReadLine(line, false))
            return 3;
        std::u16string answer = ToU16(line);
        if (answer == u"!annuler")
            return 3;
        if (answer.empty())
            answer = proposal;
        // A refused answer gets no message; the prompt is simply shown again.
        if (DiskModel::OkEnabled(answer)) {
            location = ZevString(DiskModel::Accepted(answer));
            return 0;
        }
    }
}

std::uint32_t ConsoleConfirmReplace(ConsoleIo &io, ReplaceModel &model, ZevString &newName)
{
    auto lock = io.Lock();
    // 4 is no answer of the dialog's own: the default listener reads it as "cancel".
    constexpr std::uint32_t kCancelAnswer = 4;
    // The cancel check runs on every round, so a cancel made by another thread stops the question
    // at its next display, in either mode.
    for (;;) {
        if (io.Cancelled())
            return kCancelAnswer;
        if (!model.RenameMode()) {
            io.WriteLine(model.Title());
            io.WriteLine(Shown(model.FolderText()));
            io.WriteLine(u"  " + Shown(model.ItemName()));
            io.WriteLine(model.Question());
            io.WriteLine(model.ExistingInfo());
            io.WriteLine(model.Complement());
            io.WriteLine(model.IncomingInfo());
            io.Write(Text(text_id::kReplaceKeys));
            std::string line;
            if (!io.ReadLine(line, false))
                return io.Cancelled() ? kCancelAnswer : 7;
            // Only the first word counts: "o please" gives "o". An empty line gives an empty key,
            // and the question is shown again.
            const std::string key = line.substr(0, line.find_first_of(" \t"));
            if (key == "o" || key == "O")
                return 5;
            if (key == "t" || key == "T")
                return 6;
            if (key == "n" || key == "N")
                return 7;
            if (key == "j" || key == "J")
                return 8;
            // Any other key, and the 'm' key after switching to rename mode, shows the question
            // again.
            if (key == "m" || key == "M")
                model.ToggleRenameMode();
            continue;
        }
        io.WriteLine(model.Title());
        io.WriteLine(model.Question());
        // The current name is shown in brackets, but unlike the disk prompt an empty answer does
        // not take it.
        io.Write(u"[" + Shown(model.ItemName()) + u"] ");
        std::string line;
        if (!io.ReadLine(line, false))
            return io.Cancelled() ? kCancelAnswer : 7;
        const std::u16string typed = ToU16(line);
        if (typed.empty()) {
            // An empty answer goes back to the question, as "Remplacer..." does.
            model.ToggleRenameMode();
            continue;
        }
        // A name the model refuses asks again, still in rename mode, with no message.
        if (model.RenameAcceptable(typed)) {
            io.WriteLine(model.Complement());
            newName = ZevString(model.NewName(typed));
            return 9;
        }
    }
}

std::uint32_t ConsoleBrowseForArchive(ConsoleIo &io, std::u16string_view title,
                                      const std::string &startFolder, ZevString &path)
{
    auto lock = io.Lock();
    io.WriteLine(title);
    for (;;) {
        io.Write(u"> ");
        std::string line;
        // Here an empty line cancels, unlike the password and disk prompts.
        if (!io.ReadLine(line, false) || line.empty() || line == "!annuler")
            return 3;
        std::filesystem::path chosen(line);
        // With an empty startFolder a relative answer stays relative to the process's working
        // folder.
        if (chosen.is_relative() && !startFolder.empty())
            chosen = std::filesystem::path(startFolder) / chosen;
        std::error_code ec;
        // The error_code overload does not throw; a missing path, a folder or an error all give
        // false and lead to the message.
        if (std::filesystem::is_regular_file(chosen, ec)) {
            // lexically_normal removes "." and ".." from the text without following links.
            path = ZevString::FromUtf8(chosen.lexically_normal().string());
            return 0;
        }
        io.WriteLine(FormatText(text_id::kFileMissing, {Shown(ToU16(chosen.string()))}));
    }
}

void ConsoleShowAbout(ConsoleIo &io, const ConsoleAbout &about)
{
    auto lock = io.Lock();
    io.WriteLine(about.title);
    io.WriteLine(about.text);
    // With neither button, the text is written and nothing is read.
    if (!about.layout.licenceButton && !about.layout.checkButton)
        return;
    for (;;) {
        std::u16string keys;
        if (about.layout.checkButton)
            keys += Text(text_id::kCheckVersionKey);
        if (about.layout.licenceButton)
            keys += Text(text_id::kLicenceKey);
        io.Write(keys + std::u16string(Text(text_id::kCloseHint)) + u" : ");
        std::string line;
        if (!io.ReadLine(line, false) || line.empty())
            return;
        if ((line == "l" || line == "L") && about.layout.licenceButton) {
            io.WriteLine(std::u16string(ui::kLicence.substr(1)) + u" : " + about.licenceTarget);
        } else if ((line == "v" || line == "V") && about.layout.checkButton) {
            std::u16string page;
            // Without a check function the result is 4. The page is written only when the message
            // offers one and IsWebAddress accepts it.
            const std::uint32_t result = about.check ? about.check(page) : 4;
            const VersionMessage message = VersionMessageFor(result);
            io.WriteLine(std::u16string(Text(message.captionId)) + u" : " +
                         std::u16string(Text(message.textId)));
            if (message.offersPage && IsWebAddress(page))
                io.WriteLine(Shown(page));
        }
    }
}

void ConsoleRunProgress(ConsoleIo &io, CZevAction &action, std::uint32_t style)
{
    std::mutex lock;
    std::condition_variable ready;
    // Events may be posted from another thread, so the sink appends them under `lock` and this
    // loop takes them under the same lock.
    std::deque<ProgressEvent> queue;
    auto sink = ZevMake<ProgressSink>([&](const ProgressEvent &event) {
        {
            std::lock_guard guard(lock);
            queue.push_back(event);
        }
        ready.notify_one();
    });
    // The sink's callback refers to these locals; detaching it in a destructor covers every way
    // out, the early return after a failed Start included.
    struct DetachOnExit {
        ProgressSink &sink;
        ~DetachOnExit() { sink.Detach(); }
    } detach{*sink};

    // Ctrl-C does what "Annuler" does in the window; a second one ends the process.
    const terminal::InterruptCatcher interrupt;
    // Resume clears a cancel left over from earlier work before this action starts; ResumeOnExit
    // clears this action's cancel afterwards, so later questions are asked again.
    io.Resume();
    struct ResumeOnExit {
        ConsoleIo &io;
        ~ResumeOnExit() { io.Resume(); }
    } resume{io};
    bool cancelled = false;
    // Cancel runs at most once: it stops the action and ends any question the worker thread is
    // waiting on.
    auto cancel = [&] {
        if (cancelled)
            return;
        cancelled = true;
        action.Cancel();
        io.Cancel();
    };

    if (action.Start(sink.get()) < 0)
        return;

    const bool small = style == 2;
    std::u16string phaseText, itemText;
    std::int32_t phasePercent = 0, itemPercent = 0;
    // For example, percent 45 over 10 cells gives 45 * 10 / 100 = 4 '#' then 6 '.', and the number
    // padded to three places: "[####......]  45%".
    auto barOf = [](std::int32_t percent, std::int32_t cells) {
        std::u16string bar(static_cast<std::size_t>(cells), u'.');
        for (std::int32_t i = 0; i < percent * cells / 100 && i < cells; ++i)
            bar[static_cast<std::size_t>(i)] = u'#';
        std::u16string number = Number(static_cast<std::uint64_t>(percent));
        number.insert(0, 3 - std::min<std::size_t>(number.size(), 3), u' ');
        return u"[" + bar + u"] " + number + u"%";
    };
    for (;;) {
        ProgressEvent event;
        {
            std::unique_lock guard(lock);
            // Woken now and then to see a Ctrl-C, which only raises a flag.
            while (queue.empty()) {
                ready.wait_for(guard, std::chrono::milliseconds(50));
                if (terminal::InterruptCatcher::Interrupted() && !cancelled) {
                    // The queue lock is released while cancel runs, so the sink can still push
                    // events in the meantime.
                    guard.unlock();
                    cancel();
                    guard.lock();
                }
            }
            event = std::move(queue.front());
            queue.pop_front();
        }
        // Only OK ends the loop; after a cancel, events are still drained until the action posts
        // it.
        if (event.kind == ProgressEvent::kOk)
            break;
        if (event.kind == ProgressEvent::kCancel) {
            // The display ends before the work: cancel it and wait for its OK, so that no
            // question is left waiting for this terminal.
            cancel();
            continue;
        }
        auto percentOf = [](const ProgressEvent &e) {
            // An end report comes with an empty range: the bar is then full.
            if (e.range <= 0)
                return 100;
            // For example, position 3 of range 8 gives 300 / 8 = 37 percent.
            return std::clamp(e.position * 100 / e.range, 0, 100);
        };
        // Only the terminal lock is held while writing; the queue lock is already released, so the
        // sink is not blocked.
        auto out = io.Lock();
        switch (event.kind) {
        case ProgressEvent::kPhaseText:
            phaseText = event.text;
            // Phase texts become plain lines without a terminal or in small style; item texts do
            // so only without a terminal in the full style.
            if (!io.Terminal() || small)
                io.WriteLine(Shown(phaseText));
            break;
        case ProgressEvent::kItemText:
            itemText = event.text;
            if (!io.Terminal() && !small)
                io.WriteLine(u"  " + Shown(itemText));
            break;
        case ProgressEvent::kPhaseBar:
            phasePercent = percentOf(event);
            break;
        case ProgressEvent::kItemBar:
            itemPercent = percentOf(event);
            break;
        default:
            break;
        }
        // The bar line is redrawn after every event, text and bar events alike.
        if (io.Terminal() && !small) {
            // Narrow terminals get shorter bars; ShowBar cuts the rest to the width.
            const int columns = io.Columns();
            // For example, 80 columns give 10 cells per bar.
            const std::int32_t cells = columns >= 100 ? 20 : columns >= 60 ? 10 : 5;
            const std::u16string bars =
                barOf(phasePercent, cells) + u" " + barOf(itemPercent, cells) + u" ";
            // A text too long keeps its end, where the item's own name is.
            std::u16string text = Shown(itemText.empty() ? phaseText : itemText);
            // Room left for the text: columns - 1 minus the bars' width, never below 0. At 80
            // columns each bar is 17 wide, so the bars take 36 and room is 79 - 36 = 43.
            const std::size_t room =
                static_cast<std::size_t>(std::max(columns - 1, 0)) -
                std::min<std::size_t>(terminal::DisplayWidth(bars),
                                      static_cast<std::size_t>(std::max(columns - 1, 0)));
            if (terminal::DisplayWidth(text) > room)
                text = room > 1 ? u"\u2026" + terminal::FitWidthTail(text, room - 1) : u"";
            io.ShowBar(bars + text);
        }
    }
    // Once OK arrives, the bar line is wiped under the lock, so later output starts on a clean
    // line.
    auto out = io.Lock();
    io.ClearBar();
}

} // namespace zev::cmndlg
