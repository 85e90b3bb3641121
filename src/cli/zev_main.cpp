// Entry point of the zev command-line tool.
#include "cli/zev_cert_commands.h"
#include "cli/zev_command_line.h"
#include "cli/zev_commands.h"
#include "cli/zev_write_commands.h"

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>
#include <vector>

int main(int argc, char **argv)
{
    std::setlocale(LC_ALL, "");
    // With TZ unset the C library re-reads the zone file at every local-time conversion (one
    // per archive entry); naming the same zone explicitly lets it read the file once.
    ::setenv("TZ", ":/etc/localtime", 0);
    std::vector<std::string> args(argv + 1, argv + argc);
    if (!args.empty() && zev::cli::IsCertCommand(args[0]))
        return zev::cli::RunCertCommand({args.begin() + 1, args.end()}, stdout, stderr);
    if (!args.empty() && zev::cli::IsWriteCommand(args[0])) {
        auto write = zev::cli::ParseWriteCommandLine(args);
        if (!write.options) {
            std::fprintf(stderr, "zev: %s\n%s", write.error.c_str(), zev::cli::UsageText());
            return zev::cli::kExitFatal;
        }
        return zev::cli::RunWriteCommand(*write.options, stdout, stderr, stdin);
    }
    auto parsed = zev::cli::ParseCommandLine(args, std::getenv("ZEV_PASSWORD"));
    if (!parsed.options) {
        std::fprintf(stderr, "zev: %s\n%s", parsed.error.c_str(), zev::cli::UsageText());
        return zev::cli::kExitFatal;
    }
    return zev::cli::RunCommand(*parsed.options, stdout, stderr, stdin, isatty(0) != 0);
}
