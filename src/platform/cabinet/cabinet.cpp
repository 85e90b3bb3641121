// The cabinet interface on libmspack: a system interface whose every call goes to the caller's
// callbacks, and a walk over the decompressor's file list that asks the caller file by file.
//
// libmspack opens files by name only. Handles the caller already holds (the cabinet being
// tested, the output of one file) are therefore registered under a name of our own making for
// the one call that opens them; a name read from a cabinet can never match one, since the
// registry is looked up, never parsed.
#include "platform/cabinet/cabinet.h"

#include <mspack.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <list>
#include <map>
#include <new>
#include <string>

namespace zev::cabinet {

namespace {

// The context whose operation runs on this thread. libmspack hands its decompressors a copy of
// the system interface and calls free without one, so the system pointer cannot lead back to
// the context: every operation makes its context current instead.
thread_local CabContext *t_current = nullptr;

struct File {
    std::intptr_t handle;
    bool owned; // opened by name here, closed here
};

} // namespace

struct CabContext {
    CabContext(const CabCallbacks &cb, CabError *record) : callbacks(cb), error(record) {}

    CabCallbacks callbacks;
    CabError *error;
    mspack_system system{}; // handed to every decompressor made for this context
    mscab_decompressor *decompressor = nullptr;
    std::map<std::string, std::intptr_t> borrowed;
    unsigned serial = 0;

    void fail(int operation, int type = 0)
    {
        if (error) {
            error->operation = operation;
            error->type = type;
            error->error = operation != cab_error::kNone;
        }
    }

