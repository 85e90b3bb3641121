// tar header blocks.
#include "formats/tar/tar_header.h"

#include "foundation/exception.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace zev::tar {
namespace {

// Offsets and widths of the header block's fields; kIdSize is the width shared by mode, uid, gid
// and the device numbers.
constexpr std::size_t kNameOffset = 0, kNameSize = 100;
constexpr std::size_t kModeOffset = 100, kIdSize = 8;
constexpr std::size_t kUidOffset = 108, kGidOffset = 116;
constexpr std::size_t kSizeOffset = 124, kSizeSize = 12;
constexpr std::size_t kMtimeOffset = 136;
constexpr std::size_t kChecksumOffset = 148, kChecksumSize = 8;
constexpr std::size_t kTypeOffset = 156;
constexpr std::size_t kLinkOffset = 157;
constexpr std::size_t kMagicOffset = 257;
constexpr std::size_t kUserOffset = 265, kOwnerSize = 32;
constexpr std::size_t kGroupOffset = 297;
constexpr std::size_t kMajorOffset = 329, kMinorOffset = 337;
constexpr std::size_t kPrefixOffset = 345, kPrefixSize = 155;
constexpr std::size_t kSparseOffset = 386; // old GNU: 4 regions, the extension flag, real size

// Regions of (offset, size) pairs of 12-byte numbers; stops at the first empty pair. False
// when a field is not a number.
bool ReadSparseRegions(const std::uint8_t *at, int count,
                       std::vector<std::pair<std::uint64_t, std::uint64_t>> &map)
{
    // Each region is 24 bytes, a 12-byte offset then a 12-byte size; a zero first byte ends the
    // list early, and regions read before a bad field stay in map.
    for (int i = 0; i < count; ++i, at += 24) {
        if (at[0] == 0)
            break;
        std::int64_t offset = 0, size = 0;
        if (!ParseNumber(at, 12, offset) || !ParseNumber(at + 12, 12, size) || offset < 0 ||
            size < 0)
            return false;
        map.emplace_back(static_cast<std::uint64_t>(offset), static_cast<std::uint64_t>(size));
    }
    return true;
}

// The text of a field up to its first zero byte.
std::string text(const std::uint8_t *block, std::size_t offset, std::size_t size)
{
    // strnlen bounds the read to the field, so a field filled to full width without a zero byte is
    // taken whole.
    const auto *begin = reinterpret_cast<const char *>(block + offset);
    return std::string(begin, strnlen(begin, size));
}

// An unparseable field reads as 0 instead of failing.
std::int64_t numberOr0(const std::uint8_t *block, std::size_t offset, std::size_t size)
{
    std::int64_t value = 0;
    return ParseNumber(block + offset, size, value) ? value : 0;
}

// A decimal number of pax records; false when it is no number or does not fit.
bool decimal(std::string_view digits, std::int64_t &value)
{
    // An optional leading '-' is allowed. The test before each digit keeps v in range: with v at
    // 922337203685477580 and digit 8, (max - 8) / 10 is 922337203685477579, which is less than v,
    // so it fails; digit 7 passes and gives the maximum.
    bool negative = false;
    if (!digits.empty() && digits[0] == '-') {
        negative = true;
        digits.remove_prefix(1);
    }
    if (digits.empty())
        return false;
    std::int64_t v = 0;
    for (char c : digits) {
        if (c < '0' || c > '9')
            return false;
        if (v > (std::numeric_limits<std::int64_t>::max() - (c - '0')) / 10)
            return false;
        v = v * 10 + (c - '0');
    }
    value = negative ? -v : v;
    return true;
}

} // namespace

