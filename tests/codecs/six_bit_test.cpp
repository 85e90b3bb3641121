// The six-bit codec: alphabets, round trips through the encoder and decoder streams in odd read
// sizes, the framing rules of each variant, quoted-printable, and text made by other programs.
#include "formats/text_encodings_test_util.h"

#include <set>

namespace zev::texttest {
namespace {

namespace fs = std::filesystem;

// Turns decoded bytes into a string so that failures print as text.
std::string str(const Bytes &b)
{
    return std::string(b.begin(), b.end());
}

TEST(SixBit, AlphabetsHaveSixtyFourDistinctCharacters)
{
    // Variants 0 through kBinHex are the six-bit alphabets; each must give 64 characters for the
    // 64 values.
    for (int variant = 0; variant <= six_bit::kBinHex; ++variant) {
        const std::string alphabet = six_bit::Alphabet(variant);
        EXPECT_EQ(alphabet.size(), 64u) << variant;
        // A set drops repeats, so a size of 64 shows that no character is used twice.
        EXPECT_EQ(std::set<char>(alphabet.begin(), alphabet.end()).size(), 64u) << variant;
    }
    // Quoted-printable escapes bytes as hexadecimal instead of packing six-bit groups, so it has
    // no alphabet.
    EXPECT_EQ(six_bit::Alphabet(six_bit::kQuotedPrintable), nullptr);
    // BinHex leaves out the characters that look alike or that mail gateways mangle.
    const std::string binHex = six_bit::Alphabet(six_bit::kBinHex);
    for (char missing : {'7', 'O', 'W', 'g', 'n', 'o', ':'})
        EXPECT_EQ(binHex.find(missing), std::string::npos) << missing;
}

TEST(SixBit, RoundTripsEveryEncoderVariantInOddPieces)
{
    // The sizes sit around group and line edges. 1 to 3 bytes fill a three-byte group partly or
    // fully. 44 to 46 lie around the 45 bytes of a full uuencode line. 57 bytes make exactly one
    // 76-character base64 line, since 57 / 3 × 4 = 76.
    const Bytes sizes[] = {{},
                           test::makeRandom(1),
                           test::makeRandom(2),
                           test::makeRandom(3),
                           test::makeRandom(44),
                           test::makeRandom(45),
                           test::makeRandom(46),
                           test::makeRandom(57),
                           test::makeRandom(4099),
                           test::makeBinary(100000)};
    // Every variant number from 0 through kBase64 is tried with each line-end mode and each size.
    for (int variant = 0; variant <= six_bit::kBase64; ++variant) {
        for (std::uint32_t mode : {line_end::kDefault, line_end::kCr, line_end::kLf}) {
            for (const Bytes &input : sizes) {
                SCOPED_TRACE("variant " + std::to_string(variant) + " mode " +
                             std::to_string(mode) + " size " + std::to_string(input.size()));
                // The last argument varies with the input size: a 46-byte input gives 1 + 46 % 50
                // = 47.
                const Bytes text = encode(input, variant, mode, 1 + input.size() % 50);
                for (std::uint32_t chunk : {0u, 1u, 31u, 4093u}) {
                    // Each text is decoded at several read sizes, with chunk 0 paired with 32768
                    // and the other chunks with 7. Every result must equal the input exactly.
                    const Bytes back = decode(text, variant, chunk, chunk ? 7 : 32768);
                    ASSERT_TRUE(back == input) << "chunk " << chunk << " got " << back.size();
                }
            }
        }
    }
}

TEST(SixBit, EncoderOutputBufferOfAnySize)
{
    // Every fill level of the output buffer meets the closing lines at least once.
    const Bytes data = test::makeRandom(45 * 7 + 5, 6);
    // The data is 45 × 7 + 5 = 320 bytes, seven full 45-byte lines and a short eighth one. Each
    // buffer size from 100 to 399 places the end of the data at a different point in the buffer.
    for (std::uint32_t bufferSize = 100; bufferSize < 400; ++bufferSize) {
        for (int variant : {six_bit::kUu, six_bit::kBase64}) {
            ZevPtr<ZevMemoryStream> sink = CreateMemoryStream();
            ZevPtr<ZevCoderStream> encoder =
                CreateEncoder(sink.get(), variant, line_end::kCrLf, bufferSize);
            encoder->Write(data.data(), static_cast<std::uint32_t>(data.size()));
            // Close comes before the sink is read, so everything it writes is included.
            encoder->Close();
            // Seeking to the end gives the length, which sizes the buffer; the sink is then
            // rewound and read whole.
            Bytes text(sink->Seek(0, kSeekEnd, kCurrentVolume));
            sink->Seek(0, kSeekBegin, kCurrentVolume);
            sink->Read(text.data(), static_cast<std::uint32_t>(text.size()));
            ASSERT_TRUE(decode(text, variant) == data) << bufferSize;
            // The text must equal what encode produces, so the buffer size can change when writes
            // happen but not which bytes are written.
            ASSERT_TRUE(text == encode(data, variant, line_end::kCrLf)) << bufferSize;
        }
    }
}

TEST(SixBit, EncoderFramesLinesAsSpecified)
{
    // The 62 bytes make one full 45-byte line and then a 17-byte line.
    const Bytes data = bytesOf("The quick brown fox jumps over the lazy dog, twice over again.");
    // uuencode with back-quote: a full line "M" + 60 characters, a short one, then "`".
    const std::string uu = str(encode(data, six_bit::kUuBackquote, line_end::kLf));
    // 'M' is 32 + 45, the uuencode length character of a full line. Its 60 characters fill offsets
    // 1 to 60, so the newline is at 61.
    EXPECT_EQ(uu.substr(0, 1), "M");
    EXPECT_EQ(uu.find('\n'), 61u);
    EXPECT_EQ(uu.substr(uu.size() - 2), "`\n");
    // Default line ends are CR LF; xxencode's full line starts with "h", its empty line is "+".
    const std::string xx = str(encode(data, six_bit::kXx, line_end::kDefault));
    // In the xxencode alphabet 'h' is at index 45 and '+' is at index 0.
    EXPECT_EQ(xx.substr(0, 1), "h");
    EXPECT_EQ(xx.substr(61, 2), "\r\n");
    EXPECT_EQ(xx.substr(xx.size() - 3), "+\r\n");
    // Counted base64 lines pad with "=" and have no empty line at the end.
    const std::string b64 = str(encode(bytesOf("ab"), six_bit::kBase64Lines, line_end::kLf));
    // 'C' is 2 in the base64 alphabet, the line's byte count, and YWI= is "ab" padded to four
    // characters.
    EXPECT_EQ(b64, "CYWI=\n");
    // Continuous base64 is what everyone writes: 76 characters per line.
    const std::string plain = str(encode(test::makeRandom(100), six_bit::kBase64, line_end::kLf));
    // 100 bytes need 136 characters, more than one line, so the first newline shows the line
    // width.
    EXPECT_EQ(plain.find('\n'), 76u);
    // Three bytes fill one group exactly, so no padding is written.
    EXPECT_EQ(str(encode(bytesOf("Man"), six_bit::kBase64, line_end::kCrLf)), "TWFu\r\n");
}

// In uuencode a line's first character minus 32 is its byte count: '#' gives 3 and '&' gives 6,
// and 86)C is "abc". A count beyond the characters given is filled with zero bytes, and characters
// outside the alphabet such as '|' are passed over. A begin line is skipped only before any data;
// after data, a begin line, an end line, an empty line or a bad length character ends the section.
TEST(SixBit, LineDecodingCases)
{
    struct Case {
        const char *what;
        int variant;
        std::string text;
        std::string expected;
    } cases[] = {
        {"M line yields 45 bytes", six_bit::kUuBackquote, "M" + std::string(60, '`') + "\n`\nend\n",
         std::string(45, '\0')},
        {"back-quote line ends the data", six_bit::kUuBackquote, "#86)C\n`\n#86)C\n", "abc"},
        {"space and back-quote both mean 0", six_bit::kUuBackquote, "#86) \n#86)`\n", "ab@ab@"},
        {"space for zero in variant 0 too", six_bit::kUu, "#``` \n \n", std::string(3, '\0')},
        {"stripped trailing spaces complete with zeros", six_bit::kUu, "&86)C\n",
         std::string("abc\0\0\0", 6)},
        {"foreign characters are skipped", six_bit::kUuBackquote, "#8|6)C\n", "abc"},
        {"begin line before the data is skipped", six_bit::kUuBackquote,
         "begin 644 x\n#86)C\nend\n", "abc"},
        {"begin line after data ends the section", six_bit::kUuBackquote,
         "#86)C\nbegin 644 y\n#86)C\n", "abc"},
        {"end line", six_bit::kUuBackquote, "#86)C\nend\n#86)C\n", "abc"},
        {"empty line ends", six_bit::kUuBackquote, "#86)C\n\n#86)C\n", "abc"},
        {"invalid length character ends", six_bit::kUuBackquote, "#86)C\nxyz\n#86)C\n", "abc"},
        {"xxencode", six_bit::kXx, "1MK7X\n+\nend\n", "abc"},
        {"counted base64, = as zero", six_bit::kBase64Lines, "CYWI=\n====\n", "ab"},
        {"plain base64 section lines", six_bit::kBase64Lines, "YWJj\nZGVm\nZw==\n====\nYWJj\n",
         "abcdefg"},
        {"plain base64 lines of any width", six_bit::kBase64Lines, "YWJjZG\nVmZw\n====\n",
         "abcdefg"},
        {"CR and CR LF line ends", six_bit::kUuBackquote, "#86)C\r#86)C\r\n`\r\n", "abcabc"},
    };
    // Each case runs once with chunk 0 and once with 1-byte reads, so line ends and groups are
    // split across reads.
    for (const auto &c : cases) {
        for (std::uint32_t chunk : {0u, 1u}) {
            SCOPED_TRACE(std::string(c.what) + (chunk ? " (1-byte reads)" : ""));
            EXPECT_EQ(str(decode(bytesOf(c.text), c.variant, chunk)), c.expected);
        }
    }
}

// Continuous base64 ignores line ends and whitespace, and a short last group still yields bytes.
// YWJjZA leaves two characters, 12 bits, giving one byte. YWJjZGU leaves three characters, 18
// bits, giving two. YWJjZ leaves one character, 6 bits, too few for a byte.
TEST(SixBit, ContinuousDecodingCases)
{
    struct Case {
        const char *what;
        int variant;
        std::string text;
        std::string expected;
    } cases[] = {
        {"padding", six_bit::kBase64, "YWJjZA==", "abcd"},
        {"two left over give one byte", six_bit::kBase64, "YWJjZA", "abcd"},
        {"three left over give two bytes", six_bit::kBase64, "YWJjZGU", "abcde"},
        {"line ends and spaces skipped", six_bit::kBase64, "YW\r\nJj Z\tGVm\n", "abcdef"},
        {"one left over gives nothing", six_bit::kBase64, "YWJjZ", "abc"},
        // BinHex: the leading ":" is the start mark, the next one ends the data.
        {"BinHex between colons", six_bit::kBinHex, ":B@*M\n:junk after", "abc"},
        {"BinHex without marks", six_bit::kBinHex, "B@*M", "abc"},
    };
    for (const auto &c : cases) {
        // Chunk 3 cuts the four-character groups across reads.
        for (std::uint32_t chunk : {0u, 1u, 3u}) {
            SCOPED_TRACE(std::string(c.what) + " chunk " + std::to_string(chunk));
            EXPECT_EQ(str(decode(bytesOf(c.text), c.variant, chunk)), c.expected);
        }
    }
}

// An underscore decodes to a space, and lowercase hex is accepted. CR LF becomes LF, and an equals
// sign before a line end joins the two lines. An equals sign not followed by two hex digits is
// kept as it is.
TEST(SixBit, QuotedPrintable)
{
    struct Case {
        std::string text;
        std::string expected;
    } cases[] = {
        {"=41=4a_b", "AJ b"},
        {"caf=C3=A9\r\nna=\r\nive\r\n", "caf\xC3\xA9\nnaive\n"},
        {"soft=\nbreak", "softbreak"},
        {"no line end at the end", "no line end at the end"},
        {"=3D is an equals sign, =ZZ and =4 stay", "= is an equals sign, =ZZ and =4 stay"},
        {"tab=09\n", "tab\t\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(str(decode(bytesOf(c.text), six_bit::kQuotedPrintable)), c.expected);
        // 1-byte reads split every escape and every soft line break across reads.
        EXPECT_EQ(str(decode(bytesOf(c.text), six_bit::kQuotedPrintable, 1)), c.expected);
    }
}

TEST(SixBit, LongLinesAndBinaryGarbageStayBounded)
{
    // A line far past the line reader's limit is cut into pieces; nothing grows without bound.
    Bytes text(100000, 'M');
    text.push_back('\n');
    // 100000 'M's on one line must decode to no more bytes than the input in every variant; random
    // bytes may give at most two bytes more than they hold.
    for (int variant = 0; variant < six_bit::kVariantCount; ++variant) {
        SCOPED_TRACE(variant);
        const Bytes out = decode(text, variant, 4093);
        EXPECT_LE(out.size(), text.size());
    }
    const Bytes garbage = test::makeRandom(50000, 9);
    for (int variant = 0; variant < six_bit::kVariantCount; ++variant)
        EXPECT_LE(decode(garbage, variant, 31).size(), garbage.size() + 2) << variant;
}

TEST(SixBit, SeeksOnlyToTheStartAndArgumentsAreChecked)
{
    // YWJjZGVm decodes to "abcdef", so asking for 8 bytes gives 6 and Tell then reports 6.
    ZevPtr<ZevStream> source(CreateMemoryStream(bytesOf("YWJjZGVm")).get());
    ZevPtr<ZevCoderStream> decoder = CreateDecoder(source.get(), six_bit::kBase64);
    std::uint8_t buffer[8];
    EXPECT_EQ(decoder->Read(buffer, 8), 6u);
    EXPECT_EQ(decoder->Tell(), 6u);
    // Seeking back to 0 restarts decoding from the first byte; any other target throws kBadSeek.
    decoder->Seek(0, kSeekBegin, kCurrentVolume);
    EXPECT_EQ(decoder->Read(buffer, 3), 3u);
    EXPECT_EQ(std::string(buffer, buffer + 3), "abc");
    try {
        decoder->Seek(2, kSeekBegin, kCurrentVolume);
        ADD_FAILURE() << "seek accepted";
    } catch (const ZevException &e) {
        EXPECT_EQ(e.code, err::kBadSeek);
    }
    // Returns the error code a call throws, or 0 if it throws nothing, so a call that is wrongly
    // accepted fails the comparison.
    auto code = [](auto make) {
        try {
            make();
        } catch (const ZevException &e) {
            return e.code;
        }
        return 0;
    };
    // Decoder variant 7, a null source, encoder variant 5 and line-end mode 5 are each rejected
    // with kBadArgument.
    EXPECT_EQ(code([&] { CreateDecoder(source.get(), 7); }), err::kBadArgument);
    EXPECT_EQ(code([&] { CreateDecoder(nullptr, 1); }), err::kBadArgument);
    EXPECT_EQ(code([&] { CreateEncoder(source.get(), 5, 0); }), err::kBadArgument);
    EXPECT_EQ(code([&] { CreateEncoder(source.get(), 1, 5); }), err::kBadArgument);
}

// Text written by other programs decodes byte for byte.
std::string python()
{
    // Prefers /usr/bin/python3 when it exists, and otherwise leaves finding python3 to the shell's
    // search path.
    return fs::exists("/usr/bin/python3") ? "/usr/bin/python3" : "python3";
}

TEST(SixBitPeers, DecodesWhatOtherProgramsWrite)
{
    test::ScratchDir dir;
    const Bytes data = test::makeBinary(70000);
    test::writeFile(dir / "in.bin", data);
    // Paths are wrapped in single quotes for the shell.
    const std::string in = "'" + (dir / "in.bin").string() + "'";
    const std::string out = "'" + (dir / "out.txt").string() + "'";
    struct Peer {
        const char *program;
        std::string command;
        int variant;
        int skipLines; // framing lines before the data (the decoder skips a begin line itself)
    } peers[] = {
        {"base64", "base64 " + in + " > " + out, six_bit::kBase64, 0},
        {"base64", "base64 -w 0 " + in + " > " + out, six_bit::kBase64, 0},
        {"python3",
         python() +
             " -c \"import binascii,sys\nd=open(sys.argv[1],'rb').read()\n"
             "o=open(sys.argv[2],'wb')\n"
             "[o.write(binascii.b2a_uu(d[i:i+45],backtick=True)) for i in "
             "range(0,len(d),45)]\no.write(b'\\x60\\n')\" " +
             in + " " + out,
         six_bit::kUuBackquote, 0},
        {"python3",
         python() +
             " -c \"import binascii,sys\nd=open(sys.argv[1],'rb').read()\n"
             "o=open(sys.argv[2],'wb')\n"
             "[o.write(binascii.b2a_uu(d[i:i+45])) for i in range(0,len(d),45)]\" " +
             in + " " + out,
         six_bit::kUu, 0},
        {"uuencode", "uuencode " + in + " x > " + out, six_bit::kUuBackquote, 0},
    };
    // Each peer writes out.txt from in.bin. The two base64 runs give wrapped and unwrapped text.
    // The Python scripts write 45-byte slices with and without a back-quote for zero, the first
    // one adding a closing line. A missing program is skipped, and a non-zero exit fails the test.
    for (const auto &peer : peers) {
        SCOPED_TRACE(peer.command);
        if (!test::haveProgram(peer.program))
            continue;
        ASSERT_EQ(test::runCommand(peer.command), 0);
        const Bytes text = test::readFile(dir / "out.txt");
        EXPECT_TRUE(decode(text, peer.variant) == data);
        // The same text is decoded again with 31 and 4093 as the further arguments.
        EXPECT_TRUE(decode(text, peer.variant, 31, 4093) == data);
    }
}

TEST(SixBitPeers, PeersDecodeWhatWeWrite)
{
    test::ScratchDir dir;
    const Bytes data = test::makeBinary(70000);
    // before and after wrap the encoded body. For uudecode they are the begin and end lines, and
    // the begin line names out.bin, so the command runs inside the scratch directory for uudecode
    // to write the file there.
    struct Peer {
        const char *program;
        int variant;
        const char *before;
        const char *after;
        const char *command; // {in} the text, {out} the decoded file
    } peers[] = {
        {"base64", six_bit::kBase64, "", "", "base64 -d {in} > {out}"},
        {"uudecode", six_bit::kUuBackquote, "begin 644 out.bin\n", "end\n",
         "cd {dir} && uudecode {in}"},
        {"uudecode", six_bit::kUu, "begin 644 out.bin\n", "end\n", "cd {dir} && uudecode {in}"},
    };
    for (const auto &peer : peers) {
        SCOPED_TRACE(peer.command);
        if (!test::haveProgram(peer.program))
            continue;
        Bytes text = bytesOf(peer.before);
        const Bytes body = encode(data, peer.variant, line_end::kLf);
        text.insert(text.end(), body.begin(), body.end());
        const std::string after = peer.after;
        text.insert(text.end(), after.begin(), after.end());
        test::writeFile(dir / "in.txt", text);
        std::string command = peer.command;
        for (auto [key, value] :
             {std::pair<std::string, std::string>{"{in}", (dir / "in.txt").string()},
              {"{out}", (dir / "out.bin").string()},
              {"{dir}", dir.path().string()}}) {
            // Each placeholder is replaced wherever it occurs by its single-quoted path.
            for (std::size_t at; (at = command.find(key)) != std::string::npos;)
                command.replace(at, key.size(), "'" + value + "'");
        }
        // Removing the earlier peer's output means a peer that writes nothing cannot pass on an
        // old file.
        fs::remove(dir / "out.bin");
        ASSERT_EQ(test::runCommand(command), 0);
        EXPECT_TRUE(test::readFile(dir / "out.bin") == data);
    }
}

// A reference xxencode decoder written from the alphabet alone, independent of the codec.
Bytes referenceXxDecode(const std::string &text)
{
    // A character's index in this string is its six-bit value, so '+' is 0 and 'h' is 45.
    const std::string alphabet = "+-0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
    Bytes out;
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t end = text.find('\n', start);
        const std::string line = text.substr(start, end - start);
        start = end + 1;
        // The first character's index is the line's byte count; a count of 0, the '+' line, ends
        // decoding.
        const std::size_t count = alphabet.find(line[0]);
        if (count == 0)
            break;
        std::size_t done = 0;
        // Groups of four characters start after the count character. The last group may hold up to
        // two bytes past the count, and the inner loop drops them. For 1MK7X the count is 3, and
        // one group gives those 3 bytes.
        for (std::size_t i = 1; done < count; i += 4) {
            unsigned v[4];
            for (int k = 0; k < 4; ++k)
                v[k] = static_cast<unsigned>(alphabet.find(line[i + k]));
            // Four six-bit values pack into three bytes. The first byte takes the first value and
            // the top two bits of the second. The next takes the second's low four bits and the
            // top four of the third. The last takes the third's low two bits and the fourth value.
            // The casts drop any bits above eight.
            const std::uint8_t b[3] = {static_cast<std::uint8_t>(v[0] << 2 | v[1] >> 4),
                                       static_cast<std::uint8_t>(v[1] << 4 | v[2] >> 2),
                                       static_cast<std::uint8_t>(v[2] << 6 | v[3])};
            for (int k = 0; k < 3 && done < count; ++k, ++done)
                out.push_back(b[k]);
        }
    }
    return out;
}

TEST(SixBit, XxencodeOutputMatchesAReferenceDecoder)
{
    // Size 0 encodes to just the closing '+' line, which the reference decodes to nothing. 44, 45
    // and 47 cover a short line, an exactly full line, and a full line followed by a short one.
    for (std::size_t size : {0u, 1u, 44u, 45u, 47u, 10000u}) {
        const Bytes data = test::makeRandom(size, 4);
        EXPECT_TRUE(referenceXxDecode(str(encode(data, six_bit::kXx, line_end::kLf))) == data)
            << size;
    }
}

TEST(SixBitFixtures, QuotedPrintableAndPlainBase64)
{
    struct Case {
        const char *text;
        const char *expected;
        int variant;
    } cases[] = {
        {"quoted-printable/qp-utf8-sample.txt.qp", "quoted-printable/qp-utf8-sample.txt",
         six_bit::kQuotedPrintable},
        {"base64/base64-plain-random.bin.b64", "expected/generated-inputs/random.bin",
         six_bit::kBase64},
    };
    for (const auto &c : cases) {
        const fs::path text = test::fixture(c.text);
        const fs::path expected = test::fixture(c.expected);
        // A missing fixture skips the whole test, not just that case.
        if (text.empty() || expected.empty())
            GTEST_SKIP() << "fixtures absent";
        SCOPED_TRACE(c.text);
        // Each fixture is decoded at four read sizes and compared with its expected file.
        for (std::uint32_t chunk : {0u, 1u, 31u, 4093u})
            EXPECT_TRUE(decode(test::readFile(text), c.variant, chunk) == test::readFile(expected));
    }
}

} // namespace
} // namespace zev::texttest
