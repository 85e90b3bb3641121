// The writer of uuencoded, xxencoded and base64 sections: what it writes reads back through our
// reader, decodes with uudecode and base64 -d and with a decoder built here from the xxencode
// alphabet; failures leave whole sections behind; a writable archive of type 11 or 12 saves.
#include "formats/text_encodings_test_util.h"

#include "cli/zev_write_commands.h"
#include "formats/archive_update_open.h"
#include "formats/text_encodings/encoded_writer.h"
#include "io/file_system.h"

#include <sstream>
#include <sys/stat.h>

namespace zev::texttest {
namespace {

namespace fs = std::filesystem;
using text_encodings::ZevEncodedWriter;

// One entry to write: the name as the record carries it, its Unix mode with the file-type bits,
// and its bytes.
struct Item {
    std::string name;
    std::uint32_t mode; // Unix mode in the record (0: none)
    Bytes data;
};

// Turns an Item into the record that AddNewEntry takes. The Unix mode goes into the upper 16 bits
// of the attributes, so 0100644 becomes 0100644 << 16, and the size is the length of the data.
ZevStat recordOf(const Item &item)
{
    ZevStat record;
    record.SetMask(0);
    record.SetName(ZevString::FromUtf8(item.name));
    record.SetAttributes(item.mode << 16);
    record.SetSize(item.data.size());
    return record;
}

// Reads a whole stream from its start: seeking to the end gives the size, then a seek back to the
// beginning allows one Read. An empty stream is not read at all.
Bytes contents(ZevStream &stream)
{
    const std::uint64_t size = stream.Seek(0, kSeekEnd, kCurrentVolume);
    stream.Seek(0, kSeekBegin, kCurrentVolume);
    Bytes out(size);
    if (size)
        stream.Read(out.data(), static_cast<std::uint32_t>(size));
    return out;
}

// kBase64Lines gets the base64 writer. Every other variant gets the encoded writer, as type 12 for
// kXx and 11 otherwise, which are the same types the reader reports.
ZevPtr<ZevArchiveWriter> makeWriter(int variant, ZevArchiveContext *context = nullptr)
{
    if (variant == six_bit::kBase64Lines)
        return text_encodings::CreateBase64ArchiveWriter(context, nullptr);
    return text_encodings::CreateEncodedArchiveWriter(variant == six_bit::kXx ? 12 : 11, context,
                                                      nullptr);
}

// The text the writer of `variant` makes of `items`.
Bytes writeText(int variant, const std::vector<Item> &items)
{
    ZevPtr<ZevMemoryStream> out = CreateMemoryStream();
    auto writer = makeWriter(variant);
    // BeginArchive has to come first: OutputAndEmptinessErrors shows that AddNewEntry and
    // FinishArchive fail with 1003 before it.
    writer->BeginArchive(out.get());
    for (const auto &item : items) {
        ZevPtr<ZevStream> source(CreateMemoryStream(item.data).get());
        writer->AddNewEntry(recordOf(item), source.get(), ZevEntrySettings{});
    }
    // The reloaded archive owns the stream from here: read before it goes.
    ZevPtr<ZevArchive> reloaded = writer->FinishArchive();
    // FinishArchive must return a reloaded archive, and the output is read while that archive is
    // still held.
    EXPECT_TRUE(reloaded);
    return contents(*out);
}

// Splits the text at '\n' with getline, which drops the newline. A '\r' before it would stay in
// the line, and FramingOfEachVariant checks that none is written.
std::vector<std::string> linesOf(const Bytes &text)
{
    std::vector<std::string> lines;
    std::istringstream in(std::string(text.begin(), text.end()));
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

const std::vector<Item> &sampleItems()
{
    // The sizes sit around the 45-byte uu line: 0, 1, exactly 45, and 46 (one full line plus one
    // byte). There is also a name under a folder, and 100003 random bytes with mode 0, for which
    // the tests expect 0644.
    static const std::vector<Item> items = {
        {"empty", 0100600, {}},
        {"one", 0100644, bytesOf("x")},
        {"line45", 0100640, test::makeBinary(45)},
        {"line46", 0100755, test::makeBinary(46, 7)},
        {"folder/text.txt", 0100644, test::makeText(5000)},
        {"random.bin", 0, test::makeRandom(100003)},
    };
    return items;
}

// Base64 comes last. The round-trip test opens its text as type 11, like uu.
const std::vector<int> kVariants = {six_bit::kUuBackquote, six_bit::kXx, six_bit::kBase64Lines};

// Extracted files are looked up by the last part of their names, since the tests expect the
// folders in a name to be dropped.
std::string baseName(const std::string &name)
{
    return fs::path(name).filename().string();
}

// xxencode from its alphabet alone: each line a length character, then groups of four.
Bytes referenceXxDecode(const std::vector<std::string> &lines)
{
    // Sixty-four characters in order, so a character's index is its six-bit value; '+' is 0.
    const std::string alphabet = "+-0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
    // An unknown character fails the expectation and counts as 0, so that decoding can go on and
    // report more.
    auto value = [&](char c) {
        const std::size_t at = alphabet.find(c);
        EXPECT_NE(at, std::string::npos) << c;
        return static_cast<std::uint32_t>(at == std::string::npos ? 0 : at);
    };
    Bytes out;
    for (const auto &line : lines) {
        // The first character gives the byte count of the line. The '+' line, with a count of 0,
        // ends the data.
        const std::uint32_t count = value(line[0]);
        if (count == 0)
            break;
        // Four characters are needed for each three bytes, rounded up: 45 bytes give 1 + 15 * 4 =
        // 61 characters, and 10 bytes give 1 + 4 * 4 = 17.
        EXPECT_EQ(line.size(), 1 + (count + 2) / 3 * 4) << line;
        Bytes bytes;
        for (std::size_t i = 1; i + 4 <= line.size(); i += 4) {
            // Four six-bit values make 24 bits, which are split into three bytes starting from the
            // high end.
            const std::uint32_t v = value(line[i]) << 18 | value(line[i + 1]) << 12 |
                                    value(line[i + 2]) << 6 | value(line[i + 3]);
            bytes.push_back(static_cast<std::uint8_t>(v >> 16));
            bytes.push_back(static_cast<std::uint8_t>(v >> 8));
            bytes.push_back(static_cast<std::uint8_t>(v));
        }
        // The last group can carry padding: 10 bytes decode as 12 and are cut back to 10.
        bytes.resize(count);
        out.insert(out.end(), bytes.begin(), bytes.end());
    }
    return out;
}

TEST(EncodedWriter, SeveralItemsReadBackThroughTheReader)
{
    for (int variant : kVariants) {
        SCOPED_TRACE("variant " + std::to_string(variant));
        const Bytes text = writeText(variant, sampleItems());
        Opened o;
        // The type passed is the writer's own type, so detection plays no part here.
        o.open(text, u"out.uue", variant == six_bit::kXx ? 12 : 11);
        const auto files = o.files();
        ASSERT_EQ(files.size(), sampleItems().size());
        test::ScratchDir out;
        // The count from extract must match the number of items, the empty one included.
        EXPECT_EQ(o.extract(out.path()), sampleItems().size());
        const auto got = filesBelow(out.path());
        for (const auto &item : sampleItems()) {
            const std::string name = baseName(item.name);
            ASSERT_TRUE(got.count(name)) << name;
            EXPECT_TRUE(got.at(name) == item.data) << name;
            struct stat st {};
            ASSERT_EQ(::stat((out / name).c_str(), &st), 0);
            // Only the permission bits are compared. An item with mode 0 is expected to come out
            // as 0644.
            EXPECT_EQ(st.st_mode & 0777, item.mode ? item.mode & 0777 : 0644u) << name;
        }
        // No item may report a failed decompression.
        for (const auto &[name, result] : o.recorder->results)
            EXPECT_EQ(result, 0) << name;
    }
}

TEST(EncodedWriter, FramingOfEachVariant)
{
    // 100 bytes make two full lines of 45 and one of 10 in uu and xx, or lines of 57 and 43 bytes
    // in base64. Mode 0106755 carries the file-type, set-uid and set-gid bits above 755, and the
    // header must show only report.txt.
    const Item item{"dir/sub/report.txt", 0106755, test::makeBinary(100)};
    struct Case {
        int variant;
        std::string header;
        std::string fullLine; // the first line of a full block of 45 (57) bytes
        // The length of that line: 1 + 60 characters for 45 bytes in uu and xx, and 76 characters
        // for 57 bytes in base64.
        std::size_t fullLength;
        std::vector<std::string> closing;
    };
    const Case cases[] = {
        {six_bit::kUuBackquote, "begin 755 report.txt", "M", 61, {"`", "end"}},
        {six_bit::kXx, "begin 755 report.txt", "h", 61, {"+", "end"}},
        {six_bit::kBase64Lines, "begin-base64 755 report.txt", "", 76, {"===="}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE("variant " + std::to_string(c.variant));
        const Bytes text = writeText(c.variant, {item});
        // Only LF line ends are written.
        EXPECT_EQ(std::count(text.begin(), text.end(), '\r'), 0);
        const auto lines = linesOf(text);
        // At least a header, two data lines and the closing lines are needed.
        ASSERT_GE(lines.size(), 3u + c.closing.size());
        EXPECT_EQ(lines[0], c.header); // set-uid, set-gid and sticky never go out
        EXPECT_EQ(lines[1].size(), c.fullLength);
        EXPECT_EQ(lines[1].substr(0, c.fullLine.size()), c.fullLine);
        const std::vector<std::string> tail(lines.end() - c.closing.size(), lines.end());
        EXPECT_EQ(tail, c.closing);
        if (c.variant == six_bit::kXx) {
            // Everything between the header and "end", including the '+' line, which stops the
            // reference decoder.
            const std::vector<std::string> body(lines.begin() + 1, lines.end() - 1);
            EXPECT_TRUE(referenceXxDecode(body) == item.data);
        }
    }
}

TEST(EncodedWriter, PeersDecodeWhatWeWrite)
{
    // Each peer program is optional, and the test is skipped only when both are missing.
    const bool uudecode = test::haveProgram("uudecode");
    const bool base64 = test::haveProgram("base64");
    if (!uudecode && !base64)
        GTEST_SKIP() << "neither uudecode nor base64 is installed";
    for (int variant : {six_bit::kUuBackquote, six_bit::kBase64Lines}) {
        SCOPED_TRACE("variant " + std::to_string(variant));
        test::ScratchDir dir;
        const Bytes text = writeText(variant, sampleItems());
        test::writeFile(dir / "all.txt", text);
        if (uudecode) {
            // uudecode takes the first section of a file: each goes in a file of its own.
            fs::create_directory(dir / "out");
            // Each line starting with "begin" opens a new part, and that also catches begin-base64
            // headers, so both variants split into one part per item.
            std::vector<std::string> parts;
            for (const auto &line : linesOf(text)) {
                if (line.starts_with("begin"))
                    parts.emplace_back();
                parts.back() += line + "\n";
            }
            // There is one part per sample item, the empty one included.
            ASSERT_EQ(parts.size(), sampleItems().size());
            for (std::size_t i = 0; i < parts.size(); ++i) {
                const std::string part = "part" + std::to_string(i);
                test::writeFile(dir / part, parts[i]);
                // uudecode runs inside out, so each file lands there under the name in its header,
                // which is the base name.
                ASSERT_EQ(
                    test::runCommand("cd '" + (dir / "out").string() + "' && uudecode ../" + part),
                    0);
            }
            for (const auto &item : sampleItems()) {
                const fs::path file = dir / "out" / baseName(item.name);
                EXPECT_TRUE(test::readFile(file) == item.data) << item.name;
                struct stat st {};
                ASSERT_EQ(::stat(file.c_str(), &st), 0);
                // The permission bits from the header must survive uudecode too, with mode 0
                // giving 0644.
                EXPECT_EQ(st.st_mode & 0777, item.mode ? item.mode & 0777 : 0644u) << item.name;
            }
        }
        if (base64 && variant == six_bit::kBase64Lines) {
            // Each section without its "begin-base64" and "====" lines is plain base64.
            const Bytes one = writeText(variant, {sampleItems().back()});
            auto lines = linesOf(one);
            std::string body;
            // Keeps every line except the first and the last.
            for (std::size_t i = 1; i + 1 < lines.size(); ++i)
                body += lines[i] + "\n";
            test::writeFile(dir / "body.b64", body);
            ASSERT_EQ(test::runCommand("base64 -d '" + (dir / "body.b64").string() + "' > '" +
                                       (dir / "decoded").string() + "'"),
                      0);
            EXPECT_TRUE(test::readFile(dir / "decoded") == sampleItems().back().data);
        }
    }
}

// Answers 4 to the progress of the writer once `after` bytes of an entry went through.
class CancelAfter final : public ZevImpl<ZevProgressListener> {
public:
    explicit CancelAfter(std::uint64_t after) : m_after(after) {}
    std::int32_t OnBegin(ZevObject *, ZevObject *, std::int32_t, const char16_t *,
                         std::uint64_t) override
    {
        return 0;
    }
    std::int32_t OnProgress(ZevObject *, ZevObject *, std::int32_t operation, const char16_t *,
                            std::uint64_t done, std::uint64_t) override
    {
        // Returns 4 for add-entry progress once `done` reaches `after`. With ~0ull, as the cases
        // use, it never does.
        return operation == op::kAddEntry && done >= m_after ? 4 : 0;
    }
    std::int32_t OnEnd(ZevObject *, ZevObject *, std::int32_t operation, const char16_t *,
                       std::int32_t result) override
    {
        // ends keeps the result of each add-entry end, in order.
        if (operation == op::kAddEntry)
            ends.push_back(result);
        return 0;
    }
    std::vector<std::int32_t> ends;

private:
    std::uint64_t m_after;
};

TEST(EncodedWriter, FailedEntryLeavesTheSectionsBeforeIt)
{
    // The good entry is written first, so its section must survive whatever happens to the next
    // one.
    const Item good{"good.txt", 0100644, test::makeText(3000)};
    struct Case {
        const char *what;
        Item item;
        ZevEntrySettings settings;
        std::uint64_t cancelAfter;
        std::int32_t code;
    };
    ZevEntrySettings encrypted;
    encrypted.encryption = 1;
    // Each bad entry must throw the given code: a newline in the name that would start a second
    // header, a carriage return, a name whose base name comes out empty, encryption that a text
    // cannot give, and a cancel from the listener after 65536 of 300000 bytes.
    const Case cases[] = {
        {"line end in the name", {"bad\nbegin 4755 evil", 0100644, bytesOf("x")}, {}, ~0ull, 1010},
        {"carriage return", {"bad\r", 0100644, bytesOf("x")}, {}, ~0ull, 1010},
        {"empty name", {"dir/..", 0100644, bytesOf("x")}, {}, ~0ull, 1010},
        {"encryption asked", {"secret", 0100644, bytesOf("x")}, encrypted, ~0ull, 104},
        {"cancelled", {"big", 0100644, test::makeRandom(300000)}, {}, 65536, 4},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        ZevPtr<ZevRootObject> root = CreateRootObject(0, u"t");
        ZevPtr<ZevArchiveContext> context = CreateArchiveContext(root.get());
        auto listener = ZevMake<CancelAfter>(c.cancelAfter);
        context->AddProgressListener(listener.get());
        ZevPtr<ZevMemoryStream> out = CreateMemoryStream();
        auto writer = makeWriter(six_bit::kUuBackquote, context.get());
        writer->BeginArchive(out.get());
        ZevPtr<ZevStream> source(CreateMemoryStream(good.data).get());
        writer->AddNewEntry(recordOf(good), source.get(), {});
        // A snapshot taken after the good section. Afterwards the position is set back to the end,
        // so that the next section would append rather than overwrite.
        const Bytes before = contents(*out);
        out->Seek(0, kSeekEnd, kCurrentVolume);
        ZevPtr<ZevStream> bad(CreateMemoryStream(c.item.data).get());
        std::int32_t code = 0;
        try {
            writer->AddNewEntry(recordOf(c.item), bad.get(), c.settings);
        } catch (const ZevException &e) {
            code = e.code;
        }
        EXPECT_EQ(code, c.code);
        // The failed entry must leave nothing behind, not even its header line.
        EXPECT_TRUE(contents(*out) == before);
        out->Seek(0, kSeekEnd, kCurrentVolume);
        // The writer must still finish after a failed entry.
        ZevPtr<ZevArchive> reloaded = writer->FinishArchive();
        ASSERT_TRUE(reloaded);
        Opened o;
        o.open(contents(*out), u"x.uue", 11);
        // The text holds only good.txt, at its full size.
        EXPECT_EQ(o.files(), (std::vector<std::pair<std::string, std::uint64_t>>{
                                 {"good.txt", good.data.size()}}));
        // For the cancel, the last add-entry end seen by the listener must report 4 as well.
        if (c.code == 4) {
            ASSERT_FALSE(listener->ends.empty());
            EXPECT_EQ(listener->ends.back(), 4);
        }
    }
}

TEST(EncodedWriter, OutputAndEmptinessErrors)
{
    // Runs a call and returns the code of the ZevException it throws, or 0 when nothing is thrown.
    auto code = [](auto &&call) {
        try {
            call();
        } catch (const ZevException &e) {
            return e.code;
        }
        return 0;
    };
    auto writer = makeWriter(six_bit::kXx);
    const Item item{"a", 0100644, bytesOf("abc")};
    // Before BeginArchive, AddNewEntry and FinishArchive fail with 1003, and so does BeginArchive
    // when given no stream.
    EXPECT_EQ(code([&] { writer->AddNewEntry(recordOf(item), nullptr, {}); }), 1003);
    EXPECT_EQ(code([&] { writer->FinishArchive(); }), 1003);
    EXPECT_EQ(code([&] { writer->BeginArchive(nullptr); }), 1003);
    ZevPtr<ZevMemoryStream> out = CreateMemoryStream();
    writer->BeginArchive(out.get());
    // A folder and a symbolic link have nothing to write: the text would have no section.
    Item folder{"dir/", 040755, {}};
    // A folder and a link are accepted with no source stream, but they add no section.
    writer->AddNewEntry(recordOf(folder), nullptr, {});
    ZevStat link = recordOf({"link", 0120777, {}});
    link.SetLinkType(kLinkSymbolic);
    link.SetLinkTarget(u"target");
    writer->AddNewEntry(link, nullptr, {});
    // Since nothing was written, FinishArchive fails with 1012.
    EXPECT_EQ(code([&] { writer->FinishArchive(); }), 1012);
    // An encoded writer of type 0 is refused with 1001.
    EXPECT_EQ(code([] { text_encodings::CreateEncodedArchiveWriter(0, nullptr, nullptr); }), 1001);

    // A full disk: 202, and nothing of the cut section is counted as written.
    auto full = ZevMake<ShortSink>(100);
    // The same writer is begun again, this time on a sink with room for 100 bytes, while the entry
    // holds 1000 bytes of text.
    writer->BeginArchive(full.get());
    ZevPtr<ZevStream> source(CreateMemoryStream(test::makeText(1000)).get());
    EXPECT_EQ(code([&] { writer->AddNewEntry(recordOf(item), source.get(), {}); }), 202);
    // Sections() is reached on the writer itself through its class id. A section that was cut off
    // must not be counted.
    EXPECT_EQ(static_cast<ZevEncodedWriter *>(writer->QueryInterface(ZevEncodedWriter::kClassId))
                  ->Sections(),
              0u);
}

TEST(EncodedWriter, WritableArchiveSavesAndKeepsOldSections)
{
    test::ScratchDir dir;
    const Bytes one = test::makeText(2000), two = test::makeRandom(777), three = bytesOf("3");
    test::writeFile(dir / "one.txt", one);
    test::writeFile(dir / "two.bin", two);
    test::writeFile(dir / "three", three);
    ::chmod((dir / "two.bin").c_str(), 0600);
    ::chmod((dir / "three").c_str(), 0644);
    // Each extension gets its own pass: a new file is created through OpenArchiveForUpdate with an
    // explicit type, then reopened with type 0 and extended.
    for (const char *name : {"new.uue", "new.xxe"}) {
        SCOPED_TRACE(name);
        // The type follows the extension: xxe gives 12, uue gives 11.
        const std::uint32_t type = std::string(name).ends_with("xxe") ? 12 : 11;
        const fs::path path = dir / name;
        ZevPtr<ZevRootObject> root = CreateRootObject(0, u"t");
        ZevPtr<ZevArchiveContext> context = CreateArchiveContext(root.get());
        {
            auto archive = OpenArchiveForUpdate(root.get(), context.get(),
                                                ZevString::FromUtf8(path.string()).c_str(), type);
            // AddFile reports 1 for each single file it adds.
            for (const char *file : {"one.txt", "two.bin"})
                EXPECT_EQ(archive->AddFile(context.get(),
                                           ZevString::FromUtf8((dir / file).string()).c_str(),
                                           nullptr, nullptr, nullptr, 0),
                          1u);
            archive->Save(context.get(), nullptr, nullptr);
            // After Save, the archive offers a reader of the type it was created with.
            ASSERT_TRUE(archive->Reader());
            EXPECT_EQ(archive->Reader()->GetType(), type);
        }
        // Opened again, added to and saved over itself: the old sections are kept.
        {
            auto archive = OpenArchiveForUpdate(root.get(), context.get(),
                                                ZevString::FromUtf8(path.string()).c_str(), 0);
            // The two sections saved earlier come back as entries, though the reopen passes type
            // 0.
            EXPECT_EQ(archive->Entries().size(), 2u);
            archive->AddFile(context.get(), ZevString::FromUtf8((dir / "three").string()).c_str(),
                             nullptr, nullptr, nullptr, 0);
            archive->Save(context.get(), nullptr, nullptr);
        }
        Opened o;
        o.openFile(path);
        EXPECT_EQ(o.handle->GetType(), type);
        test::ScratchDir out;
        // All three files come back, old and new, and two.bin keeps its 0600.
        EXPECT_EQ(o.extract(out.path()), 3u);
        const auto got = filesBelow(out.path());
        EXPECT_TRUE(got.at("one.txt") == one);
        EXPECT_TRUE(got.at("two.bin") == two);
        EXPECT_TRUE(got.at("three") == three);
        struct stat st {};
        ASSERT_EQ(::stat((out / "two.bin").c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u);
    }
    // A base64 section stays base64 when the text is rewritten.
    const fs::path mixed = dir / "mixed.uue";
    {
        // A text is written by the base64 writer straight into a file, without any update
        // handling.
        ZevPtr<ZevStream> file = OpenFile(ZevString::FromUtf8(mixed.string()).c_str(),
                                          access::kReadWrite, 0, disposition::kCreateAlways);
        auto writer = text_encodings::CreateBase64ArchiveWriter(nullptr, nullptr);
        writer->BeginArchive(file.get());
        ZevPtr<ZevStream> source(CreateMemoryStream(two).get());
        writer->AddNewEntry(recordOf({"b64.bin", 0100644, two}), source.get(), {});
        writer->FinishArchive();
        file->Close();
    }
    ZevPtr<ZevRootObject> root = CreateRootObject(0, u"t");
    ZevPtr<ZevArchiveContext> context = CreateArchiveContext(root.get());
    // The file is reopened with type 0, given one more file, and saved over itself.
    auto archive = OpenArchiveForUpdate(root.get(), context.get(),
                                        ZevString::FromUtf8(mixed.string()).c_str(), 0);
    archive->AddFile(context.get(), ZevString::FromUtf8((dir / "three").string()).c_str(), nullptr,
                     nullptr, nullptr, 0);
    archive->Save(context.get(), nullptr, nullptr);
    const auto lines = linesOf(test::readFile(mixed));
    // The first section is still base64, and the added one is a uu section with the 644 set by
    // chmod.
    EXPECT_EQ(lines.front(), "begin-base64 644 b64.bin");
    EXPECT_NE(std::find(lines.begin(), lines.end(), "begin 644 three"), lines.end());
}

TEST(EncodedWriter, ZevAddWritesATextForItsExtension)
{
    test::ScratchDir dir;
    const Bytes data = test::makeRandom(5000);
    test::writeFile(dir / "f.bin", data);
    // Parses and runs a write command, with both output and error output sent to one temporary
    // file. Returns the command's status, or -1 when the arguments do not parse.
    auto runAdd = [&](std::vector<std::string> args) {
        const auto parsed = cli::ParseWriteCommandLine(args);
        EXPECT_TRUE(parsed.options) << parsed.error;
        if (!parsed.options)
            return -1;
        std::FILE *out = std::tmpfile();
        const int status = cli::RunWriteCommand(*parsed.options, out, out, nullptr);
        std::fclose(out);
        return status;
    };
    // Each extension must give a text of its own type.
    for (const auto &[name, type] : {std::pair{"t.uue", 11u}, std::pair{"t.xxe", 12u}}) {
        SCOPED_TRACE(name);
        const fs::path path = dir / name;
        ASSERT_EQ(runAdd({"add", path.string(), (dir / "f.bin").string(), "-q"}), 0);
        // Adding the same file a second time still leaves exactly one file to extract.
        ASSERT_EQ(runAdd({"add", path.string(), (dir / "f.bin").string(), "-q"}), 0);
        Opened o;
        o.openFile(path);
        EXPECT_EQ(o.handle->GetType(), type);
        test::ScratchDir out;
        EXPECT_EQ(o.extract(out.path()), 1u);
        EXPECT_TRUE(filesBelow(out.path()).at("f.bin") == data);
    }
    // A password cannot be honoured by a text: refused, nothing written.
    EXPECT_EQ(runAdd({"add", (dir / "p.uue").string(), (dir / "f.bin").string(), "-p", "pw"}), 2);
    // A status of 2, and no file is created at all.
    EXPECT_FALSE(fs::exists(dir / "p.uue"));
}

} // namespace
} // namespace zev::texttest
