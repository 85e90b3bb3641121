// The extract action.
#include "engine/extract.h"

#include "engine/archive_verification.h"
#include "engine/item_list.h"
#include "engine/progress_filter.h"
#include "engine/selector.h"
#include "foundation/path.h"
#include "io/conversion_filter.h"
#include "io/destination_tree.h"
#include "io/file_system.h"
#include "io/memory_stream.h"

#include <algorithm>
#include <bit>
#include <map>
#include <string>
#include <unordered_set>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zev {
namespace {

constexpr std::int32_t kOpFile = op::kDecompress; // 13
constexpr std::int32_t kLinkTargetMissing = 5;
// Link kinds of ZevItemLink.
constexpr std::uint32_t kSymbolicLink = 1;
constexpr std::uint32_t kHardLink = 2;
// The buffer setting when the extract flags' high half gives none.
constexpr std::uint32_t kDefaultBufferSetting = 14;
// The archive type whose folder entries carry checks of their own.
constexpr std::uint32_t kZipArchiveType = 0;

// The paths that link targets were extracted to, kept per archive in the context.
class LinkExtractMap final : public ZevImpl<ZevObject> {
public:
    void *QueryInterface(std::uint32_t) override { return nullptr; }
    std::map<const ZevItem *, ZevString> paths;
};

bool isFolder(ZevItem *item)
{
    return (item->GetProperties() & item_prop::kFolder) != 0;
}

// A path without the separators at its end.
ZevString withoutTrailingSeparators(const ZevString &path)
{
    ZevString out(path);
    std::uint32_t length = out.Length();
    while (length > 1 && IsPathSeparator(out[length - 1]))
        --length;
    out.Truncate(length);
    return out;
}

// A set of items by address, open-addressed: a lookup reads one slot or a few neighbours, where
// a node-based set followed a bucket and a node to memory the decoding had long evicted, a cache
// miss or two per item of a large archive.
class ItemSet {
public:
    // False when the item was in already.
    bool Insert(const ZevItem *item)
    {
        if ((m_size + 1) * 2 > m_slots.size())
            grow();
        std::size_t at = slot(item);
        while (m_slots[at]) {
            if (m_slots[at] == item)
                return false;
            at = (at + 1) & (m_slots.size() - 1);
        }
        m_slots[at] = item;
        ++m_size;
        return true;
    }
    bool Contains(const ZevItem *item) const
    {
        if (m_slots.empty())
            return false;
        for (std::size_t at = slot(item); m_slots[at]; at = (at + 1) & (m_slots.size() - 1))
            if (m_slots[at] == item)
                return true;
        return false;
    }

private:
    std::size_t slot(const ZevItem *item) const
    {
        const auto key = static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(item));
        return static_cast<std::size_t>((key * 0x9E3779B97F4A7C15u) >> m_shift);
    }
    void grow()
    {
        std::vector<const ZevItem *> old(m_slots.empty() ? 64 : m_slots.size() * 2, nullptr);
        old.swap(m_slots);
        m_shift = 64 - static_cast<unsigned>(std::countr_zero(m_slots.size()));
        m_size = 0;
        for (const ZevItem *item : old)
            if (item)
                Insert(item);
    }

    std::vector<const ZevItem *> m_slots; // a power of two long, null where free
    std::size_t m_size = 0;
    unsigned m_shift = 64;
};

class Extractor {
public:
    Extractor(ZevArchive *archive, ZevArchiveContext *context, ZevArchiveOptions *options,
              ZevSelector *selector, const char16_t *destination, std::uint32_t flags)
        : m_archive(archive), m_context(context), m_options(options), m_selector(selector),
          m_destination(destination), m_flags(flags), m_tree(m_destination)
    {
        if (!m_archive)
            throw ZevException(err::kNullObject);
        if (!m_options)
            m_options = CreateArchiveOptions(m_archive->GetType());
        if (m_context)
            m_context->GetItemFilterListener(m_filter);
        m_testing = (flags & extract_flag::kTestOnly) != 0;
        m_bufferSetting = (flags >> 16) ? (flags >> 16) : kDefaultBufferSetting;
        m_opExtract = op::kExtract + (m_testing ? op::kTestOffset : 0);
        m_opFile = kOpFile + (m_testing ? op::kTestOffset : 0);
    }

