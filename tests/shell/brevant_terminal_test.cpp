// Brevant in a real terminal: the program on a pseudo-terminal of 80 columns, as a person runs it,
// with Ctrl-C sent as the terminal sends it (SIGINT to the program).
#include "shell/brevant_texts.h"
#include "shell_test_env.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <poll.h>
#include <pty.h>
#include <string>
#include <sys/wait.h>
#include <termios.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace zev::shell {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

const fs::path kProgram = fs::path(ZEV_BINARY_DIR) / "bin/brevant";

// One run of brevant on a pseudo-terminal.
class TerminalRun {
public:
    TerminalRun(const std::vector<std::string> &args, const fs::path &folder, int columns = 80)
    {
        winsize size{};
        size.ws_col = static_cast<unsigned short>(columns);
        size.ws_row = 24;
        m_pid = forkpty(&m_master, nullptr, nullptr, &size);
        if (m_pid == 0) {
            if (::chdir(folder.c_str()) != 0)
                _exit(127);
            ::unsetenv("DISPLAY");
            ::unsetenv("WAYLAND_DISPLAY");
            ::unsetenv("QT_QPA_PLATFORM");
            ::setenv("BREVANT_UI", "console", 1);
            ::setenv("LANG", "C.UTF-8", 1);
            std::vector<char *> argv;
            std::string program = kProgram.string();
            argv.push_back(program.data());
            std::vector<std::string> copies(args);
            for (auto &a : copies)
                argv.push_back(a.data());
            argv.push_back(nullptr);
            ::execv(program.c_str(), argv.data());
            _exit(127);
        }
        // A descriptor of our own on the terminal, to read its settings after the program ends.
        if (m_pid > 0)
            m_slave = ::open(::ptsname(m_master), O_RDWR | O_NOCTTY);
    }
    ~TerminalRun()
    {
        if (m_pid > 0 && !m_ended) {
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, nullptr, 0);
        }
        if (m_slave >= 0)
            ::close(m_slave);
        if (m_master >= 0)
            ::close(m_master);
    }
    bool Started() const { return m_pid > 0 && m_master >= 0; }

    // Reads until `text` has been shown (true) or the time is up or the program ended (false).
    bool WaitFor(const std::string &text, int seconds = 20)
    {
        const auto deadline = Clock::now() + std::chrono::seconds(seconds);
        while (m_output.find(text) == std::string::npos) {
            if (Clock::now() > deadline || readSome(100) < 0)
                return m_output.find(text) != std::string::npos;
        }
        return true;
    }
    void Type(const std::string &text) { (void)!::write(m_master, text.data(), text.size()); }
    void Interrupt() { ::kill(m_pid, SIGINT); }

    // Waits for the program to end; its wait status.
    int Wait(int seconds = 30)
    {
        const auto deadline = Clock::now() + std::chrono::seconds(seconds);
        int status = 0;
        while (Clock::now() < deadline) {
            readSome(50);
            if (::waitpid(m_pid, &status, WNOHANG) == m_pid) {
                m_ended = true;
                while (readSome(50) > 0) {
                }
                return status;
            }
        }
        return -1;
    }
    bool EchoOn() const
    {
        termios settings{};
        return m_slave >= 0 && ::tcgetattr(m_slave, &settings) == 0 && (settings.c_lflag & ECHO);
    }
    const std::string &Output() const { return m_output; }

private:
    // 1 when something was read, 0 when nothing came in time, -1 when the terminal is closed.
    int readSome(int milliseconds)
    {
        pollfd p{m_master, POLLIN, 0};
        if (::poll(&p, 1, milliseconds) <= 0)
            return 0;
        char buffer[4096];
        const ssize_t n = ::read(m_master, buffer, sizeof buffer);
        if (n <= 0)
            return -1;
        m_output.append(buffer, static_cast<std::size_t>(n));
        return 1;
    }

    pid_t m_pid = -1;
    int m_master = -1;
    int m_slave = -1;
    bool m_ended = false;
    std::string m_output;
};

// Columns a piece of terminal output fills: UTF-8 lead bytes, each counted as one column (the
// test names are narrow).
std::size_t columnsOf(const std::string &text)
{
    std::size_t n = 0;
    for (unsigned char c : text)
        if ((c & 0xC0) != 0x80)
            ++n;
    return n;
}

// Every redraw of the bar stays within the terminal's width: what follows "\r\e[K" up to the
// next carriage return or line feed.
void expectBarFits(const std::string &output, std::size_t columns)
{
    std::size_t redraws = 0;
    for (std::size_t at = 0; (at = output.find("\r\x1b[K", at)) != std::string::npos;) {
        at += 4;
        const std::size_t end = std::min(output.find_first_of("\r\n", at), output.size());
        EXPECT_LT(columnsOf(output.substr(at, end - at)), columns) << output.substr(at, end - at);
        ++redraws;
    }
    EXPECT_GT(redraws, 0u);
}

