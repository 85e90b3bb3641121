// Brevant's command line: scan, decision, help file path and name resolution.
#include "shell/brevant_command_line.h"

#include "foundation/code_page.h"
#include "foundation/exception.h"
#include "io/file_system.h"

#include <algorithm>
#include <cstring>
#include <unistd.h>
#include <vector>

namespace zev::shell {

namespace {

// One argument as UTF-16, read as the system hands names over: bytes that are not UTF-8 are
// kept, so the argument names the very file it named.
std::u16string wideArgument(const char *arg)
{
    // A null entry in the vector is rejected here, before std::strlen would read through it; the
    // scan and every accessor below convert arguments only through this function, so they all
    // report it the same way.
    if (!arg)
        throw ZevException(err::kBadArgument);
    std::u16string out;
    // Only Ok returns text. An Unmappable result gets its own code, and every other result becomes
    // the general conversion code, so no partial conversion ever reaches the scan.
    switch (text::NarrowToWide(text::kCodePageSystem, arg, std::strlen(arg), out)) {
    case text::ConvertResult::Ok:
        return out;
    case text::ConvertResult::Unmappable:
        throw ZevException(err::kUnmappable);
    default:
        throw ZevException(err::kConversion);
    }
}

bool isHighSurrogate(char16_t c)
{
    return c >= 0xD800 && c <= 0xDBFF;
}

bool isLowSurrogate(char16_t c)
{
    return c >= 0xDC00 && c <= 0xDFFF;
}

// Units taken by the character starting at `i`.
std::size_t charWidth(std::u16string_view text, std::size_t i)
{
    // A high surrogate counts as two units only when a low surrogate follows it inside the text.
    // An unpaired or final high surrogate counts as one, so loops that step by this width always
    // advance and never index past the end. Callers must pass i below text.size().
    return (isHighSurrogate(text[i]) && i + 1 < text.size() && isLowSurrogate(text[i + 1])) ? 2 : 1;
}

// Characters, not UTF-16 units: a name made of one supplementary character is one character
// long, as it is for the person who typed it.
std::size_t charCount(std::u16string_view text)
{
    std::size_t count = 0;
    // Example: u"a" followed by a surrogate pair is three units; the widths are 1 then 2, so the
    // count is 2.
    for (std::size_t i = 0; i < text.size(); i += charWidth(text, i))
        ++count;
    return count;
}

char16_t asciiLower(char16_t c)
{
    // Only 'A' to 'Z' move to 'a' to 'z', 32 code points higher; every other unit passes through
    // unchanged.
    return (c >= u'A' && c <= u'Z') ? static_cast<char16_t>(c + 32) : c;
}

// Switch words are ASCII; folding only ASCII keeps characters such as U+0130 (capital I with dot,
// whose lower case is 'i' in most locales) from passing for a switch letter.
bool startsWithNoCase(std::u16string_view text, std::string_view word)
{
    // Only the argument side is folded, so `word` must already be lower-case ASCII. "-DIR=/x"
    // matches "-dir=", while "-dïr=" does not.
    if (text.size() < word.size())
        return false;
    for (std::size_t i = 0; i < word.size(); ++i) {
        if (asciiLower(text[i]) != static_cast<char16_t>(word[i]))
            return false;
    }
    return true;
}

bool equalsNoCase(std::u16string_view text, std::string_view word)
{
    // Example: "-Password" matches "-password"; "-passwords" has a different length and does not.
    return text.size() == word.size() && startsWithNoCase(text, word);
}

bool isArchiveArgument(std::u16string_view arg, std::size_t chars)
{
    // With at least two characters, the unit after the first character always exists, so the index
    // on the next line stays in range even when the first character is a surrogate pair.
    if (chars < 2 || arg[0] == u'@')
        return false;
    return arg[charWidth(arg, 0)] != u'"';
}

const char *argumentAt(ArgumentVector args, int position)
{
    // This covers options built from a different, shorter vector; it throws the same code as a
    // null argument instead of reading out of bounds.
    if (position < 0 || static_cast<std::size_t>(position) >= args.size())
        throw ZevException(err::kBadArgument);
    return args[static_cast<std::size_t>(position)];
}

std::string_view modeName(RunMode mode)
{
    switch (mode) {
    case RunMode::ChooseAndExtract:
        return "ChooseAndExtract";
    case RunMode::AddFromList:
        return "AddFromList";
    case RunMode::CreateFromList:
        return "CreateFromList";
    case RunMode::Extract:
        return "Extract";
    }
    // Reached only for a value outside the four enumerators, such as one cast from an int.
    return "?";
}

} // namespace

CommandLineOptions ScanCommandLine(ArgumentVector args)
{
    CommandLineOptions options;
    // With only the program path, every field keeps its default and nothing counts as given.
    if (args.size() < 2)
        return options;
    std::size_t i = 1;
    // "-view" is recognized only as the first argument; anywhere later it is just an argument like
    // the others.
    if (equalsNoCase(wideArgument(args[1]), "-view")) {
        options.view = true;
        i = 2;
    }
    for (; i < args.size(); ++i) {
        std::u16string arg = wideArgument(args[i]);
        std::size_t chars = charCount(arg);
        const int position = static_cast<int>(i);
        // "-password" is tested first because it would otherwise qualify as the archive: it has
        // two or more characters and its second one is not '"'.
        if (equalsNoCase(arg, "-password")) {
            options.password = true;
        } else if (!options.archiveGiven && isArchiveArgument(arg, chars)) {
            options.archiveGiven = true;
            options.archivePosition = position;
        } else if (chars > 5 && startsWithNoCase(arg, "-dir=")) {
            options.destinationGiven = true;
            options.destinationPosition = position;
        } else if (chars > 3) {
            options.listFileGiven = true;
            options.listFilePosition = position;
            // Everything after the list file is never scanned, including a later "-password".
            break;
        }
    }
    return options;
}

RunMode ChooseRunMode(const CommandLineOptions &options)
{
    // The list file decides between the add and create modes, and the archive alone decides
    // between extracting and asking.
    if (options.listFileGiven)
        return options.archiveGiven ? RunMode::AddFromList : RunMode::CreateFromList;
    return options.archiveGiven ? RunMode::Extract : RunMode::ChooseAndExtract;
}

ZevString ArchiveArgument(const CommandLineOptions &options, ArgumentVector args)
{
    if (!options.archiveGiven)
        return {};
    return ZevString(std::u16string_view(wideArgument(argumentAt(args, options.archivePosition))));
}

ZevString DestinationArgument(const CommandLineOptions &options, ArgumentVector args)
{
    if (!options.destinationGiven)
        return {};
    std::u16string arg = wideArgument(argumentAt(args, options.destinationPosition));
    // Five is the length of "-dir=". The std::min keeps substr from throwing when a shorter
    // argument is reached through options from another vector.
    return ZevString(std::u16string_view(arg).substr(std::min<std::size_t>(5, arg.size())));
}

ZevString ListFileArgument(const CommandLineOptions &options, ArgumentVector args)
{
    if (!options.listFileGiven)
        return {};
    std::u16string arg = wideArgument(argumentAt(args, options.listFilePosition));
    if (arg.empty())
        return {};
    // The whole first character is dropped, including both units of a surrogate pair, not just one
    // unit.
    return ZevString(std::u16string_view(arg).substr(charWidth(arg, 0)));
}

ZevString ResolveShellPath(const ZevString &name) noexcept
{
    if (name.Empty())
        return name;
    try {
        ZevString full;
        // A throw, or an empty result from GetFullPath, both lead to returning the name unchanged.
        FileSystem().GetFullPath(full, name.c_str());
        if (!full.Empty())
            return full;
    } catch (...) {
        // The name is used as typed; opening it later reports what is wrong with it.
    }
    return name;
}

LaunchDecision DecideLaunch(ArgumentVector args) noexcept
{
    LaunchDecision decision;
    // With no arguments the default decision stands: Operations in ChooseAndExtract.
    if (args.size() <= 1)
        return decision;
    try {
        decision.options = ScanCommandLine(args);
        // A view run returns before ChooseRunMode, so its mode stays at the default.
        if (decision.options.view) {
            if (!decision.options.archiveGiven) {
                decision.kind = LaunchKind::CommandLineError;
                return decision;
            }
            decision.kind = LaunchKind::View;
            decision.archivePath = ResolveShellPath(ArchiveArgument(decision.options, args));
            return decision;
        }
        decision.mode = ChooseRunMode(decision.options);
    } catch (...) {
        // The reset discards options already stored when a later step throws, such as converting
        // the archive argument for a view run.
        decision = LaunchDecision();
        decision.kind = LaunchKind::CommandLineError;
    }
    return decision;
}

std::string DescribeLaunch(const LaunchDecision &decision, ArgumentVector args)
{
    if (decision.kind == LaunchKind::CommandLineError)
        return "brevant: command-line error";
    if (decision.kind == LaunchKind::View)
        return "brevant: mode View, archive " + decision.archivePath.Utf8();
    const CommandLineOptions &options = decision.options;
    std::string line = "brevant: mode ";
    line += modeName(decision.mode);
    // The parts always follow the same order: archive, destination, list file, password. The
    // conversions here can throw, since this function is not noexcept.
    if (options.archiveGiven)
        line += ", archive " + ResolveShellPath(ArchiveArgument(options, args)).Utf8();
    if (options.destinationGiven)
        line += ", destination " + ResolveShellPath(DestinationArgument(options, args)).Utf8();
    if (options.listFileGiven)
        line += ", list file " + ListFileArgument(options, args).Utf8();
    if (options.password)
        line += ", password";
    return line;
}

std::string HelpFilePath(std::string_view modulePath)
{
    std::size_t nameStart = modulePath.rfind('/');
    // Example: "/usr/bin/brevant.bin" puts the name at index 9, finds the dot after it and gives
    // "/usr/bin/brevant.chm".
    nameStart = nameStart == std::string_view::npos ? 0 : nameStart + 1;
    std::size_t dot = modulePath.rfind('.');
    // "/opt/app.d/brevant" has its only dot before the name, and an empty path (ModuleFilePath
    // failing) has none; both give the bare "brevant.chm".
    if (dot == std::string_view::npos || dot < nameStart)
        return "brevant.chm";
    return std::string(modulePath.substr(0, dot + 1)) + "chm";
}

std::string ModuleFilePath()
{
    std::vector<char> buffer(512);
    for (;;) {
        // readlink writes no terminating NUL and returns the byte count. A count equal to the
        // buffer size may mean the path was cut short, so only a smaller count is accepted.
        ssize_t n = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
        if (n < 0)
            return {};
        if (static_cast<std::size_t>(n) < buffer.size())
            return std::string(buffer.data(), static_cast<std::size_t>(n));
        // The buffer doubles from 512 up to 65536; a path still filling 65536 bytes gives an empty
        // result.
        if (buffer.size() >= (1u << 16)) // longer than any path the system accepts
            return {};
        buffer.resize(buffer.size() * 2);
    }
}

} // namespace zev::shell
