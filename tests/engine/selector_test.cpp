// The selector: pattern lists, Accept, CopyFrom, and its record written and read byte for byte.
#include "engine/selector.h"
#include "foundation/exception.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace zev {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Little-endian record builder for the expected bytes.
struct Builder {
    // The expected record, in the order the calls were made.
    Bytes bytes;
    Builder &u16(std::uint16_t v) { return put(v, 2); }
    Builder &u32(std::uint32_t v) { return put(v, 4); }
    Builder &u64(std::uint64_t v) { return put(v, 8); }
    // Each UTF-16 unit becomes two bytes, embedded nulls included, because the view carries its
    // own size: a list of k units adds 2k bytes.
    Builder &chars(std::u16string_view text)
    {
        for (char16_t c : text)
            u16(c);
        return *this;
    }
    // Writes the low n bytes of v, least significant first: u16(0x0102) appends 0x02 then 0x01.
    Builder &put(std::uint64_t v, int n)
    {
        for (int i = 0; i < n; ++i)
            bytes.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
        return *this;
    }
};

// Returns the ZevException's code, or 0 when the call returns normally; other exception types pass
// through.
int codeOf(auto &&call)
{
    try {
        call();
    } catch (const ZevException &e) {
        return e.code;
    }
    return 0;
}

// objects owns every selector the test makes, so the raw ZevSelector pointers handed out by make
// stay valid for the whole test.
class Selector : public ::testing::Test {
protected:
    ZevSelector *make()
    {
        objects.emplace_back();
        // CreateSelector fills the slot just added; QuerySelector then gives the selector
        // interface of that object.
        CreateSelector(objects.back());
        return QuerySelector(objects.back().get());
    }
    Bytes write(ZevSelector *s)
    {
        // The buffer is exactly GetRecordSize bytes, and WriteRecord must report filling all of
        // them.
        Bytes out(s->GetRecordSize());
        EXPECT_EQ(s->WriteRecord(out.data(), static_cast<std::uint32_t>(out.size())), out.size());
        return out;
    }
    std::vector<ZevPtr<ZevObject>> objects;
    // Members are initialised in declaration order, so objects exists before make runs here.
    ZevSelector *sel = make();
};

TEST_F(Selector, Identifiers)
{
    ZevObject *object = objects.front().get();
    // The ids 35 and 39 both reach the selector; id 2 reaches nothing.
    EXPECT_EQ(object->QueryInterface(35), static_cast<void *>(sel));
    EXPECT_EQ(object->QueryInterface(39), static_cast<void *>(sel));
    EXPECT_EQ(object->QueryInterface(2), nullptr);
    EXPECT_EQ(sel->GetObject(), object);
    // The serialisation interface's first slot is GetRecordSize: no AddRef/Release before it.
    ZevSerialization *serial = sel;
    // A fresh selector has no lists, so its record is just the fixed part.
    EXPECT_EQ(serial->GetRecordSize(), kSelectorRecordFixedSize);
}

