// The RAR reader (type 8): lists and extracts RAR archives through the RAR library (bound at run
// time by rar_library), never reading the format itself. Each entry comes out of the library
// into a temporary file, which is read like any other stream and checked against the entry's
// CRC-32 (event 18).
#pragma once

#include "engine/archive.h"
#include "formats/rar/rar_library.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace zev::rar {

class ZevRarItem;

constexpr int kErrBadArchive = 1226; // the library finds the archive damaged or of no known format
constexpr int kErrNoLibrary = 1227;  // no RAR library could be loaded and bound
constexpr int kErrEncrypted = 103;   // encrypted entries are not read (the ZIP code for it)

// Raises the engine error of a library result code (nothing for 0). `archive` names the file
// for the file errors.
void ThrowRarResult(int code, const std::string &archive);

class ZevRarArchive final : public ZevArchiveBase {
public:
    static constexpr std::uint32_t kClassId = 0x5242; // this reader's own identifier

    ZevRarArchive(ZevObject *owner, RarLookup lookup);
    ~ZevRarArchive() override;

    void *QueryInterface(std::uint32_t id) override;
    std::uint32_t GetType() override { return 8; }
    // Binds the library (1227 when none), opens the archive in list mode and files every header
    // as an item (operation 10: begin, a step per entry, end); 4 from a listener cancels. An
    // archive held in memory is first copied to a temporary file, since the library reads files.
    void Load(ZevArchiveContext *context) override;
    // Inside a sequential walk, the entry it stands on; otherwise the archive is read forward
    // from where the last opening left it, and once more from the start (102 when no entry
    // matches). Null for a folder; 103 for an encrypted entry.
    void OpenItemStream(ZevPtr<ZevStream> &out, ZevArchiveContext *context, ZevItem *item,
                        std::uint32_t bufferSetting) override;
    // Copies `input` into `output` and reports the CRC-32 check as event 18 (0 or 1002).
    void DecodeItem(ZevArchiveContext *context, ZevItem *item, ZevStream *input,
                    ZevStream *output) override;
    // One pass over the archive in extract mode; `callback` is called for every file entry.
    void ReadSequentially(ZevArchiveContext *context, SequentialCallback callback, void *user,
                          std::uint32_t flags) override;

private:
    void *openArchive(unsigned mode);
    void closeHandle();
    ZevPtr<ZevStream> extractToTemporary(void *handle);
    ZevRarItem *itemFor(const unrar::RARHeaderDataEx &record, std::uint32_t index) const;

    RarLookup m_lookup;
    std::unique_ptr<RarLibrary> m_library;
    std::string m_path;       // the archive file the library reads
    std::string m_ownCopy;    // a temporary copy of an archive without a file, removed at the end
    void *m_handle = nullptr; // kept open between single-item openings
    std::vector<ZevPtr<ZevRarItem>> m_items;

    // The sequential walk in progress.
    void *m_walkHandle = nullptr;
    ZevRarItem *m_current = nullptr;
    bool m_processed = false;
};

// A reader for a RAR archive bound through `lookup`; the stream is attached and loaded by the
// caller.
ZevPtr<ZevArchiveBase> CreateRarReader(ZevObject *owner, RarLookup lookup = {});

} // namespace zev::rar
