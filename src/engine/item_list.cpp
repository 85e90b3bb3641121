// Item lists, enumerators, the sort orders and selection by pattern.
#include "engine/item_list.h"

#include "engine/selector.h"
#include "engine/wildcard.h"
#include "foundation/exception.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numeric>
#include <optional>
#include <string>
#include <unordered_map>

namespace zev {
namespace {

// Bounds the upward parent walk in treeRanks, so a parent chain that never reaches a non-folder
// stops after 65536 steps and its last node is treated as a top.
constexpr std::size_t kMaxDepth = 65536; // see the walk bound in item.cpp

// Folds any comparison result to -1, 0 or 1, so results from string compare, collation and numeric
// values can be chained and tested alike.
int sign(int value)
{
    return value < 0 ? -1 : (value > 0 ? 1 : 0);
}

// Three-way comparison built only from operator<, so it also serves for std::pair values (the
// location order) and for unsigned sizes without subtraction overflow.
template <class T> int compareValues(T a, T b)
{
    return a < b ? -1 : (b < a ? 1 : 0);
}

int compareOrdinal(std::u16string_view a, std::u16string_view b)
{
    return sign(a.compare(b));
}

// Lowers each code unit with WideToLower and compares them in turn; on a common prefix the shorter
// text sorts first, so "ab" < "ABC", while "Ab" and "aB" compare equal and are left to the
// caller's tie-break.
int compareNoCase(std::u16string_view a, std::u16string_view b)
{
    const std::size_t n = std::min(a.size(), b.size());
    for (std::size_t i = 0; i < n; ++i) {
        const char16_t ca = WideToLower(a[i]), cb = WideToLower(b[i]);
        if (ca != cb)
            return ca < cb ? -1 : 1;
    }
    return compareValues(a.size(), b.size());
}

// The locale's collation key of a text: comparing keys bytewise orders the texts as strcoll
// would, at the price of one transformation per text instead of two per comparison.
std::string collationKey(std::u16string_view text)
{
    const std::string utf8 = ZevString(text).Utf8();
    // A call with a null destination and zero size only measures the key, and the length it
    // returns excludes the terminating null.
    const std::size_t size = std::strxfrm(nullptr, utf8.c_str(), 0);
    // One extra byte for the null that strxfrm writes; the resize below drops it so that bytewise
    // comparison sees only the key.
    std::string key(size + 1, '\0');
    std::strxfrm(key.data(), utf8.c_str(), size + 1);
    key.resize(size);
    return key;
}

// What the comparisons of one sort read from each item, fetched once.
class SortData {
public:
    // Keeps views of the own names, not copies, so the names must stay unchanged while a sort
    // runs; key slots start empty and are filled only when a comparison needs one.
    explicit SortData(const std::vector<ZevPtr<ZevItem>> &items)
    {
        m_own.reserve(items.size());
        for (const auto &item : items)
            m_own.push_back(item->GetOwnName().View());
        m_keys.resize(items.size());
    }

    std::u16string_view own(std::size_t i) const { return m_own[i]; }

    int collateOwn(std::size_t a, std::size_t b) { return sign(ownKey(a).compare(ownKey(b))); }

private:
    // Computes a collation key at most once per item and caches it; orders whose main comparison
    // rarely ties never pay for the locale transformation.
    const std::string &ownKey(std::size_t i)
    {
        if (!m_keys[i])
            m_keys[i] = collationKey(m_own[i]);
        return *m_keys[i];
    }

