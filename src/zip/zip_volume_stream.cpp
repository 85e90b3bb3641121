// Split ZIP archives: the volume stream, numbered byte-split parts and writing split sets.
#include "zip/zip_volume_stream.h"

#include "foundation/error_codes.h"
#include "foundation/exception.h"
#include "io/file_system.h"
#include "zip/zip_cursor.h"
#include "zip/zip_reader.h"
#include "zip/zip_records.h"

#include <algorithm>
#include <limits>

namespace zev::zip {

namespace {

// Marks slots of m_sizes whose part size has not been measured yet; remember() fills new slots
// with it, and volumeSize() replaces it on the first measurement.
constexpr std::uint64_t kUnknownSize = std::numeric_limits<std::uint64_t>::max();
// The smallest part a set may be written with: room for any header with its name and extra
// block, and for the end records with the longest comment.
constexpr std::uint64_t kSmallestPart = 65536;

// Suffix test that folds only ASCII A–Z in `text`, so `tail` must be given in lower case:
// "Data.ZIP" matches ".zip", and a text shorter than the tail never matches.
bool endsWithNoCase(std::u16string_view text, std::u16string_view tail)
{
    if (text.size() < tail.size())
        return false;
    for (std::size_t i = 0; i < tail.size(); ++i) {
        char16_t c = text[text.size() - tail.size() + i];
        if (c >= u'A' && c <= u'Z')
            c = static_cast<char16_t>(c - u'A' + u'a');
        if (c != tail[i])
            return false;
    }
    return true;
}

// Formats one number with a printf pattern and widens the ASCII result to UTF-16: ".z%02u" with 3
// gives ".z03", and "%03u" with 1234 gives "1234" because the width is only a minimum.
std::u16string numbered(const char *format, std::uint32_t number)
{
    char text[24];
    std::snprintf(text, sizeof text, format, number);
    return std::u16string(text, text + std::char_traits<char>::length(text));
}

// The digits after the last dot, when there are at least `minimum` and nothing else follows it;
// `prefix` letters may stand between the dot and the digits.
std::size_t digitsAfterDot(std::u16string_view path, std::u16string_view prefix,
                           std::size_t minimum)
{
    // A slash after the last dot means the dot belongs to a folder name, so "a.b/c" yields 0.
    const std::size_t dot = path.find_last_of(u'.');
    if (dot == std::u16string_view::npos || path.find(u'/', dot) != std::u16string_view::npos)
        return 0;
    std::u16string_view rest = path.substr(dot + 1);
    if (rest.size() < prefix.size())
        return 0;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        // OR-ing 0x20 lowercases ASCII letters, so `prefix` must be lower case; with prefix "z",
        // both "z01" and "Z01" pass.
        if ((rest[i] | 0x20) != prefix[i])
            return 0;
    }
    rest.remove_prefix(prefix.size());
    // The length is capped at nine digits. Returning the count lets callers cut the digits off,
    // and 0 can stand for "no match" because every caller asks for at least two digits.
    if (rest.size() < minimum || rest.size() > 9)
        return 0;
    for (const char16_t c : rest) {
        if (c < u'0' || c > u'9')
            return 0;
    }
    return rest.size();
}

// The default opener: a folder whose name looks like a part is refused, and the open error code is
// dropped, so any failure simply yields null.
ZevPtr<ZevStream> openFileForReading(const std::u16string &path)
{
    if (FileSystem().IsDirectory(path.c_str()))
        return nullptr;
    std::int32_t code = 0;
    return OpenFile(path.c_str(), access::kRead, share::kRead, disposition::kOpenExisting, &code);
}

} // namespace

// True for ".z" plus two or more digits after the last dot, such as "set.z01" or "set.Z123".
// "set.zip" fails because "ip" are not digits.
bool IsSplitPartName(std::u16string_view path)
{
    return digitsAfterDot(path, u"z", 2) != 0;
}

// Swaps a ".zNN" ending for ".zip" ("dir/set.z03" gives "dir/set.zip"), because the last part of
// such a set carries the archive's own name. Any other path comes back unchanged.
std::u16string LastPartPath(std::u16string_view path)
{
    if (!IsSplitPartName(path))
        return std::u16string(path);
    return std::u16string(path.substr(0, path.find_last_of(u'.'))) + u".zip";
}

// True for three or more digits right after the last dot, as in "movie.001". "set.z001" fails
// because the letter stands between the dot and the digits.
bool IsNumberedPartName(std::u16string_view path)
{
    return digitsAfterDot(path, u"", 3) != 0;
}

// Cuts off the digits and their dot and tests the rest for ".zip": "a.zip.001" leaves "a.zip" and
// is true, while "a.001" is false.
bool IsNumberedZipPartName(std::u16string_view path)
{
    const std::size_t digits = digitsAfterDot(path, u"", 3);
    return digits != 0 && endsWithNoCase(path.substr(0, path.size() - digits - 1), u".zip");
}

