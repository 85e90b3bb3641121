// The item tree: folder children with their name index, insertion rules, lookups, enumeration.
#include "engine/item_tree.h"

#include "crypto/random_bytes.h"
#include "engine/item_list.h"
#include "foundation/exception.h"
#include "foundation/path.h"

#include <algorithm>
#include <bit>
#include <chrono>
#include <string>

namespace zev {
namespace {

// Below this many children a linear look is as quick as hashing, and costs no memory.
constexpr std::size_t kIndexThreshold = 16;
// The highest number tried in a "(n)" suffix; once a search passes it, the hint is set to 1000 so
// later searches for that base give up without looping.
constexpr std::uint16_t kMaxNumber = 999;
// Local alias for the "not found" position that Find and PositionOf return.
constexpr std::size_t kNone = detail::FolderChildren::kNoPosition;

// Case folding for the order of names, with the common case inline: ASCII needs no locale.
inline char16_t fold(char16_t c)
{
    // ASCII fast path: only A to Z fold, by adding 32 ('A' 0x41 becomes 'a' 0x61); every other
    // unit below 0x80 is returned as is, and wider units go to WideToLower.
    if (c < 0x80)
        return (c >= u'A' && c <= u'Z') ? static_cast<char16_t>(c + 32) : c;
    return WideToLower(c);
}

// Three-way result of -1, 0 or 1. Case-sensitive names compare by raw code units. Otherwise units
// are folded pairwise, and identical units skip the fold. On a common prefix the shorter name
// comes first: "ab" against "ABC" folds equal for two units, then 2 < 3 gives -1.
int compareNames(std::u16string_view a, std::u16string_view b, bool caseSensitive)
{
    if (caseSensitive)
        return a.compare(b) < 0 ? -1 : (a == b ? 0 : 1);
    const std::size_t n = std::min(a.size(), b.size());
    for (std::size_t i = 0; i < n; ++i) {
        if (a[i] == b[i])
            continue;
        const char16_t ca = fold(a[i]), cb = fold(b[i]);
        if (ca != cb)
            return ca < cb ? -1 : 1;
    }
    return a.size() < b.size() ? -1 : (a.size() == b.size() ? 0 : 1);
}

// A strict order even for names equal under the case rule (possible only after the rule
// changed), so that sorting stays deterministic.
bool lessNames(std::u16string_view a, std::u16string_view b, bool caseSensitive)
{
    // Names that differ under the case rule are ordered by it. When they are equal under folding,
    // raw code-unit order breaks the tie, so "A" sorts before "a" (0x41 < 0x61). A case-sensitive
    // 0 means identical names, which gives false.
    const int c = compareNames(a, b, caseSensitive);
    if (c != 0)
        return c < 0;
    return !caseSensitive && a < b;
}

// True only for exactly two units, an ASCII letter and then a colon, as in "C:" or "c:". "C:x" and
// "1:" are not drives.
bool isDrive(std::u16string_view component)
{
    return component.size() == 2 && component[1] == u':' &&
           ((component[0] >= u'A' && component[0] <= u'Z') ||
            (component[0] >= u'a' && component[0] <= u'z'));
}

// A stored name read as a path from the folder it is given to: the canonical components (no
// empty, "." or ".." component survives), how many ".." climbed above the start, and whether it
// started at the root or named a folder.
struct ParsedName {
    // Views into the text given to parseName, so they live only as long as that text does.
    std::vector<std::u16string_view> parts;
    // Counts the ".." components that had no earlier component left to cancel.
    std::uint32_t climbs = 0;
    // True when the first code unit is a separator. A leading drive such as "C:/x" does not make
    // the name absolute.
    bool absolute = false;
    // True for a trailing separator, or when the name ends in "." or "..".
    bool namesFolder = false;
};

// Splits on IsPathSeparator. The loop runs while start <= size, so an empty text or a trailing
// separator ends in one empty part, which is dropped. Example: "../a/./b/.." gives ".." (nothing
// to pop, so climbs becomes 1), then "a", then "." (skipped), then "b", then ".." (pops "b" and,
// being last, sets namesFolder). The result is parts {"a"}, climbs 1, namesFolder true.
ParsedName parseName(std::u16string_view text)
{
    ParsedName parsed;
    parsed.absolute = !text.empty() && IsPathSeparator(text.front());
    parsed.namesFolder = !text.empty() && IsPathSeparator(text.back());
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t end = start;
        while (end < text.size() && !IsPathSeparator(text[end]))
            ++end;
        const std::u16string_view part = text.substr(start, end - start);
        const bool last = end == text.size();
        if (part == u"..") {
            if (!parsed.parts.empty())
                parsed.parts.pop_back();
            else
                ++parsed.climbs;
            parsed.namesFolder |= last;
        } else if (part == u".") {
            parsed.namesFolder |= last;
        } else if (!part.empty()) {
            parsed.parts.push_back(part);
        }
        start = end + 1;
    }
    // A drive left in front after canonicalising is dropped, so "C:/x" yields parts {"x"}, read
    // relative to the folder it is given to.
    if (!parsed.parts.empty() && isDrive(parsed.parts.front()))
        parsed.parts.erase(parsed.parts.begin());
    return parsed;
}

// Appends "(number)" to the base: ("report", 3) gives "report(3)". The digits from to_string are
// ASCII, so widening each char to char16_t is exact. Number 0 gives "report(0)".
ZevString numberedName(std::u16string_view base, std::uint32_t number)
{
    std::u16string text(base);
    text += u'(';
    for (char c : std::to_string(number))
        text += static_cast<char16_t>(c);
    text += u')';
    return ZevString(std::u16string_view(text));
}

// Plain upcast through the base chain; nothing is checked and no reference is taken.
ZevItem *asItem(ZevFolderItem *folder)
{
    return folder; // the item part (ZevFolderItem -> ZevItemBase -> ZevItem)
}

} // namespace