// The first byte 0x80 or 0xFF selects base 256; otherwise octal digits follow optional leading
// spaces and end at a space, a zero byte or the field's end. value is left 0 on every failure.
bool ParseNumber(const std::uint8_t *field, std::size_t size, std::int64_t &value)
{
    value = 0;
    if (size == 0)
        return false;
    if (field[0] == 0x80 || field[0] == 0xFF) {
        // Base 256, two's complement, big-endian; the first byte's top bit is the marker.
        const bool negative = field[0] == 0xFF;
        // A negative value starts as all ones so the shifted bytes sign-extend: an 8-byte field
        // 0xFF ... 0xFF 0xFE gives -2.
        std::uint64_t v = negative ? ~std::uint64_t{0} : 0;
        for (std::size_t i = 1; i < size; ++i) {
            // v below 2^55 keeps v << 8 below 2^63.
            if (!negative && (v >> 55) != 0)
                return false; // does not fit in 63 bits
            v = (v << 8) | field[i];
        }
        if (!negative && v > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
            return false;
        value = static_cast<std::int64_t>(v);
        return true;
    }
    // Octal: "0000644 " gives 420.
    std::size_t i = 0;
    while (i < size && field[i] == ' ')
        ++i;
    if (i == size)
        return false; // spaces only
    std::uint64_t v = 0;
    bool digits = false;
    for (; i < size && field[i] >= '0' && field[i] <= '7'; ++i) {
        // v below 2^60 keeps v * 8 + 7 below 2^63.
        if ((v >> 60) != 0)
            return false;
        v = v * 8 + static_cast<unsigned>(field[i] - '0');
        digits = true;
    }
    // Only a space or a zero byte may follow the digits, so "12x" fails.
    if (i < size && field[i] != ' ' && field[i] != 0)
        return false;
    if (!digits && field[0] != 0)
        return false; // no digit: only an empty field (first byte zero) reads as 0
    value = static_cast<std::int64_t>(v);
    return true;
}

std::uint32_t BlockChecksum(const std::uint8_t *block)
{
    // The checksum field's eight bytes count as spaces, hence the starting 8 * ' ', which is 256;
    // every other byte is added as unsigned.
    std::uint32_t sum = 8 * ' ';
    for (std::size_t i = 0; i < kBlockSize; ++i) {
        if (i < kChecksumOffset || i >= kChecksumOffset + kChecksumSize)
            sum += block[i];
    }
    return sum;
}

bool IsZeroBlock(const std::uint8_t *block)
{
    return std::all_of(block, block + kBlockSize, [](std::uint8_t b) { return b == 0; });
}

Dialect DialectOf(const std::uint8_t *block)
{
    // "ustar\0" is ustar, or pax when the typeflag is 'x' or 'X'; "ustar  \0" is GNU; anything
    // else is V7.
    if (std::memcmp(block + kMagicOffset, "ustar\0", 6) == 0)
        return block[kTypeOffset] == 'x' || block[kTypeOffset] == 'X' ? Dialect::Pax
                                                                      : Dialect::Ustar;
    if (std::memcmp(block + kMagicOffset, "ustar  \0", 8) == 0)
        return Dialect::Gnu;
    return Dialect::V7;
}

std::uint32_t TypeBitsOf(char typeflag)
{
    // '1' (hard link) maps to a regular file; unknown flags give 0.
    switch (typeflag) {
    case '0':
    case '\0':
    case '1':
    case '7': // contiguous file: an ordinary file everywhere but on the systems that had them
        return unix_type::kRegular;
    case '2':
        return unix_type::kSymbolicLink;
    case '3':
        return unix_type::kCharDevice;
    case '4':
        return unix_type::kBlockDevice;
    case '5':
        return unix_type::kDirectory;
    case '6':
        return unix_type::kFifo;
    default:
        return 0;
    }
}

HeaderFields DecodeHeader(const std::uint8_t *block)
{
    HeaderFields h;
    std::int64_t value = 0;
    // An unparseable checksum field refuses the header outright; a parsed but unequal checksum
    // only clears checksumMatches and leaves the decision to the caller.
    if (!ParseNumber(block + kChecksumOffset, kChecksumSize, value))
        throw ZevException(tar_err::kBadChecksumField);
    h.checksumMatches = static_cast<std::uint64_t>(value) == BlockChecksum(block);
    h.dialect = DialectOf(block);
    if (!ParseNumber(block + kModeOffset, kIdSize, value) || value < 0)
        throw ZevException(tar_err::kBadMode);
    // Mode must be a non-negative number; only its low 32 bits are kept.
    h.mode = static_cast<std::uint32_t>(value & 0xFFFFFFFF);
    if (!ParseNumber(block + kSizeOffset, kSizeSize, value) || value < 0)
        throw ZevException(tar_err::kBadSize);
    h.size = static_cast<std::uint64_t>(value);
    // uid, gid and mtime read as 0 when unparseable, while mode and size are required.
    h.uid = numberOr0(block, kUidOffset, kIdSize);
    h.gid = numberOr0(block, kGidOffset, kIdSize);
    h.mtime = numberOr0(block, kMtimeOffset, kSizeSize);
    h.typeflag = static_cast<char>(block[kTypeOffset]);
    h.name = text(block, kNameOffset, kNameSize);
    h.linkName = text(block, kLinkOffset, kNameSize);
    // Owner names and device numbers are read only outside V7.
    if (h.dialect != Dialect::V7) {
        h.userName = text(block, kUserOffset, kOwnerSize);
        h.groupName = text(block, kGroupOffset, kOwnerSize);
        h.deviceMajor = static_cast<std::uint32_t>(numberOr0(block, kMajorOffset, kIdSize));
        h.deviceMinor = static_cast<std::uint32_t>(numberOr0(block, kMinorOffset, kIdSize));
    }
    // Four regions start at 386, the extension flag follows at 386 + 96 = 482, then the real size
    // at 483; a bad real size leaves sparseRealSize untouched.
    if (h.typeflag == 'S' && h.dialect == Dialect::Gnu) {
        ReadSparseRegions(block + kSparseOffset, 4, h.sparseMap);
        h.sparseExtended = block[kSparseOffset + 4 * 24] != 0;
        std::int64_t real = 0;
        if (ParseNumber(block + kSparseOffset + 4 * 24 + 1, kSizeSize, real) && real >= 0)
            h.sparseRealSize = static_cast<std::uint64_t>(real);
    }
    // The GNU dialect keeps access and creation times where ustar has its prefix.
    if (h.dialect == Dialect::Ustar || h.dialect == Dialect::Pax) {
        // A non-empty prefix is joined with '/': prefix "usr/share" and name "doc" give
        // "usr/share/doc".
        const std::string prefix = text(block, kPrefixOffset, kPrefixSize);
        if (!prefix.empty())
            h.name = prefix + "/" + h.name;
    }
    return h;
}

bool ReadSparseExtension(const std::uint8_t *block,
                         std::vector<std::pair<std::uint64_t, std::uint64_t>> &map, bool &more)
{
    // An extension block holds 21 regions in its first 504 bytes, followed by its own continuation
    // flag.
    more = block[21 * 24] != 0;
    return ReadSparseRegions(block, 21, map);
}

void PaxRecords::Merge(const PaxRecords &other)
{
    // A record set in other replaces the one here, and unset ones leave it as it is;
    // sparseUnsupported can only turn on.
    auto take = [](auto &mine, const auto &theirs) {
        if (theirs)
            mine = theirs;
    };
    take(path, other.path);
    take(linkPath, other.linkPath);
    take(size, other.size);
    take(mtime, other.mtime);
    take(uid, other.uid);
    take(gid, other.gid);
    take(userName, other.userName);
    take(groupName, other.groupName);
    take(sparseName, other.sparseName);
    take(sparseRealSize, other.sparseRealSize);
    take(sparseMap, other.sparseMap);
    take(sparseMajor, other.sparseMajor);
    sparseUnsupported = sparseUnsupported || other.sparseUnsupported;
}

// Each record reads "<length> <key>=<value>\n", its length counting the whole record including its
// own digits; parsing stops at the first malformed record and keeps what came before.
PaxRecords ParsePaxRecords(std::span<const std::uint8_t> bytes)
{
    PaxRecords out;
    const std::string_view all(reinterpret_cast<const char *>(bytes.data()), bytes.size());
    std::size_t pos = 0;
    while (pos < all.size()) {
        const std::size_t space = all.find(' ', pos);
        if (space == std::string_view::npos)
            break;
        std::int64_t length = 0;
        // The length must exceed its digits plus the space and fit in what remains; "11 path=ab\n"
        // runs 11 bytes, and its record part is "path=ab\n".
        if (!decimal(all.substr(pos, space - pos), length) ||
            length <= static_cast<std::int64_t>(space - pos) + 1 ||
            static_cast<std::uint64_t>(length) > all.size() - pos)
            break;
        const std::string_view record = all.substr(space + 1, pos + length - space - 1);
        pos += static_cast<std::size_t>(length);
        if (record.empty() || record.back() != '\n')
            break;
        const std::size_t equals = record.find('=');
        if (equals == std::string_view::npos)
            break;
        const std::string_view key = record.substr(0, equals);
        // The value leaves out the '=' and the trailing newline, so "path=ab\n" gives "ab".
        const std::string_view value = record.substr(equals + 1, record.size() - equals - 2);
        std::int64_t number = 0;
        // Times may carry a fraction: only the whole seconds are kept.
        auto seconds = [&](std::string_view v) {
            const std::size_t dot = v.find('.');
            return decimal(v.substr(0, dot), number);
        };
        // Unknown keys are ignored, and so is a numeric key whose value does not parse;
        // "GNU.sparse.offset" and "GNU.sparse.numbytes" only mark the entry unsupported.
        if (key == "path")
            out.path = std::string(value);
        else if (key == "linkpath")
            out.linkPath = std::string(value);
        else if (key == "uname")
            out.userName = std::string(value);
        else if (key == "gname")
            out.groupName = std::string(value);
        else if (key == "size" && decimal(value, number) && number >= 0)
            out.size = static_cast<std::uint64_t>(number);
        else if (key == "mtime" && seconds(value))
            out.mtime = number;
        else if (key == "uid" && decimal(value, number))
            out.uid = number;
        else if (key == "gid" && decimal(value, number))
            out.gid = number;
        else if (key == "GNU.sparse.name")
            out.sparseName = std::string(value);
        else if ((key == "GNU.sparse.realsize" || key == "GNU.sparse.size") &&
                 decimal(value, number) && number >= 0)
            out.sparseRealSize = static_cast<std::uint64_t>(number);
        else if (key == "GNU.sparse.map")
            out.sparseMap = std::string(value);
        else if (key == "GNU.sparse.major" && decimal(value, number))
            out.sparseMajor = number;
        else if (key == "GNU.sparse.offset" || key == "GNU.sparse.numbytes")
            out.sparseUnsupported = true;
    }
    return out;
}

} // namespace zev::tar

