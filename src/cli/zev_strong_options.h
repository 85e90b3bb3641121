// What zev says and asks about strong encryption: the texts of its error codes, the names of
// "--encrypt", and the certificates of "--recipient" and "--sign".
#pragma once

#include "engine/archive_context.h"
#include "platform/cryptoapi/certificates.h"

#include <string>
#include <vector>

namespace zev::cli {

// The text of an error code of strong encryption, or null for any other code.
const char *DescribeStrongCode(int code);

// The row of the strong-encryption table that a name of "--encrypt" gives: aes256, aes192,
// aes128, 3des168, 3des112, des, rc2-128, rc2-64, rc2-40, rc4-128, rc4-64, rc4-40, and the
// RC2 of version 5.0 archives as rc2v50-128, rc2v50-64, rc2v50-40; -1 for another name.
int StrongRowByName(const std::string &name);
// The names, for a usage message.
const char *StrongAlgorithmNames();

// The certificate that "--recipient" or "--sign" names: a certificate file (for a signer, with
// its key beside it as NAME.key, or a PKCS #12 file), else a name or e-mail address in the
// stores (recipients: AddressBook, then MY; signers: MY). Null with `error` set when none fits
// (a signer needs a private key and a key usage that allows signing when it has one).
cryptoapi::CertificatePtr FindCertificateFor(const std::string &what, bool signer,
                                             std::string &error);

// Puts what "zev add" asks of strong encryption and signing into the context, for the writer:
// `row` -1 when nothing is strongly encrypted; flags from whether a password and recipients are
// given. False with `error` set when a certificate cannot be found.
bool SetUpStrongWriting(ZevArchiveContext *context, int row, bool password,
                        const std::vector<std::string> &recipients, const std::string &signer,
                        std::string &error);

} // namespace zev::cli
