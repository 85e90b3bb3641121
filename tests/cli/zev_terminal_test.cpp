// zev on a real pseudo-terminal of 80 columns: Ctrl-C at the password prompt and during an
// extraction.
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <poll.h>
#include <pty.h>
#include <string>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

namespace zev {
namespace {

namespace fs = std::filesystem;

// zev running on the slave side of a pseudo-terminal; the test plays the user at the master.
class Terminal {
public:
    // forkpty opens a pseudo-terminal pair sized 80x24 and forks. In the child the slave side is
    // the controlling terminal and the standard streams, so zev sees a terminal. m_child is -1
    // when forkpty fails, 0 in the child and the child's pid in the parent.
    explicit Terminal(const std::vector<std::string> &args)
    {
        winsize size{};
        size.ws_col = 80;
        size.ws_row = 24;
        m_child = forkpty(&m_master, nullptr, nullptr, &size);
        if (m_child == 0) {
            // execv needs a null-terminated array of char pointers. The _exit(127) after it runs
            // only when exec fails, and it skips the test process's destructors and at-exit
            // handlers in the child.
            std::vector<char *> argv;
            const std::string program = std::string(ZEV_BINARY_DIR) + "/bin/zev";
            argv.push_back(const_cast<char *>(program.c_str()));
            for (const auto &arg : args)
                argv.push_back(const_cast<char *>(arg.c_str()));
            argv.push_back(nullptr);
            ::execv(program.c_str(), argv.data());
            ::_exit(127);
        }
    }
    // A child that finish() did not reap is killed and waited for, so no process or zombie
    // outlives the test. The master fd is closed either way.
    ~Terminal()
    {
        if (m_child > 0 && !m_reaped) {
            ::kill(m_child, SIGKILL);
            ::waitpid(m_child, nullptr, 0);
        }
        if (m_master >= 0)
            ::close(m_master);
    }
    // Copying is deleted because each object owns one child and one fd, which a copy would kill or
    // close twice.
    Terminal(const Terminal &) = delete;
    Terminal &operator=(const Terminal &) = delete;

    bool started() const { return m_child > 0 && m_master >= 0; }

    // Reads until `text` was shown (true) or the program ended or 20 s passed (false).
    bool waitFor(const std::string &text)
    {
        // Each pass waits at most 200 ms for output, so the 20 s deadline is checked several times
        // a second. The final find covers text that arrived in the last read.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (shown.find(text) == std::string::npos) {
            if (std::chrono::steady_clock::now() > deadline || !readSome(200))
                return shown.find(text) != std::string::npos;
        }
        return true;
    }
    void type(const std::string &keys)
    {
        // An ASSERT in a void helper only returns from type() on a short write; the test goes on
        // with the failure recorded.
        ASSERT_EQ(::write(m_master, keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
    }
    // Reads everything until the program ends; its exit status (-1 when killed by a signal).
    int finish()
    {
        // Output is read until the slave side closes or 30 s pass. The same deadline then bounds
        // the wait for the exit status, which is polled every 10 ms.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (std::chrono::steady_clock::now() < deadline && readSome(200)) {
        }
        int status = 0;
        while (::waitpid(m_child, &status, WNOHANG) == 0) {
            if (std::chrono::steady_clock::now() > deadline) {
                ::kill(m_child, SIGKILL); // a hung program fails the test instead of the suite
                ::waitpid(m_child, &status, 0);
                break;
            }
            ::usleep(10000);
        }
        m_reaped = true;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    bool echoing() const
    {
        termios settings{};
        // tcgetattr on the master reports the settings the program set for its terminal, and a
        // cleared ECHO means typed characters are not shown.
        return ::tcgetattr(m_master, &settings) == 0 && (settings.c_lflag & ECHO) != 0;
    }

    std::string shown;

private:
    // False once the slave side is closed.
    bool readSome(int milliseconds)
    {
        pollfd p{m_master, POLLIN, 0};
        // A timeout or a poll error returns true, so callers keep waiting until their deadline.
        // Only a read that returns 0 or an error, as when the child has closed the slave, returns
        // false.
        if (::poll(&p, 1, milliseconds) <= 0)
            return true;
        char buffer[4096];
        const ssize_t n = ::read(m_master, buffer, sizeof(buffer));
        if (n <= 0)
            return false;
        shown.append(buffer, static_cast<std::size_t>(n));
        return true;
    }

    int m_master = -1;
    pid_t m_child = -1;
    // m_reaped records that finish() already collected the child, so the destructor does not kill
    // a pid that may have been reused.
    bool m_reaped = false;
};

class ZevTerminal : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!fs::exists(std::string(ZEV_BINARY_DIR) + "/bin/zev"))
            GTEST_SKIP() << "zev is not built";
        if (!test::haveProgram("zip"))
            GTEST_SKIP() << "zip is not installed";
    }
    test::ScratchDir dir;
};

