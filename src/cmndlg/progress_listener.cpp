// The default progress listener.
#include "cmndlg/progress_listener.h"

#include "cmndlg/dialog_texts.h"
#include "engine/archive.h"
#include "engine/item.h"

#include <algorithm>
#include <new>

namespace zev::cmndlg {

namespace {

// While an action only tests, the engine adds an offset to its operation codes; the dialog
// shows a test like the work it stands for.
std::int32_t Kind(std::int32_t type)
{
    // A type counts as a test when it lies in the hundred codes starting at op::kTestOffset. For
    // such a type the offset is subtracted, so kTestOffset + 13 is handled as 13. Any other type
    // passes through unchanged.
    if (type >= op::kTestOffset && type < op::kTestOffset + 100)
        return type - op::kTestOffset;
    return type;
}

// Item types get the item text in OnBegin. Of them, 13 and 15 are described by the item's method
// (decompressing and compressing).
bool IsItemType(std::int32_t t)
{
    return t == 3 || t == 4 || t == 6 || t == 13 || t == 15;
}

// Phase types reset the phase counters, set the title and drive the upper bar.
bool IsPhaseType(std::int32_t t)
{
    return t == 10 || t == 12 || t == 14;
}

// Only the name field of the archive's status is requested. A source that is null, or does not
// answer kArchiveInterfaceId, gives an empty name.
std::u16string ArchiveName(ZevObject *source)
{
    auto *archive = static_cast<ZevArchiveCommon *>(
        source ? source->QueryInterface(kArchiveInterfaceId) : nullptr);
    if (!archive)
        return {};
    ZevStat record;
    record.SetMask(stat_mask::kName);
    archive->GetStatus(&record);
    return std::u16string(record.GetName().View());
}

ZevItem *AsItem(ZevObject *item)
{
    return item ? static_cast<ZevItem *>(item->QueryInterface(ZevItem::kInterfaceId)) : nullptr;
}

// The name GetName returns with the arguments 0 and true comes first. When that call fails the
// item's own name is used, and a null item gives an empty string.
std::u16string ItemName(ZevItem *item)
{
    if (!item)
        return {};
    ZevString name;
    if (item->GetName(name, 0, true))
        return std::u16string(name.View());
    return std::u16string(item->GetOwnName().View());
}

// Described "X" with name "a.txt" gives "X a.txt". An empty description gives the name alone, and
// an empty name gives the description alone with no trailing space.
std::u16string Joined(const ZevString &described, std::u16string_view name)
{
    if (described.Empty())
        return std::u16string(name);
    std::u16string text(described.View());
    if (!name.empty()) {
        text.push_back(u' ');
        text.append(name);
    }
    return text;
}

} // namespace

// Done equal to total answers 100 before any division, so a zero total never divides as long as
// callers keep done at most total, as OnProgress does. Above 10000 the total is divided first so
// done * 100 cannot overflow: 5000 of 20000 gives 5000 / 200 = 25. Otherwise the exact form is
// used: 3 of 7 gives 300 / 7 = 42.
std::int32_t ZevCmnProgressListenerInt::Percent(std::uint64_t done, std::uint64_t total)
{
    if (done == total)
        return 100;
    if (total > 10000)
        return static_cast<std::int32_t>(done / (total / 100));
    return static_cast<std::int32_t>(done * 100 / total);
}

std::u16string ZevCmnProgressListenerInt::MethodText(std::uint32_t method, bool compressing)
{
    // Each known method picks one of a pair of text ids, the second when decompressing. Methods 11
    // and 12 have one text for both directions, and unknown methods fall to the default pair.
    std::uint32_t id;
    switch (method) {
    case 0:
        id = compressing ? 150 : 143;
        break;
    case 1:
        id = compressing ? 149 : 142;
        break;
    case 2:
    case 3:
    case 4:
    case 5:
        id = compressing ? 148 : 141;
        break;
    case 6:
        id = compressing ? 147 : 139;
        break;
    case 8:
    case 9:
        id = compressing ? 146 : 140;
        break;
    case 10:
        id = compressing ? 145 : 138;
        break;
    case 11:
        id = 136;
        break;
    case 12:
        id = 137;
        break;
    default:
        id = compressing ? 144 : 135;
        break;
    }
    return std::u16string(Text(id));
}

void ZevCmnProgressListenerInt::post(ProgressEvent::Kind kind, std::int32_t position,
                                     std::int32_t range, std::u16string text)
{
    // Without a window (SetWindow never called, or given null) every event is dropped, so the
    // listener can run with no dialog. The text is moved into the event, which carries its own
    // copy.
    if (!m_window)
        return;
    ProgressEvent event;
    event.kind = kind;
    event.position = position;
    event.range = range;
    event.text = std::move(text);
    m_window->Post(event);
}

std::int32_t ZevCmnProgressListenerInt::OnBegin(ZevObject *source, ZevObject *item,
                                                std::int32_t type, const char16_t *name,
                                                std::uint64_t total)
{
    // A cancelled listener answers cancel to every begin without recording anything.
    if (Cancelled())
        return kAnswerCancel;
    const std::int32_t kind = Kind(type);
    // The title is kept for the phase records that follow. Kinds 10 and 12 take it from the source
    // archive's name, kind 14 from the name reported.
    if (kind == 10 || kind == 12)
        m_title = ArchiveName(source);
    else if (kind == 14)
        m_title = name ? name : u"";

    AddRecord(static_cast<std::uint64_t>(type), 0, total, name, 0);
    // AddRecord cancels the listener when it cannot allocate, so cancellation is checked again
    // before the new record is used.
    if (Cancelled() || !m_current)
        return kAnswerCancel;
    DetailRecord &record = *m_current;

    if (IsItemType(kind)) {
        // The item counters restart so that the lower bar begins at 0 for each item. The method is
        // read from the item when it answers ZevItem::kInterfaceId, else it is 0.
        m_itemTotal = total;
        m_itemDone = 0;
        m_itemPercent = 0;
        ZevItem *it = AsItem(item);
        record.method = it ? it->GetMethod() : 0;
        ZevString described;
        DescribeRecord(&record, described);
        // Kind 13 shows the reported name rather than the item's name.
        std::u16string shown = kind == 13 ? std::u16string(name ? name : u"") : ItemName(it);
        // An entry being added has no item yet: the name it is announced with is all there is.
        if (shown.empty() && name)
            shown = name;
        // The shown text is also stored in the record, so the details can later show what the
        // progress dialog showed.
        record.text = ZevString(Joined(described, shown));
        post(ProgressEvent::kItemText, 0, 0, std::u16string(record.text.View()));
    } else if (IsPhaseType(kind)) {
        m_phaseTotal = total;
        m_phaseDone = 0;
        m_phasePercent = 0;
        // A save ends by reading back what it wrote: that loading is no new operation, and the
        // count of what the save wrote must outlive it.
        if (kind != 10)
            m_processed = 0;
        // Each phase starts with no authentication checked; OnEnd sets the flag again when a check
        // ends within it.
        m_authChecked = false;
        ZevString described;
        DescribeRecord(&record, described);
        record.text = ZevString(Joined(described, m_title));
        const std::u16string text(record.text.View());
        // The same text goes to the title and the phase text. The upper bar is reset, and the
        // lower bar too except in kind 10.
        post(ProgressEvent::kTitle, 0, 0, text);
        post(ProgressEvent::kPhaseText, 0, 0, text);
        post(ProgressEvent::kPhaseBar, 0, 100);
        if (kind != 10)
            post(ProgressEvent::kItemBar, 0, 100);
    }
    return kAnswerContinue;
}

std::int32_t ZevCmnProgressListenerInt::OnProgress(ZevObject *, ZevObject *, std::int32_t type,
                                                   const char16_t *, std::uint64_t done,
                                                   std::uint64_t)
{
    if (Cancelled())
        return kAnswerCancel;
    const std::int32_t kind = Kind(type);
    if (kind >= 2 && kind <= 6) {
        // Item progress is clamped to the item's total, so Percent never sees done above total. A
        // bar event goes out only when the percentage has risen at least 5 points since the last
        // one posted, or reaches 100: a 1000-byte item reported every 10 bytes posts about 20
        // events, not 100.
        m_itemDone = std::min(done, m_itemTotal);
        const std::int32_t p = Percent(m_itemDone, m_itemTotal);
        if (p >= m_itemPercent + 5 || p == 100) {
            post(ProgressEvent::kItemBar, p, 100);
            m_itemPercent = p;
        }
    } else if (IsPhaseType(kind)) {
        // Phase progress ignores the reported done value: each call counts one step, capped at the
        // phase total. With a total of 50 each step adds 2 points, so every step meets the 2-point
        // threshold and is posted.
        if (m_phaseDone < m_phaseTotal)
            ++m_phaseDone;
        const std::int32_t p = Percent(m_phaseDone, m_phaseTotal);
        if (p >= m_phasePercent + 2 || p == 100) {
            post(ProgressEvent::kPhaseBar, p, 100);
            m_phasePercent = p;
        }
    }
    return kAnswerContinue;
}

std::int32_t ZevCmnProgressListenerInt::OnEnd(ZevObject *, ZevObject *, std::int32_t type,
                                              const char16_t *, std::int32_t result)
{
    // The record is closed before the cancel check, so the tree stays consistent even for calls
    // answered with cancel. Every end after cancelling counts as an error.
    CloseCurrentRecord(static_cast<std::uint64_t>(type), result);
    if (Cancelled()) {
        ++m_errors;
        return kAnswerCancel;
    }
    const std::int32_t kind = Kind(type);
    // Item ends post a full item bar with range 0, which the dialog shows as full. Only kinds 13
    // and 15 ending with result 0 count as processed; kind 3 does not.
    if (kind == 3 || kind == 13 || kind == 15) {
        post(ProgressEvent::kItemBar, 100, 0);
        if (kind != 3 && result == 0)
            ++m_processed;
    } else if (IsPhaseType(kind)) {
        post(ProgressEvent::kPhaseBar, 100, 0);
    } else if (kind >= op::kAuthenticity && kind <= op::kSignatureLast) {
        // Any end in the authenticity range marks authentication as checked. A nonzero result
        // there counts as a failure and, below, as an error too.
        m_authChecked = true;
        if (result != 0)
            ++m_authFailures;
    }
    // Errors count a nonzero result of any kind, items and phases alike.
    if (result != 0)
        ++m_errors;
    return kAnswerContinue;
}

void ZevCmnProgressListenerInt::AddRecord(std::uint64_t type, std::uint64_t done,
                                          std::uint64_t total, const char16_t *name,
                                          std::int32_t result)
{
    DetailRecord *record = nullptr;
    try {
        // Memory is taken before the record is linked anywhere. Any bad_alloc cancels the listener
        // and leaves the tree unchanged, so OnBegin sees the cancel and answers it.
        m_records.reserve(m_records.size() + 1);
        m_records.push_back(std::make_unique<DetailRecord>());
        record = m_records.back().get();
    } catch (const std::bad_alloc &) {
        Cancel();
        return;
    }
    record->type = type;
    record->done = done;
    record->total = total;
    record->name = ZevString(name);
    record->result = result;

    if (!m_first) {
        m_first = record;
    } else if (!m_current) {
        // After an end without a begin: the new record goes to the end of the top level.
        DetailRecord *last = m_first;
        while (last->nextSibling)
            last = last->nextSibling;
        last->nextSibling = record;
    } else if (m_current->closed) {
        record->parent = m_current->parent;
        record->nextSibling = m_current->nextSibling;
        m_current->nextSibling = record;
    } else {
        record->parent = m_current;
        if (!m_current->firstChild) {
            m_current->firstChild = record;
        } else {
            DetailRecord *last = m_current->firstChild;
            while (last->nextSibling)
                last = last->nextSibling;
            last->nextSibling = record;
        }
    }
    m_current = record;
}

void ZevCmnProgressListenerInt::CloseCurrentRecord(std::uint64_t, std::int32_t result)
{
    if (!m_current)
        return;
    if (m_current->closed)
        m_current = m_current->parent;
    if (!m_current)
        return;
    // Closing marks the record complete: done becomes total, whatever progress was reported.
    m_current->done = m_current->total;
    m_current->closed = true;
    m_current->result = result;
}

bool ZevCmnProgressListenerInt::DescribeRecord(const DetailRecord *record, ZevString &text)
{
    // The text is emptied first, so a false answer always leaves it empty.
    text.Truncate(0);
    if (!record || record->closed)
        return false;
    std::u16string described;
    // Test types are described like the work they stand for. Kinds 13 and 15 are described by the
    // item's compression method, in the decompressing or compressing form.
    switch (Kind(static_cast<std::int32_t>(record->type))) {
    case 4:
        described = Text(153);
        break;
    case 6:
        described = Text(150);
        break;
    case 10:
        described = Text(152);
        break;
    case 12:
        described = Text(135);
        break;
    case 14:
        described = Text(151);
        break;
    case 13:
        described = MethodText(record->method, false);
        break;
    case 15:
        described = MethodText(record->method, true);
        break;
    default:
        return false;
    }
    text = ZevString(described);
    return true;
}

} // namespace zev::cmndlg
