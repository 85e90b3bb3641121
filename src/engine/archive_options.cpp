// The options object.
#include "engine/archive_options.h"

#include "io/file_system.h"

namespace zev {
namespace {

// Checks only an inclusive upper bound. With max 2, the values 0, 1 and 2 pass and 3 throws
// kBadArgument; the type is unsigned, so there is no lower bound to test.
std::uint32_t inRange(std::uint32_t value, std::uint32_t max)
{
    if (value > max)
        throw ZevException(err::kBadArgument);
    return value;
}

// Key length of each cipher algorithm; 0 means "the caller chooses" (RC2 and RC4).
bool keyLengthFor(std::uint32_t algorithm, std::uint32_t requested, std::uint32_t &out)
{
    // Known identifiers get a fixed key length whatever was requested. The two grouped at the end
    // keep the requested length when it is 0, 40, 64 or 128. Any other request for those two, or
    // an unknown identifier, answers false, which SetEncryption turns into kBadArgument. For
    // example, identifier 1 gives 96, and identifier 0x6801 gives 40 when 40 is requested and
    // false when 56 is requested.
    switch (algorithm) {
    case 1:
        out = 96;
        return true;
    case 0x6601:
        out = 56;
        return true;
    case 0x6603:
        out = 168;
        return true;
    case 0x6609:
        out = 112;
        return true;
    case 0x660E:
        out = 128;
        return true;
    case 0x660F:
        out = 192;
        return true;
    case 0x6610:
        out = 256;
        return true;
    case 0x6702:
    case 0x6801:
        if (requested != 0 && requested != 40 && requested != 64 && requested != 128)
            return false;
        out = requested;
        return true;
    default:
        return false;
    }
}

// Holds the settings in plain fields. The constructor runs ResetOptions, so the field initialisers
// below are overwritten at once, except for the byte sink, which ResetOptions leaves as it is.
class ArchiveOptions final : public ZevImpl<ZevArchiveOptions> {
public:
    explicit ArchiveOptions(std::uint32_t type) { ResetOptions(type); }

    void *QueryInterface(std::uint32_t id) override
    {
        return (id == kInterfaceId || id == kClassId) ? static_cast<ZevArchiveOptions *>(this)
                                                      : nullptr;
    }

    std::uint32_t GetWriterWord() override { return m_writerWord; }
    void SetWriterWord(std::uint32_t value) override { m_writerWord = inRange(value, 0xFFFF); }
    std::uint32_t GetAttributeMask() override { return m_attributeMask; }
    // The mask is stored unchecked; any 32-bit value is accepted.
    void SetAttributeMask(std::uint32_t mask) override { m_attributeMask = mask; }
    void GetMethodObject(ZevCompressionMethod &out) override { out = m_method; }
    void GetMethod(std::uint32_t &type, std::uint32_t &level, std::uint32_t &param) override
    {
        type = m_method.GetMethod();
        level = m_method.GetLevel();
        param = m_method.GetExtra();
    }
    void SetMethodObject(const ZevCompressionMethod &method) override { m_method = method; }
    void SetMethod(std::uint32_t type, std::uint32_t level, std::uint32_t param) override
    {
        m_method.SetMethod(type, level, param);
    }
    void GetChooser(ZevPtr<ZevObject> &out) override { out = m_chooser; }
    void SetChooser(ZevObject *chooser) override { m_chooser = chooser; }
    std::uint32_t GetWriterMode() override { return m_writerMode; }
    void SetWriterMode(std::uint32_t value) override { m_writerMode = inRange(value, 2); }

    std::uint32_t GetEncryption(std::uint32_t &keyLength, std::uint32_t &flags) override
    {
        keyLength = m_keyLength;
        flags = m_encryptionFlags;
        return m_algorithm;
    }
    void SetEncryption(std::uint32_t algorithm, std::uint32_t keyLength,
                       std::uint32_t flags) override
    {
        // Turning encryption off clears the algorithm and key length but stores the flags exactly
        // as given, 0 included.
        if (algorithm == 0) {
            m_algorithm = 0;
            m_keyLength = 0;
            m_encryptionFlags = flags;
            return;
        }
        std::uint32_t length = 0;
        // A rejected algorithm or length throws before any field changes, so the earlier
        // encryption settings stay.
        if (!keyLengthFor(algorithm, keyLength, length))
            throw ZevException(err::kBadArgument);
        m_algorithm = algorithm;
        m_keyLength = length;
        // Flags of 0 with an algorithm become 257. For example, SetEncryption(0x660E, 0, 0) leaves
        // algorithm 0x660E, key length 128 and flags 257.
        m_encryptionFlags = flags == 0 ? 257 : flags;
    }

