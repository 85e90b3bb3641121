// Reading RAR archives through the RAR library.
#include "formats/rar/rar_reader.h"

#include "codecs/digest_filter.h"
#include "engine/listeners.h"
#include "formats/common/scanned_archive.h"
#include "formats/rar/rar_item.h"
#include "foundation/exception.h"
#include "foundation/file_status.h"
#include "io/file_system.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace zev::rar {

using namespace unrar;

namespace {

// A new empty "Zev..." file in the temporary folder.
ZevString newTemporaryFile()
{
    // The name comes back in engine form; callers pass it through SystemPath before the library
    // sees it.
    ZevString folder, name;
    FileSystem().GetTempPath(folder);
    FileSystem().GetTempFileName(name, folder.c_str());
    return name;
}

} // namespace

// File errors carry the archive's name and errno as it stands when this is called; success returns
// without throwing.
void ThrowRarResult(int code, const std::string &archive)
{
    const ZevString name = ZevString::FromUtf8(archive);
    switch (code) {
    case rar_code::kSuccess:
        return;
    case rar_code::kNoMemory:
        throw ZevException(err::kNoMemory);
    case rar_code::kBadData:
        throw ZevException(err::kCheckFailed);
    case rar_code::kBadArchive:
    case rar_code::kUnknownFormat:
        throw ZevException(kErrBadArchive);
    case rar_code::kOpenFailed:
    case rar_code::kCreateFailed:
        throw ZevFileException(err::kNotFound, name.c_str(), static_cast<std::uint32_t>(errno));
    case rar_code::kCloseFailed:
        throw ZevFileException(err::kFileSystem, name.c_str(), static_cast<std::uint32_t>(errno));
    case rar_code::kReadFailed:
        throw ZevFileException(err::kReadFailed, name.c_str(), static_cast<std::uint32_t>(errno));
    case rar_code::kWriteFailed:
        throw ZevFileException(err::kWriteFailed, name.c_str(), static_cast<std::uint32_t>(errno));
    case rar_code::kMissingPassword:
    case 24: // bad password
        throw ZevException(kErrEncrypted);
    default:
        // A failure never reads as success: codes the table does not know are a bad archive.
        throw ZevException(kErrBadArchive);
    }
}

// The base is told the archive is read only sequentially; the library stays unbound until Load
// binds it.
ZevRarArchive::ZevRarArchive(ZevObject *owner, RarLookup lookup)
    : ZevArchiveBase(owner, archive_flag::kSequentialOnly), m_lookup(std::move(lookup))
{
}

ZevRarArchive::~ZevRarArchive()
{
    // The handle is closed first, so the library is done with the file before its temporary copy
    // is removed.
    closeHandle();
    if (!m_ownCopy.empty())
        FileSystem().DeleteFile(ZevString::FromUtf8(m_ownCopy).c_str());
}

void *ZevRarArchive::QueryInterface(std::uint32_t id)
{
    return id == kClassId ? this : ZevArchiveBase::QueryInterface(id);
}

void ZevRarArchive::closeHandle()
{
    // The library is called only when both the library and a handle exist; m_handle is always
    // cleared, so a later opening starts afresh.
    if (m_handle && m_library)
        m_library->closeArchive(m_handle);
    m_handle = nullptr;
}

void *ZevRarArchive::openArchive(unsigned mode)
{
    // The library takes a mutable, zero-terminated char buffer, so the path is copied with a
    // terminating zero.
    std::vector<char> name(m_path.begin(), m_path.end());
    name.push_back('\0');
    std::vector<char> comment(16384);
    RAROpenArchiveData data{};
    data.ArcName = name.data();
    data.OpenMode = mode;
    data.CmtBuf = comment.data();
    data.CmtBufSize = static_cast<unsigned>(comment.size());
    void *handle = m_library->openArchive(&data);
    // A handle that comes with a failed result is closed before throwing; a null handle with a
    // zero code is reported as kUnknown, so it can never pass as success.
    if (data.OpenResult != rar_code::kSuccess || !handle) {
        if (handle)
            m_library->closeArchive(handle);
        ThrowRarResult(data.OpenResult ? static_cast<int>(data.OpenResult) : rar_code::kUnknown,
                       m_path);
    }
    // A comment is kept only when listing, with CmtState 1 and a positive size; its length is
    // clamped to the buffer, cut at the first zero byte and decoded from the ANSI code page.
    if (mode == rar_open_mode::kList && data.CmtState == 1 && data.CmtSize > 0) {
        const std::size_t size = std::min<std::size_t>(data.CmtSize, comment.size());
        const std::size_t length = strnlen(comment.data(), size);
        std::u16string text16;
        text::NarrowToWide(text::kCodePageAnsi, comment.data(), length, text16);
        Root().SetArchiveComment(ZevString(std::u16string_view(text16)).c_str());
    }
    return handle;
}

