// Texts of the strong-encryption error codes.
#include "cli/zev_strong_options.h"

#include "crypto/strong_header.h"
#include "zip/zip_strong_writer.h"

#include <filesystem>

namespace zev::cli {

// Gives the texts of strong-encryption error codes and maps the names of --encrypt to rows of the
// strong-encryption table. It also finds the certificates that --recipient and --sign name.
// FindCertificateFor first looks for a file of that name, otherwise it searches the system stores,
// and then checks a signer's private key and key usage. SetUpStrongWriting calls it for each
// recipient and for the signer, and stops at the first certificate that is not found. Only when
// all are found does it store a StrongWriting object in the archive context under its context
// name.
const char *DescribeStrongCode(int code)
{
    switch (code) {
    case 7:
        return "no usable certificate for this entry";
    case 9:
        return "no valid password or certificate given";
    case 103:
        return "this encryption cannot be decrypted here (algorithm or key missing)";
    case 106:
        return "unknown decryption header format";
    case 500:
        return "cryptographic service failure";
    case 501:
        return "cryptographic hash unavailable";
    case 503:
        return "no cryptographic provider";
    case 504:
        return "key derivation failed";
    case 506:
        return "recipient key could not be imported";
    case 507:
        return "decryption header truncated";
    case 508:
        return "bad encrypted data (damaged entry)";
    default:
        return nullptr;
    }
}

} // namespace zev::cli

namespace zev::cli {
namespace {

struct NamedRow {
    const char *name;
    int row;
};
// Each name of --encrypt with its row. StrongRowByName searches this table in order, while
// StrongAlgorithmNames lists the same names in its own text, so a new row needs both.
constexpr NamedRow kRows[] = {
    {"aes256", 2},     {"aes192", 3},     {"aes128", 4},   {"3des168", 5}, {"3des112", 6},
    {"des", 7},        {"rc2-128", 8},    {"rc2-64", 9},   {"rc2-40", 10}, {"rc2v50-128", 11},
    {"rc2v50-64", 12}, {"rc2v50-40", 13}, {"rc4-128", 14}, {"rc4-64", 15}, {"rc4-40", 16},
};

} // namespace

int StrongRowByName(const std::string &name)
{
    for (const NamedRow &r : kRows)
        if (name == r.name)
            return r.row;
    // Case matters: "AES256" finds no row and gives -1.
    return -1;
}

const char *StrongAlgorithmNames()
{
    return "aes256, aes192, aes128, 3des168, 3des112, des, rc2-128, rc2-64, rc2-40, rc2v50-128, "
           "rc2v50-64, rc2v50-40, rc4-128, rc4-64, rc4-40";
}

cryptoapi::CertificatePtr FindCertificateFor(const std::string &what, bool signer,
                                             std::string &error)
{
    namespace fs = std::filesystem;
    std::error_code ec;
    cryptoapi::CertificatePtr found;
    // An existing regular file wins over a store lookup. A failed check (ec set) counts as no file
    // and falls through to the stores.
    if (fs::is_regular_file(what, ec)) {
        fs::path key = what;
        // For "bob.pem" the key is looked for as "bob.key". It is passed only for a signer and
        // only when it exists; otherwise an empty path is passed.
        key.replace_extension(".key");
        auto certs =
            cryptoapi::LoadCertificates(what, signer && fs::exists(key, ec) ? key : fs::path());
        if (certs.empty()) {
            error = "no certificate in " + what;
            return nullptr;
        }
        // Of several certificates in one file, the first is used.
        found = certs.front();
    } else {
        // Recipients search AddressBook, then MY; a signer's list names MY in both places. A store
        // that fails to open is skipped.
        const int stores[] = {signer ? cryptoapi::kStoreMy : cryptoapi::kStoreAddressBook,
                              cryptoapi::kStoreMy};
        for (int kind : stores) {
            auto store = cryptoapi::CertificateStore::OpenSystem(kind, false);
            if (!store)
                continue;
            found = store->FindByName(what, what.find('@') != std::string::npos);
            if (found)
                break;
        }
        if (!found) {
            error = "no certificate named " + what + (signer ? " in MY" : " in the stores");
            return nullptr;
        }
    }
    if (signer) {
        bool usage = false;
        // KeyUsage tells through `usage` whether the certificate states a key usage at all. Only
        // then must that usage allow signing.
        found->KeyUsage(&usage);
        if (!found->HasPrivateKey()) {
            error = "the certificate of " + what + " has no private key here";
            return nullptr;
        }
        if (usage && !found->CanSign()) {
            error = "the certificate of " + what + " is not for signing";
            return nullptr;
        }
    }
    return found;
}

bool SetUpStrongWriting(ZevArchiveContext *context, int row, bool password,
                        const std::vector<std::string> &recipients, const std::string &signer,
                        std::string &error)
{
    if (!context)
        return false;
    auto writing = ZevMake<zip::StrongWriting>();
    writing->row = row;
    // With -p and --recipient together, both bits are set.
    writing->flags = std::uint16_t((password ? crypto::kStrongPassword : 0) |
                                   (recipients.empty() ? 0 : crypto::kStrongCertificate));
    for (const auto &name : recipients) {
        auto cert = FindCertificateFor(name, false, error);
        if (!cert)
            return false;
        writing->recipients.push_back(std::move(cert));
    }
    if (!signer.empty()) {
        writing->signer = FindCertificateFor(signer, true, error);
        if (!writing->signer)
            return false;
    }
    ZevPtr<ZevObject> previous;
    // The context keeps the settings under StrongWriting::kContextName, and whatever object was
    // stored there before comes back in `previous`.
    context->SetNamedObject(previous, zip::StrongWriting::kContextName, writing.get());
    return true;
}

} // namespace zev::cli
