// The progress side of the dialogs library: the action a progress dialog drives, the window the
// progress listener posts to, the detail records of an operation and the progress listener.
//
// An operation runs on a worker thread while the caller's thread shows the progress dialog. The
// listener never blocks the worker: everything it has to show travels as a ProgressEvent posted
// to a ZevProgressWindow, which queues it for the thread that owns the dialog. The events carry
// copies of their texts, so the dialog never reads a record that the worker may be changing.
#pragma once

#include "engine/listeners.h"
#include "foundation/object.h"
#include "foundation/utf16_string.h"

#include <cstdint>
#include <string>

class QWidget;

namespace zev {

// What the progress dialog is asked to do. Bar events carry a position in 0..range.
struct ProgressEvent {
    enum Kind : std::int32_t {
        kPhaseBar = 1,  // the upper bar (control 230): the phase
        kItemBar = 2,   // the lower bar (control 231): the current item
        kPhaseText = 3, // static 228
        kItemText = 4,  // static 229
        kTitle = 5,     // the window title
        kCancel = 6,    // the dialog ends with cancel
        kOk = 7,        // the work is over: the dialog ends with OK
    };
    Kind kind = kOk;
    std::int32_t position = 0;
    std::int32_t range = 0;
    std::u16string text;
};

// The progress dialog as seen from other threads. Post never blocks and may be called from any
// thread; events posted after the dialog has gone are dropped.
class ZevProgressWindow : public ZevObject {
public:
    static constexpr std::uint32_t kInterfaceId = 82;
    virtual void Post(const ProgressEvent &event) = 0;
    // The window that owns the questions asked on the work's behalf (the password, replace and
    // disk dialogs): pass it as their owner. Null in the terminal front end. A question owned by
    // a progress window whose user has cancelled answers "cancel" without being shown.
    virtual QWidget *DialogOwner() { return nullptr; }
};

// The work a progress dialog runs (implemented by the caller). Start is called on the dialog's
// thread once the dialog is up; it starts the work (normally on a worker thread) and returns at
// once: a negative status means the work could not start and the dialog ends with cancel.
// Otherwise the action must post ProgressEvent::kOk to the window when its work is over, in every
// case, also after Cancel. Cancel is called on the dialog's thread when the user cancels; the
// dialog stays up until kOk arrives.
class CZevAction : public ZevObject {
public:
    static constexpr std::uint32_t kInterfaceId = 83;
    virtual void Cancel() = 0;
    virtual std::int32_t Start(ZevProgressWindow *window) = 0;
};

// One step of an operation as the progress listener recorded it. Records form a tree (a phase
// holds its items); the listener owns them and frees them with itself.
struct DetailRecord {
    std::uint64_t type = 0;
    std::uint64_t done = 0; // set to total when the record is closed
    std::uint64_t total = 0;
    std::uint32_t method = 0; // compression method of an item record
    ZevString name;
    ZevString text; // what the dialog showed for it
    std::int32_t result = 0;
    bool closed = false;
    DetailRecord *nextSibling = nullptr;
    DetailRecord *firstChild = nullptr;
    DetailRecord *parent = nullptr;
};

// The record tree of an operation. Read it after the operation has ended (the worker writes it).
class ZevActionDetails : public ZevObject {
public:
    static constexpr std::uint32_t kInterfaceId = 80;
    // Null when there is no such record.
    virtual const DetailRecord *FirstRecord() = 0;
    virtual const DetailRecord *NextSibling(const DetailRecord *record) = 0;
    virtual const DetailRecord *FirstChild(const DetailRecord *record) = 0;
    // Adds a record below or after the current one (see the listener); it becomes current.
    virtual void AddRecord(std::uint64_t type, std::uint64_t done, std::uint64_t total,
                           const char16_t *name, std::int32_t result) = 0;
    // Closes the current record with `result` (its parent first when it is already closed).
    virtual void CloseCurrentRecord(std::uint64_t type, std::int32_t result) = 0;
    // The text of an open phase or item record; false (text empty) for closed records and
    // types that have none.
    virtual bool DescribeRecord(const DetailRecord *record, ZevString &text) = 0;
};

// The default progress listener (zevCreateProgressListener). Engine calls arrive on the worker
// thread; SetWindow is called before the work starts, Cancel from any thread, and the counters
// are read after the work has ended. QueryInterface answers kInterfaceId and
// ZevActionDetails::kInterfaceId.
class ZevCmnProgressListener : public ZevProgressListener {
public:
    static constexpr std::uint32_t kInterfaceId = 81;
    virtual void SetWindow(ZevProgressWindow *window) = 0;
    // Every later begin, progress and end call answers 4.
    virtual void Cancel() = 0;
    virtual bool NoErrors() = 0;
    virtual bool NoAuthenticationFailures() = 0;
    virtual bool AuthenticationChecked() = 0;
    // Items finished without error (extracted or compressed).
    virtual std::uint64_t ProcessedCount() = 0;
    virtual std::uint64_t ErrorCount() = 0;
    virtual std::uint64_t AuthenticationFailureCount() = 0;
};

} // namespace zev
