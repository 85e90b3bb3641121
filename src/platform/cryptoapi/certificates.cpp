// Certificates and stores on libcrypto.
#include "platform/cryptoapi/certificates.h"

#include <openssl/bio.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/pkcs12.h>
#include <openssl/pkcs7.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <fstream>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace zev::cryptoapi {
namespace {

namespace fs = std::filesystem;

// No file of a store is ever allowed to ask for a passphrase on the terminal.
int noPassphrase(char *, int, int, void *)
{
    // Returning a length of 0 hands the PEM reader an empty passphrase, so an encrypted PEM block
    // fails to decode instead of prompting, and the callers then treat the file as holding nothing
    // usable.
    return 0;
}

// Returns an empty vector when the file cannot be opened, is empty, exceeds 1 MiB (1 << 20 =
// 1048576 bytes) or reads short, so callers can treat empty as nothing to load.
std::vector<std::uint8_t> readFile(const fs::path &path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return {};
    // Certificates are small; a huge file in a store folder is not one.
    constexpr std::streamoff kLimit = 1 << 20;
    in.seekg(0, std::ios::end);
    const std::streamoff size = in.tellg();
    if (size <= 0 || size > kLimit)
        return {};
    in.seekg(0);
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(size));
    in.read(reinterpret_cast<char *>(bytes.data()), size);
    // A short read leaves the stream failed, and the partly filled buffer is dropped for an empty
    // one.
    return in ? bytes : std::vector<std::uint8_t>{};
}

// File bytes that may hold a private key: wiped when they go.
struct SecretFile {
    std::vector<std::uint8_t> bytes;
    explicit SecretFile(std::vector<std::uint8_t> b) : bytes(std::move(b)) {}
    SecretFile(const SecretFile &) = delete;
    SecretFile &operator=(const SecretFile &) = delete;
    // Overwrites the bytes before the vector releases its storage, so key material read from disk
    // does not linger in freed memory.
    ~SecretFile() { OPENSSL_cleanse(bytes.data(), bytes.size()); }
};

struct BioFree {
    void operator()(BIO *b) const { BIO_free(b); }
};
using BioPtr = std::unique_ptr<BIO, BioFree>;

// BIO_new_mem_buf reads the vector's storage in place, so the vector must outlive the BIO; each
// caller declares the BIO after the bytes it reads. The int cast holds because readFile caps files
// at 1 MiB.
BioPtr memoryBio(const std::vector<std::uint8_t> &bytes)
{
    return BioPtr(BIO_new_mem_buf(bytes.data(), int(bytes.size())));
}

// Tries PEM first, then DER. Returns null when the file is empty or holds neither. The queued
// OpenSSL errors of a failed attempt are cleared so they do not surface in later error checks.
EVP_PKEY *readKey(const fs::path &keyFile)
{
    const SecretFile secret(readFile(keyFile));
    const std::vector<std::uint8_t> &bytes = secret.bytes;
    if (bytes.empty())
        return nullptr;
    BioPtr bio = memoryBio(bytes);
    EVP_PKEY *key = PEM_read_bio_PrivateKey(bio.get(), nullptr, noPassphrase, nullptr);
    if (!key) {
        // A fresh BIO is needed because the failed PEM read has already consumed the first one.
        BioPtr der = memoryBio(bytes);
        key = d2i_PrivateKey_bio(der.get(), nullptr);
    }
    ERR_clear_error();
    return key;
}

// One-line form of the whole distinguished name. Clearing ASN1_STRFLGS_ESC_MSB keeps bytes with
// the high bit set as they are instead of escaping them, so UTF-8 text stays readable. The memory
// BIO's data is copied into the string before the BIO is freed.
std::string nameText(const X509_NAME *name)
{
    BioPtr bio(BIO_new(BIO_s_mem()));
    if (!bio || X509_NAME_print_ex(bio.get(), name, 0, XN_FLAG_ONELINE & ~ASN1_STRFLGS_ESC_MSB) < 0)
        return {};
    char *data = nullptr;
    const long size = BIO_get_mem_data(bio.get(), &data);
    return std::string(data, std::size_t(size));
}

