// Finding and binding the RAR library: the registry value "RAR" under
// Software\Hollax\Qarvex70\DLLs (the user's hive, then the machine's), then the libraries tried by
// name ("libunrar.so", then our "libzevunrar.so"), then our library installed beside the program
// (../lib/ from the program's folder). All seven functions must be found, or the library is
// refused as a whole.
#pragma once

#include "platform/unrar/unrar_api.h"

#include <memory>
#include <string>
#include <vector>

namespace zev::rar {

// Where to look, in order. The default is the order above.
struct RarLookup {
    bool registry = true;
    std::vector<std::string> names = {"libunrar.so", "libzevunrar.so"};
    bool besideProgram = true;
};

class RarLibrary {
public:
    // The first library found in `lookup`'s order, bound; null when none loads or the first
    // that loads lacks a function.
    static std::unique_ptr<RarLibrary> Load(const RarLookup &lookup = {});
    // Binds the library at `path`; null when it does not load or lacks a function.
    static std::unique_ptr<RarLibrary> LoadFile(const std::string &path);
    ~RarLibrary();
    RarLibrary(const RarLibrary &) = delete;
    RarLibrary &operator=(const RarLibrary &) = delete;

    unrar::RAROpenArchiveFn openArchive = nullptr;
    unrar::RARCloseArchiveFn closeArchive = nullptr;
    unrar::RARReadHeaderFn readHeader = nullptr;
    unrar::RARReadHeaderExFn readHeaderEx = nullptr;
    unrar::RARProcessFileFn processFile = nullptr;
    unrar::RARSetCallbackFn setCallback = nullptr;
    unrar::RARSetPasswordFn setPassword = nullptr;

private:
    explicit RarLibrary(void *module) : m_module(module) {}
    void *m_module;
};

} // namespace zev::rar
