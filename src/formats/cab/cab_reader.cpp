// Reading cabinets through the cabinet interface.
#include "formats/cab/cab_reader.h"

#include "engine/listeners.h"
#include "formats/cab/cab_item.h"
#include "formats/common/scanned_archive.h"
#include "foundation/exception.h"
#include "foundation/file_status.h"
#include "io/file_system.h"
#include "io/memory_stream.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>

namespace zev::cab {

using namespace cabinet;

// Corrupt data and decompressor failures share one code, while allocation failure and user abort
// have their own. Any other code, including unknown ones, becomes kErrCabinet.
int MapCabError(int type) noexcept
{
    switch (type) {
    case cab_error::kNone:
        return 0;
    case cab_error::kCorruptCabinet:
    case cab_error::kDecompressorFailure:
        return kErrCorrupt;
    case cab_error::kAllocationFailed:
        return err::kNoMemory;
    case cab_error::kBadCompressionType:
        return kErrUnknownMethod;
    case cab_error::kUserAbort:
        return err::kCancelled;
    default:
        return kErrCabinet;
    }
}

// The callbacks: plain functions that find their archive through the user pointer. None lets
// an exception through, since they are called from inside the interface.
struct CabCallbackAccess {
    // Looks the handle up in the archive's map. An unknown or closed handle gives null, which
    // every caller turns into -1.
    static ZevStream *stream(void *user, std::intptr_t handle)
    {
        auto &handles = static_cast<ZevCabArchive *>(user)->m_handles;
        const auto it = handles.find(handle);
        return it == handles.end() ? nullptr : it->second.get();
    }

    // Cabinets name the next one in MS-DOS fashion, whose case says nothing: an exact match
    // first, else the one file of the folder whose name matches ignoring ASCII case.
    static ZevPtr<ZevStream> openCabinetFile(const std::string &path)
    {
        // The open error written into `code` is never looked at. A failed exact open falls through
        // to the search that ignores case.
        std::int32_t code = 0;
        ZevPtr<ZevStream> stream = OpenFile(ZevString::FromUtf8(path).c_str(), access::kRead,
                                            share::kRead, disposition::kOpenExisting, &code);
        if (stream)
            return stream;
        // The folder listing takes an error_code, so a missing folder gives no entries rather than
        // an exception. The first name of the same length that is equal ignoring ASCII case is
        // opened; if that open fails, its empty result is returned.
        const std::filesystem::path wanted(path);
        const std::string target = wanted.filename().string();
        std::error_code ec;
        for (const auto &entry : std::filesystem::directory_iterator(wanted.parent_path(), ec)) {
            const std::string candidate = entry.path().filename().string();
            if (candidate.size() == target.size() &&
                std::equal(candidate.begin(), candidate.end(), target.begin(),
                           [](char a, char b) { return asciiLower(a) == asciiLower(b); }))
                return OpenFile(ZevString::FromUtf8(entry.path().string()).c_str(), access::kRead,
                                share::kRead, disposition::kOpenExisting, &code);
        }
        // No matching name gives an empty pointer, which open reports as -1.
        return {};
    }

    static char asciiLower(char c)
    {
        // Only A to Z are folded, so bytes outside ASCII must match exactly.
        return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c;
    }

    // A request for 0 bytes is raised to 1, so it cannot get the null that malloc may return for
    // 0.
    static void *allocate(std::uint32_t size) { return std::malloc(size ? size : 1); }
    static void release(void *memory) { std::free(memory); }

    static std::intptr_t open(void *user, const char *name, int flags) noexcept
    {
        auto *self = static_cast<ZevCabArchive *>(user);
        // Only cabinets are opened by name, and only for reading: the files extracted go to
        // streams handed over as handles.
        if ((flags & open_flag::kAccessMask) != open_flag::kRead || !name)
            return -1;
        try {
            ZevPtr<ZevStream> stream;
            // The set's own cabinet is recognised by folder plus file name. For a stream with no
            // file name, the made-up name set in Load is what comes back here.
            if (self->m_folder + self->m_name == name) {
                // A second handle of its own where the stream gives one; else the archive stream
                // itself, which the interface never reads through two handles at once.
                try {
                    self->Stream()->Reopen(stream);
                } catch (const ZevException &) {
                }
                if (!stream)
                    stream = ZevPtr<ZevStream>(self->Stream());
                // Every new handle starts at the beginning of the cabinet, the shared stream
                // included.
                stream->Seek(0, kSeekBegin, kCurrentVolume);
            } else {
                // Any other name is a further cabinet of the set, looked for on disk.
                if (!self->m_named)
                    return -1; // a cabinet read from memory has no folder to look in
                stream = openCabinetFile(name);
                if (!stream)
                    return -1;
            }
            // The map holds the stream until close, or until the walk ends.
            return self->addHandle(std::move(stream));
        } catch (...) {
            return -1;
        }
    }

