// Single-file archives: gzip, bzip2, xz and zstd.
#include "formats/gzip_bzip2/single_file_archive.h"

#include "formats/gzip_bzip2/gzip_header.h"
#include "foundation/code_page.h"
#include "foundation/exception.h"
#include "io/window_stream.h"

#include <algorithm>
#include <cstring>
#include <string_view>

namespace zev {
namespace {

// One row per supported type: the method number the item reports, its name, the magic checked on
// load and the extension lists InnerName uses.
struct Kind {
    std::uint32_t type;
    std::uint32_t method;
    const char16_t *methodName;
    const std::uint8_t *magic;
    std::size_t magicSize;
    // Extensions that name the compressed file itself, and those that stand for ".tar.<ext>".
    std::initializer_list<std::u16string_view> plain;
    std::initializer_list<std::u16string_view> tar;
};

constexpr std::uint8_t kGzipMagic[] = {0x1F, 0x8B};
constexpr std::uint8_t kBzip2Magic[] = {'B', 'Z'};
constexpr std::uint8_t kXzMagic[] = {0xFD, '7', 'z', 'X', 'Z', 0x00};
constexpr std::uint8_t kZstdMagic[] = {0x28, 0xB5, 0x2F, 0xFD};

// A linear search over the four rows. An unknown type throws kBadArgument, which the constructor
// relies on to reject it.
const Kind &kindOf(std::uint32_t type)
{
    static const Kind kinds[] = {
        {single_type::kGzip, 8, u"Deflate", kGzipMagic, 2, {u"gz", u"gzip"}, {u"tgz"}},
        {single_type::kBzip2,
         12,
         u"BZip2",
         kBzip2Magic,
         2,
         {u"bz2", u"bz", u"bzip2"},
         {u"tbz2", u"tbz"}},
        {single_type::kXz, 14, u"XZ", kXzMagic, 6, {u"xz"}, {u"txz"}},
        {single_type::kZstd, 93, u"Zstandard", kZstdMagic, 4, {u"zst", u"zstd"}, {u"tzst"}},
    };
    for (const Kind &kind : kinds) {
        if (kind.type == type)
            return kind;
    }
    throw ZevException(err::kBadArgument);
}

// Only `a` is folded, and only ASCII A to Z. `b` must already be lowercase, as every extension in
// the table is, so ("GZ", "gz") matches while ("gz", "GZ") does not.
bool equalsIgnoringCase(std::u16string_view a, std::u16string_view b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char16_t x = a[i], y = b[i];
        if (x >= u'A' && x <= u'Z')
            x = static_cast<char16_t>(x + 32);
        if (x != y)
            return false;
    }
    return true;
}

} // namespace

void *ZevSingleFileItem::QueryInterface(std::uint32_t id)
{
    return id == kClassId ? static_cast<ZevItemBase *>(this) : ZevItemBase::QueryInterface(id);
}

const char16_t *ZevSingleFileItem::GetComment()
{
    return m_comment.Empty() ? nullptr : m_comment.c_str();
}

void ZevSingleFileItem::GetMethodName(ZevString &out)
{
    // Any method other than 8, 12 or 14 is reported as Zstandard.
    switch (m_method) {
    case 8:
        out = u"Deflate";
        break;
    case 12:
        out = u"BZip2";
        break;
    case 14:
        out = u"XZ";
        break;
    default:
        out = u"Zstandard";
        break;
    }
}

