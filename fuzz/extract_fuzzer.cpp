// Fuzz target of a whole extraction: the input's head plants links and files in a scratch
// destination, its rest is opened as a ZIP archive and extracted there for real (folders, names,
// modes, existing files). It fails when anything appears outside the destination, when a planted
// link is written through, or when an item reported as extracted (no failed check reported for
// it) differs from its CRC.
//
// Input: one byte of flags (0x01 replace existing files, 0x02 flat extraction, 0x04 plant
// regular files instead of links), one byte n (at most 4), n names (a length byte and the
// bytes), then the archive.
#include "codecs/crc32.h"
#include "engine/archive_context.h"
#include "engine/archive_options.h"
#include "engine/extract.h"
#include "formats/archive_open.h"
#include "foundation/exception.h"
#include "io/memory_stream.h"
#include "zip/zip_item.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// Contents of the planted file outside/victim, written without the terminator; checkOutside
// expects exactly these bytes back after every extraction.
constexpr char kVictimText[] = "victim";

// Prints the check that failed and aborts, so the fuzzer records the input as a crash.
[[noreturn]] void fail(const char *what, const std::string &detail)
{
    std::fprintf(stderr, "extract fuzzer: %s: %s\n", what, detail.c_str());
    std::abort();
}

// The scratch folders of this process: <root>/dest and <root>/outside.
struct Scratch {
    std::string root, dest, outside;
    // Creates a unique root once per process; dest is made afresh for each input, while outside
    // holds the victim file and an empty folder that planted links point to.
    Scratch()
    {
        char templ[] = "/tmp/zevfuzz-XXXXXX";
        if (!mkdtemp(templ))
            fail("mkdtemp", std::strerror(errno));
        root = templ;
        dest = root + "/dest";
        outside = root + "/outside";
        mkdir(outside.c_str(), 0755);
        mkdir((outside + "/dir").c_str(), 0755);
    }
};

void emptyFolder(const std::string &path);

// The first call builds the folders and registers one exit handler that empties and removes the
// root; later calls, the handler's included, return the same object.
Scratch &scratch()
{
    static Scratch s;
    static const bool cleaned = [] {
        std::atexit([] {
            emptyFolder(scratch().root);
            rmdir(scratch().root.c_str());
        });
        return true;
    }();
    (void)cleaned;
    return s;
}

