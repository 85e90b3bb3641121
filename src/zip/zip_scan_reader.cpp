// Reading a ZIP file without end record by scanning it for local headers.
#include "zip/zip_reader.h"

#include "foundation/exception.h"
#include "zip/zip_cursor.h"

#include <unordered_map>

namespace zev::zip {

// Walks the current volume one byte at a time looking for local and central header signatures, so
// entries are recovered without an end record; returns whether the tree holds any item afterwards.
bool ZevZipArchive::ScanHeaders(ZevArchiveContext *context)
{
    ZevStream *stream = Stream();
    if (!stream)
        throw ZevException(err::kNullObject);
    if (context)
        CheckCancel(context->NotifyBegin(this, nullptr, op::kLoadDirectory, nullptr, 0));
    stream->Seek(0, kSeekBegin, kCurrentVolume);
    const std::int32_t volumeIndex = stream->GetVolumeIndex();
    // A stream without volumes reports a negative index, taken as disk 0; every entry found gets
    // this disk.
    const std::uint32_t volume = volumeIndex < 0 ? 0 : static_cast<std::uint32_t>(volumeIndex);
    ReadAhead reader(*stream, stream->Tell());
    const std::uint64_t size = stream->Seek(0, kSeekEnd, kCurrentVolume);
    // The budget grows with the file: a 10 MiB file gives 80 MiB plus 1 MiB.
    m_measureBudget = size * 8 + (1u << 20);

    // Entries by where their local header is, so a central header met later finds its entry
    // even when the tree had to rename it.
    std::unordered_map<std::uint64_t, ZevZipItem *> byOffset;
    std::uint64_t found = 0;
    std::vector<std::uint8_t> variable;
    std::uint8_t window[4];
    bool full = reader.Read(window, 4) == 4;
    while (full) {
        const std::uint32_t value = ZipCursor(window, 4).U32();
        // The signature's offset: the reader has already moved past the 4 window bytes.
        const std::uint64_t headerOffset = reader.Position() - 4;
        if (value == signature::kLocal) {
            std::uint8_t fixed[kLocalHeaderSize];
            // The signature goes back in front of the 26 bytes read next, so ParseLocalHeader sees
            // the whole 30-byte record and checks it.
            PutU32(fixed, value);
            LocalHeaderFields fields;
            if (reader.Read(fixed + 4, kLocalHeaderSize - 4) != kLocalHeaderSize - 4 ||
                !ParseLocalHeader(fixed, fields))
                break; // the file ends inside the header
            variable.resize(std::size_t{fields.nameLength} + fields.extraLength);
            if (reader.Read(variable.data(), static_cast<std::uint32_t>(variable.size())) !=
                variable.size())
                break;
            auto entry = ZevMake<ZevZipItem>();
            entry->SetLocation(headerOffset, volume);
            FillFromLocal(*entry, fields, variable);
            // An entry with an empty name is parsed but never filed; the scan goes on right after
            // its header.
            if (fields.nameLength != 0) {
                const bool filed = fileEntry(context, entry.get()) != nullptr;
                byOffset[headerOffset] = entry.get();
                ++found;
                if (context)
                    CheckCancel(context->NotifyProgress(this, static_cast<ZevItem *>(entry.get()),
                                                        op::kLoadDirectory,
                                                        entry->GetOwnName().c_str(), found, 0));
                // A streamed entry is measured, and the scan goes on after its descriptor.
                if (filed && (fields.flags & gp_flag::kDataDescriptor)) {
                    // measureStreamedEntry returns 0 when it gives no end, and the scan then goes
                    // on right after the local header.
                    if (const std::uint64_t after = measureStreamedEntry(*entry, reader.Position()))
                        reader.MoveTo(after);
                }
            }
            // Other entries' data is not skipped: an archive stored inside shows its entries too.
        } else if (value == signature::kCentral) {
            std::uint8_t fixed[kCentralHeaderSize];
            PutU32(fixed, value);
            CentralHeaderFields fields;
            if (reader.Read(fixed + 4, kCentralHeaderSize - 4) != kCentralHeaderSize - 4 ||
                !ParseCentralHeader(fixed, fields))
                break;
            // A central header's variable part also carries the comment, so all three lengths are
            // read.
            variable.resize(std::size_t{fields.nameLength} + fields.extraLength +
                            fields.commentLength);
            if (reader.Read(variable.data(), static_cast<std::uint32_t>(variable.size())) !=
                variable.size())
                break;
            if (fields.nameLength != 0) {
                auto central = ZevMake<ZevZipItem>();
                central->SetRecordLocation(headerOffset, volume);
                FillFromCentral(*central, fields, variable);
                takeCertificateFields(*central);
                const auto known = byOffset.find(central->LocalHeaderOffset());
                // Only a central header whose local offset and start disk match an entry already
                // found updates it; any other central item is not put in the tree.
                if (known != byOffset.end() && central->DiskNumberStart() == volume) {
                    // The directory's values are the real ones (sizes of streamed entries,
                    // attributes, comment); the entry keeps its place and name in the tree.
                    ZevZipItem &entry = *known->second;
                    m_unmeasured.erase(&entry);
                    // The kind is kept aside and put back after RecomputeProperties, so the kind
                    // the entry got when filed survives the new flags and attributes.
                    const std::uint16_t kind = entry.GetProperties() & item_prop::kKindBits;
                    entry.SetVersions(central->VersionMadeBy(), central->VersionNeeded());
                    entry.SetFlags(central->Flags());
                    entry.SetRawMethod(central->Method());
                    entry.SetDosDateTime(central->DosDateTime());
                    entry.SetCrc(central->Crc());
                    entry.SetCompressedSize(central->GetCompressedSize());
                    entry.SetUncompressedSize(central->GetUncompressedSize());
                    entry.SetInternalAttributes(central->InternalAttributes());
                    entry.SetExternalAttributes(central->ExternalAttributes());
                    entry.SetExtra(central->Extra());
                    entry.SetCommentText(central->CommentText() ? *central->CommentText()
                                                                : ZevString());
                    // The entry now also records where its central header is, beside the local
                    // header position set when it was found.
                    entry.SetRecordLocation(headerOffset, volume);
                    entry.RecomputeProperties();
                    entry.ChangeProperties(kind, item_prop::kKindBits);
                }
            }
        } else {
            // Slide the window by one byte.
            window[0] = window[1];
            window[1] = window[2];
            window[2] = window[3];
            full = reader.Read(window + 3, 1) == 1;
            continue;
        }
        // After a recognised record the next 4 bytes are read fresh instead of sliding, since that
        // record's bytes were consumed.
        full = reader.Read(window, 4) == 4;
    }
    // The loaded tree is marked unchanged, so the entries filed during the scan do not count as
    // edits.
    Root().SetChanged(false);
    if (context)
        CheckCancel(context->NotifyEnd(this, nullptr, op::kLoadDirectory, nullptr, 0));
    return Root().Count(item_kind::kAll, true) != 0;
}

} // namespace zev::zip