// Only the first entry with `nid` is used, since -1 starts the search at the beginning. An absent
// entry and a failed UTF-8 conversion both give an empty string, the same as an empty value.
std::string entryText(const X509_NAME *name, int nid)
{
    const int at = X509_NAME_get_index_by_NID(name, nid, -1);
    if (at < 0)
        return {};
    const ASN1_STRING *value = X509_NAME_ENTRY_get_data(X509_NAME_get_entry(name, at));
    unsigned char *utf8 = nullptr;
    const int size = ASN1_STRING_to_UTF8(&utf8, value);
    if (size < 0)
        return {};
    std::string text(reinterpret_cast<char *>(utf8), std::size_t(size));
    OPENSSL_free(utf8);
    return text;
}

// ASN1_TIME_to_tm yields UTC fields and timegm reads them as UTC, where mktime would apply the
// local zone. A null or unparsable time gives 0, which callers cannot tell apart from the epoch.
std::int64_t unixTime(const ASN1_TIME *time)
{
    std::tm tm{};
    if (!time || ASN1_TIME_to_tm(time, &tm) != 1)
        return 0;
    return std::int64_t(timegm(&tm));
}

std::string lower(std::string s)
{
    for (char &c : s)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// Only SHA-1 and MD5 are supported; any other algorithm gives null, and every caller then returns
// empty or false.
const EVP_MD *digestOf(AlgId alg)
{
    if (alg == kAlgSha1)
        return EVP_sha1();
    if (alg == kAlgMd5)
        return EVP_md5();
    return nullptr;
}

// Folder lookup order: the override variable when set and non-empty, then an absolute
// XDG_DATA_HOME with the program's subfolder, then HOME/.local/share, and finally the current
// directory when HOME is unset or empty.
fs::path dataHome()
{
    if (const char *dir = std::getenv("BREVANT_CONFIG_DIR"); dir && *dir)
        return fs::path(dir);
    // A relative XDG_DATA_HOME is invalid and must be ignored.
    if (const char *xdg = std::getenv("XDG_DATA_HOME"); xdg && xdg[0] == '/')
        return fs::path(xdg) / "brevant";
    const char *home = std::getenv("HOME");
    return fs::path(home && *home ? home : ".") / ".local" / "share" / "brevant";
}

// The comparison is exact and case-sensitive. Key files are skipped when a store folder is listed,
// because they are loaded only beside the certificate of the same stem.
bool isKeyFile(const fs::path &path)
{
    return path.extension() == ".key";
}

} // namespace

// Takes ownership of both pointers, which the destructor frees. `privateKey` may be null for
// certificates loaded without a key.
Certificate::Certificate(X509 *certificate, EVP_PKEY *privateKey)
    : m_cert(certificate), m_key(privateKey)
{
}

Certificate::~Certificate()
{
    X509_free(m_cert);
    EVP_PKEY_free(m_key);
}

// X509_get_key_usage reports every bit set when the certificate has no key-usage extension, so the
// EXFLAG_KUSAGE check is what tells a real value from that default. An absent extension returns 0.
std::uint32_t Certificate::KeyUsage(bool *present) const
{
    const std::uint32_t usage = X509_get_key_usage(m_cert);
    const bool has = (X509_get_extension_flags(m_cert) & EXFLAG_KUSAGE) != 0;
    if (present)
        *present = has;
    return has ? usage : 0;
}

// A certificate without a key-usage extension counts as unable to encrypt.
bool Certificate::CanEncrypt() const
{
    bool present = false;
    return (KeyUsage(&present) & kUsageKeyEncipherment) && present;
}

// Both bits must be set. For example, digitalSignature alone fails the equality with kBoth.
bool Certificate::CanSign() const
{
    bool present = false;
    constexpr std::uint32_t kBoth = kUsageDigitalSignature | kUsageNonRepudiation;
    return (KeyUsage(&present) & kBoth) == kBoth && present;
}

// The name falls back in order: common name, then e-mail address, then the full one-line subject,
// so the result is empty only when all three are.
std::string Certificate::DisplayName() const
{
    const X509_NAME *subject = X509_get_subject_name(m_cert);
    std::string name = entryText(subject, NID_commonName);
    if (name.empty())
        name = entryText(subject, NID_pkcs9_emailAddress);
    if (name.empty())
        name = nameText(subject);
    return name;
}

std::string Certificate::SubjectText() const
{
    return nameText(X509_get_subject_name(m_cert));
}

std::string Certificate::IssuerText() const
{
    return nameText(X509_get_issuer_name(m_cert));
}

std::string Certificate::Email() const
{
    return entryText(X509_get_subject_name(m_cert), NID_pkcs9_emailAddress);
}

