// Binding the RAR library.
#include "formats/rar/rar_library.h"

#include "io/file_system.h"
#include "platform/registry/registry.h"

#include <dlfcn.h>
#include <filesystem>
#include <system_error>

namespace zev::rar {

namespace {

constexpr char16_t kKey[] = u"Software\\Hollax\\Qarvex70\\DLLs";
// The value is read as a Windows program reads it into a buffer of MAX_PATH bytes.
constexpr std::size_t kMaxValue = 260;

// Looks up one exported symbol and casts it to the pointer type; false when it is absent, leaving
// the pointer null.
template <class Fn> bool bind(void *module, const char *name, Fn &out)
{
    out = reinterpret_cast<Fn>(dlsym(module, name));
    return out != nullptr;
}

} // namespace

std::unique_ptr<RarLibrary> RarLibrary::LoadFile(const std::string &path)
{
    // RTLD_NOW resolves every symbol at load, so a library with unresolved dependencies fails here
    // and not at a later call; RTLD_LOCAL keeps its symbols out of the global namespace.
    void *module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!module)
        return nullptr;
    // Owned from here on: returning null below destroys it, and the destructor closes the module.
    std::unique_ptr<RarLibrary> library(new RarLibrary(module));
    // The && chain stops at the first missing symbol, leaving later pointers null; any miss
    // refuses the whole library.
    const bool all = bind(module, "RAROpenArchive", library->openArchive) &&
                     bind(module, "RARCloseArchive", library->closeArchive) &&
                     bind(module, "RARReadHeader", library->readHeader) &&
                     bind(module, "RARReadHeaderEx", library->readHeaderEx) &&
                     bind(module, "RARProcessFile", library->processFile) &&
                     bind(module, "RARSetCallback", library->setCallback) &&
                     bind(module, "RARSetPassword", library->setPassword);
    if (!all)
        return nullptr; // unloads it
    return library;
}

std::unique_ptr<RarLibrary> RarLibrary::Load(const RarLookup &lookup)
{
    std::vector<std::string> candidates;
    if (lookup.registry) {
        const registry::Registry reg;
        // The user's hive is read before the machine's; a value is tried only when non-empty and
        // shorter than kMaxValue characters.
        for (const auto hive : {registry::Hive::CurrentUser, registry::Hive::LocalMachine}) {
            ZevString value;
            if (reg.GetString(hive, kKey, u"RAR", value) == registry::status::kSuccess &&
                !value.Empty() && value.Length() < kMaxValue)
                candidates.push_back(SystemPath(value.c_str()));
        }
    }
    for (const std::string &name : lookup.names)
        candidates.push_back(name);
    if (lookup.besideProgram) {
        std::error_code ec;
        // The running program's path comes from /proc/self/exe; two parent_path steps lead from it
        // to its folder's parent, so /opt/x/bin/prog gives /opt/x/lib/libzevunrar.so.
        const auto program = std::filesystem::read_symlink("/proc/self/exe", ec);
        if (!ec)
            candidates.push_back(
                (program.parent_path().parent_path() / "lib" / "libzevunrar.so").string());
    }
    for (const std::string &candidate : candidates) {
        // The probe only tests whether the candidate loads at all. LoadFile opens it again with
        // its own reference, so closing the probe afterwards leaves a bound library loaded.
        void *probe = dlopen(candidate.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!probe)
            continue;
        // The first library that loads decides: one that lacks a function is refused whole.
        auto library = LoadFile(candidate);
        dlclose(probe);
        return library;
    }
    return nullptr;
}

RarLibrary::~RarLibrary()
{
    // m_module comes only from a successful dlopen in LoadFile, which holds the reference closed
    // here.
    if (m_module)
        dlclose(m_module);
}

} // namespace zev::rar
