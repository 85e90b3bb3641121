// Certificates, certificate stores and the key blobs that carry a master key to a recipient.
//
// A system store is a folder of files under `$XDG_DATA_HOME/brevant/certs/` (or
// `$BREVANT_CONFIG_DIR/certs/`): MY, AddressBook, SPC, CA and ROOT. MY holds the user's own
// certificates with their private keys, as PKCS #12 files without a password (.p12, .pfx) or as a
// PEM certificate beside a PEM key of the same base name (.key); the other stores hold PEM or DER
// certificates. In-memory stores are saved as, and opened from, "certificates only" PKCS #7
// blobs, which is how an archive carries the certificates of its signers.
//
// Values an archive's bytes depend on follow the platform service the format was defined on:
// the recipient identifier is the hash of the DER SubjectPublicKeyInfo, a certificate's serial
// is kept least significant byte first (the DER content octets reversed), and a simple key blob
// is an 8-byte header (type 1, version 2, the key's algorithm), the exchange algorithm 0xA400,
// then the RSA-wrapped key least significant byte first.
#pragma once

#include "platform/cryptoapi/cryptoapi.h"

#include <openssl/types.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace zev::cryptoapi {

// Store kinds.
inline constexpr int kStoreMy = 1;
inline constexpr int kStoreAddressBook = 2;
inline constexpr int kStoreSpc = 3;
inline constexpr int kStoreCa = 4;
inline constexpr int kStoreRoot = 5;
inline constexpr int kStoreMemory = 32;

// Key-usage bits as the certificate's extension holds them.
inline constexpr std::uint32_t kUsageDigitalSignature = 0x80;
inline constexpr std::uint32_t kUsageNonRepudiation = 0x40;
inline constexpr std::uint32_t kUsageKeyEncipherment = 0x20;

inline constexpr AlgId kAlgRsaKeyExchange = 0xA400;

class Certificate {
public:
    // Takes ownership of both (the key may be null).
    Certificate(X509 *certificate, EVP_PKEY *privateKey);
    ~Certificate();
    Certificate(const Certificate &) = delete;
    Certificate &operator=(const Certificate &) = delete;

    X509 *Handle() const noexcept { return m_cert; }
    EVP_PKEY *PrivateKey() const noexcept { return m_key; }
    bool HasPrivateKey() const noexcept { return m_key != nullptr; }
    // The key-usage extension's bits; nullopt-like 0 with `present` false when it is absent.
    std::uint32_t KeyUsage(bool *present) const;
    // The extension exists and has key encipherment.
    bool CanEncrypt() const;
    // The extension exists and has both digital signature and non-repudiation.
    bool CanSign() const;
    // The friendly name: the subject's common name, else its e-mail address, else the whole
    // subject on one line.
    std::string DisplayName() const;
    std::string SubjectText() const;
    std::string IssuerText() const;
    // The e-mail address of the subject (empty when it has none).
    std::string Email() const;
    std::vector<std::uint8_t> EncodedIssuer() const;
    // Least significant byte first.
    std::vector<std::uint8_t> Serial() const;
    // SHA-1 or MD5 of the DER SubjectPublicKeyInfo; empty for another algorithm.
    std::vector<std::uint8_t> PublicKeyHash(AlgId hashAlg) const;
    // SHA-1 of the whole certificate, as upper-case hexadecimal.
    std::string Thumbprint() const;
    // Unix seconds.
    std::int64_t NotBefore() const;
    std::int64_t NotAfter() const;
    std::vector<std::uint8_t> Der() const;

    // The chain status once computed (ChainStatus builds it once per certificate object).
    std::int64_t CachedChainStatus() const noexcept { return m_chain; }
    void CacheChainStatus(std::uint32_t status) const noexcept { m_chain = status; }

private:
    X509 *m_cert;
    EVP_PKEY *m_key;
    mutable std::int64_t m_chain = -1;
};

using CertificatePtr = std::shared_ptr<Certificate>;

