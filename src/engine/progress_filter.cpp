// The progress filter: begin, progress and end reports around an item's transfer.
#include "engine/progress_filter.h"

namespace zev {

ZevProgressFilter::ZevProgressFilter(ZevArchiveContext *context, ZevObject *archive)
    : m_context(context), m_archive(archive)
{
}

void ZevProgressFilter::AttachProgress(ZevStream *inner, ZevObject *item, std::int32_t operation,
                                       std::uint64_t total)
{
    Close();
    m_inner = inner;
    m_item = item;
    m_operation = operation;
    m_total = total;
    m_done = 0;
    m_beginPending = true;
    m_ended = false;
}

void ZevProgressFilter::finish(std::int32_t result) noexcept
{
    // The end report is the last word on the item: its answer is not acted on here (a cancel
    // reaches the engine at its next notification), and a failing listener must not hide the
    // error being reported.
    try {
        if (m_context) {
            if (m_beginPending)
                m_context->NotifyBegin(m_archive.get(), m_item.get(), m_operation, nullptr,
                                       m_total);
            m_context->NotifyEnd(m_archive.get(), m_item.get(), m_operation, nullptr, result);
        }
    } catch (...) {
    }
    m_done = 0;
    m_beginPending = true;
    // The item's report is complete: a Close that follows a failed transfer must not report
    // the item a second time, as a success. A later transfer starts a new report.
    m_ended = true;
}

template <class Transfer> std::uint32_t ZevProgressFilter::report(Transfer &&transfer)
{
    if (!m_context)
        return transfer();
    if (m_beginPending) {
        m_beginPending = false;
        m_ended = false;
        if (m_context->NotifyBegin(m_archive.get(), m_item.get(), m_operation, nullptr, m_total) ==
            kAnswerCancel) {
            finish(err::kCancelled);
            throw ZevException(err::kCancelled);
        }
    }
    std::uint32_t moved = 0;
    try {
        moved = transfer();
    } catch (const ZevException &e) {
        finish(e.code);
        throw;
    } catch (...) {
        finish(err::kUnexpected);
        throw;
    }
    if (moved != 0) {
        m_done += moved;
        if (m_context->NotifyProgress(m_archive.get(), m_item.get(), m_operation, nullptr, m_done,
                                      m_total) == kAnswerCancel) {
            finish(err::kCancelled);
            throw ZevException(err::kCancelled);
        }
    }
    return moved;
}

std::uint32_t ZevProgressFilter::Read(void *buffer, std::uint32_t count)
{
    ZevStream &inner = RequireInner();
    if (!buffer || count == 0)
        throw ZevException(err::kBadArgument);
    return report([&] { return inner.Read(buffer, count); });
}

std::uint32_t ZevProgressFilter::Write(const void *buffer, std::uint32_t count)
{
    if (count == 0)
        return 0;
    if (!buffer)
        throw ZevException(err::kBadArgument);
    ZevStream &inner = RequireInner();
    return report([&] { return inner.Write(buffer, count); });
}

void ZevProgressFilter::Close()
{
    if (!m_ended)
        finish(err::kOk);
    m_ended = true;
    ZevFilter::Close();
}

ZevPtr<ZevProgressFilter> CreateProgressFilter(ZevArchiveContext *context, ZevObject *archive)
{
    return ZevMake<ZevProgressFilter>(context, archive);
}

} // namespace zev
