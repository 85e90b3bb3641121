// The zev tool's commands that change archives.
#include "cli/zev_write_commands.h"

#include "cli/zev_strong_options.h"

#include "cli/zev_commands.h"
#include "engine/archive_update.h"
#include "engine/wildcard.h"
#include "formats/archive_detect.h"
#include "formats/archive_type_names.h"
#include "formats/archive_update_open.h"
#include "io/file_system.h"
#include "zip/zip_volume_stream.h"

#include <algorithm>
#include <cinttypes>
#include <csignal>
#include <filesystem>
#include <limits>
#include <map>
#include <sys/stat.h>
#include <unistd.h>

namespace zev::cli {
namespace {

namespace fs = std::filesystem;

// Texts for the codes that writing can raise; any other code falls back to DescribeCode.
const char *describe(int code)
{
    static const std::map<int, const char *> texts = {
        {202, "disk full"},
        {310, "not enough free space for the new archive"},
        {317, "the old archive could not be removed"},
        {1005, "an entry of that name exists"},
        {1007, "no such entry"},
        {1008, "the archive cannot be changed"},
        {1011, "too many entries"},
    };
    auto it = texts.find(code);
    return it != texts.end() ? it->second : DescribeCode(code);
}

// Maps a name of -m to the method number kept in options.method. An unknown name gives nullopt,
// which the parser turns into an error.
std::optional<int> methodOf(const std::string &name)
{
    static const std::map<std::string, int> methods = {
        {"store", 0}, {"deflate", 8}, {"deflate64", 9}, {"bzip2", 12}, {"implode10", 10}};
    auto it = methods.find(name);
    if (it == methods.end())
        return std::nullopt;
    return it->second;
}

// The stored form of a path as typed: no leading "/", no "." or ".." components.
std::string storedFromPath(const std::string &path)
{
    std::string out;
    // fs::path iterates a leading "/" as its own element and a trailing slash as an empty one, and
    // both are skipped. ".." is dropped, not resolved, so "./a/../b/" becomes "a/b", and "/" or
    // "." becomes empty.
    for (const auto &part : fs::path(path)) {
        const std::string p = part.string();
        if (p.empty() || p == "/" || p == "." || p == "..")
            continue;
        if (!out.empty())
            out += '/';
        out += p;
    }
    return out;
}

// Progress of a save (a bar on a terminal), the per-entry outcomes, and Ctrl-C.
class WriteProgress final : public ZevImpl<ZevProgressListener> {
public:
    // Only the pointer `verb` is kept, so the text it points to must outlive the listener.
    WriteProgress(std::FILE *err, bool bar, const char *verb) : m_err(err), m_bar(bar), m_verb(verb)
    {
    }

    std::int32_t OnBegin(ZevObject *, ZevObject *, std::int32_t operation, const char16_t *text,
                         std::uint64_t total) override
    {
        // Every begin and progress callback checks the Ctrl-C flag, so a caught signal becomes a
        // cancel answer at the engine's next call.
        if (InterruptCatcher::Interrupted())
            return kAnswerCancel;
        // The save's total is kept one less, and never below zero, as the count shown after the
        // slash.
        if (operation == op::kSave)
            m_total = total > 0 ? total - 1 : 0;
        // Each entry's compression begins by naming the entry and drawing an empty bar.
        if (operation == op::kCompress) {
            m_current = text ? ZevString(text).Utf8() : std::string();
            draw(0, total);
        }
        return 0;
    }
    std::int32_t OnProgress(ZevObject *, ZevObject *, std::int32_t operation, const char16_t *,
                            std::uint64_t done, std::uint64_t total) override
    {
        if (InterruptCatcher::Interrupted())
            return kAnswerCancel;
        // Byte progress within one entry redraws the bar.
        if (operation == op::kAddEntry)
            draw(done, total);
        return 0;
    }
    std::int32_t OnEnd(ZevObject *, ZevObject *, std::int32_t operation, const char16_t *text,
                       std::int32_t result) override
    {
        // Every finished entry is counted; a cancelled entry is not reported as failed.
        if (operation == op::kCompress) {
            ++m_done;
            if (result != 0 && result != err::kCancelled) {
                clear();
                std::fprintf(m_err, "zev: %s: %s (error %d)\n",
                             EscapeControls(text ? ZevString(text).Utf8() : "").c_str(),
                             describe(result), result);
                ++failed;
            }
        }
        // Files left out while adding through the handle, including names that are not UTF-8, are
        // reported here and counted in `failed`, so the command exits with 1.
        if (operation == op::kAddThroughHandle && result != 0) {
            clear();
            std::fprintf(m_err, "zev: %s: %s (error %d)\n",
                         EscapeControls(text ? ZevString(text).Utf8() : "").c_str(),
                         result == err::kUnmappable ? "name is not UTF-8, left out"
                                                    : describe(result),
                         result);
            ++failed;
        }
        // The finished save clears the bar so that the summary line starts on a clean line.
        if (operation == op::kSave)
            clear();
        return 0;
    }

