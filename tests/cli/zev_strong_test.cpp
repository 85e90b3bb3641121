// zev with strong encryption and signatures, as a user runs it: "zev add --encrypt", "-p",
// "--recipient", "--sign", then "zev t" and "zev x" with a password or the user's certificate,
// and the verdicts "zev t" prints.
#include "cli/zev_strong_options.h"
#include "cli/zev_write_commands.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>

namespace zev::cli {
namespace {

namespace fs = std::filesystem;

struct Ran {
    int status = -1;
    std::string out;
};

class ZevStrong : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!test::haveProgram("openssl"))
            GTEST_SKIP() << "openssl not installed";
        fs::create_directories(dir / "tree");
        test::writeFile(dir / "tree" / "a.txt", test::makeText(30000));
        test::writeFile(dir / "tree" / "b.bin", test::makeBinary(7000));
        for (const char *name : {"alice", "bob"})
            ASSERT_EQ(test::runCommand(
                          "cd '" + dir.path().string() +
                          "' && openssl req -x509 -newkey rsa:2048 -nodes -days 30 -subj '/CN=" +
                          name + "/emailAddress=" + name +
                          "@example.org' -addext "
                          "'keyUsage=digitalSignature,nonRepudiation,keyEncipherment' -keyout " +
                          name + ".key -out " + name + ".pem >/dev/null 2>&1"),
                      0);
    }
    // zev with the stores under `home` (a folder of the test).
    Ran zev(const std::string &args, const std::string &home = "home")
    {
        Ran r;
        const std::string command = "cd '" + dir.path().string() + "' && BREVANT_CONFIG_DIR='" +
                                    (dir / home).string() + "' '" + std::string(ZEV_BINARY_DIR) +
                                    "/bin/zev' " + args + " </dev/null 2>&1";
        FILE *pipe = popen(command.c_str(), "r");
        if (!pipe)
            return r;
        char buffer[4096];
        while (std::fgets(buffer, sizeof buffer, pipe))
            r.out += buffer;
        const int status = pclose(pipe);
        r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        return r;
    }
    test::ScratchDir dir;
};

TEST_F(ZevStrong, PasswordRecipientAndEither)
{
    ASSERT_EQ(zev("cert import alice.pem alice.key").status, 0);
    ASSERT_EQ(zev("cert import bob.pem").status, 0);
    // By password, in a cipher of each family.
    for (const char *cipher : {"aes128", "3des168", "rc2-64", "rc4-128"}) {
        SCOPED_TRACE(cipher);
        const std::string archive = std::string(cipher) + ".zip";
        Ran r = zev("a -q " + archive + " tree -r --encrypt " + cipher + " -p secret");
        ASSERT_EQ(r.status, 0) << r.out;
        r = zev("t -p secret " + archive);
        EXPECT_NE(r.out.find("2 passed, 0 failed"), std::string::npos) << r.out;
        r = zev("t -p wrong " + archive);
        EXPECT_EQ(r.status, 1) << r.out;
    }
    // For Bob (address book) and Alice (MY, with her key): Alice opens without a password.
    Ran r = zev("a -q certs.zip tree -r --recipient bob --recipient alice@example.org");
    ASSERT_EQ(r.status, 0) << r.out;
    r = zev("t certs.zip");
    EXPECT_NE(r.out.find("2 passed, 0 failed"), std::string::npos) << r.out;
    r = zev("t certs.zip", "elsewhere");
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_NE(r.out.find("error 7"), std::string::npos) << r.out;
    // Either: elsewhere by password, here by certificate, extracted byte for byte.
    r = zev("a -q either.zip tree -r --encrypt aes256 -p pw --recipient alice");
    ASSERT_EQ(r.status, 0) << r.out;
    r = zev("t -p pw either.zip", "elsewhere");
    EXPECT_NE(r.out.find("2 passed, 0 failed"), std::string::npos) << r.out;
    r = zev("x -d out either.zip");
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(test::readFile(dir / "out" / "tree" / "a.txt"),
              test::readFile(dir / "tree" / "a.txt"));
}

TEST_F(ZevStrong, SignedArchivesShowTheirVerdicts)
{
    ASSERT_EQ(zev("cert import alice.pem alice.key").status, 0);
    Ran r = zev("a -q signed.zip tree -r -m store --sign alice");
    ASSERT_EQ(r.status, 0) << r.out;
    r = zev("t signed.zip");
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("signature of the directory: valid, signed by alice"), std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("signature of tree/a.txt: valid"), std::string::npos) << r.out;
    // Self-signed and not in ROOT: valid but not trusted; trusted once ROOT has it.
    EXPECT_NE(r.out.find("not trusted"), std::string::npos) << r.out;
    ASSERT_EQ(zev("cert import --store ROOT alice.pem").status, 0);
    r = zev("t signed.zip");
    EXPECT_NE(r.out.find("signed by alice (trusted)"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("not trusted"), std::string::npos) << r.out;

    // One byte of an entry's data changed (stored, so it decodes): that entry's signature fails,
    // and so does the entry.
    std::vector<std::uint8_t> bytes = test::readFile(dir / "signed.zip");
    const std::string marker = "tree/a.txt";
    auto at = std::search(bytes.begin(), bytes.end(), marker.begin(), marker.end());
    ASSERT_NE(at, bytes.end());
    bytes[std::size_t(at - bytes.begin()) + marker.size() + 40] ^= 0x10;
    test::writeFile(dir / "changed.zip", bytes);
    r = zev("t changed.zip");
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_NE(r.out.find("signature of tree/a.txt: INVALID"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("signature of tree/b.bin: valid"), std::string::npos) << r.out;
}

TEST_F(ZevStrong, RefusalsOnTheCommandLine)
{
    struct Case {
        const char *args;
        const char *says;
    };
    const Case cases[] = {
        {"a x.zip tree --encrypt aes512 -p pw", "--encrypt takes"},
        {"a x.zip tree --encrypt aes256", "needs a password"},
        {"a x.zip tree --encrypt aes256 --aes 256 -p pw", "exclude each other"},
        {"a x.zip tree --recipient nobody", "no certificate named nobody"},
        {"a x.zip tree --sign lonely.pem", "no private key"},
    };
    fs::copy_file(dir / "bob.pem", dir / "lonely.pem");
    for (const Case &c : cases) {
        const Ran r = zev(c.args);
        EXPECT_EQ(r.status, 2) << c.args;
        EXPECT_NE(r.out.find(c.says), std::string::npos) << c.args << ": " << r.out;
        EXPECT_FALSE(fs::exists(dir / "x.zip"));
    }
    EXPECT_EQ(StrongRowByName("aes256"), 2);
    EXPECT_EQ(StrongRowByName("rc2v50-40"), 13);
    EXPECT_EQ(StrongRowByName("AES256"), -1);
}

} // namespace
} // namespace zev::cli