// Splits the path into a folder that keeps its trailing slash and a file name. The base name drops
// a .zip or .exe ending so that part names can be built from either form. With kCountUnknown the
// count starts at zero.
ZevVolumeStream::ZevVolumeStream(const char16_t *path, std::uint32_t mode,
                                 std::uint64_t volumeSizeLimit, ZevArchiveContext *context,
                                 VolumeOpener opener)
    : m_mode(mode), m_limit(volumeSizeLimit), m_context(context), m_opener(std::move(opener))
{
    if (!path || !*path)
        throw ZevException(err::kBadArgument);
    // Removable mode is refused. Writing needs a positive limit, because Write and MakeRoom
    // measure every part against it.
    if ((mode & volume_mode::kRemovable) || ((mode & volume_mode::kWrite) && volumeSizeLimit == 0))
        throw ZevException(err::kBadArgument);
    const std::u16string_view full(path);
    const std::size_t slash = full.find_last_of(u'/');
    m_directory =
        slash == std::u16string_view::npos ? u"" : std::u16string(full.substr(0, slash + 1));
    m_fileName = std::u16string(slash == std::u16string_view::npos ? full : full.substr(slash + 1));
    m_baseName = m_fileName;
    if (endsWithNoCase(m_fileName, u".zip") || endsWithNoCase(m_fileName, u".exe"))
        m_baseName.resize(m_fileName.size() - 4);
    if (!m_opener)
        m_opener = openFileForReading;
    // A count of zero makes isLast() match only kLastVolume, until FindEndRecords or
    // SetVolumeCount sets the real count.
    if (mode & volume_mode::kCountUnknown)
        m_count = 0;
}

ZevVolumeStream::~ZevVolumeStream()
{
    // Close errors are swallowed here.
    try {
        if (m_file)
            m_file->Close();
    } catch (...) { // nothing may leave a destructor
    }
}

void *ZevVolumeStream::QueryInterface(std::uint32_t id)
{
    if (id == ZevStream::kInterfaceId || id == kClassId)
        return static_cast<ZevStream *>(this);
    return nullptr;
}

// Gives one path per known volume: the path the part was opened or written under, or else its
// first candidate name. With a count of 3 and nothing remembered for "set.zip", that gives
// "set.z01", "set.z02" and "set.zip", prefixed with the listener's folder when one was named.
std::vector<std::u16string> ZevVolumeStream::PartPaths() const
{
    std::vector<std::u16string> paths(m_count);
    for (std::uint32_t volume = 0; volume < m_count; ++volume) {
        if (volume < m_paths.size() && !m_paths[volume].empty())
            paths[volume] = m_paths[volume];
        else
            paths[volume] = candidates(static_cast<std::int32_t>(volume), volume + 1 == m_count)[0];
    }
    return paths;
}

// Only whether the opener returns a stream counts. The volume is never treated as the last one
// here, so the .zip names are not tried.
bool ZevVolumeStream::PartExists(std::uint32_t volume) const
{
    for (const auto &name : candidates(static_cast<std::int32_t>(volume), false)) {
        if (m_opener(name))
            return true;
    }
    return false;
}

// Maps the 0-based volume to a 1-based part name: volume 0 of "set.zip" gives "set.z01".
std::u16string ZevVolumeStream::PartName(std::uint32_t volume) const
{
    return m_baseName + numbered(".z%02u", volume + 1);
}

// kLastVolume always counts as last. A numbered volume counts only once the count is known: with a
// count of 3, volume 2 is last.
bool ZevVolumeStream::isLast(std::int32_t volume) const
{
    return volume == kLastVolume ||
           (m_count != 0 && volume == static_cast<std::int32_t>(m_count) - 1);
}

// Builds the names tried for a volume. The last part is tried as base.zip, file.zip, then the file
// as given. Other parts are tried as .zNN built from the base and from the full file name, plus
// three-digit ".NNN" forms from part 101 on, plus .exe forms for volume 0. For volume 0 of
// "set.zip" the names are "set.z01", "set.zip.z01", "set.exe" and "set.zip.exe".
std::vector<std::u16string> ZevVolumeStream::candidates(std::int32_t volume, bool last) const
{
    std::vector<std::u16string> names;
    if (last) {
        names = {m_baseName + u".zip", m_fileName + u".zip", m_fileName};
    } else {
        const auto n = static_cast<std::uint32_t>(volume) + 1;
        names = {m_baseName + numbered(".z%02u", n), m_fileName + numbered(".z%02u", n)};
        if (n >= 101) {
            names.push_back(m_baseName + numbered(".%03u", n));
            names.push_back(m_fileName + numbered(".%03u", n));
        }
        if (volume == 0) {
            names.push_back(m_baseName + u".exe");
            names.push_back(m_fileName + u".exe");
        }
    }
    // The folder the listener last named comes first; the archive's own folder still holds the
    // parts that were not moved.
    std::vector<std::u16string> paths;
    if (!m_askedDirectory.empty() && m_askedDirectory != m_directory) {
        for (const auto &name : names)
            paths.push_back(m_askedDirectory + name);
    }
    for (const auto &name : names)
        paths.push_back(m_directory + name);
    return paths;
}

// Grows m_paths and m_sizes together, so every remembered volume also has a size slot; new slots
// start as unknown.
void ZevVolumeStream::remember(std::int32_t volume, const std::u16string &path)
{
    const auto index = static_cast<std::size_t>(volume);
    if (m_paths.size() <= index) {
        m_paths.resize(index + 1);
        m_sizes.resize(index + 1, kUnknownSize);
    }
    m_paths[index] = path;
}

ZevPtr<ZevStream> ZevVolumeStream::openExisting(const std::u16string &path)
{
    return m_opener(path);
}

// Asks the split listener for a volume and offers the current folder, or the last folder named. A
// negative volume is passed as kLastVolume. Only answer 0 returns true, and the folder it names
// gets a trailing slash so candidates() can append names to it. kAnswerCancel throws to abort the
// whole operation. Any other answer, or no listener at all, means give up.
bool ZevVolumeStream::askFor(std::int32_t volume)
{
    ZevPtr<ZevSplitArchiveListener> listener;
    if (m_context)
        m_context->GetSplitArchiveListener(listener);
    if (!listener)
        return false;
    ZevString location((m_askedDirectory.empty() ? m_directory : m_askedDirectory).c_str());
    const auto asked =
        volume < 0 ? ZevSplitArchiveListener::kLastVolume : static_cast<std::uint32_t>(volume);
    const std::int32_t answer = listener->AskForVolume(asked, (m_mode & volume_mode::kWrite) != 0,
                                                       m_fileName.c_str(), location);
    if (answer == kAnswerCancel)
        throw ZevException(err::kCancelled);
    if (answer != 0)
        return false;
    std::u16string folder(location.View());
    if (!folder.empty() && folder.back() != u'/')
        folder.push_back(u'/');
    m_askedDirectory = folder;
    return true;
}

