// Deflate compressor: match finding. Levels 2 to 9 walk hash chains and take a lazy step (is the
// match at the next position better?); level 1 is a greedy coder over two-entry hash buckets.
// Both feed the item buffer (deflate_internal.h).
//
// The walks only read bytes below the end of the data: compare loops stop at their limit, and
// every 2- or 4-byte test reads inside the match being tested. They are the hot loops; the test
// of a candidate is a necessary condition of "longer than the best", so it never decides alone.
#include "codecs/deflate_internal.h"

namespace zev::deflate_detail {
namespace {

struct LevelRow {
    u16 lazyText;
    u16 lazyBinary;
    u16 probes;
    i32 deflate64History;
};

// clang-format off
constexpr LevelRow kLevels[8] = {
    {5, 4, 6, 32768},         // 2
    {8, 6, 10, 32768},        // 3
    {10, 8, 25, 49152},       // 4
    {15, 13, 40, 65536},      // 5
    {30, 25, 75, 65536},      // 6
    {60, 50, 100, 65536},     // 7
    {125, 100, 512, 65536},   // 8
    {160, 150, 1500, 65536},  // 9
};
// clang-format on

// Weight of each byte in the text test: control characters 1, the DOS end-of-file mark 3, the
// upper half characters that rarely appear in text 2, everything that text is made of 0.
constexpr std::array<u8, 256> makeTextWeights()
{
    std::array<u8, 256> w{};
    for (int b = 0x00; b <= 0x08; ++b)
        w[b] = 1;
    w[0x0B] = w[0x0C] = 1;
    for (int b = 0x0E; b <= 0x19; ++b)
        w[b] = 1;
    for (int b = 0x1C; b <= 0x1F; ++b)
        w[b] = 1;
    w[0x7F] = w[0x8F] = w[0x9F] = w[0xAF] = 1;
    w[0x1A] = 3;
    for (int b = 0x80; b <= 0x88; ++b)
        w[b] = 2;
    w[0x8B] = w[0x8C] = w[0x8E] = 2;
    for (int b = 0x90; b <= 0x9E; ++b)
        w[b] = 2;
    for (int b = 0xA1; b <= 0xAE; ++b)
        w[b] = 2;
    for (int b = 0xFB; b <= 0xFF; ++b)
        w[b] = 2;
    return w;
}
constexpr std::array<u8, 256> kTextWeights = makeTextWeights();

inline u16 load16(const u8 *p)
{
    u16 v;
    std::memcpy(&v, p, 2);
    return v;
}
inline u32 load32(const u8 *p)
{
    u32 v;
    std::memcpy(&v, p, 4);
    return v;
}
inline u64 load64(const u8 *p)
{
    u64 v;
    std::memcpy(&v, p, 8);
    return v;
}

// Hash of the 3 bytes at p, as enterPositions computes it rolling.
inline u32 hashAt(const u8 *p)
{
    return ((static_cast<u32>(p[0]) << 10) + (static_cast<u32>(p[1]) << 5) + p[2]) & kHashMask;
}

// Number of equal leading bytes of `a` and `b`, at most `n`. Reads nothing at or past a + n
// and b + n: whole 8-byte words while they fit, then single bytes.
inline u32 matchLength(const u8 *a, const u8 *b, u32 n)
{
    u32 len = 0;
    while (len + 8 <= n) {
        const u64 x = load64(a + len) ^ load64(b + len);
        if (x != 0) {
            if constexpr (std::endian::native == std::endian::little)
                return len + static_cast<u32>(std::countr_zero(x)) / 8;
            else
                return len + static_cast<u32>(std::countl_zero(x)) / 8;
        }
        len += 8;
    }
    while (len < n && a[len] == b[len])
        ++len;
    return len;
}

// Far threshold from the savings so far (levels 2 to 9, after each block of a lazy step).
void updateFarThreshold(Engine &e)
{
    u64 compressed = e.totalOut + e.outPos;
    u64 received = e.received;
    u32 savings = 0;
    if (received != 0 && received >= compressed) {
        while (compressed > 4294967) {
            compressed >>= 1;
            received >>= 1;
        }
        savings = static_cast<u32>(1000 - compressed * 1000 / received);
    }
    e.farThreshold = e.text ? 1u << (12 - 7 * savings / 1000) : 1u << (15 - savings / 400);
}

// What a chain walk reads, copied out of the engine: the lazy step's loop keeps it in locals,
// which the stores into the item buffer cannot touch.
struct Chains {
    const u8 *win;
    const u16 *link;
    u32 probes;
    u32 maxLength;
    i32 maxDistance;

