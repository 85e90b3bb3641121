// The exported functions on the process's own standard input and error, through pipes, with the
// terminal front end chosen by BREVANT_UI=console (a child process, so that the test's own
// standard streams stay untouched).
#include "cmndlg/cmndlg.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include <sys/wait.h>
#include <unistd.h>

namespace zev {
namespace {

struct ChildRun {
    int status = -1;
    std::string errorOutput;
};

// Runs `body` in a child whose standard input is `input` and whose standard error is captured;
// the child's exit status is what `body` returns.
template <class F> ChildRun RunWithInput(const std::string &input, F body)
{
    int in[2], err[2];
    if (pipe(in) != 0 || pipe(err) != 0)
        return {};
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(in[0], STDIN_FILENO);
        dup2(err[1], STDERR_FILENO);
        close(in[0]), close(in[1]), close(err[0]), close(err[1]);
        setenv("BREVANT_UI", "console", 1);
        _exit(body());
    }
    close(in[0]);
    close(err[1]);
    if (write(in[1], input.data(), input.size()) != static_cast<ssize_t>(input.size()))
        ADD_FAILURE() << "short write";
    close(in[1]);
    ChildRun run;
    char buffer[4096];
    ssize_t n;
    while ((n = read(err[0], buffer, sizeof buffer)) > 0)
        run.errorOutput.append(buffer, static_cast<std::size_t>(n));
    close(err[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

TEST(CmndlgConsoleProcess, DiskPromptThroughPipes)
{
    const ChildRun run = RunWithInput("/media/b/a.z02\n", [] {
        ZevString location(u"/media/a/a.z02");
        const std::uint32_t result = zevAskForDisk(2, false, location, nullptr, 0, nullptr);
        return result == 0 && location.Utf8() == "/media/b/a.z02" ? 0 : 1;
    });
    EXPECT_EQ(run.status, 0);
    EXPECT_NE(run.errorOutput.find("Insérez la disquette #3 ou entrez l'emplacement de la partie "
                                   "#3 de l'archive.\n"),
              std::string::npos)
        << run.errorOutput;
    EXPECT_NE(run.errorOutput.find("Emplacement : [/media/a/a.z02] "), std::string::npos);
}

TEST(CmndlgConsoleProcess, ClosedInputCancels)
{
    const ChildRun run = RunWithInput("", [] {
        ZevBuffer password;
        const std::uint32_t p =
            zevAskForPassword(ZevString(u"x"), false, false, 0, password, nullptr, 0, nullptr);
        ZevStat a, b;
        ZevString newName;
        const std::uint32_t r = zevConfirmReplace(u"/o/x", a, b, 1, newName, nullptr, 0, nullptr);
        return p == 4 && r == 7 ? 0 : 1;
    });
    EXPECT_EQ(run.status, 0) << run.errorOutput;
    EXPECT_NE(run.errorOutput.find("Mot de passe :"), std::string::npos);
    EXPECT_NE(run.errorOutput.find("Confirmer le remplacement du fichier\n"), std::string::npos);
}

} // namespace
} // namespace zev
