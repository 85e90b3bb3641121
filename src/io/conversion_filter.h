// The text conversion filter: a writing filter that rewrites line ends on their way to a file.
//
// Extraction puts it in front of an output file when the user asks for line-end conversion.
// Mode 1 makes every line end CR LF, mode 2 CR, mode 3 LF; mode 0 passes bytes unchanged. A CR
// LF pair split across two writes is recognised through the last byte of the previous write.
// With the detect flag the first write is examined and binary data switches conversion off.
#pragma once

#include "io/filter.h"

#include <cstdint>
#include <vector>

namespace zev {

namespace conversion {
constexpr std::uint32_t kNone = 0;
constexpr std::uint32_t kToCrLf = 1;
constexpr std::uint32_t kToCr = 2;
constexpr std::uint32_t kToLf = 3;
} // namespace conversion

class ZevConversionFilter : public ZevFilter {
public:
    static constexpr std::uint32_t kClassId = 223;

    // Use CreateConversionFilter.
    ZevConversionFilter(ZevStream *inner, std::uint32_t mode, bool detect);

    // 207: the filter only writes.
    std::uint32_t Read(void *buffer, std::uint32_t count) override;
    // 201 when closed, 104 for a null buffer, 204 for a count of 0x3FFFFFFF or more. Returns
    // what the inner stream reports for the translated bytes it received (so a write can return
    // more, or fewer, bytes than it was given); the total written grows by that.
    std::uint32_t Write(const void *buffer, std::uint32_t count) override;
    // Only offset 0: origin current answers the total written; origin begin sets the total to
    // 0, puts the inner stream back where it stood when the filter was made and forgets the
    // last byte. Anything else is 206.
    std::uint64_t Seek(std::int64_t offset, int origin, std::int32_t volume) override;
    // A conversion filter over the inner stream's reopened copy, with the same mode, detect
    // flag, total and last byte; null when the inner stream cannot be reopened.
    void Reopen(ZevPtr<ZevStream> &out) override;
    // The inner stream's capabilities without 0x02, 0x10 and 0x20.
    std::uint32_t GetCapabilities(ZevStat *record) override;

    // The mode in force (0 once detection found binary data).
    std::uint32_t Mode() const noexcept { return m_mode; }
    std::uint64_t TotalWritten() const noexcept { return m_total; }

protected:
    std::uint32_t OwnClassId() const override { return kClassId; }

private:
    // Translates `count` bytes into m_work; returns the translated size.
    std::size_t Translate(const std::uint8_t *bytes, std::uint32_t count);

    std::uint64_t m_startPosition = 0;
    std::int32_t m_startVolume = 0;
    bool m_canRewind = false;
    std::uint32_t m_requestedMode;
    std::uint32_t m_mode;
    bool m_detect;
    std::uint64_t m_total = 0;
    // The last byte of the previous write (0: none, which is never CR).
    std::uint8_t m_last = 0;
    std::vector<std::uint8_t> m_work;
};

// A conversion filter over `inner` in `mode` (0 to 3; 4 counts as 1; anything else 104). Set
// `detect` when the item is not known to be text. 104 for a null inner stream.
ZevPtr<ZevConversionFilter> CreateConversionFilter(ZevStream *inner, std::uint32_t mode,
                                                   bool detect);

} // namespace zev