namespace zev::tar {
namespace {

constexpr char kGnuMagic[] = "ustar  "; // with its terminating zero: 8 bytes
constexpr char kUstarMagic[] = "ustar"; // with its zero, then the version "00"

// size - 1 octal digits must hold the value: an 8-byte field takes up to 2097151, a 12-byte one up
// to 8589934591. From 21 digits on, every non-negative int64 fits, and the shift is never reached.
bool fitsOctal(std::int64_t value, std::size_t size)
{
    // size - 1 digits and the terminating zero.
    return value >= 0 &&
           (size - 1 >= 21 || static_cast<std::uint64_t>(value) < (1ull << (3 * (size - 1))));
}

// Writes size - 1 zero-padded octal digits, most significant first, then a zero: 420 in 8 bytes
// gives "0000644\0".
void putOctal(std::uint8_t *field, std::size_t size, std::uint64_t value)
{
    field[size - 1] = 0;
    for (std::size_t i = size - 1; i-- > 0;) {
        field[i] = static_cast<std::uint8_t>('0' + (value & 7));
        value >>= 3;
    }
}

// Bytes are filled big-endian from the last one back, and a negative value shifts in ones to carry
// its sign; the first byte is then overwritten with the marker 0x80 or 0xFF.
void putBase256(std::uint8_t *field, std::size_t size, std::int64_t value)
{
    auto bits = static_cast<std::uint64_t>(value);
    for (std::size_t i = size; i-- > 1;) {
        field[i] = static_cast<std::uint8_t>(bits);
        bits = value < 0 ? (bits >> 8) | (0xFFull << 56) : bits >> 8;
    }
    field[0] = value < 0 ? 0xFF : 0x80;
}

void putText(std::uint8_t *field, std::size_t size, const std::string &text)
{
    // No terminator is written; the block starts zeroed, so a shorter text ends in zeros and a
    // full-width one fills the field.
    std::memcpy(field, text.data(), std::min(size, text.size()));
}

// Builds one entry's header in a given dialect. A value its field cannot hold is written another
// way (base 256, a GNU long-name block or a pax record) or refused with kDoesNotFit; the extra
// blocks gathered while placing fields go ahead of the main block.
class HeaderWriter {
public:
    HeaderWriter(const HeaderFields &fields, Dialect dialect) : m_f(fields), m_dialect(dialect) {}