    // Read by save and runAdd to choose exit code 1.
    int failed = 0;

private:
    void draw(std::uint64_t done, std::uint64_t total)
    {
        if (!m_bar)
            return;
        const int width = 30;
        // For done 5 of total 20 the bar holds 5*30/20 = 7 '#' and 23 spaces. A zero total shows a
        // full bar, and a done past the total is capped at 30.
        const int filled =
            total ? static_cast<int>(std::min<std::uint64_t>(done * width / total, width)) : width;
        std::string name = EscapeControls(m_current);
        // A name longer than 36 bytes keeps its last 33 behind "...", 36 in all, counted on the
        // escaped text.
        if (name.size() > 36)
            name = "..." + name.substr(name.size() - 33);
        // "\r" returns to the start of the line, and ESC[K erases what a longer earlier line left
        // to the right. The entry number is m_done + 1 because m_done counts only finished
        // entries.
        std::fprintf(m_err, "\r%s [%.*s%*s] %" PRIu64 "/%" PRIu64 " %s\x1b[K", m_verb, filled,
                     "##############################", width - filled, "", m_done + 1, m_total,
                     name.c_str());
        std::fflush(m_err);
        m_drawn = true;
    }
    void clear()
    {
        // Erases only when a bar is on screen, so error lines get no stray escape when no bar was
        // ever drawn.
        if (m_drawn) {
            std::fputs("\r\x1b[K", m_err);
            m_drawn = false;
        }
    }

