// The options object: the settings extraction and adding read, with their ranges and defaults.
//
// Every setter of a bounded setting rejects a value outside its range with 104; the getters and
// setters follow the shared slot order.
#pragma once

#include "engine/compression_method.h"
#include "foundation/object.h"
#include "foundation/utf16_string.h"
#include "io/stream.h"

#include <cstdint>

namespace zev {

// Bits of the options' extract flags.
namespace extract_option {
constexpr std::uint32_t kLowerCase = 0x0004;
constexpr std::uint32_t kUpperCase = 0x0008;
constexpr std::uint32_t kFollowSymbolicLinks = 0x0010;
constexpr std::uint32_t kFollowHardLinks = 0x0020;
constexpr std::uint32_t kRestoreUser = 0x0040;
constexpr std::uint32_t kRestoreGroup = 0x8000;
} // namespace extract_option
// The extract flags of new options: the two low bits, kept as set without a name of their own.
constexpr std::uint32_t kDefaultExtractOptions = 0x0003;

// Overwrite modes: 0 and 1 skip existing files, 2 and 3 replace them, 4 asks the item filter.
enum : std::uint32_t {
    kOverwriteSkip = 0,
    kOverwriteSkipToo = 1, // a second spelling of "skip"
    kOverwriteReplace = 2,
    kOverwriteReplaceToo = 3, // a second spelling of "replace"
    kOverwriteAsk = 4,
};
constexpr bool OverwriteSkips(std::uint32_t mode)
{
    return mode == kOverwriteSkip || mode == kOverwriteSkipToo;
}
constexpr bool OverwriteReplaces(std::uint32_t mode)
{
    return mode == kOverwriteReplace || mode == kOverwriteReplaceToo;
}
// Update modes: 0 extract all, 1 freshen existing older files, 2 update missing or older files.
enum : std::uint32_t { kUpdateAll = 0, kUpdateFreshen = 1, kUpdateNewer = 2 };

// Forms of the names of added files: as found, the short form, cut.
namespace path_form {
constexpr std::uint32_t kAsFound = 0;
constexpr std::uint32_t kShort = 1;
constexpr std::uint32_t kCut = 2;
} // namespace path_form

// Text conversion of extracted items: line ends to CRLF (1, and 4 its second spelling), to CR
// (2), to LF (3).
namespace conversion_mode {
constexpr std::uint32_t kNone = 0;
constexpr std::uint32_t kLast = 4;
} // namespace conversion_mode

// Bits of the time mask: which times extraction restores.
namespace time_mask {
constexpr std::uint32_t kLastAccess = 0x1;
constexpr std::uint32_t kLastWrite = 0x2;
constexpr std::uint32_t kCreation = 0x4;
} // namespace time_mask

class ZevArchiveOptions : public ZevObject {
public:
    static constexpr std::uint32_t kInterfaceId = 25;
    static constexpr std::uint32_t kClassId = 145;

    virtual std::uint32_t GetWriterWord() = 0; // 3, 4: 16-bit, used by the writers
    virtual void SetWriterWord(std::uint32_t value) = 0;
    virtual std::uint32_t GetAttributeMask() = 0; // 5, 6
    virtual void SetAttributeMask(std::uint32_t mask) = 0;
    virtual void GetMethodObject(ZevCompressionMethod &out) = 0; // 7
    virtual void GetMethod(std::uint32_t &type, std::uint32_t &level, std::uint32_t &param) = 0;
    virtual void SetMethodObject(const ZevCompressionMethod &method) = 0; // 9
    virtual void SetMethod(std::uint32_t type, std::uint32_t level, std::uint32_t param) = 0;
    virtual void GetChooser(ZevPtr<ZevObject> &out) = 0; // 11, 12
    virtual void SetChooser(ZevObject *chooser) = 0;
    virtual std::uint32_t GetWriterMode() = 0; // 13, 14: 0-2
    virtual void SetWriterMode(std::uint32_t value) = 0;
    // 15, 16: algorithm 0 none, 1 traditional, or a cipher identifier.
    virtual std::uint32_t GetEncryption(std::uint32_t &keyLength, std::uint32_t &flags) = 0;
    virtual void SetEncryption(std::uint32_t algorithm, std::uint32_t keyLength,
                               std::uint32_t flags) = 0;
    virtual std::uint32_t GetConversion() = 0; // 17, 18: 0-4
    virtual void SetConversion(std::uint32_t value) = 0;
    virtual std::uint32_t GetPathForm() = 0; // 19, 20: 0-2
    virtual void SetPathForm(std::uint32_t value) = 0;
    virtual std::uint32_t GetExtractFlags() = 0; // 21, 22: 16-bit
    virtual void SetExtractFlags(std::uint32_t value) = 0;
    virtual std::uint32_t GetOverwriteMode() = 0; // 23, 24: 0-4
    virtual void SetOverwriteMode(std::uint32_t value) = 0;
    virtual std::uint32_t GetUpdateMode() = 0; // 25, 26: 0-2
    virtual void SetUpdateMode(std::uint32_t value) = 0;
    virtual std::uint32_t GetAfterAddFlags() = 0; // 27, 28: 8-bit
    virtual void SetAfterAddFlags(std::uint32_t value) = 0;
    virtual std::uint32_t GetTimeMask() = 0; // 29, 30: 16-bit
    virtual void SetTimeMask(std::uint32_t value) = 0;
    virtual std::uint32_t GetPathStoring() = 0; // 31, 32: 0-3
    virtual void SetPathStoring(std::uint32_t value) = 0;
    virtual void GetBasePath(ZevString &out) = 0; // 33, 34
    // Stores the full path with a trailing separator; null empties it.
    virtual void SetBasePath(const char16_t *path) = 0;
    virtual void GetByteSink(ZevPtr<ZevStream> &out) = 0; // 35-37
    virtual void SetByteSink(ZevStream *sink) = 0;
    // Appends to the attached sink; 105 when none is attached.
    virtual void WriteByteSink(const void *data, std::uint32_t size) = 0;
    virtual void ResetOptions(std::uint32_t archiveType) = 0; // 38
};

// A new options object with the defaults for `archiveType`.
ZevPtr<ZevArchiveOptions> CreateArchiveOptions(std::uint32_t archiveType);

} // namespace zev
