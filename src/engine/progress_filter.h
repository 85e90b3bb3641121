// The progress filter: reports the bytes of one item passing through it to the archive context.
//
// Extraction attaches it in front of each output file (operation 5, the item's size as total),
// so the listeners see one OnBegin, one OnProgress per transfer and one OnEnd per item, also
// when the transfer fails or is cancelled.
#pragma once

#include "engine/archive_context.h"
#include "io/filter.h"

#include <cstdint>

namespace zev {

class ZevProgressFilter : public ZevFilter {
public:
    static constexpr std::uint32_t kClassId = 152;

    // Use CreateProgressFilter.
    ZevProgressFilter(ZevArchiveContext *context, ZevObject *archive);

    // Closes the filter (finishing a running report), then takes `inner` and `item`, stores the
    // operation code and the total, zeroes the bytes done and arms the begin report.
    void AttachProgress(ZevStream *inner, ZevObject *item, std::int32_t operation,
                        std::uint64_t total);

    // Both pass the transfer to the inner stream and report it. The first transfer after
    // AttachProgress sends OnBegin; every transfer that moved bytes sends OnProgress. A cancel
    // answer (4) or an exception of the inner stream first sends OnEnd with that code, then
    // throws it. Read: 201 without an inner stream, 104 for a null buffer or a count of 0.
    // Write: 0 bytes return 0 at once, 104 for a null buffer, 201 without an inner stream.
    std::uint32_t Read(void *buffer, std::uint32_t count) override;
    std::uint32_t Write(const void *buffer, std::uint32_t count) override;
    // Sends the end report (result 0) unless it was sent already, with a begin report first
    // when none was sent; then releases the inner stream.
    void Close() override;

    std::uint64_t Done() const noexcept { return m_done; }
    std::uint64_t Total() const noexcept { return m_total; }
    std::int32_t Operation() const noexcept { return m_operation; }

protected:
    std::uint32_t OwnClassId() const override { return kClassId; }

private:
    // Sends the end report with `result` (and the begin report before it when still pending),
    // then resets the count and arms the begin report again.
    void finish(std::int32_t result) noexcept;
    // Runs `transfer`, reporting as described at Read and Write.
    template <class Transfer> std::uint32_t report(Transfer &&transfer);

    ZevPtr<ZevArchiveContext> m_context;
    ZevPtr<ZevObject> m_archive;
    ZevPtr<ZevObject> m_item;
    std::int32_t m_operation = 2;
    std::uint64_t m_total = 0;
    std::uint64_t m_done = 0;
    bool m_beginPending = false;
    // No report is running: nothing attached yet, closed, or the end report of the last
    // transfer was sent because it failed.
    bool m_ended = true;
};

// A progress filter reporting to `context` (null: the filter only passes data through) with
// `archive` as the source object of its notifications.
ZevPtr<ZevProgressFilter> CreateProgressFilter(ZevArchiveContext *context, ZevObject *archive);

} // namespace zev
