// The zev tool's commands.
#include "cli/zev_commands.h"
#include "cli/zev_strong_options.h"

#include "foundation/code_page.h"

#include "engine/archive_context.h"
#include "engine/extract.h"
#include "engine/item_list.h"
#include "formats/archive_open.h"
#include "io/file_system.h"
#include "platform/terminal/echo_off.h"
#include "zip/zip_volume_stream.h"

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <csignal>
#include <ctime>
#include <map>
#include <optional>
#include <poll.h>
#include <string>
#include <unistd.h>
#include <unordered_set>
#include <vector>

namespace zev::cli {
namespace {

// Set by the SIGINT handler: a handler may touch nothing but such a flag, so it is the one piece
// of process-wide state of the tool. Listeners turn it into the engine's cancel answer.
volatile std::sig_atomic_t g_interrupted = 0;

// Installed for SIGINT, and for SIGTERM when asked, by InterruptCatcher. It only stores into the
// sig_atomic_t flag. SA_RESETHAND puts the default action back after the first signal, so a second
// Ctrl-C ends the process.
extern "C" void onInterrupt(int)
{
    g_interrupted = 1;
}

// Polled by every listener and by readLine. Only the InterruptCatcher constructor clears the flag,
// so once set it stays set until the next catcher is built, and every later callback answers
// cancel.
bool interrupted() noexcept
{
    return g_interrupted != 0;
}

// Converts an engine string to UTF-8; a null pointer gives the empty string.
std::string utf8(const char16_t *text)
{
    return text ? ZevString(text).Utf8() : std::string();
}

// Names and texts from an archive, escaped for the terminal.
std::string shown(const char16_t *text)
{
    return EscapeControls(utf8(text));
}

// A null item gives the empty string. OnBegin stores that for a signature with no item, and the
// report later prints it as the archive's directory.
std::string fullName(ZevItem *item)
{
    ZevString name;
    if (item)
        item->GetName(name, 0, true);
    return name.Utf8();
}

// Reads one line from `in`; false at the end of the input or once Ctrl-C was pressed. The
// descriptor is read directly, a byte at a time, and waited on in short slices: a Ctrl-C that
// comes just before the wait begins must not leave the prompt waiting for ever.
bool readLine(std::FILE *in, std::string &line)
{
    line.clear();
    const int fd = fileno(in);
    bool any = false;
    for (;;) {
        // Checked before each wait, so a Ctrl-C that arrived between two slices ends the read at
        // once.
        if (interrupted())
            return false;
        pollfd ready{fd, POLLIN, 0};
        // Waits at most 200 ms. A flag set while no input arrives is therefore seen within one
        // slice, even when the signal did not interrupt poll.
        const int polled = ::poll(&ready, 1, 200);
        // A timeout, or a poll cut short by a signal, loops back to the flag check. Any other poll
        // error falls through with n set to -1.
        if (polled == 0 || (polled < 0 && errno == EINTR))
            continue;
        char c = 0;
        // When poll failed for another reason, read is not tried; n = -1 ends the read on the next
        // check.
        const ssize_t n = polled < 0 ? -1 : ::read(fd, &c, 1);
        if (n < 0 && errno == EINTR)
            continue;
        // End of input or a read error. A last line without a newline still counts as read, an
        // empty input does not. For example, "abc" then EOF returns true with line "abc"; EOF at
        // once returns false.
        if (n <= 0)
            return any && !interrupted();
        any = true;
        if (c == '\n')
            break;
        // Carriage returns are dropped, so a line ending in CR LF gives the same text as one
        // ending in LF.
        if (c != '\r')
            line.push_back(c);
    }
    // Even a complete line is refused when Ctrl-C came while it was typed.
    return !interrupted();
}

// Reports progress and collects each item's outcome. Once Ctrl-C was pressed every answer is
// the engine's cancel.
class CliProgress final : public ZevImpl<ZevProgressListener> {
public:
    // m_bar decides whether OnProgress draws anything; m_testing only picks the bar's verb.
    CliProgress(std::FILE *err, bool bar, bool testing) : m_err(err), m_bar(bar), m_testing(testing)
    {
    }

    // One decompressed entry and its final result: 0 on success, otherwise the decompress error or
    // the first check failure seen for that entry.
    struct Outcome {
        std::string name;
        std::int32_t result = 0;
    };

    // A signature's verdict as the reports gave it.
    struct SignatureVerdict {
        std::string item; // empty: the archive's directory
        std::string signer;
        // Stays -1 until the verification step reports. The report prints "valid" only for 0, so a
        // missing verification report shows as INVALID.
        std::int32_t verified = -1; // 0 verified, else the failure
        // Stays -1 until the chain step reports; any value but 0 is printed as not trusted.
        std::int32_t chain = -1;    // 0 trusted, else the chain's error status
        bool noSigner = false;
    };

    // The low 16 bits of operation carry the operation code. The first signature step opens a new
    // verdict, which later signature ends update through signatures.back(). A decompress begin
    // records the entry's name and clears the check failure left by the previous entry.
    std::int32_t OnBegin(ZevObject *, ZevObject *item, std::int32_t operation, const char16_t *text,
                         std::uint64_t) override
    {
        if ((operation & 0xFFFF) == op::kSignatureFirst) {
            ZevItem *entry = ZevQuery<ZevItem>(item);
            // A begin without an item is the directory's signature and is stored with an empty
            // name; text holds the signer.
            signatures.push_back({entry ? fullName(entry) : std::string(), utf8(text)});
        }
        if ((operation & 0xFFFF) == op::kDecompress && item) {
            m_current = fullName(ZevQuery<ZevItem>(item));
            m_checkFailure = 0;
        }
        return answer();
    }

