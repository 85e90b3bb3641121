// The uuencode and xxencode reader: sections in mails, names and modes, sections that lost their
// end line, texts written by other programs and the shared fixtures, read whole and in odd pieces.
#include "formats/text_encodings_test_util.h"

#include "codecs/crc32.h"

#include <sys/stat.h>

namespace zev::texttest {
namespace {

namespace fs = std::filesystem;

// Builds one section: the header line, a newline, the data encoded under `variant` with LF line
// ends, then `trailer` and a newline. The trailer follows the encoded body directly, so it sits on
// its own line only when that body ends in a line end.
std::string section(const std::string &header, const Bytes &data, int variant,
                    const std::string &trailer)
{
    const Bytes body = encode(data, variant, line_end::kLf);
    return header + "\n" + std::string(body.begin(), body.end()) + trailer + "\n";
}

// Returns the code of the ZevException that opening throws, or 0 when the text opens. `type` 255
// asks for detection, as in Opened::open.
std::int32_t openError(const Bytes &text, const char16_t *name, std::uint32_t type = 255)
{
    try {
        Opened o;
        o.open(text, name, type);
    } catch (const ZevException &e) {
        return e.code;
    }
    return 0;
}

TEST(EncodedArchive, MailWithSeveralSectionsOpensInOddPieces)
{
    const Bytes one = test::makeText(5000);
    const Bytes two = test::makeRandom(777);
    const Bytes three = bytesOf("x");
    // A base64 section as other encoders write it: 76 characters per line, no length character.
    const Bytes plain = encode(two, six_bit::kBase64, line_end::kLf);
    const std::string mail =
        "From: someone@example.test\nSubject: files\nMIME-Version: 1.0\n\nHere they are:\n\n" +
        section("begin 644 one.txt", one, six_bit::kUuBackquote, "end") + "\nand the next\n" +
        "begin-base64 600 two.bin\n" + std::string(plain.begin(), plain.end()) + "====\n" +
        section("begin 755 three", three, six_bit::kUu, "end") + "\n-- \nSomeone\n";
    // With 0 the stream is read whole. With 1, 31 or 4093, each read returns at most that many
    // bytes, so headers, data lines and the base64 "====" are split at many different places.
    for (std::uint32_t chunk : {0u, 1u, 31u, 4093u}) {
        SCOPED_TRACE("chunk " + std::to_string(chunk));
        Opened o;
        o.open(bytesOf(mail), u"mail.txt", 255, chunk);
        // The whole mail is expected as type 11, although it mixes uuencoded and base64 sections
        // with prose around them.
        EXPECT_EQ(o.handle->GetType(), 11u);
        const auto files = o.files();
        ASSERT_EQ(files.size(), 3u);
        test::ScratchDir out;
        EXPECT_EQ(o.extract(out.path()), 3u);
        const auto got = filesBelow(out.path());
        EXPECT_TRUE(got.at("one.txt") == one);
        EXPECT_TRUE(got.at("two.bin") == two);
        EXPECT_TRUE(got.at("three") == three);
        struct stat st {};
        // The 600 from the begin-base64 header must reach the file. The mask 07777 also keeps the
        // special bits, so they must be clear as well.
        ASSERT_EQ(::stat((out / "two.bin").c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0600u);
        // Every decompression result that the Recorder collected, keyed by item name, must be 0.
        for (const auto &[name, result] : o.recorder->results)
            EXPECT_EQ(result, 0) << name;
    }
}

TEST(EncodedArchive, NamesStayInsideTheDestinationAndSpecialModeBitsAreDropped)
{
    // Three headers that must not be obeyed as they stand: a name that climbs out with "..", an
    // absolute name whose mode has set-uid and set-gid, and a sticky mode.
    const std::string text =
        section("begin 644 ../../x", bytesOf("escaped?"), six_bit::kUuBackquote, "end") +
        section("begin 6755 /etc/suid", bytesOf("set-uid?"), six_bit::kUuBackquote, "end") +
        section("begin 1777 sticky", bytesOf("sticky?"), six_bit::kUuBackquote, "end");
    test::ScratchDir work;
    // The destination sits three levels below the scratch root, so a name followed upward would
    // still land somewhere this test can inspect.
    const fs::path dest = work / "a" / "b" / "dest";
    fs::create_directories(dest);
    Opened o;
    o.open(bytesOf(text), u"t.uue");
    o.extract(dest);
    // From dest, "../../x" would resolve to work/a/x. work/x is checked too.
    EXPECT_FALSE(fs::exists(work / "x"));
    EXPECT_FALSE(fs::exists(work / "a" / "x"));
    for (const auto &entry : fs::recursive_directory_iterator(work.path())) {
        if (!entry.is_regular_file())
            continue;
        const fs::path relative = fs::relative(entry.path(), dest);
        // A relative path that is empty or starts with ".." means that a file landed outside dest.
        EXPECT_FALSE(relative.empty() || *relative.begin() == "..") << entry.path();
        struct stat st {};
        ASSERT_EQ(::stat(entry.path().c_str(), &st), 0);
        // 07000 covers set-uid, set-gid and sticky, and none of them may survive extraction.
        EXPECT_EQ(st.st_mode & 07000, 0u) << entry.path();
    }
    // Each of the three sections still gives one file, under a name kept inside dest.
    EXPECT_EQ(filesBelow(dest).size(), 3u);
}

TEST(EncodedArchive, SectionsThatLostTheirEndLineAndEmptyOnes)
{
    // The first section has no end line: the next header ends it. The last one is empty.
    const std::string text = "begin 644 a\n" + std::string("#86)C\n") + "begin 644 b\n#9&5F\n`\n" +
                             "end\nbegin 644 empty\n`\nend\n";
    Opened o;
    o.open(bytesOf(text), u"t.uue");
    const auto files = o.files();
    // Three files are expected: the header of b closes a even though a has no end line, and
    // "empty" has no data before its end.
    ASSERT_EQ(files.size(), 3u);
    test::ScratchDir out;
    o.extract(out.path());
    const auto got = filesBelow(out.path());
    EXPECT_EQ(got.at("a"), bytesOf("abc"));
    EXPECT_EQ(got.at("b"), bytesOf("def"));
    // An empty section still produces a file, of zero bytes.
    EXPECT_TRUE(got.at("empty").empty());
}

TEST(EncodedArchive, TextsWithoutSectionsAreNoArchive)
{
    // A text whose line starts with the word "begin" but has no section header fails detection
    // with 1001.
    EXPECT_EQ(openError(bytesOf("beginning of a letter\nno sections here\n"), u"x.uue"), 1001);
    // An empty text fails with 1001 even when type 11 is forced instead of detected.
    EXPECT_EQ(openError(bytesOf(""), u"x.uue", 11), 1001);
    EXPECT_EQ(openError(bytesOf("begin 644\n"), u"x.uue", 11), 0); // a nameless section opens
}

TEST(EncodedArchive, DetectedByContent)
{
    // A base64 section alone, under a name that tells nothing: its header line says it all.
    const Bytes b64 = encode(bytesOf("payload"), six_bit::kBase64, line_end::kLf);
    const std::string text =
        "begin-base64 644 p.txt\n" + std::string(b64.begin(), b64.end()) + "====\n";
    Opened o;
    o.open(bytesOf(text), u"attachment.txt");
    // The name attachment.txt carries no encoding extension, so only the content can lead to type
    // 11 here.
    EXPECT_EQ(o.handle->GetType(), 11u);
    test::ScratchDir out;
    o.extract(out.path());
    // The extracted file takes its name from the section header, not from the name the text was
    // opened under.
    EXPECT_EQ(test::readFile(out / "p.txt"), bytesOf("payload"));
}

TEST(EncodedArchive, AFullOutputIsAnError)
{
    Opened o;
    o.open(bytesOf(section("begin 644 f", test::makeRandom(1000), six_bit::kUuBackquote, "end")),
           u"t.uue");
    // The section decodes to 1000 bytes. A sink with room for 999 cuts off the last byte and must
    // give err::kShortWrite, while room for exactly 1000 must succeed.
    EXPECT_EQ(decodeIntoShortSink(o, 999), err::kShortWrite);
    EXPECT_EQ(decodeIntoShortSink(o, 1000), 0);
}

TEST(EncodedArchive, XxencodedText)
{
    // 10000 bytes spread over many lines, placed after a line of prose that the reader has to
    // skip.
    const Bytes data = test::makeBinary(10000);
    const std::string text =
        "some words\n" + section("begin 644 data.bin", data, six_bit::kXx, "end");
    Opened o;
    o.open(bytesOf(text), u"t.xxe");
    // xxencoded text is reported as type 12, the type that makeWriter in the writer tests also
    // uses for kXx.
    EXPECT_EQ(o.handle->GetType(), 12u);
    test::ScratchDir out;
    o.extract(out.path());
    EXPECT_TRUE(filesBelow(out.path()).at("data.bin") == data);
}

TEST(EncodedArchivePeers, SectionsWrittenByOtherPrograms)
{
    test::ScratchDir dir;
    const Bytes data = test::makeBinary(50000);
    test::writeFile(dir / "in.bin", data);
    // The paths are wrapped in single quotes because the commands go through a shell with
    // redirections and subshells, so the scratch path may contain spaces.
    const std::string in = "'" + (dir / "in.bin").string() + "'";
    const std::string out = "'" + (dir / "peer.txt").string() + "'";
    // The fixed interpreter path is used when it exists; otherwise python3 is found by name.
    const std::string python =
        fs::exists("/usr/bin/python3") ? std::string("/usr/bin/python3") : "python3";
    // Four texts: plain uuencode; uuencode -m (base64); a mail with one section of each kind
    // between prose lines; and a uu section built from binascii in 45-byte slices, whose closing
    // line is a single space rather than a backquote.
    struct Peer {
        const char *program;
        std::string command;
    } peers[] = {
        {"uuencode", "uuencode " + in + " sharutils.bin > " + out},
        {"uuencode", "uuencode -m " + in + " sharutils-base64.bin > " + out},
        {"uuencode", "(echo 'Subject: two'; echo; uuencode " + in +
                         " first.bin; echo '-- '; "
                         "uuencode -m " +
                         in + " second.bin; echo sig) > " + out},
        {"python3", python +
                        " -c \"import binascii,sys\nd=open(sys.argv[1],'rb').read()\n"
                        "o=open(sys.argv[2],'wb')\no.write(b'begin 640 python.bin\\n')\n"
                        "[o.write(binascii.b2a_uu(d[i:i+45])) for i in range(0,len(d),45)]\n"
                        "o.write(b' \\nend\\n')\" " +
                        in + " " + out},
    };
    for (const auto &peer : peers) {
        SCOPED_TRACE(peer.command);
        // A missing program skips its command instead of failing the test.
        if (!test::haveProgram(peer.program))
            continue;
        ASSERT_EQ(test::runCommand(peer.command), 0);
        // A chunk of 0 opens the file by its path through openFile. A chunk of 31 reads it into
        // memory, where each read returns at most 31 bytes.
        for (std::uint32_t chunk : {0u, 31u}) {
            Opened o;
            if (chunk)
                o.open(test::readFile(dir / "peer.txt"), u"peer.txt", 255, chunk);
            else
                o.openFile(dir / "peer.txt");
            test::ScratchDir extracted;
            const std::uint32_t count = o.extract(extracted.path());
            // At least one file is expected, and the mail gives two sections of the same data.
            // Every extracted file must equal the input, whatever its name.
            EXPECT_GE(count, 1u);
            for (const auto &[name, bytes] : filesBelow(extracted.path()))
                EXPECT_TRUE(bytes == data) << name;
        }
    }
}

TEST(EncodedArchiveFixtures, DecodeByteForByte)
{
    // Each fixture must hold exactly one file, with the given name, decoded size, CRC-32 and
    // stored permission bits.
    struct Case {
        const char *path;
        const char *name;
        std::uint64_t size;
        std::uint32_t crc;
        std::uint32_t mode;
    } cases[] = {
        {"uuencode/chess88.uu", "chess88.exe", 9728, 0xb01208b8, 0775},
        {"uuencode/uupc-ibm.uu", "uupc-ibm.arc", 46347, 0x883cbac4, 0600},
        {"uuencode/test_read_filter_uudecode_raw.uu", "LICENSE.txt", 465, 0x228dc0f8, 0755},
        {"uuencode/uuencode-sharutils-random.bin.uu", "random.bin", 3000, 0x1a6e41b0, 0644},
        {"base64/test_read_filter_uudecode_base64_raw.uu", "LICENSE2.txt", 465, 0x228dc0f8, 0600},
        {"base64/base64-begin-base64-random.bin.b64", "random.bin", 3000, 0x1a6e41b0, 0644},
        {"xxencode/xxencode-random.bin.xxe", "random.bin", 3000, 0x1a6e41b0, 0644},
        {"xxencode/xxencode-gpl-2.txt.xxe", "gpl-2.txt", 18092, 0x4e46f4a1, 0644},
    };
    for (const auto &c : cases) {
        const fs::path path = test::fixture(c.path);
        // GTEST_SKIP ends the whole test, not only this case, when the fixture tree is absent.
        if (path.empty())
            GTEST_SKIP() << "fixtures absent";
        SCOPED_TRACE(c.path);
        // Each fixture is read whole through openFile, and again in reads of at most 4093 bytes.
        for (std::uint32_t chunk : {0u, 4093u}) {
            Opened o;
            if (chunk)
                o.open(test::readFile(path), u"fixture", 255, chunk);
            else
                o.openFile(path);
            const auto files = o.files();
            ASSERT_EQ(files.size(), 1u);
            EXPECT_EQ(files[0].first, c.name);
            EXPECT_EQ(files[0].second, c.size);
            test::ScratchDir out;
            EXPECT_EQ(o.extract(out.path()), 1u);
            const Bytes got = test::readFile(out / c.name);
            EXPECT_EQ(got.size(), c.size);
            // The CRC-32 is computed from a start value of 0 over the extracted bytes.
            EXPECT_EQ(Crc32(0, got.data(), got.size()), c.crc);
            struct stat st {};
            ASSERT_EQ(::stat((out / c.name).c_str(), &st), 0);
            // The umask can only be read by setting it, so it is set to 0 to get the old value,
            // which is put back at once.
            const mode_t mask = umask(0);
            umask(mask);
            EXPECT_EQ(st.st_mode & 0777, c.mode & ~mask); // permissions as stored, under the umask
        }
    }
}

} // namespace
} // namespace zev::texttest