TEST_F(Selector, DefaultsAndSetterFlags)
{
    EXPECT_EQ(sel->GetFlags(), 0u);
    // A maximum of all ones is the unbounded default and sets no flag.
    EXPECT_EQ(sel->GetMaxSize(), ~std::uint64_t{0});
    EXPECT_EQ(sel->GetIncludeList(), nullptr);
    const ZevTime before = ZevTime::Now();
    sel->Reset();
    // Reset takes the current time as the reference, so it is not earlier than the time read just
    // before.
    EXPECT_GE(sel->GetReferenceTime(), before);

    // Each case resets, calls one setter and expects exactly one flag, or none. By the case
    // labels, kind 1 is access, 2 write and 4 creation; the flag is the kind times 0x100 for
    // not-before, 0x1000 for before, 0x10000 for older-than and 0x100000 for newer-than, so newer
    // creation gives 4 × 0x100000 = 0x400000. A zero absolute bound, a zero required mask and an
    // unbounded maximum set nothing, while a zero relative bound still sets its flag. Kind 3,
    // which is not a single kind, is ignored.
    struct Case {
        const char *what;
        void (*apply)(ZevSelector *);
        std::uint32_t flags;
    } cases[] = {
        {"required", [](ZevSelector *s) { s->SetRequiredAttributes(0x20); }, 0x4},
        {"required 0", [](ZevSelector *s) { s->SetRequiredAttributes(0); }, 0},
        {"excluded", [](ZevSelector *s) { s->SetExcludedAttributes(0x10); }, 0x8},
        {"min", [](ZevSelector *s) { s->SetMinSize(1); }, 0x10},
        {"max", [](ZevSelector *s) { s->SetMaxSize(5); }, 0x20},
        {"max unbounded", [](ZevSelector *s) { s->SetMaxSize(~std::uint64_t{0}); }, 0},
        {"not before access", [](ZevSelector *s) { s->SetNotBefore(ZevTime(1), 1); }, 0x100},
        {"not before write", [](ZevSelector *s) { s->SetNotBefore(ZevTime(1), 2); }, 0x200},
        {"before creation", [](ZevSelector *s) { s->SetBefore(ZevTime(1), 4); }, 0x4000},
        {"before 0", [](ZevSelector *s) { s->SetBefore(ZevTime(), 4); }, 0},
        {"older write", [](ZevSelector *s) { s->SetOlderThan(0, 2); }, 0x20000},
        {"newer creation", [](ZevSelector *s) { s->SetNewerThan(0, 4); }, 0x400000},
        {"bad kind", [](ZevSelector *s) { s->SetNewerThan(5, 3); }, 0},
    };
    for (const Case &c : cases) {
        sel->Reset();
        c.apply(sel);
        EXPECT_EQ(sel->GetFlags(), c.flags) << c.what;
    }
    // The ignored kind left nothing behind to read back.
    EXPECT_EQ(sel->GetNewerThan(3), 0u);

    sel->SetFlags(0x30);
    // Only the bits in the mask 0x11 change: 0x30 loses 0x10 and gains 0x1, giving 0x21.
    sel->ChangeFlags(0x1, 0x11);
    EXPECT_EQ(sel->GetFlags(), 0x21u);
    sel->SetText1(u"first");
    // A null text reads back as the empty string.
    sel->SetText2(nullptr);
    sel->Reset();
    EXPECT_EQ(std::u16string_view(sel->GetText1()), u"first") << "the texts survive Reset";
    EXPECT_EQ(std::u16string_view(sel->GetText2()), u"");
}

