// zev's certificate commands: "zev cert import" puts a certificate (with its private key, for
// the user's own) into one of the stores that strong encryption and signatures use, and
// "zev cert list" shows what the stores hold.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

namespace zev::cli {

// True when `word` is "cert".
bool IsCertCommand(const std::string &word);

// Runs "cert import [--store NAME] FILE [KEYFILE]" or "cert list [--store NAME]" (`args` from
// the word after "cert"). Stores: MY (the default when a key is given or the file is PKCS #12),
// AddressBook (else the default), CA, ROOT, SPC. 0 success, 2 a bad command line or a file that
// could not be imported.
int RunCertCommand(const std::vector<std::string> &args, std::FILE *out, std::FILE *err);

} // namespace zev::cli