    std::FILE *m_err;
    bool m_bar;
    const char *m_verb;
    bool m_drawn = false;
    std::string m_current;
    std::uint64_t m_done = 0;
    std::uint64_t m_total = 0;
};

// The password of -p for every entry written.
class WritePassword final : public ZevImpl<ZevPasswordListener> {
public:
    explicit WritePassword(std::string password) : m_password(std::move(password)) {}
    // The password bytes are overwritten before the string's memory goes.
    ~WritePassword() override { SecureZero(m_password.data(), m_password.size()); }
    // Encrypting, and decrypting once (the test of -T reads the new entries back).
    std::int32_t GetPassword(ZevObject *, const char16_t *, std::int32_t purpose, std::int32_t,
                             std::int32_t attempt, ZevBuffer &password, void *) override
    {
        // An empty -p declines every request. For any purpose other than encrypting, only the
        // first attempt gets the password, since a retry would get the same text again.
        if (m_password.empty() || (purpose != kPurposeEncrypt && attempt > 0))
            return kAnswerSkip;
        password.Assign(m_password.data(), static_cast<std::uint32_t>(m_password.size()));
        return 0;
    }

private:
    std::string m_password;
};

// Leaves out what -x names (matched against the stored name and the file's own name).
class Excluder final : public ZevImpl<ZevItemFilterListener> {
public:
    explicit Excluder(const std::vector<std::string> &patterns)
    {
        // Patterns are turned into UTF-16 once, not at every candidate.
        for (const auto &p : patterns)
            m_patterns.push_back(ZevString::FromUtf8(p));
    }
    std::int32_t Filter(ZevObject *, const char16_t *, const ZevStat &candidate,
                        std::int32_t) override
    {
        // For "src/a.o" the own name is "a.o", so -x a.o leaves that file out in every folder. A
        // name without '/' is its own name.
        const std::u16string_view name = candidate.GetName().View();
        const std::size_t slash = name.rfind(u'/');
        const std::u16string_view own = slash == name.npos ? name : name.substr(slash + 1);
        for (const auto &p : m_patterns) {
            if (MatchWildcard(name, p.View(), match_mode::kPlain) ||
                MatchWildcard(own, p.View(), match_mode::kPlain))
                return kAnswerSkip;
        }
        return 0;
    }
    std::int32_t ConfirmReplace(ZevObject *, const char16_t *, const ZevStat &, const ZevStat &,
                                std::int32_t, ZevString &) override
    {
        // Replacing an entry is never refused here.
        return 0;
    }

private:
    std::vector<ZevString> m_patterns;
};

// Members are built in declaration order, so root exists before the context made from it. The
// archive stays empty until RunWriteCommand opens one.
struct Session {
    ZevPtr<ZevRootObject> root = CreateRootObject(0, u"zev");
    ZevPtr<ZevArchiveContext> context = CreateArchiveContext(root.get());
    ZevPtr<ZevWritableArchive> archive;
    // Set from the opened archive; runAdd reads it to keep tar folders as entries.
    std::uint32_t type = archive_type::kZip;
};

// Adds every file below `dir` under its own name (-j with -r).
std::uint32_t addJunked(Session &s, const fs::path &dir, ZevArchiveOptions *options, int &missing)
{
    std::uint32_t added = 0;
    std::error_code ec;
    std::vector<fs::path> files;
    // The walk stops at its first error rather than skipping the failing part.
    for (auto it = fs::recursive_directory_iterator(dir, ec);
         it != fs::recursive_directory_iterator(); it.increment(ec)) {
        if (ec)
            break;
        // Only files and links are collected; folders give no entries of their own here.
        if (it->is_regular_file(ec) || it->is_symlink(ec))
            files.push_back(it->path());
    }
    // Sorted so that entries go in a fixed order, whatever order the directory lists them in.
    std::sort(files.begin(), files.end());
    for (const auto &f : files) {
        const ZevString path = ZevString::FromUtf8(f.string());
        // A name that does not survive a round trip through UTF-8 would be stored differently from
        // the file's name, so it is left out and counted as missing.
        if (path.Utf8() != f.string()) {
            std::fprintf(stderr, "zev: %s: name is not UTF-8, left out\n",
                         EscapeControls(f.string()).c_str());
            ++missing;
            continue;
        }
        // Only the last component is stored, so files of the same name in different folders get
        // the same entry name.
        const ZevString name = ZevString::FromUtf8(f.filename().string());
        const std::uint32_t n =
            s.archive->AddFile(s.context.get(), path.c_str(), name.c_str(), options, nullptr, 0);
        added += n;
        // Adding nothing counts as missing only when the file is gone, even as a link. A file that
        // exists but adds nothing, such as an -x match, is not counted.
        if (n == 0 && !fs::exists(fs::symlink_status(f)))
            ++missing;
    }
    return added;
}

int save(Session &s, const WriteOptions &options, std::FILE *out, std::FILE *err,
         WriteProgress &progress, const char *done)
{
    auto saveOptions = ZevMake<ZevSaveOptions>();
    // With -T the save reads the new archive back.
    saveOptions->SetTestResult(options.test);
    saveOptions->SetThreads(options.threads);
    try {
        s.archive->Save(s.context.get(), nullptr, saveOptions.get());
    } catch (const ZevException &e) {
        std::fprintf(err, "zev: %s not saved: %s (error %d)%s\n",
                     EscapeControls(options.archive).c_str(), describe(e.code), e.code,
                     e.code == err::kCancelled ? "; the archive is unchanged" : "");
        // A cancel (Ctrl-C or SIGTERM) exits with 130, and any other save failure with 2.
        return e.code == err::kCancelled ? kExitInterrupted : kExitFatal;
    }
    if (!options.quiet)
        std::fprintf(out, "%s %s\n", done, EscapeControls(options.archive).c_str());
    // A save with failed entries, counted by this listener or by the archive itself, gives 1.
    return progress.failed || s.archive->FailedEntries() ? kExitItemsFailed : kExitOk;
}

// Turns the archive just saved into a split set with the same last name. The archive is
// moved aside first; when the set cannot be written, whatever parts were made are removed and
// the archive is put back.
int splitSaved(Session &s, const WriteOptions &options, std::FILE *out, std::FILE *err)
{
    // Dropping the handle frees the archive file to be moved; from here on the session holds no
    // archive.
    s.archive = nullptr; // the saved archive's file must be free to move
    const ZevString path = ZevString::FromUtf8(options.archive);
    ZevString full, folder, aside;
    ZevFileSystem &files = FileSystem();
    files.GetFullPath(full, path.c_str());
    const std::u16string fullPath(full.View());
    // The folder keeps its trailing '/': for "/data/a.zip" it is "/data/", and the temporary name
    // is made there, beside the archive.
    folder = ZevString(std::u16string_view(fullPath).substr(0, fullPath.find_last_of(u'/') + 1));
    files.GetTempFileName(aside, folder.c_str());
    if (!files.MoveFile(full.c_str(), aside.c_str())) {
        // A failed move leaves the archive in place, and the temporary name is removed in case it
        // was created.
        files.DeleteFile(aside.c_str());
        std::fprintf(err, "zev: %s saved, but not split: it could not be moved aside\n",
                     EscapeControls(options.archive).c_str());
        return kExitFatal;
    }
    try {
        const auto parts =
            zip::WriteSplitArchive(aside.c_str(), full.c_str(), options.splitSize, s.context.get());
        files.DeleteFile(aside.c_str());
        if (!options.quiet)
            std::fprintf(out, "split into %zu parts\n", parts.size());
        return kExitOk;
    } catch (const ZevException &e) {
        // The moved copy goes back under its own name, so a failed split still leaves the saved
        // archive.
        files.MoveFile(aside.c_str(), full.c_str());
        std::fprintf(err, "zev: %s saved, but not split: %s (error %d)\n",
                     EscapeControls(options.archive).c_str(), describe(e.code), e.code);
        return e.code == err::kCancelled ? kExitInterrupted : kExitFatal;
    }
}

int runAdd(Session &s, const WriteOptions &options, std::FILE *out, std::FILE *err,
           WriteProgress &progress)
{
    ZevArchiveOptions *opts = s.archive->Options();
    // Without -m, -l 0 picks method 0 and any other level picks method 8. The level then defaults
    // to 9 for method 12 and 6 otherwise, so -l 0 alone gives method 0 with level 6.
    int method = options.method >= 0 ? options.method : options.level == 0 ? 0 : 8;
    int level = options.level > 0 ? options.level : (method == 12 ? 9 : 6);
    // A tar keeps its folders as entries (their modes and times, empty ones).
    opts->SetMethod(static_cast<std::uint32_t>(method), static_cast<std::uint32_t>(level),
                    archive_type::TarDialectOf(s.type) ? 1 : 0);
    // With a strong row, the entry options only switch encryption on, and the cipher comes from
    // the context. Otherwise -p chooses by --aes: 256 and 128 each give their own code, and no
    // --aes gives 1.
    if (options.strongRow >= 0)
        opts->SetEncryption(1, 0, 0); // the cipher is the context's strong setting
    else if (!options.password.empty())
        opts->SetEncryption(options.aes == 256   ? 0x6610
                            : options.aes == 128 ? 0x660E
                                                 : 1,
                            static_cast<std::uint32_t>(options.aes), 0);
    // Entries whose names are already in the archive are set to be replaced.
    opts->SetOverwriteMode(kOverwriteReplace);
    // Unless asked, every link to a file goes in with its data: peers (and an extraction that
    // does not follow hard links) make an empty file of a hard-link entry.
    if (!options.hardLinks)
        opts->SetExtractFlags(opts->GetExtractFlags() | extract_option::kFollowHardLinks);
    // -f, -u and neither map to freshen, newer and all; the parser has already refused -u together
    // with -f.
    opts->SetUpdateMode(options.freshen  ? kUpdateFreshen
                        : options.update ? kUpdateNewer
                                         : kUpdateAll);
    int missing = 0;
    for (const auto &path : options.operands) {
        std::error_code ec;
        // symlink_status keeps a dangling link as present, so it is added rather than reported as
        // not found.
        const auto status = fs::symlink_status(path, ec);
        if (ec || !fs::exists(status)) {
            std::fprintf(err, "zev: %s: not found\n", EscapeControls(path).c_str());
            ++missing;
            continue;
        }
        const ZevString full = ZevString::FromUtf8(path);
        // The same UTF-8 round-trip check as in addJunked: a name that changes would be stored
        // under a different name.
        if (full.Utf8() != path) {
            std::fprintf(err, "zev: %s: name is not UTF-8, left out\n",
                         EscapeControls(path).c_str());
            ++missing;
            continue;
        }
        // -j with -r on a folder flattens its whole tree; -j without -r on a folder passes only
        // the folder's last name.
        if (options.junkPaths && options.recurse && fs::is_directory(status)) {
            addJunked(s, path, opts, missing);
            continue;
        }
        // For "a/b/c.txt", -j stores "c.txt"; without it, the stored name is "a/b/c.txt".
        std::string stored = options.junkPaths ? fs::path(storedFromPath(path)).filename().string()
                                               : storedFromPath(path);
        if (stored.empty()) {
            // "." or "/": the folder's contents go in under their own names.
            if (!fs::is_directory(status) || !options.recurse) {
                std::fprintf(err, "zev: %s: nothing to add by that name\n",
                             EscapeControls(path).c_str());
                ++missing;
                continue;
            }
            std::vector<fs::path> children;
            // A listing error ends the list early without a message; what was read is still added.
            for (const auto &child : fs::directory_iterator(path, ec))
                children.push_back(child.path());
            std::sort(children.begin(), children.end());
            for (const auto &child : children) {
                if (ZevString::FromUtf8(child.string()).Utf8() != child.string()) {
                    std::fprintf(err, "zev: %s: name is not UTF-8, left out\n",
                                 EscapeControls(child.string()).c_str());
                    ++missing;
                    continue;
                }
                // Each child is added recursively under its own name, so "zev add -r x.zip ."
                // stores "sub/f" rather than "./sub/f".
                s.archive->AddFile(s.context.get(), ZevString::FromUtf8(child.string()).c_str(),
                                   ZevString::FromUtf8(child.filename().string()).c_str(), opts,
                                   nullptr, add_flag::kRecurse);
            }
            continue;
        }
        s.archive->AddFile(s.context.get(), full.c_str(), ZevString::FromUtf8(stored).c_str(), opts,
                           nullptr, options.recurse ? add_flag::kRecurse : 0);
    }
    // Entries kept from the archive are coded again where their method or level differ.
    if (options.recompress && s.archive->Reader())
        s.archive->Recompress(u"*", opts);
    // An unchanged archive, with every operand missing or skipped, is not saved at all. The exit
    // code still reports missing or failed items.
    if (!(s.archive->GetState(false) & update_state::kModified)) {
        if (!options.quiet)
            std::fprintf(out, "nothing to add to %s\n", EscapeControls(options.archive).c_str());
        return missing || progress.failed ? kExitItemsFailed : kExitOk;
    }
    int status = save(s, options, out, err, progress, "saved");
    // Splitting follows only a save that wrote the archive, even one with failed entries, and a
    // split failure replaces the save's exit code.
    if (options.splitSize && (status == kExitOk || status == kExitItemsFailed)) {
        const int split = splitSaved(s, options, out, err);
        if (split != kExitOk)
            return split;
    }
    // A clean save with operands left out still exits with 1.
    return status == kExitOk && missing ? kExitItemsFailed : status;
}

int runDelete(Session &s, const WriteOptions &options, std::FILE *out, std::FILE *err,
              WriteProgress &progress)
{
    int unmatched = 0;
    for (const auto &pattern : options.operands) {
        // Each pattern is deleted on its own; one that matches nothing is reported and counted.
        if (s.archive->DeleteEntries(ZevString::FromUtf8(pattern).c_str()) == 0) {
            std::fprintf(err, "zev: %s: no entry matches\n", EscapeControls(pattern).c_str());
            ++unmatched;
        }
    }
    // When no entry was deleted at all, the command exits with 1 without writing the archive.
    if (!(s.archive->GetState(false) & update_state::kModified))
        return kExitItemsFailed;
    const int status = save(s, options, out, err, progress, "saved");
    return status == kExitOk && unmatched ? kExitItemsFailed : status;
}

int runRename(Session &s, const WriteOptions &options, std::FILE *out, std::FILE *err,
              WriteProgress &progress)
{
    try {
        // The parser guarantees exactly two operands here.
        s.archive->RenameEntry(ZevString::FromUtf8(options.operands[0]).c_str(),
                               ZevString::FromUtf8(options.operands[1]).c_str());
    } catch (const ZevException &e) {
        std::fprintf(err, "zev: cannot rename %s: %s (error %d)\n",
                     EscapeControls(options.operands[0]).c_str(), describe(e.code), e.code);
        // A refused rename leaves the archive unsaved.
        return kExitItemsFailed;
    }
    return save(s, options, out, err, progress, "saved");
}

int runComment(Session &s, const WriteOptions &options, std::FILE *out, std::FILE *err,
               std::FILE *in, WriteProgress &progress)
{
    std::string text;
    if (!options.operands.empty()) {
        text = options.operands[0];
    } else {
        char buffer[4096];
        std::size_t n;
        // Reading stops once the text passes 65,535 bytes, so a huge input is not read to its end;
        // the text is then refused below.
        while ((n = std::fread(buffer, 1, sizeof(buffer), in)) > 0) {
            text.append(buffer, n);
            if (text.size() > 65535)
                break;
        }
        // One trailing newline, such as echo leaves, is dropped; a text given as an operand keeps
        // its newline.
        if (!text.empty() && text.back() == '\n')
            text.pop_back();
    }
    // The limit is checked after the newline goes, so 65,536 bytes ending in a newline still fit.
    if (text.size() > 65535) {
        std::fputs("zev: a comment holds at most 65,535 bytes\n", err);
        return kExitFatal;
    }
    s.archive->SetComment(ZevString::FromUtf8(text).c_str());
    return save(s, options, out, err, progress, "saved");
}

} // namespace

bool IsWriteCommand(const std::string &word)
{
    // Only add and delete have short forms.
    return word == "add" || word == "a" || word == "delete" || word == "d" || word == "rename" ||
           word == "comment";
}

std::optional<std::uint64_t> ParsePartSize(const std::string &text)
{
    std::uint64_t value = 0;
    std::size_t i = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        // Checked before multiplying: (max - 9) / 10 keeps value * 10 + 9 within 64 bits, at the
        // cost of refusing some values just below the maximum.
        if (value > (std::numeric_limits<std::uint64_t>::max() - 9) / 10)
            return std::nullopt;
        value = value * 10 + static_cast<std::uint64_t>(text[i] - '0');
    }
    // No digits, or more than one character after them, is refused: "10kb" and "k" both fail.
    if (i == 0 || text.size() - i > 1)
        return std::nullopt;
    unsigned shift = 0;
    if (i < text.size()) {
        // OR with 0x20 lowers an ASCII letter, so "10M" and "10m" both give 10 << 20 = 10,485,760.
        switch (text[i] | 0x20) {
        case 'k':
            shift = 10;
            break;
        case 'm':
            shift = 20;
            break;
        case 'g':
            shift = 30;
            break;
        default:
            return std::nullopt;
        }
    }
    // The shift must not push any bits past 64.
    if (value > (std::numeric_limits<std::uint64_t>::max() >> shift))
        return std::nullopt;
    value <<= shift;
    // A part must be at least 64k: "64k" gives 65,536 and passes, while "63k" gives 64,512 and is
    // refused.
    if (value < 65536)
        return std::nullopt;
    return value;
}