    static std::int32_t read(void *user, std::intptr_t handle, void *buffer,
                             std::uint32_t count) noexcept
    {
        try {
            ZevStream *s = stream(user, handle);
            if (!s)
                return -1;
            std::uint32_t done = 0;
            // Streams may return less than asked before their end; the interface wants it all.
            while (done < count) {
                const std::uint32_t n =
                    s->Read(static_cast<std::uint8_t *>(buffer) + done, count - done);
                // A read of 0 ends the loop, so a count below the one asked reaches the interface
                // only at the stream's end.
                if (n == 0)
                    break;
                done += n;
            }
            return static_cast<std::int32_t>(done);
        } catch (...) {
            return -1;
        }
    }

    static std::int32_t write(void *user, std::intptr_t handle, const void *buffer,
                              std::uint32_t count) noexcept
    {
        try {
            ZevStream *s = stream(user, handle);
            if (!s)
                return -1;
            // Writes go into the memory or temporary stream that onCopyFile handed out for the
            // file being extracted.
            return static_cast<std::int32_t>(s->Write(buffer, count));
        } catch (...) {
            return -1;
        }
    }

    static std::int32_t close(void *user, std::intptr_t handle) noexcept
    {
        auto &handles = static_cast<ZevCabArchive *>(user)->m_handles;
        const auto it = handles.find(handle);
        // An unknown handle answers -1. A known one is removed from the map, and its stream is
        // released when this returns.
        if (it == handles.end())
            return -1;
        ZevPtr<ZevStream> stream = std::move(it->second);
        handles.erase(it);
        return 0;
    }