class CertificateStore {
public:
    CertificateStore() = default;
    // The folder of a system store kind (kStoreMy ... kStoreRoot); empty for another kind.
    static std::filesystem::path SystemFolder(int kind);
    // Reads every certificate of a system store's folder (a missing folder is an empty store;
    // unreadable files are skipped). ROOT also trusts the system's bundle unless told not to.
    static std::unique_ptr<CertificateStore> OpenSystem(int kind, bool withSystemBundle = true);
    // The certificates of a PKCS #7 blob; null when it cannot be parsed.
    static std::unique_ptr<CertificateStore> OpenPkcs7(const std::uint8_t *data, std::size_t size);

    // Adds unless a certificate with the same issuer and serial is there; true when added.
    bool Add(CertificatePtr certificate);
    const std::vector<CertificatePtr> &Certificates() const noexcept { return m_certificates; }
    bool Changed() const noexcept { return m_changed; }
    // "Certificates only" SignedData holding every certificate; empty on failure.
    std::vector<std::uint8_t> SavePkcs7() const;

    CertificatePtr FindByIssuerSerial(const std::vector<std::uint8_t> &issuer,
                                      const std::vector<std::uint8_t> &serial) const;
    CertificatePtr FindByKeyHash(AlgId hashAlg, const std::uint8_t *hash, std::size_t size) const;
    // By display name, or by e-mail address, without regard to case; among several, one valid
    // now whose validity ends last is preferred.
    CertificatePtr FindByName(const std::string &name, bool byEmail) const;

private:
    std::vector<CertificatePtr> m_certificates;
    bool m_changed = false;
};

// The certificates of a file: PEM (any number) or DER, or PKCS #12 without a password (with
// its key). `keyFile`, when not empty, holds the PEM private key of the first certificate.
// Empty when the file holds none.
std::vector<CertificatePtr> LoadCertificates(const std::filesystem::path &file,
                                             const std::filesystem::path &keyFile = {});

// Copies a certificate file (and its key file, for MY) into a system store's folder, made when
// missing, keeping their names with the store's extensions. The certificates it holds (empty:
// nothing imported, the file is not a certificate). Keys are written readable by the owner only.
std::vector<CertificatePtr> ImportIntoSystemStore(int kind, const std::filesystem::path &file,
                                                  const std::filesystem::path &keyFile,
                                                  std::string *error);

// The chain status of a certificate against ROOT and CA, built once per certificate object
// (0: trusted; else a set of reasons:
// 0x01 expired or not yet valid, 0x20 untrusted root, 0x10000 issuer not found (partial chain),
// 0x08 bad signature, 0x4000000 other).
std::uint32_t ChainStatus(const Certificate &certificate);

// The master key (`keySize` bytes of `keyAlg`) wrapped for the holder of `recipient`'s private key;
// empty when the certificate has no RSA key or wrapping fails.
std::vector<std::uint8_t> ExportSimpleBlob(AlgId keyAlg, const std::uint8_t *key,
                                           std::size_t keySize, const Certificate &recipient,
                                           bool oaep);
// Unwraps a simple key blob with the certificate's private key: the key's algorithm and bytes.
// False when the blob is malformed, the key cannot unwrap it, or the certificate has no key.
bool ImportSimpleBlob(const std::uint8_t *blob, std::size_t size, const Certificate &holder,
                      bool oaep, AlgId *alg, std::vector<std::uint8_t> *keyBytes);

// Signs / verifies a hash value with the certificate's RSA key (PKCS #1 v1.5 with the digest
// info of `hashAlg`), the signature least significant byte first.
std::vector<std::uint8_t> SignHashValue(const Certificate &signer, AlgId hashAlg,
                                        const std::uint8_t *value, std::size_t size);
bool VerifyHashValue(const Certificate &signer, AlgId hashAlg, const std::uint8_t *value,
                     std::size_t size, const std::uint8_t *signature, std::size_t signatureSize);

} // namespace zev::cryptoapi
