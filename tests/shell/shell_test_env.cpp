// The shell tests' process set-up and shared helpers.
#include "shell_test_env.h"

#include "support/test_support.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>

#if defined(ZEV_SHELL_QT)
#include <QApplication>
#endif

namespace zev::shell::test {

namespace {

// Each process gets its own home, because the folder name carries the process id. Whatever an
// earlier run with the same id left there is removed before Desktop and Documents are made. This
// is called only through ScratchHome's function-local static, so it runs at most once per process.
std::filesystem::path makeScratchHome()
{
    std::filesystem::path base = std::filesystem::temp_directory_path() /
                                 ("brevant-shell-tests-" + std::to_string(::getpid()));
    std::filesystem::remove_all(base);
    std::filesystem::create_directories(base / "Desktop");
    std::filesystem::create_directories(base / "Documents");
    return base;
}

// Points every per-user place at the scratch home and keeps windows off any real screen.
class ShellTestEnvironment : public ::testing::Environment {
public:
    // Runs once, before the first test, because the environment is registered globally. Every
    // variable is set before the QApplication is built, so QT_QPA_PLATFORM is already "offscreen"
    // when Qt picks its platform plugin.
    void SetUp() override
    {
        // If no earlier call made the scratch folder, this call makes it, so the paths below exist
        // before they are exported.
        const std::string home = ScratchHome().string();
        ::setenv("HOME", home.c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", (home + "/.config").c_str(), 1);
        ::setenv("XDG_DATA_HOME", (home + "/.local/share").c_str(), 1);
        ::setenv("XDG_CACHE_HOME", (home + "/.cache").c_str(), 1);
        ::setenv("BREVANT_CONFIG_DIR", (home + "/config").c_str(), 1);
        // The temporary folder is the scratch one, so that a checkout (and its build folder)
        // lying under /tmp does not count as a temporary place.
        std::filesystem::create_directories(home + "/tmp");
        ::setenv("TMPDIR", (home + "/tmp").c_str(), 1);
        ::unsetenv("XDG_DESKTOP_DIR");
        ::unsetenv("XDG_DOCUMENTS_DIR");
        // Dialogs of the library answer on the terminal unless a test asks for Qt.
        ::setenv("BREVANT_UI", "console", 1);
#if defined(ZEV_SHELL_QT)
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
        // argc and argv are static because QApplication keeps references to them for its whole
        // life; locals would dangle as soon as SetUp returns.
        static int argc = 1;
        static char name[] = "shell_tests";
        static char *argv[] = {name, nullptr};
        m_app = std::make_unique<QApplication>(argc, argv);
#endif
    }
    void TearDown() override
    {
#if defined(ZEV_SHELL_QT)
        m_app.reset();
#endif
        // With the error_code form, remove_all reports a failure through ec instead of throwing,
        // so a leftover file cannot make TearDown throw.
        std::error_code ec;
        std::filesystem::remove_all(ScratchHome(), ec);
    }

private:
#if defined(ZEV_SHELL_QT)
    std::unique_ptr<QApplication> m_app;
#endif
};

// Registering at namespace scope hands the environment to gtest during static initialisation,
// before any test runs; gtest owns it from then on. The variable exists only to force that call.
[[maybe_unused]] ::testing::Environment *const kEnvironment =
    ::testing::AddGlobalTestEnvironment(new ShellTestEnvironment);

} // namespace

const std::filesystem::path &ScratchHome()
{
    // A function-local static is built once, on the first call, and every later caller gets the
    // same path.
    static const std::filesystem::path home = makeScratchHome();
    return home;
}

bool HaveQt()
{
#if defined(ZEV_SHELL_QT)
    return true;
#else
    return false;
#endif
}

bool MakeZip(const std::filesystem::path &archive,
             const std::vector<std::pair<std::string, std::string>> &files,
             const std::string &password)
{
    // When the zip program is missing, this returns false before touching the disk, so callers can
    // skip.
    if (!zev::test::haveProgram("zip"))
        return false;
    // The staging folder sits beside the archive and is named after its stem: /x/a.zip is built
    // from /x/a.src.
    const std::filesystem::path source = archive.parent_path() / (archive.stem().string() + ".src");
    std::filesystem::create_directories(source);
    std::string names;
    for (const auto &[name, content] : files) {
        const std::filesystem::path file = source / name;
        std::filesystem::create_directories(file.parent_path());
        zev::test::writeFile(file, content);
        // The command cds into the staging folder, so each name is given relative to it and the
        // archive stores no folder prefix.
        names += " '" + name + "'";
    }
    // Any existing archive is removed first, because zip would otherwise add to that archive
    // instead of replacing it.
    std::filesystem::remove(archive);
    // -q silences zip, and -X leaves extra file attributes out of the archive.
    std::string command = "cd '" + source.string() + "' && zip -q -X";
    if (!password.empty())
        command += " -P '" + password + "'";
    command += " '" + archive.string() + "'" + names;
    // The staging folder goes whatever the result. made is true only for a zero exit status.
    const bool made = zev::test::runCommand(command) == 0;
    std::filesystem::remove_all(source);
    return made;
}

std::string ReadText(const std::filesystem::path &path)
{
    // The file is read as raw bytes, so nothing is translated. A file that cannot be opened yields
    // an empty string.
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

void ScriptedUi::ShowMessage(std::u16string_view text, std::u16string_view, Icon)
{
    messages.emplace_back(text);
}

// Each page is recorded as it was shown, and then the next scripted answer is consumed. Once the
// script runs out, every further page ends as cancelled. An answer with keep set leaves text as
// the page showed it.
int ScriptedUi::ShowChoosePage(ChooseVariant variant, bool backEnabled, std::u16string &text)
{
    pages.push_back({variant, backEnabled, text});
    if (answers.empty())
        return page_end::kCancelled;
    PageAnswer answer = std::move(answers.front());
    answers.pop_front();
    if (!answer.keep)
        text = answer.text;
    return answer.end;
}

std::string ListRecord(std::u16string_view name)
{
    std::string record;
    // The length is counted in bytes and includes the terminating NUL. A three-letter name gives
    // (3 + 1) * 2 = 8, which is written little-endian over four bytes.
    const auto length = static_cast<std::uint32_t>((name.size() + 1) * 2);
    for (int i = 0; i < 4; ++i)
        record += static_cast<char>((length >> (8 * i)) & 0xFF);
    // Each UTF-16 code unit is written low byte first, then high byte; the two NUL bytes after the
    // loop end the record.
    for (const char16_t c : name) {
        record += static_cast<char>(c & 0xFF);
        record += static_cast<char>(c >> 8);
    }
    record += std::string(2, '\0');
    return record;
}

void WriteListFile(const std::filesystem::path &list,
                   const std::vector<std::filesystem::path> &paths)
{
    std::string bytes;
    for (const auto &path : paths)
        bytes += ListRecord(ZevString::FromUtf8(path.string()).View());
    zev::test::writeFile(list, bytes);
}

} // namespace zev::shell::test