// Volumes past a known count are refused. kLastVolume resolves to count - 1, or to -1 while the
// count is unknown. Each round tries the remembered path first, then the candidate names. While
// the count is unknown, a middle part's names are followed by the last-part names, because the
// part asked for may turn out to be the final one. The first stream that opens replaces the
// current one. When nothing opens, the listener is asked and the round repeats in the folder it
// names.
bool ZevVolumeStream::selectForReading(std::int32_t volume)
{
    if (volume >= 0 && m_count != 0 && !(m_mode & volume_mode::kCountUnknown) &&
        static_cast<std::uint32_t>(volume) >= m_count)
        return false;
    const bool last = isLast(volume);
    const std::int32_t number =
        volume == kLastVolume ? (m_count ? static_cast<std::int32_t>(m_count) - 1 : -1) : volume;
    for (;;) {
        std::vector<std::u16string> names;
        if (number >= 0 && static_cast<std::size_t>(number) < m_paths.size() &&
            !m_paths[static_cast<std::size_t>(number)].empty())
            names.push_back(m_paths[static_cast<std::size_t>(number)]);
        for (auto &name : candidates(number, last))
            names.push_back(std::move(name));
        if (!last && (m_mode & volume_mode::kCountUnknown)) {
            for (auto &name : candidates(number, true))
                names.push_back(std::move(name));
        }
        for (const auto &name : names) {
            ZevPtr<ZevStream> file = openExisting(name);
            if (!file)
                continue;
            if (m_file)
                m_file->Close();
            m_file = file;
            m_lastOpened = name;
            // Only a real number is recorded. An unresolved kLastVolume keeps m_current as it was
            // and leaves m_lastOpened for FindEndRecords to file once the end record names its
            // disk.
            if (number >= 0) {
                m_current = number;
                remember(number, name);
            }
            return true;
        }
        if (!askFor(volume))
            return false;
    }
}

// Every part is first written under the archive's own file name, with .exe for volume 0 in
// self-extracting mode. On moving to the next volume, the finished part is renamed to its numbered
// name. Writing "set.zip" in three parts: set.zip becomes set.z01, the next set.zip becomes
// set.z02, and the third keeps the name set.zip.
bool ZevVolumeStream::selectForWriting(std::int32_t volume)
{
    if (volume < 0)
        return false;
    ZevFileSystem &files = FileSystem();
    const std::u16string &folder = m_askedDirectory.empty() ? m_directory : m_askedDirectory;
    // The rename happens only when stepping forward from the volume just written.
    if (volume >= 1 && m_file && m_current == volume - 1) {
        // The part being left is complete: it takes its number, the archive's name is free
        // for the next one.
        const std::u16string done = folder + PartName(static_cast<std::uint32_t>(volume - 1));
        m_file->Flush();
        m_file->Close();
        m_file = nullptr;
        // Any older file with the numbered name is removed so that the move can take its place; a
        // failed move throws kNoVolume.
        files.DeleteFile(done.c_str());
        const std::u16string &was = m_paths[static_cast<std::size_t>(volume - 1)];
        if (!files.MoveFile(was.c_str(), done.c_str()))
            throw ZevException(err::kNoVolume);
        remember(volume - 1, done);
    }
    for (;;) {
        const std::u16string &where = m_askedDirectory.empty() ? m_directory : m_askedDirectory;
        std::u16string path = where + m_fileName;
        if (volume == 0 && (m_mode & volume_mode::kSelfExtracting))
            path += u".exe";
        std::int32_t code = 0;
        // kCreateAlways starts each part empty, even if a file with that name already exists.
        ZevPtr<ZevStream> file = OpenFile(path.c_str(), access::kReadWrite, share::kRead,
                                          disposition::kCreateAlways, &code);
        if (file) {
            m_file = file;
            m_current = volume;
            remember(volume, path);
            // The count follows the highest volume written so far.
            m_count = static_cast<std::uint32_t>(volume) + 1;
            return true;
        }
        if (!askFor(volume))
            return false;
    }
}

// kCurrentVolume only reports whether a part is open, and selecting the current part again is a
// no-op. Writers always go to selectForWriting. A reader already on the last part satisfies
// kLastVolume without reopening anything.
bool ZevVolumeStream::SelectVolume(std::int32_t volume)
{
    if (volume == kCurrentVolume)
        return m_file != nullptr;
    if (m_file && volume == m_current)
        return true;
    if (m_mode & volume_mode::kWrite)
        return selectForWriting(volume);
    if (m_file && volume == kLastVolume && isLast(m_current))
        return true;
    return selectForReading(volume);
}

// A cached size is used when there is one. Otherwise the volume is selected and sought to its end,
// which leaves that part current and positioned at its end. Sizes are cached only when reading,
// because parts being written still grow.
std::uint64_t ZevVolumeStream::volumeSize(std::int32_t volume)
{
    const auto index = static_cast<std::size_t>(volume);
    if (index < m_sizes.size() && m_sizes[index] != kUnknownSize)
        return m_sizes[index];
    if (!SelectVolume(volume))
        throw ZevException(err::kNoVolume);
    const std::uint64_t size = m_file->Seek(0, kSeekEnd, kCurrentVolume);
    if (!(m_mode & volume_mode::kWrite))
        m_sizes[index] = size;
    return size;
}