// For example, gzip and "C:\dir\backup.TGZ": the base is "backup.TGZ", "TGZ" matches the tar list,
// and the result is "backup.tar". A null path counts as empty.
ZevString InnerName(const char16_t *archivePath, std::uint32_t type)
{
    const Kind &kind = kindOf(type);
    std::u16string_view path(archivePath ? archivePath : u"");
    const std::size_t cut = path.find_last_of(u"/\\");
    const std::u16string_view base = cut == std::u16string_view::npos ? path : path.substr(cut + 1);
    // An empty base name comes from a null path or one ending in a separator.
    if (base.empty())
        return ZevString(type == single_type::kGzip ? u"gzip.out" : u".out");
    // Only the last dot counts: "a.tar.gz" has extension "gz" and gives "a.tar".
    const std::size_t dot = base.rfind(u'.');
    ZevString name;
    if (dot == std::u16string_view::npos) {
        name = ZevString(base);
        name.Append(u".out");
        return name;
    }
    const std::u16string_view extension = base.substr(dot + 1);
    for (std::u16string_view plain : kind.plain) {
        if (equalsIgnoringCase(extension, plain))
            return ZevString(base.substr(0, dot));
    }
    for (std::u16string_view tar : kind.tar) {
        if (equalsIgnoringCase(extension, tar)) {
            name = ZevString(base.substr(0, dot));
            name.Append(u".tar");
            return name;
        }
    }
    // An unknown extension is kept and ".out" is appended, so gzip "x.zip" gives "x.zip.out".
    name = ZevString(base);
    name.Append(u".out");
    return name;
}

ZevSingleFileArchive::ZevSingleFileArchive(ZevObject *owner, std::uint32_t type)
    : ZevArchiveBase(owner, archive_flag::kCaseSensitive), m_type(type)
{
    kindOf(type); // 104 for a type that is none of these
}

void *ZevSingleFileArchive::QueryInterface(std::uint32_t id)
{
    return id == kClassId ? static_cast<ZevArchive *>(this) : ZevArchiveBase::QueryInterface(id);
}