    std::uint32_t Run(const std::vector<ZevPtr<ZevItem>> &items)
    {
        if (items.empty() && !m_wantAll)
            return 0;
        m_count = static_cast<std::uint64_t>(items.size());
        CheckCancel(notifyBegin(nullptr, m_opExtract, m_destination.c_str(), m_count));
        std::uint32_t extracted = 0;
        try {
            extracted = extractAll(items);
        } catch (...) {
            Finish();
            throw;
        }
        Finish();
        if (m_context) {
            if (auto *verification = ZevQuery<ZevArchiveVerification>(m_archive)) {
                verification->ReportAuthenticity(m_context);
                verification->ReportSignatures(m_context);
            }
        }
        CheckCancel(notifyEnd(nullptr, m_opExtract, m_destination.c_str(), 0));
        return extracted;
    }

    // Everything, from an archive that lists its items while it hands them over
    // (archive_flag::kListsWhileWalking): how many there are is known only at the end.
    std::uint32_t RunWhileListing()
    {
        m_wantAll = true;
        return Run({});
    }

    // Times and attributes of the folders made, applied once nothing more is written into them:
    // deepest first, so that setting a folder's time is not undone by work inside it, and a
    // folder that may not be written into is closed only when full.
    void Finish() noexcept
    {
        std::stable_sort(
            m_folderInfo.begin(), m_folderInfo.end(),
            [](const PendingFolder &a, const PendingFolder &b) { return a.depth > b.depth; });
        for (const PendingFolder &folder : m_folderInfo) {
            try {
                m_tree.SetFolderInfo(folder.path, folder.record);
            } catch (const ZevException &) {
                // A folder's time is not worth failing what was extracted into it.
            }
        }
        m_folderInfo.clear();
    }

private:
    std::uint32_t extractAll(const std::vector<ZevPtr<ZevItem>> &items)
    {
        std::uint32_t extracted = 0;
        if (m_archive->GetFlags() & archive_flag::kSequentialOnly) {
            for (const auto &item : items) {
                m_wanted.Insert(item.get());
                // A folder chosen with its contents: the walk hands them one by one, so they
                // are wanted too (otherwise the folder alone would be made, and its files
                // silently left out).
                auto *asFolder = (m_flags & extract_flag::kRecursive)
                                     ? ZevQuery<ZevFolder>(item.get())
                                     : nullptr;
                if (asFolder) {
                    ZevPtr<ZevItemEnumerator> below;
                    asFolder->Enumerate(below, item_kind::kAll, true, 0);
                    while (below && below->HasNext())
                        m_wanted.Insert(below->Next());
                }
            }
            // The walk hands every item itself: a folder it hands is made without taking its
            // contents along (they could only be read again out of the walk's order).
            struct NoRecursion {
                int &depth;
                explicit NoRecursion(int &d) : depth(d) { ++depth; }
                ~NoRecursion() { --depth; }
            } noRecursion(m_flatWalks);
            struct Walk {
                Extractor *self;
                std::uint32_t extracted = 0;
            } walk{this};
            m_archive->ReadSequentially(
                m_context,
                [](void *user, ZevItem *item) -> std::int32_t {
                    auto *w = static_cast<Walk *>(user);
                    if (w->self->m_wantAll || w->self->m_wanted.Contains(item))
                        w->extracted += w->self->ExtractOne(item).count;
                    return 0;
                },
                &walk, m_bufferSetting);
            extracted = walk.extracted;
        } else {
            for (const auto &item : items)
                extracted += ExtractOne(item.get()).count;
        }
        return extracted;
    }

public:
    struct Outcome {
        std::uint32_t count = 0;
        std::int32_t result = 0;
    };

