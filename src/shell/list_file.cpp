// The list file reader and the naming of a new archive.
#include "shell/list_file.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <system_error>
#include <unistd.h>

namespace zev::shell {

namespace {

namespace fs = std::filesystem;

// Reads four bytes at `at` as a little-endian length, so bytes 06 00 00 00 give 6.
std::uint32_t readLength(std::string_view bytes, std::size_t at)
{
    std::uint32_t value = 0;
    for (int i = 3; i >= 0; --i)
        value = (value << 8) | static_cast<unsigned char>(bytes[at + static_cast<std::size_t>(i)]);
    return value;
}

bool isSeparator(char16_t c)
{
    return c == u'/' || c == u'\\';
}

} // namespace

ListFile ParseListFile(std::string_view bytes)
{
    ListFile list;
    std::size_t at = 0;
    while (at < bytes.size()) {
        // The offset of the record being checked is kept, so a failure reports where that record
        // starts.
        list.badOffset = at;
        if (bytes.size() - at < 4) {
            list.status = ListFile::Status::Cut;
            // Any faulty record discards every name already read, so the result is all of the list
            // or none of it.
            list.names.clear();
            return list;
        }
        const std::uint32_t length = readLength(bytes, at);
        // The length counts bytes of UTF-16 text including the ending NUL. It must be even, at
        // least 2, and no more than kMaxListNameBytes.
        if (length < 2 || length % 2 != 0 || length > kMaxListNameBytes) {
            list.status = ListFile::Status::BadRecord;
            list.names.clear();
            return list;
        }
        // The loop condition and the check above guarantee at + 4 <= size, so this subtraction
        // cannot wrap.
        if (bytes.size() - at - 4 < length) {
            list.status = ListFile::Status::Cut;
            list.names.clear();
            return list;
        }
        std::u16string name(length / 2, u'\0');
        for (std::size_t i = 0; i < name.size(); ++i) {
            const auto lo = static_cast<unsigned char>(bytes[at + 4 + 2 * i]);
            const auto hi = static_cast<unsigned char>(bytes[at + 5 + 2 * i]);
            // Each unit is little-endian. The record 04 00 00 00 'a' 00 00 00 gives u"a\0", which
            // becomes "a" after the NUL is removed.
            name[i] = static_cast<char16_t>(lo | (hi << 8));
        }
        // The NUL ends the name; one inside it, or none at the end, is no name of a file.
        if (name.back() != u'\0' || name.find(u'\0') != name.size() - 1 || name.size() < 2) {
            list.status = ListFile::Status::BadRecord;
            list.names.clear();
            return list;
        }
        name.pop_back();
        list.names.emplace_back(name);
        at += 4 + length;
    }
    list.badOffset = 0;
    list.status = list.names.empty() ? ListFile::Status::Empty : ListFile::Status::Ok;
    return list;
}

ListFile ReadListFile(const ZevString &path)
{
    ListFile failed;
    std::ifstream in(path.Utf8(), std::ios::binary);
    if (!in)
        return failed;
    std::string bytes;
    char chunk[65536];
    // Each record takes at least 6 bytes, so a list of a million paths stays below this bound;
    // anything larger is no list this program was meant to get.
    constexpr std::size_t kMaxListBytes = std::size_t{256} << 20;
    // The last read fails but still fills part of the chunk; gcount lets that partial chunk be
    // appended before the loop ends.
    while (in.read(chunk, sizeof chunk) || in.gcount() > 0) {
        bytes.append(chunk, static_cast<std::size_t>(in.gcount()));
        // A file over 256 MiB is reported as a bad record without being parsed.
        if (bytes.size() > kMaxListBytes) {
            failed.status = ListFile::Status::BadRecord;
            return failed;
        }
    }
    if (in.bad())
        return failed;
    return ParseListFile(bytes);
}

ZevString NewArchiveName(const ZevString &firstItem, bool onDesktop, std::u16string_view desktop)
{
    std::u16string name(firstItem.View());
    std::error_code ec;
    // An error from is_directory counts as not a folder, so the name is then treated as a file.
    const bool folder = fs::is_directory(fs::path(firstItem.Utf8()), ec);
    if (folder) {
        // Trailing separators go, but one character always stays: "/home/u/docs/" becomes
        // "/home/u/docs", and "/" stays "/".
        while (name.size() > 1 && isSeparator(name.back()))
            name.pop_back();
    } else {
        const std::size_t dot = name.rfind(u'.');
        // A bare name (no folder at all) keeps its extension: only a path is cut.
        std::size_t separator = std::u16string::npos;
        for (std::size_t i = name.size(); i-- > 0;) {
            if (isSeparator(name[i])) {
                separator = i;
                break;
            }
        }
        // Only a dot after the last separator starts an extension. "/home/u/a.tar.gz" becomes
        // "/home/u/a.tar", while "/a.b/c" is left whole.
        if (dot != std::u16string::npos && separator != std::u16string::npos && dot > separator)
            name.erase(dot);
    }
    if (onDesktop) {
        std::size_t last = 0;
        for (std::size_t i = 0; i < name.size(); ++i)
            if (isSeparator(name[i]))
                last = i + 1;
        std::u16string path(desktop);
        if (path.empty() || !isSeparator(path.back()))
            path += u'/';
        // Only the last component is kept, joined to the desktop with one '/' when needed. For
        // example, "/x/docs" with desktop "/home/u/Desktop" becomes "/home/u/Desktop/docs".
        name = path + name.substr(last);
    }
    return ZevString(name + u".zip");
}

bool DeleteListFile(const ZevString &path) noexcept
{
    // An exception thrown while building the UTF-8 path is turned into false, keeping the function
    // noexcept.
    try {
        return ::unlink(path.Utf8().c_str()) == 0;
    } catch (...) {
        return false;
    }
}

} // namespace zev::shell