    explicit Chains(const Engine &e)
        : win(e.lazy.window), link(e.lazy.links), probes(e.probes), maxLength(e.maxLength),
          maxDistance(e.maxDistance)
    {
    }
};

// Candidates searchMatch walks before its first branch on the end of the chain: a little more
// than the chains hold within the greatest distance on data with few matches (two per 32 KiB
// with 16,384 hash values), and fewer than every level's probes.
constexpr u32 kFirstStepsDeflate = 3;
constexpr u32 kFirstStepsDeflate64 = 5; // twice the distance: about four candidates
static_assert(std::all_of(std::begin(kLevels), std::end(kLevels), [](const LevelRow &row) {
    return row.probes > std::max(kFirstStepsDeflate, kFirstStepsDeflate64);
}));

// Positions are pointer-sized in the walks so that each step along a chain is one load and one
// subtraction: the walks are chains of dependent loads and nothing else bounds them.
using Pos = std::ptrdiff_t;

// The rest of searchMatch, once candidate C (with `probes` left) shares the 3 bytes at P.
[[gnu::noinline]] u32 extendMatch(const Chains &s, i32 P, u32 A, Pos C, u32 probes,
                                  u32 &outDistance)
{
    const u8 *win = s.win;
    const u16 *link = s.link;
    const u32 limit = std::min(A, s.maxLength);
    const Pos lowest = std::max(0, P - s.maxDistance);
    const u8 *scan = win + P;
    const u16 start2 = load16(scan);
    u32 best = 2 + matchLength(win + C + 2, scan + 2, limit - 2);
    outDistance = static_cast<u32>(P - C);

    // Main chain. C is the candidate that gave the best match.
    for (;;) {
        if (best >= limit)
            return best;
        const Pos T = P + static_cast<Pos>(best) - 2;
        if (T - link[T] < C - link[C]) {
            // The chain of the best match's last two bytes and the byte after it is sparser,
            // and every longer match holds those 3 bytes at offset best - 2: follow that chain.
            C = T - link[T] - (static_cast<Pos>(best) - 2);
            break;
        }
        const u32 end4 = load32(scan + best - 3);
        const u8 *winEnd = win + best - 3; // winEnd[C]: the candidate's bytes at best - 3
        for (;;) {
            C -= link[C];
            if (C < lowest || probes == 0)
                return best;
            --probes;
            if (load32(winEnd + C) == end4 && load16(win + C) == start2) {
                const u32 len = 2 + matchLength(win + C + 2, scan + 2, limit - 2);
                if (len > best) {
                    best = len;
                    outDistance = static_cast<u32>(P - C);
                    break;
                }
            }
        }
    }

    // Tail chain: the candidates are the occurrences of the 3 bytes at offset k, minus k.
    {
        Pos k = static_cast<Pos>(best) - 2;
        const u16 *tailLink = link + k; // tailLink[C] == link(C + k)
        u32 end4 = load32(scan + best - 3);
        const u8 *winEnd = win + best - 3;
        for (;;) {
            if (C < lowest || probes == 0)
                return best;
            --probes;
            if (load32(winEnd + C) == end4 && load16(win + C) == start2) {
                const u32 len = 2 + matchLength(win + C + 2, scan + 2, limit - 2);
                if (len > best) {
                    best = len;
                    outDistance = static_cast<u32>(P - C);
                    if (best >= limit)
                        return best;
                    end4 = load32(scan + best - 3);
                    winEnd = win + best - 3;
                    if (link[C + static_cast<Pos>(best) - 3] > tailLink[C]) {
                        k = static_cast<Pos>(best) - 3;
                        tailLink = link + k;
                    }
                }
            }
            C -= tailLink[C];
        }
    }
}

// Longest match at P with look-ahead A, within the level's chain probes (every candidate costs
// one). Once a match shows that the chain of its tail is sparser than the main chain, that chain
// is followed instead. Returns 1 when there is no match of 3 or more.
//
// Inlined into the lazy step: on data with few matches the walk to the first candidate that
// shares P's 3 bytes is all the work, and it usually finds none; extendMatch does the rest.
template <u32 kFirstSteps>
[[gnu::always_inline]] inline u32 searchMatch(const Chains &s, i32 P, u32 A, u32 &outDistance)
{
    if (A < 3)
        return 1;
    const u8 *win = s.win;
    const u16 *link = s.link;
    const Pos lowest = std::max(0, P - s.maxDistance);
    // The candidate tests are necessary conditions of "longer than the best" (the first two
    // bytes and the bytes at the end of the best match), so they only spare byte-wise counts.
    // Until a first match a candidate must share the 3 bytes at P; its 4-byte load ends before
    // P + 3, inside the look-ahead, since candidates lie before P.
    const u32 start3 = load32(win + P) & 0xFFFFFF;
    Pos C = P - link[P];
    // The first kFirstSteps candidates are tested without a branch on the end of the chain:
    // on data with few matches the chain ends after a nearly random number of candidates, and
    // a mispredicted exit costs more than walking a few steps too far. Past the chain's end a
    // candidate is dead (it can no longer be taken) and its loads stay inside the window (a
    // negative position reads position 0). Every level has more probes than these steps, so
    // none can run out here.
    u32 dead = 0;
    for (u32 i = 0; i < kFirstSteps; ++i) {
        dead |= static_cast<u32>(C < lowest);
        const Pos safe = C & ~(C >> (sizeof(Pos) * 8 - 1)); // max(C, 0)
        const u32 differs = ((load32(win + safe) ^ start3) & 0xFFFFFF) | dead;
        if (differs == 0)
            return extendMatch(s, P, A, C, s.probes - i - 1, outDistance);
        C = safe - link[safe];
    }
    if ((dead | static_cast<u32>(C < lowest)) != 0)
        return 1;
    for (u32 probes = s.probes - kFirstSteps;; --probes) {
        if (C < lowest || probes == 0)
            return 1;
        if ((load32(win + C) & 0xFFFFFF) == start3)
            return extendMatch(s, P, A, C, probes - 1, outDistance);
        C -= link[C];
    }
}

// A match longer than b (b >= 4) at Q with look-ahead A: every such match holds all 3-byte
// strings at offsets 0 to b - 2, so the sparsest of their chains is walked (and none is walked
// when one of them never occurred before). Returns b when nothing longer was found, 1 when the
// look-ahead cannot hold one.
[[gnu::noinline]] u32 searchLonger(const Chains &s, i32 Q, u32 A, u32 b, u32 &outDistance)
{
    if (A < b + 1)
        return 1;
    const u8 *win = s.win;
    const u16 *link = s.link;
    const u32 limit = std::min(A, s.maxLength);
    const Pos lowest = std::max(0, Q - s.maxDistance);

    Pos k = static_cast<Pos>(b) - 2;
    u32 greatest = link[Q + k];
    for (Pos j = k - 1; j >= 0; --j) {
        if (link[Q + j] > greatest) {
            greatest = link[Q + j];
            k = j;
        }
    }
    if (greatest == kNoLink)
        return b;

    const u8 *scan = win + Q;
    const u32 start4 = load32(scan);
    u32 best = b;
    u32 end4 = load32(scan + best - 3);
    const u8 *winEnd = win + best - 3;
    const u16 *tailLink = link + k;
    u32 probes = s.probes;
    Pos C = Q - static_cast<Pos>(greatest);
    while (C >= lowest && probes != 0) {
        --probes;
        if (load32(winEnd + C) == end4 && load32(win + C) == start4) {
            const u32 len = 4 + matchLength(win + C + 4, scan + 4, limit - 4);
            if (len > best) {
                best = len;
                outDistance = static_cast<u32>(Q - C);
                if (len >= limit)
                    break;
                end4 = load32(scan + best - 3);
                winEnd = win + best - 3;
                const u32 l = link[C + static_cast<Pos>(len) - 3];
                if (l > greatest) {
                    k = static_cast<Pos>(len) - 3;
                    tailLink = link + k;
                    greatest = l;
                }
            }
        }
        C -= tailLink[C];
    }
    return best;
}

void slideLazy(Engine &e)
{
    const i32 amount = e.slideAmount;
    u8 *win = e.lazy.window;
    std::memmove(win, win + amount, static_cast<std::size_t>(e.inPos - amount));
    if (e.hashPos > amount)
        std::memmove(e.lazy.links, e.lazy.links + amount,
                     static_cast<std::size_t>(e.hashPos - amount) * sizeof(u16));
    for (i32 &head : e.lazy.heads) {
        const i32 moved = head - amount;
        head = moved < 0 ? kNoHead : moved;
    }
    e.pos -= amount;
    e.inPos -= amount;
    e.hashPos -= amount;
    e.freeSpace = e.windowSize - e.inPos;
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Levels 2 to 9: hash chains and the lazy step

// Enters every position whose three bytes have arrived, in order; the last two of a fill wait
// for the next one (at the end they are never needed: no search can reach them), so no hash
// ever reads past the data.
void enterPositions(Engine &e)
{
    const i32 end = e.inPos - 2;
    i32 p = e.hashPos;
    if (p >= end)
        return;
    const u8 *win = e.lazy.window;
    i32 *heads = e.lazy.heads;
    u16 *links = e.lazy.links;
    u32 h = ((static_cast<u32>(win[p]) << 5) + win[p + 1]) & kHashMask;
    for (; p < end; ++p) {
        h = ((h << 5) + win[p + 2]) & kHashMask;
        const i32 distance = p - heads[h];
        links[p] = distance < static_cast<i32>(kNoLink) ? static_cast<u16>(distance) : kNoLink;
        heads[h] = p;
    }
    e.hashPos = end;
}

namespace {

template <u32 kFirstSteps> void runLazySteps(Engine &e, bool stopAtSlide)
{
    // The step's state lives in locals (see ItemCursor) and goes back to the engine before a
    // block is written (the stored writer reads the position) and before a slide.
    const Chains chains(e);
    const u8 *win = chains.win;
    ItemCursor items(e);
    i32 pos = e.pos;
    i32 lookahead = e.lookahead;
    i32 search = e.search;
    u32 nextLength = e.nextLength;
    u32 nextDistance = e.nextDistance;
    u32 farThreshold = e.farThreshold;
    const u32 lazyThreshold = e.lazyThreshold;
    const u32 nearBonus = e.nearBonus;
    const i32 slideAt = e.slideAt;
    auto save = [&] {
        e.pos = pos;
        e.lookahead = lookahead;
        e.search = search;
        e.nextLength = nextLength;
        e.nextDistance = nextDistance;
        items.save(e);
    };

    while (lookahead > 0) {
        const i32 P = pos;
        const u32 A = static_cast<u32>(lookahead);
        u32 c;
        u32 d = 0;
        if (search) {
            c = searchMatch<kFirstSteps>(chains, P, A, d);
        } else {
            c = nextLength;
            d = nextDistance;
        }
        u32 n = c;
        u32 nd = 0;
        if (c < lazyThreshold) {
            if (c < 4)
                n = searchMatch<kFirstSteps>(chains, P + 1, A - 1, nd);
            else
                n = searchLonger(chains, P + 1, A - 1, c, nd);
        }
        const bool literal =
            c == 1 || c + 1 < n || (c == 3 && d > farThreshold) || (c < n && nd < d + nearBonus);
        u32 isMatch;
        if (literal) {
            items.literal(win[P]);
            pos = P + 1;
            lookahead -= 1;
            search = 0;
            nextLength = n;
            nextDistance = nd;
            isMatch = 0;
        } else {
            items.match(c, d);
            pos = P + static_cast<i32>(c);
            lookahead -= static_cast<i32>(c);
            search = 1;
            isMatch = 1;
        }
        if (items.close(isMatch)) {
            save();
            writeBlock(e, false);
            updateFarThreshold(e);
            farThreshold = e.farThreshold;
            items.afterBlock(e);
        }
        if (pos >= slideAt) {
            save();
            slideLazy(e);
            pos = e.pos;
            if (stopAtSlide)
                return;
        }
    }
    save();
}

} // namespace

void runLazy(Engine &e, bool stopAtSlide)
{
    if (e.deflate)
        runLazySteps<kFirstStepsDeflate>(e, stopAtSlide);
    else
        runLazySteps<kFirstStepsDeflate64>(e, stopAtSlide);
}

namespace {

// Below this many bytes at the set-up, only the heads that the hashing of those bytes reads are
// emptied: a stream that ends there never hashes anything else (and never slides), and a small
// file would otherwise spend more time emptying 16,384 heads than compressing.
constexpr i32 kFewBytes = 8192;

void emptyHeads(Engine &e, i32 buffered)
{
    i32 *heads = e.lazy.heads;
    if (buffered >= kFewBytes) {
        std::fill(heads, heads + kHashSize, kNoHead);
        return;
    }
    const u8 *win = e.lazy.window;
    for (i32 p = 0; p + 2 < buffered; ++p)
        heads[hashAt(win + p)] = kNoHead;
}

} // namespace

void setupLazy(Engine &e)
{
    e.first = 0;
    e.slideAt = kLazySlideAt;
    e.received = static_cast<u64>(e.lookahead);
    e.unhashed = 0;

    const u8 *win = e.lazy.window;
    const i32 buffered = e.lookahead;
    const i32 sampleStart = buffered > 12287 ? 10240 : 0;
    const i32 sampleEnd = std::min(buffered, sampleStart + 2048);
    u32 sum = 0;
    e.text = 1;
    for (i32 i = sampleStart; i < sampleEnd; ++i) {
        sum += kTextWeights[win[i]];
        if (sum > 255) {
            e.text = 0;
            break;
        }
    }

    const LevelRow &row = kLevels[e.level - 2];
    e.lazyThreshold = e.text ? row.lazyText : row.lazyBinary;
    e.probes = row.probes;
    e.farThreshold = e.text ? 256 : 16384;
    e.nearBonus = e.text ? 2048 : 512;
    e.itemLimit = e.text ? kItemLimitText : kItemLimitBinary;
    const i32 kept = e.deflate ? 33028 : row.deflate64History + 258;
    e.slideAmount = kLazyWindow - kept;

    emptyHeads(e, buffered);
    enterPositions(e);
    e.search = 1;
}

// ---------------------------------------------------------------------------------------------
// Level 1: greedy coder over two-entry buckets

namespace {

void slideFast(Engine &e)
{
    const i32 amount = e.maxDistance - kFastKeepBefore;
    u8 *win = e.fast.window;
    std::memmove(win, win + amount, static_cast<std::size_t>(e.inPos - amount));
    for (auto &bucket : e.fast.buckets) {
        for (u16 &slot : bucket)
            slot = (slot == kEmptySlot || slot < amount) ? kEmptySlot
                                                         : static_cast<u16>(slot - amount);
    }
    e.pos -= amount;
    e.inPos -= amount;
    e.freeSpace = e.windowSize - e.inPos;
}

} // namespace

void runFast(Engine &e, bool stopAtSlide)
{
    u8 *win = e.fast.window;
    u16(*buckets)[2] = e.fast.buckets;
    const u32 maxLength = e.maxLength;
    const i32 slideAt = e.slideAt;
    ItemCursor items(e);
    i32 pos = e.pos;
    i32 lookahead = e.lookahead;
    auto save = [&] {
        e.pos = pos;
        e.lookahead = lookahead;
        items.save(e);
    };
    while (lookahead > 0) {
        const i32 P = pos;
        const u32 limit = std::min(maxLength, static_cast<u32>(lookahead));
        u32 best = 0;
        i32 bestAt = 0;
        // With fewer than 4 bytes ahead no later step can use the bucket either, so the
        // bucket update (which would hash bytes past the data) is left out there.
        if (limit >= 4) {
            const u8 *scan = win + P;
            const u32 h = (load16le(scan) + (load16le(scan + 2) >> 1)) & (kBuckets - 1);
            u16 *bucket = buckets[h];
            const u16 newer = bucket[0];
            const u16 older = bucket[1];
            bucket[1] = newer;
            bucket[0] = static_cast<u16>(P);
            if (newer != kEmptySlot) {
                const u32 head = load32(scan);
                if (load32(win + newer) == head) {
                    best = 4 + matchLength(win + newer + 4, scan + 4, limit - 4);
                    bestAt = newer;
                }
                if (older != kEmptySlot && load32(win + older) == head) {
                    const u32 len = 4 + matchLength(win + older + 4, scan + 4, limit - 4);
                    if (len > best) {
                        best = len;
                        bestAt = older;
                    }
                }
            }
        }
        u32 isMatch;
        if (best >= 4) {
            items.match(best, static_cast<u32>(P - bestAt));
            pos = P + static_cast<i32>(best);
            lookahead -= static_cast<i32>(best);
            isMatch = 1;
        } else {
            items.literal(win[P]);
            pos = P + 1;
            lookahead -= 1;
            isMatch = 0;
        }
        if (items.close(isMatch)) {
            save();
            writeBlock(e, false);
            items.afterBlock(e);
        }
        if (pos > slideAt) {
            save();
            slideFast(e);
            pos = e.pos;
            if (stopAtSlide)
                return;
        }
    }
    save();
}

void setupFast(Engine &e)
{
    e.first = 0;
    e.slideAt = e.maxDistance;
    e.received = static_cast<u64>(e.lookahead);
    e.unhashed = 0;
    for (auto &bucket : e.fast.buckets)
        bucket[0] = bucket[1] = kEmptySlot;
}

} // namespace zev::deflate_detail
