// What the ZIP writer does for strong encryption and signing: the key sets of the entries it
// encrypts (one per algorithm, length and flags), the 0x0017 field and decryption header of each
// entry, the 0x0015 signature of each new entry, and the signed central directory (0x0014 and
// 0x0016 in the first header, the digital-signature record after the last).
//
// Whoever starts a save puts a StrongWriting object into the archive context as
// "zev_StrongWriting": the table row and flags to encrypt new entries with (entries whose
// settings ask for encryption), the recipient certificates, and the signer. Passwords come from
// the context's password listener as for the other ciphers.
#pragma once

#include "crypto/strong_encrypt.h"
#include "engine/archive_context.h"
#include "io/stream.h"
#include "platform/cryptoapi/certificates.h"
#include "zip/zip_item.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace zev::zip {

// The writer's own encryption setting for an entry its strong settings encrypt.
inline constexpr std::uint32_t kEncryptStrongEntry = 0x80000000;

class StrongWriting : public ZevImpl<ZevObject> {
public:
    static constexpr std::uint32_t kClassId = 250;
    static constexpr const char16_t *kContextName = u"zev_StrongWriting";

    void *QueryInterface(std::uint32_t id) override;

    int row = -1; // the cipher of new encrypted entries; -1: no strong encryption
    std::uint16_t flags = crypto::kStrongPassword; // 1 password, 2 certificates, 3 either
    std::vector<cryptoapi::CertificatePtr> recipients;
    cryptoapi::CertificatePtr signer; // signs the directory and every new entry (null: none)
    std::uint16_t hashAlg = cryptoapi::kAlgSha1;
};

// The version needed to extract a strongly encrypted entry: its algorithm's (from the 0x0017
// field), at least 50, and 61 for recipient keys wrapped without OAEP.
std::uint16_t StrongVersionNeeded(ZevZipItem &item);

// The context's StrongWriting, or null.
ZevPtr<StrongWriting> FindStrongWriting(ZevArchiveContext *context);

// The writer's side of one save.
class StrongWriterState {
public:
    // `source` is what the reports name as their source (the writer).
    StrongWriterState(ZevArchiveContext *context, ZevObject *source);
    ~StrongWriterState();

    bool Encrypts() const noexcept { return m_writing && m_writing->row >= 0; }
    bool Signs() const noexcept { return m_writing && m_writing->signer; }

    // Readies `item` for strong encryption: the key set of the row and flags (made on first use;
    // `askPassword` gives its password when it needs one, false to leave the entry plain), the
    // flag bits, the 0x0017 field and the version needed. False when the entry stays plain.
    bool PrepareEntry(ZevZipItem &item, const std::function<bool(std::string &)> &askPassword);
    // The encrypting filter over `sink`, after the entry's decryption header was written to it.
    ZevPtr<ZevStream> OpenEntry(ZevStream *sink);
    // Bytes the encryption adds at most beyond the data: the header and one block of padding.
    std::uint64_t Overhead() const noexcept;

    // Hashes an entry's data (a seekable source, read from its start and put back there).
    void HashSource(ZevStream &source);
    // Adds the 0x0015 signature of the data last hashed; a failure is reported (operation 30)
    // and the entry stays unsigned. 4 from the listener passes.
    void SignEntry(ZevZipItem &item);

    // Puts the signer's store (0x0014) and identification (0x0016) into the first header.
    void BeforeDirectory(ZevZipItem &first);
    // Feeds the directory's header bytes as they are written.
    void HashDirectory(const std::uint8_t *bytes, std::size_t size);
    // The digital-signature record to write after the directory; empty when signing failed
    // (reported as operation 29). 4 from the listener passes.
    std::vector<std::uint8_t> DirectoryRecord();

private:
    struct Hash;
    struct KeySet {
        int row;
        std::uint16_t flags;
        std::unique_ptr<crypto::StrongKeySet> set;
    };
    void report(std::int32_t operation, ZevZipItem *item, std::int32_t code);

    ZevPtr<ZevArchiveContext> m_context;
    ZevObject *m_source;
    ZevPtr<StrongWriting> m_writing;
    ZevPtr<crypto::CryptoProvider> m_provider;
    std::vector<KeySet> m_keySets;
    crypto::StrongKeySet *m_current = nullptr;
    std::unique_ptr<Hash> m_entryHash;
    std::unique_ptr<Hash> m_directoryHash;
    std::vector<std::uint8_t> m_entryValue;
    bool m_entryHashed = false;
};

} // namespace zev::zip