    // A name under which libmspack opens `handle` without owning it.
    std::string lend(std::intptr_t handle)
    {
        char name[40];
        std::snprintf(name, sizeof name, "\x01handle-%u", ++serial);
        borrowed[name] = handle;
        return name;
    }
};

namespace {

CabContext &contextOf(mspack_system *)
{
    return *t_current;
}

// Every file libmspack opens belongs to the one context that made the decompressor: the file
// records which, so that read, write and seek find the callbacks.
struct ContextFile {
    File file;
    CabContext *context;
};

mspack_file *sysOpen(mspack_system *self, const char *name, int mode)
{
    CabContext &context = contextOf(self);
    auto *out = static_cast<ContextFile *>(context.callbacks.allocate(sizeof(ContextFile)));
    if (!out)
        return nullptr;
    out->context = &context;
    if (const auto it = context.borrowed.find(name); it != context.borrowed.end()) {
        // libmspack takes a file it opens to stand at its start.
        if (context.callbacks.seek(context.callbacks.user, it->second, 0, 0) < 0) {
            context.callbacks.free(out);
            return nullptr;
        }
        out->file = {it->second, false};
        return reinterpret_cast<mspack_file *>(out);
    }
    int flags = open_flag::kRead;
    switch (mode) {
    case MSPACK_SYS_OPEN_WRITE:
        flags = open_flag::kWrite | open_flag::kCreate | open_flag::kTruncate;
        break;
    case MSPACK_SYS_OPEN_UPDATE:
        flags = open_flag::kReadWrite;
        break;
    case MSPACK_SYS_OPEN_APPEND:
        flags = open_flag::kWrite | open_flag::kAppend;
        break;
    default:
        break;
    }
    const std::intptr_t handle = context.callbacks.open(context.callbacks.user, name, flags);
    if (handle == -1 || handle == 0) {
        context.callbacks.free(out);
        return nullptr;
    }
    out->file = {handle, true};
    return reinterpret_cast<mspack_file *>(out);
}

ContextFile &fileOf(mspack_file *file)
{
    return *reinterpret_cast<ContextFile *>(file);
}

void sysClose(mspack_file *file)
{
    if (!file)
        return;
    ContextFile &f = fileOf(file);
    CabContext &context = *f.context;
    if (f.file.owned)
        context.callbacks.close(context.callbacks.user, f.file.handle);
    context.callbacks.free(&f);
}

int sysRead(mspack_file *file, void *buffer, int bytes)
{
    ContextFile &f = fileOf(file);
    if (bytes < 0)
        return -1;
    return f.context->callbacks.read(f.context->callbacks.user, f.file.handle, buffer,
                                     static_cast<std::uint32_t>(bytes));
}

int sysWrite(mspack_file *file, void *buffer, int bytes)
{
    ContextFile &f = fileOf(file);
    if (bytes < 0)
        return -1;
    return f.context->callbacks.write(f.context->callbacks.user, f.file.handle, buffer,
                                      static_cast<std::uint32_t>(bytes));
}

int sysSeek(mspack_file *file, off_t offset, int mode)
{
    ContextFile &f = fileOf(file);
    return f.context->callbacks.seek(f.context->callbacks.user, f.file.handle, offset, mode) < 0
               ? 1
               : 0;
}

off_t sysTell(mspack_file *file)
{
    ContextFile &f = fileOf(file);
    return static_cast<off_t>(
        f.context->callbacks.seek(f.context->callbacks.user, f.file.handle, 0, 1));
}

void sysMessage(mspack_file *, const char *, ...) {}

void *sysAlloc(mspack_system *self, size_t bytes)
{
    if (bytes > 0xFFFFFFFFu)
        return nullptr;
    return contextOf(self).callbacks.allocate(static_cast<std::uint32_t>(bytes));
}

void sysFree(void *memory)
{
    if (!memory)
        return;
    if (t_current)
        t_current->callbacks.free(memory);
    else
        std::free(memory);
}

void sysCopy(void *source, void *target, size_t bytes)
{
    std::memmove(target, source, bytes);
}

// Makes the context current for the free callback while an operation runs.
class Current {
public:
    explicit Current(CabContext *context) : m_previous(t_current) { t_current = context; }
    ~Current() { t_current = m_previous; }
    Current(const Current &) = delete;
    Current &operator=(const Current &) = delete;

private:
    CabContext *m_previous;
};

// One decompressor per operation. libmspack keeps the state of the folder it last decompressed
// (and the handle it read it through) from one call to the next, keyed by addresses that a
// later cabinet may reuse: a fresh decompressor per operation never meets state of another.
class Session {
public:
    explicit Session(CabContext &context) : m_context(context)
    {
        context.decompressor = mspack_create_cab_decompressor(&context.system);
        if (context.decompressor)
            // Damaged MSZIP blocks are errors, never quietly filled in.
            context.decompressor->set_param(context.decompressor, MSCABD_PARAM_FIXMSZIP, 0);
    }
    ~Session()
    {
        if (m_context.decompressor)
            mspack_destroy_cab_decompressor(m_context.decompressor);
        m_context.decompressor = nullptr;
    }
    Session(const Session &) = delete;
    Session &operator=(const Session &) = delete;
    bool ok() const { return m_context.decompressor != nullptr; }

private:
    CabContext &m_context;
};

int errorFromOpen(int code)
{
    switch (code) {
    case MSPACK_ERR_OPEN:
        return cab_error::kCabinetNotFound;
    case MSPACK_ERR_SIGNATURE:
        return cab_error::kNotACabinet;
    case MSPACK_ERR_NOMEMORY:
        return cab_error::kAllocationFailed;
    default:
        return cab_error::kCorruptCabinet;
    }
}

int errorFromExtract(int code)
{
    switch (code) {
    case MSPACK_ERR_NOMEMORY:
        return cab_error::kAllocationFailed;
    case MSPACK_ERR_OPEN:
    case MSPACK_ERR_WRITE:
        return cab_error::kTargetFile;
    case MSPACK_ERR_DECRUNCH:
    case MSPACK_ERR_CHECKSUM:
        return cab_error::kDecompressorFailure;
    default:
        return cab_error::kCorruptCabinet;
    }
}

// Opens a cabinet at the start of the named file, or behind other data (the first one found).
// libmspack keeps the name's pointer to reopen the file: `name` must outlive the cabinet.
mscabd_cabinet *openCabinet(CabContext &context, const std::string &name, int &code)
{
    mscab_decompressor *d = context.decompressor;
    mscabd_cabinet *cab = d->open(d, name.c_str());
    code = d->last_error(d);
    if (cab || code == MSPACK_ERR_OPEN || code == MSPACK_ERR_NOMEMORY)
        return cab;
    cab = d->search(d, name.c_str());
    if (cab) {
        // Only the first cabinet found is used.
        if (cab->next) {
            mscabd_cabinet *rest = cab->next;
            cab->next = nullptr;
            d->close(d, rest);
        }
        code = MSPACK_ERR_OK;
        return cab;
    }
    if (d->last_error(d) != MSPACK_ERR_OK)
        code = d->last_error(d);
    return nullptr;
}

std::uint32_t countFiles(const mscabd_cabinet *cab)
{
    std::uint32_t n = 0;
    for (const mscabd_file *f = cab->files; f; f = f->next)
        ++n;
    return n;
}

std::uint32_t countFolders(const mscabd_cabinet *cab)
{
    std::uint32_t n = 0;
    for (const mscabd_folder *f = cab->folders; f; f = f->next)
        ++n;
    return n;
}

// The last path component of a name read from a cabinet: a next cabinet is looked for in the
// folder of the first, never elsewhere.
std::string baseName(const char *name)
{
    std::string s = name ? name : "";
    const auto cut = s.find_last_of("/\\");
    return cut == std::string::npos ? s : s.substr(cut + 1);
}

void setPath(CabNotification &info, const std::string &path)
{
    const std::size_t n = std::min(path.size(), sizeof info.path - 1);
    std::memcpy(info.path, path.data(), n);
    info.path[n] = '\0';
}

// Every cabinet of the set after `first`, appended to it. False when the caller stopped.
bool appendSet(CabContext &context, mscabd_cabinet *first, const std::string &path,
               CabNotify notify, void *user, std::list<std::string> &names)
{
    mscab_decompressor *d = context.decompressor;
    mscabd_cabinet *last = first;
    // Where the caller last said a cabinet was: later ones are looked for beside the first, then
    // there.
    std::string answered;
    // A set has at most 65535 cabinets; a cycle of names ends there too.
    for (unsigned count = 0; (last->flags & MSCAB_HDR_NEXTCAB) && count < 65535; ++count) {
        const std::string next = baseName(last->nextname);
        if (next.empty())
            return true;
        mscabd_cabinet *cab = nullptr;
        std::string asked; // the folder the caller named for this cabinet
        for (;;) {
            int code = 0;
            const std::string *const folders[] = {&path, &answered, &asked};
            for (const std::string *folder : folders) {
                if (cab || (folder != &path && folder->empty()))
                    continue;
                names.push_back(*folder + next);
                cab = openCabinet(context, names.back(), code);
            }
            if (cab)
                break;
            CabNotification info;
            info.name = next.c_str();
            info.cabinet = next.c_str();
            setPath(info, asked.empty() ? path : asked);
            const std::intptr_t answer = notify(user, cab_notify::kNextCabinet, info);
            if (answer == -1) {
                context.fail(cab_error::kUserAbort);
                return false;
            }
            if (answer != 0 || info.path == (asked.empty() ? path : asked))
                return true; // go on with what we have
            asked = info.path;
        }
        if (!asked.empty())
            answered = asked;
        if (d->append(d, last, cab) != MSPACK_ERR_OK) {
            d->close(d, cab);
            return true;
        }
        last = cab;
    }
    return true;
}

} // namespace

CabContext *CabCreateContext(const CabCallbacks &callbacks, CabError *error, int)
{
    if (!callbacks.allocate || !callbacks.free || !callbacks.open || !callbacks.read ||
        !callbacks.write || !callbacks.close || !callbacks.seek)
        return nullptr;
    auto *context = new (std::nothrow) CabContext(callbacks, error);
    if (!context)
        return nullptr;
    mspack_system &s = context->system;
    s.open = sysOpen;
    s.close = sysClose;
    s.read = sysRead;
    s.write = sysWrite;
    s.seek = sysSeek;
    s.tell = sysTell;
    s.message = sysMessage;
    s.alloc = sysAlloc;
    s.free = sysFree;
    s.copy = sysCopy;
    s.null_ptr = nullptr;
    context->fail(cab_error::kNone);
    return context;
}

bool CabIsCabinet(CabContext *context, std::intptr_t handle, CabCabinetInfo *info)
{
    if (!context)
        return false;
    Current current(context);
    Session session(*context);
    if (!session.ok()) {
        context->fail(cab_error::kAllocationFailed);
        return false;
    }
    const std::string name = context->lend(handle);
    int code = 0;
    mscabd_cabinet *cab = openCabinet(*context, name, code);
    context->borrowed.erase(name);
    if (!cab) {
        context->fail(errorFromOpen(code), code);
        return false;
    }
    if (info) {
        info->length = cab->length;
        info->fileCount = countFiles(cab);
        info->folderCount = countFolders(cab);
        info->setId = cab->set_id;
        info->setIndex = cab->set_index;
        info->hasPrevious = (cab->flags & MSCAB_HDR_PREVCAB) != 0;
        info->hasNext = (cab->flags & MSCAB_HDR_NEXTCAB) != 0;
        info->hasReserve = (cab->flags & MSCAB_HDR_RESV) != 0;
    }
    context->decompressor->close(context->decompressor, cab);
    context->fail(cab_error::kNone);
    return true;
}

bool CabCopy(CabContext *context, const char *name, const char *path, CabNotify notify, void *user)
{
    if (!context || !name || !notify)
        return false;
    Current current(context);
    context->fail(cab_error::kNone);
    Session session(*context);
    if (!session.ok()) {
        context->fail(cab_error::kAllocationFailed);
        return false;
    }
    mscab_decompressor *d = context->decompressor;
    const std::string folder = path ? path : "";
    // Names of the cabinets opened, kept while libmspack holds them.
    std::list<std::string> names{folder + name};
    int code = 0;
    mscabd_cabinet *first = openCabinet(*context, names.back(), code);
    if (!first) {
        context->fail(errorFromOpen(code), code);
        return false;
    }
    // Closing the first cabinet frees every cabinet appended to it.
    struct Close {
        mscab_decompressor *d;
        mscabd_cabinet *cab;
        ~Close() { d->close(d, cab); }
    } closer{d, first};

    CabNotification head;
    head.cabinet = name;
    setPath(head, folder);
    head.fileIndex = countFiles(first);
    if (notify(user, cab_notify::kCabinetInfo, head) == -1) {
        context->fail(cab_error::kUserAbort);
        return false;
    }
    if (!appendSet(*context, first, folder, notify, user, names))
        return false;

    std::uint32_t index = 0;
    for (mscabd_file *file = first->files; file; file = file->next, ++index) {
        CabNotification info;
        info.name = file->filename;
        info.cabinet = name;
        setPath(info, folder);
        info.size = file->length;
        const int year = file->date_y < 1980 ? 0 : file->date_y - 1980;
        info.date = static_cast<std::uint16_t>((year << 9) | ((file->date_m & 15) << 5) |
                                               (file->date_d & 31));
        info.time = static_cast<std::uint16_t>(
            ((file->time_h & 31) << 11) | ((file->time_m & 63) << 5) | ((file->time_s / 2) & 31));
        info.attributes = static_cast<std::uint16_t>(file->attribs);
        info.fileIndex = index;
        const std::intptr_t handle = notify(user, cab_notify::kCopyFile, info);
        if (handle == -1) {
            context->fail(cab_error::kUserAbort);
            return false;
        }
        if (handle == 0)
            continue;
        const std::string target = context->lend(handle);
        const int result = d->extract(d, file, target.c_str());
        context->borrowed.erase(target);
        info.handle = handle;
        info.result = result == MSPACK_ERR_OK ? cab_error::kNone : errorFromExtract(result);
        // libmspack reports a compression type it does not know as a format error.
        if (result != MSPACK_ERR_OK && file->folder && (file->folder->comp_type & 0x0F) > 3)
            info.result = cab_error::kBadCompressionType;
        if (notify(user, cab_notify::kCloseFile, info) == -1) {
            context->fail(cab_error::kUserAbort);
            return false;
        }
    }
    return true;
}

bool CabDestroyContext(CabContext *context)
{
    if (!context)
        return false;
    delete context;
    return true;
}

} // namespace zev::cabinet
