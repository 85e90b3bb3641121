// The writer a format provides for saving, and the settings of one new entry.
//
// The engine stays format-neutral: a writable archive is given a factory that makes the writer
// of its type (formats/archive_writers.h knows which format writes which type).
#pragma once

#include "engine/archive.h"
#include "foundation/file_status.h"

#include <cstdint>

namespace zev {

// How a new entry is coded: the method and level of the options (Part of ZevArchiveOptions), and
// the encryption (0 none, 1 traditional: the password comes from the context's listener).
struct ZevEntrySettings {
    std::uint16_t method = 8;
    std::uint32_t level = 5;
    std::uint32_t mode = 0;
    std::uint32_t encryption = 0;
};

class ZevArchiveWriter : public ZevObject {
public:
    // Takes the output (writable; 1003 for null).
    virtual void BeginArchive(ZevStream *output) = 0;
    virtual void SetComment(const ZevString &text) = 0;
    // A new entry from `record` (stored name, attributes with a Unix mode in the high half,
    // times, size, a symbolic link's text) and `source` (null: no data).
    virtual void AddNewEntry(const ZevStat &record, ZevStream *source,
                             const ZevEntrySettings &settings) = 0;
    // An entry of `old` kept as it is, under `name` (its own name when empty).
    virtual void CopyOldEntry(ZevArchive *old, ZevItem *item, const ZevString &name) = 0;
    // An entry of `old` kept under `name`, its data compressed again with `settings` when they
    // differ from how it is stored. A writer that cannot re-compress copies it as it is.
    virtual void RecompressOldEntry(ZevArchive *old, ZevItem *item, const ZevString &name,
                                    const ZevEntrySettings &settings)
    {
        (void)settings;
        CopyOldEntry(old, item, name);
    }
    // Ends the archive and returns it loaded again (null when the output cannot be read).
    virtual ZevPtr<ZevArchive> FinishArchive() = 0;
    // Threads the writer may compress with (0: one per core).
    virtual void SetThreads(unsigned threads) = 0;
    // Announces a new file entry that AddNewEntry will write later, in announcement order, so
    // that the writer may prepare it ahead.
    virtual void Upcoming(const ZevStat &record, const ZevString &sourcePath,
                          const ZevEntrySettings &settings) = 0;
};

// Makes the writer for archive type `type` (1001 when none writes it).
using ZevWriterFactory = ZevPtr<ZevArchiveWriter> (*)(std::uint32_t type,
                                                      ZevArchiveContext *context, ZevObject *owner);

} // namespace zev
