// Fuzz target of split-archive reading: the input's first byte gives a part count (1 to 8), the
// next bytes where the parts end; the rest is cut there into name.z01 … name.zip held in memory,
// opened as one archive through the volume stream and test-extracted. A split-archive listener
// names another (empty) folder once, then declines. Any outcome but an engine error code is a
// bug.
#include "engine/archive_context.h"
#include "engine/extract.h"
#include "formats/archive_open.h"
#include "foundation/exception.h"
#include "io/memory_stream.h"
#include "zip/zip_volume_stream.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace {

class OtherFolderOnce final : public zev::ZevImpl<zev::ZevSplitArchiveListener> {
public:
    std::int32_t AskForVolume(std::uint32_t, bool, const char16_t *,
                              zev::ZevString &location) override
    {
        if (m_asked++ > 0)
            return zev::kAnswerNo;
        location = zev::ZevString(u"elsewhere");
        return 0;
    }
    std::int32_t OnDiskEvent(std::int32_t) override { return 3; }
    std::int32_t AskReuseDisk(std::int32_t, std::int32_t) override { return 3; }

private:
    int m_asked = 0;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    using namespace zev;
    if (size < 1)
        return 0;
    const std::size_t parts = 1 + data[0] % 8;
    if (size < 1 + 2 * (parts - 1))
        return 0;
    std::vector<std::size_t> cuts;
    for (std::size_t i = 0; i + 1 < parts; ++i)
        cuts.push_back(data[1 + 2 * i] | (data[2 + 2 * i] << 8));
    const std::uint8_t *body = data + 1 + 2 * (parts - 1);
    const std::size_t length = size - 1 - 2 * (parts - 1);
    for (auto &cut : cuts)
        cut = length ? cut % (length + 1) : 0;
    std::sort(cuts.begin(), cuts.end());
    cuts.push_back(length);
    std::map<std::u16string, std::vector<std::uint8_t>> files;
    std::size_t from = 0;
    for (std::size_t i = 0; i < parts; ++i) {
        std::u16string name = u"dir/f.zip";
        if (i + 1 < parts) {
            const std::string number = (i + 1 < 10 ? "z0" : "z") + std::to_string(i + 1);
            name = u"dir/f." + std::u16string(number.begin(), number.end());
        }
        files[name].assign(body + from, body + cuts[i]);
        from = cuts[i];
    }
    try {
        ZevPtr<ZevRootObject> root = CreateRootObject(0, u"fuzz");
        ZevPtr<ZevArchiveContext> context = CreateArchiveContext(root.get());
        ZevPtr<OtherFolderOnce> listener = ZevMake<OtherFolderOnce>();
        context->SetSplitArchiveListener(listener.get());
        auto opener = [&files](const std::u16string &path) -> ZevPtr<ZevStream> {
            const auto found = files.find(path);
            if (found == files.end())
                return nullptr;
            return ZevPtr<ZevStream>(
                CreateMemoryStream(found->second.data(), found->second.size()).get());
        };
        auto volumes = ZevMake<zip::ZevVolumeStream>(u"dir/f.zip", 0, 0, context.get(), opener);
        if (!volumes->FindEndRecords())
            return 0;
        ZevPtr<ZevArchiveHandle> archive =
            OpenArchive(root.get(), context.get(), u"dir/f.zip", 0, volumes.get());
        archive->Extract(context.get(), u"*", nullptr, nullptr, nullptr, nullptr,
                         extract_flag::kKeepFolders | extract_flag::kRecursive |
                             extract_flag::kTestOnly);
    } catch (const ZevException &) {
        // Bad input ends in an error code.
    }
    return 0;
}