    std::vector<std::uint8_t> Write()
    {
        std::uint8_t block[kBlockSize] = {};
        // A zero typeflag is derived from the mode's type bits and the link name.
        const char typeflag = m_f.typeflag ? m_f.typeflag : typeflagOf(m_f);
        // Every field is placed before any output is built, since placing fills m_longName,
        // m_longLink and m_pax, which decide the blocks written first.
        placeName(block);
        placeLink(block, typeflag);
        // Only the permission bits 07777 go into mode. Mode and the device numbers pass no key, so
        // a value that does not fit is refused even in pax.
        number(block, kModeOffset, kIdSize, m_f.mode & 07777, nullptr);
        number(block, kUidOffset, kIdSize, m_f.uid, "uid");
        number(block, kGidOffset, kIdSize, m_f.gid, "gid");
        number(block, kSizeOffset, kSizeSize, static_cast<std::int64_t>(m_f.size), "size");
        number(block, kMtimeOffset, kSizeSize, m_f.mtime, "mtime");
        block[kTypeOffset] = static_cast<std::uint8_t>(typeflag);
        if (m_dialect != Dialect::V7) {
            owner(block + kUserOffset, m_f.userName, "uname");
            owner(block + kGroupOffset, m_f.groupName, "gname");
            number(block, kMajorOffset, kIdSize, m_f.deviceMajor, nullptr);
            number(block, kMinorOffset, kIdSize, m_f.deviceMinor, nullptr);
        }
        std::vector<std::uint8_t> out;
        // Output order: a GNU 'L' name block, a GNU 'K' link block, a pax 'x' header, then the
        // main block.
        if (!m_longName.empty())
            appendExtended(out, 'L', "././@LongLink", m_longName + '\0');
        if (!m_longLink.empty())
            appendExtended(out, 'K', "././@LongLink", m_longLink + '\0');
        if (!m_pax.empty())
            appendExtended(out, 'x', paxHeaderName(), m_pax);
        // finish runs last so the checksum covers the magic and every field.
        finish(block);
        out.insert(out.end(), block, block + kBlockSize);
        return out;
    }

private:
    static char typeflagOf(const HeaderFields &f)
    {
        // Any other type bits give a regular file '0', or a hard link '1' when a link name is set.
        switch (f.mode & unix_type::kMask) {
        case unix_type::kSymbolicLink:
            return '2';
        case unix_type::kCharDevice:
            return '3';
        case unix_type::kBlockDevice:
            return '4';
        case unix_type::kDirectory:
            return '5';
        case unix_type::kFifo:
            return '6';
        default:
            return f.linkName.empty() ? '0' : '1';
        }
    }