// Fills the buffer across part boundaries: when a part gives 0 bytes before `count` is reached,
// the next volume is selected and read from its start. Reading stops short on the last part, while
// the current number is unresolved (-1), under kNoAutoMove, or when the next part cannot be
// selected. The result is the number of bytes read, which may be less than `count`.
std::uint32_t ZevVolumeStream::Read(void *buffer, std::uint32_t count)
{
    if (!m_file)
        throw ZevException(err::kStreamNotOpen);
    auto *bytes = static_cast<std::uint8_t *>(buffer);
    std::uint32_t done = 0;
    while (done < count) {
        const std::uint32_t got = m_file->Read(bytes + done, count - done);
        done += got;
        // A nonzero short read tries the same part again; only a read of 0 means the part is used
        // up.
        if (done == count || got != 0)
            continue;
        if ((m_mode & volume_mode::kNoAutoMove) || isLast(m_current) || m_current < 0)
            break;
        if (!SelectVolume(m_current + 1))
            break;
        m_file->Seek(0, kSeekBegin, kCurrentVolume);
    }
    return done;
}

// Opens volume 0 on the first write, then cuts each piece to the room left below m_limit in the
// current part. It moves to the next volume when no room is left or when the part takes fewer
// bytes than offered. With limit 65536, position 65000 and 1000 bytes: 536 bytes go here and 464
// go to the start of the next part. The result falls short only when no next part opens.
std::uint32_t ZevVolumeStream::Write(const void *buffer, std::uint32_t count)
{
    if (!(m_mode & volume_mode::kWrite))
        throw ZevException(err::kWriteOfReader);
    if (!m_file && !SelectVolume(0))
        return 0;
    const auto *bytes = static_cast<const std::uint8_t *>(buffer);
    std::uint32_t done = 0;
    while (done < count) {
        const std::uint64_t position = m_file->Tell();
        const std::uint64_t room = position < m_limit ? m_limit - position : 0;
        if (room == 0) {
            if (!SelectVolume(m_current + 1))
                break;
            continue;
        }
        const auto piece = static_cast<std::uint32_t>(std::min<std::uint64_t>(room, count - done));
        const std::uint32_t written = m_file->Write(bytes + done, piece);
        done += written;
        if (written < piece && !SelectVolume(m_current + 1)) // the disk is full
            break;
    }
    return done;
}

void ZevVolumeStream::Flush()
{
    if (m_file)
        m_file->Flush();
}

// When a volume is given, that part is selected first. When reading, a forward seek from the
// beginning is measured across the set from the selected part: whole part sizes are subtracted
// until the rest fits or the last part is reached. With parts of 100, 100 and 50 bytes, offset 230
// from volume 0 leaves 130 and then 30, which lands at byte 30 of the third part. Every other seek
// stays inside the current part.
std::uint64_t ZevVolumeStream::Seek(std::int64_t offset, int origin, std::int32_t volume)
{
    if (volume != kCurrentVolume && !SelectVolume(volume))
        throw ZevException(err::kNoVolume);
    if (!m_file)
        throw ZevException(err::kNoVolume);
    if (origin == kSeekBegin && offset >= 0 && !(m_mode & volume_mode::kWrite)) {
        auto rest = static_cast<std::uint64_t>(offset);
        std::uint64_t size;
        while (!isLast(m_current) && rest > (size = volumeSize(m_current))) {
            rest -= size;
            if (!SelectVolume(m_current + 1))
                throw ZevException(err::kNoVolume);
        }
        return m_file->Seek(static_cast<std::int64_t>(rest), kSeekBegin, kCurrentVolume);
    }
    return m_file->Seek(offset, origin, kCurrentVolume);
}

std::uint64_t ZevVolumeStream::Tell()
{
    if (!m_file)
        throw ZevException(err::kStreamNotOpen);
    return m_file->Tell();
}

// m_file is emptied before Close runs, so the stream counts as closed even if Close throws.
void ZevVolumeStream::Close()
{
    if (!m_file)
        return;
    ZevPtr<ZevStream> file = std::move(m_file);
    m_file = nullptr;
    file->Close();
}

// Resizing acts on the current part only.
void ZevVolumeStream::SetSize(std::uint64_t size)
{
    if (!m_file || !(m_mode & volume_mode::kWrite))
        throw ZevException(err::kCannotSetSize);
    m_file->SetSize(size);
}

void ZevVolumeStream::SetSizeRelative(std::int64_t delta)
{
    if (!m_file || !(m_mode & volume_mode::kWrite))
        throw ZevException(err::kCannotSetSize);
    m_file->SetSizeRelative(delta);
}

// The record is filled from the current part alone, while the flags describe the whole set.
std::uint32_t ZevVolumeStream::GetCapabilities(ZevStat *record)
{
    if (record && m_file)
        m_file->GetCapabilities(record);
    std::uint32_t flags = cap::kReadable | cap::kTell | cap::kSeekable | cap::kVolumes;
    if (m_mode & volume_mode::kWrite)
        flags |= cap::kWritable | cap::kSizable;
    return flags;
}

void ZevVolumeStream::CopyTo(ZevStream *target, std::uint64_t size, std::uint64_t *bytesRead,
                             std::uint64_t *bytesWritten)
{
    CopyStream(*this, target, size, bytesRead, bytesWritten);
}

// Reserves `count` bytes on a single part by growing the file. If they would pass the limit, it
// first moves to the next volume, but only when `mayMove` is true. A count larger than the limit
// can never fit and throws. The caller then seeks back by `count` and writes into the reserved
// bytes, as writeWhole does. Returns false when no part can take the bytes or growing fails.
bool ZevVolumeStream::MakeRoom(std::uint64_t count, bool mayMove)
{
    if (m_limit < count)
        throw ZevException(err::kBadArgument);
    if (!m_file && !SelectVolume(0))
        return false;
    if (m_file->Tell() + count > m_limit) {
        if (!mayMove || !SelectVolume(m_current + 1))
            return false;
    }
    try {
        m_file->SetSizeRelative(static_cast<std::int64_t>(count));
    } catch (const ZevException &) {
        return false;
    }
    return true;
}

