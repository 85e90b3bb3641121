// Time conversions and status records.
#include "foundation/file_status.h"
#include "foundation/file_time.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>

namespace zev {
namespace {

// Sets TZ for the scope of a test and restores it afterwards.
class ScopedTimeZone {
public:
    // Copies TZ before setenv, since the pointer getenv returns may not survive the change; m_had
    // lets the destructor unset TZ when it was unset before.
    explicit ScopedTimeZone(const char *tz)
    {
        if (const char *old = std::getenv("TZ"))
            m_old = old, m_had = true;
        setenv("TZ", tz, 1);
        // tzset makes the C library reread TZ, so local-time conversions in the code under test
        // see the new zone.
        tzset();
    }
    ~ScopedTimeZone()
    {
        if (m_had)
            setenv("TZ", m_old.c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }

private:
    std::string m_old;
    bool m_had = false;
};

TEST(ZevTime, UnixConversions)
{
    // One second is 10,000,000 ticks, as the Difference check below shows, and 116444736000000000
    // ticks map to Unix time 0 in both directions.
    EXPECT_EQ(ZevTime(116444736000000000ull).ToUnixTime(), 0);
    EXPECT_EQ(ZevTime::FromUnixTime(0).Get(), 116444736000000000ull);
    EXPECT_EQ(ZevTime::FromUnixTime(1700000000).ToUnixTime(), 1700000000);
    EXPECT_EQ(ZevTime(116444736000000000ull + 9999999).ToUnixTime(), 0) << "truncated";
    EXPECT_TRUE(ZevTime::FromUnixTime(10).IsLaterThan(ZevTime::FromUnixTime(9)));
    EXPECT_EQ(ZevTime::FromUnixTime(10).Difference(ZevTime::FromUnixTime(9)), 10000000);
}

TEST(ZevTime, DosTimeIsLocalTime)
{
    // 2024-07-14 12:30:42 local: date (44 << 9 | 7 << 5 | 14), time (12 << 11 | 30 << 5 | 21).
    const std::uint16_t date = (44 << 9) | (7 << 5) | 14;
    // The seconds field holds half the seconds, so 21 stands for 42, and the year field counts
    // from 1980, so 44 is 2024.
    const std::uint16_t time = (12 << 11) | (30 << 5) | 21;
    struct Case {
        const char *tz;
        std::int64_t unix;
    } cases[] = {
        {"UTC0", 1720960242},
        {"CET-1CEST,M3.5.0,M10.5.0/3", 1720960242 - 2 * 3600}, // summer: UTC+2
        {"EST5EDT,M3.2.0,M11.1.0", 1720960242 + 4 * 3600},     // summer: UTC-4
    };
    // The same fields are read as local time: in CET summer time 12:30:42 is 10:30:42 UTC, two
    // hours before the UTC0 value, and in EDT it is four hours after.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.tz);
        ScopedTimeZone zone(c.tz);
        ZevTime t = ZevTime::FromDosDateTime(date, time);
        EXPECT_EQ(t.ToUnixTime(), c.unix);
        EXPECT_EQ(t.ToDosDateTime(), (std::uint32_t(date) << 16) | time);
    }
}

TEST(ZevTime, DosEdgeCases)
{
    ScopedTimeZone zone("UTC0");
    // Invalid fields decode to time 0 rather than throwing, and times before 1980 encode as DOS
    // value 0.
    EXPECT_EQ(ZevTime().ToDosDateTime(), 0u);
    EXPECT_EQ(ZevTime::FromDosDateTime(0, 0).Get(), 0u) << "day and month 0 are invalid";
    EXPECT_EQ(ZevTime::FromDosDateTime((44 << 9) | (2 << 5) | 31, 0).Get(), 0u) << "31 February";
    EXPECT_EQ(ZevTime::FromDosDateTime((44 << 9) | (13 << 5) | 1, 0).Get(), 0u);
    EXPECT_EQ(ZevTime::FromUnixTime(0).ToDosDateTime(), 0u) << "1970 is before the DOS range";
    EXPECT_EQ(ZevTime::FromDosDateTime((0 << 9) | (1 << 5) | 1, 0).ToUnixTime(), 315532800);
}

TEST(ZevStat, MaskRules)
{
    ZevStat fresh;
    EXPECT_EQ(fresh.Mask(), 0xFFFF);
    EXPECT_EQ(fresh.GetSize(), 0u);

    ZevStat source;
    source.SetMask(0);
    source.SetName(ZevString(u"a.txt"));
    source.SetSize(42);
    source.SetAttributes(0x21);
    // SetMask(0x0021) overwrites whatever the setters marked, so name and size count while
    // attributes drop out.
    source.SetMask(0x0021);
    ZevStat target;
    target.SetMask(0);
    target.CopyFrom(source);
    EXPECT_EQ(target.Mask(), 0x0021);
    EXPECT_EQ(target.GetName(), u"a.txt");
    EXPECT_EQ(target.GetSize(), 42u);
    EXPECT_EQ(target.attributes, 0u) << "attributes were not in the mask";
    EXPECT_EQ(target.GetAttributes(), 0u);

    // Adds the first argument's bits and removes the second's: 0x0021 becomes 0x0022, and dropping
    // 0x0001 also empties the name.
    target.ChangeMask(0x0002, 0x0001);
    EXPECT_EQ(target.Mask(), 0x0022);
    EXPECT_TRUE(target.GetName().Empty());

    ZevStat dir;
    dir.SetMask(0);
    EXPECT_FALSE(dir.IsDirectory());
    dir.SetDirectory(true);
    EXPECT_TRUE(dir.IsDirectory());
    // The directory state lives in the attributes, so only kAttributes is marked, and replacing
    // the attributes with 0x40000000 keeps it.
    EXPECT_EQ(dir.Mask(), stat_mask::kAttributes);
    dir.SetAttributes(0x40000000);
    EXPECT_TRUE(dir.IsDirectory());

    ZevStat times;
    times.SetMask(0);
    // Each SetTime marks only its own bit; unset times, and index 3, read as zero.
    times.SetTime(kTimeLastWrite, ZevTime(5));
    EXPECT_EQ(times.GetTime(kTimeLastWrite).Get(), 5u);
    EXPECT_EQ(times.GetTime(kTimeCreation).Get(), 0u);
    EXPECT_EQ(times.Mask(), stat_mask::kLastWriteTime);
    EXPECT_EQ(times.GetTime(3).Get(), 0u);
}

} // namespace
} // namespace zev