    // Counts and byte progress are used only when the bar is on, but every call still returns the
    // cancel answer. The extract code is compared after masking; the transfer code is compared
    // with the whole operation value.
    std::int32_t OnProgress(ZevObject *, ZevObject *, std::int32_t operation, const char16_t *,
                            std::uint64_t done, std::uint64_t total) override
    {
        if (!m_bar)
            return answer();
        if ((operation & 0xFFFF) == op::kExtract) {
            m_itemsDone = done;
            m_itemsTotal = total;
        } else if (operation == op::kTransfer) {
            drawBar(done, total);
        }
        return answer();
    }

    // Dispatches on the masked code, and every branch returns at once. Decompress is handled last:
    // the CRC, authenticity and signature ends of the same entry have already stored their failure
    // in m_checkFailure by then.
    std::int32_t OnEnd(ZevObject *, ZevObject *item, std::int32_t operation, const char16_t *text,
                       std::int32_t result) override
    {
        const std::int32_t code = operation & 0xFFFF;
        // A cancel is not stored as a load failure, so an interrupted load is not reported as a
        // partly read archive.
        if (code == op::kLoadDirectory) {
            // A reader that kept what it could read (a cut tar, say) still says so here.
            if (result != 0 && result != err::kCancelled)
                loadFailure = result;
            return answer();
        }
        if (code == op::kNameChanged) {
            // The entry is known under another name than the one it has in the archive.
            const std::string now = fullName(ZevQuery<ZevItem>(item));
            const std::string before = utf8(text);
            // The bar shares the terminal line with the warning, so it is wiped before the warning
            // is printed.
            clearBar();
            if (!now.empty() && now != before)
                std::fprintf(m_err, "zev: warning: %s is shown as %s\n",
                             EscapeControls(before).c_str(), EscapeControls(now).c_str());
            else
                std::fprintf(m_err, "zev: warning: the name %s was changed\n",
                             EscapeControls(before.empty() ? now : before).c_str());
            return answer();
        }
        // Signature ends are ignored when no OnBegin opened a verdict. A step between the first
        // and last codes matters only when its result is 1105, which marks the verdict as having
        // no signer.
        if (code >= op::kSignatureFirst && code <= op::kSignatureLast && !signatures.empty()) {
            // An untrusted or unknown signer is told, not counted as damage; a signature that
            // does not verify fails the entry.
            SignatureVerdict &v = signatures.back();
            // kSignatureFirst + 1 carries the verification result; kSignatureLast carries the
            // chain status.
            if (code == op::kSignatureFirst + 1)
                v.verified = result;
            else if (code == op::kSignatureLast)
                v.chain = result;
            else if (result == 1105)
                v.noSigner = true;
            // Only a failed verification becomes the entry's failure, not an untrusted chain, and
            // only the entry's first failure is kept.
            if (code == op::kSignatureFirst + 1 && result != 0 && m_checkFailure == 0)
                m_checkFailure = result;
            return answer();
        }
        // These checks end before the decompress end. Keeping the first failure lets a decompress
        // that returned 0 still be recorded as failed: CRC result 1002 followed by decompress
        // result 0 gives outcome 1002.
        if (code == op::kCrcCheck || code == op::kAuthenticity) {
            if (result != 0 && m_checkFailure == 0)
                m_checkFailure = result;
            return answer();
        }
        if (code == op::kDecompress && item) {
            clearBar();
            // A decompress error wins over a check failure; with result 0 the outcome is the
            // stored check failure, or 0.
            std::int32_t outcome = result != 0 ? result : m_checkFailure;
            // A folder that succeeded returns before being recorded; a folder that failed is still
            // listed among the outcomes.
            if (ZevItem *it = ZevQuery<ZevItem>(item);
                it && (it->GetProperties() & item_prop::kFolder) && outcome == 0)
                return answer(); // folders are not counted as entries of their own
            // m_current is empty when no decompress begin named this item, so the name is then
            // asked from the item itself.
            outcomes.push_back(
                {m_current.empty() ? fullName(ZevQuery<ZevItem>(item)) : m_current, outcome});
            m_current.clear();
        }
        return answer();
    }

    // Public so prompts and the final error messages can wipe the bar before they write on the
    // same terminal line.
    void ClearBar() { clearBar(); }

    std::vector<Outcome> outcomes;
    std::vector<SignatureVerdict> signatures;
    // Set only by the directory-loading end. RunCommand reads it after opening and again after
    // extraction, to tell damage found early from damage found later.
    std::int32_t loadFailure = 0; // the result the archive's loading ended with

private:
    // Every callback of the three listeners returns this or checks the flag itself, so Ctrl-C
    // becomes a cancel at the engine's next callback.
    static std::int32_t answer() { return interrupted() ? kAnswerCancel : 0; }