// Starts at the item when it is a folder item, otherwise at its parent if that is one, then climbs
// ParentFolder to the topmost folder. Returns null for a null item, or when neither the item nor
// its parent is a folder item.
ZevFolderItem *TopFolderOf(ZevItem *item)
{
    if (!item)
        return nullptr;
    ZevFolderItem *folder = ZevFolderItem::From(item);
    if (!folder)
        folder = ZevFolderItem::From(item->GetParent());
    while (folder) {
        ZevFolderItem *up = folder->ParentFolder();
        if (!up)
            break;
        folder = up;
    }
    return folder;
}

// ---------------------------------------------------------------------------------------------
// ZevRootFolder

void *ZevRootFolder::QueryInterface(std::uint32_t id)
{
    // Both ids answer with this same object; every other id is passed to the folder-item base.
    if (id == kClassId || id == kStateId)
        return this;
    return ZevFolderItem::QueryInterface(id);
}

// The root has no own name. With `clear`, `out` is emptied and 260 units are reserved; without it,
// `out` is left untouched. The second argument is ignored, and the result is always true.
bool ZevRootFolder::GetName(ZevString &out, std::uint32_t, bool clear)
{
    if (clear) {
        out.Truncate(0);
        out.Reserve(260);
    }
    return true;
}

void ZevRootFolder::SetArchiveComment(const char16_t *text)
{
    // Truncate before Append, so each call replaces the previous comment rather than adding to it.
    m_comment.Truncate(0);
    m_comment.Append(text);
}

// ---------------------------------------------------------------------------------------------
// FolderChildren

