// The listener interfaces through which the engine reports progress and asks questions, and the
// operation codes it reports.
//
// The operations follow AddRef, Release and QueryInterface in the order given here; the dialogs
// library implements these interfaces, so the order is part of the contract between the two
// deliverables. Answers shared by all listeners: 0 go on, 1 or 3 skip / not handled, 4 cancel.
#pragma once

#include "foundation/buffer.h"
#include "foundation/file_status.h"
#include "foundation/object.h"
#include "foundation/utf16_string.h"

#include <cstdint>

namespace zev {

// Answers of the listeners.
enum ListenerAnswer : std::int32_t {
    kAnswerContinue = 0,
    kAnswerNo = 1,
    kAnswerSkip = 3,
    kAnswerCancel = 4,
};

// Operation codes of the progress notifications.
namespace op {
constexpr std::int32_t kCopyIntoPlace = 3;
constexpr std::int32_t kEncrypt = 4;
constexpr std::int32_t kTransfer = 5; // the progress filter while an item's data is copied
constexpr std::int32_t kStore = 6;
constexpr std::int32_t kOverwrite = 7;
constexpr std::int32_t kAddThroughHandle = 8;
constexpr std::int32_t kAddEntry = 9;
constexpr std::int32_t kLoadDirectory = 10;
constexpr std::int32_t kWriteDirectory = 11;
constexpr std::int32_t kExtract = 12;
constexpr std::int32_t kDecompress = 13;
constexpr std::int32_t kSave = 14;
constexpr std::int32_t kCompress = 15;
constexpr std::int32_t kDeleteSources = 16;
constexpr std::int32_t kClearArchiveBit = 17;
constexpr std::int32_t kCrcCheck = 18;
constexpr std::int32_t kAuthenticity = 19;
constexpr std::int32_t kSignatureFirst = 20;
constexpr std::int32_t kSignatureLast = 22;
constexpr std::int32_t kNewerVersion = 23;
constexpr std::int32_t kWipeFolder = 24;
constexpr std::int32_t kFormatDisk = 25;
constexpr std::int32_t kCopyRaw = 27;
constexpr std::int32_t kNameChanged = 28;
constexpr std::int32_t kEncryptSetup = 33;
constexpr std::int32_t kExtractionMap = 99999;
// Added to an operation code while an action only tests (nothing is written).
constexpr std::int32_t kTestOffset = 0x10000;
} // namespace op

class ZevProgressListener : public ZevObject {
public:
    // `source` is the archive that reports, `item` the item concerned (or null). For archive-wide
    // operations totals count items, for item operations bytes.
    virtual std::int32_t OnBegin(ZevObject *source, ZevObject *item, std::int32_t operation,
                                 const char16_t *text, std::uint64_t total) = 0;
    virtual std::int32_t OnProgress(ZevObject *source, ZevObject *item, std::int32_t operation,
                                    const char16_t *text, std::uint64_t done,
                                    std::uint64_t total) = 0;
    // `result`: 0 success, an engine code for a failure, 109 for an unexpected exception.
    virtual std::int32_t OnEnd(ZevObject *source, ZevObject *item, std::int32_t operation,
                               const char16_t *text, std::int32_t result) = 0;
};

class ZevItemFilterListener : public ZevObject {
public:
    static constexpr std::uint32_t kInterfaceId = 24;
    // FILTER_ACTION: what kind of replacement question ConfirmReplace asks.
    enum FILTER_ACTION : std::int32_t { kEntryExists = 0, kDestinationExists = 1 };
    enum Direction : std::int32_t { kAdding = 0, kExtracting = 1 };

    // 0 process the item, 4 cancel, anything else skip it.
    virtual std::int32_t Filter(ZevObject *source, const char16_t *name, const ZevStat &candidate,
                                std::int32_t direction) = 0;
    // 0 go ahead (replace when `newName` stays empty, else use it), 4 cancel, else skip.
    virtual std::int32_t ConfirmReplace(ZevObject *source, const char16_t *name,
                                        const ZevStat &existing, const ZevStat &incoming,
                                        std::int32_t action, ZevString &newName) = 0;
};

class ZevPasswordListener : public ZevObject {
public:
    static constexpr std::uint32_t kInterfaceId = 27;
    static constexpr std::int32_t kPurposeEncrypt = 2;

    // 0 `password` holds a password to try; 3 skip this item; 4 cancel. `attempt` is 0 for the
    // first request for an item, then 1, 2, ... while the passwords given are wrong.
    virtual std::int32_t GetPassword(ZevObject *source, const char16_t *itemName,
                                     std::int32_t purpose, std::int32_t reserved,
                                     std::int32_t attempt, ZevBuffer &password,
                                     void *reserved2) = 0;
};

class ZevSplitArchiveListener : public ZevObject {
public:
    static constexpr std::uint32_t kInterfaceId = 29;
    static constexpr std::uint32_t kLastVolume = 0xFFFFFFFF;

    // 0 `location` now names the volume; 4 cancel.
    virtual std::int32_t AskForVolume(std::uint32_t volume, bool writing,
                                      const char16_t *archiveName, ZevString &location) = 0;
    virtual std::int32_t OnDiskEvent(std::int32_t event) = 0;
    virtual std::int32_t AskReuseDisk(std::int32_t disk, std::int32_t flags) = 0;
};

// The method text shown for operation 13 (decompressing) or 15 (compressing) of a ZIP method.
const char16_t *MethodOperationText(std::uint32_t method, bool compressing);

} // namespace zev