    // The bar is 30 cells: filled = done * 30 / total, capped at 30, and an unknown total draws it
    // full. For example, 5 MB done of 20 MB gives 7 hashes and 23 spaces.
    void drawBar(std::uint64_t done, std::uint64_t total)
    {
        const int width = 30;
        const int filled =
            total ? static_cast<int>(std::min<std::uint64_t>(done * width / total, width)) : width;
        const std::string name = EscapeControls(m_current);
        // Names longer than 40 bytes keep their last 37 bytes behind "...", so the name part never
        // exceeds 40 bytes.
        const std::string tail = name.size() > 40 ? "..." + name.substr(name.size() - 37) : name;
        // Until the first item's count arrives the total is unknown: no "1/0". An archive
        // listed while it is extracted tells no total at all: the items done are shown alone.
        std::string count;
        // With a total, the count shows the item being worked on, done + 1 capped at the total: 3
        // done of 10 shows 4/10, and 10 of 10 shows 10/10.
        if (m_itemsTotal)
            count = std::to_string(std::min(m_itemsDone + 1, m_itemsTotal)) + "/" +
                    std::to_string(m_itemsTotal) + " ";
        else if (m_itemsDone)
            count = std::to_string(m_itemsDone) + " ";
        // %.*s takes the first `filled` hashes of the 30-character literal and %*s pads the rest
        // with spaces. \r returns to the line start, and ESC [K erases whatever a longer earlier
        // line left behind.
        std::fprintf(m_err, "\r%s [%.*s%*s] %s%s\x1b[K", m_testing ? "testing" : "extracting",
                     filled, "##############################", width - filled, "", count.c_str(),
                     tail.c_str());
        std::fflush(m_err);
        // Marks that the line holds a bar, so clearBar erases only when something was drawn.
        m_drawn = true;
    }
    void clearBar()
    {
        if (m_drawn) {
            std::fputs("\r\x1b[K", m_err);
            m_drawn = false;
        }
    }

    std::FILE *m_err;
    bool m_bar;
    bool m_testing;
    bool m_drawn = false;
    std::string m_current;
    std::int32_t m_checkFailure = 0;
    std::uint64_t m_itemsDone = 0;
    std::uint64_t m_itemsTotal = 0;
};

// Gives the passwords of the command line in turn, then asks on the terminal, else skips.
class CliPasswords final : public ZevImpl<ZevPasswordListener> {
public:
    // Keeps its own copy of the passwords, which the destructor wipes.
    CliPasswords(std::vector<std::string> passwords, std::FILE *in, std::FILE *err,
                 bool interactive)
        : m_passwords(std::move(passwords)), m_in(in), m_err(err), m_interactive(interactive)
    {
    }
    // Overwrites each stored password's bytes before the strings free their memory.
    ~CliPasswords() override
    {
        for (auto &p : m_passwords)
            SecureZero(p.data(), p.size());
    }

    // attempt counts the engine's tries for one item. Attempts 0 to n-1 use the n command-line
    // passwords in order; later attempts go to the terminal. With -p a -p b, attempt 0 gives a,
    // attempt 1 gives b, and attempt 2 prompts or skips.
    std::int32_t GetPassword(ZevObject *, const char16_t *itemName, std::int32_t, std::int32_t,
                             std::int32_t attempt, ZevBuffer &password, void *) override
    {
        if (interrupted())
            return kAnswerCancel;
        if (attempt >= 0 && static_cast<std::size_t>(attempt) < m_passwords.size()) {
            const std::string &p = m_passwords[static_cast<std::size_t>(attempt)];
            // An empty password is handed over as a null pointer with length 0.
            password.Assign(p.empty() ? nullptr : p.data(), static_cast<std::uint32_t>(p.size()));
            return 0;
        }
        // Without a terminal, running out of passwords skips the item. extractOrTest turns a
        // nonzero skipped count into kExitItemsFailed.
        if (!m_interactive) {
            ++skipped;
            return kAnswerSkip;
        }
        // Echo goes off before the prompt shows: nothing typed at once may appear.
        terminal::EchoOff quiet(fileno(m_in));
        // Attempt 0 asks plainly; any later attempt follows a refused password. A null or empty
        // item name stands for the archive's directory.
        std::fprintf(m_err, "%s %s: ", attempt == 0 ? "Password for" : "Wrong password; again for",
                     itemName && *itemName ? shown(itemName).c_str() : "the archive's directory");
        std::fflush(m_err);
        std::string typed;
        const bool got = readLine(m_in, typed);
        // The typed text is wiped before cancelling, as on the normal path.
        if (interrupted()) {
            SecureZero(typed.data(), typed.size());
            std::fputc('\n', m_err);
            return kAnswerCancel;
        }
        // An empty line or end of input skips the item instead of trying an empty password.
        if (!got || typed.empty()) {
            ++skipped;
            return kAnswerSkip;
        }
        password.Assign(typed.data(), static_cast<std::uint32_t>(typed.size()));
        // The local copy is wiped as soon as it has been handed to the engine's buffer.
        SecureZero(typed.data(), typed.size());
        return 0;
    }

    // Counts the items skipped for lack of a password. Only the count of the instance made in
    // extractOrTest decides the exit status.
    int skipped = 0;

private:
    std::vector<std::string> m_passwords;
    std::FILE *m_in;
    std::FILE *m_err;
    bool m_interactive;
};

// Asks on the terminal for the folder that holds a missing part of a split archive. Without a
// terminal, or when the user gives no folder, the part is not available.
class CliVolumes final : public ZevImpl<ZevSplitArchiveListener> {
public:
    // Holds the shared progress listener so it can clear the bar before printing a prompt.
    CliVolumes(std::FILE *in, std::FILE *err, bool interactive, CliProgress &progress)
        : m_in(in), m_err(err), m_interactive(interactive), m_progress(progress)
    {
    }

