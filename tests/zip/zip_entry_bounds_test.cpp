// How far an entry's data reaches: the declared size bounds the output, a destination that takes
// fewer bytes fails the copy, entries that share or overlap their data fail, entries written with
// data descriptors are delimited by them when no central directory is found, and end records are
// found wherever they lie.
#include "zip/zip_reader.h"

#include "io/filter.h"
#include "zip/zip_test_util.h"

#include <cerrno>

namespace zev::ziptest {
namespace {

namespace fs = std::filesystem;

// Writes the low 16 bits of v little-endian at b[at], the byte order of every ZIP header field;
// set32 and set64 build on it by writing the low half first.
void set16(Bytes &b, std::size_t at, std::uint32_t v)
{
    b[at] = static_cast<std::uint8_t>(v);
    b[at + 1] = static_cast<std::uint8_t>(v >> 8);
}
void set32(Bytes &b, std::size_t at, std::uint32_t v)
{
    set16(b, at, v & 0xFFFF);
    set16(b, at + 2, v >> 16);
}
void set64(Bytes &b, std::size_t at, std::uint64_t v)
{
    set32(b, at, static_cast<std::uint32_t>(v));
    set32(b, at + 4, static_cast<std::uint32_t>(v >> 32));
}
// The top byte is widened to 32 bits before shifting by 24, because a byte promoted to int and
// shifted into the sign bit would overflow; the lower three bytes cannot reach it.
std::uint32_t get32(const Bytes &b, std::size_t at)
{
    return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) |
           (static_cast<std::uint32_t>(b[at + 3]) << 24);
}
std::uint16_t get16(const Bytes &b, std::size_t at)
{
    return static_cast<std::uint16_t>(b[at] | (b[at + 1] << 8));
}

// Where the `nth` (from 0) occurrence of a record signature starts.
std::size_t findSignature(const Bytes &b, std::uint32_t signature, int nth = 0)
{
    // Checks every byte position, not only aligned ones, and decrements nth on each match, so nth
    // 1 returns the second occurrence.
    for (std::size_t i = 0; i + 4 <= b.size(); ++i) {
        if (get32(b, i) == signature && nth-- == 0)
            return i;
    }
    // Records a failure but returns 0 so the test carries on; later offsets then point at the
    // archive's start.
    ADD_FAILURE() << "signature not found";
    return 0;
}

// Extracts `bytes` into a scratch folder; the recorder holds each item's result.
struct Extracted {
    // Declared before dir, so the archive is opened and extracted into a folder that is still
    // alive.
    Opened o;
    test::ScratchDir dir;
    explicit Extracted(const Bytes &bytes, const std::string &password = "") : o(password)
    {
        o.open(bytes);
        o.extract(dir.path());
    }
    std::int32_t result(const std::string &name) const { return o.recorder->resultOf(name); }
    std::uintmax_t sizeOnDisk(const std::string &name) const
    {
        std::error_code ec;
        const auto size = fs::file_size(dir.path() / name, ec);
        // A missing file counts as size 0, so an entry that wrote nothing still meets the size
        // bound.
        return ec ? 0 : size;
    }
};

TEST(ZipEntryBounds, DeclaredSizeBoundsTheOutput)
{
    const Bytes big = test::makeText(1 << 20);
    struct Case {
        const char *label;
        Entry entry;
        std::int32_t expected;
    };
    // Stored entry whose declared uncompressed size may disagree with the real data length.
    auto stored = [](const char *data, std::int64_t declared) {
        Entry e;
        e.name = "x.bin";
        e.data = bytesOf(data);
        e.uncompressedSize = declared;
        return e;
    };
    auto deflated = [](const Bytes &plain, std::int64_t declared) {
        Entry e;
        e.name = "x.bin";
        e.method = 8;
        // The CRC is taken from the real plain data, so only the size disagrees in the deflated
        // cases.
        e.data = deflateRaw(plain);
        e.crc = crcOf(plain);
        e.uncompressedSize = declared;
        return e;
    };
    const Case cases[] = {
        {"stored, more than declared", stored("0123456789abcdefghij", 10), 1002},
        {"stored, less than declared", stored("0123456789", 30), 1002},
        {"deflated, a megabyte declared as 10 bytes", deflated(big, 10), 1002},
        {"deflated, less than declared", deflated(test::makeText(100), 200), 1002},
        {"deflated, as declared", deflated(big, static_cast<std::int64_t>(big.size())), 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        ZipBuilder zip;
        zip.entries.push_back(c.entry);
        // A correct entry after the damaged one shows that one bad entry does not stop the rest.
        zip.add("after.txt", "still extracted");
        Extracted x(zip.build());
        EXPECT_EQ(x.result("x.bin"), c.expected);
        // Even when the entry fails, the partial output must stop at the declared size, e.g. at
        // most 10 bytes of the 20-byte stored case.
        EXPECT_LE(x.sizeOnDisk("x.bin"), static_cast<std::uintmax_t>(c.entry.uncompressedSize))
            << "nothing past the declared size is written";
        EXPECT_EQ(x.result("after.txt"), 0);
    }
}

// A destination that takes at most `room` bytes, then answers short counts with `cause` in errno,
// as a file on a full device does.
class ShortWriter final : public ZevFilter {
public:
    ShortWriter(ZevStream *inner, std::uint64_t room, int cause)
        : ZevFilter(inner), m_room(room), m_cause(cause)
    {
    }
    std::uint32_t Write(const void *buffer, std::uint32_t count) override
    {
        // The result never exceeds count, so narrowing back to 32 bits loses nothing.
        const auto n = static_cast<std::uint32_t>(std::min<std::uint64_t>(count, m_room));
        m_room -= n;
        if (n != 0)
            ZevFilter::Write(buffer, n);
        // errno is set only on a short count; with cause 0 it is cleared, which the cases expect
        // to end in a different code than ENOSPC or EDQUOT.
        if (n < count)
            errno = m_cause;
        return n;
    }

private:
    std::uint64_t m_room;
    int m_cause;
};

TEST(ZipEntryBounds, ShortWriteFailsTheCopy)
{
    const Bytes plain = test::makeText(300000);
    ZipBuilder zip;
    Entry stored;
    stored.name = "stored.txt";
    stored.data = plain;
    zip.entries.push_back(stored);
    addDeflated(zip, "deflated.txt", plain);
    Opened o;
    o.open(zip.build());
    struct Case {
        const char16_t *name;
        int cause;
        std::int32_t expected;
    };
    // ENOSPC and EDQUOT are expected to end in one code, while errno 0 and EIO end in another, so
    // the copy tells the failures apart by errno.
    const Case cases[] = {{u"stored.txt", ENOSPC, 306},
                          {u"stored.txt", EDQUOT, 306},
                          {u"stored.txt", 0, 202},
                          {u"deflated.txt", ENOSPC, 306},
                          {u"deflated.txt", EIO, 202}};
    for (const Case &c : cases) {
        SCOPED_TRACE(ZevString(c.name).Utf8() + " errno " + std::to_string(c.cause));
        auto *entry = zip::ZevZipArchive::EntryOf(o.handle->FindItem(c.name, item_kind::kFiles));
        ASSERT_NE(entry, nullptr);
        ZevPtr<ZevStream> source =
            o.zip().OpenEntryStream(o.context.get(), *entry, zip::entry_option::kDecode);
        auto sink = CreateMemoryStream();
        // 100000 bytes of room against 300000 plain bytes, so every case runs out of room partway
        // through.
        auto destination = ZevMake<ShortWriter>(sink.get(), 100000, c.cause);
        try {
            o.zip().CopyEntry(o.context.get(), *entry, source.get(), destination.get());
            ADD_FAILURE() << "a short write passed as success";
        } catch (const ZevException &e) {
            EXPECT_EQ(e.Code(), c.expected);
        }
        // Each case opens its own entry stream, so it is closed before the next one.
        source->Close();
    }
}

TEST(ZipEntryBounds, EntriesThatShareOrOverlapTheirDataFail)
{
    struct Case {
        const char *label;
        void (*damage)(Bytes &);
        std::int32_t a, b;
    };
    const Case cases[] = {
        // Two central headers naming one local header: the first owns it.
        {"second entry points at the first's header",
         [](Bytes &z) {
             // The second central directory header (signature 0x02014B50); offset 42 is its local
             // header offset, set to 0 so both entries name a.txt's local header.
             const std::size_t central = findSignature(z, 0x02014B50, 1);
             set32(z, central + 42, 0);
         },
         0, 1101},
        // The first entry's data runs over the second's local header.
        {"data covers the next local header",
         [](Bytes &z) {
             const std::size_t directory = findSignature(z, 0x02014B50, 0);
             // a.txt's local header starts at 0 with 30 fixed bytes and a 5-byte name, so its data
             // starts at 35; a size of directory minus 35 stretches the data up to the central
             // directory, over b.txt's header.
             const std::uint32_t covering = static_cast<std::uint32_t>(directory) - 30 - 5;
             // Offsets 18 and 22 hold the local compressed and uncompressed sizes, and 20 and 24
             // the central ones; all four agree, so only the overlap is wrong.
             set32(z, 18, covering);
             set32(z, 22, covering);
             set32(z, directory + 20, covering);
             set32(z, directory + 24, covering);
         },
         1101, 0},
        // A complete local header hidden in a central comment, named by the second entry.
        {"local header inside the central directory",
         [](Bytes &z) {
             const std::size_t central = findSignature(z, 0x02014B50, 1);
             // The comment follows the 46 fixed bytes, the name and the extra field, whose lengths
             // sit at offsets 28 and 30.
             const std::size_t comment =
                 central + 46 + get16(z, central + 28) + get16(z, central + 30);
             set32(z, central + 42, static_cast<std::uint32_t>(comment));
         },
         0, 1101},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        ZipBuilder zip;
        zip.add("a.txt", "AAAA");
        Entry &b = zip.add("b.txt", "evil");
        Bytes hidden;
        // A complete stored local header for b.txt with a valid CRC and sizes of 4, hidden in b's
        // central comment, so only its position makes it wrong.
        put32(hidden, 0x04034B50);
        put16(hidden, 20);
        put16(hidden, 0);
        put16(hidden, 0);
        put32(hidden, b.dosDateTime);
        put32(hidden, crcOf(bytesOf("evil")));
        put32(hidden, 4);
        put32(hidden, 4);
        put16(hidden, 5);
        put16(hidden, 0);
        append(hidden, std::string("b.txt"));
        append(hidden, std::string("evil"));
        b.comment = std::string(hidden.begin(), hidden.end());
        Bytes bytes = zip.build();
        c.damage(bytes);
        Extracted x(bytes);
        EXPECT_EQ(x.result("a.txt"), c.a);
        EXPECT_EQ(x.result("b.txt"), c.b);
    }
}

// An archive of entries written with data descriptors and no central directory (a cut
// download), as a streaming writer makes it.
struct Streamed {
    std::string name;
    std::uint16_t method = 0;
    Bytes plain;
    bool signature = true;
    // Descriptor sizes as 8-byte fields; the local header then asks for version 45.
    bool wide = false;     // 64-bit sizes in the descriptor
    bool wrongCrc = false; // a descriptor that does not agree with the data
};

Bytes streamedArchive(const std::vector<Streamed> &entries)
{
    Bytes out;
    for (const Streamed &e : entries) {
        const Bytes data = e.method == 8 ? deflateRaw(e.plain) : e.plain;
        put32(out, 0x04034B50);
        put16(out, e.wide ? 45 : 20);
        // General-purpose bit 3: CRC and sizes are zero in the local header and come in the
        // descriptor after the data.
        put16(out, 0x0008);
        put16(out, e.method);
        // A fixed packed DOS date and time, so the built archive is the same on every run.
        put32(out, (41u << 25 | 6u << 21 | 15u << 16) | (12u << 11 | 30u << 5));
        put32(out, 0);
        put32(out, 0);
        put32(out, 0);
        put16(out, static_cast<std::uint32_t>(e.name.size()));
        put16(out, 0);
        append(out, e.name);
        append(out, data);
        // The descriptor signature is optional, so the cases cover descriptors with and without
        // it.
        if (e.signature)
            put32(out, 0x08074B50);
        // Flipping the lowest bit makes the descriptor's CRC disagree with the data while its
        // sizes stay right.
        put32(out, crcOf(e.plain) ^ (e.wrongCrc ? 1u : 0u));
        if (e.wide) {
            put64(out, data.size());
            put64(out, e.plain.size());
        } else {
            put32(out, static_cast<std::uint32_t>(data.size()));
            put32(out, static_cast<std::uint32_t>(e.plain.size()));
        }
    }
    // A last entry with its sizes in the local header.
    ZipBuilder tail;
    // Without an end record, cutting at the first central header below leaves only after.txt's
    // local header and data.
    tail.writeEnd = false;
    tail.add("after.txt", "after the streamed one");
    Bytes last = tail.build();
    // Everything from the central directory on is dropped, as in a cut download.
    last.resize(findSignature(last, 0x02014B50));
    append(out, last);
    return out;
}

TEST(ZipEntryBounds, StreamedEntriesWithoutDirectoryAreDelimitedByTheirDescriptor)
{
    // Stored data holding what looks like a descriptor (the right size, not the right CRC).
    Bytes decoy = bytesOf("abcd");
    // A descriptor signature after four bytes with sizes of 4, which matches the data so far; only
    // the wrong CRC shows it is not the real descriptor.
    put32(decoy, 0x08074B50);
    put32(decoy, 0xDEADBEEF);
    put32(decoy, 4);
    put32(decoy, 4);
    append(decoy, std::string("tail of the data"));
    // Deflated data whose bytes hold local header signatures: the scan must not see them.
    Bytes inner = bytesOf("PK\x03\x04 not a header ");
    // Eight chunks with distinct seeds make the deflated stream long enough that its bytes cannot
    // be mistaken for the entry's end.
    for (int i = 0; i < 8; ++i)
        append(inner, test::makeText(5000, static_cast<std::uint32_t>(i)));

    struct Case {
        const char *label;
        Streamed entry;
    };
    const Case cases[] = {
        {"deflated, signed descriptor", {"d.txt", 8, inner, true, false}},
        {"deflated, no signature", {"d.txt", 8, inner, false, false}},
        {"deflated, 64-bit sizes", {"d.txt", 8, inner, true, true}},
        {"deflated, empty", {"d.txt", 8, {}, true, false}},
        {"stored, signed descriptor after a decoy", {"s.bin", 0, decoy, true, false}},
        {"stored, no signature", {"s.bin", 0, test::makeBinary(70000), false, false}},
        {"stored, 64-bit sizes", {"s.bin", 0, test::makeBinary(1000), true, true}},
        {"stored, empty", {"s.bin", 0, {}, true, false}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        Opened o;
        o.open(streamedArchive({c.entry, Streamed{"second.txt", 8, test::makeText(3000)}}));
        // With no central directory, the reader is expected to report type 17, the type the
        // fixture tests expect for archives found by scanning.
        EXPECT_EQ(o.handle->GetType(), 17u);
        EXPECT_EQ(o.names(), (std::vector<std::string>{"after.txt", c.entry.name, "second.txt"}));
        ZevItem *item =
            o.handle->FindItem(ZevString::FromUtf8(c.entry.name).c_str(), item_kind::kFiles);
        ASSERT_NE(item, nullptr);
        // Size and CRC are known only from the descriptor, so these checks show the descriptor was
        // found and read.
        EXPECT_EQ(item->GetUncompressedSize(), c.entry.plain.size());
        EXPECT_EQ(item->GetCRC(), crcOf(c.entry.plain));
        test::ScratchDir dir;
        EXPECT_EQ(o.extract(dir.path()), 3u);
        // Three CRC checks passing with result 0 show each entry ended exactly at its own
        // descriptor.
        EXPECT_EQ(o.recorder->count(op::kCrcCheck, 0), 3);
        const auto files = filesBelow(dir.path());
        ASSERT_EQ(files.count(c.entry.name), 1u);
        EXPECT_EQ(files.at(c.entry.name), c.entry.plain);
        EXPECT_EQ(files.at("second.txt"), test::makeText(3000));
    }
}

TEST(ZipEntryBounds, StreamedEntryWhoseDescriptorDisagreesFails)
{
    for (const std::uint16_t method : {0, 8}) {
        SCOPED_TRACE(method);
        // The last field sets wrongCrc, so the descriptor disagrees with the data for both stored
        // and deflated.
        Streamed bad{"bad.bin", method, test::makeText(2000), true, false, true};
        Opened o;
        o.open(streamedArchive({bad}));
        test::ScratchDir dir;
        o.extract(dir.path());
        // The bad entry fails, yet after.txt, which comes after it, still extracts.
        EXPECT_EQ(o.recorder->resultOf("bad.bin"), 1002);
        EXPECT_EQ(o.recorder->resultOf("after.txt"), 0);
    }
}

TEST(ZipEntryBounds, StreamedArchivesOfPeersWithoutTheirDirectory)
{
    struct Maker {
        const char *label;
        const char *program;
        const char *command; // run in the folder holding a.txt, b.bin and c.txt
    };
    const Maker makers[] = {
        {"zip -fd", "zip", "zip -q -fd -0 s.zip c.txt && zip -q -fd -9 s.zip a.txt b.bin"},
        // Python writes descriptors when its output cannot seek: bzip2, deflate and store.
        {"python, unseekable output", "python3",
         "python3 -c \"import io,sys,zipfile\n"
         "class Pipe(io.RawIOBase):\n"
         "  def __init__(s,f): s.f=f\n"
         "  def writable(s): return True\n"
         "  def write(s,b): return s.f.write(b)\n"
         "with open('s.zip','wb') as f:\n"
         "  z=zipfile.ZipFile(Pipe(f),'w')\n"
         "  for n,m in (('a.txt',zipfile.ZIP_BZIP2),('b.bin',zipfile.ZIP_DEFLATED),"
         "('c.txt',zipfile.ZIP_STORED)):\n"
         "    i=zipfile.ZipInfo(n); i.compress_type=m\n"
         "    with z.open(i,'w') as o: o.write(open(n,'rb').read())\n"
         "  z.close()\""},
    };
    for (const Maker &maker : makers) {
        SCOPED_TRACE(maker.label);
        // A maker whose program is not on PATH is skipped, not failed.
        if (!test::haveProgram(maker.program))
            continue;
        test::ScratchDir work;
        test::writeFile(work / "a.txt", test::makeText(80000));
        test::writeFile(work / "b.bin", test::makeBinary(30000));
        test::writeFile(work / "c.txt", std::string("short"));
        ASSERT_EQ(test::runCommand("cd '" + work.path().string() + "' && " + maker.command), 0);
        Bytes bytes = test::readFile(work / "s.zip");
        // Cutting at the first central header leaves the archive readable only through its
        // descriptors.
        bytes.resize(findSignature(bytes, 0x02014B50)); // the download stopped at the directory
        Opened o;
        o.open(bytes);
        EXPECT_EQ(o.handle->GetType(), 17u);
        test::ScratchDir out;
        EXPECT_EQ(o.extract(out.path()), 3u);
        EXPECT_EQ(o.recorder->count(op::kCrcCheck, 0), 3);
        const auto files = filesBelow(out.path());
        EXPECT_EQ(files.at("a.txt"), test::makeText(80000));
        EXPECT_EQ(files.at("b.bin"), test::makeBinary(30000));
        EXPECT_EQ(files.at("c.txt"), bytesOf("short"));
    }
}

// Counts the bytes read through it.
class CountingStream final : public ZevFilter {
public:
    explicit CountingStream(ZevStream *inner) : ZevFilter(inner) {}
    std::uint32_t Read(void *buffer, std::uint32_t count) override
    {
        const std::uint32_t n = ZevFilter::Read(buffer, count);
        // Adds up what was actually returned, which may be less than requested.
        read += n;
        return n;
    }
    std::uint64_t read = 0;
};

TEST(ZipEndSearch, RecordsBeyondTheLongestCommentAreFound)
{
    struct Case {
        const char *label;
        std::size_t prefix;
        bool adjusted;
        std::size_t trailing; // bytes after the comment
        bool decoy;           // a false end record inside the comment
    };
    const Case cases[] = {
        {"65,557 from the end", 0, true, 0, false},
        {"65,558 from the end", 0, true, 1, false},
        {"65,558 with a prefix", 2000, true, 1, false},
        {"65,558 with a prefix, offsets not adjusted", 2000, false, 1, false},
        {"65,557, prefix, false record in the comment", 2000, true, 0, true},
        {"65,558, prefix, false record in the comment", 2000, true, 1, true},
        {"signature across the first seam", 2000, true, 2, false},
        {"3 MB from the end, across pieces", 5000, false, (3u << 20) + 7, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        ZipBuilder zip;
        zip.prefix = test::makeBinary(c.prefix);
        zip.adjustOffsets = c.adjusted;
        zip.add("a.txt", "first");
        addDeflated(zip, "b.txt", test::makeText(4000));
        std::string comment(65535, 'c');
        if (c.decoy) {
            Bytes fake;
            // A false end record claiming one entry, a 46-byte directory and a directory offset
            // far past the file, so trusting it cannot open the archive.
            put32(fake, 0x06054B50);
            put16(fake, 0);
            put16(fake, 0);
            put16(fake, 1);
            put16(fake, 1);
            put32(fake, 46);
            put32(fake, 0x7FFFFFF0);
            put16(fake, 0);
            comment.replace(30000, fake.size(), std::string(fake.begin(), fake.end()));
        }
        zip.comment = comment;
        Bytes bytes = zip.build();
        // The real end record starts 22 fixed bytes plus the comment before the end of the built
        // archive, before any trailing junk is added.
        const std::size_t record = bytes.size() - 22 - comment.size();
        const Bytes junk = test::makeText(c.trailing, 9);
        append(bytes, junk);

        auto memory = CreateMemoryStream(bytes);
        auto counting = ZevMake<CountingStream>(memory.get());
        const auto where = zip::FindEndRecord(*counting);
        ASSERT_TRUE(where.has_value());
        EXPECT_EQ(where->offset, record);
        // Allows one extra 4096-byte read beyond the file size, so a search that rereads
        // overlapping pieces fails here.
        EXPECT_LE(counting->read, bytes.size() + 4096) << "the file is read once";

        Opened o;
        o.open(bytes);
        // Type 0 shows the archive was read through the end record found above, even with trailing
        // bytes and a decoy.
        EXPECT_EQ(o.handle->GetType(), 0u) << "found by the end record, not by the scan";
        EXPECT_EQ(o.names(), (std::vector<std::string>{"a.txt", "b.txt"}));
        test::ScratchDir dir;
        EXPECT_EQ(o.extract(dir.path()), 2u);
        EXPECT_EQ(filesBelow(dir.path()).at("b.txt"), test::makeText(4000));
    }
}

TEST(ZipEndSearch, Zip64RecordFoundThroughItsLocator)
{
    struct Case {
        const char *label;
        bool grow; // the record's size field counts the inserted bytes (extensible data)
    };
    for (const Case &c : {Case{"extensible data sector", true}, Case{"bytes in between", false}}) {
        SCOPED_TRACE(c.label);
        ZipBuilder zip;
        zip.zip64 = true;
        zip.add("a.txt", "zip64 one");
        zip.add("b.txt", "zip64 two");
        Bytes bytes = zip.build();
        const std::size_t record = findSignature(bytes, 0x06064B50);
        const std::size_t locator = findSignature(bytes, 0x07064B50);
        // Forty bytes between the zip64 end record and its locator; the locator still points at
        // the record, which lies before them.
        const Bytes sector = test::makeBinary(40);
        bytes.insert(bytes.begin() + static_cast<std::ptrdiff_t>(locator), sector.begin(),
                     sector.end());
        if (c.grow)
            set64(bytes, record + 4, 44 + sector.size());
        Opened o;
        o.open(bytes);
        // Both entries counted shows the zip64 record, not the classic one, was read through the
        // locator in either layout.
        EXPECT_EQ(o.zip().EndRecords().totalEntries, 2u);
        test::ScratchDir dir;
        EXPECT_EQ(o.extract(dir.path()), 2u);
        EXPECT_EQ(filesBelow(dir.path()).at("b.txt"), bytesOf("zip64 two"));
    }
}

TEST(ZipEndSearch, DirectoryOffsetAbove2To63IsDamage)
{
    ZipBuilder zip;
    zip.zip64 = true;
    zip.add("a.txt", "zip64 one");
    Bytes bytes = zip.build();
    const std::size_t record = findSignature(bytes, 0x06064B50);
    // Offset 48 of the zip64 end record holds the central directory's offset; a value above 2 to
    // the 63 is expected to be refused when the archive opens.
    set64(bytes, record + 48, (1ull << 63) + 0x10);
    Opened o;
    try {
        o.open(bytes);
        ADD_FAILURE() << "opened";
    } catch (const ZevException &e) {
        // The open itself must throw this code instead of going on to read entries.
        EXPECT_EQ(e.Code(), 1102);
    }
}

} // namespace
} // namespace zev::ziptest
