// The scratch session and the Qt application of the dialogs library's tests.
#include "dialogs_test_env.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <system_error>

#include <unistd.h>

#if ZEV_CMNDLG_QT
#include <QApplication>
#endif

namespace zev::cmndlg::test {

namespace {

// Builds the scratch folders and environment for the whole run. mkdtemp turns the six X's into a
// unique name, so the run aborts rather than fall back to the real home folder.
// temp_directory_path is read here, before TMPDIR below is pointed into the scratch folder.
Session MakeSession()
{
    namespace fs = std::filesystem;
    Session s;
    std::string pattern = (fs::temp_directory_path() / "cmndlg-test-XXXXXX").string();
    if (!mkdtemp(pattern.data()))
        std::abort();
    s.root = pattern;
    s.home = s.root / "home";
    s.temp = s.root / "tmp";
    fs::create_directories(s.home / ".config");
    fs::create_directories(s.temp);
    fs::create_directories(s.root / "config");
    // Overwrite is 1, so values inherited from the calling shell are replaced. BREVANT_UI and
    // BREVANT_NVC_SERVER are removed so they cannot steer any test.
    setenv("HOME", s.home.c_str(), 1);
    setenv("XDG_CONFIG_HOME", (s.home / ".config").c_str(), 1);
    setenv("XDG_CACHE_HOME", (s.home / ".cache").c_str(), 1);
    setenv("XDG_DATA_HOME", (s.home / ".local/share").c_str(), 1);
    setenv("XDG_RUNTIME_DIR", s.root.c_str(), 1);
    setenv("TMPDIR", s.temp.c_str(), 1);
    setenv("BREVANT_CONFIG_DIR", (s.root / "config").c_str(), 1);
    unsetenv("BREVANT_UI");
    unsetenv("BREVANT_NVC_SERVER");
    return s;
}

class SessionEnvironment final : public ::testing::Environment {
public:
    // Runs once before the first test. TestSession is called first so the environment is set
    // before QApplication starts. The offscreen platform is chosen only when the caller picked
    // none. argc and argv are static because QApplication needs them to stay valid for its whole
    // life.
    void SetUp() override
    {
        TestSession();
#if ZEV_CMNDLG_QT
        if (!std::getenv("QT_QPA_PLATFORM"))
            setenv("QT_QPA_PLATFORM", "offscreen", 1);
        static int argc = 1;
        static char name[] = "cmndlg_tests";
        static char *argv[] = {name, nullptr};
        m_app = std::make_unique<QApplication>(argc, argv);
#endif
    }
    // The application goes first, then the scratch folder. The error_code overload keeps a failed
    // removal from throwing.
    void TearDown() override
    {
#if ZEV_CMNDLG_QT
        m_app.reset();
#endif
        std::error_code ec;
        std::filesystem::remove_all(TestSession().root, ec);
    }

private:
#if ZEV_CMNDLG_QT
    std::unique_ptr<QApplication> m_app;
#endif
};

// Registering from a static initializer makes gtest run this environment with no help from main;
// gtest takes ownership of the object.
const ::testing::Environment *const kRegistered =
    ::testing::AddGlobalTestEnvironment(new SessionEnvironment);

} // namespace

// The function-local static is built on the first call and shared by every later one.
const Session &TestSession()
{
    static const Session session = MakeSession();
    return session;
}

} // namespace zev::cmndlg::test
