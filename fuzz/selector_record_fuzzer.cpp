// Fuzz target: the selector record reader over arbitrary bytes. A record it accepts must write
// back byte for byte, and the patterns it brings in are run through the matchers once.
#include "engine/selector.h"
#include "foundation/exception.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    using namespace zev;
    ZevPtr<ZevObject> object;
    CreateSelector(object);
    ZevSelector *selector = QuerySelector(object.get());
    const auto count = static_cast<std::uint32_t>(std::min<std::size_t>(size, 0xFFFFFFFFu));
    try {
        const std::uint32_t used = selector->ReadRecord(data, count);
        if (used > size)
            __builtin_trap();
        if (used > 2) { // a version-1 record: it must come back unchanged
            std::vector<std::uint8_t> out(selector->GetRecordSize());
            const std::uint32_t written =
                selector->WriteRecord(out.data(), static_cast<std::uint32_t>(out.size()));
            if (written != used || std::memcmp(out.data(), data, used) != 0)
                __builtin_trap();
        }
        ZevStat record;
        record.SetName(ZevString(u"Dir/Sub/File.Name.TXT"));
        record.SetSize(4096);
        record.SetAttributes(0x20);
        record.SetTime(kTimeLastWrite, ZevTime::FromUnixTime(1'600'000'000));
        selector->Accept(record);
        selector->MatchName(u"a.b.c");
    } catch (const ZevException &) {
        // Bad records end in an error code; nothing else may escape.
    }
    return 0;
}
