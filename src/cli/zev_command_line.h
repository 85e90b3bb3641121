// The zev tool's command line: the command, the archive, patterns and options.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace zev::cli {

enum class Command { List, Test, Extract, Help, Version };
enum class OverwritePolicy { Ask, Always, Never };

struct Options {
    Command command = Command::Help;
    std::string archive;
    std::vector<std::string> patterns;
    std::string destination;            // -d; empty: the current folder
    std::vector<std::string> passwords; // -p (repeatable), then $ZEV_PASSWORD
    OverwritePolicy overwrite = OverwritePolicy::Ask;
    bool quiet = false; // -q: no progress bar
};

struct ParseResult {
    std::optional<Options> options;
    std::string error; // set when options is empty
};

// Options may stand before or after the archive name ("zev x a.zip -d out -p pw"); "--" ends
// the options. `environmentPassword` is $ZEV_PASSWORD when set.
ParseResult ParseCommandLine(const std::vector<std::string> &args, const char *environmentPassword);

// The usage text printed by "zev help" and on command-line errors.
const char *UsageText();

} // namespace zev::cli
