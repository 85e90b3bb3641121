// Helpers shared by every test suite: fixture lookup, scratch folders, file round trips.
#pragma once

#include "foundation/exception.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace zev::test {

// The engine code an action throws, 0 when it throws none.
std::int32_t codeOf(auto &&action)
{
    try {
        action();
    } catch (const ZevException &e) {
        return e.code;
    }
    return 0;
}

// Folder of the shared third-party fixtures, or an empty path when they are not beside the
// checkout (tests that need them call GTEST_SKIP then).
std::filesystem::path fixturesDir();

// A fixture file by its path below the fixtures folder; empty when absent.
std::filesystem::path fixture(const std::string &relative);

// A fresh, empty folder below the system temporary folder, removed with its contents when the
// object goes away.
class ScratchDir {
public:
    ScratchDir();
    ~ScratchDir();
    ScratchDir(const ScratchDir &) = delete;
    ScratchDir &operator=(const ScratchDir &) = delete;
    const std::filesystem::path &path() const { return m_path; }
    std::filesystem::path operator/(const std::string &name) const { return m_path / name; }

private:
    std::filesystem::path m_path;
};

// Sets an environment variable (clears it for a null value) for the life of the object, then
// puts back what was there.
class ScopedEnv {
public:
    ScopedEnv(const char *name, const char *value);
    ~ScopedEnv();
    ScopedEnv(const ScopedEnv &) = delete;
    ScopedEnv &operator=(const ScopedEnv &) = delete;

private:
    std::string m_name;
    bool m_had = false;
    std::string m_old;
};

// A settings folder of the test's own (BREVANT_CONFIG_DIR, where the registry stand-in and the
// certificate stores live) while the object lives.
class ConfigHome {
public:
    ConfigHome() : m_env("BREVANT_CONFIG_DIR", m_dir.path().c_str()) {}
    const std::filesystem::path &path() const { return m_dir.path(); }

private:
    ScratchDir m_dir;
    ScopedEnv m_env;
};

std::vector<std::uint8_t> readFile(const std::filesystem::path &path);
void writeFile(const std::filesystem::path &path, const std::vector<std::uint8_t> &bytes);
void writeFile(const std::filesystem::path &path, const std::string &text);

// Deterministic test data: text-like, binary-like and incompressible.
std::vector<std::uint8_t> makeText(std::size_t size, std::uint32_t seed = 1);
std::vector<std::uint8_t> makeBinary(std::size_t size, std::uint32_t seed = 2);
std::vector<std::uint8_t> makeRandom(std::size_t size, std::uint32_t seed = 3);

// Runs a shell command, returning its exit status; output goes to the test log.
int runCommand(const std::string &command);
// True when the program is on PATH.
bool haveProgram(const std::string &name);

// Runs `make`, which writes `archive` with the traditional ZIP cipher, until `wrong` fails the
// one-byte password check of every entry. The check byte is all a reader can test before the
// data, and one wrong password in 256 passes it for a given entry (the entry's random header
// decides), so a test that expects a wrong password to be refused would fail now and then.
// Returns what the last `make` returned; without python3 (the judge) `make` runs once.
bool makeZipRefusing(const std::filesystem::path &archive, const std::string &wrong,
                     const std::function<bool()> &make);

} // namespace zev::test
