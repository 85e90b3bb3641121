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
    // Owns the folder the input files are written into; it lives as long as the Inputs object, so
    // the peer command and the later comparisons both see the same tree.
    test::ScratchDir dir;
    // Maps each relative name to its expected content; a name with "/" puts the file in a
    // subfolder, and std::map keeps the names sorted, so list() always gives them in the same
    // order.
    std::map<std::string, Bytes> files;

    // Writes every file, creating its parent folders first so that "sub/inner.txt" gets its "sub"
    // folder before the write.
    Inputs()
    {
        files["text.txt"] = test::makeText(60000);
        files["random.bin"] = test::makeRandom(20000);
        // The empty file checks that a zero-length entry survives both archiving and extraction.
        files["empty.dat"] = {};
        files["sub/inner.txt"] = bytesOf("inside a folder\n");
        files["Ölfässer €.txt"] = bytesOf("names beyond ASCII\n");
        files["日本語.txt"] = bytesOf("not even in 850\n");
        for (const auto &[name, bytes] : files) {
            fs::create_directories((dir.path() / name).parent_path());
            test::writeFile(dir.path() / name, bytes);
        }
    }
    // Returns each name in single quotes after a space, e.g. " 'empty.dat' 'random.bin'", so the
    // shell passes names with spaces or non-ASCII characters as single arguments; no name may hold
    // a single quote for this quoting to work.
    std::string list() const
    {
        std::string out;
        for (const auto &[name, bytes] : files)
            out += " '" + name + "'";
        return out;
    }
};

// One peer program and one way of calling it: label names the test instance, and program is what
// haveProgram looks for before the case runs.
struct PeerCase {
    const char *label;
    const char *program;
    // Command run in the input folder; {out} is the archive, {files} the quoted input names.
    const char *command;
    // Null when the archive is not encrypted; otherwise the password the command used, which is
    // handed to Opened for extraction.
    const char *password;
    bool streamed; // a single entry "-" read from standard input (text.txt)
};

// The system's interpreter when there is one: a version manager's shim costs a second a call.
std::string python()
{
    return fs::exists("/usr/bin/python3") ? "/usr/bin/python3" : "python3";
}

// Replaces every occurrence of {out}, {files} and {python}, searching again from the start after
// each replacement; e.g. "zip -q -0 -r {out} {files}" with out "'/w/peer.zip'" becomes "zip -q -0
// -r '/w/peer.zip' 'empty.dat' ...".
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

// The cases cover zip stored and at levels 1, 6 and 9, entries streamed from standard input with
// and without -fd, and traditional encryption; 7z with Deflate, Deflate64, BZip2, AES-128, AES-256
// and ZipCrypto; Python with forced ZIP64 and with bzip2; and bsdtar compressed and stored.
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

// Each label becomes the instance name, so labels must stay unique and use only characters gtest
// accepts in test names.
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
    // Runs the peer inside the input folder so that archived names are the relative names of
    // Inputs::files; the archive path is quoted in case the scratch path holds spaces.
    const std::string command = "cd '" + inputs.dir.path().string() + "' && " +
                                expand(c.command, "'" + archive.string() + "'", inputs.list());
    // A failing peer command stops the case and prints the exact command that was run.
    ASSERT_EQ(test::runCommand(command), 0) << command;

    // Chunk 0 opens the archive from its path; 4093 loads the bytes into memory and feeds them
    // 4093 at a time, so reads end at varied offsets inside headers and data.
    for (const std::uint32_t chunk : {0u, 4093u}) {
        SCOPED_TRACE("chunk " + std::to_string(chunk));
        // One password applies to every entry; unencrypted cases pass an empty one.
        Opened o(c.password ? c.password : "");
        if (chunk == 0)
            o.openFile(archive);
        else
            o.open(test::readFile(archive), 255, chunk);
        test::ScratchDir out;
        o.extract(out.path());
        // Every entry's result must be 0 and no CRC check may fail, so a decode that finishes but
        // yields wrong bytes is still caught.
        for (const auto &[path, result] : o.recorder->results)
            EXPECT_EQ(result, 0) << path;
        EXPECT_EQ(o.recorder->count(op::kCrcCheck, err::kCheckFailed), 0);
        const auto got = filesBelow(out.path());
        // A streamed archive holds only text.txt's bytes, under whatever name the peer gave the
        // standard-input entry, so only the content of the single extracted file is compared.
        if (c.streamed) {
            ASSERT_EQ(got.size(), 1u);
            EXPECT_EQ(got.begin()->second, inputs.files.at("text.txt"));
            continue;
        }
        // The count must equal the six inputs; a folder entry such as sub/ gives no file of its
        // own.
        EXPECT_EQ(got.size(), inputs.files.size());
        for (const auto &[name, bytes] : inputs.files) {
            // Looking up by exact name checks that names beyond ASCII come back as written, not
            // just that the bytes match.
            const auto found = got.find(name);
            if (found == got.end()) {
                ADD_FAILURE() << "missing " << name;
                continue;
            }
            // EXPECT_TRUE with == prints only the name on failure, not the whole byte vectors,
            // which reach 60000 bytes.
            EXPECT_TRUE(found->second == bytes) << name;
        }
    }
}

