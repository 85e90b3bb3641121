// Fuzz target: ZIP archives written by the writer read back by the reader.
//
// Input layout: byte 0 chooses the output (bit 0: forward-only, so entries go through the
// temporary store) and the password (bit 1: traditional encryption for the entries that ask for
// it); then entries, each a 3-byte head and its data: head byte 0 the method (% 5 of 0, 8, 9, 10,
// 12) and level (/ 5 % 9 + 1); head byte 1 flags (bit 0 folder, bit 1 one-pass source, bit 2
// encrypted, bit 3 expand the data by repeating it, bits 4-7 a name variant); head byte 2 the
// data length (taken from what follows, the rest of the input for 255). At most 64 entries.
//
// Checks, aborting on any failure: the archive opens, holds exactly the entries written under
// their names, and every file entry decodes to its data with a matching CRC.
#include "engine/archive_context.h"
#include "formats/archive_open.h"
#include "io/filter.h"
#include "io/memory_stream.h"
#include "zip/zip_writer.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;
using namespace zev;

[[noreturn]] void failure(const char *what, const std::string &name = "")
{
    std::fprintf(stderr, "zip round trip: %s %s\n", what, name.c_str());
    std::abort();
}

class ForwardOnly final : public ZevFilter {
public:
    explicit ForwardOnly(ZevStream *inner) : ZevFilter(inner) {}
    std::uint32_t GetCapabilities(ZevStat *record) override
    {
        return RequireInner().GetCapabilities(record) &
               ~(cap::kSeekable | cap::kTell | cap::kReopenable | cap::kReadable);
    }
};

class OneWay final : public ZevFilter {
public:
    explicit OneWay(ZevStream *inner) : ZevFilter(inner) {}
    std::uint32_t GetCapabilities(ZevStat *record) override
    {
        return RequireInner().GetCapabilities(record) & ~(cap::kSeekable | cap::kReopenable);
    }
};

class Password final : public ZevImpl<ZevPasswordListener> {
public:
    std::int32_t GetPassword(ZevObject *, const char16_t *, std::int32_t, std::int32_t,
                             std::int32_t attempt, ZevBuffer &password, void *) override
    {
        if (attempt > 0)
            return kAnswerSkip;
        password.Assign("fuzz", 4);
        return 0;
    }
};

// Aborts on a failed CRC check.
class CrcWatch final : public ZevImpl<ZevProgressListener> {
public:
    std::int32_t OnBegin(ZevObject *, ZevObject *, std::int32_t, const char16_t *,
                         std::uint64_t) override
    {
        return 0;
    }
    std::int32_t OnProgress(ZevObject *, ZevObject *, std::int32_t, const char16_t *, std::uint64_t,
                            std::uint64_t) override
    {
        return 0;
    }
    std::int32_t OnEnd(ZevObject *, ZevObject *, std::int32_t operation, const char16_t *,
                       std::int32_t result) override
    {
        if ((operation & 0xFFFF) == op::kCrcCheck && result != 0)
            failure("a CRC check failed");
        return 0;
    }
};

const char *const kNames[16] = {
    "a",   "b.txt",       "dir/c", "Ölfässer", "日本",      "x/y/z.bin", "e e", "f.f.f",
    "g-€", "h_long_name", "i/",    "j.J",      "k/l/m/n/o", "p",         "q+r", "s"};

struct Expected {
    Bytes data;
    bool folder;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size == 0)
        return 0;
    const bool forward = data[0] & 1;
    const bool passwords = data[0] & 2;
    auto root = CreateRootObject(0, u"fuzz");
    auto context = CreateArchiveContext(root.get());
    auto password = ZevMake<Password>();
    if (passwords)
        context->SetPasswordListener(password.get());
    auto out = CreateMemoryStream();
    auto writer = ZevMake<zip::ZevZipWriter>(context.get(), root.get());
    if (forward)
        writer->Begin(ZevMake<ForwardOnly>(out.get()).get());
    else
        writer->Begin(out.get());

    static const std::uint16_t kMethods[5] = {0, 8, 9, 10, 12};
    std::map<std::string, Expected> expected;
    std::size_t pos = 1;
    for (int index = 0; index < 64 && pos + 3 <= size; ++index) {
        const std::uint8_t head0 = data[pos], head1 = data[pos + 1], head2 = data[pos + 2];
        pos += 3;
        std::size_t length = head2 == 255 ? size - pos : std::min<std::size_t>(head2, size - pos);
        Bytes bytes(data + pos, data + pos + length);
        pos += length;
        if ((head1 & 8) && !bytes.empty()) {
            const std::size_t unit = bytes.size();
            while (bytes.size() < 100000)
                bytes.push_back(static_cast<std::uint8_t>(bytes[bytes.size() % unit] + 1));
        }
        const bool folder = head1 & 1;
        std::string name = std::to_string(index) + kNames[head1 >> 4];
        if (name.back() == '/')
            name.pop_back();
        zip::ZipEntrySettings settings;
        settings.method = kMethods[head0 % 5];
        settings.level = head0 / 5 % 9 + 1;
        settings.encryption = (head1 & 4) ? 1 : 0;
        ZevStat record;
        record.SetMask(0);
        record.SetName(ZevString::FromUtf8(name + (folder ? "/" : "")));
        record.SetSize(bytes.size());
        record.SetTime(kTimeLastWrite, ZevTime::FromUnixTime(1600000000 + index));
        ZevPtr<ZevStream> source(CreateMemoryStream(bytes).get());
        if (head1 & 2)
            source = ZevPtr<ZevStream>(ZevMake<OneWay>(source.get()).get());
        writer->AddEntry(record, folder ? nullptr : source.get(), settings);
        expected[name + (folder ? "/" : "")] = {folder ? Bytes() : bytes, folder};
    }
    writer->WriteDirectory(false);

    auto watch = ZevMake<CrcWatch>();
    context->AddProgressListener(watch.get());
    ZevPtr<ZevStream> in(CreateMemoryStream(out->Bytes()).get());
    ZevPtr<ZevArchiveHandle> archive;
    try {
        archive = OpenArchive(root.get(), context.get(), u"fuzz.zip", 0, in.get());
    } catch (const ZevException &) {
        if (!expected.empty())
            failure("the written archive does not open");
        return 0;
    }
    ZevPtr<ZevItemEnumerator> items;
    archive->Enumerate(items, item_kind::kAll, true, 0);
    std::size_t seen = 0;
    while (items->HasNext()) {
        ZevItem *item = items->Next();
        if (item->GetProperties() & item_prop::kImplicit)
            continue;
        ZevString full;
        item->GetName(full, 0, true);
        const std::string name = full.Utf8();
        auto it = expected.find(name);
        if (it == expected.end())
            failure("an unexpected entry", name);
        ++seen;
        if (it->second.folder)
            continue;
        auto sink = CreateMemoryStream();
        archive->ExtractItemTo(context.get(), item, sink.get(), 0x4);
        if (sink->Bytes() != it->second.data)
            failure("an entry decodes to other data", name);
    }
    if (seen != expected.size())
        failure("entries are missing");
    return 0;
}