void ZevRarArchive::Load(ZevArchiveContext *context)
{
    ZevStream *stream = Stream();
    if (!stream)
        throw ZevException(err::kNullObject);
    // The library is bound once and then reused; any single-item handle is closed, since Load
    // opens its own list handle.
    if (!m_library)
        m_library = RarLibrary::Load(m_lookup);
    if (!m_library)
        throw ZevException(kErrNoLibrary);
    closeHandle();

    ZevStat record;
    record.SetMask(stat_mask::kName);
    stream->GetCapabilities(&record);
    // A named stream is read by the library straight from that file, replacing any earlier path;
    // an unnamed stream keeps an earlier path if one exists.
    if (!record.GetName().Empty()) {
        m_path = SystemPath(record.GetName().c_str());
    } else if (m_path.empty()) {
        // The library reads files by name: an archive without one is copied to a file first.
        const ZevString temp = newTemporaryFile();
        m_ownCopy = SystemPath(temp.c_str());
        ZevPtr<ZevStream> copy =
            OpenFile(temp.c_str(), access::kWrite, 0, disposition::kTruncateExisting);
        // The copy starts at offset 0 whatever the stream's position, and the file is closed so
        // the library finds all its bytes.
        stream->Seek(0, kSeekBegin, kCurrentVolume);
        stream->CopyTo(copy.get(), kCopyAll, nullptr, nullptr);
        copy->Close();
        m_path = m_ownCopy;
    }

    void *handle = openArchive(rar_open_mode::kList);
    // closer's destructor closes the list handle on every exit, including a throw from a listener
    // or from a failed skip.
    struct Close {
        RarLibrary &library;
        void *handle;
        ~Close() { library.closeArchive(handle); }
    } closer{*m_library, handle};

    m_items.clear();
    // Seeking to the end gives the byte total used as the progress target; progress then adds each
    // entry's compressed size.
    const std::uint64_t total = stream->Seek(0, kSeekEnd, kCurrentVolume);
    if (context)
        CheckCancel(context->NotifyBegin(this, nullptr, op::kLoadDirectory, nullptr, total));
    auto header = std::make_unique<RARHeaderDataEx>();
    std::uint64_t done = 0;
    for (std::uint32_t index = 0;; ++index) {
        // The record is cleared before each read, so no field of the previous entry survives.
        std::memset(header.get(), 0, sizeof *header);
        // Any non-success ends the listing, an end of archive and a read error alike; entries read
        // so far stay listed.
        if (m_library->readHeaderEx(handle, header.get()) != rar_code::kSuccess)
            break;
        auto item = ZevMake<ZevRarItem>(*header, index);
        m_items.push_back(item);
        done += item->GetCompressedSize();
        formats::FileScannedEntry(*this, context, item.get(), done, total);
        // Skipping through processFile moves the library on to the next header; a failed skip
        // throws.
        ThrowRarResult(m_library->processFile(handle, rar_operation::kSkip, nullptr, nullptr),
                       m_path);
    }
    Root().SetChanged(false);
    if (context)
        CheckCancel(context->NotifyEnd(this, nullptr, op::kLoadDirectory, nullptr, 0));
}

