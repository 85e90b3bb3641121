// ZevTime conversions. Local time follows the process's time zone (TZ), for each date its own
// offset, so DOS times written in summer and in winter both come back right.
#include "foundation/file_time.h"

#include <ctime>
#include <time.h>

namespace zev {

ZevTime ZevTime::FromUnixTime(std::int64_t seconds) noexcept
{
    return ZevTime(static_cast<std::uint64_t>(seconds + 11644473600ll) * kTicksPerSecond);
}

std::int64_t ZevTime::ToUnixTime() const noexcept
{
    return (static_cast<std::int64_t>(m_value) - static_cast<std::int64_t>(kUnixEpoch)) /
           static_cast<std::int64_t>(kTicksPerSecond);
}

ZevTime ZevTime::FromDosDateTime(std::uint16_t date, std::uint16_t time) noexcept
{
    const int day = date & 0x1F, month = (date >> 5) & 0x0F, year = 1980 + (date >> 9);
    const int second = (time & 0x1F) * 2, minute = (time >> 5) & 0x3F, hour = time >> 11;
    if (day < 1 || month < 1 || month > 12 || hour > 23 || minute > 59 || second > 59)
        return ZevTime();
    std::tm tm{};
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    tm.tm_hour = hour;
    tm.tm_min = minute;
    tm.tm_sec = second;
    tm.tm_isdst = -1;
    const std::time_t t = mktime(&tm);
    // mktime normalises impossible dates (31 February); such a date counts as invalid.
    if (t == static_cast<std::time_t>(-1) || tm.tm_mday != day || tm.tm_mon != month - 1)
        return ZevTime();
    return FromUnixTime(t);
}

std::uint32_t ZevTime::ToDosDateTime() const noexcept
{
    if (m_value == 0)
        return 0;
    const std::time_t t = static_cast<std::time_t>(ToUnixTime());
    std::tm tm{};
    if (!localtime_r(&t, &tm))
        return 0;
    const int year = tm.tm_year + 1900;
    if (year < 1980 || year > 2107)
        return 0;
    const std::uint32_t date =
        static_cast<std::uint32_t>(((year - 1980) << 9) | ((tm.tm_mon + 1) << 5) | tm.tm_mday);
    const std::uint32_t dosTime =
        static_cast<std::uint32_t>((tm.tm_hour << 11) | (tm.tm_min << 5) | (tm.tm_sec / 2));
    return (date << 16) | dosTime;
}

ZevTime ZevTime::Now() noexcept
{
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    return ZevTime(static_cast<std::uint64_t>(ts.tv_sec + 11644473600ll) * kTicksPerSecond +
                   static_cast<std::uint64_t>(ts.tv_nsec) / 100);
}

} // namespace zev