    // volume is zero-based, so the prompt prints volume + 1; kLastVolume stands for the last part.
    // location arrives as the place that was searched and, when 0 is returned, carries back the
    // folder the user typed. kAnswerNo lets the engine go on without the part.
    std::int32_t AskForVolume(std::uint32_t volume, bool, const char16_t *archiveName,
                              ZevString &location) override
    {
        if (interrupted())
            return kAnswerCancel;
        if (!m_interactive)
            return kAnswerNo;
        m_progress.ClearBar();
        if (volume == kLastVolume)
            std::fprintf(m_err, "The last part of %s is missing", shown(archiveName).c_str());
        else
            std::fprintf(m_err, "Part %u of %s is missing", volume + 1, shown(archiveName).c_str());
        std::fprintf(m_err, " from %s.\nFolder that holds it (empty: go on without it): ",
                     shown(location.c_str()).c_str());
        std::fflush(m_err);
        std::string typed;
        const bool got = readLine(m_in, typed);
        if (interrupted()) {
            std::fputc('\n', m_err);
            return kAnswerCancel;
        }
        if (!got || typed.empty())
            return kAnswerNo;
        location = ZevString::FromUtf8(typed);
        return 0;
    }
    // Removable disks are not written here.
    std::int32_t OnDiskEvent(std::int32_t) override { return 3; }
    // Both disk callbacks return the same fixed answer without asking anything.
    std::int32_t AskReuseDisk(std::int32_t, std::int32_t) override { return 3; }

private:
    std::FILE *m_in;
    std::FILE *m_err;
    bool m_interactive;
    CliProgress &m_progress;
};

// Asks before replacing a file, unless -o or -n decided it.
class CliReplace final : public ZevImpl<ZevItemFilterListener> {
public:
    // Made only when the policy is Ask and a terminal is present; otherwise the overwrite mode
    // alone decides.
    CliReplace(std::FILE *in, std::FILE *err) : m_in(in), m_err(err) {}