ZevPtr<ZevStream> ZevRarArchive::extractToTemporary(void *handle)
{
    // The library writes the entry into a new temporary file, which is deleted before throwing on
    // failure. On success it is reopened read-only with delete-on-close, so the file disappears
    // when the returned stream closes.
    const ZevString temp = newTemporaryFile();
    std::string name = SystemPath(temp.c_str());
    std::vector<char> buffer(name.begin(), name.end());
    buffer.push_back('\0');
    const int result =
        m_library->processFile(handle, rar_operation::kExtract, nullptr, buffer.data());
    if (result != rar_code::kSuccess) {
        FileSystem().DeleteFile(temp.c_str());
        ThrowRarResult(result, m_path);
    }
    ZevPtr<ZevStream> out =
        OpenFile(temp.c_str(), access::kRead, share::kRead, disposition::kOpenExisting, nullptr,
                 nullptr, file_option::kDeleteOnClose);
    out->Seek(0, kSeekBegin, kCurrentVolume);
    return out;
}

// The same index is tried first, so an unchanged archive costs one comparison; otherwise every
// item is scanned and the first with that narrow name wins, so duplicate names resolve to the
// earliest. Null when none matches.
ZevRarItem *ZevRarArchive::itemFor(const RARHeaderDataEx &record, std::uint32_t index) const
{
    const std::string narrow(record.FileName, strnlen(record.FileName, sizeof record.FileName));
    if (index < m_items.size() && m_items[index]->NarrowName() == narrow)
        return m_items[index].get();
    for (const auto &item : m_items) {
        if (item->NarrowName() == narrow)
            return item.get();
    }
    return nullptr;
}

namespace {

std::string slashed(std::string name)
{
    // Names are compared with '/' separators on both sides.
    std::replace(name.begin(), name.end(), '\\', '/');
    return name;
}

} // namespace

void ZevRarArchive::OpenItemStream(ZevPtr<ZevStream> &out, ZevArchiveContext *, ZevItem *item,
                                   std::uint32_t)
{
    ZevRarItem *entry = ZevRarItem::From(item);
    // Checks come in order: a non-RAR item is a bad argument, a folder gives a null stream without
    // touching the library, and an encrypted entry is refused even before the library is checked.
    if (!entry)
        throw ZevException(err::kBadArgument);
    out = nullptr;
    if (entry->IsDirectory())
        return;
    if (entry->IsEncrypted())
        throw ZevException(kErrEncrypted);
    if (!m_library)
        throw ZevException(kErrNoLibrary);
    // During ReadSequentially only the entry the walk stands on may be opened, and only once,
    // because extracting moves the walk's handle past it; m_processed tells the walk not to skip
    // it again.
    if (m_current) {
        if (entry != m_current || m_processed)
            throw ZevException(err::kBadArgument); // a walk stands on another entry
        m_processed = true;
        out = extractToTemporary(m_walkHandle);
        return;
    }
    // Read on from where the last opening stopped; from the start once more at the end.
    const std::string wanted = slashed(entry->NarrowName());
    auto header = std::make_unique<RARHeaderDataEx>();
    bool reopened = false;
    // reopened records whether this call has already started from the first header, so a second
    // end of archive means the entry is not in the archive.
    if (!m_handle) {
        m_handle = openArchive(rar_open_mode::kExtract);
        reopened = true;
    }
    for (;;) {
        std::memset(header.get(), 0, sizeof *header);
        // At the end, or on a read error, the handle is closed and the archive is reopened once
        // from the start; a second failure throws kNullObject.
        if (m_library->readHeaderEx(m_handle, header.get()) != rar_code::kSuccess) {
            closeHandle();
            if (reopened)
                throw ZevException(err::kNullObject);
            m_handle = openArchive(rar_open_mode::kExtract);
            reopened = true;
            continue;
        }
        const std::string narrow = slashed(
            std::string(header->FileName, strnlen(header->FileName, sizeof header->FileName)));
        std::u32string wide;
        // Wide names are compared with '\' turned into '/', and only when the header carries one;
        // either name matching is enough.
        for (std::size_t i = 0; i < 1024 && header->FileNameW[i]; ++i)
            wide.push_back(
                header->FileNameW[i] == L'\\' ? U'/' : static_cast<char32_t>(header->FileNameW[i]));
        std::u32string wantedWide = entry->WideName();
        std::replace(wantedWide.begin(), wantedWide.end(), U'\\', U'/');
        if (narrow == wanted || (!wide.empty() && wide == wantedWide)) {
            try {
                out = extractToTemporary(m_handle);
            } catch (...) {
                closeHandle(); // where a failed extraction leaves the library is not known
                throw;
            }
            return;
        }
        // A non-matching entry is skipped so the next read returns the header after it; after a
        // match the handle stays just past that entry, ready for the next forward search.
        ThrowRarResult(m_library->processFile(m_handle, rar_operation::kSkip, nullptr, nullptr),
                       m_path);
    }
}