namespace detail {

// Requires a live item at `position`. Empty slots left by Remove must never reach this, which is
// why callers check the slot or use only indexed positions.
std::u16string_view FolderChildren::nameAt(std::size_t position) const
{
    return m_items[position]->GetOwnName().View();
}

namespace {

// SipHash-1-3 rounds (Aumasson and Bernstein). An unkeyed hash lets an archive pick thousands of
// names that share one probe run, which makes every insertion into that folder walk all of them;
// with a secret key per process the names an archive holds land at random.
struct SipState {
    std::uint64_t v0, v1, v2, v3;
    // One add-rotate-xor mixing round over the four state words.
    void round()
    {
        v0 += v1;
        v1 = std::rotl(v1, 13);
        v1 ^= v0;
        v0 = std::rotl(v0, 32);
        v2 += v3;
        v3 = std::rotl(v3, 16);
        v3 ^= v2;
        v0 += v3;
        v3 = std::rotl(v3, 21);
        v3 ^= v0;
        v2 += v1;
        v1 = std::rotl(v1, 17);
        v1 ^= v2;
        v2 = std::rotl(v2, 32);
    }
    // The message word goes into v3 before a single round and into v0 after it: one compression
    // round per word, which is the "1" of 1-3.
    void absorb(std::uint64_t m)
    {
        v3 ^= m;
        round();
        v0 ^= m;
    }
};

struct HashKey {
    std::uint64_t k0, k1;
};

// Fills both 64-bit key halves from the random source. If that throws for any reason, the halves
// mix the steady clock with the address of a local and of this function. HashName calls it once
// per process.
HashKey processKey()
{
    HashKey key{};
    try {
        crypto::RandomBytes(reinterpret_cast<std::uint8_t *>(&key), sizeof key);
    } catch (...) {
        // No kernel randomness (a sandbox without getrandom): the clock and the address space
        // layout still differ from run to run.
        const auto now =
            static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
        key.k0 = now ^ reinterpret_cast<std::uintptr_t>(&key);
        key.k1 = std::rotl(now, 29) ^ reinterpret_cast<std::uintptr_t>(&processKey);
    }
    return key;
}

} // namespace

std::uint64_t HashName(std::u16string_view name, std::uint64_t k0, std::uint64_t k1) noexcept
{
    // State starts as the key halves XORed with the fixed initialisation constants.
    SipState s{k0 ^ 0x736f6d6570736575ull, k1 ^ 0x646f72616e646f6dull, k0 ^ 0x6c7967656e657261ull,
               k1 ^ 0x7465646279746573ull};
    // Four code units (eight bytes, little-endian) per block; the last block carries the byte
    // length in its top byte.
    const std::size_t n = name.size();
    std::size_t i = 0;
    for (; i + 4 <= n; i += 4) {
        // Code units are packed low-first; "abcd" becomes 'a' | 'b'<<16 | 'c'<<32 | 'd'<<48.
        s.absorb(std::uint64_t{name[i]} | std::uint64_t{name[i + 1]} << 16 |
                 std::uint64_t{name[i + 2]} << 32 | std::uint64_t{name[i + 3]} << 48);
    }
    // The byte length shifted to the top byte keeps only its low 8 bits. Example for "abcdef" (6
    // units): one full block, then last = 12<<56 | 'e' | 'f'<<16.
    std::uint64_t last = static_cast<std::uint64_t>(n * 2) << 56;
    for (unsigned shift = 0; i < n; ++i, shift += 16)
        last |= std::uint64_t{name[i]} << shift;
    s.absorb(last);
    // Finalisation: XOR 0xFF into v2, then three rounds (the "3" of 1-3), then fold the four words
    // into one.
    s.v2 ^= 0xFF;
    s.round();
    s.round();
    s.round();
    return s.v0 ^ s.v1 ^ s.v2 ^ s.v3;
}

std::uint64_t HashName(std::u16string_view name) noexcept
{
    // Function-local static, so the key is made once, under C++ thread-safe static initialisation,
    // and stays fixed for the process. Hashes already stored in the tables therefore stay
    // comparable.
    static const HashKey key = processKey();
    return HashName(name, key.k0, key.k1);
}

std::uint32_t FolderChildren::hashName(std::u16string_view name)
{
    // Keeps the low 32 bits. The table stores these values, and probes start at hash & mask.
    return static_cast<std::uint32_t>(HashName(name));
}

bool FolderChildren::IsFolderAt(std::size_t position) const
{
    // In the sorted part, folders occupy [0, m_foldersEnd). Beyond m_sortedEnd, the kind comes
    // from the pending tags. The result depends only on the position, so it also works for a slot
    // that Remove has emptied.
    if (position < m_sortedEnd)
        return position < m_foldersEnd;
    return (m_pendingTags[position - m_sortedEnd] & kTagFolder) != 0;
}

std::size_t FolderChildren::Find(std::u16string_view name, std::uint32_t kindMask) const
{
    // Accepts a position only when its kind is in `kindMask`. A file and a folder may share a
    // name, so the first name match can still be refused.
    auto kindOk = [&](std::size_t position) {
        return (kindMask & (IsFolderAt(position) ? item_kind::kFolders : item_kind::kFiles)) != 0;
    };
    if (useIndex()) {
        // Linear probing from hash & mask until an empty slot (stored position 0, since positions
        // are kept +1). The stored 32-bit hash is checked before the name, and names compare by
        // exact code units.
        const std::uint32_t hash = hashName(name);
        // The mask assumes a power-of-two table size: rebuildIndex starts at 32 and doubles, and
        // growIndex doubles.
        const std::size_t mask = m_table.size() - 1;
        for (std::size_t i = hash & mask; m_table[i].position != 0; i = (i + 1) & mask) {
            const std::size_t position = m_table[i].position - 1;
            if (m_table[i].hash == hash && nameAt(position) == name && kindOk(position))
                return position;
        }
        return kNone;
    }
    // Without an index, a scan in slot order that skips slots Remove has emptied.
    for (std::size_t position = 0; position < m_items.size(); ++position) {
        if (m_items[position] && nameAt(position) == name && kindOk(position))
            return position;
    }
    return kNone;
}

std::size_t FolderChildren::PositionOf(ZevItem *item) const
{
    if (!item)
        return kNone;
    if (useIndex()) {
        // Identity search along the probe run of the item's current own name, so the table entry
        // must have been made under that name. Otherwise the probe ends at an empty slot and kNone
        // is returned.
        const std::uint32_t hash = hashName(item->GetOwnName().View());
        const std::size_t mask = m_table.size() - 1;
        for (std::size_t i = hash & mask; m_table[i].position != 0; i = (i + 1) & mask) {
            if (m_table[i].hash == hash && m_items[m_table[i].position - 1].get() == item)
                return m_table[i].position - 1;
        }
        return kNone;
    }
    for (std::size_t position = 0; position < m_items.size(); ++position) {
        if (m_items[position].get() == item)
            return position;
    }
    return kNone;
}

void FolderChildren::Add(ZevPtr<ZevItem> item, bool isFolder, bool append)
{
    // New items always go to the end, in the pending part, tagged with kind and append mode. They
    // are ordered only when Materialise runs.
    const std::size_t position = m_items.size();
    m_items.push_back(std::move(item));
    m_pendingTags.push_back(
        static_cast<std::uint8_t>((isFolder ? kTagFolder : 0) | (append ? kTagAppend : 0)));
    ++(isFolder ? m_liveFolders : m_liveFiles);
    m_dirty = true;
    // With an index, the new name is simply inserted. Otherwise, when the slot count (empty slots
    // included) passes 16, the whole index is built. For example, the 17th Add builds it.
    if (useIndex())
        indexInsert(position);
    else if (m_items.size() > kIndexThreshold)
        rebuildIndex();
}

ZevPtr<ZevItem> FolderChildren::Replace(std::size_t position, ZevPtr<ZevItem> item)
{
    // Equal names hash alike, and the same kind keeps the same group, so neither the index nor
    // the order changes.
    ZevPtr<ZevItem> old = std::move(m_items[position]);
    // The caller must pass an item of the same name and kind as the old one, as PlaceChild does by
    // naming it first. The old item is handed back with its reference.
    m_items[position] = std::move(item);
    return old;
}

ZevPtr<ZevItem> FolderChildren::Remove(std::size_t position)
{
    // indexErase and noteFreed both read the name through nameAt, so they must run before the item
    // is moved out at the end.
    if (useIndex())
        indexErase(position);
    noteFreed(position);
    // Decided by position, so the counter of the right kind drops even though the slot empties
    // next.
    --(IsFolderAt(position) ? m_liveFolders : m_liveFiles);
    m_dirty = true; // leaves an empty slot until the next sort
    return std::move(m_items[position]);
}

void FolderChildren::Unindex(std::size_t position)
{
    // Drops only the index entry and lowers the number hints; the item and the counts stay.
    // Reindex must follow once the name has changed.
    if (useIndex())
        indexErase(position);
    noteFreed(position);
}

void FolderChildren::Reindex(std::size_t position)
{
    // Puts the entry back under the item's new name.
    if (useIndex())
        indexInsert(position);
    m_dirty = true;
    // An item already in the sorted part may now be out of place, so the next Materialise sorts
    // fully instead of merging.
    if (position < m_sortedEnd)
        m_needsResort = true;
}

void FolderChildren::indexInsert(std::size_t position)
{
    // Keeps the load at most one half. With size 32, count 15 gives 16*2 = 32 and no growth; count
    // 16 gives 34 > 32, and the table grows to 64.
    if ((static_cast<std::size_t>(m_tableCount) + 1) * 2 > m_table.size())
        growIndex();
    indexPut(static_cast<std::uint32_t>(position), hashName(nameAt(position)));
}

// Places position+1 in the first empty slot from hash & mask, so 0 can mark empty. No duplicate
// check is made. The loop ends only because the load limit always leaves empty slots.
void FolderChildren::indexPut(std::uint32_t position, std::uint32_t hash)
{
    const std::size_t mask = m_table.size() - 1;
    std::size_t i = hash & mask;
    while (m_table[i].position != 0)
        i = (i + 1) & mask;
    m_table[i] = {position + 1, hash};
    ++m_tableCount;
}

bool FolderChildren::indexErase(std::size_t position)
{
    const std::size_t mask = m_table.size() - 1;
    // Searches the probe run of the name's hash for the slot holding exactly this position.
    // Reaching an empty slot means it was never indexed, and false is returned.
    std::size_t i = hashName(nameAt(position)) & mask;
    while (m_table[i].position != position + 1) {
        if (m_table[i].position == 0)
            return false;
        i = (i + 1) & mask;
    }
    // Backward-shift deletion: pull later members of the probe run into the hole unless their
    // home slot lies cyclically between the hole and them.
    for (std::size_t j = i;;) {
        j = (j + 1) & mask;
        if (m_table[j].position == 0)
            break;
        const std::size_t home = m_table[j].hash & mask;
        // True when the entry's home lies cyclically in (i, j], because moving it into the hole
        // would put it before its home, where probes never look. Example with mask 31 and hole 5:
        // at j = 7 an entry with home 6 stays, while home 4 moves to 5. When wrapped, with i = 30
        // and j = 1, it stays if home > 30 or home <= 1.
        const bool staysPut = i <= j ? (i < home && home <= j) : (i < home || home <= j);
        if (staysPut)
            continue;
        m_table[i] = m_table[j];
        i = j;
    }
    // The last hole of the run is cleared; it ends the probe runs that passed through it.
    m_table[i] = {};
    --m_tableCount;
    return true;
}

void FolderChildren::growIndex()
{
    std::vector<Slot> old;
    old.swap(m_table);
    // Doubles the table and re-places every entry with its stored hash; no name is hashed again.
    m_table.assign(old.size() * 2, Slot{});
    m_tableCount = 0;
    for (const Slot &slot : old) {
        if (slot.position != 0)
            indexPut(slot.position - 1, slot.hash);
    }
}

void FolderChildren::rebuildIndex()
{
    // Capacity is the smallest power of two of at least 32 that is at least 2*live+2. For 40 live
    // items: 82 needed, so 32, 64, 128. Only live slots are indexed, under their current
    // positions.
    std::size_t live = 0;
    for (const auto &item : m_items)
        live += item ? 1 : 0;
    std::size_t capacity = 32;
    while (capacity < live * 2 + 2)
        capacity *= 2;
    m_table.assign(capacity, Slot{});
    m_tableCount = 0;
    for (std::size_t position = 0; position < m_items.size(); ++position) {
        if (m_items[position])
            indexPut(static_cast<std::uint32_t>(position), hashName(nameAt(position)));
    }
}

FolderChildren::NumberHint &FolderChildren::Hint(std::u16string_view base)
{
    // The hint map is made on first use; most folders never need numbered names.
    if (!m_hints)
        m_hints = std::make_unique<std::unordered_map<std::u16string, NumberHint, NameHasher>>();
    auto [it, added] = m_hints->try_emplace(std::u16string(base));
    if (added) {
        // A new base starts PlaceChild's search at 1, so "a" tries "a(1)" first. The empty base
        // starts at 0, giving "(0)". DescendOrCreate's file hint starts at 1.
        it->second.any = base.empty() ? 0 : 1;
        it->second.files = 1;
    }
    return it->second;
}

void FolderChildren::noteFreed(std::size_t position)
{
    // A numbered name that comes free lowers the hint of its base, so numbers are still handed
    // out smallest first.
    if (!m_hints)
        return;
    const std::u16string_view name = nameAt(position);
    // Parses a trailing "(digits)" of one to three digits. The second condition rejects a name
    // with no unit between the brackets, the third rejects more than three digits.
    if (name.size() < 3 || name.back() != u')')
        return;
    const std::size_t open = name.rfind(u'(');
    if (open == std::u16string_view::npos || open + 2 > name.size() - 1 ||
        name.size() - 2 - open > 3)
        return;
    std::uint32_t number = 0;
    for (std::size_t i = open + 1; i + 1 < name.size(); ++i) {
        if (name[i] < u'0' || name[i] > u'9')
            return;
        // Any non-digit between the brackets stops the parse. Example: "x(12)" has open 1 and
        // gives 12.
        number = number * 10 + (name[i] - u'0');
    }
    // Only a base that already has a hint is lowered; its "any" hint becomes min(any, 12) in the
    // example.
    auto it = m_hints->find(std::u16string(name.substr(0, open)));
    if (it == m_hints->end())
        return;
    // At most three digits, so the number is at most 999 and fits 16 bits.
    const auto n = static_cast<std::uint16_t>(number);
    it->second.any = std::min(it->second.any, n);
    // The files hint, which DescendOrCreate uses, is lowered only when the freed entry was a file.
    if (!IsFolderAt(position))
        it->second.files = std::min(it->second.files, n);
}

void FolderChildren::Materialise()
{
    // Layout after a run: ordered folders, appended folders, ordered files, appended files, each
    // in that order. Pending items are tagged and unsorted past m_sortedEnd. Empty slots are
    // dropped here.
    if (!m_dirty)
        return;
    struct Key {
        std::u16string_view name;
        std::uint32_t position;
    };
    std::vector<Key> orderedFolders, orderedFiles;
    std::vector<std::uint32_t> appendedFolders, appendedFiles;
    auto collectOrdered = [&](std::uint32_t begin, std::uint32_t end, std::vector<Key> &out) {
        for (std::uint32_t p = begin; p < end; ++p) {
            if (m_items[p])
                out.push_back({nameAt(p), p});
        }
    };
    auto collectAppended = [&](std::uint32_t begin, std::uint32_t end,
                               std::vector<std::uint32_t> &out) {
        for (std::uint32_t p = begin; p < end; ++p) {
            if (m_items[p])
                out.push_back(p);
        }
    };
    orderedFolders.reserve(m_liveFolders);
    orderedFiles.reserve(m_liveFiles);
    collectOrdered(0, m_orderedFoldersEnd, orderedFolders);
    collectAppended(m_orderedFoldersEnd, m_foldersEnd, appendedFolders);
    collectOrdered(m_foldersEnd, m_orderedFilesEnd, orderedFiles);
    collectAppended(m_orderedFilesEnd, m_sortedEnd, appendedFiles);
    // The keys collected so far are already in order; newcomers are added after them.
    const std::size_t sortedFolders = orderedFolders.size(), sortedFiles = orderedFiles.size();
    // Pending items join their group by tag: append-mode items keep arrival order, and the rest
    // are sorted by name.
    for (std::size_t p = m_sortedEnd; p < m_items.size(); ++p) {
        if (!m_items[p])
            continue;
        const std::uint8_t tag = m_pendingTags[p - m_sortedEnd];
        const auto position = static_cast<std::uint32_t>(p);
        if (tag & kTagAppend)
            ((tag & kTagFolder) ? appendedFolders : appendedFiles).push_back(position);
        else
            ((tag & kTagFolder) ? orderedFolders : orderedFiles).push_back({nameAt(p), position});
    }

    // Only the newcomers are sorted; the sorted part is merged with them in linear time.
    const bool cs = caseSensitive();
    auto less = [cs](const Key &a, const Key &b) { return lessNames(a.name, b.name, cs); };
    // After Resort or a Reindex inside the sorted part, everything is sorted again. Otherwise only
    // the newcomers are sorted and then merged: 1000 sorted plus 5 new means sorting 5 and one
    // linear merge.
    auto order = [&](std::vector<Key> &keys, std::size_t alreadySorted) {
        if (m_needsResort) {
            std::stable_sort(keys.begin(), keys.end(), less);
            return;
        }
        const auto middle = keys.begin() + static_cast<std::ptrdiff_t>(alreadySorted);
        std::stable_sort(middle, keys.end(), less);
        std::inplace_merge(keys.begin(), middle, keys.end(), less);
    };
    order(orderedFolders, sortedFolders);
    order(orderedFiles, sortedFiles);

    std::vector<ZevPtr<ZevItem>> sorted;
    std::vector<std::uint32_t> newFrom; // new position -> old position
    const std::size_t live = static_cast<std::size_t>(m_liveFolders) + m_liveFiles;
    sorted.reserve(live);
    newFrom.reserve(live);
    // Moves each live item out in final order and records where it came from, for the index update
    // below.
    auto take = [&](std::uint32_t from) {
        sorted.push_back(std::move(m_items[from]));
        newFrom.push_back(from);
    };
    for (const Key &key : orderedFolders)
        take(key.position);
    // Group ends are recorded as cumulative sizes while the groups are taken in layout order.
    m_orderedFoldersEnd = static_cast<std::uint32_t>(sorted.size());
    for (std::uint32_t p : appendedFolders)
        take(p);
    m_foldersEnd = static_cast<std::uint32_t>(sorted.size());
    for (const Key &key : orderedFiles)
        take(key.position);
    m_orderedFilesEnd = static_cast<std::uint32_t>(sorted.size());
    for (std::uint32_t p : appendedFiles)
        take(p);
    m_sortedEnd = static_cast<std::uint32_t>(sorted.size());

    // Positions moved: the index keeps its hashes and learns the new positions.
    if (useIndex()) {
        // Maps old position to new position + 1, the same +1 form the slots use. Removed items
        // were erased from the table, so every live slot maps to a nonzero entry.
        std::vector<std::uint32_t> moved(m_items.size(), 0);
        for (std::uint32_t p = 0; p < sorted.size(); ++p)
            moved[newFrom[p]] = p + 1;
        for (Slot &slot : m_table) {
            if (slot.position != 0)
                slot.position = moved[slot.position - 1];
        }
    }
    m_items = std::move(sorted);
    // Swapping with an empty vector frees the tag storage; every item is now in the sorted part.
    std::vector<std::uint8_t>().swap(m_pendingTags);
    m_dirty = false;
    m_needsResort = false;
    // The item count may have dropped below or risen past the threshold during compaction; an
    // index is built only when none is in use and more than 16 items remain.
    if (!useIndex() && m_items.size() > kIndexThreshold)
        rebuildIndex();
}

std::span<const ZevPtr<ZevItem>> FolderChildren::Folders() const
{
    // Covers the sorted part only, so pending items are visible only after Materialise.
    return {m_items.data(), m_foldersEnd};
}

std::span<const ZevPtr<ZevItem>> FolderChildren::Files() const
{
    return {m_items.data() + m_foldersEnd, m_sortedEnd - m_foldersEnd};
}

void FolderChildren::Resort()
{
    // Forces a full sort at the next Materialise, as the order depends on the case rule.
    m_dirty = true;
    m_needsResort = true;
}

} // namespace detail