TEST_F(ZevTerminal, CtrlCAtThePasswordPromptRestoresEcho)
{
    test::writeFile(dir / "secret.txt", std::string("hidden"));
    ASSERT_EQ(test::runCommand("cd '" + dir.path().string() +
                               "' && zip -q -P right locked.zip secret.txt"),
              0);
    Terminal terminal({"x", (dir / "locked.zip").string(), "-d", (dir / "out").string()});
    ASSERT_TRUE(terminal.started());
    // The prompt ends without a newline, so waitFor matches on the prompt text itself.
    ASSERT_TRUE(terminal.waitFor("Password for secret.txt: ")) << terminal.shown;
    EXPECT_FALSE(terminal.echoing()) << "the password is typed unseen";
    // \x03 is Ctrl-C, which the terminal turns into SIGINT for zev.
    terminal.type("\x03");
    // 130 is 128 plus 2, the number of SIGINT, the usual status of a program ended by Ctrl-C.
    EXPECT_EQ(terminal.finish(), 130) << terminal.shown;
    EXPECT_TRUE(terminal.echoing()) << "echo is back after Ctrl-C";
    EXPECT_NE(terminal.shown.find("interrupted"), std::string::npos) << terminal.shown;
    EXPECT_FALSE(fs::exists(dir / "out/secret.txt"));
}

TEST_F(ZevTerminal, CtrlCDuringExtractionCancelsAndDeletesThePartialFile)
{
    // 64 MB of zeros: quick to make, long enough to extract that the keys arrive during it.
    ASSERT_EQ(test::runCommand("cd '" + dir.path().string() +
                               "' && head -c 67108864 /dev/zero > big.bin && zip -q -1 big.zip "
                               "big.bin && rm big.bin"),
              0);
    Terminal terminal({"x", (dir / "big.zip").string(), "-d", (dir / "out").string()});
    ASSERT_TRUE(terminal.started());
    // "extracting [" starts the progress bar, so the Ctrl-C arrives while data are being written.
    ASSERT_TRUE(terminal.waitFor("extracting [")) << terminal.shown;
    terminal.type("\x03");
    EXPECT_EQ(terminal.finish(), 130) << terminal.shown;
    EXPECT_NE(terminal.shown.find("zev: interrupted"), std::string::npos) << terminal.shown;
    EXPECT_NE(terminal.shown.find("0 extracted, 1 failed or skipped"), std::string::npos)
        << terminal.shown;
    EXPECT_FALSE(fs::exists(dir / "out/big.bin")) << "the partial file is deleted";
    // "/0 " must not appear, as a counter shown against a total of zero would.
    EXPECT_EQ(terminal.shown.find("/0 "), std::string::npos) << "no count of nothing";
    // The bar stays within the 80 columns.
    for (std::size_t start = 0, end; start < terminal.shown.size(); start = end + 1) {
        end = terminal.shown.find_first_of("\r\n", start);
        if (end == std::string::npos)
            end = terminal.shown.size();
        std::string line = terminal.shown.substr(start, end - start);
        if (const auto escape = line.find("\x1b[K"); escape != std::string::npos)
            line.erase(escape);
        EXPECT_LE(line.size(), 80u) << line;
    }
}

} // namespace
} // namespace zev