    Outcome ExtractOne(ZevItem *item)
    {
        if (!item)
            throw ZevException(err::kBadArgument);
        // A folder's recursion may already have done an item that the list holds as well.
        if (!m_done.Insert(item))
            return {};
        ZevItem *source = item;
        ZevPtr<ZevItem> keep(item);
        bool followedLink = false, hardLink = false;

        // Links the options ask to follow are replaced by what they point at.
        const std::uint32_t extractOptions = m_options->GetExtractFlags();
        if ((extractOptions &
             (extract_option::kFollowSymbolicLinks | extract_option::kFollowHardLinks)) &&
            (item->GetProperties() & item_prop::kLink)) {
            if (auto *link = ZevQuery<ZevItemLink>(item)) {
                const std::uint32_t kind = link->GetLinkKind();
                const bool follow =
                    (kind == kSymbolicLink &&
                     (extractOptions & extract_option::kFollowSymbolicLinks)) ||
                    (kind == kHardLink && (extractOptions & extract_option::kFollowHardLinks));
                if (follow) {
                    ZevItem *target = link->ResolveLink(false);
                    if (!target) {
                        if (m_context)
                            m_context->NotifyEvent(m_archive, item, op::kExtractionMap, nullptr,
                                                   kLinkTargetMissing);
                        return {};
                    }
                    source = target;
                    followedLink = true;
                    hardLink = kind == kHardLink;
                }
            }
        }

        ZevStat record;
        record.SetMask(stat_mask::kAll);
        source->Stat(record, false, 0);
        if (auto *link = ZevQuery<ZevItemLink>(item)) {
            ZevString target;
            if (link->GetLinkTarget(target) != 0) {
                record.SetLinkType(kLinkHard);
                record.SetLinkTarget(target);
            }
        }

        // A folder made only to hold other items has no path of its own to build (building
        // one per level of a deep name would cost the square of its length): its items make it.
        const bool implicitFolder =
            isFolder(item) && (item->GetProperties() & item_prop::kImplicit) != 0;
        if (implicitFolder)
            return extractFolder(item, m_destination, record);

        // The destination: the folder joined with the item's full name, or its own name.
        ZevString relative;
        if (m_flags & extract_flag::kKeepFolders) {
            item->GetName(relative, 0, true);
        } else if (!isFolder(item)) {
            relative = item->GetOwnName();
        }
        // Case options change the archive's part of the path only: the destination folder is
        // the user's and keeps its letters on a case-sensitive file system.
        if (extractOptions & extract_option::kLowerCase)
            relative.MakeLower();
        else if (extractOptions & extract_option::kUpperCase)
            relative.MakeUpper();
        ZevString path;
        bool safe = true;
        if (!relative.Empty() || !isFolder(item)) {
            const ZevString bare = withoutTrailingSeparators(relative);
            safe = IsContainedRelativePath(bare.c_str());
            if (m_destination.Empty())
                path = relative;
            else
                JoinPath(path, m_destination.c_str(), relative.c_str());
        } else {
            path = m_destination;
        }
        Outcome outcome;
        if (!safe)
            outcome = reportRefused(item, path);
        else if (isFolder(item))
            outcome = extractFolder(item, path, record);
        else
            outcome =
                extractFile(item, source, path, record, hardLink ? linkedPath(source) : nullptr);

        if (outcome.result == 0 && !m_testing && m_context && !isFolder(source) &&
            ((source->GetProperties() & item_prop::kLinkTarget) || followedLink))
            recordLinkTarget(source, m_lastPath, !followedLink);
        return outcome;
    }

private:
    std::int32_t notifyBegin(ZevItem *item, std::int32_t op, const char16_t *text,
                             std::uint64_t total)
    {
        return m_context ? m_context->NotifyBegin(m_archive, item, op, text, total) : 0;
    }
    std::int32_t notifyEnd(ZevItem *item, std::int32_t op, const char16_t *text,
                           std::int32_t result)
    {
        return m_context ? m_context->NotifyEnd(m_archive, item, op, text, result) : 0;
    }
    std::int32_t notifyProgress(ZevItem *item, const char16_t *text)
    {
        ++m_doneCount;
        return m_context ? m_context->NotifyProgress(m_archive, item, m_opExtract, text,
                                                     m_doneCount, m_count)
                         : 0;
    }

    // Runs one item's work between its begin and end reports and the archive-level progress.
    template <class Work>
    Outcome reported(ZevItem *item, const ZevString &path, std::uint64_t total, Work &&work)
    {
        CheckCancel(notifyBegin(item, m_opFile, path.c_str(), total));
        std::int32_t result = 0;
        try {
            result = work();
        } catch (const ZevException &e) {
            result = e.code;
            // A link met on the way: the item's own report names the item, this event (of the
            // link-handling kind, so that no listener counts the item twice) names the link.
            if (e.code == err::kInvalidName && !e.text.Empty() && m_context)
                m_context->NotifyEvent(m_archive, item, op::kExtractionMap, e.text.c_str(), e.code);
        } catch (...) {
            result = err::kUnexpected;
        }
        const std::int32_t endAnswer = notifyEnd(item, m_opFile, path.c_str(), result);
        const std::int32_t progressAnswer = notifyProgress(item, path.c_str());
        if (result == err::kCancelled || endAnswer == kAnswerCancel ||
            progressAnswer == kAnswerCancel)
            throw ZevException(err::kCancelled);
        return {result == 0 ? 1u : 0u, result};
    }

