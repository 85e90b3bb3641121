// The ARJ archive reader (type 10): finds the main header (also behind a self-extractor), lists
// the entry headers into the item tree and gives each entry's data, stored or decoded, checked
// by CRC-32.
#pragma once

#include "engine/archive.h"

namespace zev::arj {

class ZevArjArchive final : public ZevArchiveBase {
public:
    static constexpr std::uint32_t kClassId = 0x4141; // this reader's own identifier

    explicit ZevArjArchive(ZevObject *owner) : ZevArchiveBase(owner) {}

    void *QueryInterface(std::uint32_t id) override;
    std::uint32_t GetType() override { return 10; }
    // Finds the main header, takes its comment as the archive comment, then reads entry headers
    // until a header of size 0, the end of the file or a header that fails its checks (id, size,
    // CRC-32). Notifies operation 10 (begin, a step per entry, end) and event 28 with 1010 for a
    // name the tree changed; 4 from a listener cancels. 1001 when no main header is found.
    void Load(ZevArchiveContext *context) override;
    // Reads the entry's header again (5 when it no longer reads), then gives its data: method 0
    // as stored, 1 to 3 and 4 decoded. 1002 for a method above 4, 103 for an encrypted entry,
    // 203 for a piece of an entry split over volumes (the other volumes are not read), 104 for
    // an item that is no ARJ entry.
    void OpenItemStream(ZevPtr<ZevStream> &out, ZevArchiveContext *context, ZevItem *item,
                        std::uint32_t bufferSetting) override;
    // Copies `input` into `output` and reports the CRC-32 check as event 18 (0 or 1002).
    void DecodeItem(ZevArchiveContext *context, ZevItem *item, ZevStream *input,
                    ZevStream *output) override;

    // Where the main header was found (bytes before it belong to something else).
    std::uint64_t PrefixLength() const noexcept { return m_prefixLength; }
    // The main header's flags (0x04: the archive is one volume of several).
    std::uint8_t ArchiveFlags() const noexcept { return m_archiveFlags; }

private:
    std::uint64_t m_prefixLength = 0;
    std::uint8_t m_archiveFlags = 0;
};

// A reader for an ARJ archive; the stream is attached and loaded by the caller.
ZevPtr<ZevArchiveBase> CreateArjReader(ZevObject *owner);

} // namespace zev::arj
