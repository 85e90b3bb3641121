// The data of ZIP entries: positioning, bounding, decrypting, decoding and verifying.
#include "zip/zip_reader.h"

#include "codecs/bzip2_stream.h"
#include "codecs/decoder_stream.h"
#include "codecs/digest_filter.h"
#include "crypto/zip_decrypt.h"
#include "foundation/exception.h"
#include "io/window_stream.h"
#include "zip/zip_extra.h"

#include <algorithm>
#include <cerrno>

namespace zev::zip {

namespace {

// The last layer before the destination: nothing past the entry's declared size reaches it (the
// copy fails with 1002 as soon as the decoder produces more), and a destination that takes fewer
// bytes than it is given fails the copy instead of leaving a truncated file behind as a success.
class OutputGuard final : public ZevFilter {
public:
    // The limit is the entry's declared uncompressed size, and m_passed counts only the bytes the
    // destination actually accepted, which is what CopyEntry later compares with that size.
    OutputGuard(ZevStream *destination, std::uint64_t limit)
        : ZevFilter(destination), m_limit(limit)
    {
    }

    // The normal path returns `count` unchanged because pass() throws on any shortfall. For
    // example, with a limit of 100, 90 bytes passed and a write of 25, only 10 bytes go through
    // and then kCheckFailed is thrown, so the destination holds exactly the declared size.
    std::uint32_t Write(const void *buffer, std::uint32_t count) override
    {
        if (count > m_limit - m_passed) {
            const auto allowed = static_cast<std::uint32_t>(m_limit - m_passed);
            // When the limit is already reached, nothing more is forwarded before the throw.
            if (allowed != 0)
                pass(buffer, allowed);
            throw ZevException(err::kCheckFailed);
        }
        // Zero-length writes are not forwarded to the destination.
        if (count != 0)
            pass(buffer, count);
        return count;
    }
    // Closing belongs to the caller of CopyEntry: the guard only lets go of the destination.
    void Close() override { m_inner.reset(); }

    std::uint64_t Passed() const noexcept { return m_passed; }

private:
    void pass(const void *buffer, std::uint32_t count)
    {
        // errno is cleared first so that the value read after a short write belongs to this write
        // and not to an earlier call.
        errno = 0;
        const std::uint32_t put = RequireInner().Write(buffer, count);
        // The accepted part is counted before any throw, so Passed() reports what really landed
        // even after a failure.
        m_passed += put;
        if (put < count) {
            const int cause = errno;
            // A full disk or an exhausted quota is reported as a write failure; any other short
            // write is reported as kShortWrite.
            throw ZevException(cause == ENOSPC || cause == EDQUOT ? err::kWriteFailed
                                                                  : err::kShortWrite);
        }
    }

    std::uint64_t m_limit;
    std::uint64_t m_passed = 0;
};

// What OpenItemStream hands out: the top of the decoding chain, which also remembers the
// decrypting layer so the check after the copy can ask it for the AES verdict.
class EntryStream final : public ZevFilter {
public:
    // CopyEntry passes this id to the source's QueryInterface to find this wrapper again and ask
    // it for the AES verdict.
    static constexpr std::uint32_t kClassId = 0x5A4A;

    // `top` becomes the inner stream that copies are forwarded to; `decrypting` is null unless
    // OpenEntryStream kept an AES layer.
    EntryStream(ZevStream *top, ZevStream *decrypting) : ZevFilter(top), m_decrypting(decrypting) {}