// Fixing the count clears kCountUnknown. After that, selectForReading bounds-checks volume numbers
// and stops trying last-part names for middle parts.
void ZevVolumeStream::SetVolumeCount(std::uint32_t count)
{
    m_count = count;
    m_mode &= ~volume_mode::kCountUnknown;
}

// Tries the path as given first. If it holds an end record, it is the last part, its disk number
// (the two bytes at offset 4 of the record) is its index, and the count is that number plus 1.
// Otherwise the last part is looked up by its own names. Whenever the part found has no readable
// end record, the listener is asked for another folder. Returns nullopt once the listener
// declines.
std::optional<EndRecordLocation> ZevVolumeStream::FindEndRecords()
{
    const std::u16string given = m_directory + m_fileName;
    if (ZevPtr<ZevStream> file = openExisting(given)) {
        if (auto where = FindEndRecord(*file)) {
            std::uint8_t record[kEndRecordSize];
            if (ReadAt(*file, where->offset, record, kEndRecordSize) == kEndRecordSize) {
                ZipCursor cursor(record + 4, 2);
                const std::uint32_t thisDisk = cursor.U16();
                m_file = file;
                m_current = static_cast<std::int32_t>(thisDisk);
                SetVolumeCount(thisDisk + 1);
                remember(m_current, given);
                return where;
            }
        }
        // A file without an end record is closed, and the search goes on by the last part's names.
        file->Close();
    }
    for (;;) {
        // The given path was some other part: the last one is asked for by its own names.
        if (!SelectVolume(kLastVolume))
            return std::nullopt;
        if (auto where = FindEndRecord(*m_file)) {
            std::uint8_t record[kEndRecordSize];
            if (ReadAt(*m_file, where->offset, record, kEndRecordSize) == kEndRecordSize) {
                ZipCursor cursor(record + 4, 2);
                m_current = static_cast<std::int32_t>(cursor.U16());
                SetVolumeCount(static_cast<std::uint32_t>(m_current) + 1);
                // m_lastOpened is filed under the disk number that the record has just given.
                remember(m_current, m_lastOpened);
                return where;
            }
        }
        m_file->Close();
        m_file = nullptr;
        if (!askFor(kLastVolume))
            return std::nullopt;
    }
}

// Numbered byte-split parts.

namespace {

// Presents numbered parts as one read-only stream with a single volume. m_starts holds each part's
// starting offset in the whole: sizes 100, 100 and 50 give starts 0, 100 and 200 and a total of
// 250.
class ZevNumberedParts final : public ZevImpl<ZevStream> {
public:
    static constexpr std::uint32_t kClassId = 170;

    ZevNumberedParts(std::vector<ZevPtr<ZevStream>> parts, std::vector<std::uint64_t> sizes,
                     std::vector<std::u16string> names)
        : m_parts(std::move(parts)), m_sizes(std::move(sizes)), m_names(std::move(names))
    {
        for (const std::uint64_t size : m_sizes) {
            m_starts.push_back(m_total);
            m_total += size;
        }
    }

    void *QueryInterface(std::uint32_t id) override
    {
        return id == ZevStream::kInterfaceId || id == kClassId ? static_cast<ZevStream *>(this)
                                                               : nullptr;
    }
    const std::vector<std::u16string> &Names() const noexcept { return m_names; }
    std::uint32_t Read(void *buffer, std::uint32_t count) override
    {
        if (!m_open)
            throw ZevException(err::kStreamNotOpen);
        auto *bytes = static_cast<std::uint8_t *>(buffer);
        std::uint32_t done = 0;
        // upper_bound finds the first start past the position, and the part before it holds that
        // position: position 150 finds start 200, so part 1 at offset 50. Each part is sought
        // before reading, because the parts do not follow the combined position.
        while (done < count && m_position < m_total) {
            const auto part = static_cast<std::size_t>(
                std::upper_bound(m_starts.begin(), m_starts.end(), m_position) - m_starts.begin() -
                1);
            const std::uint64_t inside = m_position - m_starts[part];
            const auto want = static_cast<std::uint32_t>(
                std::min<std::uint64_t>(count - done, m_sizes[part] - inside));
            m_parts[part]->Seek(static_cast<std::int64_t>(inside), kSeekBegin, kCurrentVolume);
            const std::uint32_t got = m_parts[part]->Read(bytes + done, want);
            if (got == 0)
                break; // a part shrank under us
            done += got;
            m_position += got;
        }
        return done;
    }
    std::uint32_t Write(const void *, std::uint32_t) override
    {
        throw ZevException(err::kWriteOfReader);
    }
    void Flush() override {}
    // Accepts volume 0, kCurrentVolume or -1, which all mean the single combined volume. base +
    // offset is checked so that it stays between 0 and the largest int64: from the end of 250 with
    // -50 it gives 200, and -260 throws. A position past the end is allowed, and Read then returns
    // 0.
    std::uint64_t Seek(std::int64_t offset, int origin, std::int32_t volume) override
    {
        if (volume != 0 && volume != kCurrentVolume && volume != -1)
            throw ZevException(err::kBadSeek);
        std::int64_t base = 0;
        if (origin == kSeekCurrent)
            base = static_cast<std::int64_t>(m_position);
        else if (origin == kSeekEnd)
            base = static_cast<std::int64_t>(m_total);
        if ((offset < 0 && -offset > base) ||
            (offset > 0 && offset > std::numeric_limits<std::int64_t>::max() - base))
            throw ZevException(err::kBadSeek);
        m_position = static_cast<std::uint64_t>(base + offset);
        return m_position;
    }
    std::uint64_t Tell() override { return m_position; }
    std::int32_t GetVolumeIndex() override { return 0; }
    std::int32_t GetVolumeCount() override { return 1; }
    bool IsOpen() override { return m_open; }
    void Reopen(ZevPtr<ZevStream> &out) override { out = nullptr; }
    // Closes every part. Reads afterwards throw kStreamNotOpen.
    void Close() override
    {
        for (auto &part : m_parts)
            part->Close();
        m_open = false;
    }
    void SetSize(std::uint64_t) override { throw ZevException(err::kCannotSetSize); }
    // The record comes from the first part, with its size replaced by the total; kAtEnd is set
    // once the position reaches the total.
    std::uint32_t GetCapabilities(ZevStat *record) override
    {
        if (record && !m_parts.empty()) {
            m_parts.front()->GetCapabilities(record);
            if (record->Mask() & stat_mask::kSize)
                record->SetSize(m_total);
        }
        return cap::kReadable | cap::kTell | cap::kSeekable |
               (m_position >= m_total ? cap::kAtEnd : 0);
    }
    void SetSizeRelative(std::int64_t) override { throw ZevException(err::kCannotSetSize); }
    void CopyTo(ZevStream *target, std::uint64_t size, std::uint64_t *bytesRead,
                std::uint64_t *bytesWritten) override
    {
        CopyStream(*this, target, size, bytesRead, bytesWritten);
    }

private:
    std::vector<ZevPtr<ZevStream>> m_parts;
    std::vector<std::uint64_t> m_sizes;
    std::vector<std::u16string> m_names;
    std::vector<std::uint64_t> m_starts;
    std::uint64_t m_total = 0;
    std::uint64_t m_position = 0;
    bool m_open = true;
};

} // namespace