    std::vector<std::u16string_view> m_own;
    std::vector<std::optional<std::string>> m_keys;
};

// Full-name orders: every item and its folders become nodes; the children of each node are
// sorted by own name and a depth-first walk gives every node its rank. Comparing ranks is then
// comparing the folder components one by one, a proper order (a plain comparison of full-name
// strings is not consistent with the same-folder rule, since "/" sorts among other characters).
std::vector<std::size_t> treeRanks(const std::vector<ZevPtr<ZevItem>> &items, std::uint32_t mode)
{
    // Each distinct item or folder becomes one node; ids maps the pointer to its node, and
    // parents[id] holds the folder node above it, or kTop when none is known.
    std::unordered_map<ZevItem *, std::uint32_t> ids;
    std::vector<ZevItem *> nodes;
    std::vector<std::uint32_t> parents;
    constexpr std::uint32_t kTop = UINT32_MAX;
    // Returns the node id and whether it was just created; a new node starts with no parent until
    // the climb below links it.
    auto nodeOf = [&](ZevItem *item) {
        auto [it, added] = ids.try_emplace(item, static_cast<std::uint32_t>(nodes.size()));
        if (added) {
            nodes.push_back(item);
            parents.push_back(kTop);
        }
        return std::pair{it->second, added};
    };
    std::vector<std::uint32_t> itemNodes;
    itemNodes.reserve(items.size());
    for (const auto &item : items) {
        auto [id, added] = nodeOf(item.get());
        itemNodes.push_back(id);
        std::uint32_t child = id;
        // Climbs only while each node is new: once an ancestor was already known, its chain was
        // walked earlier, so every folder is linked once, however many items share it.
        for (std::size_t depth = 0; added && depth < kMaxDepth; ++depth) {
            ZevObject *parent = nodes[child]->GetParent();
            // A parent that does not answer the folder interface, such as the archive above a root
            // folder, ends the chain, leaving the node a top.
            if (!parent || !parent->QueryInterface(ZevFolder::kInterfaceId))
                break;
            auto *parentItem =
                static_cast<ZevItem *>(parent->QueryInterface(ZevItem::kInterfaceId));
            if (!parentItem)
                break;
            auto [parentId, parentAdded] = nodeOf(parentItem);
            parents[child] = parentId;
            child = parentId;
            added = parentAdded;
        }
    }

    const std::size_t count = nodes.size();
    std::vector<std::vector<std::uint32_t>> children(count);
    std::vector<std::uint32_t> tops;
    // Child lists are filled in id order; tops are the nodes with no folder parent, normally one
    // root, but several when items come from separate trees.
    for (std::uint32_t id = 0; id < count; ++id)
        (parents[id] == kTop ? tops : children[parents[id]]).push_back(id);

    std::vector<std::u16string_view> names(count);
    std::vector<std::optional<std::string>> keys(count);
    for (std::size_t id = 0; id < count; ++id)
        names[id] = nodes[id]->GetOwnName().View();
    auto key = [&](std::uint32_t id) -> const std::string & {
        if (!keys[id])
            keys[id] = collationKey(names[id]);
        return *keys[id];
    };
    // The mode picks the main comparison of own names (kFullNameCollate leaves it 0); ties fall to
    // collation keys, then to node ids, so no two nodes ever compare equal and ranks are fully
    // determined.
    auto less = [&](std::uint32_t a, std::uint32_t b) {
        int c = 0;
        if (mode == sort_code::kFullName)
            c = compareOrdinal(names[a], names[b]);
        else if (mode == sort_code::kFullNameNoCase)
            c = compareNoCase(names[a], names[b]);
        if (c == 0)
            c = sign(key(a).compare(key(b)));
        return c != 0 ? c < 0 : a < b;
    };
    std::sort(tops.begin(), tops.end(), less);
    for (auto &list : children)
        std::sort(list.begin(), list.end(), less);

    std::vector<std::size_t> rank(count);
    std::size_t next = 0;
    // Preorder walk with an explicit stack, pushing children reversed so the smallest pops first.
    // Tops [r], r's children [a, b], a's child [x] give ranks r 0, a 1, x 2, b 3: everything under
    // a comes before b.
    std::vector<std::uint32_t> stack(tops.rbegin(), tops.rend());
    while (!stack.empty()) {
        const std::uint32_t id = stack.back();
        stack.pop_back();
        rank[id] = next++;
        stack.insert(stack.end(), children[id].rbegin(), children[id].rend());
    }
    std::vector<std::size_t> itemRanks;
    itemRanks.reserve(items.size());
    // Maps ranks back to the input order; an item listed twice shares one node and gets the same
    // rank both times.
    for (std::uint32_t id : itemNodes)
        itemRanks.push_back(rank[id]);
    return itemRanks;
}

// Any dot counts, a leading one too: ".profile" has the extension "profile", and "name." has one
// that is empty.
bool hasExtension(std::u16string_view name)
{
    return name.find(u'.') != std::u16string_view::npos;
}

// Takes the text after the last dot: "a.tar.gz" gives "gz"; no dot gives an empty view.
std::u16string_view extensionOf(std::u16string_view name)
{
    const std::size_t dot = name.rfind(u'.');
    return dot == std::u16string_view::npos ? std::u16string_view() : name.substr(dot + 1);
}

// The key is the ratio in ten-thousandths: a ratio of 12.34567 truncates to 123456.
std::int64_t ratioKey(ZevItem &item)
{
    // Clamped before the conversion: a tiny item packed into a huge one has a ratio far below
    // anything an int64 of ten-thousandths can hold.
    const double scaled = std::trunc(item.GetRatio() * 10000.0);
    // A NaN ratio fails this comparison as well, so it lands at INT64_MIN with the hugely negative
    // ratios.
    if (!(scaled > -9.0e18))
        return INT64_MIN;
    if (scaled > 9.0e18)
        return INT64_MAX;
    return static_cast<std::int64_t>(scaled);
}

int compareComments(const char16_t *a, const char16_t *b, std::uint32_t mode)
{
    // No comment counts as null: before every comment, equal to another missing one.
    if (!a || !b)
        return a == b ? 0 : (a ? 1 : -1);
    // Collation goes through ZevString::Collate here, not through cached keys, since comments have
    // no SortData cache.
    if (mode == sort_code::kCommentCollate)
        return ZevString::Collate(a, b);
    if (mode == sort_code::kCommentNoCase)
        return compareNoCase(a, b);
    return compareOrdinal(a, b);
}

// Item enumerator over a snapshot.
class ItemEnumerator final : public ZevImpl<ZevItemEnumerator> {
public:
    // Owns a reference to each item for its whole life, which is why Next can return plain
    // pointers; Rewind restarts the same snapshot.
    explicit ItemEnumerator(std::vector<ZevPtr<ZevItem>> items) : m_items(std::move(items)) {}