    // An item whose name would leave the destination is never written.
    Outcome reportRefused(ZevItem *item, const ZevString &path)
    {
        return reported(item, path, item->GetUncompressedSize(), [] { return err::kInvalidName; });
    }

    Outcome extractFile(ZevItem *item, ZevItem *source, const ZevString &path, ZevStat &record,
                        const ZevString *linkTo)
    {
        return reported(item, path, source->GetUncompressedSize(),
                        [&] { return writeFile(source, path, record, linkTo); });
    }

    bool selectorRejects(const ZevStat &record)
    {
        return m_selector && !m_selector->Accept(record);
    }

    std::int32_t writeFile(ZevItem *item, ZevString path, ZevStat &record, const ZevString *linkTo)
    {
        if (isFolder(item))
            throw ZevException(err::kBadArgument);
        m_lastPath = path;
        if (selectorRejects(record))
            return extract_result::kFiltered;
        const ClaimGuard claimed(*this);
        if (const std::int32_t check = checkDestination(path, record, false))
            return check;
        const bool writing = !m_testing && !path.Empty();
        if (writing && linkTo && linkToExtracted(*linkTo, path, record))
            return 0;

        ZevPtr<ZevStream> input;
        m_archive->OpenItemStream(input, m_context, item, m_bufferSetting);
        if (!input)
            return err::kNullObject;

        const std::uint32_t conversion = m_options->GetConversion();
        if (writing && conversion == conversion_mode::kNone)
            checkRoom(path, item->GetUncompressedSize());

        ZevPtr<ZevStream> file;
        ZevPtr<ZevStream> output;
        ZevPtr<ZevProgressFilter> progress;
        try {
            if (writing) {
                file = openDestination(path, record);
                output = file;
                if (m_wantAll)
                    m_written.emplace(path.View());
            } else {
                output = CreateNullSink();
            }
            m_lastPath = path;
            if (conversion != conversion_mode::kNone && writing) {
                const bool detect = !(item->GetProperties() & item_prop::kText);
                output = CreateConversionFilter(output.get(), conversion, detect);
            }
            if (m_context) {
                progress = CreateProgressFilter(m_context, m_archive);
                progress->AttachProgress(output.get(), item, op::kTransfer,
                                         item->GetUncompressedSize());
                m_archive->DecodeItem(m_context, item, input.get(), progress.get());
                progress->Close();
            } else {
                m_archive->DecodeItem(m_context, item, input.get(), output.get());
            }
            if (output != file)
                output->Close();
            if (file) {
                // Times and attributes go on the file itself once the data are in (a write
                // would change the time; its path may have changed meanwhile).
                if (auto *info = ZevQuery<ZevFileInfo>(file.get()))
                    info->SetStatus(record);
                file->Close();
            }
            input->Close();
        } catch (const ZevException &e) {
            closeQuietly(progress.get());
            closeQuietly(output.get());
            closeQuietly(file.get());
            closeQuietly(input.get());
            if (file && losesData(e.code))
                m_tree.DeleteFile(path);
            throw;
        } catch (...) {
            closeQuietly(progress.get());
            closeQuietly(output.get());
            closeQuietly(file.get());
            closeQuietly(input.get());
            if (file)
                m_tree.DeleteFile(path);
            throw;
        }
        return 0;
    }

    // Failures after which the partial output is removed: a cancel, and output that was not
    // stored in full (a file that claims to be the item but is not). Data errors keep what was
    // decoded, for the user to salvage.
    static bool losesData(std::int32_t code)
    {
        return code == err::kCancelled || code == err::kShortWrite || code == err::kWriteFailed ||
               code == err::kUnexpected;
    }

    // Fails the item at once when the destination plainly cannot hold it. Asking costs two
    // system calls, which would be a good part of the work for small files: while the room last
    // reported stays more than twice what was written since, the file system is not asked again
    // (a volume that fills meanwhile still fails the write itself, which removes the file).
    void checkRoom(const ZevString &path, std::uint64_t size)
    {
        if (size == 0)
            return;
        if (m_roomKnown && size <= m_roomLeft / 2) {
            m_roomLeft -= size;
            return;
        }
        std::uint64_t room = 0;
        m_roomKnown = m_tree.RoomFor(path, room);
        if (m_roomKnown && room < size)
            throw ZevFileException(err::kWriteFailed, path.c_str(), ENOSPC);
        m_roomLeft = m_roomKnown ? room - size : 0;
    }

