// libzevunrar.so: the seven functions of the RAR library interface on libarchive.
//
// libarchive decodes the entries (RAR 1.5 to 5, solid archives, volume sets) but gives neither
// an entry's CRC-32 nor, reliably, its encryption; our own header reader (rar_headers) walks the
// block headers of every volume first, and each entry libarchive gives is paired with the header
// of the same name, taken in order. Encrypted entries are never handed to libarchive's decoder:
// their extraction answers the missing-password code. Comments are not read (none is returned).
#include "platform/unrar/rar_headers.h"
#include "platform/unrar/unrar_api.h"

#include <archive.h>
#include <archive_entry.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <locale.h>
#include <memory>
#include <new>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#define ZEV_UNRAR_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

using namespace zev::unrar;

struct Handle {
    archive *reader = nullptr;
    unsigned mode = 0;
    std::vector<RarEntryHeader> headers; // one per logical entry, in archive order
    std::size_t nextHeader = 0;
    const RarEntryHeader *current = nullptr;
    bool dataPending = false;
    // libarchive could not go on (a solid archive it cannot decode, encrypted data in the way):
    // the rest is listed from our headers, and nothing more is decoded.
    bool decoderFailed = false;
    archive_entry *entry = nullptr; // libarchive's entry of the header last read

    ~Handle()
    {
        if (reader)
            archive_read_free(reader);
    }
};

