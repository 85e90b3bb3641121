// Deflate compressor: code building. Length-limited Huffman codes from symbol frequencies, and the
// run-length sequence (code-length alphabet) that describes a dynamic block's code lengths.
#include "codecs/deflate_internal.h"

namespace zev::deflate_detail {
namespace {

// Heap entries are weight << 16 | node, so a comparison of weights needs no lookup: weights are
// below 65,536 (a block holds fewer than 24,700 items) and nodes below 578. The entry past the
// last one is kHeapEnd, which no right child can beat.
constexpr u32 kHeapEnd = 0xFFFFFFFF;
constexpr u32 kHeapSlots = kLitCodes + 2; // entries 1 to 288 and the end mark

void siftDown(u32 *heap, u32 count, u32 i)
{
    const u32 node = heap[i];
    // Below every entry of a greater weight, not below any entry of its own weight or less.
    const u32 nodeKey = node | 0xFFFF;
    for (;;) {
        u32 child = 2 * i;
        if (child > count)
            break;
        // Of two children of equal weight the right one is taken, and a node sinks below a child
        // of its own weight: the resulting lengths are part of the output format.
        child += static_cast<u32>(heap[child + 1] <= (heap[child] | 0xFFFF));
        if (nodeKey < heap[child])
            break;
        heap[i] = heap[child];
        i = child;
    }
    heap[i] = node;
}

} // namespace

// Length-limited Huffman code over n symbols (n <= 288), longest code `maxBits`.
void buildCode(Engine &e, const u16 *freq, u32 n, u32 maxBits, u8 *lengths, u16 *codes)
{
    u32 used = 0;
    u32 last = 0;
    for (u32 s = 0; s < n; ++s) {
        lengths[s] = 0;
        if (freq[s] != 0) {
            ++used;
            last = s;
        }
    }
    if (used <= 1) {
        lengths[used != 0 ? last : 0] = 1;
        canonicalCodes(lengths, n, codes);
        return;
    }

    u32 heap[kHeapSlots];
    u16 *order = e.heap + kLeafOrder; // leaves as they leave the heap, lightest first
    u32 count = 0;
    for (u32 s = 0; s < n; ++s) {
        if (freq[s] != 0)
            heap[++count] = static_cast<u32>(freq[s]) << 16 | s;
    }
    heap[count + 1] = kHeapEnd;
    for (u32 i = count / 2; i >= 1; --i)
        siftDown(heap, count, i);

    u32 next = n; // internal nodes follow the symbols
    u32 leaves = 0;
    while (count >= 2) {
        const u32 a = heap[1];
        heap[1] = heap[count];
        heap[count--] = kHeapEnd;
        siftDown(heap, count, 1);
        const u32 b = heap[1];
        const u16 nodeA = static_cast<u16>(a & 0xFFFF);
        const u16 nodeB = static_cast<u16>(b & 0xFFFF);
        e.parent[nodeA] = static_cast<u16>(next);
        e.parent[nodeB] = static_cast<u16>(next);
        if (nodeA < n)
            order[leaves++] = nodeA;
        if (nodeB < n)
            order[leaves++] = nodeB;
        heap[1] = ((a >> 16) + (b >> 16)) << 16 | next++;
        siftDown(heap, count, 1);
    }

    // Depths: parents are created after their children, so walk the nodes downwards.
    u16 *depth = e.weight;
    depth[next - 1] = 0;
    for (u32 node = next - 1; node-- > n;)
        depth[node] = static_cast<u16>(depth[e.parent[node]] + 1);
    u32 perLength[16] = {};
    for (u32 i = 0; i < leaves; ++i) {
        const u32 d = depth[e.parent[order[i]]] + 1u;
        ++perLength[std::min(d, maxBits)];
    }

    // Kraft sum in units of 2^-maxBits; every step removes one unit.
    u32 kraft = 0;
    for (u32 len = 1; len <= maxBits; ++len)
        kraft += perLength[len] << (maxBits - len);
    while (kraft > (1u << maxBits)) {
        --perLength[maxBits];
        u32 j = maxBits - 1;
        while (perLength[j] == 0)
            --j;
        --perLength[j];
        perLength[j + 1] += 2;
        --kraft;
    }

    u32 i = 0;
    for (u32 len = maxBits; len >= 1; --len)
        for (u32 k = 0; k < perLength[len]; ++k)
            lengths[order[i++]] = static_cast<u8>(len);
    canonicalCodes(lengths, n, codes);
}

// Run-length codes of the literal/length and distance lengths (one sequence: a run may cross
// from the first part into the second). Zero runs are capped at 137 per code 18; copies of a
// non-zero length follow the length once, then in codes 16 of six while more than six remain.
void encodeRuns(const u8 *lengths, u32 total, ClSequence &seq)
{
    u32 i = 0;
    while (i < total) {
        const u8 v = lengths[i];
        u32 r = 1;
        while (i + r < total && lengths[i + r] == v)
            ++r;
        i += r;
        if (v == 0) {
            while (r > 0) {
                if (r <= 2) {
                    for (; r > 0; --r)
                        seq.add(0);
                } else if (r <= 10) {
                    seq.add(17, r - 3);
                    r = 0;
                } else if (r <= 137) {
                    seq.add(18, r - 11);
                    r = 0;
                } else {
                    seq.add(18, 126);
                    r -= 137;
                }
            }
        } else if (r <= 3) {
            for (; r > 0; --r)
                seq.add(v);
        } else {
            seq.add(v);
            u32 rest = r - 1;
            if (rest > 6) {
                while (rest > 6) {
                    seq.add(16, 3);
                    rest -= 6;
                }
                if (rest <= 3) {
                    for (; rest > 0; --rest)
                        seq.add(v);
                    continue;
                }
            }
            seq.add(16, rest - 3);
        }
    }
}

} // namespace zev::deflate_detail