    static std::int64_t seek(void *user, std::intptr_t handle, std::int64_t offset,
                             int origin) noexcept
    {
        // Origins outside begin to end are refused before any stream is touched. Otherwise the
        // offset and the new position pass straight through.
        if (origin < kSeekBegin || origin > kSeekEnd)
            return -1;
        try {
            ZevStream *s = stream(user, handle);
            if (!s)
                return -1;
            return static_cast<std::int64_t>(s->Seek(offset, origin, kCurrentVolume));
        } catch (...) {
            return -1;
        }
    }
};

// Flagged kSequentialOnly. A single file is still reached by OpenItemStream, which walks the
// cabinet up to it.
ZevCabArchive::ZevCabArchive(ZevObject *owner)
    : ZevArchiveBase(owner, archive_flag::kSequentialOnly)
{
}

ZevCabArchive::~ZevCabArchive()
{
    // The context exists only once ensureContext has run, and it is destroyed only then.
    if (m_cab)
        CabDestroyContext(m_cab);
}

void *ZevCabArchive::QueryInterface(std::uint32_t id)
{
    return id == kClassId ? this : ZevArchiveBase::QueryInterface(id);
}

std::intptr_t ZevCabArchive::addHandle(ZevPtr<ZevStream> stream)
{
    // Handles count up from m_nextHandle and are never reused during the archive's life.
    const std::intptr_t handle = m_nextHandle++;
    m_handles[handle] = std::move(stream);
    return handle;
}

void ZevCabArchive::ensureContext()
{
    // The context is made once and kept. Every callback gets this archive as its user pointer, and
    // the destructor destroys the context before the archive goes.
    if (m_cab)
        return;
    CabCallbacks callbacks{};
    callbacks.allocate = CabCallbackAccess::allocate;
    callbacks.free = CabCallbackAccess::release;
    callbacks.open = CabCallbackAccess::open;
    callbacks.read = CabCallbackAccess::read;
    callbacks.write = CabCallbackAccess::write;
    callbacks.close = CabCallbackAccess::close;
    callbacks.seek = CabCallbackAccess::seek;
    callbacks.user = this;
    // m_error receives the interface's error details for this and every later call, and the reader
    // maps them through MapCabError.
    m_cab = CabCreateContext(callbacks, &m_error, 1);
    if (!m_cab)
        throw ZevException(err::kNoMemory);
}

void ZevCabArchive::Load(ZevArchiveContext *context)
{
    ZevStream *stream = Stream();
    if (!stream)
        throw ZevException(err::kNullObject);
    ensureContext();

    // Where the cabinet lies decides where the rest of its set is looked for.
    ZevStat record;
    // Only the name is asked of the stream.
    record.SetMask(stat_mask::kName);
    stream->GetCapabilities(&record);
    const std::string full =
        record.GetName().Empty() ? std::string() : SystemPath(record.GetName().c_str());
    m_named = !full.empty();
    if (m_named) {
        const auto cut = full.find_last_of('/');
        // "/data/set/a.cab" gives folder "/data/set/" and name "a.cab". A name with no '/' gives
        // an empty folder.
        m_folder = cut == std::string::npos ? std::string() : full.substr(0, cut + 1);
        m_name = cut == std::string::npos ? full : full.substr(cut + 1);
    } else {
        m_folder.clear();
        m_name = "\x01stream"; // no file system name can be this
    }

    CabCabinetInfo info;
    {
        stream->Seek(0, kSeekBegin, kCurrentVolume);
        // The stream gets a handle just for this check, and the handle is dropped right after,
        // whatever the result.
        const std::intptr_t handle = addHandle(ZevPtr<ZevStream>(stream));
        const bool isCabinet = CabIsCabinet(m_cab, handle, &info);
        m_handles.erase(handle);
        // An allocation failure is reported as such, not as a file that is no cabinet.
        if (!isCabinet)
            throw ZevException(m_error.operation == cab_error::kAllocationFailed
                                   ? err::kNoMemory
                                   : err::kUnknownType);
    }
    // The file count from the cabinet's header is the progress total, and the item list starts
    // empty.
    m_fileCount = info.fileCount;
    m_items.clear();
    if (context)
        CheckCancel(context->NotifyBegin(this, nullptr, op::kLoadDirectory, nullptr, m_fileCount));
    // The listing walk makes an item for each file in onCopyFile and extracts nothing.
    const bool good = copy(Walk::List, context);
    const int code = good ? 0 : MapCabError(m_error.operation);
    Root().SetChanged(false);
    // Cancellation is thrown before NotifyEnd. Any other error is only passed to NotifyEnd as its
    // result.
    if (code == err::kCancelled)
        throw ZevException(err::kCancelled);
    if (context)
        CheckCancel(context->NotifyEnd(this, nullptr, op::kLoadDirectory, nullptr, code));
    // A failure after some items were listed keeps those items and throws nothing. Only a failure
    // with nothing listed throws.
    if (code != 0 && m_items.empty())
        throw ZevException(code);
}

bool ZevCabArchive::copy(Walk walk, ZevArchiveContext *context)
{
    // Sets the state the callbacks read for this walk, walks the set from this archive's cabinet,
    // then clears the state again.
    m_walk = walk;
    m_context = context;
    m_stopped = false;
    m_failure = nullptr;
    m_current = nullptr;
    const std::string folder = m_folder;
    const bool good = CabCopy(m_cab, m_name.c_str(), folder.c_str(), notify, this);
    m_current = nullptr;
    m_context = nullptr;
    // Handles the interface still held when it stopped (the output of a file cut short).
    for (auto it = m_handles.begin(); it != m_handles.end();)
        it = m_handles.erase(it);
    // An exception caught inside a callback is thrown again here, once the interface has returned
    // and the handles are cleared.
    if (m_failure) {
        std::exception_ptr failure = m_failure;
        m_failure = nullptr;
        std::rethrow_exception(failure);
    }
    return good;
}

std::intptr_t ZevCabArchive::notify(void *user, int type, CabNotification &info)
{
    auto *self = static_cast<ZevCabArchive *>(user);
    try {
        // Only copy, close and next-cabinet notifications are acted on; every other type answers
        // 0.
        switch (type) {
        case cab_notify::kCopyFile:
            return self->onCopyFile(info);
        case cab_notify::kCloseFile:
            return self->onCloseFile(info);
        case cab_notify::kNextCabinet:
            return self->onNextCabinet(info);
        default:
            return 0;
        }
    } catch (...) {
        // Carried over the interface and thrown again once it has returned.
        self->m_failure = std::current_exception();
        // -1 makes the interface stop the walk, so the exception can be thrown once CabCopy
        // returns.
        return -1;
    }
}

ZevCabItem *ZevCabArchive::listed(const CabNotification &info) const
{
    // Matches a notification to the item made for the same index during listing. The name must
    // also match after '/' becomes '\', so a set that changed since listing gives null.
    if (info.fileIndex >= m_items.size())
        return nullptr;
    ZevCabItem *item = m_items[info.fileIndex].get();
    std::string name = info.name ? info.name : "";
    std::replace(name.begin(), name.end(), '/', '\\');
    return item->StoredName() == name ? item : nullptr;
}

std::intptr_t ZevCabArchive::onCopyFile(CabNotification &info)
{
    switch (m_walk) {
    case Walk::List: {
        // Each file seen becomes an item. Progress is the count so far against the header's file
        // count, raised when more files turn up than it said.
        auto item = ZevMake<ZevCabItem>(info.name ? info.name : "", info.size, info.date, info.time,
                                        info.attributes, info.fileIndex);
        m_items.push_back(item);
        const std::uint64_t done = m_items.size();
        formats::FileScannedEntry(*this, m_context, item.get(), done,
                                  std::max<std::uint64_t>(m_fileCount, done));
        return 0; // nothing is decompressed while listing
    }
    case Walk::Single:
        // A single walk extracts only the wanted item. A null m_wanted extracts nothing, even
        // where listed also gives null.
        if (listed(info) != m_wanted || !m_wanted)
            return 0;
        break;
    case Walk::Sequential:
        // A file the listing did not see (the set changed since) is left alone.
        if (!listed(info))
            return 0;
        break;
    }
    ZevPtr<ZevStream> data;
    // Files up to kMemoryLimit go to memory, larger ones to a temporary file in the temporary
    // folder. The new handle is where the interface writes the file's data.
    if (info.size <= kMemoryLimit)
        data = ZevPtr<ZevStream>(CreateMemoryStream().get());
    else {
        ZevString folder;
        FileSystem().GetTempPath(folder);
        data = CreateTempFile(folder.c_str());
    }
    return addHandle(std::move(data));
}

std::intptr_t ZevCabArchive::onCloseFile(CabNotification &info)
{
    const auto it = m_handles.find(info.handle);
    // The handle is the one onCopyFile returned, and an unknown one answers -1.
    if (it == m_handles.end())
        return -1;
    ZevPtr<ZevStream> data = std::move(it->second);
    m_handles.erase(it);
    // Rewound so the reader of the data starts at the file's first byte.
    data->Seek(0, kSeekBegin, kCurrentVolume);
    // A single walk keeps the data and result and then stops with -1. OpenItemStream tells this
    // stop from a failure by m_data being set.
    if (m_walk == Walk::Single) {
        m_data = std::move(data);
        m_dataResult = info.result;
        return -1; // the wanted file is out: stop
    }
    ZevCabItem *item = listed(info);
    // With no matching item or no callback, the extracted data are dropped.
    if (!item || !m_callback)
        return 0;
    // m_current and m_data let OpenItemStream, called from inside the callback, hand out this
    // file's data without another walk. Both are cleared once the callback returns.
    m_current = item;
    m_data = std::move(data);
    m_dataResult = info.result;
    const std::int32_t answer = m_callback(m_user, item);
    m_current = nullptr;
    m_data = nullptr;
    // Cancel throws, and notify carries the exception back over the interface. Skip stops the
    // whole walk and sets m_stopped, so ReadSequentially does not report that stop as a failure.
    if (answer == kAnswerCancel)
        throw ZevException(err::kCancelled);
    if (answer == kAnswerSkip) {
        m_stopped = true;
        return -1;
    }
    return 0;
}

std::intptr_t ZevCabArchive::onNextCabinet(CabNotification &info)
{
    // Without a context, a file name or a split-archive listener, the request is answered 1 and
    // nobody is asked.
    if (!m_context || !m_named)
        return 1;
    ZevPtr<ZevSplitArchiveListener> listener;
    m_context->GetSplitArchiveListener(listener);
    if (!listener)
        return 1;
    const ZevString archiveName = ZevString::FromUtf8(m_folder + m_name);
    // The interface's suggested path and name are offered to the listener, which may replace them
    // in `location`.
    ZevString location = ZevString::FromUtf8(std::string(info.path) + (info.name ? info.name : ""));
    const std::int32_t answer = listener->AskForVolume(ZevSplitArchiveListener::kLastVolume, false,
                                                       archiveName.c_str(), location);
    // Cancel throws. Any answer other than continue, or an empty location, answers 1.
    if (answer == kAnswerCancel)
        throw ZevException(err::kCancelled);
    if (answer != kAnswerContinue || location.Empty())
        return 1;
    // The answer names the cabinet or the folder that holds it.
    std::string where = SystemPath(location.c_str());
    // A file answer keeps only its folder, so "/mnt/b/next.cab" gives "/mnt/b/". A folder answer
    // gets a trailing '/' when it lacks one.
    if (!FileSystem().IsDirectory(location.c_str())) {
        const auto cut = where.find_last_of('/');
        where = cut == std::string::npos ? std::string() : where.substr(0, cut + 1);
    } else if (!where.empty() && where.back() != '/') {
        where.push_back('/');
    }
    // The folder and its terminating zero must fit in info.path, otherwise nothing is copied and 1
    // is returned.
    if (where.size() >= sizeof info.path)
        return 1;
    std::memcpy(info.path, where.c_str(), where.size() + 1);
    return 0;
}

void ZevCabArchive::OpenItemStream(ZevPtr<ZevStream> &out, ZevArchiveContext *context,
                                   ZevItem *item, std::uint32_t)
{
    ZevCabItem *entry = ZevCabItem::From(item);
    if (!entry)
        throw ZevException(err::kBadArgument);
    // Called from inside a sequential callback for the file being handed out: its kept data are
    // given after its extraction result is checked.
    if (m_current && entry == m_current) {
        if (const int code = MapCabError(m_dataResult))
            throw ZevException(code);
        m_data->Seek(0, kSeekBegin, kCurrentVolume);
        out = m_data;
        return;
    }
    // While a walk stands on one file, no other file can be reached.
    if (m_current)
        throw ZevException(err::kBadArgument); // a walk stands on another file
    ensureContext();
    m_wanted = entry;
    m_data = nullptr;
    m_dataResult = 0;
    // The sequential callback is set aside during the single walk so onCloseFile never calls it.
    // It is restored whether or not the walk throws.
    const SequentialCallback callback = m_callback;
    m_callback = nullptr;
    bool good = false;
    try {
        good = copy(Walk::Single, context);
    } catch (...) {
        m_wanted = nullptr;
        m_callback = callback;
        throw;
    }
    m_wanted = nullptr;
    m_callback = callback;
    ZevPtr<ZevStream> data = std::move(m_data);
    // Data present means the wanted file was reached, and its own extraction result decides the
    // outcome.
    if (data) {
        // The stop after the wanted file is this walk's own, not a failure.
        if (const int code = MapCabError(m_dataResult))
            throw ZevException(code);
        out = data;
        return;
    }
    // With no data, a failed walk reports the interface's error. A walk that ended well without
    // reaching the file gives kNullObject.
    if (!good)
        throw ZevException(MapCabError(m_error.operation));
    throw ZevException(err::kNullObject);
}

void ZevCabArchive::ReadSequentially(ZevArchiveContext *context, SequentialCallback callback,
                                     void *user, std::uint32_t)
{
    if (!callback)
        throw ZevException(err::kBadArgument);
    ensureContext();
    // The callback and user pointer are kept for onCloseFile, and both are cleared on every exit
    // path.
    m_callback = callback;
    m_user = user;
    bool good = false;
    try {
        good = copy(Walk::Sequential, context);
    } catch (...) {
        m_callback = nullptr;
        m_user = nullptr;
        throw;
    }
    m_callback = nullptr;
    m_user = nullptr;
    // A walk stopped by a skip answer is not reported as an error.
    if (!good && !m_stopped)
        throw ZevException(MapCabError(m_error.operation));
}

ZevPtr<ZevArchiveBase> CreateCabReader(ZevObject *owner)
{
    return ZevPtr<ZevArchiveBase>(ZevMake<ZevCabArchive>(owner).get());
}

} // namespace zev::cab