bool exists(const std::string &path)
{
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// The volumes of a set, from its first: "name.partN.rar" numbered on (keeping the digits'
// width), or "name.rar" followed by "name.r00", "name.r01"...
std::vector<std::string> volumesOf(const std::string &first, bool isVolume)
{
    std::vector<std::string> out{first};
    if (!isVolume)
        return out;
    const auto part = first.rfind(".part");
    if (part != std::string::npos && first.size() > 4 &&
        first.compare(first.size() - 4, 4, ".rar") == 0) {
        const std::size_t digitsAt = part + 5;
        const std::size_t width = first.size() - 4 - digitsAt;
        if (width > 0 && width < 6 &&
            first.find_first_not_of("0123456789", digitsAt) == first.size() - 4) {
            unsigned number = static_cast<unsigned>(std::stoul(first.substr(digitsAt, width)));
            for (;;) {
                char digits[16];
                std::snprintf(digits, sizeof digits, "%0*u", static_cast<int>(width), ++number);
                const std::string next = first.substr(0, digitsAt) + digits + ".rar";
                if (!exists(next) || out.size() > 9999)
                    break;
                out.push_back(next);
            }
            return out;
        }
    }
    if (first.size() > 4 && first.compare(first.size() - 4, 4, ".rar") == 0) {
        for (unsigned n = 0; n < 1000; ++n) {
            char suffix[8];
            std::snprintf(suffix, sizeof suffix, ".r%02u", n);
            const std::string next = first.substr(0, first.size() - 4) + suffix;
            if (!exists(next))
                break;
            out.push_back(next);
        }
    }
    return out;
}

RarHeaderScan scanFile(const std::string &path)
{
    FILE *file = std::fopen(path.c_str(), "rb");
    if (!file)
        return {};
    std::fseek(file, 0, SEEK_END);
    const long size = std::ftell(file);
    RarHeaderScan scan = ScanRarHeaders(
        [file](std::uint64_t offset, std::uint8_t *buffer, std::size_t count) -> std::size_t {
            if (fseeko(file, static_cast<off_t>(offset), SEEK_SET) != 0)
                return 0;
            return std::fread(buffer, 1, count, file);
        },
        size < 0 ? 0 : static_cast<std::uint64_t>(size));
    std::fclose(file);
    return scan;
}

// Logical entries of a set: a piece continued from the previous volume completes the entry it
// continues (the last piece holds the whole file's CRC-32).
void addPieces(std::vector<RarEntryHeader> &entries, std::vector<RarEntryHeader> pieces)
{
    for (RarEntryHeader &piece : pieces) {
        if (piece.splitBefore && !entries.empty()) {
            RarEntryHeader &whole = entries.back();
            whole.packSize += piece.packSize;
            whole.splitAfter = piece.splitAfter;
            if (!piece.splitAfter) {
                whole.crc = piece.crc;
                whole.hasCrc = piece.hasCrc;
            }
            continue;
        }
        entries.push_back(std::move(piece));
    }
}

std::string normalName(std::string name)
{
    for (char &c : name) {
        if (c == '\\')
            c = '/';
    }
    while (!name.empty() && name.back() == '/')
        name.pop_back();
    return name;
}

// UTF-8 into the wide record field (invalid bytes are taken one by one as Latin-1).
void toWide(const char *text, wchar_t *out, std::size_t capacity)
{
    std::size_t n = 0;
    const auto *p = reinterpret_cast<const unsigned char *>(text);
    while (*p && n + 1 < capacity) {
        std::uint32_t cp = *p;
        int extra = cp >= 0xF0 ? 3 : cp >= 0xE0 ? 2 : cp >= 0xC0 ? 1 : 0;
        bool good = cp < 0x80 || (cp >= 0xC2 && cp < 0xF5);
        if (good && extra) {
            cp &= 0x3Fu >> extra;
            for (int i = 1; i <= extra; ++i) {
                if ((p[i] & 0xC0) != 0x80) {
                    good = false;
                    break;
                }
                cp = cp << 6 | (p[i] & 0x3F);
            }
        }
        if (!good) {
            cp = *p;
            extra = 0;
        }
        out[n++] = static_cast<wchar_t>(cp);
        p += 1 + extra;
    }
    out[n] = 0;
}

void copyNarrow(const std::string &text, char *out, std::size_t capacity)
{
    const std::size_t n = std::min(text.size(), capacity - 1);
    std::memcpy(out, text.data(), n);
    out[n] = '\0';
}

bool isLink(archive_entry *entry)
{
    return archive_entry_filetype(entry) == AE_IFLNK || archive_entry_hardlink(entry) != nullptr;
}

unsigned hashTypeOf(const RarEntryHeader &header)
{
    return header.hasBlake2 ? 2u : header.hasCrc ? 1u : 0u;
}

// A record made from our header alone (when libarchive cannot give the entry).
void fillFromHeader(const RarEntryHeader &header, RARHeaderDataEx *out)
{
    std::string name = header.name;
    for (char &c : name) {
        if (c == '\\')
            c = '/';
    }
    copyNarrow(name, out->FileName, sizeof out->FileName);
    toWide(name.c_str(), out->FileNameW, sizeof out->FileNameW / sizeof(wchar_t));
    out->PackSize = static_cast<unsigned>(header.packSize);
    out->PackSizeHigh = static_cast<unsigned>(header.packSize >> 32);
    const std::uint64_t unpacked = header.directory ? 0 : header.unpackedSize;
    out->UnpSize = static_cast<unsigned>(unpacked);
    out->UnpSizeHigh = static_cast<unsigned>(unpacked >> 32);
    out->HostOS = header.hostOs;
    out->FileCRC = header.crc;
    out->FileTime = header.dosTime;
    out->UnpVer = header.unpackVersion;
    out->Method = header.method;
    out->FileAttr = header.attributes;
    out->HashType = hashTypeOf(header);
    out->Flags = (header.encrypted ? rar_header_flag::kEncrypted : 0) |
                 (header.solid ? rar_header_flag::kSolid : 0) |
                 (header.directory ? rar_header_flag::kDirectory : 0);
}

// libarchive converts names through the thread's character set: every call runs under a UTF-8
// one, whatever locale the program runs in, so names come out as UTF-8.
class Utf8Locale {
public:
    Utf8Locale()
    {
        // Made once per load of the library and freed when it is unloaded.
        static const struct Owned {
            locale_t value = newlocale(LC_CTYPE_MASK, "C.UTF-8", nullptr);
            ~Owned()
            {
                if (value)
                    freelocale(value);
            }
        } utf8;
        if (utf8.value)
            m_previous = uselocale(utf8.value);
    }
    ~Utf8Locale()
    {
        if (m_previous)
            uselocale(m_previous);
    }
    Utf8Locale(const Utf8Locale &) = delete;
    Utf8Locale &operator=(const Utf8Locale &) = delete;

private:
    locale_t m_previous = nullptr;
};

int mapArchiveError(archive *reader)
{
    const int e = archive_errno(reader);
    if (e == ENOMEM)
        return rar_code::kNoMemory;
    return rar_code::kBadData;
}

} // namespace