// ---------------------------------------------------------------------------------------------
// ZevFolderItem: the tree side

detail::FolderChildren &ZevFolderItem::Children()
{
    // The children store is made on first use; folders without children keep a null pointer, which
    // the walks below check.
    if (!m_children)
        m_children = std::make_unique<detail::FolderChildren>(*this);
    return *m_children;
}

void ZevFolderItem::MarkChanged()
{
    // Climbs to the topmost folder. The changed flag is set only when that folder is a root
    // folder, so detached subtrees set nothing.
    ZevFolderItem *top = this;
    while (ZevFolderItem *up = top->ParentFolder())
        top = up;
    if (auto *root = static_cast<ZevRootFolder *>(top->QueryInterface(kRootFolderClassId)))
        root->SetChanged(true);
}

void ZevFolderItem::SetCaseSensitiveTree(bool caseSensitive)
{
    // An explicit work list instead of recursion, so deep trees cannot exhaust the stack. Each
    // folder gets the rule and a full resort.
    std::vector<ZevFolderItem *> work{this};
    while (!work.empty()) {
        ZevFolderItem *folder = work.back();
        work.pop_back();
        folder->m_caseSensitive = caseSensitive;
        if (!folder->m_children)
            continue;
        folder->m_children->Resort();
        folder->m_children->ForEachFolder(
            [&](ZevItem *child) { work.push_back(ZevFolderItem::From(child)); });
    }
}