class BrevantTerminal : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!fs::exists(kProgram))
            GTEST_SKIP() << kProgram << " is not built";
    }
    zev::test::ScratchDir m_dir;
};

// Ctrl-C in the middle of a long item: the item is cancelled, its partial file deleted, the
// summary still shown, and the program ends normally with the terminal as it was.
TEST_F(BrevantTerminal, CtrlCCancelsTheExtractionAndShowsTheSummary)
{
    const fs::path archive = m_dir / "gros.zip";
    // A bzip2 entry of random bytes decodes slowly enough to be interrupted half way.
    const std::string make = "python3 -c \"import zipfile,os\nwith zipfile.ZipFile('" +
                             archive.string() +
                             "','w',compression=zipfile.ZIP_BZIP2) as z:\n"
                             " z.writestr('a_avant.txt','avant\\\\n')\n"
                             " z.writestr('m_gros.bin',os.urandom(12<<20))\n"
                             " z.writestr('z_apres.txt','apres\\\\n')\" 2>/dev/null";
    if (std::system(make.c_str()) != 0)
        GTEST_SKIP() << "python3 cannot make the archive";
    TerminalRun run({archive.string(), "-dir=" + (m_dir / "dest").string()}, m_dir.path());
    ASSERT_TRUE(run.Started());
    // Items are extracted in name order.
    ASSERT_TRUE(run.WaitFor("m_gros.bin")) << run.Output();
    run.Interrupt();
    const int status = run.Wait();
    ASSERT_TRUE(WIFEXITED(status)) << status << run.Output();
    EXPECT_EQ(WEXITSTATUS(status), 0);
    const std::string &out = run.Output();
    EXPECT_NE(out.find(ShellTextUtf8(text_id::kSummaryTitle)), std::string::npos) << out;
    EXPECT_NE(out.find(ShellTextUtf8(text_id::kExtractionFailed)), std::string::npos) << out;
    EXPECT_FALSE(fs::exists(m_dir / "dest/m_gros.bin")) << "the partial file is deleted";
    EXPECT_FALSE(fs::exists(m_dir / "dest/z_apres.txt")) << "nothing is extracted after a cancel";
    EXPECT_TRUE(fs::exists(m_dir / "dest/a_avant.txt"));
    EXPECT_TRUE(run.EchoOn());
    expectBarFits(out, 80);
}

// Ctrl-C while the password is typed (echo off): the question answers "cancel", the summary
// follows and echo is back on.
TEST_F(BrevantTerminal, CtrlCAtThePasswordPromptRestoresEcho)
{
    const fs::path archive = m_dir / "secret.zip";
    if (!test::MakeZip(archive, {{"a.txt", "un\n"}, {"b.txt", "deux\n"}}, "mot2passe"))
        GTEST_SKIP() << "zip is not installed";
    TerminalRun run({archive.string(), "-dir=" + (m_dir / "dest").string()}, m_dir.path());
    ASSERT_TRUE(run.Started());
    ASSERT_TRUE(run.WaitFor("Mot de passe :")) << run.Output();
    // Echo goes off before the label is written.
    EXPECT_FALSE(run.EchoOn()) << "the password is typed without echo";
    run.Type("mot2");
    run.Interrupt();
    const int status = run.Wait();
    ASSERT_TRUE(WIFEXITED(status)) << status << run.Output();
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_NE(run.Output().find(ShellTextUtf8(text_id::kSummaryTitle)), std::string::npos)
        << run.Output();
    EXPECT_TRUE(run.EchoOn());
    EXPECT_FALSE(fs::exists(m_dir / "dest/b.txt"));
}

// A second Ctrl-C ends the program at once, the terminal restored.
TEST_F(BrevantTerminal, SecondCtrlCEndsAtOnce)
{
    const fs::path archive = m_dir / "secret.zip";
    if (!test::MakeZip(archive, {{"a.txt", "un\n"}}, "mot2passe"))
        GTEST_SKIP() << "zip is not installed";
    // The pages and the question: Ctrl-C twice while the password is asked.
    TerminalRun run({archive.string(), "-dir=" + (m_dir / "dest").string()}, m_dir.path(), 40);
    ASSERT_TRUE(run.Started());
    ASSERT_TRUE(run.WaitFor("Mot de passe :")) << run.Output();
    run.Interrupt();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    run.Interrupt();
    const int status = run.Wait();
    // Either the first one already ended the run (summary, exit 0) or the second one killed it.
    if (WIFSIGNALED(status))
        EXPECT_EQ(WTERMSIG(status), SIGINT);
    else
        EXPECT_TRUE(WIFEXITED(status)) << status;
    EXPECT_TRUE(run.EchoOn());
}

} // namespace
} // namespace zev::shell