ZEV_UNRAR_EXPORT void *RAROpenArchive(RAROpenArchiveData *data)
{
    const Utf8Locale locale;
    if (!data)
        return nullptr;
    data->CmtSize = 0;
    data->CmtState = 0;
    if (!data->ArcName) {
        data->OpenResult = rar_code::kOpenFailed;
        return nullptr;
    }
    const std::string path = data->ArcName;
    if (!exists(path)) {
        data->OpenResult = rar_code::kOpenFailed;
        return nullptr;
    }
    const RarHeaderScan first = scanFile(path);
    if (first.version == 0) {
        data->OpenResult = rar_code::kBadArchive;
        return nullptr;
    }
    if (first.headersEncrypted) {
        data->OpenResult = rar_code::kMissingPassword;
        return nullptr;
    }
    auto handle = std::unique_ptr<Handle>(new (std::nothrow) Handle);
    if (!handle) {
        data->OpenResult = rar_code::kNoMemory;
        return nullptr;
    }
    handle->mode = data->OpenMode;
    const std::vector<std::string> volumes = volumesOf(path, first.isVolume);
    addPieces(handle->headers, first.entries);
    for (std::size_t i = 1; i < volumes.size(); ++i)
        addPieces(handle->headers, scanFile(volumes[i]).entries);

    handle->reader = archive_read_new();
    if (!handle->reader) {
        data->OpenResult = rar_code::kNoMemory;
        return nullptr;
    }
    archive_read_support_format_rar(handle->reader);
    archive_read_support_format_rar5(handle->reader);
    std::vector<const char *> names;
    for (const std::string &v : volumes)
        names.push_back(v.c_str());
    names.push_back(nullptr);
    if (archive_read_open_filenames(handle->reader, names.data(), 65536) != ARCHIVE_OK) {
        data->OpenResult = rar_code::kBadArchive;
        return nullptr;
    }
    data->OpenResult = rar_code::kSuccess;
    return handle.release();
}

ZEV_UNRAR_EXPORT int RARCloseArchive(void *h)
{
    const Utf8Locale locale;
    if (!h)
        return rar_code::kCloseFailed;
    delete static_cast<Handle *>(h);
    return rar_code::kSuccess;
}