    void record(const char *key, const std::string &value)
    {
        // The leading length counts its own digits: the body " path=ab\n" is 9 bytes, so 10 is
        // tried first and fails (2 + 9 = 11), then 11 matches, giving "11 path=ab\n".
        const std::string body = std::string(" ") + key + "=" + value + "\n";
        std::size_t length = body.size() + 1;
        while (std::to_string(length).size() + body.size() != length)
            ++length;
        m_pax += std::to_string(length) + body;
    }

    void refuse() const { throw ZevException(tar_err::kDoesNotFit); }

    // `key` names the pax record that carries a value the field cannot hold (null: none).
    void number(std::uint8_t *block, std::size_t offset, std::size_t size, std::int64_t value,
                const char *key)
    {
        // An out-of-range value goes base 256 in GNU; in pax with a key it becomes a record and
        // the field holds octal zero; anything else is refused, negatives in ustar and V7
        // included.
        if (fitsOctal(value, size)) {
            putOctal(block + offset, size, static_cast<std::uint64_t>(value));
            return;
        }
        if (m_dialect == Dialect::Gnu) {
            putBase256(block + offset, size, value);
        } else if (m_dialect == Dialect::Pax && key) {
            record(key, std::to_string(value));
            putOctal(block + offset, size, 0);
        } else {
            refuse();
        }
    }

    void owner(std::uint8_t *field, const std::string &name, const char *key)
    {
        // 32 bytes or more leave no room for a terminator; only pax can record such a name, and
        // its field stays zero.
        if (name.size() >= 32) {
            if (m_dialect != Dialect::Pax)
                refuse();
            record(key, name);
            return;
        }
        putText(field, 32, name);
    }