// The DER issuer name serves as the issuer half of a certificate's identity in FindByIssuerSerial.
// With a null `der`, i2d allocates the buffer, which is freed here.
std::vector<std::uint8_t> Certificate::EncodedIssuer() const
{
    unsigned char *der = nullptr;
    const int size = i2d_X509_NAME(X509_get_issuer_name(m_cert), &der);
    if (size <= 0)
        return {};
    std::vector<std::uint8_t> out(der, der + size);
    OPENSSL_free(der);
    return out;
}

// Strips the DER tag and length and returns the content octets reversed into little-endian order.
// For example, serial 0x0102 encodes as 02 02 01 02, giving content 01 02 and the result 02 01. A
// leading 00 sign byte is kept and ends up last.
std::vector<std::uint8_t> Certificate::Serial() const
{
    unsigned char *der = nullptr;
    const int size = i2d_ASN1_INTEGER(X509_get0_serialNumber(m_cert), &der);
    // A failed encoding (size 0 or negative) and a content-less encoding both land here.
    if (size <= 2) {
        OPENSSL_free(der);
        return {};
    }
    // Tag, length (short or long form), then the content octets.
    std::size_t at = 2;
    // In the long form, the low seven bits count the extra length bytes. For example, 0x81 means
    // one more byte, so the content starts at 3.
    if (der[1] & 0x80)
        at += der[1] & 0x7F;
    std::vector<std::uint8_t> out;
    if (at < std::size_t(size))
        out.assign(der + at, der + size);
    OPENSSL_free(der);
    std::reverse(out.begin(), out.end());
    return out;
}

// Hashes the DER SubjectPublicKeyInfo, algorithm identifier included, not the bare key bits. The
// result has the digest's length: 20 bytes for SHA-1, 16 for MD5. It is empty on an unsupported
// algorithm or a failure.
std::vector<std::uint8_t> Certificate::PublicKeyHash(AlgId hashAlg) const
{
    const EVP_MD *md = digestOf(hashAlg);
    if (!md)
        return {};
    unsigned char *der = nullptr;
    const int size = i2d_X509_PUBKEY(X509_get_X509_PUBKEY(m_cert), &der);
    if (size <= 0)
        return {};
    std::vector<std::uint8_t> out(std::size_t(EVP_MD_get_size(md)));
    unsigned int got = 0;
    const bool ok = EVP_Digest(der, std::size_t(size), out.data(), &got, md, nullptr) == 1;
    OPENSSL_free(der);
    return ok ? out : std::vector<std::uint8_t>{};
}

// SHA-1 over the whole DER certificate, written as uppercase hex without separators: 20 bytes
// become 40 characters.
std::string Certificate::Thumbprint() const
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    if (X509_digest(m_cert, EVP_sha1(), digest, &size) != 1)
        return {};
    static const char kDigits[] = "0123456789ABCDEF";
    std::string text;
    for (unsigned int i = 0; i < size; ++i) {
        text += kDigits[digest[i] >> 4];
        text += kDigits[digest[i] & 15];
    }
    return text;
}

std::int64_t Certificate::NotBefore() const
{
    return unixTime(X509_get0_notBefore(m_cert));
}

std::int64_t Certificate::NotAfter() const
{
    return unixTime(X509_get0_notAfter(m_cert));
}

std::vector<std::uint8_t> Certificate::Der() const
{
    unsigned char *der = nullptr;
    const int size = i2d_X509(m_cert, &der);
    if (size <= 0)
        return {};
    std::vector<std::uint8_t> out(der, der + size);
    OPENSSL_free(der);
    return out;
}