WriteParseResult ParseWriteCommandLine(const std::vector<std::string> &args)
{
    WriteParseResult result;
    if (args.empty() || !IsWriteCommand(args[0])) {
        result.error = "no write command given";
        return result;
    }
    WriteOptions options;
    const std::string &word = args[0];
    // IsWriteCommand has already limited the first word to these six, so anything else here means
    // comment.
    options.command = word == "add" || word == "a"      ? WriteCommand::Add
                      : word == "delete" || word == "d" ? WriteCommand::Delete
                      : word == "rename"                ? WriteCommand::Rename
                                                        : WriteCommand::Comment;
    bool ended = false;
    for (std::size_t i = 1; i < args.size(); ++i) {
        const std::string &arg = args[i];
        // After "--", every word is an operand, even one that starts with '-'.
        if (!ended && arg == "--") {
            ended = true;
            continue;
        }
        // A lone "-" is an operand too. The first operand is the archive, and the rest go to
        // operands.
        if (ended || arg.size() < 2 || arg[0] != '-') {
            if (options.archive.empty())
                options.archive = arg;
            else
                options.operands.push_back(arg);
            continue;
        }
        // A short option takes its value glued ("-l9") or from the next word. A long option always
        // takes the next word, which is then consumed.
        auto value = [&](const char *name) -> std::optional<std::string> {
            if (arg.size() > 2 && arg[1] != '-')
                return arg.substr(2);
            if (i + 1 >= args.size()) {
                result.error = std::string("option ") + name + " needs a value";
                return std::nullopt;
            }
            return args[++i];
        };
        // Options for adding fall to the unknown-option branch under the other commands.
        const bool adding = options.command == WriteCommand::Add;
        if (arg == "--threads") {
            auto v = value("--threads");
            if (!v)
                return result;
            char *end = nullptr;
            // strtoul with the end check refuses trailing text, and "0" or values above 1024 fail
            // the range test.
            const unsigned long n = std::strtoul(v->c_str(), &end, 10);
            if (v->empty() || *end || n < 1 || n > 1024) {
                result.error = "--threads needs a count from 1 to 1024";
                return result;
            }
            options.threads = static_cast<unsigned>(n);
        } else if (adding && arg == "--aes") {
            auto v = value("--aes");
            if (!v)
                return result;
            if (*v != "128" && *v != "256") {
                result.error = "--aes takes 128 or 256";
                return result;
            }
            options.aes = std::stoi(*v);
        } else if (adding && arg == "--format") {
            auto v = value("--format");
            if (!v)
                return result;
            if (TypeFromFormatName(*v) == archive_type::kUnknown) {
                result.error = "--format takes zip, tar, tar.gz, tar.bz2, tar.xz, tar.zst, gz, "
                               "bz2, xz, zst, uu or xx";
                return result;
            }
            options.format = *v;
        } else if (adding && (arg == "--encrypt" || arg == "--recipient" || arg == "--sign")) {
            auto v = value(arg.c_str());
            if (!v)
                return result;
            if (arg == "--recipient") {
                options.recipients.push_back(*v);
            } else if (arg == "--sign") {
                options.signer = *v;
            } else if ((options.strongRow = StrongRowByName(*v)) < 0) {
                result.error = std::string("--encrypt takes ") + StrongAlgorithmNames();
                return result;
            }
        } else if (arg == "-T") {
            options.test = true;
        } else if (arg == "-q") {
            options.quiet = true;
        } else if (adding && arg == "-r") {
            options.recurse = true;
        } else if (adding && arg == "-u") {
            options.update = true;
        } else if (adding && arg == "-f") {
            options.freshen = true;
        } else if (adding && arg == "--hard-links") {
            options.hardLinks = true;
        } else if (adding && arg == "--recompress") {
            options.recompress = true;
        } else if (adding && arg == "-j") {
            options.junkPaths = true;
        } else if (adding && arg[1] == 'l') {
            auto v = value("-l");
            if (!v)
                return result;
            // The level is a single digit, so "-l10" is refused.
            if (v->size() != 1 || (*v)[0] < '0' || (*v)[0] > '9') {
                result.error = "-l needs a level from 0 to 9";
                return result;
            }
            options.level = (*v)[0] - '0';
        } else if (adding && arg[1] == 'm') {
            auto v = value("-m");
            if (!v)
                return result;
            auto method = methodOf(*v);
            if (!method) {
                result.error = "-m takes store, deflate, deflate64, bzip2 or implode10";
                return result;
            }
            options.method = *method;
        } else if (adding && arg[1] == 'p') {
            auto v = value("-p");
            if (!v)
                return result;
            options.password = *v;
        } else if (adding && arg[1] == 's') {
            auto v = value("-s");
            if (!v)
                return result;
            auto size = ParsePartSize(*v);
            if (!size) {
                result.error = "-s needs a part size of at least 64k (for example 64k, 10m, 1g)";
                return result;
            }
            options.splitSize = *size;
        } else if (adding && arg[1] == 'x') {
            auto v = value("-x");
            if (!v)
                return result;
            options.excludes.push_back(*v);
        } else {
            result.error = "unknown option '" + arg + "' for " + word;
            return result;
        }
    }
    if (options.archive.empty()) {
        result.error = "no archive given";
        return result;
    }
    // Recipients alone ask for the strongest cipher.
    if (!options.recipients.empty() && options.strongRow < 0)
        options.strongRow = StrongRowByName("aes256");
    // Checked after recipients have set a row, so --recipient with --aes is refused too.
    if (options.strongRow >= 0 && options.aes) {
        result.error = "--aes and --encrypt exclude each other";
        return result;
    }
    // A strong cipher needs some key: a password, a recipient, or both.
    if (options.strongRow >= 0 && options.password.empty() && options.recipients.empty()) {
        result.error = "--encrypt needs a password (-p) or a recipient (--recipient)";
        return result;
    }
    if (options.aes && options.password.empty()) {
        result.error = "--aes needs a password (-p)";
        return result;
    }
    if (options.update && options.freshen) {
        result.error = "-u and -f exclude each other";
        return result;
    }
    switch (options.command) {
    case WriteCommand::Add:
        // --recompress alone may rewrite the archive's own entries with nothing new to add.
        if (options.operands.empty() && !options.recompress)
            result.error = "nothing to add";
        break;
    case WriteCommand::Delete:
        if (options.operands.empty())
            result.error = "no pattern given";
        break;
    case WriteCommand::Rename:
        if (options.operands.size() != 2)
            result.error = "rename takes the old and the new name";
        break;
    case WriteCommand::Comment:
        if (options.operands.size() > 1)
            result.error = "comment takes one text (or reads it from standard input)";
        break;
    }
    // Options are handed back only when there is no error, so a caller tests options rather than
    // the text.
    if (result.error.empty())
        result.options = options;
    return result;
}

