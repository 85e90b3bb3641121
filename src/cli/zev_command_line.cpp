// The zev tool's command line.
#include "cli/zev_command_line.h"

namespace zev::cli {
namespace {

// Accepts only these words, in their long and short forms; help and version also take dashed
// forms. Anything else gives nullopt, which the caller reports as an unknown command.
std::optional<Command> commandOf(const std::string &word)
{
    if (word == "list" || word == "l")
        return Command::List;
    if (word == "test" || word == "t")
        return Command::Test;
    if (word == "extract" || word == "x")
        return Command::Extract;
    if (word == "help" || word == "-h" || word == "--help")
        return Command::Help;
    if (word == "version" || word == "--version")
        return Command::Version;
    return std::nullopt;
}

} // namespace

// Stops at the first problem and returns with only result.error set; result.options is filled only
// on success.
ParseResult ParseCommandLine(const std::vector<std::string> &args, const char *environmentPassword)
{
    ParseResult result;
    if (args.empty()) {
        result.error = "no command given";
        return result;
    }
    auto command = commandOf(args[0]);
    if (!command) {
        result.error = "unknown command '" + args[0] + "'";
        return result;
    }
    Options options;
    options.command = *command;
    // Help and version need nothing more, so any words after them are ignored.
    if (*command == Command::Help || *command == Command::Version) {
        result.options = options;
        return result;
    }
    // After "--", words that begin with '-' become the archive or patterns, e.g. a file named
    // "-x.zip".
    bool optionsEnded = false;
    for (std::size_t i = 1; i < args.size(); ++i) {
        const std::string &arg = args[i];
        if (!optionsEnded && arg == "--") {
            optionsEnded = true;
            continue;
        }
        // A lone "-" is too short to be an option and is taken as an operand.
        if (!optionsEnded && arg.size() > 1 && arg[0] == '-') {
            // Options with a value take it from the same word ("-dout") or the next one.
            auto value = [&](const char *name) -> std::optional<std::string> {
                // Attached form: "-dout" gives "out". In the separate form the next word is
                // consumed by advancing i, so the loop does not read it again; "-d" as the last
                // word is an error.
                if (arg.size() > 2)
                    return arg.substr(2);
                if (i + 1 >= args.size()) {
                    result.error = std::string("option ") + name + " needs a value";
                    return std::nullopt;
                }
                return args[++i];
            };
            // Only the second character selects the option, so "--dest" reaches default and is
            // reported as unknown.
            switch (arg[1]) {
            case 'd': {
                auto v = value("-d");
                if (!v)
                    return result;
                options.destination = *v;
                break;
            }
            case 'p': {
                auto v = value("-p");
                if (!v)
                    return result;
                // Each -p adds a password, and they stay in command-line order.
                options.passwords.push_back(*v);
                break;
            }
            case 'o':
                // Flags must be exactly two characters: "-oq" and "-quiet" are rejected through
                // the unknown label, because combined flags are not supported.
                if (arg.size() != 2)
                    goto unknown;
                // -o and -n set the same field, so whichever comes last wins.
                options.overwrite = OverwritePolicy::Always;
                break;
            case 'n':
                if (arg.size() != 2)
                    goto unknown;
                options.overwrite = OverwritePolicy::Never;
                break;
            case 'q':
                if (arg.size() != 2)
                    goto unknown;
                options.quiet = true;
                break;
            default:
            unknown:
                result.error = "unknown option '" + arg + "'";
                return result;
            }
            continue;
        }
        // The first word that is not an option names the archive, and every later one is a
        // pattern.
        if (options.archive.empty())
            options.archive = arg;
        else
            options.patterns.push_back(arg);
    }
    if (options.archive.empty()) {
        result.error = "no archive given";
        return result;
    }
    // -d, -o and -n are refused for list and test, while -p and -q are allowed with any command.
    if (options.command != Command::Extract &&
        (!options.destination.empty() || options.overwrite != OverwritePolicy::Ask)) {
        result.error = "-d, -o and -n apply to extract only";
        return result;
    }
    // The environment password is appended after any -p passwords and only when it is set and
    // non-empty.
    if (environmentPassword && *environmentPassword)
        options.passwords.push_back(environmentPassword);
    result.options = options;
    return result;
}

const char *UsageText()
{
    // Returns a string literal, so the text lives for the whole program and the caller must not
    // free it.
    return "usage: zev <command> ARCHIVE [PATTERN... | PATH...] [options]\n"
           "commands:\n"
           "  list, l      list the items of ARCHIVE\n"
           "  test, t      decode every item and check it\n"
           "  extract, x   extract the items matching PATTERN (default: all)\n"
           "  add, a       add files to ARCHIVE (made when missing): zev a ARCHIVE PATH...\n"
           "  delete, d    remove the entries matching PATTERN: zev d ARCHIVE PATTERN...\n"
           "  rename       zev rename ARCHIVE OLD NEW\n"
           "  comment      zev comment ARCHIVE [TEXT] (standard input without TEXT)\n"
           "  cert         zev cert import [--store NAME] FILE [KEYFILE]; zev cert list\n"
           "extraction options:\n"
           "  -d DEST      extract into DEST (default: the current folder)\n"
           "  -p PASSWORD  password to try (repeatable; also $ZEV_PASSWORD)\n"
           "  -o           overwrite existing files without asking\n"
           "  -n           never overwrite existing files\n"
           "  -q           no progress display\n"
           "adding options:\n"
           "  -r           recurse into folders       -j  store file names only\n"
           "  -l 0-9       compression level (0 store) -u  only new or newer files\n"
           "  -m METHOD    store, deflate, deflate64, bzip2, implode10\n"
           "  -f           only files newer than their entries\n"
           "  -p PASSWORD  encrypt (traditional)      -x PATTERN  leave out matching files\n"
           "  --aes 128|256  encrypt with AES instead (with -p)\n"
           "  --encrypt ALG  strong encryption: aes256, aes192, aes128, 3des168, 3des112, des,\n"
           "               rc2-128, rc2-64, rc2-40, rc4-128, rc4-64, rc4-40 (with -p and/or\n"
           "               --recipient)\n"
           "  --recipient CERT  who may open the entries without the password (a certificate\n"
           "               file, or a name or e-mail address in the stores; repeatable)\n"
           "  --sign CERT  sign the archive and its new entries (a certificate of MY)\n"
           "  -T           test the new archive before it replaces the old one\n"
           "  --threads N  compressing threads (default: every core)\n"
           "  --hard-links  store further links to a file as link entries without data (only\n"
           "               extractions that follow hard links restore them)\n"
           "  --recompress compress the entries already in the archive again with -m and -l\n"
           "               (PATH... may then be left out)\n"
           "  --format F   type of a new archive when its name does not say it (a.tar,\n"
           "               a.tar.gz, a.tgz, a.tar.bz2, a.tar.xz, a.tar.zst, a.gz, a.zip):\n"
           "               zip, tar, tar.gz, tar.bz2, tar.xz, tar.zst, gz, bz2, xz, zst;\n"
           "               gnu, pax, ustar or v7 for the tar headers\n"
           "  -s SIZE      write a split archive of parts of SIZE bytes (64k, 10m, 1g; at least\n"
           "               64k): name.z01, name.z02 ... and name.zip last\n"
           "exit status: 0 all went well, 1 some item failed or was skipped or a pattern matched\n"
           "nothing, 2 the archive could not be opened or the command line is wrong, 130 Ctrl-C\n";
}

} // namespace zev::cli