// Any numbered part may be named, such as "a.zip.003". The stem keeps the dot ("a.zip."), and
// counting always starts at 001, so the whole set opens whichever part was given. The first
// missing number ends the set. Returns null for a name that is not numbered or when part 001 does
// not open.
ZevPtr<ZevStream> OpenNumberedParts(const char16_t *path, std::vector<std::u16string> *partPaths,
                                    VolumeOpener opener)
{
    if (!path)
        return nullptr;
    const std::u16string_view given(path);
    const std::size_t digits = digitsAfterDot(given, u"", 3);
    if (digits == 0)
        return nullptr;
    if (!opener)
        opener = openFileForReading;
    const std::u16string stem(given.substr(0, given.size() - digits));
    std::vector<ZevPtr<ZevStream>> parts;
    std::vector<std::uint64_t> sizes;
    std::vector<std::u16string> names;
    // Parts beyond 999 keep counting with more digits, as the tools that make them do.
    for (std::uint32_t number = 1; number < 100000; ++number) {
        const std::u16string name = stem + numbered("%03u", number);
        ZevPtr<ZevStream> part = opener(name);
        if (!part)
            break;
        // Each part's size is measured by seeking to its end; Read later seeks each part again
        // before reading it.
        sizes.push_back(part->Seek(0, kSeekEnd, kCurrentVolume));
        parts.push_back(std::move(part));
        names.push_back(name);
    }
    if (parts.empty())
        return nullptr;
    if (partPaths)
        *partPaths = names;
    return ZevMake<ZevNumberedParts>(std::move(parts), std::move(sizes), std::move(names));
}

// Writing a split set from a single-file archive.