std::size_t ZevFolderItem::ForgetChildName(ZevItem *child)
{
    if (!m_children)
        return SIZE_MAX;
    // The returned position is what LearnChildName expects after the rename. SIZE_MAX means no
    // children or no such child, and the entry stays indexed.
    const std::size_t position = m_children->PositionOf(child);
    if (position != kNone)
        m_children->Unindex(position);
    return position == kNone ? SIZE_MAX : position;
}

void ZevFolderItem::LearnChildName(ZevItem *, std::size_t position)
{
    // Requires that the children store exists, as it does after a ForgetChildName that found the
    // child.
    m_children->Reindex(position);
}

ZevItem *ZevFolderItem::Attach(ZevPtr<ZevItem> item, const ZevString &name, bool isFolder,
                               bool append, bool renamed)
{
    ZevItem *raw = item.get();
    raw->SetName(name.c_str()); // the item is in no folder yet: nothing to re-file
    if (renamed)
        raw->ChangeProperties(item_prop::kRenamed, 0);
    // Add indexes, and Materialise later sorts, by the own name set above, so the name must come
    // first.
    Children().Add(std::move(item), isFolder, append);
    raw->SetParent(asItem(this));
    // A folder item attached here takes this folder's case rule through its whole subtree.
    if (ZevFolderItem *folder = From(raw); folder && folder->m_caseSensitive != m_caseSensitive)
        folder->SetCaseSensitiveTree(m_caseSensitive);
    return raw;
}

