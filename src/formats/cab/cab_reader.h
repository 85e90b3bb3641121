// The cabinet reader (type 2): lists and extracts cabinets, and the cabinets that continue them,
// through the cabinet decompression interface (platform/cabinet), all of whose I/O comes back
// here through callbacks over the engine's streams.
//
// A cabinet compresses whole folders of files as one stream, so extraction walks the set once
// in order (the archive is sequential-only): each file is decompressed into a temporary stream
// (memory, or a temporary file past kMemoryLimit) and handed to the extract action while the
// walk stands on it.
#pragma once

#include "engine/archive.h"
#include "platform/cabinet/cabinet.h"

#include <cstdint>
#include <exception>
#include <map>
#include <string>
#include <vector>

namespace zev::cab {

class ZevCabItem;

// Engine codes of the cabinet interface's failures.
constexpr int kErrCabinet = 1325;       // any failure without a code of its own
constexpr int kErrCorrupt = 1327;       // a damaged cabinet, or its data do not decompress
constexpr int kErrUnknownMethod = 1328; // a compression type the interface does not know

// The engine code of an error type of the interface (0 for none).
int MapCabError(int type) noexcept;

class ZevCabArchive final : public ZevArchiveBase {
public:
    static constexpr std::uint32_t kClassId = 0x4342; // this reader's own identifier
    static constexpr std::uint64_t kMemoryLimit = 16u << 20;

    explicit ZevCabArchive(ZevObject *owner);
    ~ZevCabArchive() override;

    void *QueryInterface(std::uint32_t id) override;
    std::uint32_t GetType() override { return 2; }
    // Tests the stream for a cabinet (1001 when it holds none), then lists the files of the set:
    // operation 10 begins, steps once per file and ends with the mapped result of the walk. A
    // next cabinet missing beside the first is asked for through the split-archive listener.
    // 4 from a listener cancels; a walk that fails before listing anything throws its code.
    void Load(ZevArchiveContext *context) override;
    // Inside a sequential walk, the data of the file it stands on; otherwise one walk that stops
    // after the item (102 when no file of the set matches). The item's failure is thrown as its
    // mapped code.
    void OpenItemStream(ZevPtr<ZevStream> &out, ZevArchiveContext *context, ZevItem *item,
                        std::uint32_t bufferSetting) override;
    // One walk over the set: `callback` is called for every listed file with its data ready.
    void ReadSequentially(ZevArchiveContext *context, SequentialCallback callback, void *user,
                          std::uint32_t flags) override;

private:
    enum class Walk { List, Sequential, Single };
    static std::intptr_t notify(void *user, int type, cabinet::CabNotification &info);
    std::intptr_t onCopyFile(cabinet::CabNotification &info);
    std::intptr_t onCloseFile(cabinet::CabNotification &info);
    std::intptr_t onNextCabinet(cabinet::CabNotification &info);
    // Runs one copy in `walk` mode; false when the interface failed (its record tells why).
    bool copy(Walk walk, ZevArchiveContext *context);
    void ensureContext();
    ZevCabItem *listed(const cabinet::CabNotification &info) const;

    friend struct CabCallbackAccess;
    std::intptr_t addHandle(ZevPtr<ZevStream> stream);

    cabinet::CabContext *m_cab = nullptr;
    cabinet::CabError m_error;
    std::string m_name;   // the cabinet's file name, or a token for a stream without a name
    std::string m_folder; // its folder with the final "/", empty without a name
    bool m_named = false;
    std::map<std::intptr_t, ZevPtr<ZevStream>> m_handles;
    std::intptr_t m_nextHandle = 1;
    std::vector<ZevPtr<ZevCabItem>> m_items;
    std::uint32_t m_fileCount = 0;

    // The state of the walk in progress.
    Walk m_walk = Walk::List;
    ZevArchiveContext *m_context = nullptr;
    SequentialCallback m_callback = nullptr;
    void *m_user = nullptr;
    ZevCabItem *m_wanted = nullptr;
    ZevCabItem *m_current = nullptr;
    ZevPtr<ZevStream> m_data;
    int m_dataResult = 0;
    bool m_stopped = false;
    std::exception_ptr m_failure;
};

// A reader for a cabinet; the stream is attached and loaded by the caller.
ZevPtr<ZevArchiveBase> CreateCabReader(ZevObject *owner);

} // namespace zev::cab
