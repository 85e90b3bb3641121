// Helpers of the ZIP tests.
#include "zip/zip_test_util.h"

#include "codecs/crc32.h"
#include "io/file_system.h"
#include "io/filter.h"

#include <cstring>

#include <zlib.h>

namespace zev::ziptest {

namespace fs = std::filesystem;

std::uint32_t crcOf(const Bytes &bytes)
{
    // Checksums the whole buffer starting from 0, so an empty buffer gives the CRC of no data.
    return Crc32(0, bytes.data(), bytes.size());
}

Bytes ZipBuilder::build() const
{
    // Output begins with the prefix. When adjustOffsets is false, base is the prefix size, so
    // offsets count from after it; e.g. with a 10-byte prefix the first local header is at offset
    // 10, or 0 without adjusting.
    Bytes out = prefix;
    const std::uint64_t base = adjustOffsets ? 0 : prefix.size();
    std::vector<std::uint64_t> offsets;
    for (const Entry &e : entries) {
        offsets.push_back(out.size() - base);
        // `data` is the plaintext only when neither `uncompressed` nor `uncompressedSize` is set;
        // otherwise `uncompressed` is used, even when empty. A stored entry made by add() thus
        // gets its CRC and size from its own bytes.
        const Bytes &plain =
            e.uncompressed.empty() && e.uncompressedSize < 0 ? e.data : e.uncompressed;
        // A negative `crc` means compute it; any value of 0 or more is written as given, so tests
        // can plant a wrong CRC.
        const std::uint32_t crc = e.crc >= 0 ? static_cast<std::uint32_t>(e.crc) : crcOf(plain);
        const std::uint64_t usize =
            e.uncompressedSize >= 0 ? static_cast<std::uint64_t>(e.uncompressedSize) : plain.size();
        const std::string &localName = e.localName.empty() ? e.name : e.localName;
        put32(out, 0x04034B50);
        // Each local override falls back to the central value while it is negative, so a test can
        // make just one of the two headers disagree.
        put16(out, e.localVersionNeeded >= 0 ? e.localVersionNeeded : e.versionNeeded);
        put16(out, e.localFlags >= 0 ? e.localFlags : e.flags);
        put16(out, e.localMethod >= 0 ? e.localMethod : e.method);
        put32(out, e.dosDateTime);
        put32(out, crc);
        // Local sizes stay 32-bit even when zip64 is set; the compressed size defaults to the
        // stored bytes.
        put32(out, e.localCompressedSize >= 0 ? static_cast<std::uint32_t>(e.localCompressedSize)
                                              : static_cast<std::uint32_t>(e.data.size()));
        put32(out, static_cast<std::uint32_t>(usize));
        // The local header uses `localName` and its length; the central header below always uses
        // `name`.
        put16(out, static_cast<std::uint32_t>(localName.size()));
        put16(out, static_cast<std::uint32_t>(e.localExtra.size()));
        append(out, localName);
        append(out, e.localExtra);
        append(out, e.data);
    }
    const std::uint64_t directoryOffset = out.size() - base;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const Entry &e = entries[i];
        // Recomputed exactly as in the first loop, so both headers agree unless an override says
        // otherwise.
        const Bytes &plain =
            e.uncompressed.empty() && e.uncompressedSize < 0 ? e.data : e.uncompressed;
        const std::uint32_t crc = e.crc >= 0 ? static_cast<std::uint32_t>(e.crc) : crcOf(plain);
        const std::uint64_t usize =
            e.uncompressedSize >= 0 ? static_cast<std::uint64_t>(e.uncompressedSize) : plain.size();
        Bytes extra = e.centralExtra;
        // Under zip64 every entry, whatever its size, gets extra field 1 holding uncompressed
        // size, compressed size and local offset in that order. It goes before any centralExtra,
        // and the matching 32-bit fields become 0xFFFFFFFF.
        if (zip64) {
            Bytes z;
            put64(z, usize);
            put64(z, e.data.size());
            put64(z, offsets[i]);
            extra = extraField(1, z);
            append(extra, e.centralExtra);
        }
        put32(out, 0x02014B50);
        put16(out, e.versionMadeBy);
        put16(out, e.versionNeeded);
        put16(out, e.flags);
        put16(out, e.method);
        put32(out, e.dosDateTime);
        put32(out, crc);
        put32(out, zip64 ? 0xFFFFFFFF : static_cast<std::uint32_t>(e.data.size()));
        put32(out, zip64 ? 0xFFFFFFFF : static_cast<std::uint32_t>(usize));
        put16(out, static_cast<std::uint32_t>(e.name.size()));
        put16(out, static_cast<std::uint32_t>(extra.size()));
        put16(out, static_cast<std::uint32_t>(e.comment.size()));
        put16(out, 0);
        put16(out, e.internalAttributes);
        put32(out, e.externalAttributes);
        put32(out, zip64 ? 0xFFFFFFFF : static_cast<std::uint32_t>(offsets[i]));
        append(out, e.name);
        append(out, extra);
        append(out, e.comment);
    }
    // With writeEnd false the archive stops after the central directory, with no end records.
    if (!writeEnd)
        return out;
    const std::uint64_t directorySize = out.size() - base - directoryOffset;
    // totalOverride lets the end records claim an entry count different from the entries actually
    // written.
    const std::uint64_t total =
        totalOverride >= 0 ? static_cast<std::uint64_t>(totalOverride) : entries.size();
    if (zip64) {
        // Where the ZIP64 end record starts; the locator after it points back here. The 44 is the
        // record's length after its own size field.
        const std::uint64_t recordOffset = out.size() - base;
        put32(out, 0x06064B50);
        put64(out, 44);
        put16(out, 0x2D);
        put16(out, 0x2D);
        put32(out, 0);
        put32(out, 0);
        put64(out, total);
        put64(out, total);
        put64(out, directorySize);
        put64(out, directoryOffset);
        put32(out, 0x07064B50);
        put32(out, 0);
        put64(out, recordOffset);
        put32(out, 1);
    }
    put32(out, 0x06054B50);
    put16(out, 0);
    put16(out, 0);
    // Under zip64 the classic end record carries only the all-ones markers, sending readers to the
    // ZIP64 record.
    put16(out, zip64 ? 0xFFFF : static_cast<std::uint32_t>(total));
    put16(out, zip64 ? 0xFFFF : static_cast<std::uint32_t>(total));
    put32(out, zip64 ? 0xFFFFFFFF : static_cast<std::uint32_t>(directorySize));
    put32(out, zip64 ? 0xFFFFFFFF : static_cast<std::uint32_t>(directoryOffset));
    put16(out, static_cast<std::uint32_t>(comment.size()));
    append(out, comment);
    return out;
}

