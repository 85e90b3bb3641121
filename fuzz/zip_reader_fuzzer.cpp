// Fuzz target of the ZIP readers: the input is opened as an archive (directory or scan reader,
// as detection decides) and every entry is test-extracted; a password listener offers one fixed
// password per entry, then skips. Any outcome but an engine error code is a bug.
#include "engine/archive_context.h"
#include "engine/extract.h"
#include "formats/archive_open.h"
#include "foundation/exception.h"
#include "io/memory_stream.h"

#include <cstddef>
#include <cstdint>

namespace {

class OnePassword final : public zev::ZevImpl<zev::ZevPasswordListener> {
public:
    std::int32_t GetPassword(zev::ZevObject *, const char16_t *, std::int32_t, std::int32_t,
                             std::int32_t attempt, zev::ZevBuffer &password, void *) override
    {
        if (attempt > 0)
            return zev::kAnswerSkip;
        password.Assign("password", 8);
        return zev::kAnswerContinue;
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    using namespace zev;
    try {
        ZevPtr<ZevRootObject> root = CreateRootObject(0, u"fuzz");
        ZevPtr<ZevArchiveContext> context = CreateArchiveContext(root.get());
        ZevPtr<OnePassword> listener = ZevMake<OnePassword>();
        context->SetPasswordListener(listener.get());
        ZevPtr<ZevMemoryStream> stream = CreateMemoryStream(data, size);
        ZevPtr<ZevArchiveHandle> archive =
            OpenArchive(root.get(), context.get(), u"fuzz.zip", 255, stream.get());
        archive->Extract(context.get(), u"*", nullptr, nullptr, nullptr, nullptr,
                         extract_flag::kKeepFolders | extract_flag::kRecursive |
                             extract_flag::kTestOnly);
    } catch (const ZevException &) {
        // Bad input ends in an error code.
    }
    return 0;
}
