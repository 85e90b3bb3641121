// The certificate commands of zev.
#include "cli/zev_cert_commands.h"

#include "cli/zev_commands.h"
#include "platform/cryptoapi/certificates.h"

#include <algorithm>
#include <cctype>
#include <ctime>
#include <filesystem>

namespace zev::cli {
namespace {

namespace fs = std::filesystem;
using namespace zev::cryptoapi;

// Pairs a store name as typed on the command line with the store kind that CertificateStore and
// ImportIntoSystemStore take.
struct StoreName {
    const char *name;
    int kind;
};
// Sets the only names storeKind accepts and the order in which "cert list" walks the stores.
constexpr StoreName kStores[] = {{"MY", kStoreMy},
                                 {"AddressBook", kStoreAddressBook},
                                 {"CA", kStoreCa},
                                 {"ROOT", kStoreRoot},
                                 {"SPC", kStoreSpc}};

// Matches regardless of case by lowering copies of both names, so "root" and "Root" both give
// kStoreRoot; 0 means no store has that name, and RunCertCommand reports it as unknown.
int storeKind(const std::string &name)
{
    for (const StoreName &s : kStores) {
        std::string a = s.name, b = name;
        // Goes through unsigned char because std::tolower has undefined behaviour for negative
        // char values.
        std::transform(a.begin(), a.end(), a.begin(),
                       [](unsigned char c) { return std::tolower(c); });
        std::transform(b.begin(), b.end(), b.begin(),
                       [](unsigned char c) { return std::tolower(c); });
        if (a == b)
            return s.kind;
    }
    return 0;
}

// Reverse lookup for output; a kind outside kStores prints as "?".
const char *storeName(int kind)
{
    for (const StoreName &s : kStores)
        if (s.kind == kind)
            return s.name;
    return "?";
}

// Formats seconds as a UTC year-month-day string; 16 bytes hold the 10 characters of a four-digit
// year plus the terminator.
std::string date(std::int64_t seconds)
{
    const std::time_t t = static_cast<std::time_t>(seconds);
    std::tm tm{};
    gmtime_r(&t, &tm);
    char text[16];
    std::strftime(text, sizeof text, "%Y-%m-%d", &tm);
    return text;
}

// One certificate: its name and e-mail address as data from outside, escaped.
void printCertificate(std::FILE *out, const Certificate &c, const char *store)
{
    // Gives "encrypt", "sign", "encrypt,sign", or nothing, which is printed as "-".
    std::string uses;
    if (c.CanEncrypt())
        uses += "encrypt";
    if (c.CanSign())
        uses += uses.empty() ? "sign" : ",sign";
    // The columns follow the header that "cert list" prints: store, a "key" mark when the private
    // key is held, uses, expiry date, thumbprint, name.
    std::fprintf(out, "%-11s %-3s %-12s %s  %s  %s\n", store, c.HasPrivateKey() ? "key" : "",
                 uses.empty() ? "-" : uses.c_str(), date(c.NotAfter()).c_str(),
                 c.Thumbprint().c_str(), EscapeControls(c.DisplayName()).c_str());
    // Prints the address on a second line under the name column, and only when it adds something
    // beyond the display name.
    const std::string email = c.Email();
    if (!email.empty() && email != c.DisplayName())
        std::fprintf(out, "%-11s %-3s %-12s %-10s  %-40s  <%s>\n", "", "", "", "", "",
                     EscapeControls(email).c_str());
}

int usage(std::FILE *err, const char *what)
{
    // Returns kExitFatal so that every caller can return the result directly as the exit status.
    std::fprintf(err,
                 "zev: %s\nusage: zev cert import [--store NAME] FILE [KEYFILE]\n"
                 "       zev cert list [--store NAME]\n"
                 "stores: MY (yours, with private keys), AddressBook, CA, ROOT, SPC\n",
                 what);
    return kExitFatal;
}

} // namespace

bool IsCertCommand(const std::string &word)
{
    return word == "cert";
}

int RunCertCommand(const std::vector<std::string> &args, std::FILE *out, std::FILE *err)
{
    if (args.empty())
        return usage(err, "cert: import or list?");
    const std::string &verb = args[0];
    int kind = 0;
    std::vector<std::string> operands;
    // Store options may come before or after the operands, and a later one replaces an earlier
    // one; "--store=" is 8 characters, so "--store=CA" yields "CA".
    for (std::size_t i = 1; i < args.size(); ++i) {
        if (args[i] == "--store" || args[i] == "-s") {
            if (i + 1 >= args.size())
                return usage(err, "--store needs a store name");
            kind = storeKind(args[++i]);
            // The rejected name comes from the command line, so it is escaped before printing.
            if (kind == 0)
                return usage(err, ("no store named " + EscapeControls(args[i])).c_str());
        } else if (args[i].rfind("--store=", 0) == 0) {
            kind = storeKind(args[i].substr(8));
            if (kind == 0)
                return usage(err, ("no store named " + EscapeControls(args[i].substr(8))).c_str());
        } else {
            operands.push_back(args[i]);
        }
    }
    if (verb == "list") {
        if (!operands.empty())
            return usage(err, "cert list takes no file");
        std::fprintf(out, "%-11s %-3s %-12s %-10s  %-40s  %s\n", "Store", "", "Use", "Until",
                     "SHA-1 thumbprint", "Name");
        std::size_t count = 0;
        // With no --store (kind 0), every store is listed in table order; otherwise only the named
        // one.
        for (const StoreName &s : kStores) {
            if (kind != 0 && s.kind != kind)
                continue;
            // The system bundle that ROOT also trusts is not listed: only what was put there.
            auto store = CertificateStore::OpenSystem(s.kind, false);
            for (const auto &c : store->Certificates()) {
                printCertificate(out, *c, s.name);
                ++count;
            }
        }
        std::fprintf(out, "%zu certificate(s)\n", count);
        return kExitOk;
    }
    if (verb == "import") {
        if (operands.empty() || operands.size() > 2)
            return usage(err, "cert import takes a certificate file and, for MY, its key file");
        const fs::path file = operands[0];
        const fs::path key = operands.size() > 1 ? fs::path(operands[1]) : fs::path();
        // The default store is MY when a key file is given or the extension is .p12 or .pfx in any
        // case, so "me.PFX" goes to MY and "bob.cer" to AddressBook.
        if (kind == 0) {
            std::string ext = file.extension().string();
            std::transform(ext.begin(), ext.end(), ext.begin(),
                           [](unsigned char c) { return std::tolower(c); });
            kind = (!key.empty() || ext == ".p12" || ext == ".pfx") ? kStoreMy : kStoreAddressBook;
        }
        // Only an explicit --store can trip this rule, since a default chosen with a key file is
        // already MY.
        if (!key.empty() && kind != kStoreMy)
            return usage(err, "only MY keeps private keys");
        std::string error;
        const auto certs = ImportIntoSystemStore(kind, file, key, &error);
        // An empty result is taken as failure, and error then holds the reason, which is printed
        // as returned.
        if (certs.empty()) {
            std::fprintf(err, "zev: %s: not imported: %s\n", EscapeControls(file.string()).c_str(),
                         error.c_str());
            return kExitFatal;
        }
        // Echoes each imported certificate in the list format, under the store's table name.
        for (const auto &c : certs)
            printCertificate(out, *c, storeName(kind));
        return kExitOk;
    }
    return usage(err, ("cert: unknown action " + EscapeControls(verb)).c_str());
}

} // namespace zev::cli