ZEV_UNRAR_EXPORT int RARReadHeaderEx(void *h, RARHeaderDataEx *out)
{
    const Utf8Locale locale;
    auto *handle = static_cast<Handle *>(h);
    if (!handle || !out)
        return rar_code::kUnknown;
    if (handle->dataPending) {
        archive_read_data_skip(handle->reader);
        handle->dataPending = false;
    }
    archive_entry *entry = nullptr;
    if (!handle->decoderFailed) {
        const int r = archive_read_next_header(handle->reader, &entry);
        if (r == ARCHIVE_EOF)
            return rar_code::kEndArchive;
        if (r < ARCHIVE_WARN) {
            if (handle->nextHeader >= handle->headers.size())
                return mapArchiveError(handle->reader);
            handle->decoderFailed = true;
        }
    }
    if (handle->decoderFailed) {
        if (handle->nextHeader >= handle->headers.size())
            return rar_code::kEndArchive;
        handle->entry = nullptr;
        fillFromHeader(handle->headers[handle->nextHeader], out);
        handle->current = &handle->headers[handle->nextHeader++];
        handle->dataPending = true;
        return rar_code::kSuccess;
    }

    handle->entry = entry;
    const char *utf8 = archive_entry_pathname_utf8(entry);
    const std::string name =
        utf8 ? utf8 : (archive_entry_pathname(entry) ? archive_entry_pathname(entry) : "");
    // The header of this entry: the next one in order, or further on when libarchive passed
    // entries over (its name decides).
    handle->current = nullptr;
    const std::string wanted = normalName(name);
    for (std::size_t i = handle->nextHeader; i < handle->headers.size(); ++i) {
        if (normalName(handle->headers[i].name) == wanted || i == handle->nextHeader) {
            if (normalName(handle->headers[i].name) != wanted) {
                // Names stored in a Unicode form differ from the narrow one: accept the next
                // header when no later one has the name.
                bool later = false;
                for (std::size_t j = i + 1; j < handle->headers.size() && !later; ++j)
                    later = normalName(handle->headers[j].name) == wanted;
                if (later)
                    continue;
            }
            handle->current = &handle->headers[i];
            handle->nextHeader = i + 1;
            break;
        }
    }

    std::memset(out->ArcName, 0, sizeof out->ArcName);
    copyNarrow(name, out->FileName, sizeof out->FileName);
    toWide(name.c_str(), out->FileNameW, sizeof out->FileNameW / sizeof(wchar_t));
    const RarEntryHeader *header = handle->current;
    const bool directory = archive_entry_filetype(entry) == AE_IFDIR;
    // The header's size counts a RAR 4 link's text, which libarchive does not. A RAR 5 link keeps
    // its target in the header and has no data (its CRC-32 is the empty data's).
    const bool rar5Link = header && header->unpackVersion == 50 && isLink(entry);
    const std::uint64_t unpacked =
        header ? ((header->directory || rar5Link) ? 0 : header->unpackedSize)
               : (archive_entry_size_is_set(entry)
                      ? static_cast<std::uint64_t>(archive_entry_size(entry))
                      : 0);
    const std::uint64_t packed = header ? header->packSize : 0;
    out->PackSize = static_cast<unsigned>(packed);
    out->PackSizeHigh = static_cast<unsigned>(packed >> 32);
    out->UnpSize = static_cast<unsigned>(unpacked);
    out->UnpSizeHigh = static_cast<unsigned>(unpacked >> 32);
    unsigned flags = directory ? rar_header_flag::kDirectory : 0;
    if (header) {
        if (header->encrypted)
            flags |= rar_header_flag::kEncrypted;
        if (header->solid)
            flags |= rar_header_flag::kSolid;
        if (header->directory)
            flags |= rar_header_flag::kDirectory;
        out->HostOS = header->hostOs;
        out->FileCRC = header->crc;
        out->FileTime = header->dosTime;
        out->UnpVer = header->unpackVersion;
        out->Method = header->method;
        out->FileAttr = header->attributes;
        out->HashType = hashTypeOf(*header);
    } else {
        out->HostOS = rar_host::kUnix;
        out->FileCRC = 0;
        out->FileTime = DosTimeOfUnix(archive_entry_mtime(entry));
        out->UnpVer = 0;
        out->Method = 0x30;
        out->FileAttr = static_cast<unsigned>(archive_entry_mode(entry));
    }
    if (archive_entry_is_encrypted(entry))
        flags |= rar_header_flag::kEncrypted;
    out->Flags = flags;
    out->CmtSize = 0;
    out->CmtState = 0;
    handle->dataPending = true;
    return rar_code::kSuccess;
}

ZEV_UNRAR_EXPORT int RARReadHeader(void *h, RARHeaderData *out)
{
    if (!out)
        return rar_code::kUnknown;
    auto ex = std::unique_ptr<RARHeaderDataEx>(new (std::nothrow) RARHeaderDataEx{});
    if (!ex)
        return rar_code::kNoMemory;
    const int r = RARReadHeaderEx(h, ex.get());
    if (r != rar_code::kSuccess)
        return r;
    std::memset(out->ArcName, 0, sizeof out->ArcName);
    copyNarrow(ex->FileName, out->FileName, sizeof out->FileName);
    out->Flags = ex->Flags;
    out->PackSize = ex->PackSize;
    out->UnpSize = ex->UnpSize;
    out->HostOS = ex->HostOS;
    out->FileCRC = ex->FileCRC;
    out->FileTime = ex->FileTime;
    out->UnpVer = ex->UnpVer;
    out->Method = ex->Method;
    out->FileAttr = ex->FileAttr;
    out->CmtSize = 0;
    out->CmtState = 0;
    return rar_code::kSuccess;
}