    bool HasNext() override { return m_next < m_items.size(); }
    ZevItem *Next() override { return m_next < m_items.size() ? m_items[m_next++].get() : nullptr; }
    std::uint32_t GetCount() override { return static_cast<std::uint32_t>(m_items.size()); }
    void Rewind() override { m_next = 0; }

private:
    std::vector<ZevPtr<ZevItem>> m_items;
    std::size_t m_next = 0;
};

// Goes by the kFolder property bit, not by the attributes; SetAttributes keeps the two in step for
// base items.
bool isFolderItem(ZevItem *item)
{
    return (item->GetProperties() & item_prop::kFolder) != 0;
}

// Folders need 0x10 in the mask and everything else needs 0x80; a mask with neither bit accepts
// nothing.
bool kindWanted(ZevItem *item, std::uint32_t kindMask)
{
    return (kindMask & (isFolderItem(item) ? item_kind::kFolders : item_kind::kFiles)) != 0;
}

class ItemList final : public ZevImpl<ZevItemList> {
public:
    // A null item throws kBadArgument; the same item may be added again and is then counted and
    // enumerated twice.
    void Add(ZevItem *item) override
    {
        if (!item)
            throw ZevException(err::kBadArgument);
        m_items.emplace_back(item);
    }

    void CountByKind(std::uint32_t &files, std::uint32_t &folders) override
    {
        files = folders = 0;
        for (const auto &item : m_items)
            ++(isFolderItem(item.get()) ? folders : files);
    }

    std::uint32_t Count(std::uint32_t kindMask) override
    {
        std::uint32_t count = 0;
        for (const auto &item : m_items)
            count += kindWanted(item.get(), kindMask) ? 1 : 0;
        return count;
    }

    // Filters a snapshot in insertion order, then hands it to CreateItemEnumerator, which sorts it
    // by sortCode.
    void Enumerate(ZevPtr<ZevItemEnumerator> &out, std::uint32_t kindMask,
                   std::uint32_t sortCode) override
    {
        std::vector<ZevPtr<ZevItem>> chosen;
        chosen.reserve(m_items.size());
        for (const auto &item : m_items) {
            if (kindWanted(item.get(), kindMask))
                chosen.push_back(item);
        }
        out = CreateItemEnumerator(std::move(chosen), sortCode);
    }