// Empties a folder without following links and without a descriptor or a frame per level: the
// trees an archive makes may be far deeper than the path limit.
void emptyFolder(const std::string &path)
{
    // Stack of folder names descended from path, so each emptied folder can be removed from its
    // parent after climbing back through "..". Example with dest/a/b/f: enter a, enter b, unlink
    // f, climb and remove b, climb and remove a, stop at dest, which itself stays.
    std::vector<std::string> names;
    int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    while (fd >= 0) {
        // Restores read, write and search rights, since an extracted folder may carry a mode that
        // would block listing or removal.
        fchmod(fd, 0700);
        // The stream gets a duplicate because closedir closes its descriptor, and fd is still
        // needed for fstatat, unlinkat and openat.
        DIR *dir = fdopendir(dup(fd));
        std::string sub;
        while (dir) {
            dirent *entry = readdir(dir);
            if (!entry)
                break;
            const std::string name = entry->d_name;
            if (name == "." || name == "..")
                continue;
            struct stat st {};
            // AT_SYMLINK_NOFOLLOW makes a link to a folder count as a plain entry, so it is
            // unlinked rather than entered.
            if (fstatat(fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode)) {
                sub = name;
                break;
            }
            unlinkat(fd, name.c_str(), 0);
        }
        if (dir)
            closedir(dir);
        // After each descent or removal the loop lists the current folder again from the start,
        // since its contents changed.
        if (!sub.empty()) {
            const int next =
                openat(fd, sub.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (next >= 0) {
                close(fd);
                fd = next;
                names.push_back(sub);
                continue;
            }
            // A subfolder that cannot be opened is removed directly, which works only if it is
            // already empty.
            unlinkat(fd, sub.c_str(), AT_REMOVEDIR);
            continue;
        }
        if (names.empty()) {
            close(fd);
            break;
        }
        // No O_NOFOLLOW here, because ".." is never a link.
        const int parent = openat(fd, "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        close(fd);
        if (parent < 0)
            break;
        unlinkat(parent, names.back().c_str(), AT_REMOVEDIR);
        names.pop_back();
        fd = parent;
    }
}

// Returns the entry names except "." and ".."; a folder that cannot be opened gives an empty list.
std::vector<std::string> listFolder(const std::string &path)
{
    std::vector<std::string> names;
    if (DIR *dir = opendir(path.c_str())) {
        while (dirent *entry = readdir(dir)) {
            if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
                names.emplace_back(entry->d_name);
        }
        closedir(dir);
    }
    return names;
}

// Reads until end of file; a read error sets ok to false and keeps the bytes read so far.
std::string readAll(int fd, bool &ok)
{
    std::string bytes;
    char buffer[65536];
    ok = true;
    for (;;) {
        const ssize_t got = read(fd, buffer, sizeof buffer);
        if (got < 0) {
            ok = false;
            break;
        }
        if (got == 0)
            break;
        bytes.append(buffer, static_cast<std::size_t>(got));
    }
    return bytes;
}

// Checks every item reported as extracted against its CRC as soon as it ends.
class Checker final : public zev::ZevImpl<zev::ZevProgressListener> {
public:
    // Begin and progress events are ignored.
    std::int32_t OnBegin(zev::ZevObject *, zev::ZevObject *, std::int32_t, const char16_t *,
                         std::uint64_t) override
    {
        return 0;
    }
    std::int32_t OnProgress(zev::ZevObject *, zev::ZevObject *, std::int32_t, const char16_t *,
                            std::uint64_t, std::uint64_t) override
    {
        return 0;
    }
    std::int32_t OnEnd(zev::ZevObject *, zev::ZevObject *item, std::int32_t operation,
                       const char16_t *text, std::int32_t result) override
    {
        // A failed data check is reported as an event of its own before the item ends.
        if ((operation == zev::op::kCrcCheck || operation == zev::op::kAuthenticity) && result != 0)
            m_failedCheck = item;
        // Only a successful end of decompression that names an item and a path goes on to the
        // checks.
        if (operation != zev::op::kDecompress || result != 0 || !item || !text)
            return 0;
        // An item whose CRC or authenticity check failed is not held to its CRC.
        if (m_failedCheck == item)
            return 0;
        const std::string path = zev::ZevString(text).Utf8();
        const std::string &dest = scratch().dest;
        // Lexical check: the reported path must lie under dest and contain no "/../" component.
        if (path.compare(0, dest.size() + 1, dest + "/") != 0 ||
            path.find("/../") != std::string::npos)
            fail("extracted outside the destination", path);
        // Only ZIP items that carry a CRC to check are read back.
        auto *entry =
            static_cast<zev::ZevZipItem *>(item->QueryInterface(zev::ZevZipItem::kClassId));
        if (!entry || !entry->NeedsCrcCheck())
            return 0;
        // O_NOFOLLOW makes the open fail when the path ends in a link, so a planted link is never
        // read through here.
        const int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0)
            return 0; // a folder, or a path beyond what one call takes
        struct stat st {};
        // Only regular files are compared; anything else is left to checkOutside.
        bool ok = fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
        std::string bytes;
        if (ok)
            bytes = readAll(fd, ok);
        close(fd);
        if (!ok)
            return 0;
        const std::uint32_t crc =
            zev::Crc32(0, reinterpret_cast<const std::uint8_t *>(bytes.data()), bytes.size());
        if (crc != entry->Crc())
            fail("an item reported as extracted differs from its CRC", path);
        return 0;
    }

private:
    // The last item reported with a failed check, compared by pointer in later end events.
    zev::ZevObject *m_failedCheck = nullptr;
};

// Answers the first password request with "password" and skips every later attempt.
class OnePassword final : public zev::ZevImpl<zev::ZevPasswordListener> {
public:
    std::int32_t GetPassword(zev::ZevObject *, const char16_t *, std::int32_t, std::int32_t,
                             std::int32_t attempt, zev::ZevBuffer &password, void *) override
    {
        if (attempt > 0)
            return zev::kAnswerSkip;
        password.Assign("password", 8);
        return zev::kAnswerContinue;
    }
};

// The root may hold only dest and outside, outside exactly its two entries, outside/dir nothing,
// and victim its original text; a missing victim also fails, since it reads as empty.
void checkOutside()
{
    const Scratch &s = scratch();
    auto top = listFolder(s.root);
    for (const auto &name : top) {
        if (name != "dest" && name != "outside")
            fail("something appeared beside the destination", name);
    }
    auto outside = listFolder(s.outside);
    if (outside.size() != 2)
        fail("something appeared outside the destination", s.outside);
    if (!listFolder(s.outside + "/dir").empty())
        fail("written through a planted folder link", s.outside + "/dir");
    const int fd = open((s.outside + "/victim").c_str(), O_RDONLY);
    bool ok = false;
    const std::string text = fd >= 0 ? readAll(fd, ok) : std::string();
    if (fd >= 0)
        close(fd);
    if (text != kVictimText)
        fail("written through a planted file link", s.outside + "/victim");
}

} // namespace

