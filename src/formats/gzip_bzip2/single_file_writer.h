// The writer of gzip, bzip2, xz and zstd files of one file (archive types 3, 1, 20 and 21).
//
// The one file is compressed by CreateCompressingStream; a gzip file stores the file's last name
// component and its time in its first member. A second file is refused with 1005.
#pragma once

#include "engine/archive_context.h"
#include "engine/archive_writer.h"
#include "io/stream.h"

#include <cstdint>
#include <functional>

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
    // RecompressOldEntry with the default settings (mode word 0, level 6).
    void CopyOldEntry(ZevArchive *old, ZevItem *item, const ZevString &name) override;
    // Without decoding, the item's compressed data behind a fresh header (progress 27), when
    // they are what this file stores: the item of a file of this type (mode word below 0x1000),
    // or a ZIP entry neither encrypted nor of another method than this file's (8 for gzip, 12
    // for bzip2) while the mode word lacks 0x2000; the gzip writer puts the entry's CRC-32 and
    // size behind it. Any other item is decoded and compressed anew with `settings.level`.
    void RecompressOldEntry(ZevArchive *old, ZevItem *item, const ZevString &name,
                            const ZevEntrySettings &settings) override;
    // Reads the file back with the reader of its type (null when the output cannot be read and
    // sought). 1003 without output, 1012 without an item.
    ZevPtr<ZevArchive> FinishArchive() override;
    void SetThreads(unsigned threads) override { m_threads = threads; }
    void Upcoming(const ZevStat &, const ZevString &, const ZevEntrySettings &) override {}

private:
    // The one entry: notifications of operation 9 around `body`, which writes it to the output
    // and reports its progress in bytes through the function it is given; a failure cuts the
    // output back to nothing.
    void entry(const ZevString &name, std::uint64_t announced,
               const std::function<void(const std::function<void(std::uint64_t)> &)> &body);
    // The entry compressed anew from what `feed` writes into the stream it is given.
    void write(const ZevStat &record, std::uint32_t level, std::int32_t progressOperation,
               const std::function<void(ZevStream &)> &feed);
    // The raw copy of RecompressOldEntry; false (nothing written) when the item's compressed
    // data cannot serve as they are.
    bool copyStored(ZevArchive *old, ZevItem *item, const ZevStat &record,
                    const ZevEntrySettings &settings);

    ZevPtr<ZevArchiveContext> m_context;
    ZevPtr<ZevObject> m_owner;
    std::uint32_t m_type;
    unsigned m_threads = 0;
    ZevPtr<ZevStream> m_output;
    bool m_written = false;
    std::int32_t m_progressOperation = 0;
};

ZevPtr<ZevArchiveWriter> CreateSingleFileWriter(ZevArchiveContext *context, ZevObject *owner,
                                                std::uint32_t type);

} // namespace zev