    // Lets every item through. It serves only as a point between items where Ctrl-C becomes a
    // cancel.
    std::int32_t Filter(ZevObject *, const char16_t *, const ZevStat &, std::int32_t) override
    {
        return interrupted() ? kAnswerCancel : 0;
    }
    std::int32_t ConfirmReplace(ZevObject *, const char16_t *name, const ZevStat &, const ZevStat &,
                                std::int32_t, ZevString &newName) override
    {
        if (interrupted())
            return kAnswerCancel;
        // An A or N answer is remembered for the rest of the command, so no later file is asked
        // about.
        if (m_all)
            return 0;
        if (m_none)
            return kAnswerNo;
        // Answers must match exactly; anything else, such as "yes" or "a", repeats the question.
        for (;;) {
            std::fprintf(m_err,
                         "replace %s? [y]es, [n]o, [A]ll, [N]one, [r]ename: ", shown(name).c_str());
            std::fflush(m_err);
            std::string answer;
            const bool got = readLine(m_in, answer);
            if (interrupted()) {
                std::fputc('\n', m_err);
                return kAnswerCancel;
            }
            // End of input declines the replacement instead of asking for ever.
            if (!got)
                return kAnswerNo;
            if (answer == "y")
                return 0;
            if (answer == "n")
                return kAnswerNo;
            // Comma expression: sets the flag, then returns 0, which means replace.
            if (answer == "A")
                return m_all = true, 0;
            if (answer == "N")
                return m_none = true, kAnswerNo;
            if (answer == "r") {
                std::fputs("new name: ", m_err);
                std::fflush(m_err);
                std::string typed;
                const bool named = readLine(m_in, typed);
                if (interrupted()) {
                    std::fputc('\n', m_err);
                    return kAnswerCancel;
                }
                // An empty new name declines the replacement; otherwise the typed name goes back
                // in newName with 0.
                if (!named || typed.empty())
                    return kAnswerNo;
                newName = ZevString::FromUtf8(typed);
                return 0;
            }
        }
    }

private:
    std::FILE *m_in;
    std::FILE *m_err;
    bool m_all = false;
    bool m_none = false;
};

// Members are built in declaration order: the context is created from the root, and openArchive
// fills the archive handle. They are destroyed in reverse order, so the handle goes before the
// context and the context before the root.
struct Session {
    ZevPtr<ZevRootObject> root = CreateRootObject(0, u"zev");
    ZevPtr<ZevArchiveContext> context = CreateArchiveContext(root.get());
    ZevPtr<ZevArchiveHandle> archive;
};

// An engine failure that ends the whole command, named by the archive it concerns.
void reportFailure(std::FILE *err, const std::string &archive, const char *what, int code)
{
    // what ends in ": " when a code follows, giving, for example, "zev: a.zip: cannot open: not
    // found (error 302)". With code 0 only the archive and what are printed.
    if (code != 0)
        std::fprintf(err, "zev: %s: %s%s (error %d)\n", EscapeControls(archive).c_str(), what,
                     DescribeCode(code), code);
    else
        std::fprintf(err, "zev: %s: %s\n", EscapeControls(archive).c_str(), what);
}

// progress is attached only while the archive opens, so name changes and load failures reported
// during loading reach it. All progress listeners are removed on success and on failure alike.
// Engine errors become a message and false.
bool openArchive(Session &session, const Options &options, std::FILE *err, CliProgress *progress)
{
    const ZevString path = ZevString::FromUtf8(options.archive);
    // Names the loader had to change are reported while it reads the directory.
    session.context->AddProgressListener(progress);
    try {
        // Extracting or testing everything reads the archive once: a compressed tar is then
        // listed by that pass instead of being decoded once more before it.
        const bool everything =
            (options.command == Command::Extract || options.command == Command::Test) &&
            options.patterns.empty();
        const std::uint32_t flags = everything                         ? open_flag::kReadOnce
                                    : options.command == Command::List ? open_flag::kListOnly
                                                                       : 0;
        session.archive = OpenArchive(session.root.get(), session.context.get(), path.c_str(), 255,
                                      nullptr, flags);
        session.context->RemoveAllProgressListeners();
        return true;
    } catch (const ZevException &e) {
        reportFailure(err, options.archive, "cannot open: ", e.code);
    } catch (const std::exception &e) {
        reportFailure(err, options.archive, "cannot open: ", err::kUnexpected);
    }
    session.context->RemoveAllProgressListeners();
    return false;
}

// An unset time gives 19 spaces, the width of "YYYY-MM-DD HH:MM:SS", so the columns stay aligned.
// Set times are shown in the local time zone.
std::string formatTime(ZevTime time)
{
    if (!time.IsSet())
        return "                   ";
    const std::time_t t = static_cast<std::time_t>(time.ToUnixTime());
    std::tm tm{};
    localtime_r(&t, &tm);
    char text[32];
    std::strftime(text, sizeof(text), "%Y-%m-%d %H:%M:%S", &tm);
    return text;
}

// One line of the listing; throws what the item's fields raise.
void listItem(ZevItem *item, std::FILE *out)
{
    const std::uint16_t properties = item->GetProperties();
    ZevString method;
    item->GetMethodName(method);
    std::uint32_t keyLength = 0, flags = 0;
    // Either a nonzero GetEncryptionInfo result or the encrypted property marks the entry with
    // "*".
    const bool encrypted =
        item->GetEncryptionInfo(keyLength, flags) != 0 || (properties & item_prop::kEncrypted);
    const std::uint64_t s = item->GetUncompressedSize(), p = item->GetCompressedSize();
    // The ratio is the saving in percent, truncated: 1000 bytes packed to 250 gives 75. A packed
    // size above the original gives a negative value, and size 0 gives 0.
    const int ratio = s ? static_cast<int>(100.0 * (static_cast<double>(s) - p) / s) : 0;
    // The field widths match the header that list prints; the two must change together.
    std::fprintf(out, "%10" PRIu64 " %10" PRIu64 " %4d%% %-10s %s %08X %-3s %s\n", s, p, ratio,
                 EscapeControls(method.Utf8()).c_str(),
                 formatTime(item->GetTime(kTimeLastWrite)).c_str(), item->GetCRC(),
                 encrypted ? "*" : "", EscapeControls(fullName(item)).c_str());
}

// ", in 3 parts: a.z01, a.z02, a.zip" for an archive kept in several files (a long set names
// its first and last parts); empty for one file.
std::string partsText(ZevArchive *reader)
{
    // Only the part after the last '/' of each path is shown. With more than four parts only the
    // first and last are named: six parts give ", in 6 parts: a.z01 ... a.zip".
    const std::vector<std::u16string> parts = zip::ArchiveParts(reader);
    if (parts.size() < 2)
        return {};
    auto name = [](const std::u16string &path) {
        const std::size_t slash = path.find_last_of(u'/');
        const std::u16string file = slash == std::u16string::npos ? path : path.substr(slash + 1);
        return shown(file.c_str());
    };
    std::string text = ", in " + std::to_string(parts.size()) + " parts: ";
    if (parts.size() > 4)
        return text + name(parts.front()) + " ... " + name(parts.back());
    for (std::size_t i = 0; i < parts.size(); ++i)
        text += (i ? ", " : "") + name(parts[i]);
    return text;
}

int list(Session &session, const Options &options, std::FILE *out, std::FILE *err)
{
    ZevPtr<ZevItemEnumerator> items;
    session.archive->Enumerate(items, item_kind::kAll, true, 0);
    std::fputs("      Size     Packed Ratio Method     Modified            CRC-32   Enc Name\n"
               "---------- ---------- ----- ---------- ------------------- -------- --- ----\n",
               out);
    std::uint64_t size = 0, packed = 0, files = 0, failed = 0;
    while (items->HasNext()) {
        ZevItem *item = items->Next();
        const std::uint16_t properties = item->GetProperties();
        // Implicit items are skipped entirely: they are neither printed nor counted.
        if ((properties & item_prop::kImplicit))
            continue;
        try {
            listItem(item, out);
        } catch (const ZevException &e) {
            // A damaged entry is reported and the listing goes on.
            std::fflush(out);
            std::fprintf(err, "zev: %s: %s: %s (error %d)\n",
                         EscapeControls(options.archive).c_str(),
                         EscapeControls(fullName(item)).c_str(), DescribeCode(e.code), e.code);
            ++failed;
            continue;
        }
        // Folders are printed but not added to the sizes or the file count.
        if (!(properties & item_prop::kFolder)) {
            size += item->GetUncompressedSize();
            packed += item->GetCompressedSize();
            ++files;
        }
    }
    const int ratio =
        size ? static_cast<int>(100.0 * (static_cast<double>(size) - packed) / size) : 0;
    std::fprintf(out,
                 "---------- ---------- -----\n%10" PRIu64 " %10" PRIu64 " %4d%% %" PRIu64
                 " file(s)%s\n",
                 size, packed, ratio, files, partsText(session.archive->GetReader()).c_str());
    // A listing with failed entries still prints its totals, then ends with kExitItemsFailed.
    return failed ? kExitItemsFailed : kExitOk;
}

// The items the patterns select, each once, in the order the patterns name them. Patterns that
// select nothing are returned in `unmatched`.
ZevPtr<ZevItemList> selectOnce(ZevArchive *reader, const std::vector<std::string> &patterns,
                               std::vector<std::string> &unmatched)
{
    auto list = CreateItemList();
    ZevFolder *root = reader->GetRootFolder();
    // Patterns match by the archive's own case rule.
    const bool caseSensitive = (reader->GetFlags() & archive_flag::kCaseSensitive) != 0;
    std::unordered_set<ZevItem *> taken;
    for (const auto &pattern : patterns) {
        auto selected =
            SelectItems(root, ZevString::FromUtf8(pattern).c_str(), true, caseSensitive, nullptr);
        // GetAt returns null past the end, so a null first entry means the pattern selected
        // nothing.
        if (!selected->GetAt(0))
            unmatched.push_back(pattern);
        // The loop stops at the first null. taken keeps an item named by two patterns from being
        // added twice: "*.txt" then "a.txt" add a.txt once, at the first pattern's place.
        for (std::uint32_t i = 0; ZevItem *item = selected->GetAt(i); ++i) {
            if (taken.insert(item).second)
                list->Add(item);
        }
    }
    return list;
}

// Sets the progress listener, the password listener and, when asking, the replace listener on the
// shared context, and detaches them on every return. Then it runs the engine, reports unmatched
// patterns, entry failures and signature verdicts, and works out the exit status.
int extractOrTest(Session &session, const Options &options, std::FILE *out, std::FILE *err,
                  std::FILE *in, bool interactive, CliProgress &progress)
{
    const bool testing = options.command == Command::Test;
    // A fresh listener starts with skipped at zero, so only this run's skips count toward the
    // status.
    auto passwords = ZevMake<CliPasswords>(options.passwords, in, err, interactive);
    session.context->AddProgressListener(&progress);
    session.context->SetPasswordListener(passwords.get());
    auto options_ = CreateArchiveOptions(session.archive->GetType());
    ZevPtr<CliReplace> replace;
    // Ask without a terminal falls back to skipping existing files, so an unattended run never
    // overwrites and never waits at a prompt.
    switch (options.overwrite) {
    case OverwritePolicy::Always:
        options_->SetOverwriteMode(kOverwriteReplace);
        break;
    case OverwritePolicy::Never:
        options_->SetOverwriteMode(kOverwriteSkip);
        break;
    case OverwritePolicy::Ask:
        if (interactive) {
            replace = ZevMake<CliReplace>(in, err);
            session.context->SetItemFilterListener(replace.get());
            options_->SetOverwriteMode(kOverwriteAsk);
        } else {
            options_->SetOverwriteMode(kOverwriteSkip);
        }
        break;
    }
    const std::uint32_t flags = extract_flag::kKeepFolders | extract_flag::kRecursive |
                                (testing ? extract_flag::kTestOnly : 0);
    int status = kExitOk;
    std::vector<std::string> unmatched;
    // An empty -d means the current folder, which is turned into a full path once, before
    // extracting.
    const std::string destination = options.destination.empty() ? "." : options.destination;
    ZevString dest;
    try {
        if (!testing) // a test writes nothing and has no destination
            FileSystem().GetFullPath(dest, ZevString::FromUtf8(destination).c_str());
    } catch (const ZevException &e) {
        // A current folder deleted under the shell ends here.
        std::fprintf(err, "zev: %s: cannot use the destination folder: %s (error %d)\n",
                     EscapeControls(destination).c_str(), DescribeCode(e.code), e.code);
        // Detached here as at the common exit, because this return skips it.
        session.context->RemoveAllProgressListeners();
        session.context->SetPasswordListener(nullptr);
        session.context->SetItemFilterListener(nullptr);
        return kExitFatal;
    }
    try {
        // Archives that list while they are walked are extracted in one pass with "*".
        // Command-line patterns are not applied on this path, and unmatched stays empty.
        if (session.archive->GetFlags() & archive_flag::kListsWhileWalking) {
            session.archive->Extract(session.context.get(), u"*", testing ? nullptr : dest.c_str(),
                                     nullptr, options_.get(), nullptr, flags);
        } else {
            std::vector<std::string> patterns = options.patterns;
            // No pattern means everything, written as "*".
            if (patterns.empty())
                patterns.push_back("*");
            auto selected = selectOnce(session.archive->GetReader(), patterns, unmatched);
            // Unmatched patterns are reported only for patterns the user typed.
            if (options.patterns.empty())
                unmatched.clear(); // an empty archive is no mistake of the user's
            // Nothing is extracted when the selection is empty; the unmatched messages below say
            // why.
            if (selected->GetAt(0))
                session.archive->ExtractList(session.context.get(), selected.get(),
                                             testing ? nullptr : dest.c_str(), options_.get(),
                                             nullptr, flags);
        }
    } catch (const ZevException &e) {
        progress.ClearBar();
        // A cancel while the flag is set is an interruption. A cancel without it counts as failed
        // items, and any other engine error is fatal.
        if (e.code == err::kCancelled && interrupted()) {
            std::fputs("zev: interrupted\n", err);
            status = kExitInterrupted;
        } else if (e.code == err::kCancelled) {
            std::fprintf(err, "zev: %s (error %d)\n", DescribeCode(e.code), e.code);
            status = kExitItemsFailed;
        } else {
            reportFailure(err, options.archive, "", e.code);
            status = kExitFatal;
        }
    } catch (const std::exception &) {
        progress.ClearBar();
        reportFailure(err, options.archive, "", err::kUnexpected);
        status = kExitFatal;
    }
    // Unmatched patterns, entry failures and signatures are reported even after a failed or
    // interrupted run, so partial work is still accounted for.
    for (const auto &pattern : unmatched)
        std::fprintf(err, "zev: no item matches %s\n", EscapeControls(pattern).c_str());
    std::size_t passed = 0, failed = 0;
    for (const auto &outcome : progress.outcomes) {
        if (outcome.result == 0) {
            ++passed;
            continue;
        }
        ++failed;
        // When testing, failures go to out as the test's results; when extracting, they go to err.
        std::fprintf(testing ? out : err, "%s: %s (error %d)\n",
                     EscapeControls(outcome.name).c_str(), DescribeCode(outcome.result),
                     outcome.result);
    }
    for (const auto &v : progress.signatures) {
        const std::string what = v.item.empty() ? "the directory" : EscapeControls(v.item);
        std::FILE *to = testing ? out : err;
        // A verdict without a signer reports only that and skips the valid/trusted line.
        if (v.noSigner) {
            std::fprintf(to,
                         "signature of %s: its signer is not among the archive's certificates\n",
                         what.c_str());
            continue;
        }
        char chain[64];
        // Chain status 0 prints as trusted; any other value prints in hexadecimal.
        if (v.chain == 0)
            std::snprintf(chain, sizeof chain, "trusted");
        else
            std::snprintf(chain, sizeof chain, "not trusted, chain status 0x%X",
                          static_cast<unsigned>(v.chain));
        std::fprintf(to, "signature of %s: %s, signed by %s (%s)\n", what.c_str(),
                     v.verified == 0 ? "valid" : "INVALID", EscapeControls(v.signer).c_str(),
                     chain);
    }
    // A test always prints its tally. An extraction prints one only when something failed or was
    // skipped, or the run was interrupted.
    if (testing)
        std::fprintf(out, "%zu passed, %zu failed\n", passed, failed);
    else if (failed || status == kExitInterrupted)
        std::fprintf(err, "%zu extracted, %zu failed or skipped\n", passed, failed);
    session.context->RemoveAllProgressListeners();
    session.context->SetPasswordListener(nullptr);
    session.context->SetItemFilterListener(nullptr);
    // A status already set by an engine error wins. Otherwise any failed entry, skipped password
    // or unmatched pattern gives kExitItemsFailed.
    if (status != kExitOk)
        return status;
    return (failed || passwords->skipped || !unmatched.empty()) ? kExitItemsFailed : kExitOk;
}

} // namespace

// Clears the flag left by an earlier catcher, then installs onInterrupt for SIGINT and, when
// asked, for SIGTERM, keeping the previous actions. m_installed and m_terminate record which
// installs succeeded.
InterruptCatcher::InterruptCatcher(bool alsoTerminate) : m_terminate(alsoTerminate)
{
    g_interrupted = 0;
    struct sigaction action {};
    action.sa_handler = &onInterrupt;
    sigemptyset(&action.sa_mask);
    // After the first signal the default action is back, so a second Ctrl-C ends the process even
    // when the engine is slow to react.
    action.sa_flags = SA_RESETHAND;
    m_installed = sigaction(SIGINT, &action, &m_previousInterrupt) == 0;
    if (m_terminate)
        m_terminate = sigaction(SIGTERM, &action, &m_previousTerminate) == 0;
}

// Restores only the actions that were replaced. The flag is left as it is.
InterruptCatcher::~InterruptCatcher()
{
    if (m_installed)
        sigaction(SIGINT, &m_previousInterrupt, nullptr);
    if (m_terminate)
        sigaction(SIGTERM, &m_previousTerminate, nullptr);
}

// Reads the same flag the listeners poll.
bool InterruptCatcher::Interrupted() noexcept
{
    return interrupted();
}

const char *DescribeCode(int code)
{
    // Codes known to DescribeStrongCode take precedence, then the fixed table; any other code
    // gives the generic "error". The table is built on the first call.
    if (const char *strong = DescribeStrongCode(code))
        return strong;
    static const std::map<int, const char *> texts = {
        {4, "cancelled"},
        {6, "no valid password given"},
        {8, "encrypted, and no password was given"},
        {11, "skipped: no password given"},
        {12, "skipped: not present at the destination"},
        {13, "skipped: the destination exists"},
        {14, "skipped: the destination is newer"},
        {15, "skipped: the destination has the same time"},
        {16, "skipped by a filter"},
        {101, "out of memory"},
        {102, "missing data"},
        {103, "not supported (strong encryption)"},
        {104, "invalid argument"},
        {107, "name not representable"},
        {109, "unexpected failure"},
        {201, "stream not open"},
        {202, "not everything could be written"},
        {203, "volume missing"},
        {206, "invalid seek"},
        {300, "file system error"},
        {301, "already exists"},
        {302, "not found"},
        {303, "folder not found"},
        {305, "read error"},
        {306, "write error (no space left?)"},
        {307, "access denied"},
        {309, "write-protected"},
        {402, "decompression failed"},
        {404, "bad compressed data"},
        {405, "truncated or invalid compressed data"},
        {502, "encryption header too short"},
        {1001, "not an archive, or a format this build does not read"},
        {1002, "data check failed (CRC or size mismatch)"},
        {1010, "invalid name (would leave the destination)"},
        {1101, "bad local header"},
        {1102, "bad central directory header"},
        {1103, "bad end of central directory"},
        {1106, "unsupported compression method"},
        {1107, "authentication failed (AES)"},
        {1201, "entry not extracted: device, FIFO or continued entry"},
        {1202, "damaged tar header (checksum field)"},
        {1203, "damaged tar header (size)"},
        {1204, "damaged tar header (mode)"},
        {1205, "the tar archive ends early"},
        {1206, "damaged tar extended header"},
        {1207, "value does not fit this tar format"},
        {1277, "unsupported compression method"},
        {1301, "not a gzip file, or its header is cut short"},
        {1302, "gzip method not supported"},
    };
    auto it = texts.find(code);
    return it == texts.end() ? "error" : it->second;
}

// Rewrites bytes a terminal would act on as visible text. C0 controls and DEL become caret
// notation. A UTF-8 C1 pair becomes the \x code of its second byte, so C2 9B gives "\x9b". When
// the text is not valid UTF-8, every byte from 0x80 up becomes a \x code, so 0xE9 gives "\xe9".
std::string EscapeControls(std::string_view text)
{
    static constexpr char kHex[] = "0123456789abcdef";
    auto hex = [](std::string &out, unsigned char c) {
        out += "\\x";
        out.push_back(kHex[c >> 4]);
        out.push_back(kHex[c & 0xF]);
    };
    // Text that is no UTF-8 (a path typed in another encoding) shows its high bytes as codes.
    const bool utf8 = text::IsValidUtf8(text.data(), text.size());
    std::string shown;
    shown.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c < 0x20 || c == 0x7F) {
            // Caret notation, as terminals show typed control keys: ESC is ^[, DEL is ^?.
            shown.push_back('^');
            // XOR with 0x40 maps 0x00 to 0x1F onto '@' to '_', and 0x7F onto '?': tab (0x09) shows
            // as ^I.
            shown.push_back(static_cast<char>(c ^ 0x40));
        } else if (!utf8 && c >= 0x80) {
            hex(shown, c);
        } else if (c == 0xC2 && i + 1 < text.size() &&
                   static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
                   static_cast<unsigned char>(text[i + 1]) <= 0x9F) {
            // U+0080 to U+009F: the C1 controls (CSI among them) act on terminals too.
            hex(shown, static_cast<unsigned char>(text[++i]));
        } else {
            // Printable ASCII passes unchanged, and so does every other multibyte sequence in
            // valid UTF-8.
            shown.push_back(static_cast<char>(c));
        }
    }
    return shown;
}

