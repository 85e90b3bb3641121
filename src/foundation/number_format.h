// Numbers as the user reads them: digits grouped as the C library's current locale (LC_NUMERIC,
// set from the environment at start) groups them, "18 342" in French.
#pragma once

#include <cstdint>
#include <string>

namespace zev {

std::u16string GroupedNumber(std::uint64_t value);

} // namespace zev
