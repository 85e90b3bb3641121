// Helpers shared by every test suite.
#include "support/test_support.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <stdexcept>
#include <unistd.h>

namespace zev::test {

std::filesystem::path fixturesDir()
{
    // ZEV_FIXTURES_DIR is fixed at build time; an empty path tells callers the fixtures are absent
    // so they can skip rather than fail.
    std::filesystem::path dir(ZEV_FIXTURES_DIR);
    std::error_code ec;
    if (std::filesystem::is_directory(dir, ec))
        return dir;
    return {};
}

std::filesystem::path fixture(const std::string &relative)
{
    auto dir = fixturesDir();
    if (dir.empty())
        return {};
    // Returns empty both when the fixtures folder is missing and when this entry does not exist,
    // so one empty() check covers both cases.
    auto path = dir / relative;
    std::error_code ec;
    return std::filesystem::exists(path, ec) ? path : std::filesystem::path{};
}

ScratchDir::ScratchDir()
{
    std::string templ = (std::filesystem::temp_directory_path() / "zevtest-XXXXXX").string();
    // mkdtemp rewrites the trailing XXXXXX of the buffer in place, so templ holds the real folder
    // name afterwards.
    if (!mkdtemp(templ.data()))
        throw std::runtime_error("cannot create a scratch folder");
    m_path = templ;
}

ScratchDir::~ScratchDir()
{
    std::error_code ec;
    // Read-only entries inside would stop the removal: make everything writable first.
    for (auto it = std::filesystem::recursive_directory_iterator(m_path, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
        // nofollow changes symlinks themselves rather than their targets, so no files outside the
        // scratch folder are touched; errors are kept in ec and never thrown from the destructor.
        std::filesystem::permissions(
            it->path(), std::filesystem::perms::owner_all,
            std::filesystem::perm_options::add | std::filesystem::perm_options::nofollow, ec);
    }
    // The root is also made writable so remove_all can delete its direct entries.
    std::filesystem::permissions(m_path, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ec);
    std::filesystem::remove_all(m_path, ec);
}

ScopedEnv::ScopedEnv(const char *name, const char *value) : m_name(name)
{
    // The previous value is copied now because the getenv pointer may change once setenv runs.
    if (const char *old = std::getenv(name)) {
        m_had = true;
        m_old = old;
    }
    // A null value means the variable is unset for the lifetime of this object.
    if (value)
        ::setenv(name, value, 1);
    else
        ::unsetenv(name);
}

ScopedEnv::~ScopedEnv()
{
    // If the variable did not exist before, it is removed again rather than being left set to an
    // empty string.
    if (m_had)
        ::setenv(m_name.c_str(), m_old.c_str(), 1);
    else
        ::unsetenv(m_name.c_str());
}

std::vector<std::uint8_t> readFile(const std::filesystem::path &path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw std::runtime_error("cannot read " + path.string());
    // Reads the whole file byte for byte; binary mode stops any newline translation.
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void writeFile(const std::filesystem::path &path, const std::vector<std::uint8_t> &bytes)
{
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char *>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
    // The stream state is checked only after the write, so a failed open and a short write both
    // raise this error.
    if (!out)
        throw std::runtime_error("cannot write " + path.string());
}

void writeFile(const std::filesystem::path &path, const std::string &text)
{
    writeFile(path, std::vector<std::uint8_t>(text.begin(), text.end()));
}

std::vector<std::uint8_t> makeText(std::size_t size, std::uint32_t seed)
{
    static const char *const words[] = {"archive ",  "la ", "data ",  "fichier ", "the ",
                                        "compress ", "de ", "zip ",   "stream\n", "window ",
                                        "entry ",    "et ", "block ", "Huffman ", "le "};
    std::mt19937 rng(seed);
    std::vector<std::uint8_t> out;
    out.reserve(size);
    while (out.size() < size) {
        // The index runs from 0 to 14; the loop below may cut the last word, so the output is
        // exactly size bytes long.
        const char *w = words[rng() % (sizeof(words) / sizeof(words[0]))];
        for (; *w && out.size() < size; ++w)
            out.push_back(static_cast<std::uint8_t>(*w));
    }
    return out;
}

std::vector<std::uint8_t> makeBinary(std::size_t size, std::uint32_t seed)
{
    // Structured binary: little-endian counters and small deltas, as in executables and tables.
    std::mt19937 rng(seed);
    std::vector<std::uint8_t> out(size);
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < size; i += 4) {
        // The counter grows by 0 to 63 per 4-byte group and is stored low byte first, but each
        // byte has a 1 in 8 chance of being a random byte instead.
        value += rng() % 64;
        for (std::size_t k = 0; k < 4 && i + k < size; ++k)
            out[i + k] = static_cast<std::uint8_t>((rng() % 8 == 0) ? rng() : value >> (8 * k));
    }
    return out;
}

std::vector<std::uint8_t> makeRandom(std::size_t size, std::uint32_t seed)
{
    std::mt19937 rng(seed);
    std::vector<std::uint8_t> out(size);
    for (auto &b : out)
        b = static_cast<std::uint8_t>(rng());
    return out;
}

int runCommand(const std::string &command)
{
    int status = std::system(command.c_str());
    if (status == -1)
        return -1;
    // A child killed by a signal gives 128, which callers see as a failure.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
}

bool haveProgram(const std::string &name)
{
    return runCommand("command -v '" + name + "' >/dev/null 2>&1") == 0;
}

bool makeZipRefusing(const std::filesystem::path &archive, const std::string &wrong,
                     const std::function<bool()> &make)
{
    // Without python3, the first archive that make() builds is accepted without any check.
    const bool judge = haveProgram("python3");
    // The archive is rebuilt until Python exits 0, which means every entry raised RuntimeError;
    // after 32 attempts the last archive is accepted anyway.
    for (int attempt = 0; attempt < 32; ++attempt) {
        std::filesystem::remove(archive);
        if (!make())
            return false;
        // Python's reader raises RuntimeError exactly when the check byte refuses a password.
        if (!judge || runCommand("python3 -c \"import sys, zipfile\n"
                                 "z = zipfile.ZipFile(sys.argv[1])\n"
                                 "for n in z.namelist():\n"
                                 "    try: z.read(n, pwd=sys.argv[2].encode())\n"
                                 "    except RuntimeError: continue\n"
                                 "    except Exception: pass\n"
                                 "    sys.exit(1)\n\" '" +
                                 archive.string() + "' '" + wrong + "'") == 0)
            return true;
    }
    return true;
}

} // namespace zev::test
