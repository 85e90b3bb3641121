// The zev tool's commands that change archives: add, delete, rename and comment.
#pragma once

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

namespace zev::cli {

enum class WriteCommand { Add, Delete, Rename, Comment };

struct WriteOptions {
    WriteCommand command = WriteCommand::Add;
    std::string archive;
    std::vector<std::string> operands;   // paths, patterns, old and new name, or the comment
    bool recurse = false;                // -r
    int level = -1;                      // -l 0-9 (-1: the method's default)
    int method = -1;                     // -m (-1: Deflate, or store for level 0)
    std::string password;                // -p: traditional encryption, or AES with --aes
    int aes = 0;                         // --aes 128|256
    int strongRow = -1;                  // --encrypt ALG: the strong-encryption table row
    std::vector<std::string> recipients; // --recipient CERT (repeatable)
    std::string signer;                  // --sign CERT
    bool update = false;                 // -u: only files newer than their entries, or new
    bool freshen = false;                // -f: only files newer than their existing entries
    bool junkPaths = false;              // -j: store file names only
    bool hardLinks = false;              // --hard-links: later links to a file as link entries
    bool recompress = false;             // --recompress: kept entries coded again as -m/-l say
    std::vector<std::string> excludes;   // -x PATTERN
    bool test = false;                   // -T: test the new archive before it replaces the old
    unsigned threads = 0;                // --threads N (0: all cores)
    bool quiet = false;                  // -q
    std::uint64_t splitSize = 0;         // -s SIZE: write a split set of parts of this size
    std::string format;                  // --format NAME: the type of a new archive
};

// A part size: digits with an optional k, m or g (powers of 1024); nothing when malformed or
// below 64 KiB.
std::optional<std::uint64_t> ParsePartSize(const std::string &text);

struct WriteParseResult {
    std::optional<WriteOptions> options;
    std::string error;
};

// True when `word` names one of these commands (add, a, delete, d, rename, comment).
bool IsWriteCommand(const std::string &word);

// Parses a command line whose first word is a write command; options may stand anywhere
// before "--".
WriteParseResult ParseWriteCommandLine(const std::vector<std::string> &args);

// Runs the command: 0 success, 1 some item failed or was skipped (or nothing matched), 2 the
// archive could not be opened or saved, or a bad command line. Progress goes to `err` when it
// is a terminal; the comment text is read from `in` when none is given.
int RunWriteCommand(const WriteOptions &options, std::FILE *out, std::FILE *err, std::FILE *in);

} // namespace zev::cli