namespace {

// A folder item standing for `entry`, a stored folder entry that is no folder item itself.
ZevPtr<ZevItem> wrapEntry(ZevItem *entry, const ZevString &name)
{
    // The stored entry is re-marked as a folder and given the final name. A new folder item adopts
    // it, and that folder item is what gets filed.
    entry->ChangeProperties(item_prop::kFolder, item_prop::kFile);
    entry->SetName(name.c_str());
    ZevPtr<ZevFolderItem> folder = ZevMake<ZevFolderItem>();
    folder->SetName(name.c_str());
    folder->AdoptEntry(*entry);
    return ZevPtr<ZevItem>(folder.get());
}

} // namespace

ZevFolderItem *ZevFolderItem::DescendOrCreate(std::u16string_view name, std::uint32_t flags,
                                              bool &renamed)
{
    detail::FolderChildren &children = Children();
    auto implicitFolder = [&](const ZevString &folderName) {
        ZevPtr<ZevFolderItem> folder = ZevMake<ZevFolderItem>();
        folder->m_properties |= item_prop::kImplicit;
        ZevFolderItem *raw = folder.get();
        Attach(ZevPtr<ZevItem>(raw), folderName, true, false, false);
        return raw;
    };
    // A free name gets a new implicit folder at once.
    std::size_t position = children.Find(name, item_kind::kAll);
    if (position == kNone)
        return implicitFolder(ZevString(name));
    if (!children.IsFolderAt(position))
        position = children.Find(name, item_kind::kFolders); // a file first; a folder too?
    if (position != kNone)
        return From(children.At(position));

    // A file holds the name: the folder goes under the first numbered name that is a folder
    // already or free.
    if (!(flags & insert_flag::kRename))
        return nullptr;
    auto &hint = children.Hint(name);
    // Starts at the file hint, at least 1. Example: a file "docs" and no "docs(1)": the implicit
    // folder "docs(1)" is made, and the hint becomes 1, so later "docs/..." entries find that same
    // folder first.
    for (std::uint32_t number = std::max<std::uint16_t>(hint.files, 1); number <= kMaxNumber;
         ++number) {
        const ZevString candidate = numberedName(name, number);
        position = children.Find(candidate.View(), item_kind::kFolders);
        if (position != kNone) {
            hint.files = static_cast<std::uint16_t>(number);
            renamed = true;
            return From(children.At(position));
        }
        if (children.Find(candidate.View(), item_kind::kFiles) == kNone) {
            hint.files = static_cast<std::uint16_t>(number);
            renamed = true;
            return implicitFolder(candidate);
        }
    }
    // All numbers up to 999 were files, so later calls for this base fail at once.
    hint.files = kMaxNumber + 1;
    return nullptr;
}