    // A hard link to an item already extracted becomes a link to that file. False when the
    // link cannot be made (the item is then written as a copy).
    bool linkToExtracted(const ZevString &existing, ZevString &path, ZevStat &record)
    {
        struct stat st {};
        if (lstat(SystemPath(existing.c_str()).c_str(), &st) != 0 || !S_ISREG(st.st_mode))
            return false;
        // The destination is opened as for a copy, so that the replace rules and questions, and
        // the refusal of links on the way, are the same.
        ZevPtr<ZevStream> file = openDestination(path, record);
        closeQuietly(file.get());
        m_lastPath = path;
        if (!m_tree.DeleteFile(path))
            return false;
        return linkat(AT_FDCWD, SystemPath(existing.c_str()).c_str(), AT_FDCWD,
                      SystemPath(path.c_str()).c_str(), 0) == 0;
    }

    static void closeQuietly(ZevStream *stream) noexcept
    {
        if (!stream)
            return;
        try {
            stream->Close();
        } catch (...) {
        }
    }

    // The update and overwrite rules, then the record adjusted to the options, then the item
    // filter. 0 lets the item through.
    std::int32_t checkDestination(const ZevString &path, ZevStat &record, bool folder)
    {
        const std::uint32_t update = m_options->GetUpdateMode();
        const std::uint32_t overwrite = m_options->GetOverwriteMode();
        // A test has no destination: nothing on disk decides anything.
        if (!m_testing &&
            ((update == kUpdateAll && OverwriteSkips(overwrite)) || update != kUpdateAll)) {
            ZevStat existing;
            existing.SetMask(stat_mask::kLastWriteTime);
            bool found = false;
            if (!folder && update == kUpdateAll && !m_filter && !path.Empty())
                found = claim(path);
            else
                found = !path.Empty() && m_tree.Stat(existing, path);
            if (update == kUpdateFreshen && !found)
                return extract_result::kMissingDestination;
            // A later entry of the same name, met after the first was written (an archive
            // listed while it is extracted): the later one is the item, as it would have
            // been in a listing made first.
            if (found && !folder && wroteEarlier(path))
                found = false;
            if (update != kUpdateAll && found) {
                // Archive times have at best a second's precision: compare whole seconds.
                const std::int64_t old = existing.GetTime(kTimeLastWrite).ToUnixTime();
                const std::int64_t incoming = record.GetTime(kTimeLastWrite).ToUnixTime();
                if (old > incoming)
                    return extract_result::kExistingNewer;
                if (old == incoming)
                    return extract_result::kSameTime;
            }
            if (update == kUpdateAll && found)
                return extract_result::kNotReplaced;
        }
        adjustRecord(record);
        if (m_filter && !folder) {
            const std::int32_t answer = m_filter->Filter(m_archive, path.c_str(), record,
                                                         ZevItemFilterListener::kExtracting);
            if (answer == kAnswerCancel)
                return err::kCancelled;
            if (answer != 0)
                return extract_result::kFiltered;
        }
        return 0;
    }

    // Where an existing destination is simply kept, creating the file answers "does it exist"
    // at once, and atomically: a file or link that appears after a separate look would make
    // the create fail. The new, empty file waits in m_claimed for openDestination; until the
    // item is written, nothing else on disk changes, and any way out of writeFile before it is
    // taken removes it (ClaimGuard). True when the name is already in use.
    bool claim(const ZevString &path)
    {
        using NewFile = ZevDestinationTree::NewFile;
        const NewFile found = m_tree.CreateNewFile(path, m_claimed, file_option::kFailWhenFull);
        if (found == NewFile::kCreated)
            m_claimedPath = path;
        if (found != NewFile::kUnknown)
            return found == NewFile::kExists;
        ZevStat existing;
        existing.SetMask(stat_mask::kLastWriteTime);
        return m_tree.Stat(existing, path);
    }

    // Removes a claimed file that was not taken for the item.
    class ClaimGuard {
    public:
        explicit ClaimGuard(Extractor &owner) : m_owner(owner) {}
        ~ClaimGuard()
        {
            if (!m_owner.m_claimed)
                return;
            closeQuietly(m_owner.m_claimed.get());
            m_owner.m_claimed.reset();
            try {
                m_owner.m_tree.DeleteFile(m_owner.m_claimedPath);
            } catch (...) {
            }
        }
        ClaimGuard(const ClaimGuard &) = delete;
        ClaimGuard &operator=(const ClaimGuard &) = delete;

    private:
        Extractor &m_owner;
    };

