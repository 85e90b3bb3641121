// The one entry point through which the data of every ZIP entry are decrypted, and the password
// search behind it.
//
// OpenDecryptingStream looks at the entry's flags and method and puts the traditional or the AES
// decrypting filter over the entry's raw data, or hands the raw data back when the entry is not
// encrypted. The password comes first from the context's password cache ("zev_PwdCache", see
// password_cache.h), in the order the passwords were accepted, then from the context's password
// listener, asked again and again with a growing attempt number until a password fits or the
// listener gives up. The encryption header (or salt and verifier) is read once, before any
// password is tried, so a wrong password costs no data and a truncated entry fails before the
// user is asked anything. A password the listener gave is cached once it opened the entry, never
// before. Passwords are wiped from memory once they are no longer needed and are never logged.
#pragma once

#include "crypto/aes_filter.h"
#include "engine/archive_context.h"
#include "io/stream.h"

#include <cstdint>

namespace zev {

namespace crypto {
// Error codes thrown by the decryption of password-protected entries.
inline constexpr int kErrPasswordGivenUp = 6;  // the listener gave up after a wrong password
inline constexpr int kErrNoPasswordSource = 8; // no cached password fits and there is no listener
inline constexpr int kErrPasswordRefused = 11; // the listener gave up on its first request
inline constexpr int kErrUnsupportedEncryption = 103; // no provider, algorithm or key
inline constexpr int kErrShortEncryptionHeader = 502; // the entry is too short for its header
// (kAesAuthenticationFailed, 1107, is a status of the AES filter, never thrown.)
} // namespace crypto

// What the decryption needs to know of an entry.
struct EncryptedEntry {
    ZevObject *item;                // the entry (handed to the password listener, see below)
    const char16_t *name;           // its full name, for the password prompt (null: empty)
    std::uint16_t flags;            // general-purpose flags
    std::uint32_t method;           // compression method as stored (99 = AES)
    std::uint32_t crc32;            // as stored in the directory
    std::uint32_t dosDateTime;      // date << 16 | time, as stored in the header
    std::uint64_t compressedSize;   // bytes of the raw data (header, salt etc. included)
    std::uint16_t aesVendorVersion; // from the 0x9901 field: 1 (AE-1) or 2 (AE-2)
    std::uint8_t aesStrength;       // 1, 2, 3: AES-128, -192, -256
    std::uint16_t aesMethod;        // the compression method under the encryption
    std::uint64_t uncompressedSize; // strong encryption: part of the IV when none is stored
};

// The stream of the entry's decrypted data, over `raw`: the entry's stored bytes (a window
// bounded to the compressed size) standing at their first byte.
// - Flag bit 0 clear: `raw` itself, nothing read.
// - Flag bits 0 and 6 set (strong encryption): the cipher filter of strong_decrypt.h, after
//   the decryption header, which is read here.
// - Method 99: the AES filter of strength entry.aesStrength (104 for a strength other than
//   1..3); flags and CRC play no part. 502 when the compressed size cannot hold salt, verifier
//   and the 10-byte authentication code. Read AesAuthenticationResult() after the data.
// - Otherwise the traditional filter, the check byte following flag bit 3 (the DOS time's high
//   byte) or not (the CRC's high byte). 502 when fewer than 12 bytes are stored.
// The password listener is asked with `archive` as source object, entry.name, purpose 1
// (decrypt), reserved 1, the attempt number (0, 1, 2, ...) and entry.item as the last argument.
// Its answer 0 means a password to try; 4 throws 4; any other answer throws 11 on the first
// request for this entry and 6 on a later one. 8 when no cached password fits and the context has
// no password listener. 104 for a null `raw`, or a null context for an encrypted entry. Errors
// of the raw stream and of the listener pass through.
ZevPtr<ZevStream> OpenDecryptingStream(ZevArchiveContext *context, ZevObject *archive,
                                       ZevStream *raw, const EncryptedEntry &entry);

// For an AES stream after all its data were read: 0 when the authentication code matched, 1107
// otherwise (see AesDecryptFilter::AuthenticationResult for a stream not read to its end). -1
// when `decrypting` is not an AES decrypting filter, nor a filter over one.
std::int32_t AesAuthenticationResult(ZevStream *decrypting);

} // namespace zev