    // Indexes all items regardless of kind, in insertion order, unlike Count and Enumerate.
    ZevItem *GetAt(std::uint32_t index) override
    {
        return index < m_items.size() ? m_items[index].get() : nullptr;
    }

private:
    std::vector<ZevPtr<ZevItem>> m_items;
};

} // namespace

void SortItems(std::vector<ZevPtr<ZevItem>> &items, std::uint32_t sortCode)
{
    // The reverse bit is stripped to pick the order and applied after sorting; codes outside
    // kSorting, and lists under two items, are only reversed when that bit is set.
    const std::uint32_t code = sortCode & ~sort_code::kReverse;
    const std::size_t n = items.size();
    static constexpr std::uint32_t kSorting[] = {sort_code::kOwnName,
                                                 sort_code::kOwnNameCollate,
                                                 sort_code::kOwnNameNoCase,
                                                 sort_code::kFullName,
                                                 sort_code::kFullNameCollate,
                                                 sort_code::kFullNameNoCase,
                                                 sort_code::kExtension,
                                                 sort_code::kUncompressedSize,
                                                 sort_code::kTime,
                                                 sort_code::kCompressedSize,
                                                 sort_code::kRatio,
                                                 sort_code::kMethod,
                                                 sort_code::kCrc,
                                                 sort_code::kComment,
                                                 sort_code::kCommentCollate,
                                                 sort_code::kCommentNoCase,
                                                 sort_code::kLocation};
    if (n < 2 || std::find(std::begin(kSorting), std::end(kSorting), code) == std::end(kSorting)) {
        if (sortCode & sort_code::kReverse)
            std::reverse(items.begin(), items.end());
        return;
    }
    // Sorts a permutation of indices rather than the items, so comparators can index SortData and
    // the values fetched once; stable_sort keeps input order for items that tie completely.
    std::vector<std::size_t> order(n);
    std::iota(order.begin(), order.end(), std::size_t{0});
    SortData data(items);

    // Each order is a main comparison and a tie-break, both on item indices.
    auto sortBy = [&](auto &&main, auto &&tie) {
        std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
            int c = main(a, b);
            if (c == 0)
                c = tie(a, b);
            return c < 0;
        });
    };
    auto byCollation = [&](std::size_t a, std::size_t b) { return data.collateOwn(a, b); };
    auto byOrdinal = [&](std::size_t a, std::size_t b) {
        return compareOrdinal(data.own(a), data.own(b));
    };
    auto byNoCase = [&](std::size_t a, std::size_t b) {
        return compareNoCase(data.own(a), data.own(b));
    };
    // Fetches one value per item before sorting (sizes, times, method, CRC, ratio or location),
    // compares them with compareValues and breaks ties by collated own name.
    auto numeric = [&](auto &&value) {
        using Value = decltype(value(*items[0]));
        std::vector<Value> values;
        values.reserve(n);
        for (const auto &item : items)
            values.push_back(value(*item));
        sortBy([&](std::size_t a, std::size_t b) { return compareValues(values[a], values[b]); },
               byCollation);
    };

    switch (code) {
    case sort_code::kOwnName:
        sortBy(byOrdinal, byCollation);
        break;
    case sort_code::kOwnNameCollate:
        // No tie-break: names with equal collation keys keep their input order through the stable
        // sort.
        sortBy(byCollation, [](std::size_t, std::size_t) { return 0; });
        break;
    case sort_code::kOwnNameNoCase:
        sortBy(byNoCase, byCollation);
        break;
    case sort_code::kFullName:
    case sort_code::kFullNameCollate:
    case sort_code::kFullNameNoCase: {
        // Ranks from the folder tree make a folder's whole contents sort together, in the order of
        // their folder components.
        const std::vector<std::size_t> ranks = treeRanks(items, code);
        sortBy([&](std::size_t a, std::size_t b) { return compareValues(ranks[a], ranks[b]); },
               byCollation);
        break;
    }
    case sort_code::kExtension:
        // Items without a dot sort before those with one; extensions then compare by code unit, so
        // "a", "c.doc", "b.txt" come out in that order.
        sortBy(
            [&](std::size_t a, std::size_t b) {
                const bool ea = hasExtension(data.own(a)), eb = hasExtension(data.own(b));
                if (ea != eb)
                    return ea ? 1 : -1;
                return compareOrdinal(extensionOf(data.own(a)), extensionOf(data.own(b)));
            },
            byCollation);
        break;
    case sort_code::kUncompressedSize:
        numeric([](ZevItem &item) { return item.GetUncompressedSize(); });
        break;
    case sort_code::kTime:
        numeric([](ZevItem &item) { return item.GetTime(kTimeLastWrite).Get(); });
        break;
    case sort_code::kCompressedSize:
        numeric([](ZevItem &item) { return item.GetCompressedSize(); });
        break;
    case sort_code::kRatio:
        numeric([](ZevItem &item) { return ratioKey(item); });
        break;
    case sort_code::kMethod:
        numeric([](ZevItem &item) { return item.GetMethod(); });
        break;
    case sort_code::kCrc:
        numeric([](ZevItem &item) { return item.GetCRC(); });
        break;
    case sort_code::kLocation:
        numeric([](ZevItem &item) {
            // The pair compares the volume first, then the offset inside it.
            return std::pair{item.GetLocationVolume(), item.GetLocationOffset()};
        });
        break;
    case sort_code::kComment:
    case sort_code::kCommentCollate:
    case sort_code::kCommentNoCase: {
        std::vector<const char16_t *> comments;
        comments.reserve(n);
        for (const auto &item : items)
            comments.push_back(item->GetComment());
        auto main = [&](std::size_t a, std::size_t b) {
            return compareComments(comments[a], comments[b], code);
        };
        // The tie-break follows the comment mode: ordinal, no-case or collation of own names.
        if (code == sort_code::kComment)
            sortBy(main, byOrdinal);
        else if (code == sort_code::kCommentNoCase)
            sortBy(main, byNoCase);
        else
            sortBy(main, byCollation);
        break;
    }
    default:
        break;
    }

    // Moves the references into the sorted order, leaving the moved-from slots of the old vector
    // to be dropped by the assignment.
    std::vector<ZevPtr<ZevItem>> result;
    result.reserve(n);
    for (std::size_t i : order)
        result.push_back(std::move(items[i]));
    items = std::move(result);
    if (sortCode & sort_code::kReverse)
        std::reverse(items.begin(), items.end());
}