// The format is chosen by a case-insensitive extension. PKCS#12 yields at most the one certificate
// paired with its key. Any other file yields every PEM certificate in sequence, or else a single
// DER certificate. `keyFile` is applied only to the first certificate found.
std::vector<CertificatePtr> LoadCertificates(const fs::path &file, const fs::path &keyFile)
{
    std::vector<CertificatePtr> found;
    const SecretFile secret(readFile(file));
    const std::vector<std::uint8_t> &bytes = secret.bytes;
    if (bytes.empty())
        return found;
    const std::string ext = lower(file.extension().string());
    if (ext == ".p12" || ext == ".pfx") {
        BioPtr bio = memoryBio(bytes);
        PKCS12 *p12 = d2i_PKCS12_bio(bio.get(), nullptr);
        if (p12) {
            EVP_PKEY *key = nullptr;
            X509 *cert = nullptr;
            // PKCS#12 tells an empty password apart from an absent one, so both are tried to open
            // unprotected files. Extra certificates in the file are not requested and are
            // therefore not loaded.
            if (PKCS12_parse(p12, "", &key, &cert, nullptr) == 1 ||
                PKCS12_parse(p12, nullptr, &key, &cert, nullptr) == 1) {
                // A key without a certificate has nothing to attach to, so it is freed.
                if (cert)
                    found.push_back(std::make_shared<Certificate>(cert, key));
                else
                    EVP_PKEY_free(key);
            }
            PKCS12_free(p12);
        }
        ERR_clear_error();
        return found;
    }
    BioPtr bio = memoryBio(bytes);
    // Reading stops at the first block that is not a certificate. The error it leaves is cleared
    // below.
    while (X509 *cert = PEM_read_bio_X509(bio.get(), nullptr, noPassphrase, nullptr))
        found.push_back(std::make_shared<Certificate>(cert, nullptr));
    if (found.empty()) {
        BioPtr der = memoryBio(bytes);
        if (X509 *cert = d2i_X509_bio(der.get(), nullptr))
            found.push_back(std::make_shared<Certificate>(cert, nullptr));
    }
    ERR_clear_error();
    // Pairs the key file only with the first certificate. A key that is unreadable or does not
    // match leaves the certificate without a key.
    if (!found.empty() && !keyFile.empty()) {
        EVP_PKEY *key = readKey(keyFile);
        // A key that is not the certificate's own is no private key of it.
        if (key && X509_check_private_key(found.front()->Handle(), key) == 1) {
            // The extra reference is needed because the replaced Certificate frees its X509 when
            // its last shared pointer drops, while the new object keeps the certificate.
            X509 *cert = found.front()->Handle();
            X509_up_ref(cert);
            found.front() = std::make_shared<Certificate>(cert, key);
        } else {
            EVP_PKEY_free(key);
        }
        ERR_clear_error();
    }
    return found;
}

// Out-of-range kinds return an empty path before kNames is indexed with kind - 1.
fs::path CertificateStore::SystemFolder(int kind)
{
    static const char *const kNames[] = {"MY", "AddressBook", "SPC", "CA", "ROOT"};
    if (kind < kStoreMy || kind > kStoreRoot)
        return {};
    return dataHome() / "certs" / kNames[kind - 1];
}

// A missing folder sets `ec`, so the loop never runs and an empty store is returned, not null.
// Duplicate certificates, by issuer and serial, are dropped by Add, and the first one in name
// order wins.
std::unique_ptr<CertificateStore> CertificateStore::OpenSystem(int kind, bool withSystemBundle)
{
    const fs::path folder = SystemFolder(kind);
    if (folder.empty())
        return nullptr;
    auto store = std::make_unique<CertificateStore>();
    std::error_code ec;
    std::vector<fs::path> files;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
        if (it->is_regular_file(ec) && !isKeyFile(it->path()))
            files.push_back(it->path());
    // Store order is the order of the names, whatever order the folder lists them in.
    std::sort(files.begin(), files.end());
    for (const fs::path &file : files) {
        fs::path key;
        if (kind == kStoreMy) {
            key = file;
            key.replace_extension(".key");
            // An error while checking counts as absent, so the certificate loads without a key.
            if (!fs::exists(key, ec))
                key.clear();
        }
        for (auto &cert : LoadCertificates(file, key))
            store->Add(std::move(cert));
    }
    if (kind == kStoreRoot && withSystemBundle)
        for (auto &cert : LoadCertificates("/etc/ssl/certs/ca-certificates.crt"))
            store->Add(std::move(cert));
    // Loading through Add marked the store as changed; a freshly opened store is reset to
    // unchanged.
    store->m_changed = false;
    return store;
}

// The 1 GiB cap also keeps `size` within the long that d2i_PKCS7 takes. Only signed-data messages
// contribute certificates; any other type gives an empty store.
std::unique_ptr<CertificateStore> CertificateStore::OpenPkcs7(const std::uint8_t *data,
                                                              std::size_t size)
{
    if (!data || size == 0 || size > (1u << 30))
        return nullptr;
    const unsigned char *p = data;
    PKCS7 *p7 = d2i_PKCS7(nullptr, &p, long(size));
    if (!p7) {
        ERR_clear_error();
        return nullptr;
    }
    auto store = std::make_unique<CertificateStore>();
    STACK_OF(X509) *certs = nullptr;
    if (PKCS7_type_is_signed(p7) && p7->d.sign)
        certs = p7->d.sign->cert;
    for (int i = 0; certs && i < sk_X509_num(certs); ++i) {
        X509 *cert = sk_X509_value(certs, i);
        // PKCS7_free releases the message's certificates, so each one kept gets its own reference
        // first.
        X509_up_ref(cert);
        store->Add(std::make_shared<Certificate>(cert, nullptr));
    }
    PKCS7_free(p7);
    store->m_changed = false;
    return store;
}

