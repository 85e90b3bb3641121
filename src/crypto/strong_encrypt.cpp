// Key sets of strong encryption by password.
#include "crypto/strong_encrypt.h"

#include "codecs/crc32.h"
#include "crypto/strong_decrypt.h"
#include "crypto/strong_recipients.h"
#include "foundation/error_codes.h"
#include "foundation/exception.h"
#include "foundation/little_endian.h"

#include <openssl/crypto.h>

#include <algorithm>

namespace zev::crypto {
namespace {

// The length of the random data R behind the ERD, and the target length of each entry's VData.
constexpr std::size_t kRandomSize = 128;
constexpr std::size_t kIvSize = 16;

} // namespace

// CheckStrongFlags rejects bad flags first. The no-OAEP bit is then dropped without certificates,
// and the 3DES-master bit stays only with certificates on a row without kStrongCarriesMaster,
// which in the table means the AES rows.
std::uint16_t StrongWriteFlags(std::uint16_t flags, int row)
{
    CheckStrongFlags(flags);
    if (!(flags & kStrongCertificate))
        flags &= std::uint16_t(~kStrongNoOaep);
    if (!(flags & kStrongCertificate) || row < 0 ||
        (kStrongAlgorithms[row].properties & kStrongCarriesMaster))
        flags &= std::uint16_t(~kStrong3DesMaster);
    return flags;
}

StrongKeySet::StrongKeySet(ZevPtr<CryptoProvider> provider, int row, std::uint16_t flags,
                           const std::uint8_t *password, std::size_t passwordSize)
    : m_provider(std::move(provider)), m_row(row)
{
    // Identifiers of 0x8000 and above reject the hash rows; a null password counts as empty only
    // when its size is 0.
    if (!m_provider || row < 0 || std::size_t(row) >= kStrongAlgorithmCount ||
        kStrongAlgorithms[row].algId >= 0x8000 || (!password && passwordSize))
        throw ZevException(err::kBadArgument);
    m_flags = StrongWriteFlags(flags, row);
    // Recipients are not written by this build: a key set is opened by its password.
    if (!(m_flags & kStrongPassword))
        throw ZevException(err::kBadArgument);
    StrongHeader header;
    header.row = row;
    header.flags = m_flags;
    m_master = StrongPasswordMasterKey(*m_provider, header, password, passwordSize);
}

StrongKeySet::StrongKeySet(ZevPtr<CryptoProvider> provider, int row, std::uint16_t flags,
                           const std::uint8_t *password, std::size_t passwordSize,
                           const std::vector<cryptoapi::CertificatePtr> &recipients,
                           std::vector<cryptoapi::CertificatePtr> *failed)
    : m_provider(std::move(provider)), m_row(row)
{
    if (!m_provider || row < 0 || std::size_t(row) >= kStrongAlgorithmCount ||
        kStrongAlgorithms[row].algId >= 0x8000 || (!password && passwordSize))
        throw ZevException(err::kBadArgument);
    m_flags = StrongWriteFlags(flags, row);
    // Unlike the password-only constructor, a set that takes a password needs a non-null one, even
    // an empty one.
    if ((m_flags & kStrongPassword) && !password)
        throw ZevException(err::kBadArgument);
    StrongHeader header;
    header.row = row;
    header.flags = m_flags;
    if (m_flags & kStrongPassword) {
        m_master = StrongPasswordMasterKey(*m_provider, header, password, passwordSize);
    } else {
        // Without a password the master is random key bytes for its row, which is the 3DES-168 row
        // when the 3DES-master bit was kept.
        const int masterRow = (m_flags & kStrong3DesMaster) ? kRow3Des168 : row;
        const StrongAlgorithm &alg = kStrongAlgorithms[masterRow];
        std::vector<std::uint8_t> bytes(cryptoapi::KeyBytesFor(ServiceAlgId(alg), alg.bits));
        m_provider->Random(bytes.data(), bytes.size());
        m_master = StrongKey::FromBytes(*m_provider, masterRow, std::move(bytes));
    }
    if (m_flags & kStrongCertificate)
        m_recipients = WrapForRecipients(*m_master, recipients, !(m_flags & kStrongNoOaep), failed);
    // If no recipient took the key and there is no password, nothing could open the entries, so
    // this throws. Otherwise the set goes on by password alone, with the certificate-only bits
    // cleared.
    if ((m_flags & kStrongCertificate) && m_recipients.empty()) {
        if (!(m_flags & kStrongPassword))
            throw ZevException(kErrNoStrongKey);
        m_flags =
            std::uint16_t((m_flags & ~(kStrongCertificate | kStrongNoOaep | kStrong3DesMaster)) |
                          kStrongPassword);
    }
}

StrongKeySet::~StrongKeySet() = default;

StrongKeySet::Entry StrongKeySet::NextEntry(const std::uint8_t *ivIn, std::size_t ivSize,
                                            bool storeIv)
{
    std::uint8_t iv[kIvSize] = {};
    // The IV has 1 to 16 bytes, and a generated one always has 16. A shorter caller IV sits
    // zero-padded in `iv`, but only ivSize bytes are used.
    if (ivSize == 0 || ivSize > kIvSize || (!ivIn && ivSize != kIvSize))
        throw ZevException(err::kBadArgument);
    if (ivIn)
        std::copy(ivIn, ivIn + ivSize, iv);
    else
        m_provider->Random(iv, kIvSize);
    const StrongAlgorithm &alg = kStrongAlgorithms[m_row];

    // The ERD are made on the first call, under that entry's IV; `erd` keeps one block of room
    // beyond R for what Encrypt(true) appends.
    if (m_erd.empty()) {
        const std::size_t block = m_master->BlockSize();
        std::vector<std::uint8_t> erd(kRandomSize + block);
        m_provider->Random(erd.data(), kRandomSize);
        std::size_t size = kRandomSize;
        m_master->SetIv(iv, ivSize);
        m_master->Encrypt(true, erd.data(), &size, erd.size());
        erd.resize(size);
        m_erd = std::move(erd);
    }
    // The file key as a reader finds it: from the stored ERD under this entry's IV.
    std::vector<std::uint8_t> random(m_erd);
    std::size_t randomSize = random.size();
    m_master->SetIv(iv, ivSize);
    const bool ok = m_master->Decrypt(true, random.data(), &randomSize);
    // The ERD are this set's own output, so a failure here is a service error, not a wrong key.
    if (!ok) {
        OPENSSL_cleanse(random.data(), random.size());
        throw ZevException(kErrStrongService);
    }
    auto hash = m_provider->Sha1(iv, ivSize, random.data(), randomSize);
    OPENSSL_cleanse(random.data(), random.size());
    Entry entry;
    entry.fileKey = StrongKey::Derive(*m_provider, m_row, *hash);
    entry.fileKey->SetIv(iv, ivSize);

    // Validation data: random bytes and their CRC-32, whole blocks, encrypted without padding.
    const std::size_t block = entry.fileKey->BlockSize();
    // This is the largest multiple of the block not above 128, or one block when the block is
    // larger; a 16-byte block gives 128 bytes, 124 random and 4 of CRC.
    const std::size_t whole = block * (kRandomSize / block);
    std::vector<std::uint8_t> vdata(whole ? whole : block);
    m_provider->Random(vdata.data(), vdata.size() - 4);
    const std::uint32_t crc = Crc32(0, vdata.data(), vdata.size() - 4);
    for (int i = 0; i < 4; ++i)
        vdata[vdata.size() - 4 + std::size_t(i)] = std::uint8_t(crc >> (8 * i));
    std::size_t vsize = vdata.size();
    // Whole blocks need no padding, hence false, as in StrongFileKey; the file key's stream then
    // goes on into the entry's data.
    entry.fileKey->Encrypt(false, vdata.data(), &vsize, vsize);

    // The body is format 3, AlgID, Bitlen, Flags, the sized ERD and the recipient count. With
    // recipients come the hash algorithm, one hash length and each recipient's sized hash and
    // blob, and last the sized VData.
    std::vector<std::uint8_t> body;
    AppendLe16(body, 3);
    AppendLe16(body, alg.algId);
    AppendLe16(body, alg.bits);
    AppendLe16(body, m_flags);
    AppendLe16(body, std::uint32_t(m_erd.size()));
    body.insert(body.end(), m_erd.begin(), m_erd.end());
    AppendLe32(body, std::uint32_t(m_recipients.size()));
    if (!m_recipients.empty()) {
        AppendLe16(body, cryptoapi::kAlgSha1);
        // Every recipient is written under the first one's key hash length.
        AppendLe16(body, std::uint32_t(m_recipients.front().keyHash.size()));
        for (const StrongRecipient &r : m_recipients) {
            AppendLe16(body, std::uint32_t(r.keyHash.size() + r.blob.size()));
            body.insert(body.end(), r.keyHash.begin(), r.keyHash.end());
            body.insert(body.end(), r.blob.begin(), r.blob.end());
        }
    }
    AppendLe16(body, std::uint32_t(vdata.size()));
    body.insert(body.end(), vdata.begin(), vdata.end());

    // This prefix is what OpenStrongDecryptingStream reads: IVSize, the IV when stored, the 32-bit
    // Size of the body, then the body.
    AppendLe16(entry.header, storeIv ? std::uint32_t(ivSize) : 0);
    if (storeIv)
        entry.header.insert(entry.header.end(), iv, iv + ivSize);
    AppendLe32(entry.header, std::uint32_t(body.size()));
    entry.header.insert(entry.header.end(), body.begin(), body.end());
    return entry;
}

} // namespace zev::crypto
