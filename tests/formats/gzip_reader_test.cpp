// Single-file archives: inner names, gzip members and trailers, the other three formats, and a
// tar inside any of them read straight from the decoder.
#include "tar_test_util.h"

#include "codecs/codec_engine.h"
#include "codecs/inflate.h"
#include "formats/archive_detect.h"
#include "formats/gzip_bzip2/single_file_archive.h"
#include "formats/tar/tar_reader.h"

#include <zlib.h>

#include <sys/stat.h>

namespace zev {
namespace {

using namespace formattest;

// One gzip member made by zlib, with the header fields a test asks for.
Bytes gzipMember(const Bytes &data, const char *name = nullptr, const char *comment = nullptr,
                 bool headerCrc = false, const std::string &extra = "")
{
    z_stream z{};
    EXPECT_EQ(deflateInit2(&z, 6, Z_DEFLATED, 31, 8, Z_DEFAULT_STRATEGY), Z_OK);
    gz_header header{};
    header.time = 1700000000;
    header.name = reinterpret_cast<Bytef *>(const_cast<char *>(name));
    header.comment = reinterpret_cast<Bytef *>(const_cast<char *>(comment));
    header.hcrc = headerCrc;
    if (!extra.empty()) {
        header.extra = reinterpret_cast<Bytef *>(const_cast<char *>(extra.data()));
        header.extra_len = static_cast<uInt>(extra.size());
    }
    deflateSetHeader(&z, &header);
    Bytes out(deflateBound(&z, static_cast<uLong>(data.size())) + 1024);
    z.next_in = const_cast<Bytef *>(data.data());
    z.avail_in = static_cast<uInt>(data.size());
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

Bytes concat(std::initializer_list<Bytes> parts)
{
    Bytes out;
    for (const Bytes &p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

TEST(InnerName, RulesByExtension)
{
    struct Case {
        const char16_t *path;
        std::uint32_t type;
        const char16_t *name;
    } cases[] = {
        {u"/x/backup.tgz", 3, u"backup.tar"},
        {u"notes.GZ", 3, u"notes"},
        {u"data", 3, u"data.out"},
        {u"archive.zip.gz", 3, u"archive.zip"},
        {u"dir/", 3, u"gzip.out"},
        {u"a.gzip", 3, u"a"},
        {u"x.bz2", 1, u"x"},
        {u"x.tbz", 1, u"x.tar"},
        {u"y.doc", 1, u"y.doc.out"},
        {u"s.tar.xz", 20, u"s.tar"},
        {u"s.txz", 20, u"s.tar"},
        {u"z.tzst", 21, u"z.tar"},
        {u"z.ZST", 21, u"z"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(InnerName(c.path, c.type), ZevString(c.name)) << ZevString(c.path).Utf8();
}

// Where the deflate data of a member end decides where its trailer and the next member are:
// the engine tells how much of what it was given it did not need, whatever the read sizes.
TEST(InflateWithTail, ReportsTheBytesAfterTheFinalBlock)
{
    const Bytes tail = bytesOf("TRAILER!and the next member");
    for (int level : {0, 1, 6, 9}) {
        for (const Bytes &data : {test::makeText(200000, 3), test::makeRandom(70000, 4), Bytes{}}) {
            z_stream z{};
            ASSERT_EQ(deflateInit2(&z, level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY), Z_OK);
            Bytes raw(deflateBound(&z, static_cast<uLong>(data.size())) + 64);
            z.next_in = const_cast<Bytef *>(data.data());
            z.avail_in = static_cast<uInt>(data.size());
            z.next_out = raw.data();
            z.avail_out = static_cast<uInt>(raw.size());
            ASSERT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
            raw.resize(z.total_out);
            deflateEnd(&z);
            const std::size_t deflateSize = raw.size();
            raw.insert(raw.end(), tail.begin(), tail.end());
            for (std::uint32_t chunk : {1u, 7u, 4096u, 1u << 20}) {
                struct Io {
                    const Bytes *in;
                    std::size_t pos = 0;
                    std::uint32_t chunk;
                    std::uint64_t out = 0;
                } io{&raw, 0, chunk};
                std::vector<std::uint64_t> work(CodecWorkSize(kDecoderCode + 8) / 8 + 1);
                std::uint32_t unused = 12345;
                const int result = InflateWithTail(
                    [](std::uint8_t *buffer, std::uint32_t size, void *user) -> std::uint32_t {
                        auto &s = *static_cast<Io *>(user);
                        const std::size_t n =
                            std::min<std::size_t>({size, s.chunk, s.in->size() - s.pos});
                        std::memcpy(buffer, s.in->data() + s.pos, n);
                        s.pos += n;
                        return static_cast<std::uint32_t>(n);
                    },
                    [](const std::uint8_t *, std::uint32_t size, void *user) {
                        static_cast<Io *>(user)->out += size;
                    },
                    work.data(), &io, 1, &unused);
                ASSERT_EQ(result, 0) << level << " " << chunk;
                EXPECT_EQ(io.out, data.size());
                EXPECT_EQ(io.pos - unused, deflateSize) << level << " " << chunk;
            }
        }
    }
}

TEST(SingleFileDetection, XzAndZstdByNameAndMagic)
{
    EXPECT_EQ(TypeFromExtension(u"a.tar.xz"), archive_type::kXz);
    EXPECT_EQ(TypeFromExtension(u"a.TXZ"), archive_type::kXz);
    EXPECT_EQ(TypeFromExtension(u"a.tar.zst"), archive_type::kZstd);
    EXPECT_EQ(TypeFromExtension(u"a.tzst"), archive_type::kZstd);
    const std::uint8_t xz[8] = {0xFD, '7', 'z', 'X', 'Z', 0, 0, 4};
    const std::uint8_t notXz[8] = {0xFD, '7', 'z', 'X', 'Z', 1, 0, 4};
    const std::uint8_t zstd[8] = {0x28, 0xB5, 0x2F, 0xFD, 0x24, 0, 0, 0};
    EXPECT_EQ(SignatureTest(xz, 8), archive_type::kXz);
    EXPECT_EQ(SignatureTest(notXz, 8), archive_type::kUnknown);
    EXPECT_EQ(SignatureTest(zstd, 8), archive_type::kZstd);
    EXPECT_EQ(SignatureTest(zstd, 3), archive_type::kUnknown);
}

class SingleFile : public ::testing::Test {
protected:
    Opened opened;
    test::ScratchDir dir;
};

TEST_F(SingleFile, GzipMembersAllDecodeWithTheirHeaderFields)
{
    const Bytes first = test::makeText(100000, 7);
    const Bytes second = test::makeBinary(70000, 8);
    const Bytes file = concat({gzipMember(first, "stored.txt", "a comment", true, "XY\2\0ab"),
                               gzipMember(second), gzipMember({})});
    opened.open(file, u"whatever.gz");
    EXPECT_EQ(opened.names(), std::vector<std::string>{"stored.txt"});
    ZevItem *item = opened.find(u"stored.txt");
    EXPECT_EQ(item->GetTime(kTimeLastWrite).ToUnixTime(), 1700000000);
    EXPECT_EQ(ZevString(item->GetComment()), ZevString(u"a comment"));
    EXPECT_EQ(opened.extract(dir.path()), 1u);
    EXPECT_EQ(test::readFile(dir / "stored.txt"), concat({first, second}));
    EXPECT_EQ(opened.recorder->count(op::kCrcCheck, 0), 1);
}

TEST_F(SingleFile, GzipCrcMismatchWarnsAndKeepsTheData)
{
    const Bytes data = test::makeText(5000);
    Bytes file = gzipMember(data);
    file[file.size() - 8] ^= 0xFF;
    test::ScratchDir in;
    opened.openAsFile(file, in / "bad.gz");
    opened.extract(dir.path());
    EXPECT_EQ(opened.recorder->count(op::kCrcCheck, err::kCheckFailed), 1);
    EXPECT_EQ(test::readFile(dir / "bad"), data);
}

TEST_F(SingleFile, GzipTrailerSizes)
{
    // Size 0 in the trailer stays unknown; a size far below the stored bytes belongs to larger
    // data (or to the last member only) and is not shown as the item's size.
    const Bytes random = test::makeRandom(200000);
    Bytes wrapped = gzipMember(random);
    for (int i = 4; i < 8; ++i)
        wrapped[wrapped.size() - 8 + i] = 0;
    wrapped[wrapped.size() - 4] = 100;
    struct Case {
        Bytes file;
        std::uint64_t size;
    } cases[] = {
        {gzipMember(random), random.size()},
        {gzipMember({}), 0},
        {wrapped, 0},
        {concat({gzipMember(random), gzipMember(bytesOf("tail"))}), 0},
    };
    for (const auto &c : cases) {
        Opened one;
        test::ScratchDir in;
        one.openAsFile(c.file, in / "s.gz");
        EXPECT_EQ(one.find(u"s")->GetUncompressedSize(), c.size);
    }
}

TEST_F(SingleFile, DamagedGzip)
{
    const Bytes good = gzipMember(test::makeText(20000));
    struct Case {
        Bytes file;
        int openCode;    // 0: opens
        int extractCode; // the item's result
    } cases[] = {
        {Bytes(good.begin(), good.begin() + 6), gzip_err::kNotGzip, 0},
        {Bytes(good.begin(), good.end() - 100), 0, err::kBadCode},
        {Bytes(good.begin(), good.end() - 4), 0, err::kBadCode},
    };
    cases[0].file[0] = 0x1F;
    for (auto &c : cases) {
        Opened one;
        test::ScratchDir in;
        try {
            one.openAsFile(c.file, in / "d.gz", 3);
            EXPECT_EQ(c.openCode, 0);
        } catch (const ZevException &e) {
            EXPECT_EQ(e.code, c.openCode);
            continue;
        }
        test::ScratchDir out;
        one.extract(out.path());
        EXPECT_EQ(one.recorder->results[(out / "d").string()], c.extractCode);
    }
    Bytes method = good;
    method[2] = 7;
    try {
        opened.open(method, u"m.gz", 3);
        ADD_FAILURE();
    } catch (const ZevException &e) {
        EXPECT_EQ(e.code, gzip_err::kUnsupportedMethod);
    }
}

TEST_F(SingleFile, WrongMagicIsReportedNotThrown)
{
    for (std::uint32_t type : {1u, 20u, 21u}) {
        Opened one;
        one.open(bytesOf("definitely not compressed"), u"x.bin", type);
        EXPECT_TRUE(one.names().empty());
        EXPECT_EQ(one.recorder->count(op::kLoadDirectory, err::kWrongFormat), 1);
    }
}

// A tar made in the test, compressed by a peer program when it is installed.
Bytes compressWith(const std::string &program, const Bytes &data, const test::ScratchDir &dir)
{
    test::writeFile(dir / "in", data);
    if (test::runCommand(program + " -c < '" + (dir / "in").string() + "' > '" +
                         (dir / "out").string() + "'") != 0)
        return {};
    return test::readFile(dir / "out");
}

TEST_F(SingleFile, TarInsideEveryFormatExtractsStreaming)
{
    Bytes tar;
    const Bytes big = test::makeBinary(300000, 11);
    addEntry(tar, {.name = "top/big.bin"}, std::string(big.begin(), big.end()));
    addEntry(tar, {.name = "top/small.txt"}, "small");
    addEntry(tar, {.name = "top/again", .linkName = "top/small.txt", .typeflag = '1'}, "");
    endArchive(tar);
    struct Case {
        const char *program;
        const char16_t *name;
    } cases[] = {
        {"gzip", u"t.tgz"}, {"bzip2", u"t.tar.bz2"}, {"xz", u"t.txz"}, {"zstd", u"t.tar.zst"}};
    for (const auto &c : cases) {
        if (!test::haveProgram(c.program))
            continue;
        test::ScratchDir work;
        const Bytes file = compressWith(c.program, tar, work);
        ASSERT_FALSE(file.empty()) << c.program;
        Opened one;
        one.open(file, c.name);
        EXPECT_EQ(one.handle->GetType(), 4u) << c.program;
        // Small enough to be kept decoded by the scan: read as a plain tar, decoded once.
        EXPECT_FALSE(one.handle->GetFlags() & archive_flag::kSequentialOnly);
        EXPECT_EQ(one.names(),
                  (std::vector<std::string>{"top/", "top/again", "top/big.bin", "top/small.txt"}));
        test::ScratchDir out;
        EXPECT_EQ(one.extract(out.path()), 3u) << c.program;
        const auto files = filesBelow(out.path());
        EXPECT_EQ(files.at("top/big.bin"), big) << c.program;
        EXPECT_EQ(files.at("top/again"), bytesOf("small")) << c.program;
        // An archive dropped before its data are read stops its decoding thread.
        Opened dropped;
        dropped.open(file, c.name);
        // A cancel in the middle ends the walk (and its thread) with 4.
        Opened cancelled;
        cancelled.recorder->cancelAtItem = 1;
        cancelled.open(file, c.name);
        test::ScratchDir partial;
        try {
            cancelled.extract(partial.path());
            ADD_FAILURE() << c.program;
        } catch (const ZevException &e) {
            EXPECT_EQ(e.code, err::kCancelled);
        }
        EXPECT_LT(filesBelow(partial.path()).size(), 3u);
        // Opened to be read once, the archive is listed by the extraction itself: one decoding,
        // the same files, and the whole listing afterwards.
        Opened once;
        once.openFlags = open_flag::kReadOnce;
        once.open(file, c.name);
        EXPECT_TRUE(once.handle->GetFlags() & archive_flag::kListsWhileWalking) << c.program;
        EXPECT_TRUE(once.names().empty()) << c.program;
        test::ScratchDir onePass;
        EXPECT_EQ(once.extract(onePass.path()), 3u) << c.program;
        EXPECT_EQ(filesBelow(onePass.path()), files) << c.program;
        EXPECT_FALSE(once.handle->GetFlags() & archive_flag::kListsWhileWalking) << c.program;
        EXPECT_EQ(once.names(),
                  (std::vector<std::string>{"top/", "top/again", "top/big.bin", "top/small.txt"}))
            << c.program;
        // Opened to be listed only, it keeps no decoded copy (and so is sequential-only).
        Opened listed;
        listed.openFlags = open_flag::kListOnly;
        listed.open(file, c.name);
        EXPECT_TRUE(listed.handle->GetFlags() & archive_flag::kSequentialOnly) << c.program;
        EXPECT_EQ(listed.names(), once.names()) << c.program;
    }
}

// Past the limit of what the scan keeps, entries come from a second decoding, in archive order,
// each readable while the walk stands at it (and a hard link from a decoding of its own).
TEST_F(SingleFile, ALargeCompressedTarIsWalkedInArchiveOrder)
{
    if (!test::haveProgram("gzip"))
        GTEST_SKIP() << "gzip is not installed";
    Bytes tar;
    const Bytes big = test::makeBinary(300000, 12);
    addEntry(tar, {.name = "top/big.bin"}, std::string(big.begin(), big.end()));
    addEntry(tar, {.name = "top/small.txt"}, "small");
    addEntry(tar, {.name = "top/again", .linkName = "top/small.txt", .typeflag = '1'}, "");
    endArchive(tar);
    test::ScratchDir work;
    const Bytes file = compressWith("gzip", tar, work);
    auto root = CreateRootObject(0, u"walk");
    auto context = CreateArchiveContext(root.get());
    ZevPtr<ZevArchiveBase> reader = CreateCompressedReader(root.get(), 3);
    auto *compressed = static_cast<ZevCompressedTarArchive *>(reader.get());
    compressed->SetDecodedCopyLimit(0);
    ZevPtr<ZevMemoryStream> stream = CreateMemoryStream(file);
    reader->AttachStream(context.get(), stream.get(), true);
    EXPECT_FALSE(compressed->HoldsDecodedCopy());
    EXPECT_TRUE(reader->GetFlags() & archive_flag::kSequentialOnly);
    struct Walk {
        ZevArchiveBase *reader;
        ZevArchiveContext *context;
        std::vector<std::pair<std::string, Bytes>> seen;
    } walk{reader.get(), context.get(), {}};
    reader->ReadSequentially(
        context.get(),
        [](void *user, ZevItem *item) -> std::int32_t {
            auto *w = static_cast<Walk *>(user);
            ZevString name;
            item->GetName(name, 0, true);
            Bytes data;
            if (!(item->GetProperties() & item_prop::kFolder)) {
                ZevPtr<ZevStream> in;
                w->reader->OpenItemStream(in, w->context, item, 0);
                std::uint8_t buffer[65536];
                while (const std::uint32_t n = in->Read(buffer, sizeof buffer))
                    data.insert(data.end(), buffer, buffer + n);
            }
            w->seen.emplace_back(name.Utf8(), std::move(data));
            return 0;
        },
        &walk, 0);
    ASSERT_EQ(walk.seen.size(), 3u);
    EXPECT_EQ(walk.seen[0].first, "top/big.bin");
    EXPECT_EQ(walk.seen[0].second, big);
    EXPECT_EQ(walk.seen[1].second, bytesOf("small"));
    EXPECT_EQ(walk.seen[2].first, "top/again");
    EXPECT_EQ(walk.seen[2].second, bytesOf("small"));
    // Outside a walk, entries in archive order continue one decoding, and one behind starts a
    // new one.
    for (const char16_t *name : {u"top/big.bin", u"top/small.txt", u"top/big.bin"}) {
        ZevItem *item = reader->FindItem(name, item_kind::kAll);
        ASSERT_NE(item, nullptr);
        ZevPtr<ZevStream> in;
        reader->OpenItemStream(in, context.get(), item, 0);
        Bytes data;
        std::uint8_t buffer[65536];
        while (const std::uint32_t n = in->Read(buffer, sizeof buffer))
            data.insert(data.end(), buffer, buffer + n);
        EXPECT_EQ(data, name == std::u16string_view(u"top/small.txt") ? bytesOf("small") : big);
    }
}

// Walked that way, folders (also one the archive names after its contents) are made before
// what they hold and keep their times, which the files written into them do not undo.
// The two ways a compressed tar is extracted in one decoding pass: read as one too large to
// keep decoded in memory (listed first, then walked), or listed by the extraction itself.
enum class OnePass { TooLargeToKeep, ListedOnTheWay };

// A gzip tar extracted in one decoding pass into `work`/extracted, which it returns; `pattern`
// chooses what to extract, which must give `count` items, all without error, and `files`.
std::filesystem::path extractInOnePass(OnePass how, const test::ScratchDir &work,
                                       const char16_t *pattern, std::uint32_t count,
                                       const std::map<std::string, Bytes> &files)
{
    SCOPED_TRACE(how == OnePass::TooLargeToKeep ? "too large to keep" : "listed on the way");
    const std::filesystem::path out = work / "extracted";
    Bytes tar;
    addEntry(tar, {.name = "dir/", .mode = 0755, .mtime = 1000000000, .typeflag = '5'}, "");
    addEntry(tar, {.name = "dir/sub/", .mode = 0755, .mtime = 1100000000, .typeflag = '5'}, "");
    addEntry(tar, {.name = "dir/sub/f.txt"}, "deep");
    addEntry(tar, {.name = "dir/g.txt"}, "shallow");
    addEntry(tar, {.name = "late/x.txt"}, "before its folder");
    addEntry(tar, {.name = "late/", .mode = 0755, .mtime = 1200000000, .typeflag = '5'}, "");
    addEntry(tar, {.name = "empty/", .mode = 0755, .mtime = 1300000000, .typeflag = '5'}, "");
    endArchive(tar);
    const Bytes file = compressWith("gzip", tar, work);
    auto root = CreateRootObject(0, u"walk");
    auto context = CreateArchiveContext(root.get());
    auto recorder = ZevMake<Recorder>();
    context->AddProgressListener(recorder.get());
    ZevPtr<ZevArchiveBase> reader = CreateCompressedReader(root.get(), 3);
    auto *compressed = static_cast<ZevCompressedTarArchive *>(reader.get());
    if (how == OnePass::TooLargeToKeep)
        compressed->SetDecodedCopyLimit(0);
    else
        compressed->ListWhileWalking();
    ZevPtr<ZevMemoryStream> stream = CreateMemoryStream(file);
    reader->AttachStream(context.get(), stream.get(), true);
    EXPECT_TRUE(reader->GetFlags() & archive_flag::kSequentialOnly);
    EXPECT_EQ((reader->GetFlags() & archive_flag::kListsWhileWalking) != 0,
              how == OnePass::ListedOnTheWay);
    const ZevString destination = ZevString::FromUtf8(out.string());
    EXPECT_EQ(ExtractItems(reader.get(), context.get(), pattern, destination.c_str(), nullptr,
                           nullptr, nullptr, extract_flag::kKeepFolders | extract_flag::kRecursive),
              count);
    context->RemoveProgressListener(recorder.get());
    for (const auto &[path, result] : recorder->results)
        EXPECT_EQ(result, 0) << path;
    EXPECT_EQ(filesBelow(out), files);
    return out;
}

TEST_F(SingleFile, ALargeCompressedTarKeepsItsFolderTimes)
{
    if (!test::haveProgram("gzip"))
        GTEST_SKIP() << "gzip is not installed";
    for (const OnePass how : {OnePass::TooLargeToKeep, OnePass::ListedOnTheWay}) {
        test::ScratchDir work;
        const std::filesystem::path out =
            extractInOnePass(how, work, u"*", 7u,
                             {{"dir/g.txt", bytesOf("shallow")},
                              {"dir/sub/f.txt", bytesOf("deep")},
                              {"late/x.txt", bytesOf("before its folder")}});
        for (const auto &[folder, time] :
             {std::pair{"dir", 1000000000}, std::pair{"dir/sub", 1100000000},
              std::pair{"late", 1200000000}, std::pair{"empty", 1300000000}}) {
            struct stat status {};
            ASSERT_EQ(::stat((out / folder).c_str(), &status), 0) << folder;
            EXPECT_EQ(status.st_mtime, time) << folder;
        }
    }
}

TEST_F(SingleFile, AFolderChosenInALargeCompressedTarBringsItsContents)
{
    if (!test::haveProgram("gzip"))
        GTEST_SKIP() << "gzip is not installed";
    // Listed on the way, a narrower choice needs the whole listing first: it is made by a walk
    // that takes nothing.
    for (const OnePass how : {OnePass::TooLargeToKeep, OnePass::ListedOnTheWay}) {
        test::ScratchDir work;
        extractInOnePass(how, work, u"dir/", 4u,
                         {{"dir/g.txt", bytesOf("shallow")}, {"dir/sub/f.txt", bytesOf("deep")}});
    }
}

// Listed while it is extracted, an archive gives what a listing made first gives: a later entry
// of a name replaces the earlier one already written (also a read-only one), whatever the
// overwrite mode, while a file that was there before is kept as that mode says; hard links
// get their target's data; damage ends the walk with what came before it extracted and the
// listing's end reporting the damage.
TEST_F(SingleFile, AnArchiveListedWhileExtractedGivesWhatAListingFirstWould)
{
    if (!test::haveProgram("gzip"))
        GTEST_SKIP() << "gzip is not installed";
    Bytes tar;
    addEntry(tar, {.name = "a.txt"}, "first");
    addEntry(tar, {.name = "ro.txt", .mode = 0444}, "old");
    addEntry(tar, {.name = "t.txt"}, "target");
    addEntry(tar, {.name = "l1", .linkName = "t.txt", .typeflag = '1'}, "");
    addEntry(tar, {.name = "a.txt"}, "second");
    addEntry(tar, {.name = "ro.txt", .mode = 0444}, "new");
    addEntry(tar, {.name = "there.txt"}, "from the archive");
    addEntry(tar, {.name = "l2", .linkName = "t.txt", .typeflag = '1'}, "");
    const Bytes noise = test::makeBinary(60000, 3);
    addEntry(tar, {.name = "z.bin"}, std::string(noise.begin(), noise.end()));
    endArchive(tar);
    test::ScratchDir work;
    const Bytes file = compressWith("gzip", tar, work);
    const std::map<std::string, Bytes> expected{{"a.txt", bytesOf("second")},
                                                {"ro.txt", bytesOf("new")},
                                                {"t.txt", bytesOf("target")},
                                                {"l1", bytesOf("target")},
                                                {"l2", bytesOf("target")},
                                                {"there.txt", bytesOf("mine")},
                                                {"z.bin", noise}};
    for (const std::uint32_t mode : {kOverwriteSkip, kOverwriteAsk}) {
        SCOPED_TRACE(mode);
        Opened once;
        once.openFlags = open_flag::kReadOnce;
        once.open(file, u"t.tar.gz");
        const std::filesystem::path out = work / ("out" + std::to_string(mode));
        std::filesystem::create_directories(out);
        test::writeFile(out / "there.txt", bytesOf("mine"));
        auto options = CreateArchiveOptions(once.handle->GetType());
        options->SetOverwriteMode(mode);
        const ZevString destination = ZevString::FromUtf8(out.string());
        EXPECT_EQ(once.handle->Extract(once.context.get(), u"*", destination.c_str(), nullptr,
                                       options.get(), nullptr,
                                       extract_flag::kKeepFolders | extract_flag::kRecursive),
                  8u);
        EXPECT_EQ(filesBelow(out), expected);
        EXPECT_NE(once.recorder->results[(out / "there.txt").string()], 0);
        EXPECT_EQ(once.names(), (std::vector<std::string>{"a.txt", "l1", "l2", "ro.txt", "t.txt",
                                                          "there.txt", "z.bin"}));
    }
    // Cut inside the data of the last entry: the earlier ones are extracted, and the end of the
    // listing, reported during the extraction, carries the damage.
    Bytes cut = file;
    cut.resize(cut.size() - 1000);
    Opened damaged;
    damaged.openFlags = open_flag::kReadOnce;
    damaged.open(cut, u"t.tar.gz");
    test::ScratchDir out;
    damaged.extract(out.path());
    auto partial = filesBelow(out.path());
    EXPECT_NE(damaged.recorder->results[(out / "z.bin").string()], 0);
    partial.erase("z.bin"); // what could be decoded of it is kept, as always
    auto before = expected;
    before.erase("z.bin");
    before["there.txt"] = bytesOf("from the archive");
    EXPECT_EQ(partial, before);
    int listingFailures = 0;
    for (const auto &[operation, result] : damaged.recorder->ends)
        listingFailures += operation == op::kLoadDirectory && result != 0;
    EXPECT_EQ(listingFailures, 1);
}

TEST_F(SingleFile, CompressedNonTarShowsItsOneItem)
{
    const Bytes data = test::makeText(3000);
    test::ScratchDir in;
    opened.openAsFile(gzipMember(data), in / "notes.txt.gz");
    EXPECT_EQ(opened.handle->GetType(), 3u);
    EXPECT_EQ(opened.names(), std::vector<std::string>{"notes.txt"});
    opened.extract(dir.path());
    EXPECT_EQ(test::readFile(dir / "notes.txt"), data);
}

TEST(DecodingPipe, ErrorsComeAfterTheDataBeforeThem)
{
    Bytes file = gzipMember(test::makeText(400000));
    file.resize(file.size() - 50);
    ZevPtr<ZevMemoryStream> source = CreateMemoryStream(file);
    ZevPtr<ZevStream> pipe = CreateDecodingPipe(CreateGzipDecoder(source.get()).get());
    std::vector<std::uint8_t> buffer(65536);
    std::uint64_t total = 0;
    try {
        for (std::uint32_t n; (n = pipe->Read(buffer.data(), 65536)) != 0;)
            total += n;
        ADD_FAILURE();
    } catch (const ZevException &e) {
        EXPECT_EQ(e.code, err::kBadCode);
    }
    EXPECT_GT(total, 300000u);
}

} // namespace
} // namespace zev
