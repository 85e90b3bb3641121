// The verification interface of an archive: authenticity and signature reports after extraction.
#pragma once

#include "engine/archive_context.h"

#include <cstdint>

namespace zev {

class ZevArchiveVerification : public ZevObject {
public:
    static constexpr std::uint32_t kInterfaceId = 34;

    // 3: bit 0 the archive carries an authenticity record, bit 2 its directory is signed.
    virtual std::uint32_t GetVerificationState() = 0;
    // 4, 5: certificate operations of signed archives.
    virtual std::int32_t GetSignerCount() = 0;
    virtual std::int32_t GetSignerCertificate(std::int32_t index, ZevPtr<ZevObject> &out) = 0;
    // 6: reports the directory signature's verdicts to the context (only when signed).
    virtual void ReportSignatures(ZevArchiveContext *context) = 0;
    // 7, 8: signature records of the directory.
    virtual std::int32_t GetSignatureRecordCount() = 0;
    virtual std::int32_t GetSignatureRecord(std::int32_t index, ZevPtr<ZevObject> &out) = 0;
    // 9: reports the authenticity record's verdict (event 19) when the archive has one.
    virtual void ReportAuthenticity(ZevArchiveContext *context) = 0;
};

} // namespace zev
