// Builds LHA archives in the tests: level 0, 1 and 2 headers with every field settable and any
// extended headers, so each test changes exactly the field its case is about.
#pragma once

#include "formats/format_test_util.h"

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace zev::fmttest {

// CRC-16 with the reflected polynomial 0xA001, register from 0 (bitwise: an independent oracle).
inline std::uint16_t lhaCrc(const Bytes &bytes)
{
    std::uint16_t crc = 0;
    for (std::uint8_t b : bytes) {
        crc ^= b;
        for (int i = 0; i < 8; ++i)
            crc = static_cast<std::uint16_t>((crc & 1) ? (crc >> 1) ^ 0xA001 : crc >> 1);
    }
    return crc;
}

struct LhaEntry {
    int level = 2;
    std::string method = "-lh0-";
    std::string name;      // base header name (levels 0, 1) or extended header 0x01 (level 2)
    Bytes data;            // as stored
    Bytes plain;           // for CRC and size when `data` is compressed (empty: `data`)
    std::int64_t crc = -1; // -1: computed
    std::int64_t size = -1;
    std::uint32_t time = 0x5A2C6000; // DOS date/time (levels 0, 1) or Unix time (level 2)
    std::uint8_t attribute = 0x20;
    std::vector<std::pair<std::uint8_t, Bytes>> extended; // levels 1, 2
    Bytes level0Extension;                                // level 0: after the CRC
};

inline Bytes buildLhaEntry(const LhaEntry &e)
{
    const Bytes &plain = e.plain.empty() && e.size < 0 ? e.data : e.plain;
    const auto crc = static_cast<std::uint16_t>(e.crc >= 0 ? e.crc : lhaCrc(plain));
    const auto size = static_cast<std::uint32_t>(e.size >= 0 ? e.size : plain.size());
    std::vector<std::pair<std::uint8_t, Bytes>> extended = e.extended;
    if (e.level == 2 && !e.name.empty())
        extended.insert(extended.begin(), {0x01, bytesOf(e.name)});
    Bytes chain; // extended headers in chain order, each ending with the next size
    for (std::size_t i = 0; i < extended.size(); ++i) {
        put8(chain, extended[i].first);
        append(chain, extended[i].second);
        put16(chain, i + 1 < extended.size()
                         ? static_cast<std::uint32_t>(extended[i + 1].second.size() + 3)
                         : 0);
    }
    const std::uint32_t firstSize =
        extended.empty() ? 0 : static_cast<std::uint32_t>(extended[0].second.size() + 3);

    Bytes h; // from offset 2
    append(h, e.method);
    const auto packed =
        static_cast<std::uint32_t>(e.data.size() + (e.level == 1 ? chain.size() : 0));
    put32(h, packed);
    put32(h, size);
    put32(h, e.time);
    put8(h, e.attribute);
    put8(h, static_cast<std::uint32_t>(e.level));
    Bytes out;
    if (e.level == 2) {
        put16(h, crc);
        put8(h, 'U');
        put16(h, firstSize);
        append(h, chain);
        put16(out, static_cast<std::uint32_t>(h.size() + 2));
        append(out, h);
    } else {
        put8(h, static_cast<std::uint32_t>(e.name.size()));
        append(h, e.name);
        put16(h, crc);
        if (e.level == 0) {
            append(h, e.level0Extension);
        } else {
            put8(h, 'U');
            put16(h, firstSize);
        }
        std::uint8_t sum = 0;
        for (std::uint8_t b : h)
            sum = static_cast<std::uint8_t>(sum + b);
        put8(out, static_cast<std::uint32_t>(h.size()));
        put8(out, sum);
        append(out, h);
        if (e.level == 1)
            append(out, chain);
    }
    append(out, e.data);
    return out;
}

inline Bytes buildLha(const std::vector<LhaEntry> &entries, bool endMark = true)
{
    Bytes out;
    for (const LhaEntry &e : entries)
        append(out, buildLhaEntry(e));
    if (endMark)
        out.push_back(0);
    return out;
}

} // namespace zev::fmttest