Bytes deflateRaw(const Bytes &plain)
{
    z_stream z{};
    // Negative window bits give raw deflate with no zlib header or trailer, as ZIP method 8 stores
    // it. The bound plus slack lets one Z_FINISH call finish in a single pass.
    deflateInit2(&z, 9, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
    Bytes out(deflateBound(&z, plain.size()) + 16);
    z.next_in = const_cast<Bytef *>(plain.data());
    z.avail_in = static_cast<uInt>(plain.size());
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

Entry &addDeflated(ZipBuilder &zip, const std::string &name, const Bytes &plain)
{
    Entry e;
    e.name = name;
    // Setting `uncompressed` makes build() take the CRC and size from the plaintext, not from the
    // compressed bytes.
    e.method = 8;
    e.data = deflateRaw(plain);
    e.uncompressed = plain;
    zip.entries.push_back(e);
    // The returned reference points into `entries` and stays valid only until another entry is
    // added.
    return zip.entries.back();
}

namespace {

class ChunkedStream final : public ZevFilter {
public:
    ChunkedStream(ZevStream *inner, std::uint32_t chunk) : ZevFilter(inner), m_chunk(chunk) {}
    std::uint32_t Read(void *buffer, std::uint32_t count) override
    {
        // Each read is capped at m_chunk bytes, so readers must cope with short reads.
        return ZevFilter::Read(buffer, std::min(count, m_chunk));
    }
    void CopyTo(ZevStream *target, std::uint64_t size, std::uint64_t *bytesRead,
                std::uint64_t *bytesWritten) override
    {
        // Copies go through this object so the chunk limit applies to them as well.
        CopyStream(*this, target, size, bytesRead, bytesWritten);
    }

private:
    std::uint32_t m_chunk;
};

} // namespace

ZevPtr<ZevStream> chunkedStream(ZevStream *inner, std::uint32_t chunk)
{
    return ZevPtr<ZevStream>(ZevMake<ChunkedStream>(inner, chunk).get());
}

std::int32_t Recorder::OnEnd(ZevObject *, ZevObject *, std::int32_t operation, const char16_t *text,
                             std::int32_t result)
{
    // Every end is kept as an (operation, result) pair for count().
    events.emplace_back(operation, result);
    const std::string name = text ? ZevString(text).Utf8() : std::string();
    // Item results are keyed by text; a later result for the same name replaces the earlier.
    if ((operation & 0xFFFF) == 13)
        results[name] = result;
    // Only these three operations keep a text, as "operation name result".
    if (operation == op::kNameChanged || operation == op::kNewerVersion ||
        operation == op::kCrcCheck)
        eventTexts.push_back(std::to_string(operation) + " " + name + " " + std::to_string(result));
    return 0;
}

int Recorder::count(std::int32_t operation, std::int32_t result) const
{
    int n = 0;
    for (const auto &[op, res] : events)
        n += op == operation && res == result;
    return n;
}

std::int32_t Recorder::resultOf(const std::string &file) const
{
    // Matches by suffix in map order, so "a.txt" also matches "dir/ba.txt", and the alphabetically
    // first match wins.
    for (const auto &[path, result] : results) {
        if (path.size() >= file.size() &&
            path.compare(path.size() - file.size(), file.size(), file) == 0)
            return result;
    }
    return -1;
}

std::int32_t FixedPassword::GetPassword(ZevObject *, const char16_t *, std::int32_t, std::int32_t,
                                        std::int32_t attempt, ZevBuffer &password, void *)
{
    // Counts every request, including those answered with skip.
    ++asked;
    // Only the first attempt for an item gets the password, so a wrong one is not retried
    // endlessly.
    if (m_password.empty() || attempt > 0)
        return kAnswerSkip;
    password.Assign(m_password.data(), static_cast<std::uint32_t>(m_password.size()));
    return kAnswerContinue;
}

Opened::Opened(const std::string &password)
{
    // The recorder always listens; with an empty password no password listener is set at all.
    context->AddProgressListener(recorder.get());
    if (!password.empty()) {
        auto listener = ZevMake<FixedPassword>(password);
        context->SetPasswordListener(listener.get());
    }
}

void Opened::open(const Bytes &bytes, std::uint32_t type, std::uint32_t chunk)
{
    ZevPtr<ZevStream> stream(CreateMemoryStream(bytes).get());
    // A chunk of 0 leaves the memory stream unwrapped.
    if (chunk)
        stream = chunkedStream(stream.get(), chunk);
    handle = OpenArchive(root.get(), context.get(), u"memory.zip", type, stream.get());
}

void Opened::openFile(const fs::path &path, std::uint32_t type)
{
    handle =
        OpenArchive(root.get(), context.get(), ZevString::FromUtf8(path.string()).c_str(), type);
}

zip::ZevZipArchive &Opened::zip()
{
    // Throws when the opened reader does not answer to the ZIP archive class.
    auto *archive = static_cast<zip::ZevZipArchive *>(
        handle->GetReader()->QueryInterface(zip::ZevZipArchive::kClassId));
    if (!archive)
        throw ZevException(err::kNullObject);
    return *archive;
}

std::vector<std::string> Opened::names()
{
    std::vector<std::string> out;
    ZevPtr<ZevItemEnumerator> items;
    handle->Enumerate(items, item_kind::kAll, true, 0x1001);
    while (items->HasNext()) {
        ZevString name;
        items->Next()->GetName(name, 0, true);
        out.push_back(name.Utf8());
    }
    return out;
}

std::uint32_t Opened::extract(const fs::path &dir, std::uint32_t flags)
{
    // An empty folder runs a test-only pass over all items, with kTestOnly added to the given
    // flags.
    if (dir.empty())
        return handle->Extract(context.get(), u"*", nullptr, nullptr, nullptr, nullptr,
                               flags | extract_flag::kTestOnly);
    return handle->Extract(context.get(), u"*", ZevString::FromUtf8(dir.string()).c_str(), nullptr,
                           nullptr, nullptr, flags);
}

std::map<std::string, Bytes> filesBelow(const fs::path &dir)
{
    std::map<std::string, Bytes> out;
    for (const auto &entry : fs::recursive_directory_iterator(dir)) {
        if (entry.is_regular_file())
            out[fs::relative(entry.path(), dir).string()] = test::readFile(entry.path());
    }
    return out;
}

} // namespace zev::ziptest