// Returns false for null or for a certificate whose issuer and serial are already present, keeping
// the first one added. Each call scans the whole store.
bool CertificateStore::Add(CertificatePtr certificate)
{
    if (!certificate)
        return false;
    if (FindByIssuerSerial(certificate->EncodedIssuer(), certificate->Serial()))
        return false;
    m_certificates.push_back(std::move(certificate));
    m_changed = true;
    return true;
}

// Builds a certificates-only signed-data message with empty data content. PKCS7_add_certificate
// takes its own reference, so the store keeps its certificates. Any failure gives an empty vector.
std::vector<std::uint8_t> CertificateStore::SavePkcs7() const
{
    PKCS7 *p7 = PKCS7_new();
    std::vector<std::uint8_t> out;
    if (p7 && PKCS7_set_type(p7, NID_pkcs7_signed) == 1 &&
        PKCS7_content_new(p7, NID_pkcs7_data) == 1) {
        bool ok = true;
        for (const auto &cert : m_certificates)
            ok = ok && PKCS7_add_certificate(p7, cert->Handle()) == 1;
        unsigned char *der = nullptr;
        const int size = ok ? i2d_PKCS7(p7, &der) : 0;
        if (size > 0)
            out.assign(der, der + size);
        OPENSSL_free(der);
    }
    PKCS7_free(p7);
    ERR_clear_error();
    return out;
}

CertificatePtr CertificateStore::FindByIssuerSerial(const std::vector<std::uint8_t> &issuer,
                                                    const std::vector<std::uint8_t> &serial) const
{
    // Serial and issuer are re-encoded for every certificate on each call.
    for (const auto &cert : m_certificates)
        if (cert->Serial() == serial && cert->EncodedIssuer() == issuer)
            return cert;
    return nullptr;
}

// `size` must equal the digest length, 20 for SHA-1 or 16 for MD5, for any certificate to match.
CertificatePtr CertificateStore::FindByKeyHash(AlgId hashAlg, const std::uint8_t *hash,
                                               std::size_t size) const
{
    for (const auto &cert : m_certificates) {
        const auto own = cert->PublicKeyHash(hashAlg);
        if (!own.empty() && own.size() == size && std::equal(own.begin(), own.end(), hash))
            return cert;
    }
    return nullptr;
}

// The match is exact after per-byte ASCII lowercasing. The first match is kept unless a later one
// is valid now and expires later. For example, with now = 150, a first match expiring at 100 is
// replaced by a later match valid from 50 to 200.
CertificatePtr CertificateStore::FindByName(const std::string &name, bool byEmail) const
{
    const std::string wanted = lower(name);
    const std::int64_t now = std::int64_t(std::time(nullptr));
    CertificatePtr chosen;
    for (const auto &cert : m_certificates) {
        if (lower(byEmail ? cert->Email() : cert->DisplayName()) != wanted)
            continue;
        if (!chosen)
            chosen = cert;
        else if (cert->NotBefore() < now && cert->NotAfter() > now &&
                 cert->NotAfter() > chosen->NotAfter())
            chosen = cert;
    }
    return chosen;
}

