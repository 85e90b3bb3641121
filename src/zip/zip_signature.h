// Signatures of ZIP archives: the signature record shared by the digital-signature record after
// the central directory and the extra fields 0x0015 (an entry's data) and 0x0016 (the archive's
// signer), the signer's identification by issuer and serial number, and the verdicts they give.
//
// SignatureInfo (little-endian): Version (2, 1), HashAlg (2: 0x8004 SHA-1 or 0x8003 MD5),
// CertIDSize (2), CertID, SigSize (2), Signature (the hash value signed, least significant byte
// first). CertID: total size - 4 twice (4 each; not read), IssuerLen (4), the encoded issuer,
// SerialLen (4), the serial least significant byte first.
//
// Verdicts go to the progress listener as the summary reads them: for a signature whose signer is
// not in the archive's store, event 20 with 1105; otherwise begin 20 with the signer's name,
// event 21 (0 verified, 5 not), event 22 (the signer's chain status, 0 trusted) and end 20.
#pragma once

#include "engine/archive_context.h"
#include "io/stream.h"
#include "platform/cryptoapi/certificates.h"
#include "zip/zip_item.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace zev::zip {

inline constexpr std::uint32_t kDigitalSignatureRecord = 0x05054B50;
inline constexpr std::int32_t kErrNoSigner = 1105;
inline constexpr std::int32_t kSignatureFailed = 5;

// Bits of an archive's signature state and of a verdict.
namespace sig_state {
constexpr std::uint32_t kSignerRead = 0x01; // the archive names its signer (0x0016)
constexpr std::uint32_t kStoreRead = 0x02;  // the archive carries its signers' store (0x0014)
constexpr std::uint32_t kVerified = 0x10;   // the signature verified
constexpr std::uint32_t kChainOk = 0x20;    // the signer's chain has no errors
} // namespace sig_state

struct SignatureInfo {
    std::uint16_t version = 1;
    std::uint16_t hashAlg = 0;
    std::vector<std::uint8_t> issuer;
    std::vector<std::uint8_t> serial;
    std::vector<std::uint8_t> signature;
};

// The record in `bytes`; nullopt when it cannot be parsed whole. A Version above 1 gives a
// record with only its version set (the signature counts as absent).
std::optional<SignatureInfo> ParseSignatureInfo(std::span<const std::uint8_t> bytes);
// The record naming `signer`, with `signature` (empty: SigSize 0).
std::vector<std::uint8_t> BuildSignatureInfo(std::uint16_t hashAlg,
                                             const cryptoapi::Certificate &signer,
                                             const std::vector<std::uint8_t> &signature);

struct Verdict {
    bool present = false; // a signature was there to check
    std::uint32_t bits = 0;
    cryptoapi::CertificatePtr signer; // null: not in the store (1105)
    std::uint32_t chain = 0;
};

// Checks a record against the hash value of what it signs, its signer looked up in `store`.
Verdict VerifySignatureInfo(const SignatureInfo &info, const std::uint8_t *hash,
                            std::size_t hashSize, const cryptoapi::CertificateStore *store);

// Reports a verdict for the archive (item null) or an entry. 4 from the listener passes.
void ReportVerdict(ZevArchiveContext *context, ZevObject *archive, ZevObject *item,
                   const Verdict &verdict);

// The signature of a central directory, checked once while the archive loads and reported after
// each extraction.
class DirectorySignature {
public:
    // `signerField` and `storeField` are the data of 0x0016 and 0x0014 (after its 2-byte
    // count) taken from the first central header; `headers` the central headers as stored;
    // `after` the bytes that follow them (the digital-signature record when there is one).
    void Check(std::span<const std::uint8_t> signerField, std::span<const std::uint8_t> storeField,
               std::span<const std::uint8_t> headers, std::span<const std::uint8_t> after);
    // The state bits; 0 for an archive whose directory is not signed.
    std::uint32_t State() const noexcept { return m_state; }
    bool Signed() const noexcept { return (m_state & sig_state::kSignerRead) != 0; }
    const cryptoapi::CertificateStore *Store() const noexcept { return m_store.get(); }
    // The directory's verdict, again (nothing when it is not signed).
    void Report(ZevArchiveContext *context, ZevObject *archive) const;

private:
    std::uint32_t m_state = 0;
    std::unique_ptr<cryptoapi::CertificateStore> m_store;
    Verdict m_verdict;
};

// The 0x0015 signatures of one entry: a filter in front of the destination hashes the decoded
// data for each parseable record, and Finish checks and reports them.
class EntrySignatures {
public:
    struct Record;

    EntrySignatures(ZevZipItem &entry, const cryptoapi::CertificateStore *store);
    ~EntrySignatures();
    bool Empty() const noexcept { return m_records.empty(); }
    // The destination itself when there is nothing to check.
    ZevPtr<ZevStream> Wrap(ZevStream *destination);
    // Verifies each record against its hash and reports it for `item`.
    void Finish(ZevArchiveContext *context, ZevObject *archive, ZevObject *item);

private:
    std::vector<std::unique_ptr<Record>> m_records;
    const cryptoapi::CertificateStore *m_store;
    ZevPtr<ZevStream> m_filter;
};

} // namespace zev::zip
