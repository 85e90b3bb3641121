// "zev cert import" and "zev cert list" with certificates made by the openssl command line.
#include "cli/zev_cert_commands.h"

#include "cli/zev_commands.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace zev::cli {
namespace {

namespace fs = std::filesystem;

// The exit code and the text the command wrote to each of its two streams, captured for one run.
struct CertRun {
    int code;
    std::string out, err;
};

// Rewinds first because the command leaves the position at the end of what it wrote. Reads until
// fread returns 0, then closes the file, so each FILE can be read only once.
std::string contents(std::FILE *file)
{
    std::rewind(file);
    std::string text;
    char buffer[4096];
    while (std::size_t n = std::fread(buffer, 1, sizeof buffer, file))
        text.append(buffer, n);
    std::fclose(file);
    return text;
}

CertRun cert(const std::vector<std::string> &args)
{
    // Anonymous temporary files take the command's output, so the test reads it back without
    // touching its own stdout and stderr.
    std::FILE *out = std::tmpfile();
    std::FILE *err = std::tmpfile();
    const int code = RunCertCommand(args, out, err);
    return {code, contents(out), contents(err)};
}

class ZevCert : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Each test builds its certificates with the openssl command line, so without it there is
        // nothing to run.
        if (!test::haveProgram("openssl"))
            GTEST_SKIP() << "openssl not installed";
        // The old value is saved for TearDown. The stores are then pointed into the scratch
        // directory's "home", under which the tests expect certs/<store>/.
        if (const char *old = std::getenv("BREVANT_CONFIG_DIR"))
            m_old = old;
        ::setenv("BREVANT_CONFIG_DIR", (dir.path() / "home").c_str(), 1);
    }
    void TearDown() override
    {
        if (m_old.empty())
            ::unsetenv("BREVANT_CONFIG_DIR");
        else
            ::setenv("BREVANT_CONFIG_DIR", m_old.c_str(), 1);
    }

    // A certificate named `subject` (a CN, possibly with control characters) and its key.
    void make(const std::string &name, const std::string &subject)
    {
        // Makes a self-signed 2048-bit RSA certificate with an unencrypted key (-nodes) and the
        // keyEncipherment usage, as <name>.pem and <name>.key. The subject sits inside single
        // quotes, so the shell passes control characters through to openssl.
        ASSERT_EQ(test::runCommand(
                      "openssl req -x509 -newkey rsa:2048 -nodes -days 30 -subj '/CN=" + subject +
                      "' -addext 'keyUsage=keyEncipherment' -keyout '" +
                      (dir.path() / (name + ".key")).string() + "' -out '" +
                      (dir.path() / (name + ".pem")).string() + "' >/dev/null 2>&1"),
                  0);
    }
    std::string file(const std::string &name) const { return (dir.path() / name).string(); }

    test::ScratchDir dir;

private:
    std::string m_old;
};

TEST_F(ZevCert, ImportThenList)
{
    make("alice", "Alice");
    // ESC followed by "[2J" in the CN is a terminal clear-screen sequence, which the output must
    // not pass through raw.
    make("bob", "Bob\x1b[2J");
    // Alice with her key goes to MY; Bob without one to the address book, his name escaped.
    CertRun r = cert({"import", file("alice.pem"), file("alice.key")});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_NE(r.out.find("MY"), std::string::npos);
    r = cert({"import", file("bob.pem")});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out.find('\x1b'), std::string::npos);
    // The ESC byte is expected in caret notation, as "^[".
    EXPECT_NE(r.out.find("Bob^[[2J"), std::string::npos);
    EXPECT_TRUE(fs::exists(dir.path() / "home" / "certs" / "MY" / "alice.key"));
    EXPECT_TRUE(fs::exists(dir.path() / "home" / "certs" / "AddressBook" / "bob.pem"));

    r = cert({"list"});
    EXPECT_EQ(r.code, 0);
    EXPECT_NE(r.out.find("Alice"), std::string::npos);
    // The keyEncipherment usage given by make is expected to show up as "encrypt".
    EXPECT_NE(r.out.find("encrypt"), std::string::npos);
    EXPECT_NE(r.out.find("2 certificate(s)"), std::string::npos);
    // The store is named in lower case yet must match AddressBook, which holds only Bob.
    r = cert({"list", "--store", "addressbook"});
    EXPECT_EQ(r.out.find("Alice"), std::string::npos);
    EXPECT_NE(r.out.find("1 certificate(s)"), std::string::npos);
}

TEST_F(ZevCert, RefusalsSayWhy)
{
    make("alice", "Alice");
    make("bob", "Bob");
    struct Case {
        std::vector<std::string> args;
        const char *says;
    };
    // Every row must fail with kExitFatal, and stderr must contain its phrase: a key that belongs
    // to another certificate, MY without a key, a key offered to CA, a key file alone, an unknown
    // store, a file given to list, an unknown action, no arguments.
    const Case cases[] = {
        {{"import", file("alice.pem"), file("bob.key")}, "not the certificate's private key"},
        {{"import", "--store", "MY", file("alice.pem")}, "needs its private key"},
        {{"import", "--store", "CA", file("alice.pem"), file("alice.key")}, "only MY"},
        {{"import", file("alice.key")}, "no certificate"},
        {{"import", "--store", "NOPE", file("alice.pem")}, "no store named"},
        {{"list", file("alice.pem")}, "takes no file"},
        {{"burn"}, "unknown action"},
        {{}, "import or list"},
    };
    for (const Case &c : cases) {
        const CertRun r = cert(c.args);
        EXPECT_EQ(r.code, kExitFatal);
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    }
    // None of the refused imports may leave Alice's certificate in MY.
    EXPECT_FALSE(fs::exists(dir.path() / "home" / "certs" / "MY" / "alice.pem"));
}

} // namespace
} // namespace zev::cli