ZevItem *ZevFolderItem::PlaceChild(ZevPtr<ZevItem> item, const ZevString &name, bool isFolder,
                                   std::uint32_t flags, bool renamed)
{
    detail::FolderChildren &children = Children();
    ZevFolderItem *folderObject = From(item.get());
    auto stored = [&](const ZevString &finalName) {
        // A folder entry that is no folder item is wrapped under the final name; anything else is
        // filed as given.
        return isFolder && !folderObject ? wrapEntry(item.get(), finalName) : item;
    };

    if (flags & insert_flag::kAppend)
        return Attach(stored(name), name, isFolder, true, renamed);

    if (!name.Empty()) {
        const std::size_t any = children.Find(name.View(), item_kind::kAll);
        if (any == kNone)
            return Attach(stored(name), name, isFolder, false, renamed);
        const std::uint32_t sameKind = isFolder ? item_kind::kFolders : item_kind::kFiles;
        // Reuses the first match when its kind fits; otherwise searches for the same kind.
        const std::size_t same =
            children.IsFolderAt(any) == isFolder ? any : children.Find(name.View(), sameKind);
        if (same != kNone) {
            ZevItem *namesake = children.At(same);
            if (isFolder && (namesake->GetProperties() & item_prop::kImplicit)) {
                // The implicit folder becomes the stored folder, keeping what it already holds.
                ZevFolderItem *implicit = From(namesake);
                if (!folderObject) {
                    // A plain entry takes the folder mark and the implicit folder's own name
                    // before adoption.
                    item->ChangeProperties(item_prop::kFolder, item_prop::kFile);
                    item->SetName(namesake->GetOwnName().c_str());
                }
                implicit->AdoptEntry(*item);
                implicit->SetParent(asItem(this)); // places the adopted entry beside it
                if (renamed)
                    implicit->ChangeProperties(item_prop::kRenamed, 0);
                // A folder item's children are listed first, because each InsertItem detaches the
                // child from its old parent and changes the spans being read. The references held
                // in `moving` keep the children alive meanwhile.
                if (folderObject && folderObject->m_children) {
                    folderObject->m_children->Materialise();
                    std::vector<ZevPtr<ZevItem>> moving;
                    for (const auto &child : folderObject->m_children->Folders())
                        moving.push_back(child);
                    for (const auto &child : folderObject->m_children->Files())
                        moving.push_back(child);
                    for (const auto &child : moving)
                        implicit->InsertItem(child.get(), flags);
                }
                // The existing implicit folder is returned, not `item`.
                return namesake;
            }
            if (flags & insert_flag::kReplace) {
                ZevPtr<ZevItem> replacement = stored(name);
                ZevItem *raw = replacement.get();
                raw->SetName(name.c_str());
                if (renamed)
                    raw->ChangeProperties(item_prop::kRenamed, 0);
                ZevPtr<ZevItem> old = children.Replace(same, std::move(replacement));
                // The old item is detached; its last reference goes with `old` at return unless
                // held elsewhere.
                old->SetParent(nullptr);
                raw->SetParent(asItem(this));
                if (ZevFolderItem *f = From(raw); f && f->m_caseSensitive != m_caseSensitive)
                    f->SetCaseSensitiveTree(m_caseSensitive);
                return raw;
            }
        }
    }

    // Taken, or empty: try the numbered names.
    if (!(flags & insert_flag::kRename))
        return nullptr;
    // Used for an empty name, or a namesake that neither adoption nor replace handled. Example:
    // "a" and "a(1)" taken with hint 1: "a(1)" is taken, "a(2)" is free and filed, and the hint
    // becomes 3.
    auto &hint = children.Hint(name.View());
    for (std::uint32_t number = hint.any; number <= kMaxNumber; ++number) {
        const ZevString candidate = numberedName(name.View(), number);
        if (children.Find(candidate.View(), item_kind::kAll) == kNone) {
            hint.any = static_cast<std::uint16_t>(number + 1);
            return Attach(stored(candidate), candidate, isFolder, false, true);
        }
    }
    hint.any = kMaxNumber + 1;
    return nullptr;
}

ZevItem *ZevFolderItem::InsertItem(ZevItem *item, std::uint32_t flags)
{
    if (!item)
        throw ZevException(err::kBadArgument);
    // Holds a reference, so removal from the old parent cannot free the item.
    ZevPtr<ZevItem> keep(item);
    // A folder cannot go below itself: that would cut its subtree off from the root.
    if (ZevFolderItem *moving = From(item)) {
        // Walks from this folder to the top; finding `item` means it is this folder or one of its
        // ancestors.
        for (ZevFolderItem *f = this; f; f = f->ParentFolder()) {
            if (f == moving)
                throw ZevException(err::kBadArgument);
        }
    }
    if (ZevFolderItem *old = From(item->GetParent()))
        old->RemoveItem(item);

    // Copied, because the parsed parts view this text while later SetName calls change the item's
    // own name. The name reads as a path: "a/b/c.txt" finds or makes "a" and "b", then files
    // "c.txt".
    const ZevString path = item->GetOwnName();
    const ParsedName parsed = parseName(path.View());
    bool renamed = false;
    ZevFolderItem *folder = this;
    // A leading separator files from the topmost folder.
    if (parsed.absolute) {
        while (ZevFolderItem *up = folder->ParentFolder())
            folder = up;
    }
    for (std::uint32_t climb = 0; climb < parsed.climbs; ++climb) {
        ZevFolderItem *up = folder->ParentFolder();
        if (!up) {
            renamed = true; // the name tried to leave the tree: it is filed at the top instead
            break;
        }
        folder = up;
    }
    // The kFolder property or a trailing separator, ".", or ".." makes the entry a folder.
    const bool isFolder = (item->GetProperties() & item_prop::kFolder) || parsed.namesFolder;
    if (parsed.parts.empty() && isFolder) {
        // "./", "." or "a/..": the entry stands for the folder the path resolved to (the root,
        // for the "./" entry of an archive made from "."), which exists. Filing it as "(0)"
        // would make a folder the archive never held.
        return nullptr;
    }
    // Every component but the last is a folder to walk into or create.
    const std::size_t folders = parsed.parts.empty() ? 0 : parsed.parts.size() - 1;
    for (std::size_t i = 0; i < folders; ++i) {
        folder = folder->DescendOrCreate(parsed.parts[i], flags, renamed);
        if (!folder)
            return nullptr;
    }
    // With no parts left and a file entry, the own name is empty, and only numbered names such as
    // "(0)" can take it.
    const ZevString ownName(parsed.parts.empty() ? std::u16string_view() : parsed.parts.back());
    ZevItem *result = folder->PlaceChild(std::move(keep), ownName, isFolder, flags, renamed);
    // Marked once per insertion from here, not per folder made on the way: the walk up is as
    // long as this folder is deep, whatever the depth of the name.
    MarkChanged();
    return result;
}