    std::uint32_t GetConversion() override { return m_conversion; }
    void SetConversion(std::uint32_t value) override
    {
        m_conversion = inRange(value, conversion_mode::kLast);
    }
    std::uint32_t GetPathForm() override { return m_pathForm; }
    void SetPathForm(std::uint32_t value) override { m_pathForm = inRange(value, path_form::kCut); }
    std::uint32_t GetExtractFlags() override { return m_extractFlags; }
    void SetExtractFlags(std::uint32_t value) override { m_extractFlags = inRange(value, 0xFFFF); }
    std::uint32_t GetOverwriteMode() override { return m_overwriteMode; }
    void SetOverwriteMode(std::uint32_t value) override
    {
        m_overwriteMode = inRange(value, kOverwriteAsk);
    }
    std::uint32_t GetUpdateMode() override { return m_updateMode; }
    void SetUpdateMode(std::uint32_t value) override
    {
        m_updateMode = inRange(value, kUpdateNewer);
    }
    std::uint32_t GetAfterAddFlags() override { return m_afterAddFlags; }
    void SetAfterAddFlags(std::uint32_t value) override { m_afterAddFlags = inRange(value, 0xFF); }
    std::uint32_t GetTimeMask() override { return m_timeMask; }
    void SetTimeMask(std::uint32_t value) override { m_timeMask = inRange(value, 0xFFFF); }
    std::uint32_t GetPathStoring() override { return m_pathStoring; }
    void SetPathStoring(std::uint32_t value) override { m_pathStoring = inRange(value, 3); }

    void GetBasePath(ZevString &out) override { out = m_basePath; }
    // The path goes through FileSystem().GetFullPath, backslashes become '/', and one '/' is
    // appended when missing. The trailing separator keeps AddFile's prefix test to whole
    // components: base "/a/b/" matches "/a/b/c" but not "/a/bc".
    void SetBasePath(const char16_t *path) override
    {
        if (!path || !*path) {
            m_basePath = ZevString();
            return;
        }
        ZevString full;
        FileSystem().GetFullPath(full, path);
        full.ReplaceChar(u'\\', u'/');
        if (!full.EndsWithChar(u'/'))
            full.Append(u"/");
        m_basePath = std::move(full);
    }

    void GetByteSink(ZevPtr<ZevStream> &out) override { out = m_sink; }
    void SetByteSink(ZevStream *sink) override { m_sink = sink; }
    // A write that reports fewer bytes than asked throws kShortWrite; without a sink, kNotSetUp is
    // thrown before anything is written.
    void WriteByteSink(const void *data, std::uint32_t size) override
    {
        if (!m_sink)
            throw ZevException(err::kNotSetUp);
        if (m_sink->Write(data, size) != size)
            throw ZevException(err::kShortWrite);
    }

    void ResetOptions(std::uint32_t type) override
    {
        m_writerWord = 0;
        m_attributeMask = 0xFFFFFFFF;
        // Types 0 and 3 start with method 8, type 1 with 12, and any other type with 0; level and
        // extra start at 0.
        const std::uint32_t method = (type == 0 || type == 3) ? 8 : type == 1 ? 12 : 0;
        m_method.SetMethod(method, 0, 0);
        m_chooser.reset();
        m_writerMode = 2;
        m_algorithm = 0;
        m_keyLength = 0;
        m_encryptionFlags = 0;
        m_conversion = conversion_mode::kNone;
        m_pathForm = path_form::kAsFound;
        m_extractFlags = kDefaultExtractOptions;
        m_overwriteMode = kOverwriteAsk;
        m_updateMode = kUpdateAll;
        m_afterAddFlags = 0;
        m_timeMask = time_mask::kLastAccess | time_mask::kLastWrite | time_mask::kCreation;
        m_pathStoring = 1;
        // The base path starts as the current directory. If reading or normalising it throws, the
        // base path is left empty instead of the reset failing, and every other setting is already
        // in place.
        ZevString cwd;
        try {
            FileSystem().GetCurrentDirectory(cwd);
            SetBasePath(cwd.c_str());
        } catch (const ZevException &) {
            m_basePath = ZevString();
        }
    }

private:
    std::uint32_t m_writerWord = 0;
    std::uint32_t m_attributeMask = 0xFFFFFFFF;
    ZevCompressionMethod m_method;
    ZevPtr<ZevObject> m_chooser;
    std::uint32_t m_writerMode = 2;
    std::uint32_t m_algorithm = 0;
    std::uint32_t m_keyLength = 0;
    std::uint32_t m_encryptionFlags = 0;
    std::uint32_t m_conversion = conversion_mode::kNone;
    std::uint32_t m_pathForm = path_form::kAsFound;
    std::uint32_t m_extractFlags = kDefaultExtractOptions;
    std::uint32_t m_overwriteMode = kOverwriteAsk;
    std::uint32_t m_updateMode = kUpdateAll;
    std::uint32_t m_afterAddFlags = 0;
    // 7 is the same three bits ResetOptions sets: last access, last write and creation.
    std::uint32_t m_timeMask = 7;
    std::uint32_t m_pathStoring = 1;
    ZevString m_basePath;
    // Set only through SetByteSink; a reset keeps whatever sink is attached.
    ZevPtr<ZevStream> m_sink;
};

} // namespace

// archiveType is not checked here: an unknown type still gets options, with method 0.
ZevPtr<ZevArchiveOptions> CreateArchiveOptions(std::uint32_t archiveType)
{
    return ZevMake<ArchiveOptions>(archiveType);
}

} // namespace zev