int RunWriteCommand(const WriteOptions &options, std::FILE *out, std::FILE *err, std::FILE *in)
{
    // SIGTERM is caught too, for the whole run, and the catcher is set up before anything is
    // written.
    InterruptCatcher interrupts(true);
    Session s;
    const ZevString path = ZevString::FromUtf8(options.archive);
    const bool exists = fs::exists(options.archive);
    // Only add can create an archive; the other commands need an existing file.
    if (!exists && options.command != WriteCommand::Add) {
        std::fprintf(err, "zev: cannot open %s: not found\n",
                     EscapeControls(options.archive).c_str());
        return kExitFatal;
    }
    // A new file's type: --format, else what its name says, else ZIP. A name that says a type
    // this build reads but cannot write (a.rar, a.cab, a.lzh...) is refused rather than given
    // ZIP data under a name that promises something else.
    const std::uint32_t named = ChooseNewArchiveType(path.c_str(), options.format);
    const std::uint32_t byExtension = TypeFromExtension(path.c_str());
    // Refused only for a new file without --format whose extension names a type other than ZIP
    // that could not be chosen for writing.
    if (!exists && named == archive_type::kUnknown && options.format.empty() &&
        byExtension != archive_type::kUnknown && byExtension != archive_type::kZip) {
        std::fprintf(err,
                     "zev: %s: this build cannot write archives of that type (name it .zip, "
                     ".tar, .tar.gz... or give --format)\n",
                     EscapeControls(options.archive).c_str());
        return kExitFatal;
    }
    std::uint32_t type = named == archive_type::kUnknown ? archive_type::kZip : named;
    try {
        s.archive = OpenArchiveForUpdate(s.root.get(), s.context.get(), path.c_str(), type);
        // An existing archive keeps its own type, as WriteTypeOf gives it, over the one chosen
        // from the name.
        if (s.archive->Reader())
            type = WriteTypeOf(s.archive->Reader(), s.archive->Reader()->GetType());
        s.type = type;
    } catch (const ZevException &e) {
        std::fprintf(err, "zev: cannot open %s: %s (error %d)\n",
                     EscapeControls(options.archive).c_str(), describe(e.code), e.code);
        return kExitFatal;
    }
    // An existing archive must allow saving over itself, and a new one saving under its name.
    if (!(s.archive->GetState(false) &
          (exists ? update_state::kSaveOver : update_state::kSaveAs))) {
        std::fprintf(err,
                     "zev: %s cannot be changed (read-only, or a type this build cannot write)\n",
                     EscapeControls(options.archive).c_str());
        return kExitFatal;
    }
    const bool protect = !options.password.empty() || options.strongRow >= 0 ||
                         !options.recipients.empty() || !options.signer.empty();
    // Encryption and signing are refused early for any type other than ZIP.
    if (protect && type != archive_type::kZip && type != archive_type::kZipScan) {
        std::fprintf(err, "zev: %s: only a ZIP archive can be encrypted or signed\n",
                     EscapeControls(options.archive).c_str());
        return kExitFatal;
    }
    // A section of a text holds a file name, no folders: files go in under their own names, so
    // that adding a file again replaces its section.
    WriteOptions added = options;
    // Only the copy `added` carries the forced -j; the other commands get the options as given.
    if (type == archive_type::kUuencode || type == archive_type::kXxencode)
        added.junkPaths = true;
    // The bar is drawn only when errors go to a terminal and -q is not given.
    const bool bar = !options.quiet && isatty(fileno(err));
    auto progress = ZevMake<WriteProgress>(err, bar, "adding");
    // Listeners go on the context before any command runs, since the engine calls them through it
    // while adding and saving.
    s.context->AddProgressListener(progress.get());
    // The password listener is set even for an empty -p, in which case it declines every request.
    auto password = ZevMake<WritePassword>(options.password);
    s.context->SetPasswordListener(password.get());
    auto excluder = ZevMake<Excluder>(options.excludes);
    s.context->SetItemFilterListener(excluder.get());
    // Strong settings go into the context only when a cipher row or a signer is asked for.
    if (options.strongRow >= 0 || !options.signer.empty()) {
        std::string error;
        if (!SetUpStrongWriting(s.context.get(), options.strongRow, !options.password.empty(),
                                options.recipients, options.signer, error)) {
            std::fprintf(err, "zev: %s\n", EscapeControls(error).c_str());
            // Listeners are detached on every return from here on, as at the end, so the context
            // no longer refers to these locals.
            s.context->RemoveAllProgressListeners();
            s.context->SetPasswordListener(nullptr);
            s.context->SetItemFilterListener(nullptr);
            return kExitFatal;
        }
    }
    // Starts at 2 in case no command branch runs.
    int status = kExitFatal;
    try {
        switch (options.command) {
        case WriteCommand::Add:
            status = runAdd(s, added, out, err, *progress);
            break;
        case WriteCommand::Delete:
            status = runDelete(s, options, out, err, *progress);
            break;
        case WriteCommand::Rename:
            status = runRename(s, options, out, err, *progress);
            break;
        case WriteCommand::Comment:
            status = runComment(s, options, out, err, in, *progress);
            break;
        }
    } catch (const ZevException &e) {
        // An exception that escapes the command, such as a cancel while adding, ends here with 130
        // for a cancel and 2 otherwise.
        std::fprintf(err, "zev: %s (error %d)%s\n", describe(e.code), e.code,
                     e.code == err::kCancelled ? "; the archive is unchanged" : "");
        status = e.code == err::kCancelled ? kExitInterrupted : kExitFatal;
    }
    s.context->RemoveAllProgressListeners();
    s.context->SetPasswordListener(nullptr);
    s.context->SetItemFilterListener(nullptr);
    return status;
}

} // namespace zev::cli