    void placeName(std::uint8_t *block)
    {
        const std::string &name = m_f.name;
        switch (m_dialect) {
        case Dialect::V7:
            // V7 allows the full 100 bytes with no terminator.
            if (name.size() > 100)
                refuse();
            putText(block + kNameOffset, 100, name);
            return;
        case Dialect::Gnu:
            // Names of 99 bytes or more also go in an 'L' block, while the field still gets their
            // first 100 bytes.
            if (name.size() + 1 >= 100)
                m_longName = name;
            putText(block + kNameOffset, 100, name);
            return;
        default:
            break;
        }
        if (name.size() <= 100) {
            putText(block + kNameOffset, 100, name);
            return;
        }
        // The first "/" from which at most 100 bytes follow, with at most 155 before it.
        for (std::size_t cut = name.size() > 101 ? name.size() - 101 : 0; cut < name.size();
             ++cut) {
            if (name[cut] == '/' && cut <= 155 && cut > 0 && name.size() - cut - 1 <= 100 &&
                name.size() - cut - 1 > 0) {
                putText(block + kPrefixOffset, 155, name.substr(0, cut));
                putText(block + kNameOffset, 100, name.substr(cut + 1));
                return;
            }
        }
        // When no cut fits, ustar refuses; pax records the whole path and keeps its last 100 bytes
        // in the field.
        if (m_dialect != Dialect::Pax)
            refuse();
        record("path", name);
        putText(block + kNameOffset, 100, name.substr(name.size() - 100));
    }

    void placeLink(std::uint8_t *block, char)
    {
        const std::string &link = m_f.linkName;
        // A link over 100 bytes goes into a 'K' block in GNU or a linkpath record in pax, and is
        // refused in V7 and ustar; the field always gets its first 100 bytes.
        if (link.size() > 100) {
            if (m_dialect == Dialect::Gnu)
                m_longLink = link;
            else if (m_dialect == Dialect::Pax)
                record("linkpath", link);
            else
                refuse();
        }
        putText(block + kLinkOffset, 100, link);
    }

    std::string paxHeaderName() const
    {
        // The search starts before the last character, so a trailing '/' stays with the base:
        // "a/b/" gives "PaxHeaders/b/".
        const std::size_t slash =
            m_f.name.find_last_of('/', m_f.name.size() > 1 ? m_f.name.size() - 2 : 0);
        std::string base = slash == std::string::npos ? m_f.name : m_f.name.substr(slash + 1);
        std::string name = "PaxHeaders/" + base;
        // Cut to 99 bytes, so a terminating zero remains in the 100-byte field.
        return name.substr(0, 99);
    }

    void finish(std::uint8_t *block) const
    {
        // GNU writes its 8-byte magic, ustar and pax write "ustar\0" and version "00", and V7
        // writes none.
        if (m_dialect == Dialect::Gnu) {
            std::memcpy(block + kMagicOffset, kGnuMagic, 8);
        } else if (m_dialect != Dialect::V7) {
            std::memcpy(block + kMagicOffset, kUstarMagic, 6);
            std::memcpy(block + kMagicOffset + 6, "00", 2);
        }
        // The checksum field is still zero here, and BlockChecksum counts it as spaces anyway; it
        // is written as seven octal digits and a zero.
        putOctal(block + kChecksumOffset, kChecksumSize, BlockChecksum(block));
    }

    void appendExtended(std::vector<std::uint8_t> &out, char typeflag, const std::string &name,
                        const std::string &content) const
    {
        std::uint8_t block[kBlockSize] = {};
        putText(block + kNameOffset, 100, name);
        // Extended blocks carry fixed metadata: mode 0644, ids and time 0, and owner names only
        // under GNU.
        putOctal(block + kModeOffset, kIdSize, 0644);
        putOctal(block + kUidOffset, kIdSize, 0);
        putOctal(block + kGidOffset, kIdSize, 0);
        putOctal(block + kSizeOffset, kSizeSize, content.size());
        putOctal(block + kMtimeOffset, kSizeSize, 0);
        block[kTypeOffset] = static_cast<std::uint8_t>(typeflag);
        if (m_dialect == Dialect::Gnu) {
            putText(block + kUserOffset, 32, "root");
            putText(block + kGroupOffset, 32, "root");
        }
        finish(block);
        out.insert(out.end(), block, block + kBlockSize);
        out.insert(out.end(), content.begin(), content.end());
        // The content is padded with zeros to a whole number of blocks, with no padding when it
        // already ends on a block boundary.
        out.resize(out.size() + (kBlockSize - content.size() % kBlockSize) % kBlockSize, 0);
    }

    // A reference to the caller's fields, so the writer must not outlive them.
    const HeaderFields &m_f;
    Dialect m_dialect;
    std::string m_longName, m_longLink, m_pax;
};

} // namespace

std::vector<std::uint8_t> WriteTarHeader(const HeaderFields &fields, Dialect dialect)
{
    return HeaderWriter(fields, dialect).Write();
}

} // namespace zev::tar
