// The LHA archive reader (type 9): lists the headers one after another into the item tree and
// gives each entry's data, stored or through the static-Huffman decoder, checked by CRC-16.
#pragma once

#include "engine/archive.h"

namespace zev::lha {

class ZevLhaArchive final : public ZevArchiveBase {
public:
    static constexpr std::uint32_t kClassId = 0x4C41; // this reader's own identifier

    explicit ZevLhaArchive(ZevObject *owner) : ZevArchiveBase(owner) {}

    void *QueryInterface(std::uint32_t id) override;
    std::uint32_t GetType() override { return 9; }
    // Reads the headers from the first one (at offset 0, or found behind other data) until a
    // zero size byte, the end of the file or a header this reader does not accept. Notifies
    // operation 10 (begin, a step per entry, end) and event 28 with 1010 for a name the tree
    // changed; 4 from a listener cancels. 1001 when the stream holds no LHA header.
    void Load(ZevArchiveContext *context) override;
    // The entry's data: "-lh0-" and "-lz4-" as stored, "-lh5-", "-lh6-" and "-lh7-" decoded;
    // 1277 (with the method string as its text) for any other method, 104 for an item that is
    // no LHA entry.
    void OpenItemStream(ZevPtr<ZevStream> &out, ZevArchiveContext *context, ZevItem *item,
                        std::uint32_t bufferSetting) override;
    // Copies `input` into `output` and reports the CRC-16 check as event 18 (0 or 1002).
    void DecodeItem(ZevArchiveContext *context, ZevItem *item, ZevStream *input,
                    ZevStream *output) override;

    // Where the first header was found (bytes before it belong to something else).
    std::uint64_t PrefixLength() const noexcept { return m_prefixLength; }

private:
    std::uint64_t m_prefixLength = 0;
};

// A reader for an LHA archive; the stream is attached and loaded by the caller.
ZevPtr<ZevArchiveBase> CreateLhaReader(ZevObject *owner);

} // namespace zev::lha