bool ZevFolderItem::RemoveItem(ZevItem *item)
{
    if (!item || !m_children)
        return false;
    // Only a direct child is removed; anything else returns false.
    const std::size_t position = m_children->PositionOf(item);
    if (position == kNone)
        return false;
    ZevPtr<ZevItem> removed = m_children->Remove(position);
    // The parent link is cleared before the last reference held here is dropped.
    removed->SetParent(nullptr);
    MarkChanged();
    return true;
}

void ZevFolderItem::Enumerate(ZevPtr<ZevItemEnumerator> &out, std::uint32_t kindMask,
                              bool recursive, std::uint32_t sortCode)
{
    std::vector<ZevPtr<ZevItem>> items;
    struct Frame {
        ZevFolderItem *folder;
        std::size_t next;
    };
    std::vector<Frame> stack{{this, 0}};
    while (!stack.empty()) {
        // Copied, because pushing a child frame may reallocate the stack.
        const Frame frame = stack.back();
        detail::FolderChildren *children = frame.folder->m_children.get();
        if (!children) {
            stack.pop_back();
            continue;
        }
        // Each visited folder is materialised so its spans hold every live child.
        children->Materialise();
        const auto subfolders = children->Folders();
        // Depth-first pre-order: the subfolders one at a time, each followed by its subtree when
        // recursive, then the folder's files. A root holding A{f1}, B and g gives A, f1, B, g.
        if (frame.next < subfolders.size()) {
            ZevItem *sub = subfolders[frame.next].get();
            // Advanced before the push, while back() is still this frame.
            ++stack.back().next;
            if (kindMask & item_kind::kFolders)
                items.emplace_back(sub);
            if (recursive) {
                if (ZevFolderItem *subFolder = From(sub))
                    stack.push_back({subFolder, 0});
            }
            continue;
        }
        if (kindMask & item_kind::kFiles) {
            for (const auto &file : children->Files())
                items.push_back(file);
        }
        stack.pop_back();
    }
    // The enumerator receives the collected items and sorts them by `sortCode`.
    out = CreateItemEnumerator(std::move(items), sortCode);
}

std::uint32_t ZevFolderItem::Count(std::uint32_t kindMask, bool recursive)
{
    std::uint32_t total = 0;
    std::vector<ZevFolderItem *> work{this};
    while (!work.empty()) {
        ZevFolderItem *folder = work.back();
        work.pop_back();
        detail::FolderChildren *children = folder->m_children.get();
        if (!children)
            continue;
        // Live counters include pending items, so no Materialise is needed.
        if (kindMask & item_kind::kFolders)
            total += children->LiveFolders();
        if (kindMask & item_kind::kFiles)
            total += children->LiveFiles();
        // Non-recursive counts stop after this folder.
        if (!recursive)
            break;
        children->ForEachFolder([&](ZevItem *sub) {
            if (ZevFolderItem *f = From(sub))
                work.push_back(f);
        });
    }
    return total;
}

ZevItem *ZevFolderItem::GetItemAt(std::uint32_t index, std::uint32_t kindMask)
{
    if (!m_children)
        return nullptr;
    m_children->Materialise();
    // One index runs over the subfolders and then the files; the mask says which part may
    // answer.
    const auto folders = m_children->Folders();
    const auto files = m_children->Files();
    // A single index runs over the subfolders, then the files. With 2 folders and 3 files, index 3
    // is the second file. With a files-only mask, index 0 gives null, not the first file.
    if (index < folders.size())
        return (kindMask & item_kind::kFolders) ? folders[index].get() : nullptr;
    const std::size_t fileIndex = index - folders.size();
    if ((kindMask & item_kind::kFiles) && fileIndex < files.size())
        return files[fileIndex].get();
    return nullptr;
}

ZevItem *ZevFolderItem::FindItem(const char16_t *path, std::uint32_t kindMask)
{
    if (!path)
        throw ZevException(err::kBadArgument);
    const std::u16string_view text(path);
    ZevFolderItem *folder = this;
    // A leading separator starts from the topmost folder.
    if (!text.empty() && IsPathSeparator(text.front())) {
        while (ZevFolderItem *up = folder->ParentFolder())
            folder = up;
    }
    std::vector<std::u16string_view> parts;
    for (std::size_t start = 0; start <= text.size();) {
        std::size_t end = start;
        while (end < text.size() && !IsPathSeparator(text[end]))
            ++end;
        // Empty components from repeated or trailing separators are skipped.
        if (end > start)
            parts.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    for (std::size_t i = 0; i < parts.size(); ++i) {
        const bool last = i + 1 == parts.size();
        if (parts[i] == u"." || parts[i] == u"..") {
            if (parts[i] == u"..") {
                // ".." stops at the top rather than failing.
                if (ZevFolderItem *up = folder->ParentFolder())
                    folder = up;
            }
            // A path ending in "." or ".." names the folder reached, which is returned only if
            // folders are asked for.
            if (last)
                return (kindMask & item_kind::kFolders) ? asItem(folder) : nullptr;
            continue;
        }
        detail::FolderChildren *children = folder->m_children.get();
        if (!children)
            return nullptr;
        const std::size_t position =
            children->Find(parts[i], last ? kindMask : item_kind::kFolders);
        if (position == kNone)
            return nullptr;
        if (last)
            return children->At(position);
        folder = From(children->At(position));
        if (!folder)
            return nullptr;
    }
    // Reached only when the path has no components, such as an empty path or separators alone.
    return nullptr;
}

} // namespace zev