void ZevRarArchive::DecodeItem(ZevArchiveContext *context, ZevItem *item, ZevStream *input,
                               ZevStream *output)
{
    // Null streams make this a no-op; items of other formats fall back to the base decoding.
    if (!input || !output)
        return;
    ZevRarItem *entry = ZevRarItem::From(item);
    if (!entry) {
        ZevArchiveBase::DecodeItem(context, item, input, output);
        return;
    }
    if (entry->HasCrc()) {
        // With a CRC-32 the shared checked copy compares the data against the entry's stored
        // value.
        formats::CopyChecked(context, this, entry, input, output, hash_kind::kCrc32,
                             entry->GetCRC());
        return;
    }
    // Without a CRC-32 only the length can be checked.
    std::uint64_t written = 0;
    // Without one, the bytes written are counted and compared with the listed uncompressed size; a
    // mismatch reports kCheckFailed to the listener, which may cancel, and nothing is reported
    // without a context.
    input->CopyTo(output, kCopyAll, nullptr, &written);
    if (context) {
        ZevString name;
        entry->GetName(name, 0, true);
        CheckCancel(
            context->NotifyEvent(this, entry, op::kCrcCheck, name.c_str(),
                                 written == entry->GetUncompressedSize() ? 0 : err::kCheckFailed));
    }
}

void ZevRarArchive::ReadSequentially(ZevArchiveContext *, SequentialCallback callback, void *user,
                                     std::uint32_t)
{
    if (!callback)
        throw ZevException(err::kBadArgument);
    if (!m_library)
        throw ZevException(kErrNoLibrary);
    // Any single-item handle is closed first; the walk uses its own handle, published in
    // m_walkHandle for OpenItemStream.
    closeHandle();
    void *handle = openArchive(rar_open_mode::kExtract);
    // walk's destructor clears the walk state and closes the handle on every exit, so an exception
    // or a cancel from the callback leaves no walk in progress.
    struct Walk {
        ZevRarArchive &self;
        void *handle;
        ~Walk()
        {
            self.m_current = nullptr;
            self.m_walkHandle = nullptr;
            self.m_library->closeArchive(handle);
        }
    } walk{*this, handle};
    m_walkHandle = handle;
    auto header = std::make_unique<RARHeaderDataEx>();
    for (std::uint32_t index = 0;; ++index) {
        std::memset(header.get(), 0, sizeof *header);
        const int read = m_library->readHeaderEx(handle, header.get());
        // kEndArchive ends the walk normally; any other failure throws.
        if (read == rar_code::kEndArchive)
            return;
        ThrowRarResult(read, m_path);
        // Headers without a listed item, and folders, are passed over without calling the
        // callback.
        ZevRarItem *item = itemFor(*header, index);
        std::int32_t answer = 0;
        m_processed = false;
        if (item && !item->IsDirectory()) {
            m_current = item;
            answer = callback(user, item);
            m_current = nullptr;
        }
        // An entry the callback did not extract is skipped; one it extracted has already moved the
        // handle on.
        if (!m_processed)
            ThrowRarResult(m_library->processFile(handle, rar_operation::kSkip, nullptr, nullptr),
                           m_path);
        // A cancel throws only after the entry is done; kAnswerSkip ends the whole walk early.
        if (answer == kAnswerCancel)
            throw ZevException(err::kCancelled);
        if (answer == kAnswerSkip)
            return;
    }
}

ZevPtr<ZevArchiveBase> CreateRarReader(ZevObject *owner, RarLookup lookup)
{
    return ZevPtr<ZevArchiveBase>(ZevMake<ZevRarArchive>(owner, std::move(lookup)).get());
}

} // namespace zev::rar
