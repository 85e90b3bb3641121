// The cabinet decompression interface: four operations over a context that reads cabinets
// (signature "MSCF"), lists their files and decompresses them (stored, MSZIP, Quantum, LZX),
// doing every byte of I/O through the caller's callbacks.
//
// A copy walks the files of a cabinet (and of the cabinets that continue it) and asks the
// caller, file by file, through one notification callback: the caller answers with a handle of
// its own to receive the file's bytes, 0 to skip the file, or -1 to stop. The reading of the
// format and the decompressors are those of libmspack; this layer only maps its system
// interface onto the callbacks and its results onto the error record.
#pragma once

#include <cstdint>

namespace zev::cabinet {

// Open flags given to the open callback.
namespace open_flag {
constexpr int kRead = 0;
constexpr int kWrite = 1;
constexpr int kReadWrite = 2;
constexpr int kAccessMask = 3;
constexpr int kAppend = 0x0008;
constexpr int kCreate = 0x0100;
constexpr int kTruncate = 0x0200;
constexpr int kExclusive = 0x0400;
} // namespace open_flag

// The I/O and memory callbacks. Handles are the caller's: any value but 0 and -1. `user` is
// handed back to every callback taking it.
struct CabCallbacks {
    void *(*allocate)(std::uint32_t size);
    void (*free)(void *memory);
    // -1 when the file cannot be opened.
    std::intptr_t (*open)(void *user, const char *name, int flags);
    // Byte counts, -1 on an error.
    std::int32_t (*read)(void *user, std::intptr_t handle, void *buffer, std::uint32_t count);
    std::int32_t (*write)(void *user, std::intptr_t handle, const void *buffer,
                          std::uint32_t count);
    std::int32_t (*close)(void *user, std::intptr_t handle);
    // Origin 0 begin, 1 current, 2 end; returns the new position, -1 on an error.
    std::int64_t (*seek)(void *user, std::intptr_t handle, std::int64_t offset, int origin);
    void *user;
};

// Error types of the error record.
namespace cab_error {
constexpr int kNone = 0;
constexpr int kCabinetNotFound = 1;
constexpr int kNotACabinet = 2;
constexpr int kUnknownVersion = 3;
constexpr int kCorruptCabinet = 4;
constexpr int kAllocationFailed = 5;
constexpr int kBadCompressionType = 6;
constexpr int kDecompressorFailure = 7;
constexpr int kTargetFile = 8;
constexpr int kReserveMismatch = 9;
constexpr int kWrongCabinet = 10;
constexpr int kUserAbort = 11;
} // namespace cab_error

// Filled by the context when an operation fails.
struct CabError {
    int operation = 0; // the error type (cab_error)
    int type = 0;      // the underlying library's own code, for diagnostics
    bool error = false;
};

struct CabCabinetInfo {
    std::int64_t length = 0;
    std::uint32_t fileCount = 0;
    std::uint32_t folderCount = 0;
    std::uint16_t setId = 0;
    std::uint16_t setIndex = 0;
    bool hasPrevious = false;
    bool hasNext = false;
    bool hasReserve = false;
};

// Notification types.
namespace cab_notify {
constexpr int kCabinetInfo = 0;
constexpr int kCopyFile = 2;    // answer a handle, 0 skip, -1 stop
constexpr int kCloseFile = 3;   // `handle` holds the handle given back; answer -1 stops
constexpr int kNextCabinet = 4; // answer 0 with `path` changed to retry, -1 stop, other: go on
} // namespace cab_notify

struct CabNotification {
    const char *name = nullptr;    // the file's name in the cabinet; for kNextCabinet the cabinet's
    const char *cabinet = nullptr; // the cabinet's file name
    // The folder searched (with its final separator). kNextCabinet may put another one here.
    char path[1024] = {};
    std::uint32_t size = 0;
    std::uint16_t date = 0; // MS-DOS date and time
    std::uint16_t time = 0;
    std::uint16_t attributes = 0;
    std::uint32_t fileIndex = 0; // running index of the file in the set
    std::intptr_t handle = 0;    // kCloseFile
    int result = 0;              // kCloseFile: 0 decompressed, else the error type (cab_error)
};

using CabNotify = std::intptr_t (*)(void *user, int type, CabNotification &info);

struct CabContext;

// A new context (`cpuType` is accepted for compatibility: 1). Null when memory runs out; the
// callbacks must outlive the context.
CabContext *CabCreateContext(const CabCallbacks &callbacks, CabError *error, int cpuType);
// True when `handle` (open for reading, at any position) holds a cabinet, which `info`
// describes; the handle stays open. Cabinets behind other data (a self-extractor) are found.
bool CabIsCabinet(CabContext *context, std::intptr_t handle, CabCabinetInfo *info);
// Walks the files of the cabinet `path` + `name` and of the cabinets continuing it, asking
// `notify` for each. False (with the error record set) when the cabinet cannot be read or the
// walk was stopped (kUserAbort); a file that fails to decompress is reported through its
// kCloseFile result and the walk goes on.
bool CabCopy(CabContext *context, const char *name, const char *path, CabNotify notify, void *user);
bool CabDestroyContext(CabContext *context);

} // namespace zev::cabinet
