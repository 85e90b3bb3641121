// The RAR library interface: the seven functions the engine binds by name, their records in the
// published layout of the library on this platform (wide characters are the platform's wchar_t,
// as the library's own builds have them; this is the one place they appear), and its codes.
#pragma once

#include <cstdint>

namespace zev::unrar {

// Result codes.
namespace rar_code {
constexpr int kSuccess = 0;
constexpr int kEndArchive = 10;
constexpr int kNoMemory = 11;
constexpr int kBadData = 12;
constexpr int kBadArchive = 13;
constexpr int kUnknownFormat = 14;
constexpr int kOpenFailed = 15;
constexpr int kCreateFailed = 16;
constexpr int kCloseFailed = 17;
constexpr int kReadFailed = 18;
constexpr int kWriteFailed = 19;
constexpr int kSmallBuffer = 20;
constexpr int kUnknown = 21;
constexpr int kMissingPassword = 22;
} // namespace rar_code

namespace rar_open_mode {
constexpr unsigned kList = 0;
constexpr unsigned kExtract = 1;
} // namespace rar_open_mode

namespace rar_operation {
constexpr int kSkip = 0;
constexpr int kTest = 1;
constexpr int kExtract = 2;
} // namespace rar_operation

// Flags of a header record.
namespace rar_header_flag {
constexpr unsigned kSplitBefore = 0x01;
constexpr unsigned kSplitAfter = 0x02;
constexpr unsigned kEncrypted = 0x04;
constexpr unsigned kSolid = 0x10;
constexpr unsigned kDirectory = 0x20;
} // namespace rar_header_flag

extern "C" {

struct RAROpenArchiveData {
    char *ArcName;
    unsigned int OpenMode;
    unsigned int OpenResult;
    char *CmtBuf;
    unsigned int CmtBufSize;
    unsigned int CmtSize;
    unsigned int CmtState;
};

struct RARHeaderData {
    char ArcName[260];
    char FileName[260];
    unsigned int Flags;
    unsigned int PackSize;
    unsigned int UnpSize;
    unsigned int HostOS;
    unsigned int FileCRC;
    unsigned int FileTime;
    unsigned int UnpVer;
    unsigned int Method;
    unsigned int FileAttr;
    char *CmtBuf;
    unsigned int CmtBufSize;
    unsigned int CmtSize;
    unsigned int CmtState;
};

struct RARHeaderDataEx {
    char ArcName[1024];
    wchar_t ArcNameW[1024];
    char FileName[1024];
    wchar_t FileNameW[1024];
    unsigned int Flags;
    unsigned int PackSize;
    unsigned int PackSizeHigh;
    unsigned int UnpSize;
    unsigned int UnpSizeHigh;
    unsigned int HostOS;
    unsigned int FileCRC;
    unsigned int FileTime;
    unsigned int UnpVer;
    unsigned int Method;
    unsigned int FileAttr;
    char *CmtBuf;
    unsigned int CmtBufSize;
    unsigned int CmtSize;
    unsigned int CmtState;
    unsigned int DictSize;
    unsigned int HashType;
    char Hash[32];
    unsigned int RedirType;
    wchar_t *RedirName;
    unsigned int RedirNameSize;
    unsigned int DirTarget;
    unsigned int MtimeLow;
    unsigned int MtimeHigh;
    unsigned int CtimeLow;
    unsigned int CtimeHigh;
    unsigned int AtimeLow;
    unsigned int AtimeHigh;
    unsigned int Reserved[988];
};

using RarCallback = int (*)(unsigned int message, long user, long p1, long p2);

using RAROpenArchiveFn = void *(*)(RAROpenArchiveData *);
using RARCloseArchiveFn = int (*)(void *);
using RARReadHeaderFn = int (*)(void *, RARHeaderData *);
using RARReadHeaderExFn = int (*)(void *, RARHeaderDataEx *);
using RARProcessFileFn = int (*)(void *, int, char *, char *);
using RARSetCallbackFn = void (*)(void *, RarCallback, long);
using RARSetPasswordFn = void (*)(void *, char *);

} // extern "C"

} // namespace zev::unrar