// Each input resets dest, rewrites the victim, plants names from its head, extracts the rest and
// checks what lies outside.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    using namespace zev;
    const Scratch &s = scratch();
    // emptyFolder keeps dest itself; on the first run dest does not exist yet and mkdir creates
    // it.
    emptyFolder(s.dest);
    mkdir(s.dest.c_str(), 0755);
    {
        // Truncating restores the victim's text for every input; O_NOFOLLOW makes the open fail if
        // victim has become a link.
        const int victim = open((s.outside + "/victim").c_str(),
                                O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
        if (victim >= 0) {
            if (write(victim, kVictimText, sizeof kVictimText - 1) < 0)
                fail("write", std::strerror(errno));
            close(victim);
        }
    }

    std::size_t pos = 0;
    const std::uint8_t flags = size > pos ? data[pos++] : 0;
    // At most four names: a byte of 7 gives 7 % 5 = 2.
    const std::uint8_t count = size > pos ? static_cast<std::uint8_t>(data[pos++] % 5) : 0;
    for (std::uint8_t i = 0; i < count && pos < size; ++i) {
        // Names are 0 to 32 bytes long: a length byte of 37 gives 4.
        const std::size_t length = data[pos++] % 33;
        // A name cut short by the end of input stops the planting; pos still points past its
        // length byte.
        if (pos + length > size)
            break;
        std::string name(reinterpret_cast<const char *>(data + pos), length);
        pos += length;
        // Only names that form a single path component are planted; the others still use up their
        // index.
        if (name.empty() || name == "." || name == ".." ||
            name.find_first_of(std::string("/\0", 2)) != std::string::npos)
            continue;
        const std::string where = s.dest + "/" + name;
        if (flags & 0x04) {
            // O_EXCL keeps the first file when a name repeats.
            const int fd = open(where.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
            if (fd >= 0)
                close(fd);
        } else {
            // Even indices link to outside/victim, odd ones to outside/dir: names at indices 0 and
            // 1 give one of each.
            symlinkat((i % 2 ? s.outside + "/dir" : s.outside + "/victim").c_str(), AT_FDCWD,
                      where.c_str());
        }
    }

    try {
        ZevPtr<ZevRootObject> root = CreateRootObject(0, u"fuzz");
        ZevPtr<ZevArchiveContext> context = CreateArchiveContext(root.get());
        ZevPtr<OnePassword> password = ZevMake<OnePassword>();
        ZevPtr<Checker> checker = ZevMake<Checker>();
        context->SetPasswordListener(password.get());
        context->AddProgressListener(checker.get());
        // The archive is whatever follows the head, and is empty when the head used up the input.
        ZevPtr<ZevMemoryStream> stream = CreateMemoryStream(data + pos, size - pos);
        ZevPtr<ZevArchiveHandle> archive =
            OpenArchive(root.get(), context.get(), u"fuzz.zip", 255, stream.get());
        ZevPtr<ZevArchiveOptions> options = CreateArchiveOptions(0);
        options->SetOverwriteMode((flags & 0x01) ? kOverwriteReplace : kOverwriteSkip);
        // Flat extraction drops kKeepFolders; recursion is always on.
        const std::uint32_t extractFlags =
            ((flags & 0x02) ? 0 : extract_flag::kKeepFolders) | extract_flag::kRecursive;
        const ZevString dest = ZevString::FromUtf8(s.dest);
        archive->Extract(context.get(), u"*", dest.c_str(), nullptr, options.get(), nullptr,
                         extractFlags);
    } catch (const ZevException &) {
        // Bad input ends in an error code.
    }
    // Runs whether or not extraction threw, so a write outside is caught even when it happened
    // before an error.
    checkOutside();
    return 0;
}