// Python's writestr with a plain name uses the archive's LZMA method, while with a ZipInfo it uses
// that ZipInfo's default of stored, so b.txt stays readable while a.txt is refused.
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
    // extract returns the number of entries it extracted: one of the two.
    EXPECT_EQ(o.extract(out.path()), 1u);
    EXPECT_EQ(o.recorder->results.size(), 2u);
    int failed = 0;
    // Exactly one of the two results must be 1106, the code the LZMA entry gets.
    for (const auto &[path, result] : o.recorder->results)
        failed += result == 1106;
    EXPECT_EQ(failed, 1);
    // The stored entry still extracts after the failed one.
    EXPECT_EQ(test::readFile(out / "b.txt"), bytesOf("plain"));
}

TEST(ZipPeers, WrongOrMissingPasswordSkipsTheEntry)
{
    if (!test::haveProgram("zip"))
        GTEST_SKIP();
    test::ScratchDir work;
    test::writeFile(work / "f.txt", std::string("secret data"));
    // The lambda makes the archive with password "right"; makeZipRefusing also gets "wrong", the
    // password the second case later offers.
    ASSERT_TRUE(test::makeZipRefusing(work / "e.zip", "wrong", [&] {
        return test::runCommand("cd '" + work.path().string() +
                                "' && zip -q -P right e.zip f.txt") == 0;
    }));
    // No password at all (11) is told apart from a wrong one the listener then gave up on (6).
    for (const auto &[password, expected] : {std::pair<const char *, std::int32_t>{"", 11},
                                             std::pair<const char *, std::int32_t>{"wrong", 6}}) {
        SCOPED_TRACE(password);
        Opened o;
        auto listener = ZevMake<FixedPassword>(password); // "" skips at the first question
        o.context->SetPasswordListener(listener.get());
        o.openFile(work / "e.zip");
        test::ScratchDir out;
        // Neither case extracts anything, and no partial f.txt may remain in the output folder.
        EXPECT_EQ(o.extract(out.path()), 0u);
        ASSERT_EQ(o.recorder->results.size(), 1u);
        EXPECT_EQ(o.recorder->results.begin()->second, expected);
        EXPECT_FALSE(fs::exists(out.path() / "f.txt"));
    }
}

// Reads a little-endian 16-bit value: bytes 0x34, 0x12 give 0x1234; at + 1 must lie inside b,
// since nothing checks the bound.
std::uint16_t le16At(const Bytes &b, std::size_t at)
{
    return static_cast<std::uint16_t>(b[at] | (b[at + 1] << 8));
}
// Writes the low 16 bits of v little-endian; any higher bits are dropped.
void set16At(Bytes &b, std::size_t at, std::uint32_t v)
{
    b[at] = static_cast<std::uint8_t>(v);
    b[at + 1] = static_cast<std::uint8_t>(v >> 8);
}
// Writes v as two halves, low half first, so 0x12345678 becomes the bytes 78 56 34 12.
void set32At(Bytes &b, std::size_t at, std::uint32_t v)
{
    set16At(b, at, v & 0xFFFF);
    set16At(b, at + 2, v >> 16);
}
// Where the data of the 0x9901 field starts in the extra block at `extra` of `length` bytes.
std::size_t aesFieldAt(const Bytes &b, std::size_t extra, std::size_t length)
{
    // Walks the block record by record, each a 2-byte id and a 2-byte data size followed by that
    // data; e.g. a first record of size 5 moves at from extra to extra + 9, and the walk stops
    // once fewer than 4 bytes remain for a header.
    for (std::size_t at = extra; at + 4 <= extra + length;) {
        const std::size_t size = le16At(b, at + 2);
        if (le16At(b, at) == 0x9901)
            return at + 4;
        at += 4 + size;
    }
    ADD_FAILURE() << "no AES field";
    return 0;
}