TEST_F(Selector, PatternLists)
{
    sel->AddInclude(u"Dir/*.TXT");
    sel->AddInclude(u"dir\\*.txt"); // the same once normalised
    EXPECT_EQ(sel->GetFlags(), selector_flag::kInclude);
    // The list is a multi-string: each pattern ends with a null and an empty string closes the
    // list. The second pattern normalises to the first and is not stored again.
    EXPECT_EQ(std::u16string(sel->GetIncludeList(), 12),
              std::u16string(u"dir\\*.txt\0\0", 11) + u'\0')
        << "lower-cased, \"/\" turned into \"\\\", listed once";
    sel->AddInclude(u"*.c");
    // The record grows by two bytes per unit of the include multi-string: "dir\*.txt" is 9 + 1
    // units, "*.c" 3 + 1, and the closing empty string 1, so 15 units add 30 bytes.
    EXPECT_EQ(sel->GetRecordSize(), 134u + 2 * (10 + 4 + 1));

    // Names are folded the same way as patterns, so upper case and "/" still match.
    EXPECT_TRUE(sel->MatchName(u"DIR/notes.txt"));
    EXPECT_TRUE(sel->MatchName(u"x.C"));
    EXPECT_FALSE(sel->MatchName(u"x.h"));
    sel->AddExclude(u"*notes*");
    // An exclude match rejects a name that an include pattern accepts.
    EXPECT_FALSE(sel->MatchName(u"dir/notes.txt"));

    EXPECT_FALSE(sel->RemoveInclude(u"*.h"));
    EXPECT_TRUE(sel->RemoveInclude(u"*.C"));
    EXPECT_TRUE(sel->RemoveInclude(u"DIR/*.txt"));
    EXPECT_EQ(sel->GetIncludeList(), nullptr);
    EXPECT_EQ(sel->GetFlags(), selector_flag::kExclude) << "no pattern left: include flag off";
    EXPECT_TRUE(sel->MatchName(u"anything.h")) << "every name passes the include test now";

    // Case-sensitive selectors keep the case and count "A" and "a" as two patterns.
    ZevSelector *exact = make();
    exact->SetOptions(selector_option::kCaseSensitive);
    exact->AddInclude(u"*.TXT");
    exact->AddInclude(u"*.txt");
    // Each pattern is 5 units plus its null, and 1 more unit closes the list: 13 units, 26 bytes.
    EXPECT_EQ(exact->GetRecordSize(), 134u + 2 * (6 + 6 + 1));
    EXPECT_FALSE(exact->MatchName(u"a.Txt"));
    EXPECT_TRUE(exact->MatchName(u"a.TXT"));

    // A list set as a whole is taken as given.
    sel->SetIncludeList(u"A*\0b\0");
    EXPECT_TRUE(sel->GetFlags() & selector_flag::kInclude);
    EXPECT_FALSE(sel->MatchName(u"abc")) << "names are lower-cased, the given pattern is not";
    EXPECT_TRUE(sel->MatchName(u"B"));
    // Setting a null list clears it and turns the include flag off.
    sel->SetIncludeList(nullptr);
    EXPECT_FALSE(sel->GetFlags() & selector_flag::kInclude);

    // The unary plus turns each captureless lambda into a plain function pointer, so the braced
    // list has one element type.
    for (auto call : {+[](ZevSelector *s) { s->AddInclude(nullptr); },
                      +[](ZevSelector *s) { s->AddExclude(u""); },
                      +[](ZevSelector *s) { s->RemoveExclude(nullptr); },
                      +[](ZevSelector *s) { s->MatchName(nullptr); }})
        EXPECT_EQ(codeOf([&] { call(sel); }), err::kBadArgument);
}