    void adjustRecord(ZevStat &record)
    {
        if (record.Has(stat_mask::kAttributes))
            record.attributes &= m_options->GetAttributeMask();
        const std::uint32_t timeMask = m_options->GetTimeMask();
        std::uint16_t clear = 0;
        if (!(timeMask & time_mask::kLastAccess))
            clear |= stat_mask::kLastAccessTime;
        if (!(timeMask & time_mask::kLastWrite))
            clear |= stat_mask::kLastWriteTime;
        if (!(timeMask & time_mask::kCreation))
            clear |= stat_mask::kCreationTime;
        const std::uint32_t extractOptions = m_options->GetExtractFlags();
        if (!(extractOptions & extract_option::kRestoreUser))
            clear |= stat_mask::kUserId;
        if (!(extractOptions & extract_option::kRestoreGroup))
            clear |= stat_mask::kGroupId;
        record.ChangeMask(0, clear);
    }

    // A new name given by the user names a sibling when it has no folder part.
    static ZevString renamed(const ZevString &path, const ZevString &newName)
    {
        if (newName.FindFirstOf(u"/\\") >= 0)
            return newName;
        ZevString folder(path);
        const std::int32_t cut = folder.FindLastOf(u"/\\");
        if (cut < 0)
            return newName;
        folder.Truncate(static_cast<std::uint32_t>(cut));
        ZevString joined;
        JoinPath(joined, folder.c_str(), newName.c_str());
        return joined;
    }

    ZevPtr<ZevStream> open(const ZevString &path, std::uint32_t disp, std::int32_t &code)
    {
        // A full file system fails the item (306) rather than leaving a shorter file behind.
        return m_tree.OpenFile(path, disp, code, file_option::kFailWhenFull);
    }

    void clearAttributes(const ZevString &path)
    {
        try {
            FileSystem().SetAttributes(path.c_str(), 0);
        } catch (const ZevException &) {
        }
    }

    // Whether this extraction wrote `path` for an earlier item (only one that lists while it
    // extracts keeps the files it made: otherwise the listing left one item per name).
    bool wroteEarlier(const ZevString &path) const
    {
        return !m_written.empty() && m_written.contains(path.View());
    }

    ZevPtr<ZevStream> openDestination(ZevString &path, const ZevStat &record)
    {
        const std::uint32_t update = m_options->GetUpdateMode();
        const bool replace = OverwriteReplaces(m_options->GetOverwriteMode());
        std::int32_t code = 0;
        ZevPtr<ZevStream> out;
        if (m_claimed) {
            out = std::move(m_claimed);
            m_claimed.reset();
        } else if (wroteEarlier(path)) {
            out = open(path, disposition::kCreateAlways, code);
            if (!out && code == err::kAccessDenied) {
                clearAttributes(path);
                out = open(path, disposition::kCreateAlways, code);
            }
        } else if (update != kUpdateAll) {
            out = open(path, disposition::kCreateAlways, code);
            if (!out && code == err::kAccessDenied && replace) {
                clearAttributes(path);
                out = open(path, disposition::kCreateAlways, code);
            }
        } else if (m_filter) {
            out = open(path, replace ? disposition::kCreateAlways : disposition::kCreateNew, code);
            if (!out && code == err::kAccessDenied && replace) {
                clearAttributes(path);
                out = open(path, disposition::kCreateAlways, code);
            }
            while (!out && code == err::kExists) {
                ZevStat existing;
                FileSystem().Stat(existing, path.c_str(), nullptr);
                ZevString newName;
                const std::int32_t answer =
                    m_filter->ConfirmReplace(m_archive, path.c_str(), existing, record,
                                             ZevItemFilterListener::kDestinationExists, newName);
                if (answer == kAnswerCancel)
                    throw ZevException(err::kCancelled);
                if (answer != 0)
                    throw ZevException(extract_result::kNotReplaced);
                if (!newName.Empty()) {
                    path = renamed(path, newName);
                    out = open(path, disposition::kCreateNew, code);
                } else {
                    clearAttributes(path);
                    out = open(path, disposition::kCreateAlways, code);
                }
            }
        } else {
            out = open(path, replace ? disposition::kCreateAlways : disposition::kCreateNew, code);
            if (!out && (code == err::kExists || code == err::kAccessDenied) && replace) {
                clearAttributes(path);
                out = open(path, disposition::kCreateAlways, code);
            }
        }
        if (!out)
            throw ZevFileException(code, path.c_str(), 0);
        return out;
    }

