// The writer of gzip, bzip2, xz and zstd files of one file (archive types 3, 1, 20 and 21).
//
// The one file is compressed by CreateCompressingStream; a gzip file stores the file's last name
// component and its time in its first member. A second file is refused with 1005.
#pragma once

#include "engine/archive_context.h"
#include "engine/archive_writer.h"
#include "io/stream.h"

#include <cstdint>

namespace zev {

class ZevSingleFileWriter final : public ZevImpl<ZevArchiveWriter> {
public:
    static constexpr std::uint32_t kClassId = 0x5346 + 1;

    // `type` 1, 3, 20 or 21 (anything else 104).
    ZevSingleFileWriter(ZevArchiveContext *context, ZevObject *owner, std::uint32_t type);

    void *QueryInterface(std::uint32_t id) override;
    // Takes the output (writable; 1003 for null).
    void BeginArchive(ZevStream *output) override;
    void SetComment(const ZevString &) override {}
    // Compresses `source` as the file's one item (notifies 9: begin, progress in bytes, end). 1003
    // without output, 1005 when the file already has its item, 1009 for a folder or a link
    // (nothing of them fits), 104 when encryption is asked for. A failure cuts the output back
    // to nothing.
    void AddNewEntry(const ZevStat &record, ZevStream *source,
                     const ZevEntrySettings &settings) override;
    // The item's decoded data compressed anew (progress 27).
    void CopyOldEntry(ZevArchive *old, ZevItem *item, const ZevString &name) override;
    // Reads the file back with the reader of its type (null when the output cannot be read and
    // sought). 1003 without output, 1012 without an item.
    ZevPtr<ZevArchive> FinishArchive() override;
    void SetThreads(unsigned threads) override { m_threads = threads; }
    void Upcoming(const ZevStat &, const ZevString &, const ZevEntrySettings &) override {}

private:
    void write(const ZevStat &record, ZevStream *source, std::uint32_t level,
               std::int32_t progressOperation);

    ZevPtr<ZevArchiveContext> m_context;
    ZevPtr<ZevObject> m_owner;
    std::uint32_t m_type;
    unsigned m_threads = 0;
    ZevPtr<ZevStream> m_output;
    bool m_written = false;
};

ZevPtr<ZevArchiveWriter> CreateSingleFileWriter(ZevArchiveContext *context, ZevObject *owner,
                                                std::uint32_t type);

} // namespace zev