    // The AES verdict (0 or 1107), or -1 for an entry that is no AES entry.
    std::int32_t AesResult()
    {
        return m_decrypting ? AesAuthenticationResult(m_decrypting.get()) : -1;
    }
    // The decoders produce their output only by copying: the copy goes to the top of the chain.
    void CopyTo(ZevStream *target, std::uint64_t size, std::uint64_t *bytesRead,
                std::uint64_t *bytesWritten) override
    {
        RequireInner().CopyTo(target, size, bytesRead, bytesWritten);
    }
    void Close() override
    {
        // The chain is closed first, then the separately held reference to the decrypting layer is
        // released, so that layer does not outlive the chain.
        ZevFilter::Close();
        m_decrypting.reset();
    }

protected:
    std::uint32_t OwnClassId() const override { return kClassId; }

private:
    ZevPtr<ZevStream> m_decrypting;
};

// These are the methods that OpenEntryStream can decode: 0 is passed through unchanged, 12 goes to
// the bzip2 decoder, and the rest go to CreateCodecDecoder. The numbering is the one used by the
// MethodDisplayName table.
bool hasDecoder(std::uint16_t method) noexcept
{
    switch (method) {
    case 0:
    case 1:
    case 6:
    case 8:
    case 9:
    case 10:
    case 12:
        return true;
    default:
        return false;
    }
}

} // namespace

// The archive's verification interface: no authenticity record and no directory signature are
// verified by this build, so every report is empty and the state says so.
class ZevZipArchive::Verification final : public ZevArchiveVerification {
public:
    // The object is owned by the archive through m_verification and holds only a reference back to
    // it.
    explicit Verification(ZevZipArchive &owner) : m_owner(owner) {}
    // Reference counting is delegated to the archive, so a caller holding this interface keeps the
    // whole archive alive.
    std::uint32_t AddRef() override { return m_owner.AddRef(); }
    std::uint32_t Release() override { return m_owner.Release(); }
    void *QueryInterface(std::uint32_t id) override
    {
        // Any other id is answered by the archive, so every interface of the archive can be
        // reached from this one.
        return id == kInterfaceId ? static_cast<ZevArchiveVerification *>(this)
                                  : m_owner.QueryInterface(id);
    }
    std::uint32_t GetVerificationState() override
    {
        // Bit 0x4 is set only when the directory-signature object reports itself as signed.
        return m_owner.m_directorySignature.Signed() ? 0x4 : 0;
    }
    std::int32_t GetSignerCount() override { return 0; }
    std::int32_t GetSignerCertificate(std::int32_t, ZevPtr<ZevObject> &out) override
    {
        out.reset();
        return 0;
    }
    void ReportSignatures(ZevArchiveContext *context) override
    {
        // Reporting is delegated to the directory-signature object, with the archive passed along
        // as the source.
        m_owner.m_directorySignature.Report(context, &m_owner);
    }
    std::int32_t GetSignatureRecordCount() override { return 0; }
    std::int32_t GetSignatureRecord(std::int32_t, ZevPtr<ZevObject> &out) override
    {
        out.reset();
        return 0;
    }
    void ReportAuthenticity(ZevArchiveContext *) override {}

private:
    ZevZipArchive &m_owner;
};

// m_scan chooses the loader that Load() calls. The verification object is created here so that
// QueryInterface can hand it out at any time.
ZevZipArchive::ZevZipArchive(ZevObject *owner, bool scan)
    : ZevArchiveBase(owner), m_scan(scan), m_verification(std::make_unique<Verification>(*this))
{
}

ZevZipArchive::~ZevZipArchive() = default;

void *ZevZipArchive::QueryInterface(std::uint32_t id)
{
    // This returns the interface of the owned member object, not a cast of `this`.
    if (id == ZevArchiveVerification::kInterfaceId)
        return static_cast<ZevArchiveVerification *>(m_verification.get());
    if (id == kClassId)
        return this;
    return ZevArchiveBase::QueryInterface(id);
}

std::uint32_t ZevZipArchive::GetFlags()
{
    // Bit 0x10 tells that the archive has prefix data.
    constexpr std::uint32_t kHasPrefix = 0x10;
    return ZevArchiveBase::GetFlags() | (m_prefixLength != 0 ? kHasPrefix : 0);
}

void ZevZipArchive::Load(ZevArchiveContext *context)
{
    // A loader that returns false makes Load() fail with kUnknownType instead of leaving an empty
    // archive.
    const bool loaded = m_scan ? ScanHeaders(context) : LoadDirectory(context);
    if (!loaded)
        throw ZevException(err::kUnknownType);
}

ZevPtr<ZevStream> ZevZipArchive::OpenEntryStream(ZevArchiveContext *context, ZevZipItem &entry,
                                                 std::uint32_t options)
{
    // Only the low byte of the version-needed value is compared with the newest version this
    // reader supports.
    const std::uint8_t version = static_cast<std::uint8_t>(entry.VersionNeeded());
    if (version > kNewestVersionNeeded) {
        // A newer version is not an error: the context is notified (and may cancel through
        // CheckCancel), and the caller receives a null stream.
        if (context) {
            ZevString name;
            entry.GetName(name, 0, true);
            CheckCancel(context->NotifyEvent(this, static_cast<ZevItem *>(&entry),
                                             op::kNewerVersion, name.c_str(), version));
        }
        return nullptr;
    }
    ZevStream *stream = Stream();
    if (!stream)
        throw ZevException(err::kNullObject);
    // An entry with a failure recorded earlier in m_unmeasured rethrows that stored error code
    // instead of being read.
    if (const auto failed = m_unmeasured.find(&entry); failed != m_unmeasured.end())
        throw ZevException(failed->second);
    // CheckLocalHeader yields the offset where the entry's data begins. checkPlacement then
    // verifies that the data fits before anything reads it.
    const std::uint64_t dataOffset = CheckLocalHeader(*stream, entry, true);
    checkPlacement(entry, dataOffset);
    // This is a window over exactly the compressed bytes, on the volume that holds the entry's
    // start disk.
    ZevPtr<ZevStream> raw(CreateWindowStream(stream, dataOffset, entry.GetCompressedSize(),
                                             VolumeFor(*stream, entry.DiskNumberStart()))
                              .get());
    // A raw request returns the window by itself: the bytes are still encrypted and compressed,
    // and there is no EntryStream wrapper.
    if (options & entry_option::kRaw)
        return raw;

    const bool decode = (options & entry_option::kDecode) != 0;
    // RealMethod is used, so for an AES entry this is the method taken from its AES field, not the
    // AES marker.
    const std::uint16_t method = entry.RealMethod();
    // A method without decoder fails before anyone is asked for a password.
    if (decode && !hasDecoder(method))
        throw ZevException(zip_err::kUnsupportedMethod);

    ZevPtr<ZevStream> top = raw;
    ZevPtr<ZevStream> decrypting;
    // Decryption is set up both for a decrypt request and for a decode request, because decoding
    // needs plain bytes.
    if ((entry.GetProperties() & item_prop::kEncrypted) &&
        (options & (entry_option::kDecrypt | entry_option::kDecode))) {
        ZevString name;
        entry.GetName(name, 0, true);
        EncryptedEntry info{};
        info.item = static_cast<ZevItem *>(&entry);
        info.name = name.c_str();
        info.flags = entry.Flags();
        info.method = entry.Method();
        info.crc32 = entry.Crc();
        info.dosDateTime = entry.DosDateTime();
        info.compressedSize = entry.GetCompressedSize();
        info.uncompressedSize = entry.GetUncompressedSize();
        std::span<const std::uint8_t> aes;
        // An AES field is used only when it is exactly 7 bytes: the vendor version in bytes 0–1,
        // the strength in byte 4 and the real method in bytes 5–6.
        if (FindExtraField(entry.Extra(), extra_id::kAes, aes) && aes.size() == 7) {
            info.aesVendorVersion = static_cast<std::uint16_t>(aes[0] | (aes[1] << 8));
            info.aesStrength = aes[4];
            info.aesMethod = static_cast<std::uint16_t>(aes[5] | (aes[6] << 8));
        }
        top = OpenDecryptingStream(context, this, raw.get(), info);
        // A null decrypting stream makes the whole open return null rather than throw.
        if (!top)
            return nullptr;
        // Only AES entries keep the decrypting layer, because AesResult queries it after the copy.
        if (entry.Method() == kMethodAes)
            decrypting = top;
    }
    if (decode) {
        // Decoders are stacked on top of the decrypting layer (or on the raw window), so data
        // flows window → decryption → decoding.
        switch (method) {
        case 0:
            break;
        case 12:
            top = ZevPtr<ZevStream>(CreateBzip2Decoder(top.get()).get());
            break;
        default:
            // The general codec receives the flags and the uncompressed size together with the
            // method.
            top = ZevPtr<ZevStream>(
                CreateCodecDecoder(top.get(), method, entry.Flags(), entry.GetUncompressedSize())
                    .get());
            break;
        }
    }
    // The returned EntryStream is what CopyEntry later finds again through EntryStream::kClassId.
    return ZevPtr<ZevStream>(ZevMake<EntryStream>(top.get(), decrypting.get()).get());
}

// The output chain is, from the bottom up: the size guard on the destination, the signature
// hashing, then the digest filter that the source copies into. Example: with a declared size of
// 100, a decoder that yields 90 bytes fails at the size comparison below, and one that yields 110
// bytes fails inside the guard.
std::uint64_t ZevZipArchive::CopyEntry(ZevArchiveContext *context, ZevZipItem &entry,
                                       ZevStream *source, ZevStream *destination)
{
    if (!source || !destination)
        throw ZevException(err::kBadArgument);
    const bool checkCrc = entry.NeedsCrcCheck();
    const std::uint64_t declared = entry.GetUncompressedSize();
    auto guard = ZevMake<OutputGuard>(destination, declared);
    EntrySignatures signatures(entry, m_directorySignature.Store());
    ZevPtr<ZevStream> hashed = signatures.Wrap(guard.get());
    ZevPtr<ZevDigestFilter> digest =
        CreateDigestFilter(hashed.get(), checkCrc ? hash_kind::kCrc32 : 0);
    source->CopyTo(digest.get(), kCopyAll, nullptr, nullptr);
    const std::uint64_t written = guard->Passed();
    // A short output fails here, before the CRC is ever compared.
    if (written != declared)
        throw ZevException(err::kCheckFailed);

    std::int32_t result = 0;
    // Sources that are not an EntryStream return null here and get only the CRC check.
    auto *chain = static_cast<ZevStream *>(source->QueryInterface(EntryStream::kClassId));
    if (chain) {
        const std::int32_t aes = static_cast<EntryStream *>(chain)->AesResult();
        // Only a positive AES result, meaning a failure code, replaces the success result; -1 (not
        // an AES entry) is ignored.
        if (aes > 0)
            result = aes;
    }
    // A failed authentication says more than the CRC: the data was changed, not just damaged.
    if (result == 0 && checkCrc && digest->GetDigestValue(hash_kind::kCrc32) != entry.Crc())
        result = err::kCheckFailed;
    // The CRC-check event is sent for success (result 0) as well as for failure, and CheckCancel
    // lets the context stop the operation.
    if (context) {
        ZevString name;
        entry.GetName(name, 0, true);
        CheckCancel(context->NotifyEvent(this, static_cast<ZevItem *>(&entry), op::kCrcCheck,
                                         name.c_str(), result));
    }
    signatures.Finish(context, this, static_cast<ZevItem *>(&entry));
    // The return value is the number of bytes the destination accepted, which at this point equals
    // the declared size.
    return written;
}

void ZevZipArchive::checkPlacement(ZevZipItem &entry, std::uint64_t dataOffset) const
{
    // Without placement data, no check is made.
    if (m_placements.empty())
        return;
    const std::uint64_t header = entry.LocalHeaderOffset();
    // A local header that lies inside the central directory is rejected outright.
    if (header >= m_directoryStart && header < m_directoryEnd)
        throw ZevException(zip_err::kBadLocalHeader);
    // m_placements must be sorted by local-header offset for lower_bound to work; each pair holds
    // a local-header offset and the offset of the central record that names it.
    const auto byOffset = [](const std::pair<std::uint64_t, std::uint64_t> &placement,
                             std::uint64_t offset) { return placement.first < offset; };
    const auto first = std::lower_bound(m_placements.begin(), m_placements.end(), header, byOffset);
    // Several central headers naming one local header (an "overlap bomb"): the first owns it.
    if (first == m_placements.end() || first->first != header ||
        first->second != entry.RecordOffset())
        throw ZevException(zip_err::kBadLocalHeader);
    auto next = first;
    while (next != m_placements.end() && next->first == header)
        ++next;
    // The data may reach at most the next different local header and, for headers placed before
    // the directory, the directory start. Headers after the directory are bounded only by the next
    // header.
    std::uint64_t limit = header < m_directoryStart ? m_directoryStart : ~std::uint64_t{0};
    if (next != m_placements.end())
        limit = std::min(limit, next->first);
    // The size is checked against `limit - dataOffset` so that adding the offset to the size
    // cannot overflow. Example: header at 100, data at 130, next header at 500, compressed size
    // 400: 400 > 370, so the entry is rejected.
    if (dataOffset > limit || entry.GetCompressedSize() > limit - dataOffset)
        throw ZevException(zip_err::kBadLocalHeader);
}

ZevPtr<ZevStream> ZevZipArchive::PrefixStream()
{
    // The prefix is the first m_prefixLength bytes of the stream, i.e. the bytes in front of the
    // archive, read through disk 0's volume.
    if (m_prefixLength == 0 || !Stream())
        return nullptr;
    return ZevPtr<ZevStream>(
        CreateWindowStream(Stream(), 0, m_prefixLength, VolumeFor(*Stream(), 0)).get());
}

void ZevZipArchive::OpenItemStream(ZevPtr<ZevStream> &out, ZevArchiveContext *context,
                                   ZevItem *item, std::uint32_t)
{
    ZevZipItem *entry = EntryOf(item);
    // EntryOf yields null for an item that is not an entry of this archive, and that is reported
    // as a bad argument.
    if (!entry)
        throw ZevException(err::kBadArgument);
    // Only kDecode is asked for; it triggers decryption as well, so the caller receives plain
    // data.
    out = OpenEntryStream(context, *entry, entry_option::kDecode);
}

void ZevZipArchive::DecodeItem(ZevArchiveContext *context, ZevItem *item, ZevStream *input,
                               ZevStream *output)
{
    // A missing input or output is ignored silently here, unlike in CopyEntry, which throws on the
    // same case.
    if (!input || !output)
        return;
    ZevZipItem *entry = EntryOf(item);
    if (!entry) {
        // Items that are not ZIP entries are decoded by the base class.
        ZevArchiveBase::DecodeItem(context, item, input, output);
        return;
    }
    CopyEntry(context, *entry, input, output);
}

} // namespace zev::zip
