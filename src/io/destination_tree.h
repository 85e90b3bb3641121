// The destination folder of an extraction: files and folders below it are reached one component
// at a time from open folder descriptors, never through a symbolic link found beneath it.
//
// The base folder itself may be a link (the user chose it). Below it, a component that is a
// link fails with 1010 naming that link, and a link where a file goes is replaced by the file.
// Paths that lie elsewhere (a name the user typed when asked to rename) go through the ordinary
// file layer, their last component still never followed.
#pragma once

#include "foundation/file_status.h"
#include "foundation/utf16_string.h"
#include "io/stream.h"

#include <cstdint>
#include <string>

namespace zev {

class ZevDestinationTree {
public:
    // `base` empty: the current folder.
    explicit ZevDestinationTree(const ZevString &base);
    ~ZevDestinationTree();
    ZevDestinationTree(const ZevDestinationTree &) = delete;
    ZevDestinationTree &operator=(const ZevDestinationTree &) = delete;

    // Opens the file at `path` for reading and writing with the disposition `disp`, creating
    // the missing folders. A failure of the open itself stores its code and gives null; a link
    // among the folders throws ZevFileException(1010, the link).
    ZevPtr<ZevStream> OpenFile(const ZevString &path, std::uint32_t disp, std::int32_t &code,
                               std::uint16_t options);
    // What CreateNewFile found.
    enum class NewFile { kCreated, kExists, kUnknown };
    // Creates the file at `path` when no name is there yet, in one step with the test (no
    // other process can slip a file or a link in between): kCreated with `out` open for
    // reading and writing, kExists when a file, folder or link holds the name. kUnknown when
    // this cannot be told without walking further (a folder on the way is missing or is a link,
    // a path outside the tree, a trailing separator, any other failure): nothing was made, and
    // the caller decides as before, with Stat and OpenFile.
    NewFile CreateNewFile(const ZevString &path, ZevPtr<ZevStream> &out, std::uint16_t options);
    // Creates the folder and every missing parent; false when it cannot be made.
    bool CreateFolder(const ZevString &path);
    // Applies the record's times and attributes to the folder through its own descriptor.
    void SetFolderInfo(const ZevString &path, const ZevStat &record);
    // Removes a file (a partial output); false when it could not be removed.
    bool DeleteFile(const ZevString &path);
    // As ZevFileSystem::Stat (a link at the end is not followed), looked up from the folder the
    // tree holds open when it can be, without walking the whole path again for every file.
    bool Stat(ZevStat &record, const ZevString &path);
    // The free bytes where `path` would be written (its deepest existing folder), plus the
    // size of a file there that writing would replace. False when they cannot be known.
    bool RoomFor(const ZevString &path, std::uint64_t &bytes);

private:
    enum class Walk { kCreate, kExisting, kDeepest };
    bool below(const ZevString &path, std::string &relative) const;
    int baseFolder(bool create);
    // The descriptor of `relative` (no trailing "/"), owned by the tree; -1 when a folder is
    // missing (kExisting), or the deepest folder reached with `complete` false (kDeepest).
    int folder(const std::string &relative, Walk mode, bool &complete);
    void forget();
    // Where OpenFileAt keeps what a file created in `parent` gets.
    int *createdModeOf(const std::string &parent);

    std::string m_base;
    ZevString m_baseName;
    int m_baseFd = -1;
    std::string m_cachedRelative;
    int m_cachedFd = -1;
    // The permission bits files created in the folder `m_modeFolder` get, -1 until one is made.
    std::string m_modeFolder;
    int m_createdMode = -1;
};

} // namespace zev
