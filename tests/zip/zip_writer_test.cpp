// The ZIP writer: every method round-trips through our reader on seekable and forward-only
// outputs, the store fallback, empty entries and folders, one-pass sources, traditional
// encryption, raw copies that keep the old bytes, ZIP64 by count, and cancel and failure rolling
// the output back.
#include "zip/zip_test_util.h"
#include "zip/zip_writer.h"

#include "codecs/crc32.h"
#include "io/file_system.h"
#include "io/filter.h"

#include <sys/stat.h>

namespace zev::ziptest {
namespace {

// A stream that hides seeking and the position from its users (a pipe, a socket).
class ForwardOnly final : public ZevFilter {
public:
    explicit ForwardOnly(ZevStream *inner) : ZevFilter(inner) {}
    // Clears the seek, tell, reopen and readable bits, so a writer that checks capabilities sees
    // an output it can only append to. It cannot read back or reposition, and every byte still
    // lands in the wrapped stream.
    std::uint32_t GetCapabilities(ZevStat *record) override
    {
        return RequireInner().GetCapabilities(record) &
               ~(cap::kSeekable | cap::kTell | cap::kReopenable | cap::kReadable);
    }
    // Passes reads through unchanged. Only the capability mask says the stream is not readable.
    std::uint32_t Read(void *buffer, std::uint32_t count) override
    {
        return RequireInner().Read(buffer, count);
    }
    // Any seek throws kBadSeek. If the writer tried to go back and patch a header it wrote
    // earlier, the test would fail instead of passing quietly.
    std::uint64_t Seek(std::int64_t, int, std::int32_t) override
    {
        throw ZevException(err::kBadSeek);
    }
};

// A source that cannot be rewound.
class OneWaySource final : public ZevFilter {
public:
    explicit OneWaySource(ZevStream *inner) : ZevFilter(inner) {}
    // Only the seek and reopen bits are removed; read and tell stay. The writer can take the data
    // in one pass but cannot rewind the source for a second one.
    std::uint32_t GetCapabilities(ZevStat *record) override
    {
        return RequireInner().GetCapabilities(record) & ~(cap::kSeekable | cap::kReopenable);
    }
};

// The Unix mode goes into the high 16 bits of the attributes, the way ZIP external attributes
// carry it. 0100644 is a regular file, 040755 a directory and 0120777 a symbolic link. The write
// time is fixed, so repeated runs give identical bytes, which the multi-thread test compares.
ZevStat fileRecord(const std::string &name, std::uint64_t size, std::uint32_t mode = 0100644)
{
    ZevStat record;
    record.SetMask(0);
    record.SetName(ZevString::FromUtf8(name));
    record.SetAttributes(mode << 16);
    record.SetSize(size);
    record.SetTime(kTimeLastWrite, ZevTime::FromUnixTime(1700000000));
    return record;
}

// Members are built in declaration order, and the context is created from root.get(), so root must
// stay declared first. The writer is made in the constructor body, after all three exist.
struct Written {
    ZevPtr<ZevRootObject> root = CreateRootObject(0, u"writer");
    ZevPtr<ZevArchiveContext> context = CreateArchiveContext(root.get());
    ZevPtr<ZevMemoryStream> out = CreateMemoryStream();
    ZevPtr<zip::ZevZipWriter> writer;