int RunCommand(const Options &options, std::FILE *out, std::FILE *err, std::FILE *in,
               bool interactive)
{
    // Help and Version need no archive and return before any engine object is created.
    switch (options.command) {
    case Command::Help:
        std::fputs(UsageText(), out);
        return kExitOk;
    case Command::Version:
        std::fputs("zev 0.1\n", out);
        return kExitOk;
    default:
        break;
    }
    const bool testing = options.command == Command::Test;
    // The bar is drawn only when not quiet and stderr is a terminal, so redirected output holds no
    // carriage returns or escape codes.
    const bool bar = !options.quiet && isatty(fileno(err));
    // One progress listener serves opening, volume prompts and extraction, so loadFailure and the
    // outcomes gather across both phases.
    auto progress = ZevMake<CliProgress>(err, bar, testing);
    // Whatever the engine throws ends here: a message that names the archive, never an abort.
    try {
        Session session;
        auto volumes = ZevMake<CliVolumes>(in, err, interactive, *progress);
        // Stays set for the whole session, unlike the opening password listener.
        session.context->SetSplitArchiveListener(volumes.get());
        // An encrypted directory asks for its password while the archive opens.
        auto opening = ZevMake<CliPasswords>(options.passwords, in, err, interactive);
        // This listener's skipped count is not read; it exists only so an encrypted directory can
        // be opened.
        session.context->SetPasswordListener(opening.get());
        {
            // Ctrl-C at that prompt cancels, with the terminal's echo given back.
            InterruptCatcher catcher;
            if (!openArchive(session, options, err, progress.get()))
                return InterruptCatcher::Interrupted() ? kExitInterrupted : kExitFatal;
        }
        // Detached before extractOrTest sets its own, so the opening listener, destroyed when this
        // scope ends, is not called again.
        session.context->SetPasswordListener(nullptr);
        // The archive opened, but not all of it could be read: what was read is still listed,
        // tested or extracted, and the run counts as failed.
        const std::int32_t damaged = progress->loadFailure;
        // Damage known after opening is reported before any listing, so it leads the output.
        if (damaged != 0)
            reportFailure(err, options.archive, "only partly read: ", damaged);
        int status = kExitOk;
        // Listing runs without an InterruptCatcher, so Ctrl-C keeps its previous action there.
        if (options.command == Command::List) {
            status = list(session, options, out, err);
        } else {
            // A fresh catcher clears the flag before extraction or testing begins.
            InterruptCatcher catcher;
            status = extractOrTest(session, options, out, err, in, interactive, *progress);
        }
        // An archive listed while it was extracted tells of damage only on the way (one that
        // gave nothing at all was already reported as failing).
        const std::int32_t damagedLater = damaged == 0 ? progress->loadFailure : 0;
        // Not reported after an interruption or a fatal error, because those already ended the run
        // with their own message.
        if (damagedLater != 0 && status != kExitInterrupted && status != kExitFatal)
            reportFailure(err, options.archive, "only partly read: ", damagedLater);
        // Damage turns an otherwise clean run into kExitItemsFailed but never hides a worse
        // status. A successful extraction plus load failure 1205 gives kExitItemsFailed.
        return status == kExitOk && (damaged != 0 || damagedLater != 0) ? kExitItemsFailed : status;
    } catch (const ZevException &e) {
        reportFailure(err, options.archive, "", e.code);
    } catch (const std::exception &) {
        reportFailure(err, options.archive, "", err::kUnexpected);
    }
    // Reached only after an exception; the Session and its listeners were destroyed while the
    // stack unwound.
    return kExitFatal;
}

} // namespace zev::cli