// On failure, returns empty and sets `error` when given. On success, returns the certificates
// loaded from `file`. An existing file of the same target name is overwritten.
std::vector<CertificatePtr> ImportIntoSystemStore(int kind, const fs::path &file,
                                                  const fs::path &keyFile, std::string *error)
{
    const fs::path folder = CertificateStore::SystemFolder(kind);
    auto fail = [&](std::string text) {
        if (error)
            *error = std::move(text);
        return std::vector<CertificatePtr>{};
    };
    if (folder.empty())
        return fail("no such store");
    auto certs = LoadCertificates(file, keyFile);
    if (certs.empty())
        return fail("no certificate in the file");
    if (kind == kStoreMy && !certs.front()->HasPrivateKey())
        return fail(keyFile.empty() ? "a certificate of MY needs its private key"
                                    : "the key is not the certificate's private key");
    std::error_code ec;
    fs::create_directories(folder, ec);
    // Replaces the folder's mode with owner-only access, 0700. Errors are left in `ec` and
    // ignored.
    fs::permissions(folder, fs::perms::owner_all, fs::perm_options::replace, ec);
    const std::string ext = lower(file.extension().string());
    const bool pkcs12 = ext == ".p12" || ext == ".pfx";
    fs::path target = folder / file.filename();
    if (!pkcs12)
        target.replace_extension(".pem");
    // The certificates are written again in PEM (whatever form they came in), so the store
    // never depends on the file's original extension.
    if (pkcs12) {
        // It holds the key in the clear: written for the owner alone, like a key file.
        const SecretFile secret(readFile(file));
        const std::vector<std::uint8_t> &bytes = secret.bytes;
        // O_NOFOLLOW makes the open fail when the target is a symbolic link. The 0600 mode applies
        // only to a new file, so fchmod also restricts an existing one.
        const int fd =
            ::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
        bool written = fd >= 0 && ::fchmod(fd, 0600) == 0;
        // Loops over partial writes; a write returning 0 or -1 ends the loop as a failure.
        for (std::size_t at = 0; written && at < bytes.size();) {
            const ssize_t n = ::write(fd, bytes.data() + at, bytes.size() - at);
            written = n > 0;
            at += written ? std::size_t(n) : 0;
        }
        // A failing close counts as a failed write, since buffered data may not have reached the
        // file.
        if (fd >= 0 && ::close(fd) != 0)
            written = false;
        if (!written)
            return fail("cannot write " + target.string());
        return certs;
    }
    BioPtr out(BIO_new_file(target.c_str(), "wb"));
    if (!out)
        return fail("cannot write " + target.string());
    for (const auto &cert : certs)
        PEM_write_bio_X509(out.get(), cert->Handle());
    // Closes the certificate file before the key file is written.
    out.reset();
    if (kind == kStoreMy) {
        fs::path keyTarget = target;
        keyTarget.replace_extension(".key");
        // Created for the owner alone: the key is never readable by others, not even briefly.
        const int fd =
            ::open(keyTarget.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
        // Once fdopen succeeds, the FILE owns the descriptor. If it fails, the descriptor is
        // closed here.
        std::FILE *keyFileOut = fd >= 0 ? ::fdopen(fd, "wb") : nullptr;
        if (!keyFileOut) {
            if (fd >= 0)
                ::close(fd);
            return fail("cannot write " + keyTarget.string());
        }
        ::fchmod(fd, 0600);
        // With BIO_CLOSE, freeing the BIO at the end of scope also closes the FILE and its
        // descriptor.
        BioPtr keyOut(BIO_new_fp(keyFileOut, BIO_CLOSE));
        if (!keyOut) {
            std::fclose(keyFileOut);
            return fail("cannot write " + keyTarget.string());
        }
        // No cipher is given, so the key is written unencrypted; the 0600 mode is its only
        // protection.
        PEM_write_bio_PrivateKey(keyOut.get(), certs.front()->PrivateKey(), nullptr, nullptr, 0,
                                 nullptr, nullptr);
    }
    ERR_clear_error();
    return certs;
}

// ROOT certificates are trusted and CA certificates serve as untrusted intermediates. The result
// is cached on the certificate even when setup fails, so later store changes do not alter it for
// this object.
std::uint32_t ChainStatus(const Certificate &certificate)
{
    if (certificate.CachedChainStatus() >= 0)
        return std::uint32_t(certificate.CachedChainStatus());
    X509_STORE *trusted = X509_STORE_new();
    STACK_OF(X509) *untrusted = sk_X509_new_null();
    X509_STORE_CTX *ctx = X509_STORE_CTX_new();
    // This initial value is also the result when an allocation or the context setup fails.
    std::uint32_t status = 0x4000000;
    if (trusted && untrusted && ctx) {
        // X509_STORE_add_cert takes its own reference, so the store being freed later leaves the
        // certificates intact.
        if (auto root = CertificateStore::OpenSystem(kStoreRoot))
            for (const auto &cert : root->Certificates())
                X509_STORE_add_cert(trusted, cert->Handle());
        if (auto ca = CertificateStore::OpenSystem(kStoreCa))
            for (const auto &cert : ca->Certificates()) {
                // sk_X509_pop_free releases one reference per element, so each push is matched by
                // an up_ref. If the push fails, that reference is released at once.
                X509_up_ref(cert->Handle());
                if (!sk_X509_push(untrusted, cert->Handle()))
                    X509_free(cert->Handle());
            }
        if (X509_STORE_CTX_init(ctx, trusted, certificate.Handle(), untrusted) == 1) {
            if (X509_verify_cert(ctx) == 1) {
                status = 0;
            } else {
                // Each listed verification error maps to its own status value; every other error
                // keeps the default value.
                switch (X509_STORE_CTX_get_error(ctx)) {
                case X509_V_ERR_CERT_HAS_EXPIRED:
                case X509_V_ERR_CERT_NOT_YET_VALID:
                    status = 0x01;
                    break;
                case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
                case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
                    status = 0x20;
                    break;
                case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
                case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
                    status = 0x10000;
                    break;
                case X509_V_ERR_CERT_SIGNATURE_FAILURE:
                    status = 0x08;
                    break;
                default:
                    status = 0x4000000;
                    break;
                }
            }
        }
    }
    X509_STORE_CTX_free(ctx);
    sk_X509_pop_free(untrusted, X509_free);
    X509_STORE_free(trusted);
    ERR_clear_error();
    certificate.CacheChainStatus(status);
    return status;
}

namespace {

struct KeyCtxFree {
    void operator()(EVP_PKEY_CTX *c) const { EVP_PKEY_CTX_free(c); }
};
using KeyCtxPtr = std::unique_ptr<EVP_PKEY_CTX, KeyCtxFree>;

// Only RSA keys are accepted; a null key is rejected.
bool isRsa(EVP_PKEY *key)
{
    return key && EVP_PKEY_is_a(key, "RSA");
}

// Selects PKCS#1 v1.5 padding, or OAEP with SHA-1 for both the label hash and MGF1. Any failure
// makes the caller abandon the operation.
bool setPadding(EVP_PKEY_CTX *ctx, bool oaep)
{
    if (EVP_PKEY_CTX_set_rsa_padding(ctx, oaep ? RSA_PKCS1_OAEP_PADDING : RSA_PKCS1_PADDING) <= 0)
        return false;
    // The platform's OAEP: SHA-1 for the label hash and the mask.
    return !oaep || (EVP_PKEY_CTX_set_rsa_oaep_md(ctx, EVP_sha1()) > 0 &&
                     EVP_PKEY_CTX_set_rsa_mgf1_md(ctx, EVP_sha1()) > 0);
}

// Appends little-endian bytes. For example, 0x11223344 becomes 44 33 22 11.
void put32(std::vector<std::uint8_t> &out, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        out.push_back(std::uint8_t(v >> (8 * i)));
}

// The inverse of put32. The caller must ensure four readable bytes at `p`.
std::uint32_t get32(const std::uint8_t *p)
{
    return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 |
           std::uint32_t(p[3]) << 24;
}

} // namespace

// Blob layout: a fixed four-byte header, `keyAlg` and the exchange algorithm as little-endian
// 32-bit values, then the RSA-encrypted key in reversed, little-endian byte order. A 2048-bit key
// gives 12 + 256 = 268 bytes. Returns empty for a non-RSA recipient or on failure.
std::vector<std::uint8_t> ExportSimpleBlob(AlgId keyAlg, const std::uint8_t *key,
                                           std::size_t keySize, const Certificate &recipient,
                                           bool oaep)
{
    EVP_PKEY *publicKey = X509_get0_pubkey(recipient.Handle());
    if (!isRsa(publicKey))
        return {};
    KeyCtxPtr ctx(EVP_PKEY_CTX_new(publicKey, nullptr));
    std::size_t size = 0;
    // The first encrypt call with a null output only reports the buffer size needed.
    if (!ctx || EVP_PKEY_encrypt_init(ctx.get()) <= 0 || !setPadding(ctx.get(), oaep) ||
        EVP_PKEY_encrypt(ctx.get(), nullptr, &size, key, keySize) <= 0) {
        ERR_clear_error();
        return {};
    }
    std::vector<std::uint8_t> wrapped(size);
    if (EVP_PKEY_encrypt(ctx.get(), wrapped.data(), &size, key, keySize) <= 0) {
        ERR_clear_error();
        return {};
    }
    wrapped.resize(size);
    std::vector<std::uint8_t> blob = {1, 2, 0, 0};
    put32(blob, keyAlg);
    put32(blob, kAlgRsaKeyExchange);
    blob.insert(blob.end(), wrapped.rbegin(), wrapped.rend());
    return blob;
}

// Accepts only blobs longer than the 12-byte header, with the expected first two bytes and the RSA
// exchange algorithm at offset 8. `alg` and `keyBytes` must be non-null and are written only on
// success.
bool ImportSimpleBlob(const std::uint8_t *blob, std::size_t size, const Certificate &holder,
                      bool oaep, AlgId *alg, std::vector<std::uint8_t> *keyBytes)
{
    if (!blob || size <= 12 || blob[0] != 1 || blob[1] != 2 ||
        get32(blob + 8) != kAlgRsaKeyExchange || !isRsa(holder.PrivateKey()))
        return false;
    std::vector<std::uint8_t> wrapped(blob + 12, blob + size);
    // Restores big-endian order, undoing the reversal done in ExportSimpleBlob.
    std::reverse(wrapped.begin(), wrapped.end());
    KeyCtxPtr ctx(EVP_PKEY_CTX_new(holder.PrivateKey(), nullptr));
    std::size_t out = 0;
    if (!ctx || EVP_PKEY_decrypt_init(ctx.get()) <= 0 || !setPadding(ctx.get(), oaep) ||
        EVP_PKEY_decrypt(ctx.get(), nullptr, &out, wrapped.data(), wrapped.size()) <= 0) {
        ERR_clear_error();
        return false;
    }
    std::vector<std::uint8_t> plain(out);
    const bool ok =
        EVP_PKEY_decrypt(ctx.get(), plain.data(), &out, wrapped.data(), wrapped.size()) > 0;
    ERR_clear_error();
    // An empty decrypted key counts as a failure, like a decryption error.
    if (!ok || out == 0) {
        OPENSSL_cleanse(plain.data(), plain.size());
        return false;
    }
    *alg = get32(blob + 4);
    // The size query gives an upper bound, so only the first `out` bytes of `plain` are key.
    keyBytes->assign(plain.begin(), plain.begin() + std::ptrdiff_t(out));
    OPENSSL_cleanse(plain.data(), plain.size());
    return true;
}

// `value` must be a precomputed digest of exactly the algorithm's size, 20 or 16 bytes. Signs with
// PKCS#1 v1.5 over a DigestInfo naming `md`, then reverses the signature into little-endian order.
// Returns empty without an RSA private key.
std::vector<std::uint8_t> SignHashValue(const Certificate &signer, AlgId hashAlg,
                                        const std::uint8_t *value, std::size_t size)
{
    const EVP_MD *md = digestOf(hashAlg);
    if (!md || !isRsa(signer.PrivateKey()) || std::size_t(EVP_MD_get_size(md)) != size)
        return {};
    KeyCtxPtr ctx(EVP_PKEY_CTX_new(signer.PrivateKey(), nullptr));
    std::size_t length = 0;
    if (!ctx || EVP_PKEY_sign_init(ctx.get()) <= 0 ||
        EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING) <= 0 ||
        EVP_PKEY_CTX_set_signature_md(ctx.get(), md) <= 0 ||
        EVP_PKEY_sign(ctx.get(), nullptr, &length, value, size) <= 0) {
        ERR_clear_error();
        return {};
    }
    std::vector<std::uint8_t> signature(length);
    if (EVP_PKEY_sign(ctx.get(), signature.data(), &length, value, size) <= 0) {
        ERR_clear_error();
        return {};
    }
    signature.resize(length);
    std::reverse(signature.begin(), signature.end());
    return signature;
}