ZEV_UNRAR_EXPORT int RARProcessFile(void *h, int operation, char *destPath, char *destName)
{
    const Utf8Locale locale;
    auto *handle = static_cast<Handle *>(h);
    if (!handle || !handle->dataPending)
        return rar_code::kUnknown;
    handle->dataPending = false;
    const bool encrypted = handle->current && handle->current->encrypted;
    if (handle->decoderFailed) {
        if (operation == rar_operation::kSkip)
            return rar_code::kSuccess;
        return encrypted ? rar_code::kMissingPassword : rar_code::kBadData;
    }
    if (operation == rar_operation::kSkip ||
        (operation != rar_operation::kTest && operation != rar_operation::kExtract)) {
        // Passing over data that cannot be decoded (solid and encrypted) leaves libarchive
        // behind; the listing goes on from our headers.
        if (archive_read_data_skip(handle->reader) != ARCHIVE_OK)
            handle->decoderFailed = true;
        return rar_code::kSuccess;
    }
    if (encrypted) {
        archive_read_data_skip(handle->reader);
        return rar_code::kMissingPassword;
    }
    int fd = -1;
    if (operation == rar_operation::kExtract) {
        // Only a full destination name is taken: the caller decides where an entry goes.
        if (!destName || !*destName) {
            (void)destPath;
            archive_read_data_skip(handle->reader);
            return rar_code::kCreateFailed;
        }
        fd = ::open(destName, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd < 0) {
            archive_read_data_skip(handle->reader);
            return rar_code::kCreateFailed;
        }
    }
    int result = rar_code::kSuccess;
    // A link's text is its data, where the header counts it so (RAR 4 stores it that way, with
    // its CRC-32); no link is ever made.
    if (handle->entry && isLink(handle->entry)) {
        const char *target = archive_entry_symlink(handle->entry);
        if (!target || (handle->current && handle->current->unpackVersion == 50))
            target = "";
        const std::size_t length = target ? std::strlen(target) : 0;
        if (fd >= 0 && handle->current && handle->current->unpackedSize == length && length &&
            ::write(fd, target, length) != static_cast<ssize_t>(length))
            result = rar_code::kWriteFailed;
        archive_read_data_skip(handle->reader);
        if (fd >= 0 && ::close(fd) != 0 && result == rar_code::kSuccess)
            result = rar_code::kWriteFailed;
        return result;
    }
    std::vector<char> buffer(1 << 16);
    for (;;) {
        const la_ssize_t n = archive_read_data(handle->reader, buffer.data(), buffer.size());
        if (n == 0)
            break;
        if (n < 0) {
            result = mapArchiveError(handle->reader);
            break;
        }
        if (fd >= 0) {
            std::size_t done = 0;
            while (done < static_cast<std::size_t>(n)) {
                const ssize_t w =
                    ::write(fd, buffer.data() + done, static_cast<std::size_t>(n) - done);
                if (w < 0 && errno == EINTR)
                    continue;
                if (w <= 0) {
                    result = rar_code::kWriteFailed;
                    break;
                }
                done += static_cast<std::size_t>(w);
            }
            if (result != rar_code::kSuccess)
                break;
        }
    }
    if (fd >= 0 && ::close(fd) != 0 && result == rar_code::kSuccess)
        result = rar_code::kWriteFailed;
    return result;
}

ZEV_UNRAR_EXPORT void RARSetCallback(void *, RarCallback, long) {}

ZEV_UNRAR_EXPORT void RARSetPassword(void *, char *) {}
