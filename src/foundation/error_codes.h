// Every engine error code, grouped by hundreds per area. The numbers are part of the contract
// between Brevant and the dialogs library (and of what listeners answer), so they never change.
#pragma once

#include <cstdint>

namespace zev::err {

// Answers and statuses shared with listeners.
constexpr int kOk = 0;
constexpr int kSkip = 1;       // listener: skip this item / not handled
constexpr int kNotHandled = 3; // listener: leave it to the next one
constexpr int kCancelled = 4;  // listener: cancel; as an error it ends the whole action

// Foundation.
constexpr int kConversion = 100;    // a code-page conversion failed
constexpr int kNoMemory = 101;      // out of memory, or an object could not be created
constexpr int kNullObject = 102;    // a required object is missing
constexpr int kEmptyString = 103;   // an empty string where a non-empty one is required
constexpr int kBadArgument = 104;   // null pointer, zero size, value out of range, bad index
constexpr int kNotSetUp = 105;      // a required member object is missing
constexpr int kDecryptHeader = 106; // raised by the decryption-header code
constexpr int kUnmappable = 107;    // a character cannot be represented in the code page
constexpr int kUnexpected = 109;    // an exception that was not an engine exception

// Streams and filters.
constexpr int kStreamNotOpen = 201; // no handle, or a filter without an inner stream
constexpr int kShortWrite = 202;    // not all bytes could be written (volume full)
constexpr int kNoVolume = 203;      // the requested volume could not be opened
constexpr int kCountTooLarge = 204; // a byte count of 0x3FFFFFFF or more
constexpr int kBadSeek = 206;       // a seek the stream cannot perform
constexpr int kReadOfWriter = 207;  // reading a stream opened for writing
constexpr int kWriteOfReader = 208; // writing a stream opened for reading
constexpr int kCannotSetSize = 209; // the size of the stream cannot be set

// File system.
constexpr int kFileSystem = 300;     // other file-system failure
constexpr int kExists = 301;         // already exists, or not empty
constexpr int kNotFound = 302;       // not found
constexpr int kFolderNotFound = 303; // folder not found
constexpr int kSeekFailed = 304;
constexpr int kReadFailed = 305;
constexpr int kWriteFailed = 306;
constexpr int kAccessDenied = 307;
constexpr int kInUse = 308;          // file in use
constexpr int kWriteProtected = 309; // read-only medium
constexpr int kNoSpace = 310;        // not enough free space for the new archive
constexpr int kCurrentFolder = 314;  // folder cannot be removed (it is in use)
constexpr int kCannotRemove = 317;   // the old archive could not be removed

// Compressed data.
constexpr int kCodecFailed = 402; // other codec failure
constexpr int kBadData = 404;     // invalid lengths, tables or block types
constexpr int kBadCode = 405;     // invalid code, or data ended too early

// Archive engine.
constexpr int kUnknownType = 1001; // unknown archive type, or no reader for it
constexpr int kCheckFailed = 1002; // CRC or length mismatch of an item's data
constexpr int kNoOutput = 1003;    // a writer has no output stream
constexpr int kEntryExists = 1005;
constexpr int kEntryMissing = 1007;
constexpr int kReadOnlyArchive = 1008;
constexpr int kWrongFormat = 1009;
constexpr int kInvalidName = 1010; // invalid name; also a name changed while loading
constexpr int kTooManyItems = 1011;
constexpr int kEmptyArchive = 1012;

} // namespace zev::err
