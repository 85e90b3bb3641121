// ZevSaveOptions: how a writable archive is saved (limits, wiping, the temporary folder), and
// the wiping of files the engine deletes.
#pragma once

#include "engine/archive_context.h"
#include "foundation/object.h"
#include "foundation/utf16_string.h"

#include <cstdint>

namespace zev {

class ZevSaveOptions : public ZevImpl<ZevObject> {
public:
    static constexpr std::uint32_t kInterfaceId = 5;
    static constexpr std::uint32_t kClassId = 105;

    ZevSaveOptions() { Reset(); }
    void *QueryInterface(std::uint32_t id) override;

    // 0 delete plainly, 1 overwrite once, 2 overwrite seven times; 104 otherwise.
    std::uint32_t GetWipeMode() const noexcept { return m_wipeMode; }
    void SetWipeMode(std::uint32_t mode);
    // The most entries (files and folders, plus one) a save may write (1011 beyond).
    std::uint64_t GetMaxItems() const noexcept { return m_maxItems; }
    void SetMaxItems(std::uint64_t value) noexcept { m_maxItems = value; }
    // Where the new archive is made when the archive's own folder cannot take it; a path that
    // names no existing folder (or null) means the system's temporary folder.
    const ZevString &GetTempFolder() const noexcept { return m_tempFolder; }
    void SetTempFolder(const char16_t *path);
    // Decode every entry of the new archive and check it before it replaces the old one.
    bool GetTestResult() const noexcept { return m_test; }
    void SetTestResult(bool test) noexcept { m_test = test; }
    // Compressing threads (0: one per core).
    unsigned GetThreads() const noexcept { return m_threads; }
    void SetThreads(unsigned threads) noexcept { m_threads = threads; }
    // Restores every default.
    void Reset();

private:
    std::uint32_t m_wipeMode = 0;
    std::uint64_t m_maxItems = 0xFFFFFFFF;
    ZevString m_tempFolder;
    bool m_test = false;
    unsigned m_threads = 0;
};

// Wipes `path` as `mode` asks (0 plain delete, 1 one pass of one random byte value, 2 seven
// passes: 0x00 three times, 0xFF three times, 0xF6), then removes it; a folder is wiped file by
// file and removed. Notifies 7 per file (begin with passes x size, progress per 32 KB chunk,
// end) and 24 per folder; 4 from a listener throws 4. False when something could not be wiped
// or removed.
bool WipePath(ZevArchiveContext *context, ZevObject *source, const char16_t *path,
              std::uint32_t mode);
// Overwrites the file open on `fd` (`size` bytes) as WipePath does, without removing it;
// `name` is the text of the notifications.
bool WipeDescriptor(ZevArchiveContext *context, ZevObject *source, int fd, std::uint64_t size,
                    const char16_t *name, std::uint32_t mode);

} // namespace zev
