// Fuzz target: uuencoded, xxencoded and base64 texts written by the section writer read back by
// the reader.
//
// Input layout: byte 0 chooses the sections (% 3: uuencode, xxencode, base64); then entries, each
// a 3-byte head and its data: head byte 0 the Unix mode bits (with the high bit, no mode at all);
// head byte 1 a name variant (% 16, some holding line ends, which the writer must refuse, and
// bits 4-5 pick reads of 1, 7, 4096 or all bytes from the source); head byte 2 the data length
// (taken from what follows, the rest of the input for 255). At most 64 entries.
//
// Checks, aborting on any failure: an entry is refused only for a name with a line end, and then
// leaves the text as it was; the text opens with exactly the sections written, in order, under
// their names and permission bits, and each decodes to its data.
#include "engine/archive_context.h"
#include "formats/archive_open.h"
#include "formats/text_encodings/encoded_writer.h"
#include "io/filter.h"
#include "io/memory_stream.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;
using namespace zev;

[[noreturn]] void failure(const char *what, const std::string &name = "")
{
    std::fprintf(stderr, "encoded round trip: %s %s\n", what, name.c_str());
    std::abort();
}

// A source that gives at most `chunk` bytes a read.
class Trickle final : public ZevFilter {
public:
    Trickle(ZevStream *inner, std::uint32_t chunk) : ZevFilter(inner), m_chunk(chunk) {}
    std::uint32_t Read(void *buffer, std::uint32_t count) override
    {
        return ZevFilter::Read(buffer, std::min(count, m_chunk));
    }

private:
    std::uint32_t m_chunk;
};

const char *const kNames[16] = {"a",     "b.txt",  "dir/c",  "Ölfässer",   "日本", "e e",
                                "f\tg",  "h\x1bj", "bad\nk", "bad\rl",     "m/",   "n/o/p",
                                "q end", "€",      "=====",  "begin 644 x"};

struct Expected {
    std::string name;
    std::uint32_t mode;
    Bytes data;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size == 0)
        return 0;
    const int kind = data[0] % 3;
    auto root = CreateRootObject(0, u"fuzz");
    auto context = CreateArchiveContext(root.get());
    auto out = CreateMemoryStream();
    ZevPtr<ZevArchiveWriter> writer =
        kind == 2 ? text_encodings::CreateBase64ArchiveWriter(context.get(), root.get())
                  : text_encodings::CreateEncodedArchiveWriter(kind == 1 ? 12 : 11, context.get(),
                                                               root.get());
    writer->BeginArchive(out.get());

    static const std::uint32_t kChunks[4] = {1, 7, 4096, 0xFFFFFFFF};
    std::vector<Expected> expected;
    std::size_t pos = 1;
    for (int index = 0; index < 64 && pos + 3 <= size; ++index) {
        const std::uint8_t head0 = data[pos], head1 = data[pos + 1], head2 = data[pos + 2];
        pos += 3;
        const std::size_t length =
            head2 == 255 ? size - pos : std::min<std::size_t>(head2, size - pos);
        Bytes bytes(data + pos, data + pos + length);
        pos += length;
        const std::string stored = std::to_string(index) + kNames[head1 % 16];
        std::string base = stored;
        while (!base.empty() && base.back() == '/')
            base.pop_back();
        base = base.substr(base.rfind('/') == std::string::npos ? 0 : base.rfind('/') + 1);
        const std::uint32_t mode = (head0 & 0x80) ? 0 : 0100000u | ((head0 * 0x49u) & 07777);
        ZevStat record;
        record.SetMask(0);
        record.SetName(ZevString::FromUtf8(stored));
        record.SetAttributes(mode << 16);
        record.SetSize(bytes.size());
        ZevPtr<ZevStream> source(CreateMemoryStream(bytes).get());
        source = ZevPtr<ZevStream>(ZevMake<Trickle>(source.get(), kChunks[(head1 >> 4) & 3]).get());
        const Bytes before = out->Bytes();
        const bool refused = base.find_first_of("\r\n") != std::string::npos;
        const bool folder = stored.back() == '/';
        try {
            writer->AddNewEntry(record, source.get(), ZevEntrySettings{});
        } catch (const ZevException &e) {
            if (!refused)
                failure("an entry was refused", stored);
            if (out->Bytes() != before)
                failure("a refused entry left text behind", stored);
            continue;
        }
        if (refused)
            failure("a name with a line end was written", stored);
        if (folder)
            continue;
        expected.push_back({base, mode == 0 ? 0644u : mode & 0777, bytes});
    }
    try {
        writer->FinishArchive();
    } catch (const ZevException &e) {
        if (!expected.empty() || e.code != 1012)
            failure("finishing failed");
        return 0;
    }

    ZevPtr<ZevStream> in(CreateMemoryStream(out->Bytes()).get());
    ZevPtr<ZevArchiveHandle> archive;
    try {
        archive =
            OpenArchive(root.get(), context.get(), u"fuzz.uue", kind == 1 ? 12 : 11, in.get());
    } catch (const ZevException &) {
        failure("the written text does not open");
    }
    struct Found {
        std::uint64_t offset;
        ZevItem *item;
    };
    std::vector<Found> found;
    ZevPtr<ZevItemEnumerator> items;
    archive->Enumerate(items, item_kind::kFiles, true, 0);
    while (items->HasNext()) {
        ZevItem *item = items->Next();
        found.push_back({item->GetLocationOffset(), item});
    }
    if (found.size() != expected.size())
        failure("sections are missing or extra");
    std::sort(found.begin(), found.end(),
              [](const Found &a, const Found &b) { return a.offset < b.offset; });
    for (std::size_t i = 0; i < found.size(); ++i) {
        ZevItem *item = found[i].item;
        const Expected &want = expected[i];
        ZevString name;
        item->GetName(name, 0, false);
        if (!(item->GetProperties() & item_prop::kRenamed) && name.Utf8() != want.name)
            failure("a section has another name", want.name);
        if (((item->GetAttributes() >> 16) & 07777) != want.mode)
            failure("a section has another mode", want.name);
        auto sink = CreateMemoryStream();
        archive->ExtractItemTo(context.get(), item, sink.get(), 0x4);
        if (sink->Bytes() != want.data)
            failure("a section decodes to other data", want.name);
    }
    return 0;
}