void ZevSingleFileArchive::Load(ZevArchiveContext *context)
{
    ZevStream *stream = Stream();
    if (!stream)
        throw ZevException(err::kNullObject);
    const Kind &kind = kindOf(m_type);
    if (context)
        CheckCancel(context->NotifyBegin(this, nullptr, op::kLoadDirectory, nullptr, 1));
    try {
        ZevStat file;
        file.SetMask(stat_mask::kAttributes | stat_mask::kLastWriteTime | stat_mask::kSize);
        stream->GetCapabilities(&file);
        // The archive size comes from seeking to the end. The stream is then rewound so that
        // header or magic reads start at byte 0.
        const std::uint64_t archiveSize = stream->Seek(0, kSeekEnd, kCurrentVolume);
        stream->Seek(0, kSeekBegin, kCurrentVolume);
        auto read = [&](std::uint8_t *out, std::uint32_t n) { return stream->Read(out, n); };

        auto item = ZevMake<ZevSingleFileItem>(kind.method);
        ZevString name = InnerName(file.GetName().c_str(), m_type);
        ZevTime modified = file.GetTime(kTimeLastWrite);
        std::uint64_t dataOffset = 0;
        if (m_type == single_type::kGzip) {
            const GzipHeader header = ReadGzipHeader(read);
            item->m_flags = header.flags;
            item->m_extraFlags = header.extraFlags;
            item->m_os = header.os;
            item->m_extra = header.extra;
            // A zero mtime means unknown. Values with the top bit set are also ignored, and the
            // file system's time stays.
            if (header.mtime != 0 && !(header.mtime & 0x80000000u))
                modified = ZevTime::FromUnixTime(header.mtime);
            if (!header.name.empty()) {
                // A stored name is a name, not a path: only its last component counts.
                ZevString stored(header.name.c_str(), text::kCodePageAnsi);
                const std::int32_t slash = stored.FindLastOf(u"/\\");
                // A name like "dir/" leaves `last` empty. The name derived from the path is then
                // kept.
                if (slash >= 0) {
                    ZevString last;
                    if (static_cast<std::uint32_t>(slash) + 1 < stored.Length())
                        stored.Mid(last, static_cast<std::uint32_t>(slash) + 1, ZevString::kAll);
                    stored = last;
                }
                if (!stored.Empty())
                    name = stored;
            }
            if (!header.comment.empty())
                item->m_comment = ZevString(header.comment.c_str(), text::kCodePageAnsi);
            // The deflate data begin right after the first member's header. This offset becomes
            // the item location that OpenStoredData uses.
            dataOffset = header.length;
            // A file too short for an 8-byte trailer gets neither a compressed size nor a known
            // size and CRC.
            if (archiveSize >= dataOffset + 8) {
                const std::uint64_t packed = archiveSize - dataOffset - 8;
                std::uint8_t trailer[8];
                stream->Seek(static_cast<std::int64_t>(archiveSize - 8), kSeekBegin,
                             kCurrentVolume);
                const std::size_t got = ReadFully(*stream, trailer, sizeof trailer);
                // The trailer is little-endian: the CRC in its first four bytes and the size
                // modulo 2^32 in the last four.
                const std::uint32_t crc = trailer[0] | trailer[1] << 8 | trailer[2] << 16 |
                                          static_cast<std::uint32_t>(trailer[3]) << 24;
                const std::uint64_t size = trailer[4] | trailer[5] << 8 | trailer[6] << 16 |
                                           static_cast<std::uint64_t>(trailer[7]) << 24;
                item->SetCompressedSize(packed);
                // The trailer keeps the last member's size modulo 2^32. Deflate never grows
                // data by more than a few bytes per block, so a size well below the stored
                // bytes belongs to larger data (or to the last of several members): unknown.
                const bool plausible = size + size / 64 + 1024 >= packed;
                // For example, packed 10,000,000 and stored size 4,000,000 give 4,000,000 + 62,500
                // + 1,024 = 4,063,524, which is below packed, so the sizes stay unknown. A stored
                // size of 0 is also treated as unknown.
                if (got == 8 && size != 0 && plausible) {
                    item->SetUncompressedSize(size);
                    item->m_crc = crc;
                    item->m_known = true;
                }
            }
        } else {
            // Six bytes is the longest magic, the xz one.
            std::uint8_t magic[6] = {};
            std::uint32_t got = 0;
            while (got < kind.magicSize) {
                const std::uint32_t n =
                    read(magic + got, static_cast<std::uint32_t>(kind.magicSize - got));
                if (n == 0)
                    break;
                got += n;
            }
            // The stream is rewound after probing.
            stream->Seek(0, kSeekBegin, kCurrentVolume);
            // A wrong magic is reported through NotifyEnd as a wrong format. The method then
            // returns without an item and throws nothing, so the final NotifyEnd is skipped.
            if (got < kind.magicSize || std::memcmp(magic, kind.magic, kind.magicSize) != 0) {
                if (context)
                    CheckCancel(context->NotifyEnd(this, nullptr, op::kLoadDirectory, nullptr,
                                                   err::kWrongFormat));
                return;
            }
            item->SetCompressedSize(archiveSize);
        }
        item->SetName(name.c_str());
        item->SetTime(modified, kTimeLastWrite);
        item->SetAttributes(attr::kArchive);
        item->SetLocation(dataOffset, 0);
        m_item = item;
        // kRename lets the root adjust a clashing name. The returned item may be null, in which
        // case progress is reported with an empty name.
        ZevItem *filed = Root().InsertItem(item.get(), insert_flag::kRename);
        if (context) {
            ZevString full;
            if (filed)
                filed->GetName(full, 0, true);
            CheckCancel(
                context->NotifyProgress(this, filed, op::kLoadDirectory, full.c_str(), 1, 1));
        }
        // Building the one item is not counted as a change to the archive.
        Root().SetChanged(false);
    } catch (const ZevException &e) {
        // Any failure is reported as the end of the load, except a cancellation, and is then
        // rethrown.
        if (context && e.code != err::kCancelled)
            context->NotifyEnd(this, nullptr, op::kLoadDirectory, nullptr, e.code);
        throw;
    }
    if (context)
        CheckCancel(context->NotifyEnd(this, nullptr, op::kLoadDirectory, nullptr, 0));
}

