// Archives written by other programs (zip, 7z, Python's zipfile, bsdtar) read back through the
// engine byte for byte, with their real names. Each case is skipped when its program is absent.
#include "zip/zip_test_util.h"

#include <fstream>

namespace zev::ziptest {
namespace {

namespace fs = std::filesystem;

// The input tree every peer archives: text, binary, an empty file, a folder, and names that are
// not ASCII.
struct Inputs {
    test::ScratchDir dir;
    std::map<std::string, Bytes> files;

    Inputs()
    {
        files["text.txt"] = test::makeText(60000);
        files["random.bin"] = test::makeRandom(20000);
        files["empty.dat"] = {};
        files["sub/inner.txt"] = bytesOf("inside a folder\n");
        files["Ölfässer €.txt"] = bytesOf("names beyond ASCII\n");
        files["日本語.txt"] = bytesOf("not even in 850\n");
        for (const auto &[name, bytes] : files) {
            fs::create_directories((dir.path() / name).parent_path());
            test::writeFile(dir.path() / name, bytes);
        }
    }
    std::string list() const
    {
        std::string out;
        for (const auto &[name, bytes] : files)
            out += " '" + name + "'";
        return out;
    }
};

struct PeerCase {
    const char *label;
    const char *program;
    // Command run in the input folder; {out} is the archive, {files} the quoted input names.
    const char *command;
    const char *password;
    bool streamed; // a single entry "-" read from standard input (text.txt)
};

// The system's interpreter when there is one: a version manager's shim costs a second a call.
std::string python()
{
    return fs::exists("/usr/bin/python3") ? "/usr/bin/python3" : "python3";
}

std::string expand(std::string text, const std::string &out, const std::string &files)
{
    for (auto [key, value] : {std::pair<std::string, std::string>{"{out}", out},
                              {"{files}", files},
                              {"{python}", python()}}) {
        for (std::size_t at; (at = text.find(key)) != std::string::npos;)
            text.replace(at, key.size(), value);
    }
    return text;
}

class Peers : public ::testing::TestWithParam<PeerCase> {};

const PeerCase kPeerCases[] = {
    {"zip_store", "zip", "zip -q -0 -r {out} {files}", nullptr, false},
    {"zip_level1", "zip", "zip -q -1 -r {out} {files}", nullptr, false},
    {"zip_level6", "zip", "zip -q -6 -r {out} {files}", nullptr, false},
    {"zip_level9", "zip", "zip -q -9 -r {out} {files}", nullptr, false},
    {"zip_stdin_descriptor", "zip", "cat text.txt | zip -q -fd {out} -", nullptr, true},
    {"zip_stdin_zip64", "zip", "cat text.txt | zip -q {out} -", nullptr, true},
    {"zip_traditional", "zip", "zip -q -r -P secret {out} {files}", "secret", false},
    {"zip_traditional_stdin", "zip", "cat text.txt | zip -q -P secret {out} -", "secret", true},
    {"7z_deflate", "7z", "7z a -bd -tzip -mm=Deflate {out} {files} >/dev/null", nullptr, false},
    {"7z_deflate64", "7z", "7z a -bd -tzip -mm=Deflate64 {out} {files} >/dev/null", nullptr, false},
    {"7z_bzip2", "7z", "7z a -bd -tzip -mm=BZip2 {out} {files} >/dev/null", nullptr, false},
    {"7z_aes128", "7z", "7z a -bd -tzip -psecret -mem=AES128 {out} {files} >/dev/null", "secret",
     false},
    {"7z_aes256", "7z", "7z a -bd -tzip -psecret -mem=AES256 {out} {files} >/dev/null", "secret",
     false},
    {"7z_zipcrypto", "7z", "7z a -bd -tzip -psecret -mem=ZipCrypto {out} {files} >/dev/null",
     "secret", false},
    {"python_zip64_deflate", "python3",
     "{python} -c \"import sys,zipfile,os\n"
     "z=zipfile.ZipFile(sys.argv[1],'w',zipfile.ZIP_DEFLATED)\n"
     "for n in sys.argv[2:]:\n"
     "  with open(n,'rb') as f, z.open(n,'w',force_zip64=True) as o: o.write(f.read())\n"
     "z.close()\" {out} {files}",
     nullptr, false},
    {"python_bzip2", "python3",
     "{python} -c \"import sys,zipfile\n"
     "z=zipfile.ZipFile(sys.argv[1],'w',zipfile.ZIP_BZIP2)\n"
     "[z.write(n) for n in sys.argv[2:]]\n"
     "z.close()\" {out} {files}",
     nullptr, false},
    {"bsdtar", "bsdtar", "bsdtar --format zip -cf {out} {files}", nullptr, false},
    {"bsdtar_store", "bsdtar",
     "bsdtar --format zip --options zip:compression=store -cf {out} {files}", nullptr, false},
};

INSTANTIATE_TEST_SUITE_P(Zip, Peers, ::testing::ValuesIn(kPeerCases),
                         [](const auto &p) { return std::string(p.param.label); });

TEST_P(Peers, ExtractsByteForByteWithRealNames)
{
    const PeerCase &c = GetParam();
    if (!test::haveProgram(c.program))
        GTEST_SKIP() << c.program << " is not installed";
    Inputs inputs;
    test::ScratchDir work;
    const fs::path archive = work / "peer.zip";
    const std::string command = "cd '" + inputs.dir.path().string() + "' && " +
                                expand(c.command, "'" + archive.string() + "'", inputs.list());
    ASSERT_EQ(test::runCommand(command), 0) << command;

    for (const std::uint32_t chunk : {0u, 4093u}) {
        SCOPED_TRACE("chunk " + std::to_string(chunk));
        Opened o(c.password ? c.password : "");
        if (chunk == 0)
            o.openFile(archive);
        else
            o.open(test::readFile(archive), 255, chunk);
        test::ScratchDir out;
        o.extract(out.path());
        for (const auto &[path, result] : o.recorder->results)
            EXPECT_EQ(result, 0) << path;
        EXPECT_EQ(o.recorder->count(op::kCrcCheck, err::kCheckFailed), 0);
        const auto got = filesBelow(out.path());
        if (c.streamed) {
            ASSERT_EQ(got.size(), 1u);
            EXPECT_EQ(got.begin()->second, inputs.files.at("text.txt"));
            continue;
        }
        EXPECT_EQ(got.size(), inputs.files.size());
        for (const auto &[name, bytes] : inputs.files) {
            const auto found = got.find(name);
            if (found == got.end()) {
                ADD_FAILURE() << "missing " << name;
                continue;
            }
            EXPECT_TRUE(found->second == bytes) << name;
        }
    }
}

TEST(ZipPeers, UnsupportedMethodFailsWith1106)
{
    if (!test::haveProgram("python3"))
        GTEST_SKIP();
    test::ScratchDir work;
    const fs::path archive = work / "lzma.zip";
    const std::string command = python() +
                                " -c \"import zipfile\n"
                                "z=zipfile.ZipFile('" +
                                archive.string() +
                                "','w',zipfile.ZIP_LZMA)\n"
                                "z.writestr('a.txt','x'*1000)\n"
                                "z.writestr(zipfile.ZipInfo('b.txt'),'plain')\n"
                                "z.close()\"";
    ASSERT_EQ(test::runCommand(command), 0);
    Opened o;
    o.openFile(archive);
    test::ScratchDir out;
    EXPECT_EQ(o.extract(out.path()), 1u);
    EXPECT_EQ(o.recorder->results.size(), 2u);
    int failed = 0;
    for (const auto &[path, result] : o.recorder->results)
        failed += result == 1106;
    EXPECT_EQ(failed, 1);
    EXPECT_EQ(test::readFile(out / "b.txt"), bytesOf("plain"));
}

TEST(ZipPeers, WrongOrMissingPasswordSkipsTheEntry)
{
    if (!test::haveProgram("zip"))
        GTEST_SKIP();
    test::ScratchDir work;
    test::writeFile(work / "f.txt", std::string("secret data"));
    ASSERT_EQ(test::runCommand("cd '" + work.path().string() + "' && zip -q -P right e.zip f.txt"),
              0);
    for (const char *password : {"", "wrong"}) {
        SCOPED_TRACE(password);
        Opened o(password);
        o.openFile(work / "e.zip");
        test::ScratchDir out;
        EXPECT_EQ(o.extract(out.path()), 0u);
        ASSERT_EQ(o.recorder->results.size(), 1u);
        EXPECT_NE(o.recorder->results.begin()->second, 0);
    }
}

} // namespace
} // namespace zev::ziptest