bool VerifyHashValue(const Certificate &signer, AlgId hashAlg, const std::uint8_t *value,
                     std::size_t size, const std::uint8_t *signature, std::size_t signatureSize)
{
    const EVP_MD *md = digestOf(hashAlg);
    EVP_PKEY *publicKey = X509_get0_pubkey(signer.Handle());
    if (!md || !isRsa(publicKey) || !signature || signatureSize == 0)
        return false;
    std::vector<std::uint8_t> bigEndian(signature, signature + signatureSize);
    // The signature arrives little-endian, as SignHashValue produces it, and is turned back into
    // the big-endian order OpenSSL checks.
    std::reverse(bigEndian.begin(), bigEndian.end());
    KeyCtxPtr ctx(EVP_PKEY_CTX_new(publicKey, nullptr));
    // Only a return of 1 counts as valid; both a mismatch (0) and an error (negative) give false.
    const bool ok =
        ctx && EVP_PKEY_verify_init(ctx.get()) > 0 &&
        EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING) > 0 &&
        EVP_PKEY_CTX_set_signature_md(ctx.get(), md) > 0 &&
        EVP_PKEY_verify(ctx.get(), bigEndian.data(), bigEndian.size(), value, size) == 1;
    ERR_clear_error();
    return ok;
}

} // namespace zev::cryptoapi
