// ZevTime: 100-nanosecond intervals since 1 January 1601 UTC; 0 means "not set".
#pragma once

#include <compare>
#include <cstdint>

namespace zev {

class ZevTime {
public:
    static constexpr std::uint64_t kUnixEpoch = 116444736000000000ull; // 1970-01-01 UTC
    static constexpr std::uint64_t kTicksPerSecond = 10000000ull;

    constexpr ZevTime() noexcept = default;
    constexpr explicit ZevTime(std::uint64_t fileTime) noexcept : m_value(fileTime) {}

    constexpr std::uint64_t Get() const noexcept { return m_value; }
    constexpr void Set(std::uint64_t fileTime) noexcept { m_value = fileTime; }
    constexpr bool IsSet() const noexcept { return m_value != 0; }

    constexpr bool IsLaterThan(ZevTime other) const noexcept { return m_value > other.m_value; }
    constexpr bool IsEarlierThan(ZevTime other) const noexcept { return m_value < other.m_value; }
    // Signed difference this - other in 100-ns ticks.
    constexpr std::int64_t Difference(ZevTime other) const noexcept
    {
        return static_cast<std::int64_t>(m_value - other.m_value);
    }
    constexpr auto operator<=>(const ZevTime &) const noexcept = default;

    static ZevTime FromUnixTime(std::int64_t seconds) noexcept;
    std::int64_t ToUnixTime() const noexcept;
    // The MS-DOS date and time are local time; 0 when either is invalid or unconvertible.
    static ZevTime FromDosDateTime(std::uint16_t date, std::uint16_t time) noexcept;
    // Date in the high 16 bits, time in the low 16 bits, in local time; 0 for an unset time or
    // one outside the DOS range (1980 to 2107).
    std::uint32_t ToDosDateTime() const noexcept;
    static ZevTime Now() noexcept;

private:
    std::uint64_t m_value = 0;
};

} // namespace zev
