// ZIP records: the end-record search, end records, extra fields, names, attributes, the version
// and property rules, and records built then read back.
#include "zip/zip_records.h"

#include "codecs/crc32.h"
#include "zip/zip_extra.h"
#include "zip/zip_test_util.h"

namespace zev::ziptest {
namespace {

using namespace zip;

// Lays out a classic end record: signature, disk numbers 0 and 0, the entry count written twice
// (this disk and total), directory size and offset, comment length and the comment, so 22 bytes
// plus the comment. A non-negative commentLength replaces the real length in the field, so a case
// can claim more comment than follows: for "abc" with 300 the field says 300 while only 3 bytes
// follow.
Bytes endRecord(std::uint16_t total, std::uint32_t size, std::uint32_t offset,
                const std::string &comment, std::int32_t commentLength = -1)
{
    Bytes b;
    put32(b, 0x06054B50);
    put16(b, 0);
    put16(b, 0);
    put16(b, total);
    put16(b, total);
    put32(b, size);
    put32(b, offset);
    put16(b, commentLength >= 0 ? static_cast<std::uint32_t>(commentLength)
                                : static_cast<std::uint32_t>(comment.size()));
    append(b, comment);
    return b;
}

// Runs FindEndRecord over an in-memory copy of the bytes; the stream is local, so only the
// returned location outlives the call.
std::optional<EndRecordLocation> find(const Bytes &bytes)
{
    auto stream = CreateMemoryStream(bytes);
    return FindEndRecord(*stream);
}

TEST(ZipEndSearch, FindsTheRecord)
{
    // offset is where the record must be found, or nullopt when no record may be reported.
    struct Case {
        const char *label;
        Bytes bytes;
        std::optional<std::uint64_t> offset;
    };
    const Bytes only = endRecord(0, 0, 0, "");
    Bytes withFalse = endRecord(0, 0, 0, "xx PK\x05\x06 inside the comment");
    Bytes trailing = endRecord(0, 0, 0, "c");
    append(trailing, "trailing garbage");
    Bytes padded(100, 'a');
    append(padded, endRecord(0, 0, 100, std::string(40000, 'c')));
    // 21 bytes is one short of the smallest record and finds nothing. A false signature inside the
    // comment, a comment length larger than what follows, and bytes after the comment all still
    // resolve to the real record at 0; the 40000-byte comment behind 100 bytes of padding puts the
    // record at 100.
    const Case cases[] = {
        {"21 bytes", Bytes(only.begin(), only.end() - 1), std::nullopt},
        {"22 bytes", only, 0},
        {"signature in the comment", withFalse, 0},
        {"comment length too long", endRecord(0, 0, 0, "abc", 300), 0},
        {"bytes after the archive", trailing, 0},
        {"comment of 40000 bytes", padded, 100},
        {"no record", Bytes(5000, 'z'), std::nullopt},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        const auto found = find(c.bytes);
        ASSERT_EQ(found.has_value(), c.offset.has_value());
        if (found) {
            EXPECT_EQ(found->offset, *c.offset);
            // tailLength counts from the record to the end of the file, trailing bytes included:
            // for "bytes after the archive" that is 22 + 1 + 16 = 39.
            EXPECT_EQ(found->tailLength, c.bytes.size() - *c.offset);
        }
    }
}

TEST(ZipEndRecords, Zip64ValuesReplaceTheEndRecord)
{
    // 200 zero bytes put the ZIP64 record at offset 200. Its 56 bytes are followed by the 20-byte
    // locator pointing back to it and a classic record whose count, size and offset are all
    // escaped, so those values must come from the ZIP64 record.
    Bytes b(200, 0);
    const std::uint64_t zip64At = b.size();
    put32(b, 0x06064B50);
    // The size field counts the bytes after itself: 56 - 12 = 44.
    put64(b, 44);
    put16(b, 0x0046);      // made by
    put16(b, 45);          // needed
    put32(b, 0);           // this disk
    put32(b, 0);           // directory disk
    put64(b, 70000);       // entries on disk
    put64(b, 70000);       // total
    put64(b, 0x123456789); // directory size
    put64(b, 0x100000000); // directory offset
    put32(b, 0x07064B50);
    put32(b, 0);
    put64(b, zip64At);
    put32(b, 1);
    // endAt is 200 + 56 + 20 = 276; the tail handed on is the classic record plus its 7-byte
    // comment.
    const std::uint64_t endAt = b.size();
    append(b, endRecord(0xFFFF, 0xFFFFFFFF, 0xFFFFFFFF, "comment"));
    auto stream = CreateMemoryStream(b);
    std::optional<std::uint64_t> zip64;
    // The third argument receives the offset at which the ZIP64 record was found.
    const auto records = ReadEndRecords(*stream, {endAt, b.size() - endAt}, &zip64);
    EXPECT_EQ(records.totalEntries, 70000u);
    EXPECT_EQ(records.directorySize, 0x123456789u);
    EXPECT_EQ(records.directoryOffset, 0x100000000u);
    EXPECT_EQ(std::string(records.comment.begin(), records.comment.end()), "comment");
    ASSERT_TRUE(zip64);
    EXPECT_EQ(*zip64, zip64At);

    // Built records read back the same.
    Bytes built(zip64At, 0);
    // Prefixing zip64At zero bytes puts the built ZIP64 record at the same offset, so byte
    // equality shows the builder writes the same made-by and needed values, the 0xFFFF and
    // 0xFFFFFFFF escapes and a locator pointing at zip64At.
    append(built, BuildEndRecords(records, zip64At));
    ASSERT_EQ(built.size(), b.size());
    for (std::size_t i = 0; i < b.size(); ++i)
        ASSERT_EQ(built[i], b[i]) << "byte " << i;
}

TEST(ZipEndRecords, NearTheStartAndDamaged)
{
    // An end record less than 77 bytes into the file is read without a ZIP64 look-back; counts
    // on this disk are capped by the total.
    Bytes b(10, 0);
    Bytes record = endRecord(3, 0, 0, "");
    // Offset 8 is the low byte of the entries-on-this-disk field; 9 against a total of 3 is read
    // back as 3.
    record[8] = 9; // entries on this disk above the total
    append(b, record);
    auto stream = CreateMemoryStream(b);
    const auto records = ReadEndRecords(*stream, {10, 22});
    EXPECT_EQ(records.entriesOnDisk, 3u);

    Bytes bad = endRecord(0, 0, 0, "");
    // Changing the fourth byte breaks the record's signature; reading from that location then
    // throws with code 1103 instead of returning.
    bad[3] = 0x07;
    auto badStream = CreateMemoryStream(bad);
    try {
        ReadEndRecords(*badStream, {0, 22});
        FAIL();
    } catch (const ZevException &e) {
        EXPECT_EQ(e.Code(), 1103);
    }
}

TEST(ZipExtra, WalkStopsAtDamageAndRebuildsKeepOrder)
{
    // Four whole fields, 0x0015 among them twice, then a damaged tail whose header announces
    // 0x0050 bytes with only 2 present. The whole fields take 4 * 4 + 3 + 1 + 5 + 1 = 26 bytes,
    // the length ValidExtraLength must report.
    Bytes block = extraField(0x000A, {1, 2, 3});
    append(block, extraField(0x0015, {9}));
    append(block, extraField(0x5455, {1, 0, 0, 0, 0}));
    append(block, extraField(0x0015, {8}));
    Bytes damaged = block;
    append(damaged, Bytes{0x99, 0x99, 0x50, 0x00, 1, 2}); // announces 80 bytes, has 2

    std::vector<std::uint16_t> ids;
    std::span<const std::uint8_t> rest = damaged;
    ExtraField field;
    // NextExtraField advances rest past each field and returns false at the damaged header, so the
    // walk yields the four ids in stored order and nothing of the tail.
    while (NextExtraField(rest, field))
        ids.push_back(field.id);
    EXPECT_EQ(ids, (std::vector<std::uint16_t>{0x000A, 0x0015, 0x5455, 0x0015}));
    EXPECT_EQ(ValidExtraLength(damaged), block.size());

    std::span<const std::uint8_t> data;
    // With 0x0015 stored twice, the lookup returns the first copy, whose data starts with 9.
    ASSERT_TRUE(FindExtraField(damaged, 0x0015, data));
    EXPECT_EQ(data[0], 9);
    EXPECT_FALSE(FindExtraField(damaged, 0x9999, data));

    Bytes expectSet = extraField(0x000A, {1, 2, 3});
    append(expectSet, extraField(0x5455, {1, 0, 0, 0, 0}));
    append(expectSet, extraField(0x0015, {7, 7}));
    // Setting a field drops every copy of that id and the damaged tail, keeps the other fields in
    // order and appends the new one last; appending instead keeps both old copies ahead of the new
    // one.
    EXPECT_EQ(ExtraWithField(damaged, 0x0015, Bytes{7, 7}), expectSet);
    Bytes expectAppend = block;
    append(expectAppend, extraField(0x0015, {5}));
    EXPECT_EQ(ExtraAppending(damaged, 0x0015, Bytes{5}), expectAppend);
    EXPECT_EQ(ExtraWithout(damaged, 0x9999), block) << "cut after the last whole field";

    // The item's operations: changes mark the entry, bookkeeping ids do not.
    auto item = ZevMake<ZevZipItem>();
    // The two 0x0015 fields in block count as two signatures, indexed in stored order, so index 1
    // is the one holding 8.
    item->SetExtra(block);
    EXPECT_EQ(item->GetSignatureCount(), 2u);
    ZevBuffer sig;
    ASSERT_TRUE(item->GetSignature(1, sig));
    EXPECT_EQ(sig.Data()[0], 8);
    // Removing a signature changes the extra data and sets kRenamed; on a fresh item, removing
    // 0x0001 or setting 0x0016 leaves that property clear.
    EXPECT_TRUE(item->RemoveSignature(0));
    EXPECT_EQ(item->GetSignatureCount(), 1u);
    ASSERT_TRUE(item->GetSignature(0, sig));
    EXPECT_EQ(sig.Data()[0], 8) << "removing signature 0 keeps the other";
    EXPECT_TRUE(item->GetProperties() & item_prop::kRenamed);
    auto other = ZevMake<ZevZipItem>();
    other->RemoveExtraField(0x0001);
    other->SetExtraField(0x0016, "x", 1);
    EXPECT_FALSE(other->GetProperties() & item_prop::kRenamed);
}

TEST(ZipNames, CodePageRules)
{
    // Each case decodes a name under one rule: bit 11 of the flags means UTF-8; a made-by high
    // byte of 3 with bytes that are valid UTF-8 also decodes as UTF-8; any other bytes are read as
    // code page 850.
    const Bytes utf8 = bytesOf("Ölfässer €.txt");
    const Bytes cp850 = {0x99, 'l', 'f', 0x84, 's', 's', 'e', 'r'}; // "Ölfässer" in 850
    // A 0x7075 field holds version 1, the CRC-32 of the stored name bytes and the name in UTF-8.
    // It replaces the stored name only when the CRC matches, so the stale field with a made-up CRC
    // is ignored and 'a', 0x84 decodes through 850 as "aä".
    Bytes unicodeField = {1};
    put32(unicodeField, crcOf(cp850));
    append(unicodeField, bytesOf("Ölfässer"));
    Bytes staleField = {1};
    put32(staleField, 0x12345678);
    append(staleField, bytesOf("Stale.txt"));
    struct Case {
        const char *label;
        Bytes bytes;
        std::uint16_t flags;
        std::uint16_t madeBy;
        Bytes extra;
        const char *expected;
    };
    const Case cases[] = {
        {"bit 11", utf8, 0x0800, 0x0014, {}, "Ölfässer €.txt"},
        {"unix host, valid UTF-8", utf8, 0, 0x0314, {}, "Ölfässer €.txt"},
        {"dos host: 850", cp850, 0, 0x0014, {}, "Ölfässer"},
        {"unix host, not UTF-8: 850", cp850, 0, 0x0314, {}, "Ölfässer"},
        {"unicode path field", cp850, 0, 0x0014, extraField(0x7075, unicodeField), "Ölfässer"},
        {"stale unicode path field", Bytes{'a', 0x84}, 0, 0x0014, extraField(0x7075, staleField),
         "aä"},
        {"ascii", bytesOf("plain/name.txt"), 0, 0, {}, "plain/name.txt"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(DecodeEntryText(c.bytes, c.flags, c.madeBy, c.extra, true).Utf8(), c.expected);
    }
    std::string stored;
    // EncodeEntryText returns false and writes code page 850 bytes when every character fits
    // there; for characters 850 lacks it returns true and stores the UTF-8 bytes unchanged.
    EXPECT_FALSE(EncodeEntryText(ZevString::FromUtf8("Ölfässer"), stored));
    EXPECT_EQ(Bytes(stored.begin(), stored.end()), cp850);
    EXPECT_TRUE(EncodeEntryText(ZevString::FromUtf8("日本.txt"), stored));
    EXPECT_EQ(stored, "日本.txt");
}

TEST(ZipRules, WindowsAttributes)
{
    struct Case {
        std::uint32_t external;
        std::uint16_t internal;
        std::uint32_t expected;
    };
    // Bit 2 of the internal attributes makes only the low byte of the external ones count:
    // 0x12345678 gives 0x78.
    const Case cases[] = {
        {0x00000021, 0, 0x00000021},      // DOS: as stored
        {0x81A40020, 0, 0x81A40020},      // Unix file: mode kept in the high half
        {0x41ED0010, 0, 0x41ED0010},      // Unix folder
        {0x81A4FF20, 0, 0x81A40020},      // bits 8 to 15 cleared
        {0xC1ED0000, 0, 0x01ED0000},      // a socket is no folder
        {0x12345678, 0x0004, 0x00000078}, // authenticity checksum in bits 8 to 31
    };
    for (const Case &c : cases)
        EXPECT_EQ(WindowsAttributes(c.external, c.internal), c.expected) << std::hex << c.external;
}

TEST(ZipRules, VersionNeededAndFlags)
{
    struct Case {
        const char *label;
        std::uint16_t method;
        std::uint16_t flags;
        std::uint64_t size;
        bool folder;
        std::uint16_t expected;
    };
    // Method 10 needs 25, bzip2 46, bit-0 encryption 20, strong encryption (bits 0 and 6) 50,
    // patch data (bit 5) 27, and an uncompressed size of 4 GiB or more 45; a folder attribute
    // forces method 0 and needs only 20 even when deflate was set.
    const Case cases[] = {
        {"store", 0, 0, 10, false, 10},          {"deflate", 8, 0, 10, false, 20},
        {"deflate64", 9, 0, 10, false, 21},      {"method 10", 10, 0, 10, false, 25},
        {"bzip2", 12, 0, 10, false, 46},         {"traditional", 0, 1, 10, false, 20},
        {"strong", 8, 0x41, 10, false, 50},      {"patch", 8, 0x20, 10, false, 27},
        {"zip64", 8, 0, 0x100000000, false, 45}, {"folder", 8, 0, 0, true, 20},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        auto item = ZevMake<ZevZipItem>();
        item->SetRawMethod(c.method);
        item->SetFlags(c.flags);
        item->SetUncompressedSize(c.size);
        if (c.folder)
            item->SetAttributes(0x10);
        ComputeVersionNeeded(*item, 0);
        EXPECT_EQ(item->VersionNeeded(), c.expected);
        // In every case the made-by value comes out as 0x0046.
        EXPECT_EQ(item->VersionMadeBy(), 0x0046);
        if (c.folder) {
            EXPECT_EQ(item->Method(), 0);
        }
    }
    auto item = ZevMake<ZevZipItem>();
    ZevString name;
    // One item is reused, so each call must replace the earlier bits: level 1 sets bits 1 and 2
    // (6), and level 2 after it must leave only bit 2 (4). The method name's suffix follows the
    // bits.
    for (const auto &[level, bits, letter] : {std::tuple{1u, 6, u"DeflateS"},
                                              {2u, 4, u"DeflateF"},
                                              {9u, 2, u"DeflateX"},
                                              {5u, 0, u"DeflateN"}}) {
        SetCompressionLevelBits(*item, level);
        EXPECT_EQ(item->Flags() & 6, bits);
        item->GetMethodName(name);
        EXPECT_EQ(name, letter);
    }
    item->SetMethod(0);
    SetCompressionLevelBits(*item, 9);
    EXPECT_EQ(item->Flags() & 6, 0) << "a stored entry keeps bits 1 and 2 cleared";
    // Kind 2 sets bits 0 and 6; kind 1 afterwards clears bit 6 and keeps bit 0.
    SetEncryptionKind(*item, 2);
    EXPECT_EQ(item->Flags() & 0x41, 0x41);
    SetEncryptionKind(*item, 1);
    EXPECT_EQ(item->Flags() & 0x41, 0x01);
}

TEST(ZipRules, EncryptionInfoAndCrcCheck)
{
    auto item = ZevMake<ZevZipItem>();
    item->SetRawMethod(99);
    item->SetFlags(1);
    // The 0x9901 data holds version 2, vendor "AE", strength 3 and the real method 8; method 99
    // with bit 0 set is read through this field, giving algorithm 0x6610, 256 bits and method 8.
    const Bytes aes2 = {2, 0, 'A', 'E', 3, 8, 0};
    item->SetExtra(extraField(0x9901, aes2));
    std::uint32_t bits = 0, third = 0;
    EXPECT_EQ(item->EncryptionInfo(bits, third), 0x6610u);
    EXPECT_EQ(bits, 256u);
    EXPECT_EQ(item->RealMethod(), 8);
    // An AE-2 entry whose CRC is 0 is not CRC-checked; once a non-zero CRC is set it is.
    EXPECT_FALSE(item->NeedsCrcCheck()) << "AE-2 with CRC 0";
    item->SetCrc(5);
    EXPECT_TRUE(item->NeedsCrcCheck());
    ZevString name;
    item->GetEncryptionName(name);
    EXPECT_EQ(name, u"AES (256-bit)");

    auto strong = ZevMake<ZevZipItem>();
    // Strong encryption without a 0x0017 field reports 0xFFFF; a 0x0017 header whose format value
    // is 3 makes the same call throw.
    strong->SetFlags(0x41);
    EXPECT_EQ(strong->EncryptionInfo(bits, third), 0xFFFFu);
    Bytes header;
    put16(header, 3); // format above 2
    put16(header, 0x6610);
    put16(header, 256);
    put16(header, 1);
    strong->SetExtra(extraField(0x0017, header));
    EXPECT_THROW(strong->EncryptionInfo(bits, third), ZevException);
}

TEST(ZipRecords, CentralHeaderRoundTrip)
{
    struct Case {
        const char *label;
        std::uint64_t size;
        std::uint64_t offset;
        std::size_t zip64Length;
    };
    // zip64Length is the ZIP64 field the builder must add: 4 header bytes plus 8 per escaped
    // value. Sizes of 0xFFFFFFFF or more add both sizes (16), an offset above 32 bits adds 8, and
    // 0xFFFFFFFF itself counts as escaped because it is the marker value.
    const Case cases[] = {
        {"small", 1000, 5000, 0},
        {"large sizes", 0x100000000, 5000, 4 + 16},
        {"large offset", 1000, 0x1FFFFFFFF, 4 + 8},
        {"exactly the escape", 0xFFFFFFFF, 0, 4 + 16},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        auto item = ZevMake<ZevZipItem>();
        item->SetStoredName(ZevString(u"dir/Ölfässer.txt"));
        item->SetUncompressedSize(c.size);
        item->SetCompressedSize(c.size);
        item->SetLocation(c.offset, 0);
        item->SetCrc(0xDEADBEEF);
        item->SetDosDateTime(0x5A8F6C1E);
        item->SetExternalAttributes(0x81A40020);
        item->SetExtra(extraField(0x1234, {1, 2, 3}));
        item->SetCommentText(ZevString(u"a comment"));
        const Bytes built = BuildCentralHeader(*item, true);
        CentralHeaderFields fields;
        ASSERT_TRUE(ParseCentralHeader(built, fields));
        // The other 7 extra bytes are the 0x1234 field: 4 header bytes and 3 data bytes.
        EXPECT_EQ(fields.extraLength, c.zip64Length + 7);
        auto back = ZevMake<ZevZipItem>();
        // The fixed part of a central header is 46 bytes; what follows holds the name, the extra
        // field and the comment.
        FillFromCentral(*back, fields, std::span<const std::uint8_t>(built).subspan(46));
        EXPECT_EQ(back->GetOwnName(), u"dir/Ölfässer.txt");
        EXPECT_EQ(back->GetUncompressedSize(), c.size);
        EXPECT_EQ(back->GetCompressedSize(), c.size);
        EXPECT_EQ(back->LocalHeaderOffset(), c.offset);
        EXPECT_EQ(back->Crc(), 0xDEADBEEFu);
        EXPECT_EQ(back->DosDateTime(), 0x5A8F6C1Eu);
        EXPECT_EQ(ZevString(back->GetComment()), u"a comment");
        EXPECT_EQ(Bytes(back->Extra().begin(), back->Extra().end()), extraField(0x1234, {1, 2, 3}))
            << "the ZIP64 field is regenerated, never kept";
    }
}

TEST(ZipRecords, LocalHeaderZip64Reserve)
{
    // 0xFFFFFFFE is one below the escape, so the header needs no ZIP64 field; a reserve of 1 still
    // adds a 20-byte one (4 header bytes and two 8-byte sizes), and 0 adds none.
    for (const auto &[reserve, expected] : {std::pair{1ull, 20u}, {0ull, 0u}}) {
        auto item = ZevMake<ZevZipItem>();
        item->SetStoredName(ZevString(u"big"));
        item->SetUncompressedSize(4294967294ull);
        const Bytes built = BuildLocalHeader(*item, false, reserve);
        LocalHeaderFields fields;
        ASSERT_TRUE(ParseLocalHeader(built, fields));
        EXPECT_EQ(fields.extraLength, expected) << "reserve " << reserve;
    }
}

TEST(ZipRecords, EndRecordsNeedZip64AboveTheLimits)
{
    ZevZipEndRecords records;
    // 65535 entries still fit the 22-byte classic record; 65536 adds the 56-byte ZIP64 record and
    // the 20-byte locator, 76 bytes.
    records.totalEntries = records.entriesOnDisk = 65535;
    EXPECT_EQ(BuildEndRecords(records, 0).size(), 22u);
    records.totalEntries = records.entriesOnDisk = 65536;
    EXPECT_EQ(BuildEndRecords(records, 0).size(), 22u + 76u);
}

} // namespace
} // namespace zev::ziptest