// Accept checks a criterion only when the record's mask marks the field it needs; unmarked fields
// cannot fail.
TEST_F(Selector, AcceptTestsOnlyWhatTheRecordHas)
{
    const ZevTime reference = ZevTime::FromUnixTime(1'700'000'000);
    sel->SetReferenceTime(reference);
    sel->SetMinSize(10);
    sel->SetMaxSize(100);
    sel->SetExcludedAttributes(attr::kHidden);
    // Relative bounds count seconds back from the reference time. Newer-than includes its limit: a
    // write exactly 86400 seconds old passes, 86401 fails.
    sel->SetNewerThan(86400, kTimeLastWrite);
    // Together with SetBefore these make the creation window [1000, 2000): the not-before bound is
    // inclusive and the before bound is exclusive.
    sel->SetNotBefore(ZevTime::FromUnixTime(1'000), kTimeCreation);
    sel->SetBefore(ZevTime::FromUnixTime(2'000), kTimeCreation);
    sel->AddInclude(u"*.txt");

    ZevStat bare;
    bare.SetMask(0);
    EXPECT_TRUE(sel->Accept(bare)) << "no size, no times, no name: nothing to fail";

    const std::int64_t ref = 1'700'000'000;
    struct Case {
        const char *what;
        std::uint16_t mask;
        std::uint32_t attributes;
        std::uint64_t size;
        ZevTime written, created;
        const char16_t *name;
        bool accepted;
    } cases[] = {
        {"size in range", stat_mask::kSize, 0, 10, {}, {}, nullptr, true},
        {"too small", stat_mask::kSize, 0, 9, {}, {}, nullptr, false},
        {"too big", stat_mask::kSize, 0, 101, {}, {}, nullptr, false},
        {"hidden", stat_mask::kAttributes, attr::kHidden, 0, {}, {}, nullptr, false},
        {"hidden but unasked", stat_mask::kSize, attr::kHidden, 50, {}, {}, nullptr, true},
        {"exactly a day old",
         stat_mask::kLastWriteTime,
         0,
         0,
         ZevTime::FromUnixTime(ref - 86400),
         {},
         nullptr,
         true},
        {"a day and a second",
         stat_mask::kLastWriteTime,
         0,
         0,
         ZevTime::FromUnixTime(ref - 86401),
         {},
         nullptr,
         false},
        {"created in window",
         stat_mask::kCreationTime,
         0,
         0,
         {},
         ZevTime::FromUnixTime(1'000),
         nullptr,
         true},
        {"created at the before bound",
         stat_mask::kCreationTime,
         0,
         0,
         {},
         ZevTime::FromUnixTime(2'000),
         nullptr,
         false},
        {"created too early",
         stat_mask::kCreationTime,
         0,
         0,
         {},
         ZevTime::FromUnixTime(999),
         nullptr,
         false},
        {"name", stat_mask::kName, 0, 0, {}, {}, u"A/B.TXT", true},
        {"wrong name", stat_mask::kName, 0, 0, {}, {}, u"a.doc", false},
    };
    // Cases without a name pass null to ZevString; the name is ignored anyway, since those masks
    // lack kName.
    for (const Case &c : cases) {
        ZevStat record;
        record.name = ZevString(c.name);
        record.attributes = c.attributes;
        record.size = c.size;
        record.lastWriteTime = c.written;
        record.creationTime = c.created;
        record.SetMask(c.mask);
        EXPECT_EQ(sel->Accept(record), c.accepted) << c.what;
    }

    // Older-than: at or after the limit fails.
    ZevSelector *old = make();
    old->SetReferenceTime(reference);
    old->SetOlderThan(60, kTimeLastAccess);
    ZevStat record;
    record.SetMask(0);
    // Older-than rejects at or after its limit: with 60 seconds, a time 61 seconds old passes and
    // one exactly 60 seconds old fails.
    record.SetTime(kTimeLastAccess, ZevTime::FromUnixTime(ref - 61));
    EXPECT_TRUE(old->Accept(record));
    record.SetTime(kTimeLastAccess, ZevTime::FromUnixTime(ref - 60));
    EXPECT_FALSE(old->Accept(record));
    // A bound reaching before 1601 is no trouble: every time is newer than it.
    old->SetOlderThan(0, kTimeLastAccess);
    old->SetNewerThan(~std::uint64_t{0}, kTimeLastAccess);
    record.SetTime(kTimeLastAccess, ZevTime::FromUnixTime(ref - 1));
    EXPECT_TRUE(old->Accept(record));
}

// Only criteria in the mask are taken from the source. 0x2000 is before-write (2 × 0x1000), which
// the source did set.
TEST_F(Selector, CopyFromTakesTheMaskedCriteria)
{
    ZevSelector *source = make();
    source->AddInclude(u"*.A");
    source->AddInclude(u"*.b");
    source->AddExclude(u"x*");
    source->SetMinSize(7);
    source->SetBefore(ZevTime(99), kTimeLastWrite);
    source->SetNewerThan(30, kTimeCreation);
    sel->AddInclude(u"*.a");
    sel->CopyFrom(source, selector_flag::kInclude | selector_flag::kMinSize | 0x2000 |
                              selector_flag::kMaxSize | selector_flag::NewerThan(kTimeCreation));
    // The source stored "*.A" as "*.a" (it is case-insensitive), so the result holds "*.a" once,
    // then "*.b".
    EXPECT_EQ(std::u16string(sel->GetIncludeList(), 8),
              std::u16string(u"*.a\0*.b\0\0", 9).substr(0, 8));
    EXPECT_EQ(sel->GetExcludeList(), nullptr) << "not in the mask";
    EXPECT_EQ(sel->GetMinSize(), 7u);
    EXPECT_EQ(sel->GetBefore(kTimeLastWrite).Get(), 99u);
    EXPECT_EQ(sel->GetNewerThan(kTimeCreation), 30u);
    // The copied flags follow the source: maxSize was in the mask, but its flag stays clear
    // because the source never set it.
    EXPECT_EQ(sel->GetFlags(), selector_flag::kInclude | selector_flag::kMinSize | 0x2000u |
                                   selector_flag::NewerThan(kTimeCreation))
        << "maxSize was in the mask but not set in the source";
    EXPECT_EQ(codeOf([&] { sel->CopyFrom(nullptr, ~0u); }), err::kNullObject);
}

// The record layout: u16 version, u32 flags, u32 options, a u16 byte length and the include
// multi-string, the same for the exclude list, two u32 attribute masks, u64 min and max size, then
// twelve u64 time bounds. Without lists that is 2 + 4 + 4 + 2 + 2 + 4 + 4 + 8 + 8 + 12 × 8 = 134
// bytes.
TEST_F(Selector, RecordByteForByte)
{
    sel->SetOptions(selector_option::kCaseSensitive);
    sel->AddInclude(u"*.c");
    sel->AddInclude(u"Makefile");
    sel->AddExclude(u"t?");
    sel->SetRequiredAttributes(0x21);
    sel->SetExcludedAttributes(0x06);
    sel->SetMinSize(0x0102030405060708ull);
    sel->SetMaxSize(0x1000);
    sel->SetNotBefore(ZevTime(0x11), kTimeLastWrite);
    sel->SetBefore(ZevTime(0x12), kTimeLastWrite);
    sel->SetNotBefore(ZevTime(0x21), kTimeCreation);
    sel->SetBefore(ZevTime(0x22), kTimeCreation);
    sel->SetNotBefore(ZevTime(0x31), kTimeLastAccess);
    sel->SetBefore(ZevTime(0x32), kTimeLastAccess);
    sel->SetNewerThan(0x41, kTimeLastWrite);
    sel->SetOlderThan(0x42, kTimeLastWrite);
    sel->SetNewerThan(0x51, kTimeCreation);
    sel->SetOlderThan(0x52, kTimeCreation);
    sel->SetNewerThan(0x61, kTimeLastAccess);
    sel->SetOlderThan(0x62, kTimeLastAccess);
    // 0x1 and 0x2 are the two lists, 0x4 to 0x20 the attribute and size criteria, and each 0x7
    // nibble sets one bound kind for all three time kinds (1 + 2 + 4).
    const std::uint32_t flags =
        0x1 | 0x2 | 0x4 | 0x8 | 0x10 | 0x20 | 0x700 | 0x7000 | 0x70000 | 0x700000;
    ASSERT_EQ(sel->GetFlags(), flags);

    // "*.c" is 3 + 1 units, "Makefile" 8 + 1, plus 1 closing unit: 14 units, 28 bytes. The exclude
    // list "t?" is 2 + 1 + 1 = 4 units, 8 bytes.
    const std::u16string include(u"*.c\0Makefile\0\0", 14);
    const std::u16string exclude(u"t?\0\0", 4);
    Builder expected;
    expected
        .u16(1)                     // version
        .u32(flags)                 // flags
        .u32(1)                     // options: case-sensitive
        .u16(28)                    // n: include multi-string bytes
        .chars(include)             // include multi-string
        .u16(8)                     // m: exclude multi-string bytes
        .chars(exclude)             // exclude multi-string
        .u32(0x21)                  // requiredAttributes
        .u32(0x06)                  // excludedAttributes
        .u64(0x0102030405060708ull) // minSize
        .u64(0x1000)                // maxSize
        .u64(0x11)                  // write not-before
        .u64(0x12)                  // write before
        .u64(0x21)                  // creation not-before
        .u64(0x22)                  // creation before
        .u64(0x31)                  // access not-before
        .u64(0x32)                  // access before
        .u64(0x41)                  // write newer-than
        .u64(0x42)                  // write older-than
        .u64(0x51)                  // creation newer-than
        .u64(0x52)                  // creation older-than
        .u64(0x61)                  // access newer-than
        .u64(0x62);                 // access older-than
    // 134 fixed bytes plus 28 + 8 list bytes: 170.
    ASSERT_EQ(expected.bytes.size(), 134u + 28 + 8);
    EXPECT_EQ(sel->GetRecordSize(), expected.bytes.size());
    EXPECT_EQ(write(sel), expected.bytes);

    // Read back into a fresh selector: the same state, the same bytes.
    ZevSelector *copy = make();
    // Set before reading, so the test can show that ReadRecord leaves the texts alone.
    copy->SetText1(u"kept");
    EXPECT_EQ(
        copy->ReadRecord(expected.bytes.data(), static_cast<std::uint32_t>(expected.bytes.size())),
        expected.bytes.size());
    EXPECT_EQ(copy->GetFlags(), flags);
    EXPECT_EQ(copy->GetOptions(), 1u);
    EXPECT_EQ(std::u16string(copy->GetIncludeList(), include.size()), include);
    EXPECT_EQ(copy->GetMinSize(), 0x0102030405060708ull);
    EXPECT_EQ(copy->GetBefore(kTimeCreation).Get(), 0x22u);
    EXPECT_EQ(copy->GetOlderThan(kTimeLastAccess), 0x62u);
    EXPECT_EQ(std::u16string_view(copy->GetText1()), u"kept") << "texts are not in the record";
    EXPECT_EQ(write(copy), expected.bytes);
    // The case-sensitive option came back from the record, so "x.C" does not match "*.c".
    EXPECT_FALSE(copy->MatchName(u"x.C"));
    EXPECT_TRUE(copy->MatchName(u"Makefile"));
}

// A default record is 134 bytes: version 1, maxSize all ones, and zero everywhere else.
TEST_F(Selector, DefaultRecord)
{
    Builder expected;
    expected.u16(1)
        .u32(0)
        .u32(0) // version, flags, options
        .u16(0) // no include list
        .u16(0) // no exclude list
        .u32(0)
        .u32(0)                  // attribute masks
        .u64(0)                  // minSize
        .u64(~std::uint64_t{0}); // maxSize: no bound
    for (int i = 0; i < 12; ++i)
        expected.u64(0); // six time bounds, six relative bounds
    EXPECT_EQ(write(sel), expected.bytes);
}

TEST_F(Selector, WriteRecordErrors)
{
    Bytes out(200);
    // A null buffer or a zero size counts as no buffer (kNullObject); a real buffer that is too
    // small is a bad argument instead.
    EXPECT_EQ(codeOf([&] { sel->WriteRecord(nullptr, 200); }), err::kNullObject);
    EXPECT_EQ(codeOf([&] { sel->WriteRecord(out.data(), 0); }), err::kNullObject);
    // 133 is one byte short of the 134-byte fixed part.
    EXPECT_EQ(codeOf([&] { sel->WriteRecord(out.data(), 133); }), err::kBadArgument);
    EXPECT_EQ(sel->WriteRecord(out.data(), 134), 134u);

    // A list whose bytes do not fit the 16-bit length field cannot be written faithfully.
    sel->AddInclude(std::u16string(32767, u'p').c_str());
    EXPECT_EQ(sel->GetRecordSize(), 134u + 2 * 32769);
    out.resize(sel->GetRecordSize());
    EXPECT_EQ(codeOf([&] { sel->WriteRecord(out.data(), static_cast<std::uint32_t>(out.size())); }),
              err::kBadArgument);
}

// In the good record the include length sits at bytes 10–11, and "*.txt" with its null and the
// closing null (7 units, 14 bytes) fills bytes 12–25.
TEST_F(Selector, ReadRecordRejectsDamage)
{
    sel->AddInclude(u"*.txt");
    sel->AddExclude(u"b");
    const Bytes good = write(sel);

    ZevSelector *reader = make();
    EXPECT_EQ(codeOf([&] { reader->ReadRecord(nullptr, 10); }), err::kNullObject);
    EXPECT_EQ(codeOf([&] { reader->ReadRecord(good.data(), 0); }), err::kNullObject);
    // Every cut of a good record is too short for what its fields announce.
    for (std::uint32_t size = 1; size < good.size(); ++size) {
        // The min-size flag set here must be cleared by the failed read, so the flag check below
        // proves the selector was reset.
        reader->SetMinSize(5);
        EXPECT_EQ(codeOf([&] { reader->ReadRecord(good.data(), size); }), err::kBadArgument)
            << size;
        EXPECT_EQ(reader->GetFlags(), 0u) << "a failed read leaves the selector reset";
    }
    // A longer buffer is fine: the record says where it ends.
    Bytes longer = good;
    // Trailing bytes are ignored: the return value is the record's own length, not the buffer's.
    longer.resize(good.size() + 9, 0xEE);
    EXPECT_EQ(reader->ReadRecord(longer.data(), static_cast<std::uint32_t>(longer.size())),
              good.size());

    struct Damage {
        const char *what;
        std::size_t offset;
        std::uint8_t value;
    } damages[] = {
        {"odd include length", 10, 13},
        {"include list without its closing string", 22, 'x'},
        {"empty pattern before the end", 12, 0},
        {"include length past the end", 11, 0x7F},
    };
    for (const Damage &d : damages) {
        Bytes bad = good;
        bad[d.offset] = d.value;
        EXPECT_EQ(
            codeOf([&] { reader->ReadRecord(bad.data(), static_cast<std::uint32_t>(bad.size())); }),
            err::kBadArgument)
            << d.what;
    }

    // Another version: only the version is read, and the selector is reset.
    Bytes version2 = good;
    version2[0] = 2;
    reader->SetMinSize(5);
    // Only the two version bytes are consumed, so the return is 2.
    EXPECT_EQ(reader->ReadRecord(version2.data(), static_cast<std::uint32_t>(version2.size())), 2u);
    EXPECT_EQ(reader->GetFlags(), 0u);

    // A multi-string that is only the closing empty string is a valid, empty list.
    Builder emptyList;
    // The list length is 2 bytes: a single null unit, which is only the closing empty string.
    emptyList.u16(1)
        .u32(selector_flag::kInclude)
        .u32(0)
        .u16(2)
        .chars(std::u16string(1, u'\0'))
        .u16(0)
        .u32(0)
        .u32(0)
        .u64(0)
        .u64(0);
    for (int i = 0; i < 12; ++i)
        emptyList.u64(0);
    EXPECT_EQ(reader->ReadRecord(emptyList.bytes.data(),
                                 static_cast<std::uint32_t>(emptyList.bytes.size())),
              emptyList.bytes.size());
    // This differs from a cleared list: here the include flag is on with no patterns, so every
    // name is rejected rather than passed.
    EXPECT_FALSE(reader->MatchName(u"a")) << "include flag with no pattern: nothing matches";
    // The record is written back exactly as read, flag and empty list included.
    EXPECT_EQ(write(reader), emptyList.bytes);
}

} // namespace
} // namespace zev