ZevPtr<ZevStream> ZevSingleFileArchive::openDecoder(ZevStream *stream)
{
    if (!stream || !m_item)
        throw ZevException(err::kNullObject);
    // The whole file: gzip reads every member's header itself.
    const std::uint64_t size = stream->Seek(0, kSeekEnd, kCurrentVolume);
    // The window covers the whole file from byte 0, so the gzip decoder reads its headers itself
    // and the stored data offset is not used here.
    ZevPtr<ZevStream> window(CreateWindowStream(stream, 0, size).get());
    switch (m_type) {
    case single_type::kGzip:
        return CreateGzipDecoder(window.get());
    case single_type::kBzip2:
        return CreateBzip2FileDecoder(window.get());
    case single_type::kXz:
        return CreateXzDecoder(window.get());
    // The constructor admits only four types, so every remaining type is zstd.
    default:
        return CreateZstdDecoder(window.get());
    }
}

void ZevSingleFileArchive::OpenItemStream(ZevPtr<ZevStream> &out, ZevArchiveContext *,
                                          ZevItem *item, std::uint32_t)
{
    // Only this archive's own item can be opened.
    if (!item || item != static_cast<ZevItem *>(m_item.get()))
        throw ZevException(err::kBadArgument);
    out = openDecoder(Stream());
}

void ZevSingleFileArchive::DecodeItem(ZevArchiveContext *context, ZevItem *item, ZevStream *input,
                                      ZevStream *output)
{
    if (!input || !output)
        return;
    // CopyTo decodes everything first. Only afterwards can the gzip decoder's mismatch count cover
    // every member.
    input->CopyTo(output, kCopyAll, nullptr, nullptr);
    if (m_type == single_type::kGzip && context) {
        // A CRC mismatch is reported as an event, not thrown, so the output keeps what was
        // written. Without a context no check is reported.
        const std::int32_t verdict = GzipCrcMismatches(input) ? err::kCheckFailed : 0;
        ZevString name;
        if (item)
            item->GetName(name, 0, true);
        CheckCancel(context->NotifyEvent(this, item, op::kCrcCheck, name.c_str(), verdict));
    }
}

ZevPtr<ZevStream> ZevSingleFileArchive::OpenDecodedReader(bool ownStream)
{
    ZevStream *stream = Stream();
    if (!stream)
        throw ZevException(err::kNullObject);
    ZevPtr<ZevStream> own;
    // A reopened copy lets the pipe's thread read without sharing this archive's stream position.
    if (stream->GetCapabilities(nullptr) & cap::kReopenable)
        stream->Reopen(own);
    if (!own && ownStream)
        throw ZevException(err::kBadSeek);
    // Without a copy, and when ownStream is false, the pipe reads the archive's own stream.
    return CreateDecodingPipe(openDecoder(own ? own.get() : stream).get());
}

ZevPtr<ZevStream> ZevSingleFileArchive::OpenStoredData()
{
    ZevStream *stream = Stream();
    if (!stream || !m_item)
        throw ZevException(err::kNullObject);
    ZevPtr<ZevStream> own;
    if (stream->GetCapabilities(nullptr) & cap::kReopenable)
        stream->Reopen(own);
    ZevStream *source = own ? own.get() : stream;
    const std::uint64_t size = source->Seek(0, kSeekEnd, kCurrentVolume);
    // The start is clamped to the size, so an offset past the end gives an empty window rather
    // than a wrapped length. For example, size 10 and offset 20 give start 10 and length 0.
    const std::uint64_t start = std::min(m_item->GetLocationOffset(), size);
    return ZevPtr<ZevStream>(CreateWindowStream(source, start, size - start).get());
}

} // namespace zev