ZevPtr<ZevItemEnumerator> CreateItemEnumerator(std::vector<ZevPtr<ZevItem>> items,
                                               std::uint32_t sortCode)
{
    SortItems(items, sortCode);
    return ZevMake<ItemEnumerator>(std::move(items));
}

ZevPtr<ZevItemList> CreateItemList()
{
    return ZevMake<ItemList>();
}

ZevPtr<ZevItemList> SelectItems(ZevFolder *start, const char16_t *pattern, bool recursive,
                                bool caseSensitive, ZevSelector *selector)
{
    // A null folder throws kNullObject and a null pattern throws kBadArgument, before anything is
    // built.
    if (!start)
        throw ZevException(err::kNullObject);
    if (!pattern)
        throw ZevException(err::kBadArgument);
    ZevPtr<ZevItemList> list = CreateItemList();
    ZevPtr<ZevItemEnumerator> items;
    // Takes every item below start, unsorted, so the returned list keeps folder order: subfolders,
    // then files, depth first when recursive.
    start->Enumerate(items, item_kind::kAll, recursive, sort_code::kNone);

    if (selector) {
        // The pattern is added to the caller's selector as an include and remains there after the
        // call.
        selector->AddInclude(pattern);
        ZevStat record;
        while (ZevItem *item = items->Next()) {
            // Reset for every item, since Stat cuts the mask back to the name bit plus the fields
            // it filled.
            record.SetMask(stat_mask::kAll);
            item->Stat(record, true, 0);
            if (selector->Accept(record))
                list->Add(item);
        }
        return list;
    }

    if (std::u16string_view(pattern) == u"*") {
        // Matches every name: building the full names would cost their total length, which for
        // a deep tree is the square of its depth.
        while (ZevItem *item = items->Next())
            list->Add(item);
        return list;
    }
    // Without case sensitivity both the pattern and each name are lowered, so MatchWildcard
    // compares folded texts.
    ZevString folded(pattern);
    if (!caseSensitive)
        folded.MakeLower();
    ZevString name; // reused: stops allocating once it reached the longest name
    while (ZevItem *item = items->Next()) {
        // Matches against the full name from the root, e.g. "docs/readme.txt", with a trailing "/"
        // on folders; clear empties the buffer but keeps its capacity.
        item->GetName(name, 0, true);
        if (!caseSensitive)
            name.MakeLower();
        if (MatchWildcard(name.View(), folded.View(), match_mode::kNameExtension))
            list->Add(item);
    }
    return list;
}

} // namespace zev