namespace {

// Loops over short reads. A read of 0 before `count` means the source ended too early, reported as
// a bad central header.
void readExactly(ZevStream &stream, std::uint8_t *out, std::uint32_t count)
{
    std::uint32_t got = 0;
    while (got < count) {
        const std::uint32_t n = stream.Read(out + got, count - got);
        if (n == 0)
            throw ZevException(zip_err::kBadCentralHeader);
        got += n;
    }
}

// Write already spans parts, so a short count here means no next part could be opened.
void writeExactly(ZevVolumeStream &stream, const std::uint8_t *bytes, std::size_t count)
{
    if (stream.Write(bytes, static_cast<std::uint32_t>(count)) != count)
        throw ZevException(err::kNoVolume);
}

// Writes a record that must stay whole on one part.
void writeWhole(ZevVolumeStream &stream, const std::vector<std::uint8_t> &record)
{
    // After the room is reserved, the stream steps back over it and writes the record into it, so
    // the whole record lands on one part.
    if (!stream.MakeRoom(record.size(), true))
        throw ZevException(err::kNoVolume);
    stream.Seek(-static_cast<std::int64_t>(record.size()), kSeekCurrent, kCurrentVolume);
    writeExactly(stream, record.data(), record.size());
}

// Sets a central header's disk and local header offset: in the fixed part, or in its ZIP64
// field where the fixed part holds the escape.
void placeCentralHeader(std::vector<std::uint8_t> &header, std::uint32_t disk, std::uint64_t offset)
{
    constexpr std::uint32_t kEscape = 0xFFFFFFFF;
    ZipCursor fixed(header.data(), header.size());
    fixed.Skip(20);
    const std::uint32_t compressed = fixed.U32();
    const std::uint32_t uncompressed = fixed.U32();
    const std::uint16_t nameLength = fixed.U16();
    const std::uint16_t extraLength = fixed.U16();
    fixed.Skip(4);
    const std::uint16_t oldDisk = fixed.U16();
    fixed.Skip(6);
    const std::uint32_t oldOffset = fixed.U32();
    std::size_t zip64Offset = 0, zip64Disk = 0;
    // The ZIP64 field (id 1) is searched only when the disk or offset read from the fixed part
    // holds its escape value.
    if (oldOffset == kEscape || oldDisk == 0xFFFF) {
        std::size_t at = kCentralHeaderSize + nameLength;
        const std::size_t end = at + extraLength;
        while (at + 4 <= end) {
            const std::uint16_t id = static_cast<std::uint16_t>(header[at] | (header[at + 1] << 8));
            const std::size_t size = header[at + 2] | (header[at + 3] << 8);
            if (at + 4 + size > end)
                break;
            // Values in the ZIP64 field appear only for fields escaped in the fixed part, in the
            // order uncompressed size, compressed size, offset, disk. `value` therefore skips 8
            // bytes for each escaped size. When only the offset is escaped, it sits at the start
            // of the field's data.
            if (id == 1) {
                std::size_t value =
                    at + 4 + (uncompressed == kEscape ? 8 : 0) + (compressed == kEscape ? 8 : 0);
                if (oldOffset == kEscape && value + 8 <= at + 4 + size)
                    zip64Offset = value, value += 8;
                if (oldDisk == 0xFFFF && value + 4 <= at + 4 + size)
                    zip64Disk = value;
                break;
            }
            at += 4 + size;
        }
    }
    // The new offset goes into the ZIP64 field when one was found, and otherwise into the 4 bytes
    // at offset 42. The disk goes into the 2 bytes at offset 34 in the same way.
    if (zip64Offset)
        PutU64(header.data() + zip64Offset, offset);
    else if (offset < kEscape)
        PutU32(header.data() + 42, static_cast<std::uint32_t>(offset));
    else
        throw ZevException(err::kBadArgument); // only a part above 4 GiB could need this
    if (zip64Disk)
        PutU32(header.data() + zip64Disk, disk);
    else if (disk < 0xFFFF)
        PutU16(header.data() + 34, static_cast<std::uint16_t>(disk));
    else
        throw ZevException(err::kBadArgument); // 65,535 parts without a ZIP64 field
}

} // namespace

// Copies a single-file archive into a split set. It writes the 4-byte marker and then copies the
// bytes before the central directory unchanged, so each local header moves forward by exactly 4.
// It then rewrites each central header with the part and offset of that new position, writes it
// whole, and builds end records for wherever the directory landed. On any failure every part
// written so far is deleted and the exception is rethrown.
std::vector<std::u16string> WriteSplitArchive(const char16_t *source, const char16_t *path,
                                              std::uint64_t limit, ZevArchiveContext *context)
{
    if (!source || !path || limit < kSmallestPart)
        throw ZevException(err::kBadArgument);
    ZevPtr<ZevStream> in =
        OpenFile(source, access::kRead, share::kRead, disposition::kOpenExisting);
    const auto where = FindEndRecord(*in);
    if (!where)
        throw ZevException(err::kUnknownType);
    std::optional<std::uint64_t> zip64At;
    ZevZipEndRecords end = ReadEndRecords(*in, *where, &zip64At);
    // An end record that names a nonzero disk belongs to an archive that is already split.
    if (end.thisDisk != 0 || end.directoryDisk != 0)
        throw ZevException(err::kBadArgument); // already a set
    auto out = ZevMake<ZevVolumeStream>(path, volume_mode::kWrite, limit, context);
    try {
        // The split marker, then every entry as it is: only where each one lands changes.
        constexpr std::uint8_t kMarker[4] = {0x50, 0x4B, 0x07, 0x08};
        writeExactly(*out, kMarker, sizeof kMarker);
        // The copy runs in 64 KiB pieces, and progress is reported after each one; the listener
        // can cancel the copy.
        std::vector<std::uint8_t> buffer(1u << 16);
        in->Seek(0, kSeekBegin, kCurrentVolume);
        for (std::uint64_t left = end.directoryOffset; left > 0;) {
            const auto piece =
                static_cast<std::uint32_t>(std::min<std::uint64_t>(left, buffer.size()));
            readExactly(*in, buffer.data(), piece);
            writeExactly(*out, buffer.data(), piece);
            left -= piece;
            if (context)
                CheckCancel(context->NotifyProgress(out.get(), nullptr, op::kSave, nullptr,
                                                    end.directoryOffset - left,
                                                    end.directoryOffset));
        }
        // Every part so far was filled to the limit, so a byte's part and offset follow from
        // its position in the source.
        ZevZipEndRecords records;
        records.totalEntries = end.totalEntries;
        records.comment = end.comment;
        in->Seek(static_cast<std::int64_t>(end.directoryOffset), kSeekBegin, kCurrentVolume);
        std::vector<std::uint8_t> header;
        std::uint64_t directoryBytes = 0;
        for (std::uint64_t index = 0; index < end.totalEntries; ++index) {
            header.resize(kCentralHeaderSize);
            readExactly(*in, header.data(), kCentralHeaderSize);
            CentralHeaderFields fields;
            if (!ParseCentralHeader(header, fields))
                throw ZevException(zip_err::kBadCentralHeader);
            const std::size_t variable =
                std::size_t{fields.nameLength} + fields.extraLength + fields.commentLength;
            header.resize(kCentralHeaderSize + variable);
            readExactly(*in, header.data() + kCentralHeaderSize,
                        static_cast<std::uint32_t>(variable));
            std::uint64_t local = fields.localHeaderOffset;
            // The escape value means the real offset sits in the ZIP64 field, so the header is
            // parsed as an item to read it.
            if (local == 0xFFFFFFFF) {
                ZevPtr<ZevZipItem> item = ZevMake<ZevZipItem>();
                FillFromCentral(*item, fields,
                                std::span<const std::uint8_t>(header).subspan(kCentralHeaderSize));
                local = item->LocalHeaderOffset();
            }
            // The local header's part and offset come from dividing its shifted position by the
            // limit: offset 70000 with limit 65536 gives position 70004, so disk 1 at offset 4468.
            const std::uint64_t position = local + sizeof kMarker;
            placeCentralHeader(header, static_cast<std::uint32_t>(position / limit),
                               position % limit);
            writeWhole(*out, header);
            // The header's start is measured after writing, because writeWhole may have moved to a
            // new part.
            const std::uint64_t at = out->Tell() - header.size();
            const auto disk = static_cast<std::uint32_t>(out->GetVolumeIndex());
            if (index == 0) {
                records.directoryDisk = disk;
                records.directoryOffset = at;
            }
            // entriesOnDisk restarts whenever a header lands on a new part, so it ends up counting
            // the headers on the last part.
            if (disk != records.thisDisk) {
                records.thisDisk = disk;
                records.entriesOnDisk = 0;
            }
            ++records.entriesOnDisk;
            directoryBytes += header.size();
        }
        // An empty archive gets a directory of zero length that begins where the end records
        // start.
        if (end.totalEntries == 0) {
            records.thisDisk = records.directoryDisk =
                static_cast<std::uint32_t>(out->GetVolumeIndex());
            records.directoryOffset = out->Tell();
        }
        records.directorySize = directoryBytes;
        std::vector<std::uint8_t> tail = BuildEndRecords(records, out->Tell());
        // When the end records would pass the limit, room is reserved on the next part and the
        // stream steps back over it. The records are then rebuilt, because their disk and position
        // have changed and no central header lies on that part.
        if (out->Tell() + tail.size() > limit) {
            // The end records go whole onto a part of their own.
            if (!out->MakeRoom(tail.size(), true))
                throw ZevException(err::kNoVolume);
            out->Seek(-static_cast<std::int64_t>(tail.size()), kSeekCurrent, kCurrentVolume);
            records.thisDisk = static_cast<std::uint32_t>(out->GetVolumeIndex());
            records.entriesOnDisk = 0;
            tail = BuildEndRecords(records, out->Tell());
        }
        writeExactly(*out, tail.data(), tail.size());
        out->Flush();
        out->Close();
        in->Close();
    } catch (...) {
        // Cleanup uses the paths remembered for every part written, including parts already
        // renamed.
        out->Close();
        for (const auto &part : out->VolumePaths()) {
            if (!part.empty())
                FileSystem().DeleteFile(part.c_str());
        }
        throw;
    }
    return out->VolumePaths();
}

} // namespace zev::zip