    Outcome extractFolder(ZevItem *folder, const ZevString &path, ZevStat &record)
    {
        Outcome total;
        const bool implicit = (folder->GetProperties() & item_prop::kImplicit) != 0;
        if ((m_flags & extract_flag::kKeepFolders) && !implicit) {
            total = reported(folder, path, 0, [&] { return makeFolder(folder, path, record); });
        }
        // Everything below the folder comes from one flat walk (folders before what they hold):
        // recursing folder by folder would let an archive of deeply nested names exhaust the
        // stack.
        if ((m_flags & extract_flag::kRecursive) && m_flatWalks == 0) {
            if (auto *asFolder = ZevQuery<ZevFolder>(folder)) {
                ZevPtr<ZevItemEnumerator> below;
                asFolder->Enumerate(below, item_kind::kAll, true, 0);
                struct FlatWalk {
                    int &depth;
                    explicit FlatWalk(int &d) : depth(d) { ++depth; }
                    ~FlatWalk() { --depth; }
                } walk(m_flatWalks);
                while (below->HasNext())
                    total.count += ExtractOne(below->Next()).count;
            }
        }
        return total;
    }

    std::int32_t makeFolder(ZevItem *folder, ZevString path, ZevStat &record)
    {
        if (selectorRejects(record))
            return extract_result::kFiltered;
        if (m_filter) {
            const std::int32_t answer = m_filter->Filter(m_archive, path.c_str(), record,
                                                         ZevItemFilterListener::kExtracting);
            if (answer != 0)
                return answer;
        }
        path = withoutTrailingSeparators(path);
        if (const std::int32_t check = checkDestination(path, record, true))
            return check;
        const std::uint32_t overwrite = m_options->GetOverwriteMode();
        if (m_filter && !m_testing && !OverwriteReplaces(overwrite) &&
            m_options->GetUpdateMode() == kUpdateAll &&
            !(m_options->GetExtractFlags() & extract_option::kLowerCase)) {
            ZevStat existing;
            existing.SetMask(stat_mask::kAll);
            while (!path.Empty() && FileSystem().IsDirectory(path.c_str())) {
                FileSystem().Stat(existing, path.c_str(), nullptr);
                ZevString newName;
                const std::int32_t answer =
                    m_filter->ConfirmReplace(m_archive, path.c_str(), existing, record,
                                             ZevItemFilterListener::kDestinationExists, newName);
                if (answer != 0)
                    return answer;
                if (newName.Empty())
                    break;
                ZevString next = withoutTrailingSeparators(renamed(path, newName));
                if (next == path)
                    break;
                path = next;
            }
        }
        if (!m_testing && !path.Empty()) {
            if (!m_tree.CreateFolder(path))
                return err::kFolderNotFound;
            if (record.mask & (stat_mask::kAnyTime | stat_mask::kAttributes)) {
                std::uint32_t depth = 0;
                for (std::uint32_t i = 0; i < path.Length(); ++i)
                    depth += IsPathSeparator(path[i]) ? 1 : 0;
                m_folderInfo.push_back({path, record, depth});
            }
        }
        if (m_archive->GetType() == kZipArchiveType &&
            !(folder->GetProperties() & item_prop::kImplicit))
            m_archive->DecodeItem(m_context, folder, nullptr, nullptr);
        return 0;
    }

    // The path an item was extracted to in this context, or null.
    const ZevString *linkedPath(ZevItem *item)
    {
        if (!m_context)
            return nullptr;
        ZevPtr<ZevObject> found;
        m_context->GetScopedNamedObject(found, m_archive, u"LinkExtractMap");
        auto *map = static_cast<LinkExtractMap *>(found.get());
        if (!map)
            return nullptr;
        const auto at = map->paths.find(item);
        if (at == map->paths.end())
            return nullptr;
        m_linkedPath = at->second;
        return &m_linkedPath;
    }

    // The target's own copy replaces an earlier one (a later extraction into another folder);
    // a copy made for a followed link is only a stand-in until the target itself is extracted.
    void recordLinkTarget(ZevItem *item, const ZevString &path, bool ownCopy)
    {
        ZevPtr<ZevObject> found;
        m_context->GetScopedNamedObject(found, m_archive, u"LinkExtractMap");
        auto *map = static_cast<LinkExtractMap *>(found.get());
        if (!map) {
            auto created = ZevMake<LinkExtractMap>();
            ZevPtr<ZevObject> previous;
            m_context->SetScopedNamedObject(previous, m_archive, u"LinkExtractMap", created.get());
            map = created.get();
        }
        if (ownCopy)
            map->paths[item] = path;
        else
            map->paths.emplace(item, path);
    }