    // Either way the bytes end up in `out`, so finish() reads them back the same way for both
    // output kinds.
    explicit Written(bool seekable = true)
    {
        writer = ZevMake<zip::ZevZipWriter>(context.get(), root.get());
        if (seekable)
            writer->Begin(out.get());
        else
            writer->Begin(ZevMake<ForwardOnly>(out.get()).get());
    }
    // The record's size is always data.size(). The returned item is the writer's own, so tests can
    // read its method, sizes and flags as soon as AddEntry returns.
    ZevZipItem &add(const std::string &name, const Bytes &data,
                    const zip::ZipEntrySettings &settings, bool oneWay = false)
    {
        ZevPtr<ZevStream> source(CreateMemoryStream(data).get());
        if (oneWay)
            source = ZevPtr<ZevStream>(ZevMake<OneWaySource>(source.get()).get());
        return writer->AddEntry(fileRecord(name, data.size()), source.get(), settings);
    }
    // Writes the central directory once and returns everything written. Tests that need the
    // archive a second time read out->Bytes() instead of calling this again.
    Bytes finish()
    {
        writer->WriteDirectory(false);
        return out->Bytes();
    }
};

// method holds the ZIP method number (0 store, 8 deflate, 9 deflate64, 12 bzip2); level is passed
// through unchanged. label only names the case in failure traces.
struct MethodCase {
    const char *label;
    std::uint16_t method;
    std::uint32_t level;
};

const MethodCase kMethods[] = {
    {"store", 0, 0},     {"deflate-1", 8, 1},    {"deflate-6", 8, 6},    {"deflate-9", 8, 9},
    {"deflate64", 9, 5}, {"method10-1k", 10, 1}, {"method10-4k", 10, 9}, {"bzip2", 12, 9},
};

// 8 methods × 2 output kinds × 2 source kinds give 32 separate archives, each built by its own
// Written.
TEST(ZipWriter, EveryMethodRoundTripsOnSeekableAndForwardOnlyOutputs)
{
    const std::map<std::string, Bytes> files = {
        {"text.txt", test::makeText(200000)},
        {"binary.bin", test::makeBinary(70000)},
        {"small.txt", bytesOf("a few bytes\n")},
    };
    for (const auto &m : kMethods) {
        for (bool seekable : {true, false}) {
            for (bool oneWay : {false, true}) {
                // For example "deflate-6 forward one-pass", so a failure names the exact
                // combination.
                SCOPED_TRACE(std::string(m.label) + (seekable ? " seekable" : " forward") +
                             (oneWay ? " one-pass" : ""));
                Written w(seekable);
                zip::ZipEntrySettings settings;
                settings.method = m.method;
                settings.level = m.level;
                for (const auto &[name, data] : files)
                    w.add(name, data, settings, oneWay);
                Opened opened;
                opened.open(w.finish());
                test::ScratchDir dir;
                // extract returns the number of files written. filesBelow compares names and
                // contents of the whole tree, so an extra, missing or altered file fails too.
                EXPECT_EQ(opened.extract(dir.path()), files.size());
                EXPECT_EQ(filesBelow(dir.path()), files);
                const auto &text = w.writer->Entries().front();
                EXPECT_EQ(text->Method(), m.method);
                if (m.method != 0) {
                    EXPECT_LT(text->GetCompressedSize(), 200000u / 2);
                }
                // Bit 3 (0x08) is the data-descriptor flag. It is expected exactly when the source
                // is one-pass, whatever the output kind, so a forward-only output with a
                // rewindable source still gets sizes in its local header.
                EXPECT_EQ((text->Flags() & 0x08) != 0, oneWay);
            }
        }
    }
}

TEST(ZipWriter, IncompressibleDataIsStoredAndEmptyEntriesHaveNoData)
{
    Written w;
    zip::ZipEntrySettings settings;
    const Bytes random = test::makeRandom(50000);
    // 50000 random bytes with default settings. The checks below show the writer fell back to
    // store.
    auto &stored = w.add("random.bin", random, settings);
    auto &empty = w.add("empty.txt", {}, settings);
    ZevStat folder = fileRecord("folder/", 0, 040755);
    // A folder has no source at all; the trailing slash and the 040755 mode mark it.
    auto &dir = w.writer->AddEntry(folder, nullptr, settings);
    EXPECT_EQ(stored.Method(), 0);
    // Stored data costs nothing extra: the compressed size equals the 50000 input bytes exactly.
    EXPECT_EQ(stored.GetCompressedSize(), random.size());
    EXPECT_EQ(empty.Method(), 0);
    EXPECT_EQ(empty.GetCompressedSize(), 0u);
    EXPECT_EQ(dir.Method(), 0);
    // 20 is version 2.0. The high byte of version-made-by is the host system, and 3 is Unix.
    EXPECT_EQ(dir.VersionNeeded(), 20);
    EXPECT_EQ(dir.VersionMadeBy() >> 8, 3);
    // The mode set by fileRecord comes back unchanged in the high half of the external attributes.
    EXPECT_EQ(dir.ExternalAttributes() >> 16, 040755u);
    // 30-byte header, the name and the 9-byte timestamp field: nothing else.
    EXPECT_EQ(dir.LocalHeaderOffset() - empty.LocalHeaderOffset(), 30u + 9 + 9);
    Opened opened;
    opened.open(w.finish());
    auto names = opened.names();
    // Sorted so the check does not depend on the order in which names() lists entries.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"empty.txt", "folder/", "random.bin"}));
}

TEST(ZipWriter, TraditionalEncryptionTakesThePasswordFromTheListener)
{
    for (bool oneWay : {false, true}) {
        SCOPED_TRACE(oneWay ? "one-pass" : "rewindable");
        Written w;
        // The password comes only from the context's listener; the settings carry just the cipher
        // number.
        auto password = ZevMake<FixedPassword>("secret");
        w.context->SetPasswordListener(password.get());
        zip::ZipEntrySettings settings;
        settings.encryption = 1;
        const Bytes text = test::makeText(30000);
        auto &entry = w.add("secret.txt", text, settings, oneWay);
        // Bit 0 of the flags marks the entry as encrypted.
        EXPECT_EQ(entry.Flags() & 1, 1);
        // Both headers count the 12-byte encryption header in the compressed size.
        Opened wrong("wrong");
        // The wrong-password reader's extract result is ignored. All that counts is that no file
        // appears.
        wrong.open(w.finish());
        test::ScratchDir bad;
        wrong.extract(bad.path());
        EXPECT_TRUE(filesBelow(bad.path()).empty());
        Opened right("secret");
        // The output already holds the finished archive, so the second reader opens the same
        // bytes.
        right.open(w.out->Bytes());
        test::ScratchDir good;
        EXPECT_EQ(right.extract(good.path()), 1u);
        EXPECT_EQ(filesBelow(good.path()).at("secret.txt"), text);
    }
}

TEST(ZipWriter, AesEntriesCarryTheirFieldAndKeepTheCrcOnlyWhenShort)
{
    // Both AES key sizes run with rewindable and one-pass sources.
    for (std::uint32_t cipher : {zip::kEncryptAes128, zip::kEncryptAes256}) {
        for (bool oneWay : {false, true}) {
            SCOPED_TRACE(std::to_string(cipher) + (oneWay ? " one-pass" : ""));
            Written w;
            auto password = ZevMake<FixedPassword>("secret");
            w.context->SetPasswordListener(password.get());
            zip::ZipEntrySettings settings;
            settings.encryption = cipher;
            const Bytes text = test::makeText(30000);
            const Bytes tiny = bytesOf("nineteen bytes long");
            auto &big = w.add("big.txt", text, settings, oneWay);
            auto &small = w.add("tiny.txt", tiny, settings, oneWay);
            // 99 is the AES marker method; the real method, deflate, is kept apart in RealMethod.
            EXPECT_EQ(big.Method(), 99);
            EXPECT_EQ(big.RealMethod(), 8);
            EXPECT_EQ(big.Crc(), 0u); // AE-2
            // 51 is version 5.1, which AES entries require.
            EXPECT_EQ(big.VersionNeeded(), 51);
            // The tiny entry is 19 bytes. The 30000-byte entry has CRC 0 for both source kinds, so
            // the CRC is kept only for short data read from a source that can be rewound.
            EXPECT_EQ(small.Crc() != 0, !oneWay); // AE-1 when the size is known in advance
            Opened right("secret");
            right.open(w.finish());
            test::ScratchDir good;
            EXPECT_EQ(right.extract(good.path()), 2u);
            EXPECT_EQ(filesBelow(good.path()).at("big.txt"), text);
            EXPECT_EQ(filesBelow(good.path()).at("tiny.txt"), tiny);
            // With the wrong password, neither AES entry may produce a file.
            Opened wrong("wrong");
            wrong.open(w.out->Bytes());
            test::ScratchDir bad;
            wrong.extract(bad.path());
            EXPECT_TRUE(filesBelow(bad.path()).empty());
        }
    }
}

TEST(ZipWriter, WithoutPasswordTheEntryIsWrittenPlainAndCancelStops)
{
    Written w;
    zip::ZipEntrySettings settings;
    settings.encryption = 1;
    // No listener is set yet, so encryption is requested but the entry goes in unencrypted, with
    // bit 0 clear.
    auto &plain = w.add("a.txt", bytesOf("plain"), settings);
    EXPECT_EQ(plain.Flags() & 1, 0);

    class Cancel final : public ZevImpl<ZevPasswordListener> {
    public:
        std::int32_t GetPassword(ZevObject *, const char16_t *, std::int32_t, std::int32_t,
                                 std::int32_t, ZevBuffer &, void *) override
        {
            return kAnswerCancel;
        }
    };
    auto cancel = ZevMake<Cancel>();
    w.context->SetPasswordListener(cancel.get());
    // The listener answers cancel, so AddEntry must throw kCancelled. Reaching FAIL means nothing
    // was thrown.
    try {
        w.add("b.txt", bytesOf("never"), settings);
        FAIL() << "no cancel";
    } catch (const ZevException &e) {
        EXPECT_EQ(e.code, err::kCancelled);
    }
}

TEST(ZipWriter, AFailingEntryIsCutBackAndTheArchiveStaysValid)
{
    Written w;
    zip::ZipEntrySettings settings;
    w.add("kept.txt", bytesOf("kept\n"), settings);
    const std::uint64_t end = w.writer->Position();
    settings.method = 6; // no encoder
    EXPECT_THROW(w.add("bad.txt", bytesOf("x"), settings), ZevException);
    // Both the writer's position and the real output length return to the end of kept.txt. The
    // partial bad entry is gone from the bytes, not just hidden.
    EXPECT_EQ(w.writer->Position(), end);
    EXPECT_EQ(w.out->Bytes().size(), end);
    Opened opened;
    opened.open(w.finish());
    // Only kept.txt is in the directory.
    EXPECT_EQ(opened.names(), std::vector<std::string>{"kept.txt"});
}

TEST(ZipWriter, NamesGoIn850WhenTheyFitElseUtf8WithBit11)
{
    Written w;
    zip::ZipEntrySettings settings;
    // This name fits code page 850, so bit 11 (0x800) stays clear. The Japanese name does not fit
    // and goes in as UTF-8 with bit 11 set.
    auto &latin = w.add("Ölfässer.txt", bytesOf("1"), settings);
    auto &japanese = w.add("日本語.txt", bytesOf("2"), settings);
    EXPECT_EQ(latin.Flags() & 0x800, 0);
    EXPECT_EQ(japanese.Flags() & 0x800, 0x800);
    const Bytes bytes = w.finish();
    // The search runs over the whole archive, so it matches the name in a local or a central
    // header.
    const std::string raw(bytes.begin(), bytes.end());
    EXPECT_NE(raw.find("\x99lf\x84sser.txt"), std::string::npos); // IBM 850 bytes
    EXPECT_NE(raw.find("日本語.txt"), std::string::npos);
    Opened opened;
    opened.open(bytes);
    // The reader decodes both encodings back to the same UTF-8 names, in the order they were
    // added.
    EXPECT_EQ(opened.names(), (std::vector<std::string>{"Ölfässer.txt", "日本語.txt"}));
}

TEST(ZipWriter, SymbolicLinksAreStoredAsTheirText)
{
    Written w;
    ZevStat link = fileRecord("link", 0, 0120777);
    link.SetLinkType(kLinkSymbolic);
    link.SetLinkTarget(u"target/file.txt");
    // There is no source stream; the data is the link target taken from the record.
    auto &entry = w.writer->AddEntry(link, nullptr, {});
    EXPECT_EQ(entry.Method(), 0);
    EXPECT_EQ(entry.ExternalAttributes() >> 16, 0120777u);
    // "target/file.txt" is 15 bytes, and its CRC below confirms the target text is the entry's
    // data.
    EXPECT_EQ(entry.GetUncompressedSize(), 15u);
    Opened opened;
    opened.open(w.finish());
    ZevItem *item = opened.handle->FindItem(u"link", item_kind::kAll);
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(item->GetCRC(), crcOf(bytesOf("target/file.txt")));
}

// Reads the local header and data of every entry of `bytes` as (name -> the bytes from the
// local signature to the end of the data).
std::map<std::string, Bytes> localRecords(const Bytes &bytes)
{
    Opened opened;
    opened.open(bytes);
    std::map<std::string, Bytes> out;
    ZevPtr<ZevItemEnumerator> items;
    opened.handle->Enumerate(items, item_kind::kAll, true, 0);
    while (items->HasNext()) {
        auto *entry = zip::ZevZipArchive::EntryOf(items->Next());
        ZevString name;
        entry->GetName(name, 0, true);
        // Fields are little-endian: the name length is at offset 26 and the extra length at 28 of
        // the 30-byte local header.
        const std::size_t at = entry->LocalHeaderOffset();
        const std::size_t nameLength = bytes[at + 26] | bytes[at + 27] << 8;
        const std::size_t extraLength = bytes[at + 28] | bytes[at + 29] << 8;
        // The slice runs from the signature to the end of the data. A data descriptor after the
        // data, if present, is not included.
        const std::size_t length = 30 + nameLength + extraLength + entry->GetCompressedSize();
        out[name.Utf8()] = Bytes(bytes.begin() + at, bytes.begin() + at + length);
    }
    return out;
}

TEST(ZipWriter, RawCopiesKeepLocalHeadersExtraBlocksAndData)
{
    // Entries made by another program, with their own local extra blocks.
    ZipBuilder builder;
    for (const char *name : {"one.txt", "two.txt", "three.txt"}) {
        Entry e;
        e.name = name;
        e.data = bytesOf(std::string("contents of ") + name);
        // 0x5455 is the extended-timestamp block. Local and central copies differ (9 against 5
        // data bytes), so a local header rebuilt from the central one would not match byte for
        // byte.
        e.localExtra = extraField(0x5455, {3, 1, 2, 3, 4, 5, 6, 7, 8});
        e.centralExtra = extraField(0x5455, {3, 1, 2, 3, 4});
        builder.entries.push_back(e);
    }
    const Bytes original = builder.build();
    Opened old;
    old.open(original);
    Written w;
    // Only the first and third entries are copied, so three.txt lands at a new offset. The
    // comparison is per record, not by position.
    for (const char *name : {"one.txt", "three.txt"}) {
        auto *entry = zip::ZevZipArchive::EntryOf(
            old.handle->FindItem(ZevString::FromUtf8(name).c_str(), item_kind::kAll));
        w.writer->CopyEntry(old.zip(), *entry, ZevString());
    }
    const Bytes rewritten = w.finish();
    const auto before = localRecords(original);
    const auto after = localRecords(rewritten);
    ASSERT_EQ(after.size(), 2u);
    // Header, local extra block and data are all identical to the original.
    EXPECT_EQ(after.at("one.txt"), before.at("one.txt"));
    EXPECT_EQ(after.at("three.txt"), before.at("three.txt"));
    Opened reread;
    reread.open(rewritten);
    test::ScratchDir dir;
    EXPECT_EQ(reread.extract(dir.path()), 2u);
}

// 70000 entries exceed 65535, the largest count the classic end record's 16-bit field can hold.
TEST(ZipWriter, ZipRecordsAppearWithTheEntryCount)
{
    Written w;
    zip::ZipEntrySettings settings;
    settings.method = 0;
    // Empty stored entries with no source keep this large archive small.
    for (int i = 0; i < 70000; ++i)
        w.writer->AddEntry(fileRecord("f" + std::to_string(i), 0), nullptr, settings);
    const Bytes bytes = w.finish();
    // The ZIP64 end record and locator stand before the end record.
    const std::size_t end = bytes.size() - 22;
    EXPECT_EQ(bytes[end - 20], 0x50);
    EXPECT_EQ(bytes[end - 19], 0x4B);
    EXPECT_EQ(bytes[end - 18], 0x06);
    EXPECT_EQ(bytes[end - 17], 0x07);
    Opened opened;
    opened.open(bytes);
    // The reader must take the count from the ZIP64 records to reach 70000.
    EXPECT_EQ(opened.handle->Count(item_kind::kAll, true), 70000u);
}

// Names of the entries begun and ended, in order, with the end's result.
class EntryTranscript final : public ZevImpl<ZevProgressListener> {
public:
    // Each begin line records the operation, text and total, so a different announced size or
    // order shows up when transcripts are compared.
    std::int32_t OnBegin(ZevObject *, ZevObject *, std::int32_t operation, const char16_t *text,
                         std::uint64_t total) override
    {
        lines.push_back("begin " + std::to_string(operation) + " " + ZevString(text).Utf8() + " " +
                        std::to_string(total));
        return 0;
    }
    // Progress calls are left out of the transcript; only begin and end lines are compared.
    std::int32_t OnProgress(ZevObject *, ZevObject *, std::int32_t, const char16_t *, std::uint64_t,
                            std::uint64_t) override
    {
        return 0;
    }
    std::int32_t OnEnd(ZevObject *, ZevObject *, std::int32_t operation, const char16_t *text,
                       std::int32_t result) override
    {
        lines.push_back("end " + std::to_string(operation) + " " + ZevString(text).Utf8() + " " +
                        std::to_string(result));
        return 0;
    }
    std::vector<std::string> lines;
};

// Files announced ahead are compressed on the pool whatever order they are then added in: in
// the order announced, out of it, between entries never announced, one that changed size since
// it was announced, and entries larger than the pool and the output buffer take (their header
// rewritten or their data cut back once the buffer has gone out). The archive and the
// notifications are those of a one-thread run, and it reads back.
TEST(ZipWriter, AnnouncedFilesGiveTheBytesOfOneThreadInAnyOrder)
{
    test::ScratchDir dir;
    std::map<std::string, Bytes> files;
    // 60 files f0 to f59. Those with i % 7 == 3 are random, the rest text: f3 is 3003 random
    // bytes, f4 is 1201 bytes of text.
    for (int i = 0; i < 60; ++i)
        files["f" + std::to_string(i)] =
            i % 7 == 3 ? test::makeRandom(3000 + i, i) : test::makeText(300 * i + 1, i);
    // 5<<19 + 3 = 2621443 bytes of text and 3<<19 + 5 = 1572869 random bytes.
    files["big.txt"] = test::makeText((5u << 19) + 3, 8);
    files["big.bin"] = test::makeRandom((3u << 19) + 5, 9);
    for (const auto &[name, data] : files)
        test::writeFile(dir / name, data);
    // The map yields names in sorted order, so this is the announcement order.
    std::vector<std::string> announced;
    for (const auto &[name, data] : files)
        announced.push_back(name);
    // Every third file from the end first, then the others in order, a few entries from memory
    // in between.
    std::vector<std::string> order;
    std::vector<bool> early(announced.size());
    // With 62 names, back runs 1, 4, …, 61. The 21 names at those positions from the end go first,
    // starting with the last, and the other 41 follow in announced order.
    for (std::size_t back = 1; back <= announced.size(); back += 3) {
        order.push_back(announced[announced.size() - back]);
        early[announced.size() - back] = true;
    }
    for (std::size_t i = 0; i < announced.size(); ++i)
        if (!early[i])
            order.push_back(announced[i]);
    // "f10" was announced with a size it no longer has.
    const auto recordOf = [&](const std::string &name) {
        // f10 is 3001 bytes but is both announced and added as 2001.
        return fileRecord(name, name == "f10" ? files[name].size() - 1000 : files[name].size());
    };
    // Announcing uses the generic settings type, adding the ZIP one, with the same method and
    // level in both.
    ZevEntrySettings announce;
    announce.method = 8;
    announce.level = 6;
    zip::ZipEntrySettings settings;
    settings.method = 8;
    settings.level = 6;

    std::vector<Bytes> archives;
    std::vector<std::vector<std::string>> transcripts;
    for (unsigned threads : {1u, 2u, 3u}) {
        SCOPED_TRACE(threads);
        Written w;
        auto transcript = ZevMake<EntryTranscript>();
        w.context->AddProgressListener(transcript.get());
        w.writer->SetThreads(threads);
        // Every file is announced, with its path, before any entry is added.
        for (const auto &name : announced)
            w.writer->Upcoming(recordOf(name), ZevString::FromUtf8((dir / name).string()),
                               announce);
        for (std::size_t i = 0; i < order.size(); ++i) {
            // i = 5, 25 and 45 add three in-memory entries, never announced, between the files.
            if (i % 20 == 5)
                w.add("memory" + std::to_string(i), test::makeText(700 + i, 5), settings);
            ZevPtr<ZevStream> source =
                OpenFile(ZevString::FromUtf8((dir / order[i]).string()).c_str(), access::kRead,
                         share::kRead, disposition::kOpenExisting);
            ASSERT_TRUE(source);
            // The record, with f10's stale size, goes with a freshly opened file stream.
            w.writer->AddEntry(recordOf(order[i]), source.get(), settings);
        }
        archives.push_back(w.finish());
        transcripts.push_back(transcript->lines);
    }
    // Two and three threads must reproduce the one-thread archive byte for byte and its
    // notifications line for line.
    EXPECT_EQ(archives[0], archives[1]);
    EXPECT_EQ(archives[0], archives[2]);
    EXPECT_EQ(transcripts[0], transcripts[1]);
    EXPECT_EQ(transcripts[0], transcripts[2]);
    Opened opened;
    opened.open(archives[1]);
    test::ScratchDir out;
    // 62 files plus the three memory entries make 65.
    EXPECT_EQ(opened.extract(out.path()), files.size() + 3);
    for (const auto &[name, data] : files)
        EXPECT_EQ(test::readFile(out / name), data) << name;
}

// A seekable output that takes nothing past `limit` (a full volume, until room is made).
class FullVolume final : public ZevFilter {
public:
    FullVolume(ZevStream *inner, std::uint64_t room) : ZevFilter(inner), limit(room) {}
    // Writes at most limit − position bytes and nothing once the limit is reached. With limit
    // 5000, position 4000 and count 3000, only 1000 bytes go through, and that short count is what
    // the writer sees.
    std::uint32_t Write(const void *buffer, std::uint32_t count) override
    {
        const std::uint64_t at = RequireInner().Tell();
        const auto n = static_cast<std::uint32_t>(
            at >= limit ? 0 : std::min<std::uint64_t>(count, limit - at));
        return RequireInner().Write(buffer, n);
    }
    // Public, so the test can lift the limit halfway through.
    std::uint64_t limit;
};

// An entry that does not fit is cut back without needing room, the entries before it are kept
// (even those still waiting to go out), and once there is room again the next entries go in.
TEST(ZipWriter, AnEntryThatDoesNotFitIsCutBackAndTheOthersStay)
{
    // 5000 leaves room for first.txt (3000 bytes plus header) but stops big.bin almost at once.
    // 300000 lets a far larger part of its 3145728 bytes out before the stop.
    for (std::uint64_t limit : {std::uint64_t(5000), std::uint64_t(300000)}) {
        SCOPED_TRACE(limit);
        ZevPtr<ZevRootObject> root = CreateRootObject(0, u"writer");
        ZevPtr<ZevArchiveContext> context = CreateArchiveContext(root.get());
        ZevPtr<ZevMemoryStream> memory = CreateMemoryStream();
        auto volume = ZevMake<FullVolume>(memory.get(), limit);
        auto writer = ZevMake<zip::ZevZipWriter>(context.get(), root.get());
        writer->Begin(volume.get());
        zip::ZipEntrySettings store;
        store.method = 0;
        const Bytes first = test::makeText(3000, 1), big = test::makeRandom(3u << 20, 2),
                    last = test::makeText(4000, 3);
        const auto add = [&](const std::string &name, const Bytes &data) {
            auto source = CreateMemoryStream(data);
            writer->AddEntry(fileRecord(name, data.size()), source.get(), store);
        };
        add("first.txt", first);
        const std::uint64_t end = writer->Position();
        try {
            add("big.bin", big);
            FAIL() << "the entry went in";
        } catch (const ZevException &e) {
            // A short write surfaces as kShortWrite, not as a silent truncation.
            EXPECT_EQ(e.code, err::kShortWrite);
        }
        // The cut returns the writer to where first.txt ended.
        EXPECT_EQ(writer->Position(), end);
        // Making room: from here every write goes through whole.
        volume->limit = ~std::uint64_t(0);
        add("last.txt", last);
        writer->WriteDirectory(false);
        Opened opened;
        opened.open(memory->Bytes());
        // The cut entry left nothing behind, and last.txt follows first.txt directly.
        EXPECT_EQ(opened.names(), (std::vector<std::string>{"first.txt", "last.txt"}));
        test::ScratchDir out;
        EXPECT_EQ(opened.extract(out.path()), 2u);
        EXPECT_EQ(test::readFile(out / "first.txt"), first);
        EXPECT_EQ(test::readFile(out / "last.txt"), last);
    }
}

TEST(ZipWriter, CancelAtTheBeginOfAnEntryStopsTheWrite)
{
    Written w;
    auto recorder = ZevMake<Recorder>();
    // The recorder cancels when the add-entry operation begins, before any data is written.
    recorder->cancelOn = op::kAddEntry;
    w.context->AddProgressListener(recorder.get());
    try {
        w.add("a.txt", bytesOf("a"), {});
        FAIL() << "no cancel";
    } catch (const ZevException &e) {
        EXPECT_EQ(e.code, err::kCancelled);
    }
    // A cancelled entry is not kept in the writer's list.
    EXPECT_TRUE(w.writer->Entries().empty());
}

} // namespace
} // namespace zev::ziptest
