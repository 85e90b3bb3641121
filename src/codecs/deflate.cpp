// Deflate and Deflate64 compressor engine: input window, match finders, item buffer, blocks.
//
// Layout. All state lives in one `Engine` object built by placement in the caller's work area
// (no allocation). Its tail is a union of two arrangements: levels 2 to 9 keep 32-bit hash heads,
// one 16-bit chain link per window byte, a 114,948-byte window and an 8,252-byte output buffer;
// level 1 keeps 8,192 two-entry buckets, a window of greatest distance + 258 bytes and a
// 320,068-byte output buffer. Positions are window offsets; the window slides by moving its tail
// to the front.
//
// Compression starts only when the window is full (or at the end), so the output depends on the
// concatenated input alone. Chain links are relative (position minus previous occurrence), so a
// slide moves them with their bytes unchanged; 0xFFFF means "no earlier occurrence" and always
// lands below the lowest candidate, which ends every walk.
//
// Items (literals and matches) are gathered per block in groups of up to 16 behind a 16-bit flag
// word, in the byte format whose size decides where blocks end: a literal is its byte, a match is
// one byte of length - 3 (255: length 258 in Deflate, or an escape followed by 16 bits of
// length - 3 in Deflate64) and 16 bits of distance - 1.
//
// The work is split by concern: deflate_match.cpp finds matches, deflate_codes.cpp builds the
// codes, deflate_blocks.cpp chooses each block's type and writes it; deflate_internal.h holds the
// state they share. This file holds the stream calls and the filling of the window.
#include "codecs/deflate.h"

#include "codecs/deflate_internal.h"

#include <new>

namespace zev {

using namespace deflate_detail;

namespace {

Engine *engineAt(void *work)
{
    const auto address = reinterpret_cast<std::uintptr_t>(work);
    return reinterpret_cast<Engine *>((address + 7) & ~std::uintptr_t{7});
}

} // namespace

int DeflateStart(WriteOutput write, void *work, void *user, int level, int isDeflate)
{
    // Placement without value-initialisation: the work area is large and needs no clearing
    // beyond the fields set below.
    Engine &e = *::new (static_cast<void *>(engineAt(work))) Engine;
    e.write = write;
    e.user = user;
    e.totalOut = 0;
    e.received = 0;
    e.acc = 0;
    e.level = level <= 0 ? 5 : std::min(level, 9);
    e.deflate = isDeflate != 0 ? 1 : 0;
    e.maxLength = e.deflate ? 258 : 65534;
    e.maxDistance = e.deflate ? 32768 : 65534;
    e.windowSize = e.level == 1 ? e.maxDistance + 258 : kLazyWindow;
    e.pos = 0;
    e.lookahead = 0;
    e.freeSpace = e.windowSize;
    e.inPos = 0;
    e.hashPos = 0;
    e.unhashed = 0;
    e.first = 1;
    e.slideAt = 0;
    e.slideAmount = 0;
    e.lazyThreshold = 0;
    e.probes = 0;
    e.farThreshold = 0;
    e.nearBonus = 0;
    e.text = 1;
    e.nextLength = 1;
    e.nextDistance = 0;
    e.search = 1;
    e.itemPos = 2;
    e.itemLimit = kItemLimitText;
    e.groupSlot = 0;
    e.flags = 0;
    e.itemsLeft = 16;
    e.literals = 0;
    e.matched = 0;
    e.outPos = 0;
    e.outCap = e.level == 1 ? kFastOut : kLazyOut;
    e.bits = 0;
    std::fill(std::begin(e.litFreq), std::end(e.litFreq), u16{0});
    std::fill(std::begin(e.distFreq), std::end(e.distFreq), u16{0});
    // The hash heads are emptied by the set-up of the first window (setupLazy), which knows how
    // much of them a short stream will touch.
    return 0;
}

int DeflateWrite(void *work, const std::uint8_t *buffer, std::size_t size)
{
    Engine &e = *std::launder(engineAt(work));
    u8 *win = e.window();
    while (size > 0 && e.freeSpace > 0) {
        const i32 n = static_cast<i32>(std::min<std::size_t>(size, e.freeSpace));
        std::memcpy(win + e.inPos, buffer, static_cast<std::size_t>(n));
        buffer += n;
        size -= static_cast<std::size_t>(n);
        e.inPos += n;
        e.lookahead += n;
        e.unhashed += static_cast<u32>(n);
        e.freeSpace -= n;
        if (e.freeSpace != 0)
            continue;
        // A full window: every step before the slide threshold sees its whole look-ahead.
        if (e.level == 1) {
            if (e.first)
                setupFast(e);
            runFast(e, true);
        } else {
            if (e.first) {
                setupLazy(e);
            } else {
                enterPositions(e);
                e.received += e.unhashed;
                e.unhashed = 0;
            }
            runLazy(e, true);
        }
    }
    return 0;
}

namespace {

int finishStream(void *work, bool last)
{
    Engine &e = *std::launder(engineAt(work));
    if (e.level == 1) {
        if (e.first)
            setupFast(e);
        runFast(e, false);
    } else {
        if (e.first) {
            setupLazy(e);
        } else {
            enterPositions(e);
            e.received += e.unhashed;
            e.unhashed = 0;
        }
        runLazy(e, false);
    }

    if (e.itemsLeft == 16)
        e.itemPos -= 2; // an empty group gives back its flag-word slot
    else
        store16le(e.items + e.groupSlot, e.flags << (e.itemsLeft - 1));
    writeBlock(e, last);
    const u32 padding = (8 - e.bits % 8) % 8;

    // The partial word, rounded up to whole bytes.
    while (e.bits > 0) {
        e.out()[e.outPos++] = static_cast<u8>(e.acc);
        e.acc >>= 8;
        e.bits = e.bits > 8 ? e.bits - 8 : 0;
    }
    if (e.outPos > e.outCap) {
        handOver(e, e.outCap);
        e.outPos -= e.outCap;
        std::memmove(e.out(), e.out() + e.outCap, e.outPos);
    }
    if (e.outPos > 0)
        handOver(e, e.outPos);
    e.outPos = 0;
    if (!last) {
        // An empty stored block: its three header bits (all zero) sit in the zero padding of the
        // last byte when it left three or more, else in a byte of their own; then LEN 0, NLEN.
        static constexpr u8 kMarker[5] = {0x00, 0x00, 0x00, 0xFF, 0xFF};
        const u32 skip = padding >= 3 ? 1 : 0;
        e.write(kMarker + skip, 5 - skip, e.user);
        e.totalOut += 5 - skip;
    }
    return 0;
}

} // namespace

int DeflateFinish(void *work)
{
    return finishStream(work, true);
}

int DeflateFinishSync(void *work)
{
    return finishStream(work, false);
}

} // namespace zev