    ZevArchive *m_archive;
    ZevArchiveContext *m_context;
    ZevPtr<ZevArchiveOptions> m_options;
    ZevSelector *m_selector;
    ZevString m_destination;
    std::uint32_t m_flags;
    ZevPtr<ZevItemFilterListener> m_filter;
    bool m_testing = false;
    std::uint32_t m_bufferSetting = kDefaultBufferSetting;
    std::int32_t m_opExtract = op::kExtract;
    std::int32_t m_opFile = kOpFile;
    std::uint64_t m_count = 0;
    std::uint64_t m_doneCount = 0;
    ItemSet m_done;
    int m_flatWalks = 0;
    ItemSet m_wanted;
    bool m_wantAll = false; // every item the walk hands over
    struct ViewHash {
        using is_transparent = void;
        std::size_t operator()(std::u16string_view text) const noexcept
        {
            return std::hash<std::u16string_view>{}(text);
        }
    };
    // With m_wantAll: the files made so far.
    std::unordered_set<std::u16string, ViewHash, std::equal_to<>> m_written;
    ZevDestinationTree m_tree;
    bool m_roomKnown = false;
    std::uint64_t m_roomLeft = 0; // room last reported, less what was written since
    struct PendingFolder {
        ZevString path;
        ZevStat record;
        std::uint32_t depth;
    };
    std::vector<PendingFolder> m_folderInfo;
    ZevString m_lastPath;        // where the current item went (after a rename, its new name)
    ZevString m_linkedPath;      // storage of linkedPath's answer
    ZevPtr<ZevStream> m_claimed; // the item's new file, made by claim and not yet taken
    ZevString m_claimedPath;
};

std::vector<ZevPtr<ZevItem>> listItems(ZevItemList *list)
{
    std::vector<ZevPtr<ZevItem>> items;
    if (!list)
        return items;
    for (std::uint32_t i = 0; ZevItem *item = list->GetAt(i); ++i)
        items.emplace_back(item);
    return items;
}

} // namespace

std::uint32_t ExtractItems(ZevArchive *archive, ZevArchiveContext *context, const char16_t *pattern,
                           const char16_t *destination, ZevFolder *startFolder,
                           ZevArchiveOptions *options, ZevSelector *selector, std::uint32_t flags)
{
    if (!pattern)
        throw ZevException(err::kBadArgument);
    if (!archive)
        throw ZevException(err::kNullObject);
    ZevFolder *start = startFolder ? startFolder : archive->GetRootFolder();
    if (!start)
        throw ZevException(err::kNullObject);
    if (archive->GetFlags() & archive_flag::kListsWhileWalking) {
        const bool everything = start == archive->GetRootFolder() &&
                                (flags & extract_flag::kRecursive) &&
                                std::u16string_view(pattern) == u"*";
        if (everything) {
            Extractor extractor(archive, context, options, selector, destination, flags);
            return extractor.RunWhileListing();
        }
        // Anything narrower is chosen from a whole listing: a walk that takes nothing makes it.
        archive->ReadSequentially(
            context, [](void *, ZevItem *) -> std::int32_t { return 0; }, nullptr, 0);
    }
    const bool caseSensitive = (archive->GetFlags() & archive_flag::kCaseSensitive) != 0;
    auto list = SelectItems(start, pattern, (flags & extract_flag::kRecursive) != 0, caseSensitive,
                            selector);
    Extractor extractor(archive, context, options, selector, destination, flags);
    return extractor.Run(listItems(list.get()));
}

std::uint32_t ExtractItemList(ZevArchive *archive, ZevArchiveContext *context, ZevItemList *list,
                              const char16_t *destination, ZevArchiveOptions *options,
                              ZevSelector *selector, std::uint32_t flags)
{
    Extractor extractor(archive, context, options, selector, destination, flags);
    return extractor.Run(listItems(list));
}

std::int32_t ExtractSingleItem(ZevArchive *archive, ZevArchiveContext *context, ZevItem *item,
                               const char16_t *destination, ZevArchiveOptions *options,
                               std::uint32_t flags)
{
    Extractor extractor(archive, context, options, nullptr, destination, flags);
    std::int32_t result = 0;
    try {
        result = extractor.ExtractOne(item).result;
    } catch (...) {
        extractor.Finish();
        throw;
    }
    extractor.Finish();
    return result;
}

} // namespace zev
