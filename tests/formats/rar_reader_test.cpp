// The RAR binding and reader: the lookup order and its failures (1227 when nothing can be
// bound, a library lacking one function refused whole), opening single items forward and
// backward, and the result-code table.
#include "formats/format_test_util.h"

#include "formats/archive_detect.h"
#include "formats/rar/rar_library.h"
#include "formats/rar/rar_reader.h"
#include "io/file_system.h"
#include "platform/registry/registry.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>

namespace zev::fmttest {
namespace {

namespace fs = std::filesystem;

// Points the user's registry at a scratch folder for one test.
class ScratchRegistry {
public:
    // Saves any value BREVANT_CONFIG_DIR already has before pointing it at the scratch folder, so
    // the destructor can put the test's environment back as it found it.
    ScratchRegistry()
    {
        if (const char *old = std::getenv("BREVANT_CONFIG_DIR"))
            m_old = old;
        ::setenv("BREVANT_CONFIG_DIR", m_dir.path().c_str(), 1);
    }
    // Restores the saved value, or unsets the variable if it was unset before. The scratch folder
    // member is destroyed only after this body runs, so the variable never outlives its folder.
    ~ScratchRegistry()
    {
        if (m_old)
            ::setenv("BREVANT_CONFIG_DIR", m_old->c_str(), 1);
        else
            ::unsetenv("BREVANT_CONFIG_DIR");
    }
    // Copying is deleted so that exactly one object restores the variable.
    ScratchRegistry(const ScratchRegistry &) = delete;
    ScratchRegistry &operator=(const ScratchRegistry &) = delete;

