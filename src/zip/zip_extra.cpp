// The extra-field block of ZIP headers.
#include "zip/zip_extra.h"

#include "foundation/exception.h"

namespace zev::zip {

namespace {

// Each field starts with a 2-byte id and a 2-byte data length.
constexpr std::size_t kFieldHead = 4;
// This is the largest block that a header's 16-bit length field can describe.
constexpr std::size_t kMaxBlock = 0xFFFF;

void appendField(std::vector<std::uint8_t> &out, std::uint16_t id,
                 std::span<const std::uint8_t> data)
{
    // The check covers both the field alone and the whole block after appending. Example: a block
    // of 65,530 bytes plus a 2-byte field gives 65,536, which throws.
    if (data.size() > kMaxBlock || out.size() + kFieldHead + data.size() > kMaxBlock)
        throw ZevException(err::kBadArgument);
    const auto length = static_cast<std::uint16_t>(data.size());
    out.push_back(static_cast<std::uint8_t>(id));
    out.push_back(static_cast<std::uint8_t>(id >> 8));
    out.push_back(static_cast<std::uint8_t>(length));
    out.push_back(static_cast<std::uint8_t>(length >> 8));
    out.insert(out.end(), data.begin(), data.end());
}

} // namespace

bool NextExtraField(std::span<const std::uint8_t> &rest, ExtraField &field) noexcept
{
    if (rest.size() < kFieldHead)
        return false;
    const std::size_t length = rest[2] | (rest[3] << 8);
    // The comparison is made against what remains after the 4-byte head, so it cannot underflow,
    // because the size check above already passed.
    if (length > rest.size() - kFieldHead)
        return false;
    field.id = static_cast<std::uint16_t>(rest[0] | (rest[1] << 8));
    field.data = rest.subspan(kFieldHead, length);
    // `rest` is advanced only on success; a failed step leaves it at the damaged spot.
    rest = rest.subspan(kFieldHead + length);
    return true;
}

bool FindExtraField(std::span<const std::uint8_t> block, std::uint16_t id,
                    std::span<const std::uint8_t> &data) noexcept
{
    ExtraField field;
    while (NextExtraField(block, field)) {
        if (field.id == id) {
            data = field.data;
            return true;
        }
    }
    return false;
}

std::size_t ValidExtraLength(std::span<const std::uint8_t> block) noexcept
{
    std::span<const std::uint8_t> rest = block;
    ExtraField field;
    while (NextExtraField(rest, field)) {
    }
    // This is the offset where the walk stopped; any bytes after it are a partial field that no
    // rebuild keeps.
    return block.size() - rest.size();
}

std::vector<std::uint8_t> ExtraWithField(std::span<const std::uint8_t> block, std::uint16_t id,
                                         std::span<const std::uint8_t> data)
{
    std::vector<std::uint8_t> out = ExtraWithout(block, id);
    appendField(out, id, data);
    return out;
}

std::vector<std::uint8_t> ExtraAppending(std::span<const std::uint8_t> block, std::uint16_t id,
                                         std::span<const std::uint8_t> data)
{
    // Trailing bytes that do not form a whole field are dropped before the new field is added.
    std::vector<std::uint8_t> out(block.begin(), block.begin() + ValidExtraLength(block));
    appendField(out, id, data);
    return out;
}

std::vector<std::uint8_t> ExtraWithout(std::span<const std::uint8_t> block, std::uint16_t id)
{
    std::vector<std::uint8_t> out;
    out.reserve(block.size());
    ExtraField field;
    std::span<const std::uint8_t> rest = block;
    while (NextExtraField(rest, field)) {
        // Every field with this id is dropped, not only the first, and the others are re-emitted
        // in their original order.
        if (field.id != id)
            appendField(out, field.id, field.data);
    }
    return out;
}

} // namespace zev::zip