TEST(ZipPeers, AesTamperingFailsAuthentication)
{
    if (!test::haveProgram("7z"))
        GTEST_SKIP() << "7z is not installed";
    test::ScratchDir work;
    const Bytes plain = test::makeRandom(5000);
    test::writeFile(work / "f.bin", plain);
    // -mx0 stores without compression, so the ciphertext runs byte for byte over the 5000 plain
    // bytes and offset 1000 falls inside the data.
    ASSERT_EQ(test::runCommand("cd '" + work.path().string() +
                               "' && 7z a -bd -tzip -psecret -mem=AES256 -mx0 made.zip f.bin "
                               ">/dev/null"),
              0);
    const Bytes made = test::readFile(work / "made.zip");
    // Finds the first central header signature "PK\1\2"; 0 stands for not found, since offset 0
    // holds the local header.
    const std::size_t central = [&] {
        for (std::size_t i = 0; i + 4 <= made.size(); ++i) {
            if (made[i] == 'P' && made[i + 1] == 'K' && made[i + 2] == 1 && made[i + 3] == 2)
                return i;
        }
        return std::size_t{0};
    }();
    ASSERT_NE(central, 0u);
    // Local header fields: name length at 26 and extra length at 28, after a 30-byte fixed part;
    // this needs the archive to begin with f.bin's local header.
    const std::size_t localAes = aesFieldAt(made, 30 + le16At(made, 26), le16At(made, 28));
    // Central header fields: name length at +28 and extra length at +30, after a 46-byte fixed
    // part.
    const std::size_t centralAes =
        aesFieldAt(made, central + 46 + le16At(made, central + 28), le16At(made, central + 30));
    // The first two data bytes of the AES field are its vendor version.
    ASSERT_EQ(le16At(made, centralAes), 2) << "7z writes AE-2 entries";
    // The entry data starts after the 30 fixed bytes, the name and the local extra block.
    const std::size_t data = 30 + le16At(made, 26) + le16At(made, 28);

    // AE-2 as 7z made it (CRC 0, the authentication code is the only check), and AE-1 (the same
    // entry with vendor version 1 and the CRC in both headers), each intact and with one byte of
    // the encrypted data flipped (past the 16-byte salt and the 2-byte verifier).
    struct Case {
        const char *label;
        bool ae1;
        bool flip;
        std::int32_t expected;
    };
    const Case cases[] = {{"AE-2 intact", false, false, 0},
                          {"AE-2 flipped", false, true, 1107},
                          {"AE-1 intact", true, false, 0},
                          {"AE-1 flipped", true, true, 1107}};
    const std::string zevPath = std::string(ZEV_BINARY_DIR) + "/bin/zev";
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        Bytes bytes = made;
        // Turning AE-2 into AE-1 sets version 1 in both AES fields and stores the plain data's CRC
        // at local offset 14 and central offset 16.
        if (c.ae1) {
            set16At(bytes, localAes, 1);
            set16At(bytes, centralAes, 1);
            set32At(bytes, 14, crcOf(plain));
            set32At(bytes, central + 16, crcOf(plain));
        }
        if (c.flip)
            bytes[data + 18 + 1000] ^= 0x20;
        const fs::path file =
            work / (std::string(c.ae1 ? "ae1" : "ae2") + (c.flip ? "x" : "") + ".zip");
        test::writeFile(file, bytes);

        Opened o("secret");
        o.openFile(file);
        test::ScratchDir out;
        o.extract(out.path());
        // Exactly one CRC-check record must carry the expected code, 0 intact or 1107 flipped; a
        // flipped AE-1 entry also no longer matches its CRC, yet the next check demands that only
        // the authentication failure be recorded.
        EXPECT_EQ(o.recorder->count(op::kCrcCheck, c.expected), 1);
        EXPECT_EQ(o.recorder->count(op::kCrcCheck, err::kCheckFailed), 0)
            << "the failed authentication is what is reported";
        if (!c.flip) {
            EXPECT_EQ(test::readFile(out.path() / "f.bin"), plain);
        }

        // The command-line check runs only when the zev binary exists under ZEV_BINARY_DIR.
        if (!fs::exists(zevPath))
            continue;
        const fs::path log = work / "zev.log";
        // Runs the binary's t command with the password, sending both output streams to one log so
        // its summary text can be searched.
        const int status = test::runCommand("'" + zevPath + "' t '" + file.string() +
                                            "' -p secret >'" + log.string() + "' 2>&1");
        const Bytes text = test::readFile(log);
        const std::string shown(text.begin(), text.end());
        // Tampered data must give exit status 1, "0 passed, 1 failed" and the code 1107 in the
        // text; intact data gives status 0 and "1 passed, 0 failed".
        EXPECT_EQ(status, c.flip ? 1 : 0) << shown;
        EXPECT_NE(shown.find(c.flip ? "0 passed, 1 failed" : "1 passed, 0 failed"),
                  std::string::npos)
            << shown;
        if (c.flip) {
            EXPECT_NE(shown.find("(error 1107)"), std::string::npos) << shown;
        }
    }
}

} // namespace
} // namespace zev::ziptest