namespace zev::zip {

// Decides from the stream's own name whether it belongs to a set. Numbered names open as
// byte-split parts. ".zNN" names, and archives whose end record names a nonzero disk, open as a
// volume stream from the ".zip" last part. Null means the file is read on its own.
ZevPtr<ZevStream> OpenVolumesOf(ZevStream &file, ZevArchiveContext *context, VolumeOpener opener)
{
    ZevStat status;
    status.SetMask(stat_mask::kName);
    file.GetCapabilities(&status);
    if (!status.Has(stat_mask::kName) || status.GetName().Length() == 0)
        return nullptr;
    const std::u16string path(status.GetName().View());
    if (IsNumberedPartName(path))
        return OpenNumberedParts(path.c_str(), nullptr, opener);
    if (!IsSplitPartName(path)) {
        // A last part names its own disk in its end record; a plain archive is disk 0.
        const auto where = FindEndRecord(file);
        std::uint8_t record[kEndRecordSize];
        if (!where || ReadAt(file, where->offset, record, kEndRecordSize) != kEndRecordSize)
            return nullptr;
        // Reads this disk's number and the directory's disk number, the 2-byte fields at offsets 4
        // and 6 of the end record.
        ZipCursor cursor(record + 4, 4);
        const std::uint16_t thisDisk = cursor.U16();
        const std::uint16_t directoryDisk = cursor.U16();
        if (thisDisk == 0 && directoryDisk == 0)
            return nullptr;
    }
    const std::u16string last = LastPartPath(path);
    // Mode 0 reads, so a limit of 0 is accepted here.
    auto volumes = ZevMake<ZevVolumeStream>(last.c_str(), 0, 0, context, opener);
    if (!volumes->FindEndRecords())
        return nullptr;
    // An end record that names a later disk although neither the first part nor the one before
    // the last lies beside it: the parts were joined into this file (or the number is wrong),
    // and the file is read as the whole archive, as other readers do.
    const std::uint32_t count = static_cast<std::uint32_t>(volumes->GetVolumeCount());
    if (!IsSplitPartName(path) && count > 1 && !volumes->PartExists(0) &&
        !volumes->PartExists(count - 2))
        return nullptr;
    return volumes;
}

// Goes from the reader to its ZIP archive, then to the archive's stream, and the stream's class
// decides the list of parts. A single-file archive or a reader that is not a ZIP archive gives an
// empty list.
std::vector<std::u16string> ArchiveParts(ZevObject *reader)
{
    auto *zip = reader
                    ? static_cast<ZevZipArchive *>(reader->QueryInterface(ZevZipArchive::kClassId))
                    : nullptr;
    ZevStream *stream = zip ? zip->Stream() : nullptr;
    if (!stream)
        return {};
    if (auto *volumes =
            static_cast<ZevVolumeStream *>(stream->QueryInterface(ZevVolumeStream::kClassId)))
        return volumes->PartPaths();
    if (auto *parts =
            static_cast<ZevNumberedParts *>(stream->QueryInterface(ZevNumberedParts::kClassId)))
        return parts->Names();
    return {};
}

} // namespace zev::zip