    // Writes the library path as the value "RAR" under the current user's hive. A failed ASSERT
    // here returns only from this helper, not from the calling test.
    void setRarLibrary(const std::string &path)
    {
        registry::Registry reg;
        ASSERT_EQ(reg.SetString(registry::Hive::CurrentUser, u"Software\\Hollax\\Qarvex70\\DLLs",
                                u"RAR", ZevString::FromUtf8(path).c_str()),
                  registry::status::kSuccess);
    }
    const fs::path &dir() const { return m_dir.path(); }

private:
    test::ScratchDir m_dir;
    // Empty when the variable was not set before the test.
    std::optional<std::string> m_old;
};

// The library built with the tests; tests that need it skip when it is absent.
fs::path ourLibrary()
{
    return fs::path(ZEV_BINARY_DIR) / "lib" / "libzevunrar.so";
}

// Opens `path` with a reader bound through `lookup`.
ZevPtr<ZevArchiveHandle> openWith(Opened &o, const fs::path &path, rar::RarLookup lookup)
{
    // Any failure to bind the library surfaces as a ZevException thrown from this helper, which is
    // what the tests catch.
    ZevPtr<ZevArchiveBase> reader = rar::CreateRarReader(o.root.get(), std::move(lookup));
    ZevPtr<ZevStream> stream = OpenFile(ZevString::FromUtf8(path.string()).c_str(), access::kRead,
                                        share::kRead, disposition::kOpenExisting);
    reader->AttachStream(o.context.get(), stream.get(), true);
    return CreateArchiveHandle(reader.get());
}

TEST(RarLibrary, NothingToBindIs1227)
{
    const auto path = test::fixture("rar5/test_read_format_rar5_stored.rar");
    if (path.empty())
        GTEST_SKIP() << "fixture absent";
    ScratchRegistry reg;
    // The registry value names a file inside the scratch folder that does not exist, so the
    // registry step cannot load anything either.
    reg.setRarLibrary((reg.dir() / "missing" / "libunrar.so").string());
    Opened o;
    try {
        // Both the registry value and the single listed name fail to load, so the open must throw;
        // reaching FAIL means a handle came back.
        openWith(o, path, rar::RarLookup{true, {"libzev-no-such-unrar.so"}, false});
        FAIL() << "opened";
    } catch (const ZevException &e) {
        EXPECT_EQ(e.code, rar::kErrNoLibrary);
    }
}

TEST(RarLibrary, TheRegistryValueComesFirst)
{
    const auto path = test::fixture("rar5/test_read_format_rar5_stored.rar");
    if (path.empty() || !fs::exists(ourLibrary()))
        GTEST_SKIP() << "fixture or library absent";
    ScratchRegistry reg;
    reg.setRarLibrary(ourLibrary().string());
    Opened o;
    // With an empty candidate list, only the registry value can supply the library, so listing the
    // entry proves it was used.
    o.handle = openWith(o, path, rar::RarLookup{true, {}, false});
    EXPECT_EQ(o.names(), std::vector<std::string>{"helloworld.txt"});
}

// A library that lacks RARSetPassword is refused as a whole, and the lookup does not go on to
// the next one (the first library that loads decides).
TEST(RarLibrary, RefusesALibraryLackingOneFunction)
{
    if (!test::haveProgram("cc") || !fs::exists(ourLibrary()))
        GTEST_SKIP() << "no C compiler or library absent";
    test::ScratchDir dir;
    const fs::path source = dir / "partial.c";
    // The stub defines only the six listed entry points, with no RARSetPassword.
    test::writeFile(source, std::string("void *RAROpenArchive(void *d) { return 0; }\n"
                                        "int RARCloseArchive(void *h) { return 0; }\n"
                                        "int RARReadHeader(void *h, void *d) { return 10; }\n"
                                        "int RARReadHeaderEx(void *h, void *d) { return 10; }\n"
                                        "int RARProcessFile(void *h, int o, char *p, char *n)"
                                        " { return 0; }\n"
                                        "void RARSetCallback(void *h, void *c, long u) {}\n"));
    const fs::path library = dir / "libpartial.so";
    // Builds the stub as a shared object; the test stops unless the compiler exits with 0.
    ASSERT_EQ(test::runCommand("cc -shared -fPIC -o '" + library.string() + "' '" +
                               source.string() + "'"),
              0);
    EXPECT_EQ(rar::RarLibrary::LoadFile(library.string()), nullptr);
    // Our library loads on its own, so the refusal above comes from the missing function, not from
    // the loader.
    EXPECT_NE(rar::RarLibrary::LoadFile(ourLibrary().string()), nullptr);
    // Candidates in the order [stub, ours] still give nullptr, although ours alone loads.
    EXPECT_EQ(rar::RarLibrary::Load(
                  rar::RarLookup{false, {library.string(), ourLibrary().string()}, false}),
              nullptr);
}

// Reads 4096-byte chunks until Read returns 0; an empty stream gives an empty string.
std::string readAll(ZevStream *stream)
{
    std::string out;
    char buffer[4096];
    while (const std::uint32_t n = stream->Read(buffer, sizeof buffer))
        out.append(buffer, n);
    return out;
}

// Items opened one by one, in archive order (reading on) and backwards (the archive is opened
// again from its start), give their bytes; a folder gives no stream.
TEST(RarReader, OpensSingleItemsInEitherOrder)
{
    const auto path = test::fixture("rar/test_read_format_rar.rar");
    if (path.empty())
        GTEST_SKIP() << "fixture absent";
    Opened o;
    o.openFile(path);
    // The fixture lists test.txt before testdir/test.txt. This order therefore reads forward, then
    // goes back, then goes forward again.
    const char16_t *order[] = {u"testdir\\test.txt", u"test.txt", u"testdir\\test.txt"};
    for (const char16_t *name : order) {
        SCOPED_TRACE(ZevString(name).Utf8());
        ZevItem *item = o.item(name);
        ASSERT_NE(item, nullptr);
        ZevPtr<ZevStream> data;
        o.handle->OpenItemStream(data, o.context.get(), item, 0);
        ASSERT_TRUE(data);
        const std::string bytes = readAll(data.get());
        // Every open, in either direction, yields the 20 bytes and the CRC that the manifest
        // gives.
        EXPECT_EQ(bytes.size(), 20u);
        EXPECT_EQ(Crc32(0, reinterpret_cast<const std::uint8_t *>(bytes.data()), bytes.size()),
                  0xbec8a242u);
    }
    ZevPtr<ZevStream> none;
    o.handle->OpenItemStream(none, o.context.get(), o.item(u"testemptydir"), 0);
    EXPECT_FALSE(none);
}

// An archive that is no file (a stream in memory) is handed to the library through a
// temporary copy.
TEST(RarReader, ReadsAnArchiveHeldInMemory)
{
    const auto path = test::fixture("rar5/test_read_format_rar5_compressed.rar");
    if (path.empty())
        GTEST_SKIP() << "fixture absent";
    Opened o;
    o.open(test::readFile(path), u"memory.rar", archive_type::kRar, 31);
    EXPECT_EQ(o.names(), std::vector<std::string>{"test.bin"});
    EXPECT_EQ(o.extract({}), 1u);
    // The entry read through the temporary copy gets a check result of 0, as files read from disk
    // do.
    EXPECT_EQ(o.recorder->checks["test.bin"], 0);
}

TEST(RarReader, MapsLibraryResults)
{
    // Keys are library result codes; values are what ThrowRarResult must raise. Codes 13, 14 and
    // 21 all map to bad archive, and 15 and 16 both map to not found.
    const std::pair<int, int> table[] = {
        {11, err::kNoMemory},      {12, err::kCheckFailed},   {13, rar::kErrBadArchive},
        {14, rar::kErrBadArchive}, {15, err::kNotFound},      {16, err::kNotFound},
        {17, err::kFileSystem},    {18, err::kReadFailed},    {19, err::kWriteFailed},
        {22, rar::kErrEncrypted},  {21, rar::kErrBadArchive},
    };
    for (const auto &[code, engine] : table) {
        try {
            // Every listed code must throw. One that does not is recorded and the loop goes on to
            // the next.
            rar::ThrowRarResult(code, "x.rar");
            ADD_FAILURE() << code << " not raised";
        } catch (const ZevException &e) {
            EXPECT_EQ(e.code, engine) << code;
        }
    }
    // 0 is the only code here expected to return without throwing.
    EXPECT_NO_THROW(rar::ThrowRarResult(0, "x.rar"));
}

} // namespace
} // namespace zev::fmttest
